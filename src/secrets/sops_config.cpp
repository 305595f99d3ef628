// The configuration sops gets: the repository's .sops.yaml when it names the
// transit key by a complete URI, else a copy with every hc_vault_transit_uri
// line pointed at the chosen OpenBao server, made for one run. Which servers a
// configuration or a file's metadata names is read from the parsed document.
#include <re2/re2.h>

#include <functional>
#include <map>
#include <unordered_map>

#include "auth/credentials.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/outfile.h"
#include "core/strings.h"
#include "executil/host.h"
#include "secrets/sops_internal.h"
#include "secrets/store.h"
#include "yaml/yaml.h"

namespace vel::secrets::internal {
namespace {

// Group 1: the key with what stands before it (indentation, a list item's
// "- ") and the blanks after the colon; group 2: the URI. The white space
// after the URI, blank lines and a final line break included, is part of the match.
const RE2& transitPattern() {
  static const RE2 re(R"((?m)^(\s*(?:-[ \t]+)?hc_vault_transit_uri:\s*)(\S+)\s*$)", RE2::Quiet);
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

struct ServerParts {
  std::string origin;  // scheme://host[:port], lower case
  std::string path;    // without trailing "/"
};

// The key as a decoder matches a field name: sops reads its configuration
// with exact names, JSON files with Unicode simple case folding (which also
// takes U+017F for "s" and U+212A for "k"); the wider of the two is used.
std::string foldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 2) == "\xC5\xBF") {
      out.push_back('s');
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      char c = key[i];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

// Walks one parsed document as a decoder sees it: an alias stands for the
// node of the latest anchor of its name defined before it, and a merge key
// ("<<") is one more pair whose value is walked like any other. Every mapping
// pair is handed over with the keys above it. Recursive aliases and alias
// bombs end the walk with an error.
class DocumentWalker {
 public:
  using Visit = std::function<void(const std::vector<std::string>& above, const std::string& key,
                                   const yaml::Node& value)>;

  explicit DocumentWalker(const yaml::Node& doc) { Number(doc); }

  Result<void> Walk(const yaml::Node& doc, const Visit& visit) {
    std::vector<std::string> above;
    return Descend(doc, above, visit, 0);
  }

  // The texts of every scalar at or below the node.
  Result<void> Scalars(const yaml::Node& node, std::vector<std::string>& out, int depth = 0) {
    if (auto r = Count(depth); !r) return r;
    const yaml::Node* n = Deref(node);
    if (n == nullptr) return {};
    switch (n->kind) {
      case yaml::Kind::Scalar:
        if (!n->IsNull()) out.push_back(n->value);
        return {};
      case yaml::Kind::Mapping:
        for (const auto& [k, v] : n->pairs) {
          if (auto r = Scalars(v, out, depth + 1); !r) return r;
        }
        return {};
      default:
        for (const auto& item : n->items) {
          if (auto r = Scalars(item, out, depth + 1); !r) return r;
        }
        return {};
    }
  }

 private:
  static constexpr int kMaxDepth = 200;
  static constexpr long kMaxVisits = 200000;

  void Number(const yaml::Node& n) {
    const int at = next_++;
    order_[&n] = at;
    if (!n.anchor.empty()) anchors_[n.anchor].emplace_back(at, &n);
    for (const auto& [k, v] : n.pairs) {
      Number(k);
      Number(v);
    }
    for (const auto& item : n.items) Number(item);
  }

  const yaml::Node* Deref(const yaml::Node& n) const {
    if (!n.IsAlias()) return &n;
    auto it = anchors_.find(n.value);
    auto at = order_.find(&n);
    if (it == anchors_.end() || at == order_.end()) return nullptr;
    const yaml::Node* found = nullptr;
    for (const auto& [order, node] : it->second) {
      if (order < at->second) found = node;
    }
    return found;
  }

  Result<void> Count(int depth) {
    if (depth > kMaxDepth || ++visits_ > kMaxVisits) {
      return Fail("the document nests too deeply or repeats itself through aliases too often");
    }
    return {};
  }

  Result<void> Descend(const yaml::Node& node, std::vector<std::string>& above, const Visit& visit, int depth) {
    if (auto r = Count(depth); !r) return r;
    const yaml::Node* n = Deref(node);
    if (n == nullptr) return {};
    if (n->IsMapping()) {
      for (const auto& [k, v] : n->pairs) {
        const yaml::Node* key = Deref(k);
        std::string name = key != nullptr && key->IsScalar() ? key->value : std::string();
        visit(above, name, v);
        above.push_back(std::move(name));
        auto r = Descend(v, above, visit, depth + 1);
        above.pop_back();
        if (!r) return r;
      }
      return {};
    }
    for (const auto& item : n->items) {
      if (auto r = Descend(item, above, visit, depth + 1); !r) return r;
    }
    return {};
  }

  std::unordered_map<const yaml::Node*, int> order_;
  std::map<std::string, std::vector<std::pair<int, const yaml::Node*>>> anchors_;
  int next_ = 0;
  long visits_ = 0;
};

// The scalars below every key named `name` (folded) in every document, with
// `keep` deciding by the keys above it.
Result<std::vector<std::string>> valuesUnder(std::string_view text, std::string_view name,
                                             const std::function<bool(const std::vector<std::string>&)>& keep) {
  auto docs = yaml::ParseAll(text);
  if (!docs) return Fail(docs.error());
  std::vector<std::string> out;
  for (const auto& doc : *docs) {
    DocumentWalker walker(doc);
    std::optional<Error> failed;
    auto walked = walker.Walk(doc, [&](const std::vector<std::string>& above, const std::string& key,
                                       const yaml::Node& value) {
      if (failed || foldKey(key) != name || !keep(above)) return;
      if (auto r = walker.Scalars(value, out); !r) failed = r.error();
    });
    if (!walked) return Fail(walked.error());
    if (failed) return Fail(*failed);
  }
  return out;
}

// A URL scheme (a letter, then letters, digits, "+", "-" or ".", before ":"):
// sops reads a transit URI without one as no server at all (and fails).
bool hasScheme(std::string_view s) {
  static const RE2 re(R"(^[A-Za-z][A-Za-z0-9+.\-]*:)", RE2::Quiet);
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

std::string refusal(std::string_view where, std::string_view server, std::string_view addr) {
  return Sprintf("%s names the OpenBao server %s, not %s \u2014 refusing to send the OpenBao token there",
                 std::string(where), std::string(server), std::string(addr));
}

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

Error ErrNoOpenbaoAddr() {
  return Error("OpenBao address not configured \u2014 run: vel secrets login", kNoOpenbaoAddr);
}

Result<std::string> openbaoAddrForSops(const executil::Host& h, const auth::CredentialStore& store,
                                       const Session& vault) {
  if (vault) {
    if (std::string a = OpenbaoAddress(vault->addr); !a.empty()) return a;
  }
  if (std::string env = OpenbaoAddress(h.Env().Getenv("VAULT_ADDR")); !env.empty()) return env;
  auto stored = store.load();
  if (!stored) return Fail(stored.error());
  if (*stored) {
    if (std::string a = OpenbaoAddress((*stored)->openbaoAddr); !a.empty()) return a;
  }
  return Fail(ErrNoOpenbaoAddr());
}

bool SameOpenbaoServer(std::string_view uri, std::string_view addr) {
  auto u = serverParts(uri);
  auto a = serverParts(addr);
  if (!u || !a || u->origin != a->origin) return false;
  if (a->path.empty() || u->path == a->path) return true;
  return u->path.starts_with(a->path + "/");
}

Result<std::vector<std::string>> ConfigVaultURIs(std::string_view text) {
  auto keep = [](const std::vector<std::string>&) { return true; };
  auto uris = valuesUnder(text, "hc_vault_transit_uri", keep);
  if (!uris) return Fail(uris.error());
  auto groups = valuesUnder(text, "hc_vault", keep);
  if (!groups) return Fail(groups.error());
  uris->insert(uris->end(), groups->begin(), groups->end());
  // sops takes each value as a comma-separated list.
  std::vector<std::string> out;
  for (const auto& value : *uris) {
    for (auto& part : core::Split(value, ",")) {
      std::string uri = core::TrimSpace(part);
      if (!uri.empty()) out.push_back(std::move(uri));
    }
  }
  return out;
}

Result<std::vector<std::string>> MetadataVaultAddresses(std::string_view text) {
  auto addrs = valuesUnder(text, "vault_address", [](const std::vector<std::string>& above) {
    for (const auto& k : above) {
      if (foldKey(k) == "sops") return true;
    }
    return false;
  });
  if (!addrs) return Fail(addrs.error());
  std::vector<std::string> out;
  for (const auto& a : *addrs) {
    std::string addr = core::TrimSpace(a);
    if (!addr.empty()) out.push_back(std::move(addr));
  }
  return out;
}

Result<void> CheckConfigServers(std::string_view text, std::string_view where, std::string_view addr) {
  auto uris = ConfigVaultURIs(text);
  if (!uris) {
    return Fail(Errorf("%s: %w \u2014 cannot tell which OpenBao servers it names; refusing to send the OpenBao token there",
                       std::string(where), uris.error()));
  }
  for (const auto& uri : *uris) {
    if (hasScheme(uri) && !SameOpenbaoServer(uri, addr)) return Fail(refusal(where, uri, addr));
  }
  return {};
}

Result<void> CheckMetadataServers(std::string_view text, std::string_view where, std::string_view addr) {
  auto addrs = MetadataVaultAddresses(text);
  if (!addrs) {
    return Fail(Errorf("%s: %w \u2014 cannot tell which OpenBao servers its metadata names; refusing to send the "
                       "OpenBao token there",
                       std::string(where), addrs.error()));
  }
  for (const auto& a : *addrs) {
    if (!SameOpenbaoServer(a, addr)) return Fail(refusal(where, a, addr));
  }
  return {};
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

Result<std::optional<std::string>> chosenOpenbaoServer(const executil::Host& h, const auth::CredentialStore& store,
                                                       const Session& vault) {
  auto addr = openbaoAddrForSops(h, store, vault);
  if (addr) return std::optional<std::string>(std::move(*addr));
  // With a session the tool hands sops a token: it must know where to.
  if (vault || !addr.error().Is(kNoOpenbaoAddr)) return Fail(addr.error());
  return std::optional<std::string>();
}

Result<SopsConfig> resolveSopsConfigPath(const executil::Host& h, const auth::CredentialStore& store,
                                         const Session& vault, const std::string& root) {
  const std::string repoConfig = core::JoinPath(root, ".sops.yaml");
  auto text = core::ReadFile(repoConfig);
  if (!text) return Fail(Errorf("read %s: %w", repoConfig, text.error()));
  auto uris = TransitURIs(*text);
  if (uris.empty()) return Fail(".sops.yaml has no hc_vault_transit_uri");

  // sops hands the token to every server its configuration names: only the
  // server the tool chose may receive it. Without a chosen server a complete
  // configuration runs as it stands, with the caller's own environment.
  auto addr = chosenOpenbaoServer(h, store, vault);
  if (!addr) return Fail(addr.error());
  if (!transitURINeedsPatch(uris.front())) {
    if (*addr) {
      if (auto r = CheckConfigServers(*text, repoConfig, **addr); !r) return Fail(r.error());
    }
    return SopsConfig(repoConfig, false);
  }
  if (!*addr) return Fail(ErrNoOpenbaoAddr());

  auto patched = patchSopsConfigContent(*text, **addr);
  if (!patched) return Fail(patched.error());
  // The patch reaches only the lines it recognises; what sops gets is checked whole.
  if (auto r = CheckConfigServers(*patched, repoConfig, **addr); !r) return Fail(r.error());
  auto cache = core::UserCacheDirFor(h.Dirs());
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
