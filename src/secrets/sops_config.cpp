// The configuration sops gets: the repository's .sops.yaml when it names the
// transit key by a complete URI on the chosen OpenBao server, else a copy with
// every hc_vault_transit_uri line pointed at that server, made for one run.
#include <re2/re2.h>

#include "auth/credentials.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "core/strings.h"
#include "executil/host.h"
#include "secrets/sops_internal.h"

namespace vel::secrets::internal {
namespace {

// Group 1: the key with what stands before it (indentation, a list item's
// "- ") and the blanks after the colon; group 2: the URI. The white space
// after the URI, blank lines and a final line break included, is part of the match.
const RE2& transitPattern() {
  static const RE2 re(R"((?m)^(\s*(?:-[ \t]+)?hc_vault_transit_uri:\s*)(\S+)\s*$)", RE2::Quiet);
  return re;
}

const RE2& vaultAddressPattern() {
  static const RE2 re(R"(vault_address["']?\s*:\s*["']?([^"'\s,}\]]+))", RE2::Quiet);
  return re;
}

struct TransitMatch {
  std::size_t begin, end;  // the whole match
  std::string_view lead, uri;
};

std::vector<TransitMatch> transitMatches(std::string_view text) {
  std::vector<TransitMatch> out;
  const RE2& re = transitPattern();
  std::size_t pos = 0;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[3];
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    TransitMatch m;
    m.begin = static_cast<std::size_t>(groups[0].data() - text.data());
    m.end = m.begin + groups[0].size();
    m.lead = std::string_view(groups[1].data(), groups[1].size());
    m.uri = std::string_view(groups[2].data(), groups[2].size());
    out.push_back(m);
    pos = m.end > m.begin ? m.end : m.end + 1;
  }
  return out;
}

// A value as YAML may quote it.
std::string unquote(std::string_view v) {
  std::string s = core::TrimSpace(v);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

std::string withoutOneSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct ServerParts {
  std::string origin;  // scheme://host[:port], lower case
  std::string path;    // without trailing "/"
};

std::optional<ServerParts> serverParts(std::string_view uri) {
  std::string s = unquote(uri);
  auto sep = s.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  auto slash = s.find('/', sep + 3);
  ServerParts p;
  p.origin = core::ToLowerASCII(s.substr(0, slash));
  p.path = slash == std::string::npos ? "" : core::TrimRight(s.substr(slash), "/");
  if (p.origin.size() == sep + 3) return std::nullopt;  // no host
  return p;
}

}  // namespace

std::vector<std::string> TransitURIs(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : transitMatches(text)) out.emplace_back(m.uri);
  return out;
}

bool transitURINeedsPatch(std::string_view uri) {
  std::string u = core::TrimSpace(uri);
  return u.empty() || u.front() == '/' || u.find("://") == std::string::npos;
}

Result<std::string> patchSopsConfigContent(std::string_view text, std::string_view addr) {
  auto matches = transitMatches(text);
  if (matches.empty()) return Fail(".sops.yaml has no hc_vault_transit_uri");
  std::string out;
  std::size_t pos = 0;
  for (const auto& m : matches) {
    out.append(text.substr(pos, m.begin - pos));
    out.append(m.lead);
    out.append(addr);
    out.append(kTransitKeyPath);
    pos = m.end;
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::string> openbaoAddrForSops(const executil::Host& h, const Session& vault) {
  if (vault) {
    std::string a = core::TrimSpace(vault->addr);
    if (!a.empty()) return withoutOneSlash(a);
  }
  std::string env = core::TrimSpace(h.Env().Getenv("VAULT_ADDR"));
  if (!env.empty()) return withoutOneSlash(env);
  auto stored = auth::CredentialFile().load();
  if (!stored) return Fail(stored.error());
  if (*stored) {
    std::string a = core::TrimSpace((*stored)->openbaoAddr);
    if (!a.empty()) return withoutOneSlash(a);
  }
  return Fail("OpenBao address not configured — run: vel secrets login");
}

bool SameOpenbaoServer(std::string_view uri, std::string_view addr) {
  auto u = serverParts(uri);
  auto a = serverParts(addr);
  if (!u || !a || u->origin != a->origin) return false;
  if (a->path.empty() || u->path == a->path) return true;
  return u->path.starts_with(a->path + "/");
}

std::vector<std::string> VaultAddressesIn(std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size());
  std::string value;
  while (RE2::FindAndConsume(&input, vaultAddressPattern(), &value)) out.push_back(value);
  return out;
}

SopsConfig::~SopsConfig() {
  if (owned_) (void)core::RemoveFile(path_);
}

SopsConfig::SopsConfig(SopsConfig&& o) noexcept : path_(std::move(o.path_)), owned_(o.owned_) { o.owned_ = false; }

SopsConfig& SopsConfig::operator=(SopsConfig&& o) noexcept {
  if (this != &o) {
    if (owned_) (void)core::RemoveFile(path_);
    path_ = std::move(o.path_);
    owned_ = o.owned_;
    o.owned_ = false;
  }
  return *this;
}

std::string ConfigCopyName(std::string_view root) {
  std::string name = core::BaseName(root);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

Result<SopsConfig> resolveSopsConfigPath(const executil::Host& h, const Session& vault, const std::string& root) {
  const std::string repoConfig = core::JoinPath(root, ".sops.yaml");
  auto text = core::ReadFile(repoConfig);
  if (!text) return Fail(Errorf("read %s: %w", repoConfig, text.error()));
  auto uris = TransitURIs(*text);
  if (uris.empty()) return Fail(".sops.yaml has no hc_vault_transit_uri");

  // sops hands the token to the server its configuration names: only the
  // server the tool chose may receive it.
  auto addr = openbaoAddrForSops(h, vault);
  if (!addr) return Fail(addr.error());

  if (!transitURINeedsPatch(uris.front())) {
    for (const auto& uri : uris) {
      if (transitURINeedsPatch(uri) || SameOpenbaoServer(uri, *addr)) continue;
      return Fail(Sprintf("%s names the OpenBao server %s, not %s — refusing to send the OpenBao token there",
                          repoConfig, unquote(uri), *addr));
    }
    return SopsConfig(repoConfig, false);
  }

  auto patched = patchSopsConfigContent(*text, *addr);
  if (!patched) return Fail(patched.error());
  auto cache = core::UserCacheDir();
  if (!cache) return Fail(cache.error());
  const std::string dir = core::JoinPath(core::JoinPath(*cache, "vel"), "sops-config");
  if (auto r = core::MkdirAll(dir, 0700); !r) return Fail(r.error());
  // One copy per run, so two projects whose roots share a base name never
  // read each other's server address.
  const std::string prefix = ConfigCopyName(root) + "-";
  for (int attempt = 0;; ++attempt) {
    const std::string path = core::JoinPath(dir, prefix + core::TempNameSuffix() + ".sops.yaml");
    core::OutFile f;
    auto created = f.Create(path, true);
    if (!created) {
      if (created.error().Is(core::kExists) && attempt < 8) continue;
      return Fail(created.error());
    }
    SopsConfig copy(path, true);
    if (auto r = f.Write(*patched); !r) return Fail(r.error());
    if (auto r = f.SyncAndClose(); !r) return Fail(r.error());
    f.Keep();
    return copy;
  }
}

}  // namespace vel::secrets::internal
