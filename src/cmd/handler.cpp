#include "cmd/handler.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "auth/credentials.h"
#include "core/context.h"
#include "core/format.h"
#include "core/fspath.h"
#include "executil/executil.h"
#include "httpclient/transport.h"
#include "velapi/client.h"
#include "velapi/path.h"

namespace vel::cmd {

Deps DefaultDeps(std::shared_ptr<const httpclient::Transport> transport) {
  const core::Context& ctx = core::Current();
  if (!transport) transport = std::make_shared<httpclient::CurlTransport>(ctx.lookupEnv);
  auto client = [transport]() -> Result<std::shared_ptr<velapi::Client>> {
    auto record = auth::ResolveCommandCredentials();
    if (!record) return std::unexpected(record.error());
    return std::make_shared<velapi::Client>(
        velapi::NewClient(std::make_shared<auth::StoredCredentials>(std::move(*record)), transport));
  };
  return Deps{ctx, executil::SystemRunner(), client, transport};
}

void dieOn(const Error& err) {
  if (auto status = executil::FailedChildStatus(err)) core::Exit(*status);
  // A sign-in with only an organization slug stores no id: say how to give one.
  if (err.Is(velapi::kEmptyOrganizationIDCode)) {
    output::Die(1, "%v — run: vel login --api-key <key> --org-id <id>", err);
  }
  output::Die(1, "%v", err);
}

void printBytes(const Deps& deps, std::string_view bytes) {
  deps.ctx.Out().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void print(const Deps& deps, std::string_view text) { printBytes(deps, VisibleText(text)); }

void printProgress(const Deps& deps, std::string_view line) {
  std::string text = VisibleText(line);
  text.push_back('\n');
  printBytes(deps, text);
  deps.ctx.Out().flush();
}

std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

Result<void> printJSONText(const Deps& deps, const std::string& encoded) {
  printBytes(deps, encoded);
  return core::FlushOutput(deps.ctx);
}

std::string mustGetwd() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) output::Die(2, "%v", Error("getwd: " + core::LowerErrorText(ec.message())));
  return core::PathText(cwd);
}

}  // namespace vel::cmd
