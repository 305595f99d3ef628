#include "json/record.h"

#include <charconv>

#include "core/format.h"

namespace vel::json::detail {

Error TypeError(std::string_view found, const std::string& path, const std::string& type) {
  if (path.empty()) return Error(Sprintf("json: cannot unmarshal %s into value of type %s", found, type));
  return Error(Sprintf("json: cannot unmarshal %s into field %q of type %s", found, path, type));
}

const char* KindName(const Value& v) {
  switch (v.kind()) {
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
  switch (v.kind()) {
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

}  // namespace vel::json::detail
