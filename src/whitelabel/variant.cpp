/*
 * Reads a variant.json into its three property maps and derives the merged view, the translations,
 * and the names and ids used elsewhere. Decoding goes through a JSON record with three optional
 * object members, and orEmpty turns any absent member into an empty object. Field lookups take
 * alternative keys and return the first usable value, trimming texts and reading numbers from
 * strings. Translation values of any JSON kind are turned into text. Path checks resolve links, so
 * a variant folder and the variant.json read from it must stay inside the folder they are found
 * in.
 */
#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/format.h"
#include "core/fspath.h"
#include "core/strings.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "output/output.h"
#include "whitelabel/files.h"
#include "whitelabel/internal.h"
#include "whitelabel/whitelabel.h"

namespace vel::whitelabel {
namespace fs = std::filesystem;

namespace {

// The member list is written once and expanded into both the struct fields and the record
// description, so the two stay in step.
#define VEL_WHITELABEL_VARIANT_FILE_MEMBERS(X) \
  X(json::Object, system_properties, Optional) \
  X(json::Object, properties, Optional)        \
  X(json::Object, additional_properties, Optional)
struct VariantFile {
  VEL_JSON_MEMBERS(VEL_WHITELABEL_VARIANT_FILE_MEMBERS)
};
VEL_JSON_RECORD(VariantFile, VEL_WHITELABEL_VARIANT_FILE_MEMBERS)
VEL_JSON_CODEC(VariantFile)

json::Value orEmpty(json::Object o) { return o ? std::move(*o) : json::Value::Object(); }

// The plain text form of a number: shortest digits, in exponent form below
// 1e-4 and from 1e6 on (1e+06, 1.5e-05).
std::string plainFloat(double v) {
  // The scientific form is produced first only to read the exponent. to_chars without a precision
  // gives the shortest digits that read back to the same value.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  int exp = std::atoi(std::string(s.substr(s.find('e') + 1)).c_str());
  // For example 1000000 has exponent 6 and stays "1e+06", 0.5 has exponent -1 and is redone in
  // fixed form as "0.5", and 0.0001 (exponent -4) becomes "0.0001".
  if (exp < -4 || exp >= 6) return std::string(s);
  // Fixed form is used only for exponents from -4 to 5, so its output stays far shorter than this
  // buffer.
  char fixed[400];
  auto f = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, f.ptr);
}

// Texts are returned unchanged and booleans as true or false. Numbers go through plainFloat, so an
// integer 3 becomes "3". Other kinds are written as compact JSON. A Number that does not convert
// to double keeps its written text.
std::string textForm(const json::Value& v) {
  switch (v.GetKind()) {
    case json::Value::Kind::String: return v.AsString();
    case json::Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case json::Value::Kind::Int: return plainFloat(static_cast<double>(v.AsInt()));
    case json::Value::Kind::Double: return plainFloat(v.AsDouble());
    case json::Value::Kind::Number: {
      auto d = json::ToDouble(v);
      return d ? plainFloat(*d) : v.AsString();
    }
    default: return json::Write(v, {.indent = 0});
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number in plain or scientific notation at the start of s, ended
// by the end of s or a blank.
std::optional<double> leadingNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++expDigits;
    if (expDigits == 0) return std::nullopt;
    i = j;
  }
  // Anything other than a blank right after the number means the text is not a number at all.
  if (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' && s[i] != '\r') return std::nullopt;
  std::string_view number = s.substr(0, i);
  // A leading "+" is dropped because std::from_chars does not accept one.
  if (number[0] == '+') number.remove_prefix(1);
  double out = 0;
  auto r = std::from_chars(number.data(), number.data() + number.size(), out);
  // Out-of-range text such as "1e999" fails in from_chars and is refused, as is any non-finite
  // result.
  if (r.ec != std::errc() || !std::isfinite(out)) return std::nullopt;
  return out;
}

bool isIDStart(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// properties are set after additional_properties, so on a shared key properties wins;
// system_properties is not included.
json::Value Variant::Merged() const {
  json::Value merged = json::Value::Object();
  for (const auto& [k, v] : AdditionalProperties.Members()) merged.Set(k, v);
  for (const auto& [k, v] : Properties.Members()) merged.Set(k, v);
  return merged;
}

TranslationMap Variant::Translations() const {
  // Built from the merged view, so a translations object in properties replaces one in
  // additional_properties as a whole rather than being combined with it.
  json::Value merged = Merged();
  const json::Value* raw = merged.Find("translations");
  if (raw == nullptr || !raw->IsObject()) return {};
  return NormalizeTranslations(*raw);
}

std::string Variant::DisplayName() const {
  // Merged() is rebuilt on each call; the same holds for CityID and CityName.
  std::string name = StringField(Merged(), {"displayName", "display_name"});
  return name.empty() ? StringField(SystemProperties, {"name"}) : name;
}

std::string Variant::CityID() const {
  std::string id = StringField(Merged(), {"cityId", "city_id"});
  return id.empty() ? StringField(SystemProperties, {"id"}) : id;
}

std::string Variant::CityName() const {
  std::string name = StringField(Merged(), {"cityName", "city_name"});
  // Falls back to DisplayName, which may itself fall back to the system name.
  return name.empty() ? DisplayName() : name;
}

Result<Variant> LoadVariant(const std::string& path) {
  auto data = files::ReadFile(path);
  if (!data) return std::unexpected(data.error());
  // Any of the three sections may be absent.
  auto file = json::Unmarshal<VariantFile>(*data);
  if (!file) return Fail(Errorf("variant.json: %w", file.error()));
  Variant v;
  v.SystemProperties = orEmpty(std::move(file->system_properties));
  v.Properties = orEmpty(std::move(file->properties));
  v.AdditionalProperties = orEmpty(std::move(file->additional_properties));
  return v;
}

std::string StringField(const json::Value& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json::Value* v = map.Find(key);
    // A non-string or blank value does not stop the search; the next key is tried.
    if (v != nullptr && v->IsString() && !core::IsBlank(v->AsString())) return core::TrimSpace(v->AsString());
  }
  return "";
}

std::optional<double> FloatField(const json::Value& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const json::Value* v = map.Find(key);
    if (v == nullptr) continue;
    if (v->IsNumber()) {
      // A number that does not convert moves on to the next key, as does a text without a leading
      // number: {"a":"n/a","b":2} with keys a, b gives 2.
      if (auto d = json::ToDouble(*v)) return d;
      continue;
    }
    if (v->IsString()) {
      if (auto d = leadingNumber(core::TrimSpace(v->AsString()))) return d;
    }
  }
  return std::nullopt;
}

TranslationMap NormalizeTranslations(const json::Value& raw) {
  TranslationMap out;
  for (const auto& [locale, entries] : raw.Members()) {
    // Non-object locale values are ignored, and null entries are skipped before any text is
    // formed.
    if (!entries.IsObject()) continue;
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : entries.Members()) {
      if (value.IsNull()) continue;
      std::string text = core::TrimSpace(textForm(value));
      // "<nil>" is treated like a missing text.
      if (text.empty() || text == "<nil>") continue;
      texts[key] = std::move(text);
    }
    if (!texts.empty()) out[locale] = std::move(texts);
  }
  return out;
}

