// Stand-in for sops with an OpenBao Transit key, for the tests. It takes what
// the tool passes (--config C, the operation's flags, the file's path
// relative to the working folder) and keeps the formats the tool relies on:
// values as "ENC[...]" text, the metadata under the top-level key "sops"
// with the server's address, the key and a MAC over all values, and "MAC
// mismatch" when a value changed. Its cipher is a toy built on SHA-256: it
// only has to be reversible with the data key and to notice tampering.
//
// Driven by the scenario folder $VEL_SOPS_STANDIN:
//   token       the tokens the fake broker issued, one a line; VAULT_TOKEN must be the newest
//   server      the fake server's address; any other address "does not resolve"
//   namespace   when present, VAULT_NAMESPACE must equal it
//   fail-encrypt    --encrypt fails before touching the file
//   hang-encrypt    --encrypt writes part of the file, sends the tool an interrupt and waits to be killed
//   stall-encrypt   --encrypt writes the first part of the encrypted document (a copy goes to
//                   "partial"), writes its process id to "stalled" and waits (60 s, then fails
//                   without writing more) for the test to stop the tool, as a sops killed in its write
//   stall-before-encrypt  the same before the file is touched
//   stall-after-encrypt   the same once the whole encrypted document is written
//   kill-parent-after-encrypt  once the whole encrypted document is written, kills the tool
//                   (its parent) with SIGKILL and ends well itself (POSIX only)
//   calls.log   one line a call: the working folder, the arguments, the
//               VAULT_ADDR and VAULT_NAMESPACE seen and whether the token matched
//   contacts.log    each server address contacted
//
// It reads .sops.yaml and the metadata as sops's decoder does: aliases and
// merge keys resolved; a creation rule's hc_vault_transit_uri is a
// comma-separated list, and key_groups with hc_vault entries take the place
// of the rule's own keys. Encryption wraps the data key with every key (each
// server contacted); decryption tries each group's keys in order until one
// answers, and needs every group.
#include <re2/re2.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "yaml/yaml.h"

