// profile list/use/show and logout.
#include <map>
#include <memory>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "cmd/print_json.h"
#include "core/format.h"
#include "httpclient/httpclient.h"
#include "json/record_impl.h"
#include "output/output.h"

namespace vel::cmd {
namespace {

// An object the command builds itself: written with its keys sorted.
#define VEL_CMD_PROFILE_VIEW_MEMBERS(X)  \
  X(bool, active, Always)                \
  X(std::string, auth, Always)           \
  X(std::string, backendUrl, Always)     \
  X(std::string, name, Always)           \
  X(std::string, organizationId, Always) \
  X(std::string, organizationSlug, Always)
// Implements the profile sub-commands and logout over the saved profile store. list prints each
// profile with a "*" against the active one, use activates a named profile, and show prints one
// profile as text or, with --json, as a profileView record. Each constructor binds its run
// function to Deps by reference, so Deps must outlive the command tree. Options live in a
// shared_ptr captured by the run lambda and are filled from the arguments just before the run. The
// profile group builds its three sub-commands only on demand, and logout clears the stored
// session.
struct profileView {
  VEL_JSON_MEMBERS(VEL_CMD_PROFILE_VIEW_MEMBERS)
};
VEL_JSON_RECORD(profileView, VEL_CMD_PROFILE_VIEW_MEMBERS)
VEL_JSON_CODEC(profileView)

std::string authKind(const auth::Profile& p) { return p.apiKey.empty() ? "oidc" : "api-key"; }

Result<void> runProfileList(const Deps& deps) {
  auto store = must(auth::LoadProfiles(deps.credentials.dirs));
  // An empty store prints a hint instead of an empty listing and still returns success.
  if (store.profiles.empty()) {
    print(deps, "No profiles saved yet. Use: vel login --profile <name>\n");
    return {};
  }
  for (const auto& [name, p] : store.profiles) {
    std::string marker = name == store.activeProfile ? "*" : " ";
    // An empty backendUrl is listed as the default backend URL, whereas show prints the stored
    // value as it is, even when empty.
    std::string backend = p.backendUrl.empty() ? auth::DefaultBackendURL : p.backendUrl;
    // For example, the active profile "dev" with an API key and org slug acme prints "* dev", a
    // tab, the backend, then "org=acme" and "auth=api-key" separated by tabs. A profile with no
    // API key shows auth=oidc.
    print(deps, SprintfLine("%s %s\t%s\torg=%s\tauth=%s\n", marker, name, backend, p.organizationSlug, authKind(p)));
  }
  return {};
}

std::unique_ptr<cli::Command> newProfileListCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("list", "List saved profiles");
  c->run = [&deps](cli::Command&, const cli::Args&) { return runProfileList(deps); };
  return c;
}

struct profileUseOptions {
  std::string name;
};

Result<void> runProfileUse(const Deps& deps, const profileUseOptions& o) {
  // must ends the command if activation fails. The confirmation goes to standard error with the
  // backend URL redacted, so standard output stays empty.
  auto record = must(auth::UseProfile(o.name, deps.credentials));
  output::OK(deps.ctx.Err(), "Using profile %s (%s, org %s).", o.name, httpclient::RedactURL(record.backendUrl),
             record.organizationSlug);
  return {};
}

std::unique_ptr<cli::Command> newProfileUseCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("use <name>", "Activate a saved profile");
  c->args = cli::ExactArgs(1);
  // The options object is shared with the run lambda so it lives as long as the command.
  // ExactArgs(1) guarantees that args[0] exists when the lambda reads it.
  auto o = std::make_shared<profileUseOptions>();
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->name = args[0];
    return runProfileUse(deps, *o);
  };
  return c;
}

struct profileShowOptions {
  std::string name;  // empty: the active profile
  bool asJSON = false;
};

Result<void> runProfileShow(const Deps& deps, const profileShowOptions& o) {
  auto store = must(auth::LoadProfiles(deps.credentials.dirs));
  // With no name argument the stored active name is looked up like any other, so an unset active
  // profile fails the lookup below.
  std::string name = o.name.empty() ? store.activeProfile : o.name;
  auto it = store.profiles.find(name);
  // Die ends the command with status 1, so the code below always has a found profile.
  if (it == store.profiles.end()) output::Die(1, "profile %q not found", name);
  const auth::Profile& p = it->second;
  bool active = name == store.activeProfile;
  if (o.asJSON) {
    // The JSON view carries the stored backendUrl as it is, without the default-URL fallback that
    // list applies.
    return printJSON(deps, profileView{.active = active,
                                       .auth = authKind(p),
                                       .backendUrl = p.backendUrl,
                                       .name = name,
                                       .organizationId = p.organizationId,
                                       .organizationSlug = p.organizationSlug});
  }
  print(deps, SprintfLine("Profile: %s%s\n", name, active ? " (active)" : ""));
  print(deps, SprintfLine("Backend: %s\n", p.backendUrl));
  print(deps, SprintfLine("Organization: %s (%s)\n", p.organizationSlug, p.organizationId));
  print(deps, SprintfLine("Auth: %s\n", authKind(p)));
  return {};
}

std::unique_ptr<cli::Command> newProfileShowCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("show [name]", "Show the active or named profile");
  c->args = cli::MaximumNArgs(1);
  auto o = std::make_shared<profileShowOptions>();
  c->Flags().Bool(&o->asJSON, "json", false, "Print JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args& args) {
    o->name = args.empty() ? "" : args[0];
    return runProfileShow(deps, *o);
  };
  return c;
}

Result<void> runLogout(const Deps& deps) {
  // If ClearSession fails, must ends the command before the success line is printed.
  must(auth::ClearSession(deps.credentials));
  output::OK(deps.ctx.Err(), "Platform credentials cleared.");
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newProfileCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("profile", "Manage Velmora stage profiles");
  // The three sub-commands are built only when the group is expanded, and they share the same Deps
  // by reference.
  c->AddOnDemand([&deps](cli::Command& sub) {
    sub.AddAll(newProfileListCmd(deps), newProfileUseCmd(deps), newProfileShowCmd(deps));
  });
  return c;
}

std::unique_ptr<cli::Command> newLogoutCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>("logout", "Clear stored Velmora credentials");
  c->run = [&deps](cli::Command&, const cli::Args&) { return runLogout(deps); };
  return c;
}

}  // namespace vel::cmd
