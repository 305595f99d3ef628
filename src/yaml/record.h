// Decoding YAML into records described by the field tables of json/record.h
// (VEL_JSON_FIELDS): one table serves a record in both formats; its write
// rules only matter for JSON.
//
//   struct Media { std::string name; json::List<std::string> extensions; };
//   VEL_JSON_FIELDS(Media, VEL_FIELD("name", name, Always), VEL_FIELD("extensions", extensions, Always))
//   auto media = yaml::Unmarshal<Media>(text);
//
// Reading is lenient the YAML way: keys match field names exactly, unknown
// keys are ignored, a missing key leaves the field as it is. Any scalar reads
// into a text field as its text ("3" from 3); numbers and booleans follow the
// plain scalar's type (a bool field also takes y/yes/on and n/no/off, an
// integer field an integral float). Null leaves a plain field unchanged,
// makes an optional absent, a list absent and a map empty.
//
// Member types: std::string, bool, integers, floating point, json::List<T>,
// std::vector<T>, std::map<std::string, T>, std::optional<T>, nested records,
// yaml::Node (any value, copied with its aliases expanded) and custom types
// with YamlDecode(const yaml::Node&, T&) -> Result<void> in their namespace.
//
// A type error does not stop the decoding; all of them, and keys given twice
// in one mapping, are reported together, worded as the JSON reader's:
//   yaml: line 3: found the text "abc" where an integer from -2147483648 to
//   2147483647 is expected; line 5: found a list where a text is expected
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "yaml/yaml.h"

namespace vel::yaml {

// Decodes a document (its root; an empty one leaves out as it is) or any node.
template <class T>
Result<void> Decode(const Node& node, T& out);

// Parse (the first document) and Decode.
template <class T>
Result<T> Unmarshal(std::string_view text);

namespace detail {

template <class T>
concept HasYamlDecode = requires(const Node& n, T& v) { { YamlDecode(n, v) } -> std::same_as<Result<void>>; };

template <class T> struct IsVectorT : std::false_type {};
template <class T> struct IsVectorT<std::vector<T>> : std::true_type { using Elem = T; };
template <class T> struct IsVectorT<json::List<T>> : std::true_type { using Elem = T; };

template <class T>
std::string TypeName() {
  if constexpr (IsVectorT<T>::value) {
    return "[]" + TypeName<typename IsVectorT<T>::Elem>();
  } else if constexpr (json::detail::kIsMap<T>) {
    return "map[string]" + TypeName<typename json::detail::IsMapT<T>::Elem>();
  } else if constexpr (json::detail::kIsOptional<T>) {
    return TypeName<typename json::detail::IsOptionalT<T>::Elem>();
  } else {
    return json::detail::TypeName<T>();
  }
}

// The state of one Decode: the anchors of the tree, the errors so far and
// the limits that keep aliases from blowing a small text up.
class Decoder {
 public:
  explicit Decoder(const Node& root);

  // One step into a node: documents stand for their root, aliases for their
  // anchor's node. get() is nullptr when there is nothing to decode.
  class Visit {
   public:
    Visit(Decoder& d, const Node& n);
    ~Visit();
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
    const Node* get() const { return node_; }

   private:
    Decoder& d_;
    const Node* node_ = nullptr;
    bool alias_ = false;
    bool entered_ = false;
  };

  bool Stopped() const { return !fatal_.empty(); }
  void TypeError(const Node& n, const std::string& type);
  void Fail(const Node& n, const std::string& message);  // "line N: message"
  // Records an error for every key given before in the mapping.
  void CheckKeys(const Node& mapping);
  // A map key's text; false (error recorded) for keys that are not scalars.
  bool KeyText(const Node& key, std::string& out);
  Node Expand(const Node& n);

  bool ReadBool(const Node& n, bool& out);
  bool ReadInt(const Node& n, std::int64_t& out);
  bool ReadUint(const Node& n, std::uint64_t& out);
  bool ReadFloat(const Node& n, double& out);

  Result<void> Finish() const;

 private:
  void Index(const Node& n, std::vector<const Node*>& open);

