/*
 * Holds the out-of-line helpers for the record codec: the wording of type errors, the joining of
 * member paths, the writing of numbers, and three walks over a record's FieldEntry table. Each
 * walk finds a member by adding the entry's offset to the record's address. It then passes that
 * member to the entry's MemberOps, so one compiled loop serves every record type. EncodeFields and
 * WriteFields skip members that the ops' omitted check refuses for the entry's rule. DecodeFields
 * returns the first member error.
 */
#include "json/record.h"

#include <charconv>

#include "core/format.h"
#include "core/strings.h"

namespace vel::json::detail {

// Works by recursion on the type name, with plural phrasing for elements. For example,
// "[]map[string]int8" gives "a list of objects of integers from -128 to 127": the inner call gives
// "objects of integers from -128 to 127", and the outer call adds the singular article.
std::string TypePhrase(std::string_view type, bool plural) {
  auto noun = [plural](std::string_view one, std::string_view many, std::string_view article) {
    return plural ? std::string(many) : std::string(article) + std::string(one);
  };
  if (type.starts_with("[]")) {
    const std::string of = TypePhrase(type.substr(2), true);
    return noun("list of " + of, "lists of " + of, "a ");
  }
  if (type.starts_with("map[string]")) {
    const std::string of = TypePhrase(type.substr(11), true);
    return noun("object of " + of, "objects of " + of, "an ");
  }
  if (type == "string") return noun("text", "texts", "a ");
  if (type == "bool") return plural ? "true or false values" : "true or false";
  if (type == "float64") return noun("number within double precision", "numbers within double precision", "a ");
  if (type == "float32") return noun("number within single precision", "numbers within single precision", "a ");
  if (type == "int64") return noun("integer", "integers", "an ");
  if (type == "int8") return noun("integer from -128 to 127", "integers from -128 to 127", "an ");
  if (type == "int16") return noun("integer from -32768 to 32767", "integers from -32768 to 32767", "an ");
  if (type == "int32" || type == "int") {
    return noun("integer from -2147483648 to 2147483647", "integers from -2147483648 to 2147483647", "an ");
  }
  if (type == "uint8") return noun("integer from 0 to 255", "integers from 0 to 255", "an ");
  if (type == "uint16") return noun("integer from 0 to 65535", "integers from 0 to 65535", "an ");
  if (type == "uint32") return noun("integer from 0 to 4294967295", "integers from 0 to 4294967295", "an ");
  if (type == "uint64") return noun("integer of 0 or more", "integers of 0 or more", "an ");
  if (type == "value") return noun("value", "values", "a ");
  return noun("object", "objects", "an ");  // a record
}

namespace {

// A JSON kind as KindName gives it ("string", or "number 1.5") as a phrase.
std::string FoundPhrase(std::string_view found) {
  // substr(7) drops the "number " prefix, so "number 1.5" becomes "the number 1.5".
  if (found.starts_with("number ")) return "the number " + std::string(found.substr(7));
  if (found == "string") return "a text";
  if (found == "number") return "a number";
  if (found == "bool") return "true or false";
  if (found == "array") return "a list";
  if (found == "object") return "an object";
  // Other kinds, such as "null", are returned unchanged.
  return std::string(found);
}

}  // namespace

Error TypeError(std::string_view found, const std::string& path, const std::string& type) {
  // An empty path means the value decoded is the top-level one, so no member is named.
  if (path.empty()) {
    return Error(Sprintf("found %s where %s is expected", FoundPhrase(found), TypePhrase(type, false)));
  }
  return Error(Sprintf("member %q holds %s where %s is expected", path, FoundPhrase(found), TypePhrase(type, false)));
}

const char* KindName(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
    // Every kind not listed above is a number.
    default: return "number";
  }
}

// For example, ("", "id") gives "id" and ("owner", "id") gives "owner.id". A name that itself
// contains a dot is joined as is.
std::string JoinPath(const std::string& path, std::string_view name) {
  if (path.empty()) return std::string(name);
  std::string out = path;
  out.push_back('.');
  out.append(name);
  return out;
}

bool IsEmptyEncoded(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return !v.AsBool();
    case Value::Kind::String: return v.AsString().empty();
    case Value::Kind::Array:
    case Value::Kind::Object: return v.Size() == 0;
    default: {
      auto d = ToDouble(v);
      return d && *d == 0;
    }
  }
}

void WriteInt(std::string& out, std::int64_t v) {
  // 24 bytes hold any int64 or uint64 in decimal (20 characters at most), so to_chars cannot run
  // out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void WriteUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Goes through the Value writer so that a double reads exactly as Write prints a number Value.
void WriteDouble(std::string& out, double v) { WriteTo(out, Value(v), 0, 0); }

Value EncodeFields(std::span<const FieldEntry> fields, const void* record) {
  Value o = Value::Object();
  for (const FieldEntry& f : fields) {
    // The offset was taken from a real record by OffsetIn, so it is only valid for the same record
    // type.
    const void* m = static_cast<const char*>(record) + f.offset;
    if (f.ops->omitted(f.rule, m)) continue;
    o.Members().emplace_back(std::string(f.name), f.ops->encode(m));
  }
  return o;
}

void WriteFields(std::string& out, std::span<const FieldEntry> fields, const void* record, int indent, int depth) {
  bool first = true;
  for (const FieldEntry& f : fields) {
    const void* m = static_cast<const char*>(record) + f.offset;
    if (f.ops->omitted(f.rule, m)) continue;
    // The brace is opened only by the first kept member. When every member is omitted, the output
    // is "{}" with no newline.
    out.push_back(first ? '{' : ',');
    first = false;
    if (indent > 0) WriteNewline(out, indent, depth + 1);
    WriteStringTo(out, f.name);
    out += indent > 0 ? ": " : ":";
    f.ops->write(out, m, indent, depth + 1);
  }
  if (first) {
    out += "{}";
    return;
  }
  if (indent > 0) WriteNewline(out, indent, depth);
  out.push_back('}');
}

Result<void> DecodeFields(const Value& v, std::span<const FieldEntry> fields, void* record, const std::string& path) {
  // Stops a case-folded match from taking a member that names a different field exactly.
  auto isFieldName = [&](std::string_view key) {
    for (const FieldEntry& f : fields) {
      if (f.name == key) return true;
    }
    return false;
  };
  for (const FieldEntry& f : fields) {
    const Value* m = v.Find(f.name);
    if (m == nullptr) {
      // Without an exact match the last member equal ignoring case wins (each
      // one is assigned in turn), unless its name belongs to another field.
      for (const auto& member : v.Members()) {
        if (core::EqualFoldASCII(member.first, f.name) && !isFieldName(member.first)) m = &member.second;
      }
    }
    // A member that matches neither exactly nor by case leaves the field as it was.
    if (m == nullptr) continue;
    auto r = f.ops->decode(*m, static_cast<char*>(record) + f.offset, JoinPath(path, f.name));
    // Fields decoded before the failure keep their new values in the record.
    if (!r) return r;
  }
  return {};
}

}  // namespace vel::json::detail
