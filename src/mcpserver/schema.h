// Tool input records: each record type is described once by a field table,
// from which the input schema, the argument validation and the decoding all
// follow, so the three can never disagree.
//
//   struct statusInput { std::string Subject; std::string EntityID; };
//   VEL_MCP_INPUT(statusInput,
//     VEL_MCP_FIELD("subject", Subject, Required, "one of: project, workspace"),
//     VEL_MCP_FIELD("entityId", EntityID, Required))
//
// VEL_MCP_INPUT must be used in the namespace of the record (found by
// argument-dependent lookup). A nested record may instead carry a JSON field
// table (VEL_JSON_FIELDS): its "Always" fields are then required, the others
// optional, and it has no descriptions.
//
// Member types and their schemas:
//   std::string                         "string"
//   bool                                "boolean"
//   signed integers (std::int64_t, int) "integer" (whole, within the type's range)
//   std::optional<T>                    T's schema, also admitting null
//   std::vector<T>, json::List<T>       "array" of T, also admitting null
//   std::map<std::string, std::string>  "object" with string values
//   records                             "object" with their own properties
// Every record level refuses undeclared properties.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/record.h"
#include "json/value.h"

namespace vel::mcpserver {

enum class Presence { Required, Optional };

template <class T, class M>
struct InputField {
  const char* key;
  M T::*member;
  Presence presence;
  const char* description;
};

template <class T, class M>
constexpr InputField<T, M> MakeInputField(const char* key, M T::*member, Presence presence,
                                          const char* description = "") {
  return InputField<T, M>{key, member, presence, description};
}

#define VEL_MCP_FIELD(key, member, presence, ...) \
  ::vel::mcpserver::MakeInputField(key, &Self::member, ::vel::mcpserver::Presence::presence __VA_OPT__(, ) __VA_ARGS__)

// The table hands its fields to fn as one argument list (no tuple to build).
#define VEL_MCP_INPUT(Type, ...)                                                   \
  template <class Self = Type, class Fn>                                           \
  [[maybe_unused]] VEL_TABLE_CODE decltype(auto) McpInputFieldsApply(const Type*, Fn&& fn) { \
    return fn(__VA_ARGS__);                                                        \
  }

// An input that mirrors a request's members: each keeps the request's name
// (its key) and type, except that a text or a text map the request holds as
// optional is a plain one here, empty when not given. With a list of the
// mirrored members in the order the schema lists them, X(member, presence,
// description), the input declares them by VEL_MCP_MIRROR_MEMBERS(Request,
// LIST) (or one by VEL_MCP_MIRROR_MEMBER(Request, member)) and its table
// takes the fields by LIST(VEL_MCP_MIRROR_FIELD) after another field (each
// brings its comma), or is the list alone by VEL_MCP_MIRROR_INPUT:
//
//   #define ORG_CREATE_MEMBERS(X) X(name, Required, "") X(slug, Optional, "")
//   struct orgCreateInput { VEL_MCP_MIRROR_MEMBERS(velapi::OrganizationCreateRequest, ORG_CREATE_MEMBERS) };
//   VEL_MCP_MIRROR_INPUT(orgCreateInput, ORG_CREATE_MEMBERS)
template <class M>
struct MirroredT {
  using type = M;
};
template <>
struct MirroredT<std::optional<std::string>> {
  using type = std::string;
};
template <>
struct MirroredT<json::StrMap> {
  using type = std::map<std::string, std::string>;
};
template <class M>
using Mirrored = typename MirroredT<M>::type;

#define VEL_MCP_MIRROR_MEMBER(Request, member) ::vel::mcpserver::Mirrored<decltype(Request::member)> member{};
#define VEL_MCP_MIRROR_MEMBERS(Request, LIST) \
  using McpMirroredRequest = Request;         \
  LIST(VEL_MCP_MIRRORED_MEMBER_)
#define VEL_MCP_MIRRORED_MEMBER_(member, ...) VEL_MCP_MIRROR_MEMBER(McpMirroredRequest, member)
#define VEL_MCP_MIRROR_FIELD(member, presence, description) , VEL_MCP_FIELD(#member, member, presence, description)
#define VEL_MCP_MIRROR_INPUT(Type, LIST) VEL_MCP_INPUT(Type, VEL_JSON_AFTER_FIRST_(LIST(VEL_MCP_MIRROR_FIELD)))

struct Property;

// The runtime form of an input schema; built once per tool.
struct Schema {
  enum class Type { String, Boolean, Integer, Array, Object, StringMap };
  Type type = Type::Object;
  bool nullable = false;
  std::int64_t min = 0;  // Integer bounds
  std::int64_t max = 0;
  std::vector<Property> properties;      // Object, in declared order
  std::shared_ptr<const Schema> items;   // Array
};

struct Property {
  std::string key;
  bool required = false;
  std::string description;
  Schema schema;
};

// The JSON Schema document: "type" first, "description" where given,
// "required" only when non-empty, "additionalProperties": false on every record.
json::Value SchemaJSON(const Schema& schema);

// Checks a value against the schema; the error's message is the complaint.
Result<void> Validate(const Schema& schema, const json::Value& value);

// A JSON number as a whole number within [min, max]: exact for any literal,
// so 1.5 is refused and 1e30 is out of range rather than wrapped.
Result<std::int64_t> WholeNumber(const json::Value& value, std::int64_t min, std::int64_t max);

namespace detail {

template <class T>
concept HasInputFields = requires { McpInputFieldsApply(static_cast<const T*>(nullptr), [](const auto&...) {}); };
template <class T>
concept HasJsonFields = json::IsRecord<T>;
template <class T>
concept Record = HasInputFields<T> || HasJsonFields<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// std::vector<T> and types built on it (json::List<T>).
template <class T>
concept ListLike = requires { typename T::value_type; } &&
                   std::is_base_of_v<std::vector<typename T::value_type>, T> && !std::is_same_v<T, std::string>;

template <class T>
concept StringMap = std::is_same_v<T, std::map<std::string, std::string>>;

template <class T>
concept SignedInteger = std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool> &&
                        !std::is_same_v<T, char>;

template <class T>
inline constexpr bool kUnsupported = false;

// Calls fn with every field of the record's table.
template <class T, class Fn>
decltype(auto) ApplyFieldTable(Fn&& fn) {
  if constexpr (HasInputFields<T>) {
    return McpInputFieldsApply(static_cast<const T*>(nullptr), fn);
  } else {
    return json::ApplyFields<T>(fn);
  }
}

template <class F>
bool FieldRequired(const F& f) {
  if constexpr (requires { f.presence; }) {
    return f.presence == Presence::Required;
  } else {
    return f.rule == std::remove_cvref_t<decltype(f.rule)>::Always;
  }
}

template <class F>
const char* FieldKey(const F& f) {
  if constexpr (requires { f.key; }) {
    return f.key;
  } else {
    return f.name;
  }
}

template <class F>
const char* FieldDescription(const F& f) {
  if constexpr (requires { f.description; }) {
    return f.description;
  } else {
    return "";
  }
}

template <class T>
Schema SchemaFor();
template <class T>
Result<void> DecodeValue(const json::Value& v, T& out, const std::string& path);

template <class M>
Schema SchemaOp() {
  return SchemaFor<M>();
}
template <class M>
Result<void> DecodeOp(const json::Value& v, void* member, const std::string& path) {
  return DecodeValue(v, *static_cast<M*>(member), path);
}

// A record's fields as data, made on first use, so that the schema and the
// decoding walk them with code compiled once (schema.cpp), not per field.
struct InputEntry {
  const char* key;
  bool required;
  const char* description;
  std::size_t offset;  // of the member in the record
  Schema (*schema)();
  Result<void> (*decode)(const json::Value& v, void* member, const std::string& path);
};
Schema RecordSchemaOf(std::span<const InputEntry> fields);
// v has passed Validate; the checks only guard against a caller that skipped it.
Result<void> DecodeRecordValue(const json::Value& v, std::span<const InputEntry> fields, void* record,
                               const std::string& path);

// One per field type of a record, so that the table costs one call per field.
template <class T, class F>
VEL_TABLE_CODE InputEntry InputEntryOf(const F& f, const T& probe) {
  using M = std::remove_cvref_t<decltype(probe.*(f.member))>;
  return InputEntry{FieldKey(f), FieldRequired(f), FieldDescription(f), json::detail::OffsetIn(&probe, &(probe.*(f.member))),
                    &SchemaOp<M>, &DecodeOp<M>};
}

template <class T>
std::span<const InputEntry> InputFieldsOf() {
  static const auto table = [] {
    const T probe{};
    return ApplyFieldTable<T>([&] VEL_TABLE_CODE (const auto&... f) { return std::array<InputEntry, sizeof...(f)>{InputEntryOf(f, probe)...}; });
  }();
  return table;
}

template <class T>
Schema RecordSchema() {
  return RecordSchemaOf(InputFieldsOf<T>());
}

template <class T>
Schema SchemaFor() {
  Schema s;
  if constexpr (std::is_same_v<T, std::string>) {
    s.type = Schema::Type::String;
  } else if constexpr (std::is_same_v<T, bool>) {
    s.type = Schema::Type::Boolean;
  } else if constexpr (SignedInteger<T>) {
    s.type = Schema::Type::Integer;
    s.min = std::numeric_limits<T>::min();
    s.max = std::numeric_limits<T>::max();
  } else if constexpr (IsOptional<T>::value) {
    s = SchemaFor<typename T::value_type>();
    s.nullable = true;
  } else if constexpr (StringMap<T>) {
    s.type = Schema::Type::StringMap;
  } else if constexpr (ListLike<T>) {
    s.type = Schema::Type::Array;
    s.nullable = true;
    s.items = std::make_shared<const Schema>(SchemaFor<typename T::value_type>());
  } else if constexpr (Record<T>) {
    s = RecordSchema<T>();
  } else {
    static_assert(kUnsupported<T>, "member type has no input schema");
  }
  return s;
}

Error DecodeError(const std::string& path, const char* want);

// Decodes a value that has passed Validate; the checks here only guard
// against a caller that skipped validation.
template <class T>
Result<void> DecodeValue(const json::Value& v, T& out, const std::string& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.IsString()) return std::unexpected(DecodeError(path, "string"));
    out = v.AsString();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.IsBool()) return std::unexpected(DecodeError(path, "boolean"));
    out = v.AsBool();
  } else if constexpr (SignedInteger<T>) {
    auto n = WholeNumber(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!n) return std::unexpected(Error(path + ": " + n.error().Message()));
    out = static_cast<T>(*n);
  } else if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
    } else {
      auto r = DecodeValue(v, out.emplace(), path);
      if (!r) return r;
    }
  } else if constexpr (StringMap<T>) {
    if (!v.IsObject()) return std::unexpected(DecodeError(path, "object"));
    out.clear();
    for (const auto& [key, item] : v.Members()) {
      if (!item.IsString()) return std::unexpected(DecodeError(path + "." + key, "string"));
      out[key] = item.AsString();
    }
  } else if constexpr (ListLike<T>) {
    out.clear();
    if (v.IsNull()) return {};
    if (!v.IsArray()) return std::unexpected(DecodeError(path, "array"));
    if constexpr (requires { out.MarkNonNil(); }) out.MarkNonNil();
    out.reserve(v.Items().size());
    for (std::size_t i = 0; i < v.Items().size(); ++i) {
      auto r = DecodeValue(v.Items()[i], out.emplace_back(), path + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
  } else if constexpr (Record<T>) {
    return DecodeRecordValue(v, InputFieldsOf<T>(), &out, path);
  } else {
    static_assert(kUnsupported<T>, "member type cannot be decoded");
  }
  return {};
}

}  // namespace detail

// The schema of an input record (the root is always an object).
template <class Input>
Schema InputSchema() {
  static_assert(detail::Record<Input>, "a tool input must be a record with a field table");
  return detail::SchemaFor<Input>();
}

// Decodes validated arguments into the record.
template <class Input>
Result<void> DecodeInput(const json::Value& args, Input& out) {
  static_assert(detail::Record<Input>, "a tool input must be a record with a field table");
  return detail::DecodeValue(args, out, std::string());
}

}  // namespace vel::mcpserver
