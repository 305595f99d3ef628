/*
 * Turns Schema trees into JSON Schema documents, checks argument values against them, and decodes
 * checked objects into records through InputEntry tables. Check walks the value and the schema
 * together, building a path such as "a.b[2]" for its messages, and stops at the first failure.
 * Integers are judged exactly by WholeNumber; for a literal held as text, ParseWhole uses digit
 * arithmetic instead of a floating-point conversion. RecordSchemaOf and DecodeRecordValue are the
 * non-template code that the templates in schema.h call with a record's field table.
 */
#include "mcpserver/schema.h"

#include <cmath>
#include <string_view>

#include "core/format.h"

namespace vel::mcpserver {
namespace {

// StringMap and Object share the name "object"; the return after the switch covers a value outside
// the enum.
const char* TypeName(Schema::Type t) {
  switch (t) {
    case Schema::Type::String: return "string";
    case Schema::Type::Boolean: return "boolean";
    case Schema::Type::Integer: return "integer";
    case Schema::Type::Array: return "array";
    case Schema::Type::Object:
    case Schema::Type::StringMap: return "object";
  }
  return "object";
}

json::Value TypeJSON(const Schema& s) {
  // A nullable schema gets the array form, for example ["integer", "null"].
  if (!s.nullable) return json::Value(TypeName(s.type));
  json::Value types = json::Value::Array();
  types.Push(TypeName(s.type));
  types.Push("null");
  return types;
}

json::Value SchemaJSONWith(const Schema& s, const std::string& description) {
  json::Value out = json::Value::Object();
  out.Set("type", TypeJSON(s));
  if (!description.empty()) out.Set("description", description);
  switch (s.type) {
    case Schema::Type::Array:
      // Item schemas carry no description; with no items set, the "items" key is left out.
      if (s.items) out.Set("items", SchemaJSONWith(*s.items, ""));
      break;
    case Schema::Type::StringMap: {
      json::Value values = json::Value::Object();
      values.Set("type", "string");
      out.Set("additionalProperties", std::move(values));
      break;
    }
    case Schema::Type::Object: {
      json::Value props = json::Value::Object();
      json::Value required = json::Value::Array();
      // Properties follow their declared order, and each required key is added to "required" in
      // that same order.
      for (const Property& p : s.properties) {
        props.Set(p.key, SchemaJSONWith(p.schema, p.description));
        if (p.required) required.Push(p.key);
      }
      if (props.Size() > 0) out.Set("properties", std::move(props));
      if (required.Size() > 0) out.Set("required", std::move(required));
      out.Set("additionalProperties", false);
      break;
    }
    default:
      break;
  }
  return out;
}

// Int, Double and Number are all reported as "number", so messages never show how a value was
// stored.
const char* KindName(const json::Value& v) {
  switch (v.GetKind()) {
    case json::Value::Kind::Null: return "null";
    case json::Value::Kind::Bool: return "boolean";
    case json::Value::Kind::Int:
    case json::Value::Kind::Double:
    case json::Value::Kind::Number: return "number";
    case json::Value::Kind::String: return "string";
    case json::Value::Kind::Array: return "array";
    case json::Value::Kind::Object: return "object";
  }
  return "null";
}

// "property "a.b": " for a nested value, nothing at the root.
std::string Where(const std::string& path) {
  if (path.empty()) return {};
  return Sprintf("property %q: ", path);
}

// At the root a key stands alone; otherwise it is dotted on, so "a" and "b" give "a.b".
std::string Join(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return path + "." + std::string(key);
}

bool TypeMatches(Schema::Type t, const json::Value& v) {
  switch (t) {
    case Schema::Type::String: return v.IsString();
    case Schema::Type::Boolean: return v.IsBool();
    // Any number kind passes here; wholeness and range are left to WholeNumber in Check.
    case Schema::Type::Integer: return v.IsNumber();
    case Schema::Type::Array: return v.IsArray();
    case Schema::Type::Object:
    case Schema::Type::StringMap: return v.IsObject();
  }
  return false;
}

Result<void> Check(const Schema& s, const json::Value& v, const std::string& path) {
  // Null is let through only for a nullable schema. For any other schema it fails the type match,
  // for example "got null, want string".
  if (v.IsNull() && s.nullable) return {};
  if (!TypeMatches(s.type, v)) {
    return Fail(Sprintf("%sgot %s, want %s%s", Where(path), KindName(v), TypeName(s.type),
                        s.nullable ? " or null" : ""));
  }
  switch (s.type) {
    case Schema::Type::Integer: {
      auto n = WholeNumber(v, s.min, s.max);
      // WholeNumber's message gains the path prefix, so a nested failure names the property.
      if (!n) return Fail(Where(path) + n.error().Message());
      return {};
    }
    case Schema::Type::Array:
      for (std::size_t i = 0; i < v.Items().size(); ++i) {
        // Element paths append the index, so the third item of "tags" is checked as "tags[2]".
        auto r = Check(*s.items, v.Items()[i], path + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      return {};
    case Schema::Type::StringMap:
      for (const auto& [key, item] : v.Members()) {
        // Only the values are checked: any key is allowed, and the first non-string value fails
        // with its joined path.
        if (!item.IsString()) return Fail(Sprintf("%sgot %s, want string", Where(Join(path, key)), KindName(item)));
      }
      return {};
    case Schema::Type::Object: {
      for (const Property& p : s.properties) {
        // Missing required properties are reported before any present member is examined.
        if (p.required && v.Find(p.key) == nullptr) {
          return Fail(Sprintf("%smissing required property %q", Where(path), p.key));
        }
      }
      for (const auto& [key, item] : v.Members()) {
        const Property* declared = nullptr;
        // This is a linear search per member, and an undeclared key fails, which matches the
        // "additionalProperties": false that SchemaJSON writes for records.
        for (const Property& p : s.properties) {
          if (p.key == key) {
            declared = &p;
            break;
          }
        }
        if (declared == nullptr) return Fail(Sprintf("%sunexpected property %q", Where(path), key));
        auto r = Check(declared->schema, item, Join(path, key));
        if (!r) return r;
      }
      return {};
    }
    default:
      return {};
  }
}

// Ok means magnitude and negative hold the value. Fraction means the literal is not whole, Range
// means it exceeds 64 unsigned bits, and Malformed means it is not a number literal.
enum class Whole { Ok, Fraction, Range, Malformed };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exact reading of a JSON number literal: digits and a decimal exponent, so
// no floating-point rounding can turn 1.5 or 1e30 into something acceptable.
Whole ParseWhole(std::string_view lit, bool& negative, std::uint64_t& magnitude) {
  // Integer and fraction digits go into one string, each fraction digit lowering exp by one. So
  // "12.50e1" gives digits "1250" and exp -2 + 1 = -1.
  std::size_t i = 0;
  const std::size_t n = lit.size();
  negative = false;
  if (i < n && lit[i] == '-') {
    negative = true;
    ++i;
  }
  std::string digits;
  std::int64_t exp = 0;
  while (i < n && IsDigit(lit[i])) digits += lit[i++];
  if (i < n && lit[i] == '.') {
    ++i;
    while (i < n && IsDigit(lit[i])) {
      digits += lit[i++];
      --exp;
    }
  }
  if (i < n && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (lit[i] == '+' || lit[i] == '-')) expNegative = lit[i++] == '-';
    // An exponent mark with nothing after it, as in "1e" or "1e+", is malformed; other non-digits
    // after the mark are caught at the final check.
    if (i == n) return Whole::Malformed;
    std::int64_t e = 0;
    while (i < n && IsDigit(lit[i])) {
      if (e < 1'000'000'000) e = e * 10 + (lit[i] - '0');  // saturates far beyond any useful exponent
      ++i;
    }
    exp += expNegative ? -e : e;
  }
  // Leftover text or no digits at all, as in "-" or ".", is malformed; ".5" still yields the digit
  // 5 and ends up as a Fraction.
  if (i != n || digits.empty()) return Whole::Malformed;

  std::size_t first = digits.find_first_not_of('0');
  // Any all-zero literal, such as "-0.000e5", is zero; a set negative flag is harmless because 0 -
  // 0 is 0.
  if (first == std::string::npos) {
    magnitude = 0;
    return Whole::Ok;
  }
  digits.erase(0, first);
  // Trailing zeros move into the exponent. "1250" with exp -1 becomes "125" with exp 0, which is
  // whole; "15" with exp -1 stays a Fraction.
  while (digits.back() == '0') {
    digits.pop_back();
    ++exp;
  }
  if (exp < 0) return Whole::Fraction;
  // No 64-bit unsigned value has more than 20 digits, so this check also caps the zeros appended
  // next.
  if (static_cast<std::int64_t>(digits.size()) + exp > 20) return Whole::Range;
  digits.append(static_cast<std::size_t>(exp), '0');
  // Fits in 64 unsigned bits unless longer than "18446744073709551615".
  static constexpr std::string_view kMaxU64 = "18446744073709551615";
  // At equal length, comparing the strings orders them the same way as comparing the numbers.
  if (digits.size() > kMaxU64.size() || (digits.size() == kMaxU64.size() && digits > kMaxU64)) {
    return Whole::Range;
  }
  std::uint64_t m = 0;
  // The checks above keep m within 64 unsigned bits, so this accumulation cannot wrap.
  for (char c : digits) m = m * 10 + static_cast<std::uint64_t>(c - '0');
  magnitude = m;
  return Whole::Ok;
}

}  // namespace

// The root schema is written without a description.
json::Value SchemaJSON(const Schema& schema) { return SchemaJSONWith(schema, ""); }

// The root is checked with an empty path, so root messages carry no property prefix.
Result<void> Validate(const Schema& schema, const json::Value& value) { return Check(schema, value, ""); }

Result<std::int64_t> WholeNumber(const json::Value& value, std::int64_t min, std::int64_t max) {
  // The value is rendered compactly, and only when a message needs it.
  auto text = [&] { return json::Write(value, json::WriteOptions{.indent = 0}); };
  auto outOfRange = [&] { return Fail(Sprintf("%s is out of range for an integer", text())); };
  switch (value.GetKind()) {
    case json::Value::Kind::Int:
      if (value.AsInt() < min || value.AsInt() > max) return outOfRange();
      return value.AsInt();
    case json::Value::Kind::Double: {
      double d = value.AsDouble();
      // NaN, infinities and values with a fractional part are refused before any range test.
      if (!std::isfinite(d) || std::trunc(d) != d) return Fail(Sprintf("%s is not a whole number", text()));
      // Compare in double space: 2^63 is exact there, every int64 bound converts below it.
      if (d < static_cast<double>(min) || d >= 9223372036854775808.0 || d > static_cast<double>(max)) {
        return outOfRange();
      }
      // The checks above keep d within [min, max], so the conversion is defined.
      return static_cast<std::int64_t>(d);
    }
    case json::Value::Kind::Number: {
      bool negative = false;
      std::uint64_t magnitude = 0;
      // A Number value keeps its literal text, which ParseWhole reads digit by digit.
      switch (ParseWhole(value.AsString(), negative, magnitude)) {
        case Whole::Fraction: return Fail(Sprintf("%s is not a whole number", value.AsString()));
        case Whole::Range: return outOfRange();
        case Whole::Malformed: return Fail(Sprintf("%s is not a number", value.AsString()));
        case Whole::Ok: break;
      }
      // Two's-complement bounds in unsigned arithmetic: no signed overflow.
      const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
      if (magnitude > limit) return outOfRange();
      // Negation happens in unsigned arithmetic, so a magnitude of 2^63 becomes the int64 minimum
      // without signed overflow.
      std::int64_t n = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
      if (n < min || n > max) return outOfRange();
      return n;
    }
    default:
      // Strings, booleans, null, arrays and objects are refused by kind.
      return Fail(Sprintf("got %s, want integer", KindName(value)));
  }
}

namespace detail {

// At the root the message says "arguments"; otherwise it names the path.
Error DecodeError(const std::string& path, const char* want) {
  if (path.empty()) return Error(Sprintf("decoding arguments: want %s", want));
  return Error(Sprintf("decoding %q: want %s", path, want));
}

// Each entry's schema() is called, so nested records build their own schemas recursively, in table
// order.
Schema RecordSchemaOf(std::span<const InputEntry> fields) {
  Schema s;
  s.type = Schema::Type::Object;
  s.properties.reserve(fields.size());
  for (const InputEntry& f : fields) s.properties.push_back(Property{f.key, f.required, f.description, f.schema()});
  return s;
}

Result<void> DecodeRecordValue(const json::Value& v, std::span<const InputEntry> fields, void* record,
                               const std::string& path) {
  if (!v.IsObject()) return std::unexpected(DecodeError(path, "object"));
  for (const InputEntry& f : fields) {
    const json::Value* member = v.Find(f.key);
    // An absent member is skipped, so the record keeps whatever value that member already held.
    if (member == nullptr) continue;
    std::string at = path.empty() ? std::string(f.key) : path + "." + f.key;
    // The member is found at its byte offset in the record, and its path extends the parent's, for
    // example "a.b".
    auto r = f.decode(*member, static_cast<char*>(record) + f.offset, at);
    if (!r) return r;
  }
  return {};
}

}  // namespace detail

}  // namespace vel::mcpserver
