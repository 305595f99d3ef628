// The encoder and decoder behind record.h; include record.h, not this file.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error.h"
#include "core/strings.h"
#include "json/value.h"

namespace vel::json {

namespace detail {

// Out-of-line helpers (record.cpp) keep this header light.
Error TypeError(std::string_view found, const std::string& path, const std::string& type);
const char* KindName(const Value& v);
std::string JoinPath(const std::string& path, std::string_view name);
bool IsEmptyEncoded(const Value& v);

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
concept HasFields = requires(const T* p) { JsonFields(p); };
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

// Empty for SkipEmpty, as Go's omitempty: zero scalars, absent or empty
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
    // A text map models a Go map: absent and empty alike. Other optionals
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
Result<void> DecodeAt(const Value& v, T& out, const std::string& path);

template <class T>
Result<void> DecodeRecord(const Value& v, T& out, const std::string& path) {
  if (!v.IsObject()) return std::unexpected(TypeError(KindName(v), path, TypeName<T>()));
  auto fields = JsonFields(static_cast<const T*>(&out));
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  std::array<std::string_view, n> names{};
  std::apply([&](const auto&... f) {
    std::size_t k = 0;
    ((names[k++] = f.name), ...);
  }, fields);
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
  std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  return result;
}

template <class T>
Result<void> DecodeAt(const Value& v, T& out, const std::string& path) {
  auto typeError = [&](std::string_view found) { return std::unexpected(TypeError(found, path, TypeName<T>())); };
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return {};
  } else if constexpr (HasCustomDecode<T>) {
    return JsonDecode(v, out);
  } else if constexpr (kIsObject<T>) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    if (!v.IsObject()) return typeError(KindName(v));
    if (const Value* bad = FindOverflowingNumber(v)) {
      return std::unexpected(TypeError("number " + NumberText(*bad), path, "float64"));
    }
    out = v;
    NumbersToDouble(*out);
    return {};
  } else if constexpr (kIsOptional<T>) {
    if (v.IsNull()) {
      out.reset();
      return {};
    }
    typename IsOptionalT<T>::Elem inner{};
    auto r = DecodeAt(v, inner, path);
    if (!r) return r;
    out = std::move(inner);
    return {};
  } else if constexpr (kIsList<T>) {
    if (v.IsNull()) {
      out = T{};
      return {};
    }
    if (!v.IsArray()) return typeError(KindName(v));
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
  } else if constexpr (kIsMap<T>) {
    if (v.IsNull()) {
      out.clear();
      return {};
    }
    if (!v.IsObject()) return typeError(KindName(v));
    for (const auto& [key, item] : v.Members()) {
      typename IsMapT<T>::Elem e{};
      auto r = DecodeAt(item, e, path);
      if (!r) return r;
      out.insert_or_assign(key, std::move(e));
    }
    return {};
  } else if constexpr (HasFields<T>) {
    if (v.IsNull()) return {};
    return DecodeRecord(v, out, path);
  } else {
    // Scalars: null leaves the value as it is.
    if (v.IsNull()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.IsString()) return typeError(KindName(v));
      out = v.AsString();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.IsBool()) return typeError(KindName(v));
      out = v.AsBool();
    } else if constexpr (kIsInteger<T>) {
      if (!v.IsNumber()) return typeError(KindName(v));
      if constexpr (std::is_signed_v<T>) {
        auto x = ToInt64(v);
        if (!x || *x < std::numeric_limits<T>::min() || *x > std::numeric_limits<T>::max()) {
          return typeError("number " + NumberText(v));
        }
        out = static_cast<T>(*x);
      } else {
        auto x = ToUint64(v);
        if (!x || *x > std::numeric_limits<T>::max()) return typeError("number " + NumberText(v));
        out = static_cast<T>(*x);
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.IsNumber()) return typeError(KindName(v));
      auto x = ToDouble(v);
      if (!x || (std::is_same_v<T, float> && (*x > std::numeric_limits<float>::max() || *x < -std::numeric_limits<float>::max()))) {
        return typeError("number " + NumberText(v));
      }
      out = static_cast<T>(*x);
    } else {
      static_assert(kAlwaysFalse<T>, "type has no JSON decoding: give it a field table or JsonDecode");
    }
    return {};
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
  } else if constexpr (HasFields<T>) {
    Value o = Value::Object();
    std::apply([&](const auto&... f) { (EncodeField(o, v, f), ...); }, JsonFields(&v));
    return o;
  } else {
    static_assert(kAlwaysFalse<T>, "type has no JSON encoding: give it a field table or JsonEncode");
  }
}

template <class T>
Result<void> Decode(const Value& v, T& out) {
  return detail::DecodeAt(v, out, std::string());
}

template <class T>
Result<T> Unmarshal(std::string_view text) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  return DecodeAs<T>(*v);
}

}  // namespace vel::json
