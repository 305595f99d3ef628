// The field walk behind record.h: include it only in the .cpp files that
// compile codecs with VEL_JSON_CODEC, never in a header.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "json/record.h"

// Compiles the encoder and decoder that VEL_JSON_FIELDS declared for Type; in
// the record's namespace, once per program.
// A record of a .cpp file of its own may only be written or only be read: the
// other half is compiled all the same, unused.
#define VEL_JSON_CODEC(Type)                                                                          \
  _Pragma("GCC diagnostic push")                                                                      \
  _Pragma("GCC diagnostic ignored \"-Wunused-function\"")                                            \
  template <class Self>                                                                               \
  ::vel::json::Value JsonEncodeRecord(const Type& v) {                                                \
    return ::vel::json::detail::EncodeRecord(v);                                                      \
  }                                                                                                   \
  template <class Self>                                                                               \
  ::vel::Result<void> JsonDecodeRecord(const ::vel::json::Value& v, Type& out, const std::string& path) { \
    return ::vel::json::detail::DecodeRecord(v, out, path);                                           \
  }                                                                                                   \
  template <class Self>                                                                               \
  void JsonWriteRecord(std::string& out, const Type& v, int indent, int depth) {                      \
    ::vel::json::detail::WriteRecord(out, v, indent, depth);                                          \
  }                                                                                                   \
  template ::vel::json::Value JsonEncodeRecord<Type>(const Type&);                                    \
  template void JsonWriteRecord<Type>(std::string&, const Type&, int, int);                           \
  template ::vel::Result<void> JsonDecodeRecord<Type>(const ::vel::json::Value&, Type&, const std::string&); \
  _Pragma("GCC diagnostic pop")

namespace vel::json::detail {

template <class T, class M>
void EncodeField(Value& out, const T& record, const Field<T, M>& f) {
  const M& m = record.*(f.member);
  switch (f.rule) {
    case Rule::SkipEmpty:
      if (IsEmpty(m)) return;
      break;
    case Rule::Optional:
      if (IsAbsent(m)) return;
      break;
    case Rule::Always:
    case Rule::Nullable:
      break;
  }
  out.Members().emplace_back(f.name, Encode(m));
}

template <class T>
Value EncodeRecord(const T& v) {
  Value o = Value::Object();
  ApplyFields<T>([&](const auto&... f) { (EncodeField(o, v, f), ...); });
  return o;
}

// EncodeRecord and Write in one: members in declared order by their rules.
template <class T, class M>
void WriteField(std::string& out, const T& record, const Field<T, M>& f, int indent, int depth, bool& first) {
  const M& m = record.*(f.member);
  switch (f.rule) {
    case Rule::SkipEmpty:
      if (IsEmpty(m)) return;
      break;
    case Rule::Optional:
      if (IsAbsent(m)) return;
      break;
    case Rule::Always:
    case Rule::Nullable:
      break;
  }
  out.push_back(first ? '{' : ',');
  first = false;
  if (indent > 0) WriteNewline(out, indent, depth + 1);
  WriteStringTo(out, f.name);
  out += indent > 0 ? ": " : ":";
  WriteAny(out, m, indent, depth + 1);
}

template <class T>
void WriteRecord(std::string& out, const T& v, int indent, int depth) {
  bool first = true;
  ApplyFields<T>([&](const auto&... f) { (WriteField(out, v, f, indent, depth, first), ...); });
  if (first) {
    out += "{}";
    return;
  }
  if (indent > 0) WriteNewline(out, indent, depth);
  out.push_back('}');
}

template <class T>
Result<void> DecodeRecord(const Value& v, T& out, const std::string& path) {
  if (!v.IsObject()) return std::unexpected(TypeError(KindName(v), path, TypeName<T>()));
  // The field names, for the case-insensitive fallback.
  std::array<std::string_view, ApplyFields<T>([](const auto&... f) { return sizeof...(f); })> names{};
  ApplyFields<T>([&](const auto&... f) {
    std::size_t k = 0;
    ((names[k++] = f.name), ...);
  });
  auto isFieldName = [&](std::string_view key) {
    for (auto name : names) {
      if (name == key) return true;
    }
    return false;
  };
  Result<void> result;
  auto one = [&](const auto& f) {
    if (!result) return;
    std::string_view name = f.name;
    const Value* m = v.Find(name);
    if (m == nullptr) {
      // Without an exact match the last member equal ignoring case wins (as
      // Go assigns each in turn), unless its name belongs to another field.
      for (const auto& member : v.Members()) {
        if (core::EqualFoldASCII(member.first, name) && !isFieldName(member.first)) m = &member.second;
      }
    }
    if (m == nullptr) return;
    result = DecodeAt(*m, out.*(f.member), JoinPath(path, name));
  };
  ApplyFields<T>([&](const auto&... f) { (one(f), ...); });
  return result;
}

}  // namespace vel::json::detail
