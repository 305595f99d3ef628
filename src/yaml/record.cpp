/*
 * Implements the non-template part of YAML record decoding. The constructor indexes anchors and
 * alias targets once. Visit then steps into each node, replacing documents by their root and
 * aliases by their target, and enforces the depth limit and the alias visit budget. Scalars become
 * bools and numbers according to their resolved short tag. Ordinary errors accumulate as "line N"
 * texts; a fatal limit stops every later Visit, and Finish reports only it in place of the list.
 */
#include "yaml/record.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "yaml/scalar.h"

namespace vel::yaml::detail {
namespace {

// Nesting allowed while decoding; the parser refuses deeper texts already,
// aliases can stack further.
constexpr int kMaxDepth = 2000;
// Nodes that may be reached through aliases in one decoding, beyond ten for
// each node of the tree (a few kilobytes of anchors can otherwise stand for
// billions of nodes).
constexpr std::size_t kAliasVisitsAllowance = 100'000;

// Long values are cut in error texts, at a character boundary.
std::string Shorten(std::string_view v) {
  // Values of up to 10 bytes stay whole. Longer ones keep at most 7 bytes of whole characters:
  // "abcdefghijk" becomes "abcdefg...".
  if (v.size() <= 10) return std::string(v);
  std::size_t cut = 0;
  while (cut < v.size()) {
    const std::size_t len = core::DecodeUtf8(v, cut).size;
    if (cut + len > 7) break;
    cut += len;
  }
  return std::string(v.substr(0, cut)) + "...";
}

}  // namespace

Decoder::Decoder(const Node& root) {
  std::vector<const Node*> open;
  Index(root, open);
  // The budget grows with the tree: 50 nodes allow 100500 alias visits.
  maxAliasVisits_ = kAliasVisitsAllowance + 10 * nodes_;
}

// Anchors are recorded in document order, so an alias resolves to the latest anchor of its name
// before it. The open list holds the anchored ancestors of the current node.
void Decoder::Index(const Node& n, std::vector<const Node*>& open) {
  ++nodes_;
  if (n.kind == Kind::Alias) {
    auto it = anchors_.find(n.value);
    const Node* target = it == anchors_.end() ? nullptr : it->second;
    // An alias inside its own anchored node, as in `&a [*a]`, would recurse forever. It gets
    // nullptr.
    if (target != nullptr && std::find(open.begin(), open.end(), target) != open.end()) target = nullptr;
    targets_[&n] = target;
    return;
  }
  bool anchored = !n.anchor.empty();
  if (anchored) {
    // Registered before the children are indexed, so an alias among them finds this node both here
    // and in open.
    anchors_[n.anchor] = &n;
    open.push_back(&n);
  }
  for (const Node& item : n.items) Index(item, open);
  for (const auto& [key, value] : n.pairs) {
    Index(key, open);
    Index(value, open);
  }
  if (anchored) open.pop_back();
}

Decoder::Visit::Visit(Decoder& d, const Node& raw) : d_(d) {
  if (d.Stopped()) return;
  const Node* n = &raw;
  if (n->kind == Kind::Document) {
    n = n->Root();
    // An empty document leaves get() null.
    if (n == nullptr) return;
  }
  if (n->kind == Kind::Alias) {
    auto it = d.targets_.find(n);
    if (it == d.targets_.end() || it->second == nullptr) {
      bool known = d.anchors_.contains(n->value);
      d.Fail(*n, Sprintf(known ? "anchor %q value contains itself" : "unknown anchor %q referenced", n->value));
      return;
    }
    n = it->second;
    alias_ = true;
    // Counts nested alias expansions. Only visits made beneath at least one alias spend the
    // budget.
    ++d.aliasDepth_;
  }
  // Set before the depth check so the destructor undoes the increment even when a limit trips.
  entered_ = true;
  if (++d.depth_ > kMaxDepth) {
    d.fatal_ = "yaml: document nested too deeply";
    return;
  }
  // A large tree without aliases never reaches this budget.
  if (d.aliasDepth_ > 0 && ++d.aliasVisits_ > d.maxAliasVisits_) {
    d.fatal_ = "yaml: document contains excessive aliasing";
    return;
  }
  // Only reached when every check passes, so a failed Visit leaves get() null.
  node_ = n;
}

Decoder::Visit::~Visit() {
  if (entered_) --d_.depth_;
  if (alias_) --d_.aliasDepth_;
}

void Decoder::Fail(const Node& n, const std::string& message) {
  errors_.push_back(Sprintf("line %d: %s", n.line, message));
}

namespace {

// The node as an error text names it, worded as the JSON reader's kind
// errors are: the text "abc", the number 1.5, a list.
std::string FoundPhrase(const Node& n) {
  if (n.IsSequence()) return "a list";
  if (n.IsMapping()) return "a mapping";
  const std::string tag = n.ShortTag();
  const std::string value = Shorten(n.value);
  // Tags come from ShortTag, so plain 3 is "the number 3" and quoted "3" is "the text".
  if (tag == "!!str") return Sprintf("the text %q", value);
  if (tag == "!!int" || tag == "!!float") return "the number " + value;
  if (tag == "!!bool") return "the value " + value;
  if (tag == "!!null") return "null";
  return Sprintf("the value %q tagged %s", value, tag);
}

}  // namespace

void Decoder::TypeError(const Node& n, const std::string& type) {
  Fail(n, Sprintf("found %s where %s is expected", FoundPhrase(n), json::detail::TypePhrase(type, false)));
}

void Decoder::CheckKeys(const Node& mapping) {
  // The views point into the mapping's keys, which outlive this call.
  std::unordered_map<std::string_view, int> seen;
  for (const auto& pair : mapping.pairs) {
    const Node& key = pair.first;
    // Keys that are not scalars, aliases among them, are not checked for repeats.
    if (key.kind != Kind::Scalar) continue;
    auto [it, added] = seen.emplace(key.value, key.line);
    if (!added) Fail(key, Sprintf("mapping key %q already defined at line %d", key.value, it->second));
  }
}

bool Decoder::KeyText(const Node& key, std::string& out) {
  const Node* k = &key;
  if (k->kind == Kind::Alias) {
    auto it = targets_.find(k);
    // An alias that cannot be resolved stays an alias and is reported below as a type error.
    if (it != targets_.end() && it->second != nullptr) k = it->second;
  }
  if (k->kind != Kind::Scalar) {
    TypeError(*k, "string");
    return false;
  }
  // A null key such as "~" reads as the empty string.
  out = k->IsNull() ? std::string() : k->value;
  return true;
}

// Children are copied through Visit, so aliases become full copies that count against the depth
// and alias budgets. A child that cannot be visited becomes a default node.
Node Decoder::Expand(const Node& n) {
  Node out;
  out.kind = n.kind;
  out.style = n.style;
  out.tag = n.tag;
  out.value = n.value;
  out.line = n.line;
  out.column = n.column;
  // The copy holds no aliases, so its anchors would only repeat.
  for (const Node& item : n.items) {
    Visit v(*this, item);
    out.items.push_back(v.get() != nullptr ? Expand(*v.get()) : Node{});
  }
  for (const auto& [key, value] : n.pairs) {
    Visit k(*this, key);
    Node keyCopy = k.get() != nullptr ? Expand(*k.get()) : Node{};
    Visit v(*this, value);
    out.pairs.emplace_back(std::move(keyCopy), v.get() != nullptr ? Expand(*v.get()) : Node{});
  }
  return out;
}

bool Decoder::ReadBool(const Node& n, bool& out) {
  std::string tag = n.ShortTag();
  std::optional<bool> b;
  if (tag == "!!bool") {
    b = PlainBool(n.value);
    if (!b) b = OldBool(n.value);
  } else if (tag == "!!str") {
    // Quoted "true" is !!str, and OldBool does not know it, so it fails. Plain "yes" is also !!str
    // and passes through OldBool.
    b = OldBool(n.value);
  }
  if (!b) return false;
  out = *b;
  return true;
}

bool Decoder::ReadInt(const Node& n, std::int64_t& out) {
  std::string tag = n.ShortTag();
  if (tag == "!!int") {
    auto i = PlainInt(n.value);
    if (!i) return false;
    out = *i;
    return true;
  }
  if (tag == "!!float") {
    auto f = PlainFloat(n.value);
    // 2^63 is the first double beyond int64.
    if (!f || std::trunc(*f) != *f || *f < -9223372036854775808.0 || *f >= 9223372036854775808.0) return false;
    out = static_cast<std::int64_t>(*f);
    return true;
  }
  return false;
}

bool Decoder::ReadUint(const Node& n, std::uint64_t& out) {
  std::string tag = n.ShortTag();
  if (tag == "!!int") {
    auto u = PlainUint(n.value);
    if (!u) return false;
    out = *u;
    return true;
  }
  if (tag == "!!float") {
    auto f = PlainFloat(n.value);
    // 18446744073709551616.0 is 2^64, the first double beyond uint64.
    if (!f || std::trunc(*f) != *f || *f < 0 || *f >= 18446744073709551616.0) return false;
    out = static_cast<std::uint64_t>(*f);
    return true;
  }
  return false;
}

bool Decoder::ReadFloat(const Node& n, double& out) {
  std::string tag = n.ShortTag();
  // Quoted numbers are !!str and are refused.
  if (tag != "!!int" && tag != "!!float") return false;
  auto f = PlainFloat(n.value);
  if (!f) return false;
  out = *f;
  return true;
}

Result<void> Decoder::Finish() const {
  // A fatal limit replaces the collected errors.
  if (!fatal_.empty()) return vel::Fail(fatal_);
  if (errors_.empty()) return {};
  // The errors share one "yaml: " prefix and are joined by "; ".
  return vel::Fail("yaml: " + core::Join(errors_, "; "));
}

}  // namespace vel::yaml::detail
