// Records described once by a field table; one encoder and one decoder serve
// every record.
//
//   struct Organization { std::string id; std::optional<std::string> description; json::List<Member> memberships; };
//   VEL_JSON_FIELDS(Organization,
//     VEL_FIELD("id", id, Always), VEL_FIELD("description", description, Nullable),
//     VEL_FIELD("memberships", memberships, SkipEmpty))
//
// VEL_JSON_FIELDS must be used in the namespace of the record (found by
// argument-dependent lookup).
//
// Member types: std::string, bool, int, std::int64_t, double, json::Value (any
// JSON, written as held), json::Object (a generic object or absent; written
// with sorted keys and numbers as doubles), json::StrMap (text map or absent),
// json::List<T> (nil is distinct from empty), std::map<std::string, T>
// (written sorted), std::optional<T>, nested records, and custom types that
// provide JsonEncode(const T&) -> Value and JsonDecode(const Value&, T&) ->
// Result<void> in their own namespace.
//
// Write rules:
//   Always    — always written: "" / false / 0; an absent list, map or object as null; an empty one as [] / {}.
//   SkipEmpty — left out when "", false, 0, or an absent or empty list, map or object.
//   Nullable  — std::optional / List / Object / StrMap: null when absent.
//   Optional  — std::optional / List / Object / StrMap: left out when absent; a present "" or false is written.
//
// Nullable and Optional on a type without an absent state act as Always.
//
// Reading is lenient: unknown members are ignored; a member name matches a
// field exactly, else ignoring ASCII case (an exact match wins; among the
// others the last one, as Go assigns each in turn); null leaves a plain field unchanged and makes an optional one
// absent (a list nil, a map empty); a wrong JSON type is an error naming the
// field, e.g. json: cannot unmarshal string into field "a.b" of type bool.
// An integer field refuses a fraction, an exponent and values out of its
// range. Custom decoders also receive null, and their errors pass unchanged.
// A custom type may provide JsonIsEmpty(const T&) -> bool for SkipEmpty and
// JsonTypeName(const T*) -> const char* for error texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace vel::json {

enum class Rule { Always, SkipEmpty, Nullable, Optional };

// A list whose nil state (absent, written null by Always) is distinct from empty.
template <class T>
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  List() = default;
  List(std::vector<T> v) : std::vector<T>(std::move(v)), nonNil_(true) {}
  bool IsNil() const { return this->empty() && !nonNil_; }
  void MarkNonNil() { nonNil_ = true; }

 private:
  bool nonNil_ = false;
};

using Object = std::optional<Value>;                          // a JSON object, or absent
using StrMap = std::optional<std::map<std::string, std::string>>;  // a text map, or absent

template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
  Rule rule;
};

#define VEL_FIELD(jsonName, member, rule) \
  ::vel::json::MakeField(jsonName, &Self::member, ::vel::json::Rule::rule)

#define VEL_JSON_FIELDS(Type, ...)                                \
  [[maybe_unused]] inline auto JsonFields(const Type*) {          \
    using Self = Type;                                            \
    return std::make_tuple(__VA_ARGS__);                          \
  }                                                               \
  [[maybe_unused]] inline const char* JsonTypeName(const Type*) { return #Type; }

template <class T, class M>
constexpr Field<T, M> MakeField(const char* name, M T::*member, Rule rule) {
  return Field<T, M>{name, member, rule};
}

// Encodes any supported type (records by their field table).
template <class T>
Value Encode(const T& v);

// Decodes into out; out should start empty. Errors name the field and types.
template <class T>
Result<void> Decode(const Value& v, T& out);

template <class T>
Result<T> DecodeAs(const Value& v) {
  T out{};
  auto r = Decode(v, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

// Parse + Decode.
template <class T>
Result<T> Unmarshal(std::string_view text);

// Encode + Write.
template <class T>
std::string Marshal(const T& v, const WriteOptions& options = {}) {
  return Write(Encode(v), options);
}

}  // namespace vel::json

#include "json/record_impl.h"
