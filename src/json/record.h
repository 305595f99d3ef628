// Records described once by a field table; one encoder and one decoder serve
// every record.
//
//   struct Organization { std::string id; std::optional<std::string> description; json::List<Member> memberships; };
//   VEL_JSON_FIELDS(Organization,
//     VEL_FIELD("id", id, Always), VEL_FIELD("description", description, Nullable),
//     VEL_FIELD("memberships", memberships, SkipEmpty))
//
// and, in exactly one .cpp file that includes json/record_impl.h:
//
//   VEL_JSON_CODEC(Organization)
//
// Both must be used in the namespace of the record (found by argument-dependent
// lookup). VEL_JSON_FIELDS only declares the record's encoder and decoder;
// VEL_JSON_CODEC compiles them, in one file instead of in every file that
// reads or writes the record: the field table becomes data (each member's
// name, place and rule, and the codec of its type), and one walk over such
// data, compiled once, serves every record. A record of a .cpp file
// of its own has both lines there; one without VEL_JSON_CODEC fails to build
// (in an unnamed namespace) or to link (elsewhere).
//
// Member types: std::string, bool, int, std::int64_t, double, json::Value (any
// JSON, written as held), json::Object (a generic object or absent; written
// with sorted keys and numbers as doubles), json::StrMap (text map or absent),
// json::List<T> (absent is distinct from empty), std::map<std::string, T> or
// json::Map<T> (written sorted), std::optional<T>, nested records, and custom
// types that provide JsonEncode(const T&) -> Value and JsonDecode(const
// Value&, T&) -> Result<void> in their own namespace.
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
// others the last one, as each is assigned in turn); null leaves a plain field unchanged and makes an optional one
// absent (a list absent, a map empty); a wrong JSON type is an error
// naming the member (a map's member by its key), e.g. member "a.b" holds a
// text where true or false is expected.
// An integer field refuses a fraction, an exponent and values out of its
// range. Custom decoders also receive null, and their errors pass unchanged.
// A custom type may provide JsonIsEmpty(const T&) -> bool for SkipEmpty and
// JsonTypeName(const T*) -> const char* for error texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace vel::json {

enum class Rule { Always, SkipEmpty, Nullable, Optional };

// A list whose absent state (written null by Always) is distinct from empty.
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
// A map by text keys, named without the comma that a member list cannot take.
template <class T>
using Map = std::map<std::string, T>;

template <class T, class M>
struct Field {
  const char* name;
  M T::*member;
  Rule rule;
};

#define VEL_FIELD(jsonName, member, rule) \
  ::vel::json::MakeField(jsonName, &Self::member, ::vel::json::Rule::rule)

// The code that turns a field table into data: it handles only constants
// (names, member places, rules), so the sanitizers' checks of its many
// temporaries would find nothing and cost most of its size.
#define VEL_TABLE_CODE [[gnu::no_sanitize("address", "undefined")]]