  std::unordered_map<std::string, const Node*> anchors_;
  std::unordered_map<const Node*, const Node*> targets_;  // alias -> its node; nullptr: it contains itself
  std::vector<std::string> errors_;
  std::string fatal_;
  int depth_ = 0;
  int aliasDepth_ = 0;
  std::size_t aliasVisits_ = 0;
  std::size_t nodes_ = 0;
  std::size_t maxAliasVisits_ = 0;
};

template <class T>
void DecodeAt(Decoder& d, const Node& raw, T& out);

template <class T>
void DecodeOptional(Decoder& d, const Node& n, T& out) {
  if (n.IsNull()) {
    out.reset();
    return;
  }
  typename json::detail::IsOptionalT<T>::Elem inner{};
  DecodeAt(d, n, inner);
  out = std::move(inner);
}

template <class T>
void DecodeSequence(Decoder& d, const Node& n, T& out) {
  if (n.IsNull()) {
    out = T{};
    return;
  }
  if (!n.IsSequence()) return d.TypeError(n, TypeName<T>());
  out.clear();
  if constexpr (json::detail::kIsList<T>) out.MarkNonNil();
  out.reserve(n.items.size());
  for (const Node& item : n.items) {
    typename IsVectorT<T>::Elem e{};
    DecodeAt(d, item, e);
    out.push_back(std::move(e));
  }
}

template <class T>
void DecodeMap(Decoder& d, const Node& n, T& out) {
  if (n.IsNull()) {
    out.clear();
    return;
  }
  if (!n.IsMapping()) return d.TypeError(n, TypeName<T>());
  d.CheckKeys(n);
  for (const auto& [key, value] : n.pairs) {
    std::string name;
    if (!d.KeyText(key, name)) continue;
    typename json::detail::IsMapT<T>::Elem e{};
    DecodeAt(d, value, e);
    out.insert_or_assign(std::move(name), std::move(e));
  }
}

// Keys match the field names exactly; a missing key leaves its field as it is.
template <class T>
void DecodeRecord(Decoder& d, const Node& n, T& out) {
  if (n.IsNull()) return;
  if (!n.IsMapping()) return d.TypeError(n, TypeName<T>());
  d.CheckKeys(n);
  auto one = [&](const auto& f) {
    if (const Node* value = n.Find(f.name)) DecodeAt(d, *value, out.*(f.member));
  };
  json::ApplyFields<T>([&](const auto&... f) { (one(f), ...); });
}

template <class T>
void DecodeInteger(Decoder& d, const Node& n, T& out) {
  bool ok = false;
  if constexpr (std::is_signed_v<T>) {
    std::int64_t x = 0;
    ok = d.ReadInt(n, x) && x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max();
    if (ok) out = static_cast<T>(x);
  } else {
    std::uint64_t x = 0;
    ok = d.ReadUint(n, x) && x <= std::numeric_limits<T>::max();
    if (ok) out = static_cast<T>(x);
  }
  if (!ok) d.TypeError(n, TypeName<T>());
}

// Any scalar reads into a text; null leaves the value as it is.
template <class T>
void DecodeScalar(Decoder& d, const Node& n, T& out) {
  if (n.IsNull()) return;
  if (!n.IsScalar()) return d.TypeError(n, TypeName<T>());
  if constexpr (std::is_same_v<T, std::string>) {
    out = n.value;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!d.ReadBool(n, out)) d.TypeError(n, TypeName<T>());
  } else if constexpr (json::detail::kIsInteger<T>) {
    DecodeInteger(d, n, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    double x = 0;
    if (d.ReadFloat(n, x)) {
      out = static_cast<T>(x);
    } else {
      d.TypeError(n, TypeName<T>());
    }
  } else {
    static_assert(json::detail::kAlwaysFalse<T>, "type has no YAML decoding: give it a field table or YamlDecode");
  }
}

template <class T>
void DecodeAt(Decoder& d, const Node& raw, T& out) {
  using namespace json::detail;
  if (d.Stopped()) return;
  Decoder::Visit visit(d, raw);
  const Node* np = visit.get();
  if (np == nullptr) return;
  const Node& n = *np;
  if constexpr (std::is_same_v<T, Node>) {
    out = d.Expand(n);
  } else if constexpr (HasYamlDecode<T>) {
    auto r = YamlDecode(n, out);
    if (!r) d.Fail(n, r.error().Message());
  } else if constexpr (kIsOptional<T>) {
    DecodeOptional(d, n, out);
  } else if constexpr (IsVectorT<T>::value) {
    DecodeSequence(d, n, out);
  } else if constexpr (kIsMap<T>) {
    DecodeMap(d, n, out);
  } else if constexpr (HasFields<T>) {
    DecodeRecord(d, n, out);
  } else {
    DecodeScalar(d, n, out);
  }
}

}  // namespace detail

template <class T>
Result<void> Decode(const Node& node, T& out) {
  detail::Decoder d(node);
  detail::DecodeAt(d, node, out);
  return d.Finish();
}

template <class T>
Result<T> Unmarshal(std::string_view text) {
  auto doc = Parse(text);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  auto r = Decode(*doc, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace vel::yaml
