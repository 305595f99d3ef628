// The field walk behind record.h: include it only in the .cpp files that
// compile codecs with VEL_JSON_CODEC, never in a header.
#pragma once

#include <array>
#include <span>
#include <string>
#include <type_traits>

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

// Whether the write rule leaves the member out (Encode and Marshal alike).
template <class M>
bool Omitted(Rule rule, const M& m) {
  switch (rule) {
    case Rule::SkipEmpty: return IsEmpty(m);
    case Rule::Optional: return IsAbsent(m);
    case Rule::Always:
    case Rule::Nullable: return false;
  }
  return false;
}

template <class M>
bool OmittedOp(Rule rule, const void* m) {
  return Omitted(rule, *static_cast<const M*>(m));
}
template <class M>
Value EncodeOp(const void* m) {
  return Encode(*static_cast<const M*>(m));
}
template <class M>
void WriteOp(std::string& out, const void* m, int indent, int depth) {
  WriteAny(out, *static_cast<const M*>(m), indent, depth);
}
template <class M>
Result<void> DecodeOp(const Value& v, void* m, const std::string& path) {
  return DecodeAt(v, *static_cast<M*>(m), path);
}

// One set per member type, shared by every record with such a member.
template <class M>
inline constexpr MemberOps kMemberOps{&OmittedOp<M>, &EncodeOp<M>, &WriteOp<M>, &DecodeOp<M>};

// One entry per member type of a record, so that the table below costs one
// call per field. B: the class that declares the member, T or a base of it.
template <class T, class B, class M>
VEL_TABLE_CODE FieldEntry EntryOf(const Field<B, M>& f, const T& probe) {
  return FieldEntry{f.name, OffsetIn(&probe, &(probe.*(f.member))), f.rule, &kMemberOps<M>};
}

// The record's fields as data, made on first use: the walks over them are
// compiled once (record.cpp) instead of once per field of every record.
template <class T>
std::span<const FieldEntry> FieldsOf() {
  static const auto table = [] {
    const T probe{};
    return ApplyFields<T>([&] VEL_TABLE_CODE (const auto&... f) { return std::array<FieldEntry, sizeof...(f)>{EntryOf(f, probe)...}; });
  }();
  return table;
}

// A member of a whole record that its part does not keep: decoded as the
// whole would decode it, for the same refusals, and dropped.
template <class M>
Result<void> CheckOp(const Value& v, void*, const std::string& path) {
  M unused{};
  return DecodeAt(v, unused, path);
}
template <class M>
inline constexpr MemberOps kCheckOps{nullptr, nullptr, nullptr, &CheckOp<M>};

template <class B, class M>
VEL_TABLE_CODE FieldEntry CheckEntryOf(const Field<B, M>& f) {
  return FieldEntry{f.name, 0, f.rule, &kCheckOps<M>};
}

// The fields a record is decoded by: its own, or for a part (VEL_JSON_PART_OF)
// the whole's, those it keeps going into it and the others only checked, so
// that names, their order and the errors are the whole's.
template <class T>
std::span<const FieldEntry> DecodeFieldsOf() {
  if constexpr (IsPart<T>) {
    using W = WholeOf<T>;
    static const auto table = [] {
      auto fields = ApplyFields<W>([] VEL_TABLE_CODE (const auto&... f) { return std::array<FieldEntry, sizeof...(f)>{CheckEntryOf(f)...}; });
      PutOwnEntries(fields, FieldsOf<T>());
      return fields;
    }();
    return table;
  } else {
    return FieldsOf<T>();
  }
}

template <class T>
Value EncodeRecord(const T& v) {
  return EncodeFields(FieldsOf<T>(), &v);
}

// EncodeRecord and Write in one: members in declared order by their rules.
template <class T>
void WriteRecord(std::string& out, const T& v, int indent, int depth) {
  WriteFields(out, FieldsOf<T>(), &v, indent, depth);
}

template <class T>
Result<void> DecodeRecord(const Value& v, T& out, const std::string& path) {
  if (!v.IsObject()) return std::unexpected(TypeError(KindName(v), path, TypeName<T>()));
  return DecodeFields(v, DecodeFieldsOf<T>(), &out, path);
}

}  // namespace vel::json::detail
