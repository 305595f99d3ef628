// The GitLab access token git clones with: given, from the environment, from
// the platform app's credential store, or issued by the backend.
#include "core/filepath.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "projectclone/internal.h"
#include "projectclone/projectclone.h"
#include "velapi/client.h"
#include "velapi/records_projects.h"

namespace vel::projectclone {

namespace {

// %XX decoded; nullopt for a broken escape.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// One credential-store line: scheme://user:password@host[:port][/...].
struct StoreLine {
  std::string host;  // with the port
  std::string password;
  bool hasPassword = false;
};

std::optional<StoreLine> parseStoreLine(std::string_view line) {
  auto sep = line.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : line.substr(0, sep)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.';
    if (!ok) return std::nullopt;
  }
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::string_view rest = line.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  StoreLine out;
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) {
    out.host = std::string(authority);
    return out;
  }
  std::string_view userinfo = authority.substr(0, at);
  out.host = std::string(authority.substr(at + 1));
  auto colon = userinfo.find(':');
  if (!percentDecode(userinfo.substr(0, colon))) return std::nullopt;
  if (colon != std::string_view::npos) {
    auto password = percentDecode(userinfo.substr(colon + 1));
    if (!password) return std::nullopt;
    out.password = *password;
    out.hasPassword = true;
  }
  return out;
}

::vel::Result<std::string> systemHostname(const Machine& machine) {
  if (machine.hostname) return machine.hostname();
  return internal::Hostname();
}

}  // namespace

::vel::Result<std::string> PlatformGitCredentialsPath(const core::DirEnv& dirs) {
  auto home = core::UserHomeDirFor(dirs);
  if (!home) return std::unexpected(home.error());
  return core::JoinPaths(core::HostPathStyle(), {*home, ".config", "velmora", "workspace-git-credentials"});
}

::vel::Result<std::string> LoadLocalGitAccessToken(std::string_view webOrigin, const core::DirEnv& dirs) {
  auto path = PlatformGitCredentialsPath(dirs);
  if (!path) return std::unexpected(path.error());
  auto text = core::ReadRegularFile(*path);
  if (!text) {
    if (text.error().Is(core::kNotExist)) return std::string();
    return std::unexpected(text.error());
  }
  auto host = GitlabHost(webOrigin);
  if (!host) return std::unexpected(host.error());
  for (const std::string& raw : core::Split(*text, "\n")) {
    auto line = parseStoreLine(core::TrimSpace(raw));
    if (!line || line->host != *host || !line->hasPassword || core::IsBlank(line->password)) continue;
    std::string token = line->password;
    if (auto again = percentDecode(token); again && !again->empty()) token = *again;
    return core::TrimSpace(token);
  }
  return std::string();
}

::vel::Result<std::string> ResolveGitAccessToken(const velapi::Client& client, std::string_view webOrigin,
                                                 std::string_view explicitToken, const Machine& machine) {
  if (std::string t = core::TrimSpace(explicitToken); !t.empty()) return t;
  if (std::string t = core::TrimSpace(machine.Getenv("VEL_GIT_TOKEN")); !t.empty()) return t;
  auto local = LoadLocalGitAccessToken(webOrigin, machine.Dirs());
  if (!local) return std::unexpected(local.error());
  if (!local->empty()) return *local;
  auto hostname = systemHostname(machine);
  if (!hostname) return Fail(Errorf("resolve hostname: %w", hostname.error()));
  auto issued = client.EnsureNativeAppGitToken(*hostname, false);
  if (!issued) return std::unexpected(issued.error());
  if (issued->token) {
    if (std::string t = core::TrimSpace(*issued->token); !t.empty()) return t;
  }
  return Fail("no git access token available; configure git credentials in the platform app or pass --git-token");
}

}  // namespace vel::projectclone