namespace {

using vel::yaml::Node;

std::filesystem::path scenario;

[[noreturn]] void fail(const std::string& msg, int status = 1) {
  std::cerr << msg << "\n";
  std::exit(status);
}

std::optional<std::string> scenarioFile(const char* name) {
  std::ifstream in(scenario / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return vel::core::TrimSpace(s);
}

// The newest token the broker issued: the last line of the token file.
std::optional<std::string> issuedToken() {
  auto all = scenarioFile("token");
  if (!all) return std::nullopt;
  auto nl = all->rfind('\n');
  return nl == std::string::npos ? *all : vel::core::TrimSpace(all->substr(nl + 1));
}

void appendLog(const char* name, const std::string& line) {
  std::ofstream out(scenario / name, std::ios::app);
  out << line << "\n";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

std::string must(vel::Result<std::string> r) {
  if (!r) fail("stand-in sops: " + r.error().Message(), 2);
  return *r;
}

std::string sha256(const std::string& s) { return must(vel::encoding::SHA256(s)); }

std::string xorWith(const std::string& a, const std::string& b) {
  std::string out = a;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ b[i % b.size()]);
  return out;
}

std::string keystream(const std::string& key, const std::string& iv, std::size_t n) {
  std::string out;
  for (std::uint32_t block = 0; out.size() < n; ++block) {
    std::string counter(reinterpret_cast<const char*>(&block), sizeof block);
    out += sha256(key + iv + counter);
  }
  out.resize(n);
  return out;
}

std::string tagOf(const std::string& key, const std::string& iv, const std::string& data) {
  return sha256("tag" + key + iv + data).substr(0, 16);
}

std::string encryptValue(const std::string& key, const std::string& plain, const std::string& type) {
  std::string iv = must(vel::encoding::RandomBytes(12));
  std::string data = plain.empty() ? "" : xorWith(plain, keystream(key, iv, plain.size()));
  return "ENC[AES256_GCM,data:" + vel::encoding::Base64Std(data) + ",iv:" + vel::encoding::Base64Std(iv) +
         ",tag:" + vel::encoding::Base64Std(tagOf(key, iv, data)) + ",type:" + type + "]";
}

struct Plain {
  std::string text, type;
};

std::optional<Plain> decryptValue(const std::string& key, const std::string& enc) {
  static const RE2 re(R"(^ENC\[AES256_GCM,data:([^,]*),iv:([^,]*),tag:([^,]*),type:([a-z]+)\]$)", RE2::Quiet);
  std::string d, iv, tag, type;
  if (!RE2::FullMatch(enc, re, &d, &iv, &tag, &type)) return std::nullopt;
  auto data = vel::encoding::DecodeBase64Std(d);
  auto ivb = vel::encoding::DecodeBase64Std(iv);
  auto tagb = vel::encoding::DecodeBase64Std(tag);
  if (!data || !ivb || !tagb || tagOf(key, *ivb, *data) != *tagb) return std::nullopt;
  std::string text = data->empty() ? "" : xorWith(*data, keystream(key, *ivb, data->size()));
  return Plain{text, type};
}

std::string typeOf(const Node& n) {
  std::string t = n.ShortTag();
  if (t == "!!int") return "int";
  if (t == "!!float") return "float";
  if (t == "!!bool") return "bool";
  return "str";
}

Node typedScalar(const Plain& p) {
  if (p.type == "str") return Node::Scalar(p.text);
  Node n;
  n.value = p.text;  // plain: reads as its type again
  return n;
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The fake OpenBao: the address must be the scenario's server, the token and
// namespace the ones it issued. The data key is wrapped under the key name.
// The reason when the server does not answer.
vel::Result<std::string> transitKey(const std::string& addr, const std::string& keyName) {
  appendLog("contacts.log", addr);
  auto server = scenarioFile("server");
  if (server && trimSlashes(*server) != trimSlashes(addr)) {
    return vel::Fail("Error: failed to contact Vault at " + addr + ": dial tcp: lookup " + addr + ": no such host");
  }
  auto token = issuedToken();
  if (!token || env("VAULT_TOKEN") != *token) return vel::Fail("Error: Vault: permission denied (403)");
  if (auto ns = scenarioFile("namespace"); ns && env("VAULT_NAMESPACE") != *ns) {
    return vel::Fail("Error: Vault: namespace not found (404)");
  }
  return sha256("transit:" + keyName);
}

bool isMergeKey(const Node& k) {
  return k.IsScalar() && k.value == "<<" && (k.tag == "?" || k.tag == "tag:yaml.org,2002:merge");
}

// The document as sops reads it: aliases replaced by what their
// anchors hold, merge keys applied (explicit keys first, then the merged
// mappings in order).
Node expand(const Node& n, std::map<std::string, Node>& anchors, int depth = 0) {
  if (depth > 200) fail("Error: yaml: document nests too deeply");
  if (n.IsAlias()) {
    auto it = anchors.find(n.value);
    if (it == anchors.end()) fail("Error: yaml: unknown anchor '" + n.value + "' referenced");
    return it->second;
  }
  Node out = n;
  out.items.clear();
  out.pairs.clear();
  for (const auto& item : n.items) out.items.push_back(expand(item, anchors, depth + 1));
  std::vector<Node> merged;
  for (const auto& [k, v] : n.pairs) {
    Node key = expand(k, anchors, depth + 1);
    Node value = expand(v, anchors, depth + 1);
    if (!isMergeKey(key)) {
      out.pairs.emplace_back(std::move(key), std::move(value));
    } else if (value.IsMapping()) {
      merged.push_back(std::move(value));
    } else if (value.IsSequence()) {
      for (auto& m : value.items) merged.push_back(std::move(m));
    } else {
      fail("Error: yaml: map merge requires map or sequence of maps as the value");
    }
  }
  for (const auto& m : merged) {
    if (!m.IsMapping()) fail("Error: yaml: map merge requires map or sequence of maps as the value");
    for (const auto& [k, v] : m.pairs) {
      if (out.Find(k.value) == nullptr) out.pairs.emplace_back(k, v);
    }
  }
  if (!n.anchor.empty()) anchors[n.anchor] = out;
  return out;
}

Node expandDocument(const Node& doc) {
  std::map<std::string, Node> anchors;
  return expand(doc, anchors);
}

struct TransitURI {
  std::string addr, engine, key;
};

TransitURI parseURI(const std::string& uri) {
  static const RE2 re(R"(^(\w+://[^/]+(?:/.*?)?)/v1/([^/]+)/keys/([^/]+)$)", RE2::Quiet);
  TransitURI t;
  if (!RE2::FullMatch(uri, re, &t.addr, &t.engine, &t.key)) fail("invalid Vault URI: " + uri);
  return t;
}

// Every scalar value outside the top-level "sops" key, in document order.
void walk(Node& n, bool top, bool under, const RE2* encRegex, const std::function<void(Node&, bool)>& f) {
  switch (n.kind) {
    case vel::yaml::Kind::Document:
      for (auto& i : n.items) walk(i, top, under, encRegex, f);
      break;
    case vel::yaml::Kind::Sequence:
      for (auto& i : n.items) walk(i, false, under, encRegex, f);
      break;
    case vel::yaml::Kind::Mapping:
      for (auto& [k, v] : n.pairs) {
        if (top && k.value == "sops") continue;
        bool enc = under || encRegex == nullptr || RE2::PartialMatch(k.value, *encRegex);
        walk(v, false, enc, encRegex, f);
      }
      break;
    case vel::yaml::Kind::Scalar:
      f(n, under);
      break;
    case vel::yaml::Kind::Alias:
      break;
  }
}

std::string macOf(const std::string& key, const std::vector<std::string>& values) {
  std::string all = key;
  for (const auto& v : values) all += v + '\0';
  return vel::encoding::Hex(sha256(all));
}

Node parseFile(const std::string& rel) {
  auto text = vel::core::ReadFile(rel);
  if (!text) fail("Error: " + text.error().Message());
  auto doc = vel::yaml::Parse(*text);
  if (!doc) fail("Error unmarshalling input yaml: " + doc.error().Message());
  return *doc;
}

std::string nowText() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// The key groups of a creation rule: its key_groups' hc_vault entries, or
// else one group of its comma-separated hc_vault_transit_uri.
std::vector<std::vector<TransitURI>> ruleGroups(const Node& rule) {
  std::vector<std::vector<TransitURI>> groups;
  if (const Node* kg = rule.Find("key_groups"); kg != nullptr && kg->IsSequence() && !kg->items.empty()) {
    for (const auto& g : kg->items) {
      std::vector<TransitURI> group;
      if (const Node* hv = g.Find("hc_vault"); hv != nullptr && hv->IsSequence()) {
        for (const auto& u : hv->items) group.push_back(parseURI(u.value));
      }
      groups.push_back(std::move(group));
    }
    return groups;
  }
  std::vector<TransitURI> group;
  if (const Node* u = rule.Find("hc_vault_transit_uri")) {
    std::string list = u->value;
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t comma = list.find(',', start);
      std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!one.empty()) group.push_back(parseURI(one));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  groups.push_back(std::move(group));
  return groups;
}

Node vaultEntry(const TransitURI& uri, const std::string& dataKey, const std::string& wrapKey) {
  Node key = Node::Mapping();
  key.Set("vault_address", Node::Scalar(uri.addr));
  key.Set("engine_path", Node::Scalar(uri.engine));
  key.Set("key_name", Node::Scalar(uri.key));
  key.Set("created_at", Node::Scalar(nowText()));
  key.Set("enc", Node::Scalar("vault:v1:" + vel::encoding::Base64Std(xorWith(dataKey, wrapKey))));
  return key;
}

// Tells the test that sops is where it should be stopped, and waits for that.
[[noreturn]] void stall() {
#ifdef _WIN32
  const unsigned long self = GetCurrentProcessId();
#else
  const long self = static_cast<long>(::getpid());
#endif
  (void)vel::core::WriteFile((scenario / "stalled").string(), std::to_string(self), 0644);
  std::this_thread::sleep_for(std::chrono::seconds(60));
  fail("Error: stalled");
}

void encrypt(const std::string& configPath, const std::string& rel) {
  auto cfgText = vel::core::ReadFile(configPath);
  if (!cfgText) fail("error loading config: " + cfgText.error().Message());
  auto parsed = vel::yaml::Parse(*cfgText);
  if (!parsed || parsed->Root() == nullptr) fail("error loading config: cannot parse " + configPath);
  const Node cfg = expandDocument(*parsed);
  const Node* rules = cfg.Root()->Find("creation_rules");
  const Node* rule = nullptr;
  if (rules != nullptr && rules->IsSequence()) {
    for (const auto& r : rules->items) {
      const Node* re = r.Find("path_regex");
      if (re == nullptr || RE2::PartialMatch(rel, RE2(re->value, RE2::Quiet))) {
        rule = &r;
        break;
      }
    }
  }
  if (rule == nullptr) fail("error loading config: no matching creation rules found");
  auto groups = ruleGroups(*rule);
  std::size_t keys = 0;
  for (const auto& g : groups) keys += g.size();
  if (keys == 0) fail("error loading config: no matching creation rules found");
  std::optional<RE2> encRegex;
  if (const Node* er = rule->Find("encrypted_regex")) encRegex.emplace(er->value, RE2::Quiet);

  if (scenarioFile("fail-encrypt")) fail("Error: could not encrypt (failing on request)");
  Node doc = parseFile(rel);
  Node* root = doc.Root();
  if (root == nullptr || !root->IsMapping()) fail("Error: the file holds no mapping to encrypt");
  if (root->Find("sops") != nullptr) {
    fail("The file you have provided contains a top-level entry called 'sops'. This is generally due to the file "
         "already being encrypted.");
  }
  std::string dataKey = must(vel::encoding::RandomBytes(32));
  // Every key wraps the data key: every server is contacted.
  std::vector<Node> groupNodes;
  for (const auto& g : groups) {
    Node entries = Node::Sequence();
    for (const auto& uri : g) {
      auto wrapKey = transitKey(uri.addr, uri.key);
      if (!wrapKey) fail("Could not generate data key: " + wrapKey.error().Message());
      entries.items.push_back(vaultEntry(uri, dataKey, *wrapKey));
    }
    groupNodes.push_back(std::move(entries));
  }

  if (scenarioFile("hang-encrypt")) {
    (void)vel::core::WriteFile(rel, "partial", 0644);
    // The developer presses Ctrl-C.
#ifdef _WIN32
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
#else
    ::kill(::getppid(), SIGINT);
#endif
    std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  if (scenarioFile("stall-before-encrypt")) stall();

  std::vector<std::string> values;
  walk(doc, true, false, encRegex ? &*encRegex : nullptr, [&](Node& n, bool enc) {
    values.push_back(n.value);
    if (enc) n = Node::Scalar(encryptValue(dataKey, n.value, typeOf(n)));
  });
  Node meta = Node::Mapping();
  if (groupNodes.size() == 1) {
    meta.Set("hc_vault", groupNodes.front());
  } else {
    Node kg = Node::Sequence();
    for (auto& g : groupNodes) {
      Node group = Node::Mapping();
      group.Set("hc_vault", std::move(g));
      kg.items.push_back(std::move(group));
    }
    meta.Set("key_groups", kg);
  }
  meta.Set("lastmodified", Node::Scalar(nowText()));
  meta.Set("mac", Node::Scalar(encryptValue(dataKey, macOf(dataKey, values), "str")));
  if (encRegex) meta.Set("encrypted_regex", Node::Scalar(encRegex->pattern()));
  meta.Set("version", Node::Scalar("3.9.4"));
  root->Set("sops", meta);
  const std::string encrypted = vel::yaml::Write(doc);
  if (scenarioFile("stall-encrypt")) {
    // sops truncates the file and writes the document: killed meanwhile, the first part is there.
    const std::string first = encrypted.substr(0, encrypted.size() / 2);
    (void)vel::core::WriteFile(rel, first, 0644);
    (void)vel::core::WriteFile((scenario / "partial").string(), first, 0644);
    stall();
  }
  if (auto r = vel::core::WriteFile(rel, encrypted, 0644); !r) fail("Error: " + r.error().Message());
#ifndef _WIN32
  // The tool is stopped the moment the encryption is whole, before it can tidy up after sops.
  if (scenarioFile("kill-parent-after-encrypt")) ::kill(::getppid(), SIGKILL);
#endif
  if (scenarioFile("stall-after-encrypt")) stall();
}

// One group's data key from the first of its keys whose server answers; else
// the last key's failure.
vel::Result<std::string> groupDataKey(const Node& entries) {
  vel::Result<std::string> last = vel::Fail("Error getting data key: malformed hc_vault entry");
  for (const auto& k : entries.items) {
    const Node* addr = k.Find("vault_address");
    const Node* name = k.Find("key_name");
    const Node* enc = k.Find("enc");
    if (addr == nullptr || name == nullptr || enc == nullptr || !enc->value.starts_with("vault:v1:")) continue;
    auto wrapKey = transitKey(addr->value, name->value);
    if (!wrapKey) {
      last = wrapKey;
      continue;
    }
    auto wrapped = vel::encoding::DecodeBase64Std(enc->value.substr(9));
    if (!wrapped) fail("Error getting data key: malformed enc");
    return xorWith(*wrapped, *wrapKey);
  }
  return last;
}

void decrypt(const std::string& rel, bool ignoreMac) {
  Node doc = parseFile(rel);
  Node* root = doc.Root();
  // The metadata as the decoder reads it, anchors anywhere in the file included.
  const Node expanded = expandDocument(doc);
  const Node* top = expanded.Root();
  const Node* found = top != nullptr && top->IsMapping() ? top->Find("sops") : nullptr;
  if (root == nullptr || found == nullptr) fail("sops metadata not found");
  const Node& meta = *found;
  std::vector<const Node*> groups;
  if (const Node* kg = meta.Find("key_groups"); kg != nullptr && kg->IsSequence() && !kg->items.empty()) {
    for (const auto& g : kg->items) {
      const Node* hv = g.Find("hc_vault");
      groups.push_back(hv != nullptr && hv->IsSequence() ? hv : nullptr);
    }
  } else if (const Node* hv = meta.Find("hc_vault"); hv != nullptr && hv->IsSequence() && !hv->items.empty()) {
    groups.push_back(hv);
  }
  if (groups.empty()) fail("Error getting data key: 0 successful groups required, got 0");
  std::string dataKey;
  for (const Node* g : groups) {
    if (g == nullptr) fail("Error getting data key: malformed key group");
    auto k = groupDataKey(*g);
    if (!k) fail(k.error().Message());
    dataKey = *k;
  }

  std::vector<std::string> values;
  walk(doc, true, false, nullptr, [&](Node& n, bool) {
    if (n.value.starts_with("ENC[")) {
      auto p = decryptValue(dataKey, n.value);
      if (!p) fail("Error decrypting tree: Error walking tree: Could not decrypt value: cipher: message authentication failed");
      n = typedScalar(*p);
    }
    values.push_back(n.value);
  });
  if (!ignoreMac) {
    const Node* mac = meta.Find("mac");
    auto stored = mac == nullptr ? std::nullopt : decryptValue(dataKey, mac->value);
    std::string computed = macOf(dataKey, values);
    if (!stored || stored->text != computed) {
      fail("Error: failed to verify data integrity: MAC mismatch. File has " + (stored ? stored->text : "no MAC") +
           ", computed " + computed);
    }
  }
  root->Erase("sops");
  std::cout << vel::yaml::Write(doc);
}

}  // namespace

// A console on Windows (the null device is a character device too, which _isatty takes for one).
static bool stdinIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return ::isatty(0) != 0;
#endif
}

int main(int argc, char** argv) {
  const char* s = std::getenv("VEL_SOPS_STANDIN");
  if (s == nullptr || *s == '\0') fail("stand-in sops: VEL_SOPS_STANDIN is not set", 2);
  scenario = s;
#ifdef _WIN32
  // sops writes lines ending in "\n" alone on Windows too.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);

  std::string line = "cwd=" + std::filesystem::current_path().string();
  for (const auto& a : args) line += " " + a;
  auto token = issuedToken();
  line += " | VAULT_ADDR=" + env("VAULT_ADDR") + " VAULT_NAMESPACE=" + env("VAULT_NAMESPACE") + " token=" +
          (std::getenv("VAULT_TOKEN") == nullptr ? "unset" : (token && env("VAULT_TOKEN") == *token ? "issued" : "other"));
  line += std::string(" stdin=") + (stdinIsTerminal() ? "tty" : "redirected");
  appendLog("calls.log", line);

  if (args.size() < 4 || args[0] != "--config") fail("stand-in sops: expected --config C FLAGS... FILE", 2);
  const std::string config = args[1];
  const std::string rel = args.back();
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos) {
    fail("stand-in sops: expected the file relative to the working folder with \"/\": " + rel, 2);
  }
  std::vector<std::string> flags(args.begin() + 2, args.end() - 1);
  if (auto c = vel::core::ReadFile(config); !c) fail("error loading config: " + c.error().Message());
  if (flags == std::vector<std::string>{"--decrypt"}) {
    decrypt(rel, false);
  } else if (flags == std::vector<std::string>{"--decrypt", "--ignore-mac"}) {
    decrypt(rel, true);
  } else if (flags == std::vector<std::string>{"--encrypt", "--in-place"}) {
    encrypt(config, rel);
  } else {
    fail("stand-in sops: unexpected flags", 2);
  }
  return 0;
}
