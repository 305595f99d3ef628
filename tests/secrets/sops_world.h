// A repository with a .sops.yaml, a user (home, cache, temporary folder) and
// the stand-in sops on PATH, with the session its fake OpenBao issued.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "auth/credentials.h"
#include "core/context.h"
#include "core/fileview.h"
#include "core/fsutil.h"
#include "executil/host.h"
#include "platform/platform.h"
#include "secrets/sops.h"
#include "support/files.h"
#include "support/temp.h"

namespace vel::secrets::sopstest {

namespace fs = std::filesystem;

inline constexpr const char* kServer = "http://127.0.0.1:8200";
inline constexpr const char* kToken = "s.issued-by-the-broker";
inline constexpr const char* kNamespace = "org-acme";

// Creation rules that encrypt the secret-named fields, the transit key named
// without a server (so the tool patches in the address).
inline const std::string kSopsYaml =
    "creation_rules:\n"
    "    - path_regex: .*\\.yaml$\n"
    "      encrypted_regex: "
    "^(.*password.*|.*secret.*|.*_token|.*_private_key|jwt_secret|image_registry_password)$\n"
    "      hc_vault_transit_uri: gitops-sops\n";

inline const std::string kCustom =
    "app:\n"
    "    name: demo\n"
    "    db_password: hunter2\n"
    "api_token: abc123\n";

// The stored record of a developer signed in to the platform (organization o1,
// acme) and, with secrets, to the OpenBao session (an earlier broker token).
inline auth::StoredCredentials SignedInCredentials(const std::string& backendURL, bool secrets = true) {
  auth::StoredCredentials r;
  r.backendUrl = backendURL;
  r.accessToken = "at1";
  r.refreshToken = "rt1";
  r.organizationId = "o1";
  r.organizationSlug = "acme";
  if (secrets) {
    r.openbaoAddr = kServer;
    r.openbaoToken = "old-bao-token";
    r.openbaoNamespace = kNamespace;
  }
  return r;
}

class SopsWorld {
 public:
  SopsWorld() {
    repo = dir / "my repo";
    fs::create_directories(repo);
    fs::create_directories(dir / "home" / ".cache");
    fs::create_directories(dir / "home" / ".config");
    fs::create_directories(dir / "tmp");
    fs::create_directories(scenario());
    // The same folders under either system's names.
    vars = {{"HOME", (dir / "home").string()},
            {"XDG_CACHE_HOME", (dir / "home" / ".cache").string()},
            {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
            {"TMPDIR", (dir / "tmp").string()},
            {"USERPROFILE", (dir / "home").string()},
            {"LOCALAPPDATA", (dir / "home" / ".cache").string()},
            {"APPDATA", (dir / "home" / ".config").string()},
            {"TMP", (dir / "tmp").string()}};
    ctx.out = &out;
    ctx.err = &err;
    ctx.in = &in;
    ctx.lookupEnv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    ctx.now = [] { return core::Clock::now(); };
    ctx.workDir = [] { return core::Getwd(); };
    ctx.steady = core::ProcessContext().steady;
    ctx.wait = core::ProcessContext().wait;
    ctx.files = &core::RealFiles();
    host.emplace(executil::SystemRunner(), executil::Environment(ctx.lookupEnv, platform::IsWindows()),
                 core::RealFiles(), platform::IsWindows() ? "win32" : "linux", ctx);
    if (platform::IsWindows()) {
      SetEnv("PATH", std::string(VEL_SOPS_STANDIN_DIR));
      SetEnv("PATHEXT", ".COM;.EXE;.BAT;.CMD");
    } else {
      SetEnv("PATH", std::string(VEL_SOPS_STANDIN_DIR) + ":/usr/bin:/bin");
    }
    SetEnv("VEL_SOPS_STANDIN", scenario().string());
    support::WriteFile(scenario() / "token", kToken);
    support::WriteFile(scenario() / "server", kServer);
    support::WriteFile(scenario() / "namespace", kNamespace);
    support::WriteFile(repo / ".sops.yaml", kSopsYaml);
    // The profiles file and the lock in the user's folders; no stored sign-in unless a test gives one.
    store = auth::CredentialStore(Dirs());
    store.load = [this]() -> Result<std::optional<auth::StoredCredentials>> { return stored; };
  }

  // Set for the host and every child it starts.
  void SetEnv(const std::string& name, const std::string& value) {
    vars[name] = value;
    host->Env().Setenv(name, value);
  }

  // The user's folders, as the code the world drives is given them.
  core::DirEnv Dirs() const { return core::DirEnvOf(ctx); }
  fs::path scenario() const { return dir / "scenario"; }
  fs::path configDir() const { return dir / "home" / ".cache" / "vel" / "sops-config"; }
  std::string Calls() const { return fs::exists(scenario() / "calls.log") ? support::ReadFile(scenario() / "calls.log") : ""; }
  std::string Contacts() const {
    return fs::exists(scenario() / "contacts.log") ? support::ReadFile(scenario() / "contacts.log") : "";
  }
  void ClearCalls() const {
    fs::remove(scenario() / "calls.log");
    fs::remove(scenario() / "contacts.log");
  }
  void Knob(const std::string& name, bool on) const {
    if (on) support::WriteFile(scenario() / name, "1");
    else fs::remove(scenario() / name);
  }

  // A secrets file three folders below the sops root.
  std::string Write(const std::string& rel, const std::string& text) const {
    support::WriteFile(repo / rel, text);
    return (repo / rel).string();
  }

  Session vault = VaultEnv{kServer, kToken, kNamespace};
  // The credentials store the operations are given: its load reads `stored`.
  auth::CredentialStore store{core::DirEnv{}};
  std::optional<auth::StoredCredentials> stored;

  support::TempDir dir{"vel-sops-"};
  fs::path repo;
  std::map<std::string, std::string> vars;
  std::ostringstream out, err;
  std::istringstream in;
  core::Context ctx;
  std::optional<executil::Host> host;
};

// Files in a folder whose names start with prefix.
inline int CountEntries(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) ++n;
  }
  return n;
}

}  // namespace vel::secrets::sopstest
