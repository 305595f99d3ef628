// Repair of a SOPS file that holds secret-named fields in plaintext beside
// encrypted ones: every secret field is taken out, the encrypted ones are
// decrypted one by one through a probe file, the old metadata is dropped, the
// fields go back in plaintext and the whole file is encrypted anew.
#include "secrets/sops_fix.h"

#include <re2/re2.h>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "executil/host.h"
#include "secrets/sops_internal.h"
#include "yaml/yaml.h"

namespace vel::secrets {
namespace internal {
namespace {

// Matched against the whole key and case-insensitively: "password" or "secret" may stand anywhere,
// while "_token" and "_private_key" count only as endings, so "DB_Password" and "api_token" match
// but "token" and "tokens" do not.
const RE2& secretNamePattern() {
  static const RE2 re(R"((?i)^(.*password.*|.*secret.*|.*_token|.*_private_key|jwt_secret|image_registry_password)$)",
                      RE2::Quiet);
  return re;
}

// Returns a copy, so the sibling keys of one mapping never share or extend each other's path.
FieldPath extended(const FieldPath& path, PathStep step) {
  FieldPath p = path;
  p.push_back(std::move(step));
  return p;
}

// Only the prefix is checked; an "ENC[" value that sops did not write counts as encrypted too.
bool isEncryptedText(std::string_view v) { return v.starts_with("ENC["); }

// A deep copy of a node by writing it and reading it back.
std::optional<yaml::Node> plainCopy(const yaml::Node& node) {
  // The copy comes out of a fresh parse, so it shares no nodes with the source tree. A failed
  // parse or an empty result gives nullopt.
  auto doc = yaml::Parse(yaml::Write(node));
  if (!doc) return std::nullopt;
  const yaml::Node* root = doc->Root();
  if (root == nullptr) return std::nullopt;
  return *root;
}

// nullopt when the root is not a mapping or has no "sops" key; decryptENCValue then fails with
// "missing sops metadata".
std::optional<yaml::Node> cloneSopsMetadataNode(const yaml::Node& root) {
  if (!root.IsMapping()) return std::nullopt;
  const yaml::Node* meta = root.Find("sops");
  if (meta == nullptr) return std::nullopt;
  return plainCopy(*meta);
}

void stripSopsMetadata(yaml::Node& root) {
  if (root.IsMapping()) root.Erase("sops");
}

// A sequence step whose index is in range goes to that item. Any other step is looked up by its
// key text, and an empty mapping is created there when nothing is found.
yaml::Node& ensureMappingChild(yaml::Node& node, const PathStep& step) {
  if (node.IsSequence() && step.index && *step.index < node.items.size()) return node.items[*step.index];
  if (yaml::Node* child = node.Find(step.key)) return *child;
  return node.Set(step.key, yaml::Node::Mapping());
}

// The secret pair was removed earlier, so it is usually appended again: restored fields end up
// last in their mapping.
void setMappingValue(yaml::Node& mapping, const std::string& key, const std::string& text) {
  if (yaml::Node* value = mapping.Find(key)) {
    *value = yaml::Node::Scalar(text);
    return;
  }
  mapping.pairs.emplace_back(yaml::Node::Scalar(key), yaml::Node::Scalar(text));
}

// The table keeps the order in which removeAllSecretFields met the fields, so they go back in
// document order.
void mergePlaintextSecrets(yaml::Node& root, const FieldTable& table) {
  for (const auto& [path, text] : table) setYAMLPath(root, path, text);
}

// Stops at the first hit. Aliases are not followed. `top` holds only for the root mapping, so a
// nested key named "sops" is still searched.
void findStray(const yaml::Node& node, const FieldPath& path, bool top, std::optional<std::string>& found) {
  if (found) return;
  switch (node.kind) {
    case yaml::Kind::Document:
      for (const auto& n : node.items) findStray(n, path, top, found);
      return;
    case yaml::Kind::Sequence:
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        // The item's key is its "[i]" text, so DisplayPath shows a field in the third list item as
        // "items.[2].password".
        findStray(node.items[i], extended(path, {Sprintf("[%d]", i), i}), false, found);
      }
      return;
    case yaml::Kind::Mapping:
      for (const auto& [key, value] : node.pairs) {
        if (top && key.value == "sops") continue;  // the metadata's own encrypted MAC
        FieldPath p = extended(path, {key.value, std::nullopt});
        // Same test as in removeAllSecretFields, so every encrypted value this skips is one the
        // repair takes out and decrypts. A secret-named key over a mapping or list is searched
        // below.
        if (value.IsScalar() && IsSecretFieldName(key.value)) continue;
        findStray(value, p, false, found);
      }
      return;
    case yaml::Kind::Scalar:
      if (isEncryptedText(node.value)) found = DisplayPath(path);
      return;
    case yaml::Kind::Alias:
      return;
  }
}

// The probe: the value under "vel_sops_probe" beside a copy of the metadata,
// in a private folder inside the sops root, decrypted without the MAC check.
Result<std::string> decryptENCValue(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                    const std::string& root, const std::string& value,
                                    const std::optional<yaml::Node>& metadata) {
  if (!metadata) return Fail("missing sops metadata");
  auto dir = MakePrivateDir(root, ".vel-sops-decrypt-");
  if (!dir) return Fail(dir.error());
  // Removes the probe folder on every return once it exists, whether decryption succeeded or
  // failed.
  struct Removal {
    std::string dir;
    ~Removal() { RemoveTree(dir); }
  } removal{*dir};

  // A fresh copy for every probe, since the caller hands the same metadata to each field in turn
  // and Set takes the node by move.
  auto meta = plainCopy(*metadata);
  if (!meta) return Fail("missing sops metadata");
  yaml::Node probe = yaml::Node::Mapping();
  probe.Set("vel_sops_probe", yaml::Node::Scalar(value));
  probe.Set("sops", std::move(*meta));
  const std::string probePath = core::JoinPath(*dir, "probe.yaml");
  if (auto r = core::WriteFile(probePath, yaml::Write(probe), 0600); !r) return Fail(r.error());

  // The MAC in the metadata covers the original file's values, not this single probe value, so the
  // check has to be skipped.
  auto out = runSopsOutput(h, store, vault, probePath, {"--decrypt", "--ignore-mac"});
  if (!out) return Fail(out.error());
  auto doc = yaml::Parse(*out);
  if (!doc) return Fail(doc.error());
  const yaml::Node* decoded = doc->Root();
  if (decoded == nullptr || !decoded->IsMapping()) return Fail("probe value missing after decrypt");
  const yaml::Node* plain = decoded->Find("vel_sops_probe");
  // An empty decrypted value is treated as a failure, just like a missing one.
  if (plain == nullptr || !plain->IsScalar() || plain->value.empty()) return Fail("probe value missing after decrypt");
  return plain->value;
}

}  // namespace

bool IsSecretFieldName(std::string_view key) {
  return RE2::FullMatch(re2::StringPiece(key.data(), key.size()), secretNamePattern());
}

std::string DisplayPath(const FieldPath& path) {
  std::vector<std::string> parts;
  parts.reserve(path.size());
  for (const auto& s : path) parts.push_back(s.key);
  return core::Join(parts, ".");
}

// Secret scalars are moved into the table in document order and the other pairs are kept. This
// also descends into the "sops" mapping, which is why the metadata must be cloned first.
void removeAllSecretFields(yaml::Node* node, const FieldPath& path, FieldTable& table) {
  if (node == nullptr) return;
  switch (node->kind) {
    case yaml::Kind::Document:
      for (auto& n : node->items) removeAllSecretFields(&n, path, table);
      return;
    case yaml::Kind::Sequence:
      for (std::size_t i = 0; i < node->items.size(); ++i) {
        removeAllSecretFields(&node->items[i], extended(path, {Sprintf("[%d]", i), i}), table);
      }
      return;
    case yaml::Kind::Mapping: {
      std::vector<yaml::Pair> kept;
      for (auto& pair : node->pairs) {
        FieldPath p = extended(path, {pair.first.value, std::nullopt});
        if (pair.second.IsScalar() && IsSecretFieldName(pair.first.value)) {
          table.emplace_back(std::move(p), pair.second.value);
          continue;
        }
        removeAllSecretFields(&pair.second, p, table);
        kept.push_back(std::move(pair));
      }
      node->pairs = std::move(kept);
      return;
    }
    case yaml::Kind::Scalar:
    case yaml::Kind::Alias:
      return;
  }
}

// Missing steps are created as mappings, so "a.b.password" on a document without "a" yields a: {b:
// {password: text}}. When the last parent is not a mapping, nothing is written.
void setYAMLPath(yaml::Node& root, const FieldPath& path, const std::string& text) {
  if (path.empty()) return;
  yaml::Node* node = &root;
  if (node->IsDocument()) {
    node = node->Root();
    if (node == nullptr) return;
  }
  for (std::size_t i = 0; i + 1 < path.size(); ++i) node = &ensureMappingChild(*node, path[i]);
  if (node->IsMapping()) setMappingValue(*node, path.back().key, text);
}

std::optional<std::string> StrayEncryptedValue(const yaml::Node& root) {
  std::optional<std::string> found;
  findStray(root, {}, true, found);
  return found;
}

}  // namespace internal

Result<void> FixPlaintextSecretsFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                     const std::string& path) {
  using namespace internal;
  const std::string base = core::BaseName(path);
  auto original = core::ReadFile(path);
  if (!original) return Fail(original.error());
  auto doc = yaml::Parse(*original);
  if (!doc) return Fail(Errorf("parse %s: %w", base, doc.error()));
  yaml::Node* root = doc->Root();
  if (root == nullptr) return Fail(Sprintf("empty yaml in %s", base));

  // An encrypted value outside the secret fields would lose the metadata it
  // needs and could never be decrypted again.
  if (auto stray = StrayEncryptedValue(*root)) {
    return Fail(Sprintf("%s: the encrypted value at %s is not under a secret field name; not repaired, since it "
                        "would become undecryptable",
                        base, *stray));
  }

  // Cloned before removeAllSecretFields and stripSopsMetadata change the tree.
  std::optional<yaml::Node> metadata = cloneSopsMetadataNode(*root);
  FieldTable table;
  removeAllSecretFields(root, {}, table);
  // With nothing to move, the file goes to sops as it is and no probe is run.
  if (table.empty()) return EncryptInPlace(h, store, vault, path);

  // The probe folders are made inside this root.
  auto sopsRoot = FindGitopsSopsRoot(h.Ctx(), path);
  if (!sopsRoot) return Fail(sopsRoot.error());
  for (auto& [field, value] : table) {
    // Values already in plaintext stay as they are.
    if (!value.starts_with("ENC[")) continue;
    auto plain = decryptENCValue(h, store, vault, *sopsRoot, value, metadata);
    if (!plain) return Fail(Errorf("decrypt %s: %w", DisplayPath(field), plain.error()));
    value = std::move(*plain);
  }

  // The old metadata goes, so the new encryption writes its own metadata and MAC over every value.
  stripSopsMetadata(*root);
  mergePlaintextSecrets(*root, table);
  const std::string plainText = yaml::Write(*doc);

  // The file's original bytes go along, so encryptPlaintextOver can journal them and put them
  // back. The empty failure text leaves the cause alone in the error.
  return encryptPlaintextOver(h, store, vault, path, std::move(*original), plainText, "");
}

}  // namespace vel::secrets