Result<void> ValidateVariantID(std::string_view id) {
  // The first character must be a letter or digit, which refuses empty ids, "..", and ids starting
  // with "." or "-". "/" is not in the allowed set, so the id stays one path segment.
  bool ok = !id.empty() && isIDStart(id[0]);
  for (char c : id) ok = ok && (isIDStart(c) || c == '.' || c == '_' || c == '-');
  if (!ok) return Fail(Sprintf("invalid variant id %q (expected letters, digits, \".\", \"_\" or \"-\")", id));
  return {};
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  std::error_code ec;
  // Both paths are resolved through their links. If either cannot be resolved, for example because
  // it does not exist, the answer is false.
  fs::path base = fs::canonical(core::FsPath(folder), ec);
  if (ec) return false;
  fs::path target = fs::canonical(core::FsPath(path), ec);
  if (ec) return false;
  auto b = base.begin(), t = target.begin();
  // Compared component by component, so "/a/bc" is not inside "/a/b" although its text starts with
  // it. Equal paths count as inside.
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

bool ReadableInsideVariant(const std::string& variantFolder, const std::string& path, std::ostream& warnings) {
  std::error_code ec;
  // symlink_status sees a link even when its target is missing. Such a dangling link then fails to
  // resolve and is reported as leading outside.
  if (!fs::exists(fs::symlink_status(core::FsPath(path), ec))) return false;
  if (IsInsideFolder(variantFolder, path)) return true;
  output::Warn(warnings, "Skipping %s: it links outside the variant folder", path);
  return false;
}

Result<Variant> LoadVariantIn(const std::string& variantDir) {
  const std::string file = files::Join(variantDir, "variant.json");
  std::error_code ec;
  // The check applies only when something exists at the path; otherwise LoadVariant reports the
  // read failure.
  if (fs::exists(fs::symlink_status(core::FsPath(file), ec)) && !IsInsideFolder(variantDir, file)) {
    return Fail(Sprintf("variant.json: %s links outside the variant folder", file));
  }
  return LoadVariant(file);
}

Result<std::string> ResolveVariantDir(const std::string& root, const std::string& id, std::ostream& warnings) {
  auto valid = ValidateVariantID(id);
  if (!valid) return std::unexpected(valid.error());
  const std::string bases[] = {
      files::Join(root, ".velmora/variants"),
      files::Join(files::Join(files::Join(root, ".."), "local-configuration"), ".velmora/variants"),
  };
  // A base without variant.json for the id is passed over. A folder resolving outside its base is
  // a hard failure, not a reason to try the next base.
  for (const std::string& base : bases) {
    std::string folder = files::Join(base, id);
    const std::string file = files::Join(folder, "variant.json");
    if (!files::Exists(file)) continue;
    if (!IsInsideFolder(base, folder)) {
      return Fail(Sprintf("variant directory %s leads outside %s", folder, base));
    }
    // Its content ends up in the app: a variant.json from elsewhere is not the variant's.
    if (!ReadableInsideVariant(folder, file, warnings)) continue;
    return folder;
  }
  return Fail(Sprintf("variant directory not found for %s", id));
}

}  // namespace vel::whitelabel
