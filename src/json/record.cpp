#include "json/record.h"

#include <charconv>

#include "core/format.h"
#include "core/strings.h"

namespace vel::json::detail {

Error TypeError(std::string_view found, const std::string& path, const std::string& type) {
  if (path.empty()) return Error(Sprintf("json: cannot unmarshal %s into value of type %s", found, type));
  return Error(Sprintf("json: cannot unmarshal %s into field %q of type %s", found, path, type));
}

const char* KindName(const Value& v) {
  switch (v.GetKind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::String: return "string";
    case Value::Kind::Array: return "array";
    case Value::Kind::Object: return "object";
    default: return "number";
  }
}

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
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void WriteUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void WriteDouble(std::string& out, double v) { WriteTo(out, Value(v), 0, 0); }

Value EncodeFields(std::span<const FieldEntry> fields, const void* record) {
  Value o = Value::Object();
  for (const FieldEntry& f : fields) {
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
    if (m == nullptr) continue;
    auto r = f.ops->decode(*m, static_cast<char*>(record) + f.offset, JoinPath(path, f.name));
    if (!r) return r;
  }
  return {};
}

}  // namespace vel::json::detail
