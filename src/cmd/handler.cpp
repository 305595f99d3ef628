#include "cmd/handler.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "auth/credentials.h"
#include "core/context.h"
#include "core/fspath.h"
#include "executil/executil.h"
#include "velapi/client.h"
#include "velapi/path.h"

namespace vel::cmd {

Deps DefaultDeps() {
  return Deps{core::Current(), executil::SystemRunner(), []() -> Result<std::shared_ptr<velapi::Client>> {
                auto record = auth::ResolveCommandCredentials();
                if (!record) return std::unexpected(record.error());
                return std::make_shared<velapi::Client>(
                    velapi::NewClient(std::make_shared<auth::StoredCredentials>(std::move(*record))));
              }};
}

void dieOn(const Error& err) {
  if (auto status = executil::FailedChildStatus(err)) core::Exit(*status);
  // A sign-in with only an organization slug stores no id: say how to give one.
  if (err.Is(velapi::kEmptyOrganizationIDCode)) {
    output::Die(1, "%v — run: vel login --api-key <key> --org-id <id>", err);
  }
  output::Die(1, "%v", err);
}

void print(const Deps& deps, std::string_view text) {
  std::ostream& out = deps.ctx.Out();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

Result<void> printJSONText(const Deps& deps, const std::string& encoded) {
  print(deps, encoded);
  return core::FlushOutput(deps.ctx);
}

std::string mustGetwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) output::Die(2, "%v", Error("getwd: " + core::LowerErrorText(ec.message())));
  return core::PathText(cwd);
}

}  // namespace vel::cmd
