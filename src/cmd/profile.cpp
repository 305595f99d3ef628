// profile list/use/show and logout.
#include <map>
#include <ostream>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "core/context.h"
#include "core/format.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

struct profileView {
  std::string name;
  bool active = false;
  std::string backendUrl;
  std::string organizationId;
  std::string organizationSlug;
  std::string auth;
};
// An object the command builds itself: written with its keys sorted.
VEL_JSON_FIELDS(profileView, VEL_FIELD("active", active, Always), VEL_FIELD("auth", auth, Always),
                VEL_FIELD("backendUrl", backendUrl, Always), VEL_FIELD("name", name, Always),
                VEL_FIELD("organizationId", organizationId, Always),
                VEL_FIELD("organizationSlug", organizationSlug, Always))

std::string authKind(const auth::Profile& p) { return p.apiKey.empty() ? "oidc" : "api-key"; }

void print(const std::string& text) { core::Current().Out() << text << std::flush; }

std::unique_ptr<cli::Command> newProfileListCmd() {
  auto c = std::make_unique<cli::Command>("list", "List saved profiles");
  c->run = [](cli::Command&, const cli::Args&) -> Result<void> {
    auto store = auth::LoadProfiles();
    if (!store) output::Die(1, "%v", store.error());
    if (store->profiles.empty()) {
      print("No profiles saved yet. Use: vel login --profile <name>\n");
      return {};
    }
    for (const auto& [name, p] : store->profiles) {
      std::string marker = name == store->activeProfile ? "*" : " ";
      std::string backend = p.backendUrl.empty() ? auth::DefaultBackendURL : p.backendUrl;
      print(Sprintf("%s %s\t%s\torg=%s\tauth=%s\n", marker, name, backend, p.organizationSlug, authKind(p)));
    }
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newProfileUseCmd() {
  auto c = std::make_unique<cli::Command>("use <name>", "Activate a saved profile");
  c->args = cli::ExactArgs(1);
  c->run = [](cli::Command&, const cli::Args& args) -> Result<void> {
    auto record = auth::UseProfile(args[0]);
    if (!record) output::Die(1, "%v", record.error());
    output::OK("Using profile %s (%s, org %s).", args[0], record->backendUrl, record->organizationSlug);
    return {};
  };
  return c;
}

std::unique_ptr<cli::Command> newProfileShowCmd() {
  auto c = std::make_unique<cli::Command>("show [name]", "Show the active or named profile");
  c->args = cli::MaximumNArgs(1);
  auto asJSON = std::make_shared<bool>(false);
  c->Flags().Bool(asJSON.get(), "json", false, "Print JSON");
  c->run = [asJSON](cli::Command&, const cli::Args& args) -> Result<void> {
    auto store = auth::LoadProfiles();
    if (!store) output::Die(1, "%v", store.error());
    std::string name = args.empty() ? store->activeProfile : args[0];
    auto it = store->profiles.find(name);
    if (it == store->profiles.end()) output::Die(1, "profile %q not found", name);
    const auth::Profile& p = it->second;
    bool active = name == store->activeProfile;
    if (*asJSON) {
      return printJSON(profileView{name, active, p.backendUrl, p.organizationId, p.organizationSlug, authKind(p)});
    }
    print(Sprintf("Profile: %s%s\n", name, active ? " (active)" : ""));
    print(Sprintf("Backend: %s\n", p.backendUrl));
    print(Sprintf("Organization: %s (%s)\n", p.organizationSlug, p.organizationId));
    print(Sprintf("Auth: %s\n", authKind(p)));
    return {};
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newProfileCmd() {
  auto c = std::make_unique<cli::Command>("profile", "Manage Velmora stage profiles");
  c->AddAll(newProfileListCmd(), newProfileUseCmd(), newProfileShowCmd());
  return c;
}

std::unique_ptr<cli::Command> newLogoutCmd() {
  auto c = std::make_unique<cli::Command>("logout", "Clear stored Velmora credentials");
  c->run = [](cli::Command&, const cli::Args&) -> Result<void> {
    if (auto r = auth::ClearSession(); !r) output::Die(1, "%v", r.error());
    output::OK("Platform credentials cleared.");
    return {};
  };
  return c;
}

}  // namespace vel::cmd