// Members declared once, in a list that both the record and its field table
// expand, so the two cannot drift apart; records that share members share the
// list. LIST(X) calls X(type, member, rule) for a member sent under its own
// name and X(type, member, rule, "name") for one sent under another, one line
// a member, in the order they are written:
//
//   #define VEL_TAGGED_MEMBERS(X) X(std::string, id, Always) X(json::List<std::string>, tags, SkipEmpty, "tag_names")
//   struct Tagged { VEL_JSON_MEMBERS(VEL_TAGGED_MEMBERS) };
//   VEL_JSON_RECORD(Tagged, VEL_TAGGED_MEMBERS)
//
// A record with members of its own before the list's declares those in the
// struct and in the table, VEL_FIELD by VEL_FIELD, the list last:
//
//   struct Labelled { std::string kind; VEL_JSON_MEMBERS(VEL_TAGGED_MEMBERS) };
//   VEL_JSON_FIELDS(Labelled, VEL_FIELD("kind", kind, Always) VEL_TAGGED_MEMBERS(VEL_JSON_LISTED_FIELD))
//
// Each listed field brings its own leading comma. A listed member starts as
// its type's empty value ("", false, 0, absent); a type with a comma in it
// needs an alias (json::Map<T> for a map).
#define VEL_JSON_MEMBER(type, member, rule, ...) type member{};
#define VEL_JSON_MEMBERS(LIST) LIST(VEL_JSON_MEMBER)
#define VEL_JSON_LISTED_FIELD(type, member, rule, ...) \
  , VEL_FIELD(__VA_OPT__(__VA_ARGS__ VEL_JSON_DROP_)(#member), member, rule)
#define VEL_JSON_DROP_(...)
#define VEL_JSON_RECORD(Type, LIST) VEL_JSON_FIELDS(Type, VEL_JSON_AFTER_FIRST_(LIST(VEL_JSON_LISTED_FIELD)))
#define VEL_JSON_AFTER_FIRST_(...) VEL_JSON_AFTER_FIRST_IN_(__VA_ARGS__)
#define VEL_JSON_AFTER_FIRST_IN_(first, ...) __VA_ARGS__

// The field table hands its fields to fn as one argument list; it and the
// codec hooks are templates (Self defaults to the record) so that nothing is
// compiled where no codec, schema or decoder asks for it.
#define VEL_JSON_FIELDS(Type, ...)                                                              \
  template <class Self = Type, class Fn>                                                        \
  [[maybe_unused]] VEL_TABLE_CODE constexpr decltype(auto) JsonFieldsApply(const Type*, Fn&& fn) { \
    return fn(__VA_ARGS__);                                                                     \
  }                                                                                             \
  [[maybe_unused]] inline const char* JsonTypeName(const Type*) { return #Type; }               \
  template <class Self = Type>                                                                  \
  ::vel::json::Value JsonEncodeRecord(const Type& v);                                           \
  template <class Self = Type>                                                                  \
  ::vel::Result<void> JsonDecodeRecord(const ::vel::json::Value& v, Type& out, const std::string& path); \
  template <class Self = Type>                                                                  \
  void JsonWriteRecord(std::string& out, const Type& v, int indent, int depth);

// A record that holds a few members of a larger one, for a reader that needs
// no more (a text listing): reading it refuses what reading the larger record
// refuses, with the same error, while only its own members are kept. Every
// other member of the larger record is checked against that member's type
// and stepped over without being built. Its members are members of the
// larger record, with the same names and types.
//
//   namespace shown { struct Project { std::string id, name; }; VEL_JSON_FIELDS(...) VEL_JSON_PART_OF(Project, ::vel::velapi::Project) }
#define VEL_JSON_PART_OF(Type, Whole) \
  [[maybe_unused]] inline const Whole* JsonWholeRecord(const Type*) { return nullptr; }

// A large record's special members, declared in it and compiled once in its
// .cpp file by VEL_RECORD_MEMBERS_DEFAULTED, instead of in every file that
// copies, moves or destroys one. The record is then no aggregate: every
// scalar member needs a default initialiser.
#define VEL_RECORD_MEMBERS(Type) \
  Type();                          \
  Type(const Type&);               \
  Type(Type&&) noexcept;           \
  Type& operator=(const Type&);    \
  Type& operator=(Type&&) noexcept; \
  ~Type();

#define VEL_RECORD_MEMBERS_DEFAULTED(Type)                \
  Type::Type() = default;                                 \
  Type::Type(const Type&) = default;                      \
  Type::Type(Type&&) noexcept = default;                  \
  Type& Type::operator=(const Type&) = default;           \
  Type& Type::operator=(Type&&) noexcept = default;       \
  Type::~Type() = default;

template <class T, class M>
constexpr Field<T, M> MakeField(const char* name, M T::*member, Rule rule) {
  return Field<T, M>{name, member, rule};
}

// A type with a field table.
template <class T>
concept IsRecord = requires(const T& v) { { JsonEncodeRecord(v) } -> std::same_as<Value>; };

// Calls fn with every field of the record type T (json::Field values).
template <class T, class Fn>
constexpr decltype(auto) ApplyFields(Fn&& fn) {
  return JsonFieldsApply(static_cast<const T*>(nullptr), fn);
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
Result<T> Unmarshal(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  return DecodeAs<T>(*v);
}

namespace detail {
template <class T>
void WriteAny(std::string& out, const T& v, int indent, int depth);
}  // namespace detail

// Write(Encode(v)), written straight from the record without the tree.
template <class T>
std::string Marshal(const T& v, const WriteOptions& options = {}) {
  std::string out;
  detail::WriteAny(out, v, options.indent > 0 ? options.indent : 0, 0);
  if (options.finalNewline) out.push_back('\n');
  return out;
}

// Marshal's text of v appended to out as if v stood `depth` levels deep in a
// document indented by `indent` spaces a level (0: compact), for documents
// written a piece at a time.
template <class T>
void AppendMarshal(std::string& out, const T& v, int indent, int depth) {
  detail::WriteAny(out, v, indent > 0 ? indent : 0, depth);
}

namespace detail {

// Out-of-line helpers (record.cpp).
Error TypeError(std::string_view found, const std::string& path, const std::string& type);
// A type name of TypeName as a phrase ("a text", "a list of integers"); plural
// for the elements of a list or map. The YAML reader words its errors with it too.
std::string TypePhrase(std::string_view type, bool plural);
const char* KindName(const Value& v);
std::string JoinPath(const std::string& path, std::string_view name);
bool IsEmptyEncoded(const Value& v);
void WriteInt(std::string& out, std::int64_t v);
void WriteUint(std::string& out, std::uint64_t v);
void WriteDouble(std::string& out, double v);
inline void WriteNewline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

// A record's field table as data (json/record_impl.h makes it): the member's
// place in the record and what its type does, so one walk serves every record.
struct MemberOps {
  bool (*omitted)(Rule rule, const void* member);
  Value (*encode)(const void* member);
  void (*write)(std::string& out, const void* member, int indent, int depth);
  Result<void> (*decode)(const Value& v, void* member, const std::string& path);
};
struct FieldEntry {
  std::string_view name;
  std::size_t offset;
  Rule rule;
  const MemberOps* ops;
};
inline std::size_t OffsetIn(const void* record, const void* member) {
  return static_cast<std::size_t>(static_cast<const char*>(member) - static_cast<const char*>(record));
}
Value EncodeFields(std::span<const FieldEntry> fields, const void* record);
void WriteFields(std::string& out, std::span<const FieldEntry> fields, const void* record, int indent, int depth);
// v is an object.
Result<void> DecodeFields(const Value& v, std::span<const FieldEntry> fields, void* record, const std::string& path);

template <class T> struct IsListT : std::false_type {};
template <class T> struct IsListT<List<T>> : std::true_type { using Elem = T; };
template <class T> struct IsOptionalT : std::false_type {};
template <class T> struct IsOptionalT<std::optional<T>> : std::true_type { using Elem = T; };
template <class T> struct IsMapT : std::false_type {};
template <class T> struct IsMapT<std::map<std::string, T>> : std::true_type { using Elem = T; };

template <class T> inline constexpr bool kIsList = IsListT<T>::value;
template <class T> inline constexpr bool kIsOptional = IsOptionalT<T>::value;
template <class T> inline constexpr bool kIsMap = IsMapT<T>::value;
template <class T> inline constexpr bool kIsObject = std::is_same_v<T, Object>;
template <class T> inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class> inline constexpr bool kAlwaysFalse = false;

template <class T>
concept HasFields = IsRecord<T>;

// A part of a larger record (VEL_JSON_PART_OF).
template <class T>
concept IsPart = requires(const T* p) { { JsonWholeRecord(p) }; };

template <class B1, class M1, class B2, class M2>
constexpr bool SameMember(const Field<B1, M1>& a, const Field<B2, M2>& b) {
  return std::is_same_v<M1, M2> && std::string_view(a.name) == std::string_view(b.name);
}
// Every member of the part is a member of the whole, of the same type.
template <class T, class W>
constexpr bool KeptFromWhole() {
  return ApplyFields<T>([](const auto&... own) {
    return ApplyFields<W>([&](const auto&... whole) {
      auto inWhole = [&](const auto& f) { return (SameMember(f, whole) || ...); };
      return (inWhole(own) && ...);
    });
  });
}
// The larger record of a part, checked to hold the part's members.
template <class T>
struct PartOf {
  using Whole = std::remove_cvref_t<decltype(*JsonWholeRecord(static_cast<const T*>(nullptr)))>;
  static_assert(KeptFromWhole<T, Whole>(), "a part's members are members of its whole, of the same types");
};
template <class T>
using WholeOf = typename PartOf<T>::Whole;
// A part's table of fields: the whole's entries, with the part's own in their places.
template <class Entries, class Own>
void PutOwnEntries(Entries& whole, const Own& own) {
  for (const auto& o : own) {
    for (auto& f : whole) {
      if (f.name == o.name) f = o;
    }
  }
}

template <class T>
concept HasCustomEncode = requires(const T& v) { { JsonEncode(v) } -> std::same_as<Value>; };
template <class T>
concept HasCustomDecode = requires(const Value& j, T& v) { { JsonDecode(j, v) } -> std::same_as<Result<void>>; };
template <class T>
concept HasCustomEmpty = requires(const T& v) { { JsonIsEmpty(v) } -> std::convertible_to<bool>; };
template <class T>
concept HasTypeName = requires(const T* p) { { JsonTypeName(p) } -> std::convertible_to<std::string_view>; };

template <class T>
std::string TypeName() {
  if constexpr (HasTypeName<T>) {
    return std::string(JsonTypeName(static_cast<const T*>(nullptr)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (kIsInteger<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (kIsObject<T>) {
    return "object";
  } else if constexpr (kIsList<T>) {
    return "[]" + TypeName<typename IsListT<T>::Elem>();
  } else if constexpr (kIsMap<T>) {
    return "map[string]" + TypeName<typename IsMapT<T>::Elem>();
  } else if constexpr (kIsOptional<T>) {
    return TypeName<typename IsOptionalT<T>::Elem>();
  } else {
    return "value";
  }
}

// Absent: the state that Nullable writes as null and Optional leaves out.
template <class T>
bool IsAbsent(const T& v) {
  if constexpr (kIsOptional<T>) {
    return !v.has_value();
  } else if constexpr (kIsList<T>) {
    return v.IsNil();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else {
    return false;
  }
}

// Empty for SkipEmpty: zero scalars, absent or empty
// lists and maps, absent pointers; records are never empty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (HasCustomEmpty<T>) {
    return JsonIsEmpty(v);
  } else if constexpr (HasCustomEncode<T>) {
    return IsEmptyEncoded(JsonEncode(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else if constexpr (kIsObject<T>) {
    return !v.has_value() || v->IsNull() || ((v->IsObject() || v->IsArray()) && v->Size() == 0);
  } else if constexpr (std::is_same_v<T, std::string> || kIsList<T> || kIsMap<T>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (kIsOptional<T>) {
    // A text map: absent and empty are written alike. Other optionals
    // model pointers: only absent is empty.
    if constexpr (kIsMap<typename IsOptionalT<T>::Elem>) {
      return !v.has_value() || v->empty();
    } else {
      return !v.has_value();
    }
  } else {
    return false;
  }
}

template <class T>
Result<void> DecodeAt(const Value& v, T& out, const std::string& path);

template <class T>
std::unexpected<Error> Mismatch(std::string_view found, const std::string& path) {
  return std::unexpected(TypeError(found, path, TypeName<T>()));
}

// A generic object keeps its numbers as doubles, as it is written back.
inline Result<void> DecodeObjectAt(const Value& v, Object& out, const std::string& path) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  if (!v.IsObject()) return Mismatch<Object>(KindName(v), path);
  if (const Value* bad = FindOverflowingNumber(v)) {
    return std::unexpected(TypeError("number " + NumberText(*bad), path, "float64"));
  }
  out = v;
  NumbersToDouble(*out);
  return {};
}

template <class T>
Result<void> DecodeOptionalAt(const Value& v, T& out, const std::string& path) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  typename IsOptionalT<T>::Elem inner{};
  auto r = DecodeAt(v, inner, path);
  if (!r) return r;
  out = std::move(inner);
  return {};
}

template <class T>
Result<void> DecodeListAt(const Value& v, T& out, const std::string& path) {
  if (v.IsNull()) {
    out = T{};
    return {};
  }
  if (!v.IsArray()) return Mismatch<T>(KindName(v), path);
  out.clear();
  out.MarkNonNil();
  out.reserve(v.Items().size());
  for (const auto& item : v.Items()) {
    typename IsListT<T>::Elem e{};
    auto r = DecodeAt(item, e, path);
    if (!r) return r;
    out.push_back(std::move(e));
  }
  return {};
}

template <class T>
Result<void> DecodeMapAt(const Value& v, T& out, const std::string& path) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  if (!v.IsObject()) return Mismatch<T>(KindName(v), path);
  for (const auto& [key, item] : v.Members()) {
    typename IsMapT<T>::Elem e{};
    auto r = DecodeAt(item, e, JoinPath(path, key));
    if (!r) return r;
    out.insert_or_assign(key, std::move(e));
  }
  return {};
}

// An integer refuses a fraction, an exponent and values out of its range.
template <class T>
Result<void> DecodeIntegerAt(const Value& v, T& out, const std::string& path) {
  if (!v.IsNumber()) return Mismatch<T>(KindName(v), path);
  if constexpr (std::is_signed_v<T>) {
    auto x = ToInt64(v);
    if (!x || *x < std::numeric_limits<T>::min() || *x > std::numeric_limits<T>::max()) {
      return Mismatch<T>("number " + NumberText(v), path);
    }
    out = static_cast<T>(*x);
  } else {
    auto x = ToUint64(v);
    if (!x || *x > std::numeric_limits<T>::max()) return Mismatch<T>("number " + NumberText(v), path);
    out = static_cast<T>(*x);
  }
  return {};
}

template <class T>
Result<void> DecodeFloatAt(const Value& v, T& out, const std::string& path) {
  if (!v.IsNumber()) return Mismatch<T>(KindName(v), path);
  auto x = ToDouble(v);
  if (!x || (std::is_same_v<T, float> && (*x > std::numeric_limits<float>::max() || *x < -std::numeric_limits<float>::max()))) {
    return Mismatch<T>("number " + NumberText(v), path);
  }
  out = static_cast<T>(*x);
  return {};
}

// Scalars: null leaves the value as it is.
template <class T>
Result<void> DecodeScalarAt(const Value& v, T& out, const std::string& path) {
  if (v.IsNull()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.IsString()) return Mismatch<T>(KindName(v), path);
    out = v.AsString();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.IsBool()) return Mismatch<T>(KindName(v), path);
    out = v.AsBool();
  } else if constexpr (kIsInteger<T>) {
    return DecodeIntegerAt(v, out, path);
  } else if constexpr (std::is_floating_point_v<T>) {
    return DecodeFloatAt(v, out, path);
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON decoding: give it a field table or JsonDecode");
  }
  return {};
}

template <class T>
Result<void> DecodeAt(const Value& v, T& out, const std::string& path) {
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (HasCustomDecode<T>) {
    return JsonDecode(v, out);
  } else if constexpr (kIsObject<T>) {
    return DecodeObjectAt(v, out, path);
  } else if constexpr (kIsOptional<T>) {
    return DecodeOptionalAt(v, out, path);
  } else if constexpr (kIsList<T>) {
    return DecodeListAt(v, out, path);
  } else if constexpr (kIsMap<T>) {
    return DecodeMapAt(v, out, path);
  } else if constexpr (IsRecord<T>) {
    if (v.IsNull()) return {};
    return JsonDecodeRecord(v, out, path);
  } else {
    return DecodeScalarAt(v, out, path);
  }
}

}  // namespace detail

template <class T>
Value Encode(const T& v) {
  using namespace detail;
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (HasCustomEncode<T>) {
    return JsonEncode(v);
  } else if constexpr (kIsObject<T>) {
    if (!v) return Value();
    Value o = *v;
    NumbersToDouble(o);
    SortKeys(o);
    return o;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (kIsInteger<T>) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(std::numeric_limits<std::int64_t>::max())) return Value::NumberLiteral(std::to_string(v));
    }
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(v));
  } else if constexpr (kIsList<T>) {
    if (v.IsNil()) return Value();
    Value a = Value::Array();
    a.Items().reserve(v.size());
    for (const auto& e : v) a.Push(Encode(e));
    return a;
  } else if constexpr (kIsMap<T>) {
    Value o = Value::Object();
    o.Members().reserve(v.size());
    for (const auto& [key, e] : v) o.Members().emplace_back(key, Encode(e));  // std::map order is byte order
    return o;
  } else if constexpr (kIsOptional<T>) {
    if (!v) return Value();
    return Encode(*v);
  } else if constexpr (IsRecord<T>) {
    return JsonEncodeRecord(v);
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON encoding: give it a field table or JsonEncode");
  }
}

template <class T>
Result<void> Decode(const Value& v, T& out) {
  return detail::DecodeAt(v, out, std::string());
}

namespace detail {

// Appends what Write would make of Encode(v) at `depth` levels (indent 0: compact).
template <class T>
void WriteAny(std::string& out, const T& v, int indent, int depth) {
  if constexpr (std::is_same_v<T, Value>) {
    WriteTo(out, v, indent, depth);
  } else if constexpr (HasCustomEncode<T> || kIsObject<T>) {
    WriteTo(out, Encode(v), indent, depth);
  } else if constexpr (std::is_same_v<T, std::string>) {
    WriteStringTo(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (kIsInteger<T>) {
    if constexpr (std::is_unsigned_v<T>) {
      WriteUint(out, static_cast<std::uint64_t>(v));
    } else {
      WriteInt(out, static_cast<std::int64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    WriteDouble(out, static_cast<double>(v));
  } else if constexpr (kIsList<T>) {
    if (v.IsNil()) {
      out += "null";
    } else if (v.empty()) {
      out += "[]";
    } else {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) WriteNewline(out, indent, depth + 1);
        WriteAny(out, e, indent, depth + 1);
      }
      if (indent > 0) WriteNewline(out, indent, depth);
      out.push_back(']');
    }
  } else if constexpr (kIsMap<T>) {
    if (v.empty()) {
      out += "{}";
    } else {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, e] : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) WriteNewline(out, indent, depth + 1);
        WriteStringTo(out, key);
        out += indent > 0 ? ": " : ":";
        WriteAny(out, e, indent, depth + 1);
      }
      if (indent > 0) WriteNewline(out, indent, depth);
      out.push_back('}');
    }
  } else if constexpr (kIsOptional<T>) {
    if (!v) {
      out += "null";
    } else {
      WriteAny(out, *v, indent, depth);
    }
  } else if constexpr (IsRecord<T>) {
    JsonWriteRecord(out, v, indent, depth);
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON encoding: give it a field table or JsonEncode");
  }
}

}  // namespace detail

}  // namespace vel::json
