/*
 * Decodes FlexInt from JSON integers, integral doubles, raw numeric text or strings, and declares
 * the provisioning records' codecs and three read calls. IntegerNumber tries the numeric kinds
 * first, and JsonDecode falls back to strings through the same ParseInt64.
 */
#include "velapi/records_provisioning.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "json/record_impl.h"
#include "velapi/internal.h"
#include "velapi/path.h"

namespace vel::velapi {

namespace {

// Base-10 signed 64-bit parse of the whole text, with an optional sign.
Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Every remaining byte must be a digit before conversion, so "12a", "" and a lone "-" fail as
  // syntax errors rather than range errors.
  bool valid = !digits.empty();
  for (char c : digits) valid = valid && c >= '0' && c <= '9';
  if (!valid) return Fail(Sprintf("parsing %q: invalid syntax", text));
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // The bound is one higher for negatives: "-9223372036854775808" is accepted, while
  // "9223372036854775808" is out of range.
  if (ec != std::errc() || end != digits.data() + digits.size() || magnitude > kMaxPositive + (negative ? 1 : 0)) {
    return Fail(Sprintf("parsing %q: value out of range", text));
  }
  // Negating in unsigned arithmetic and then casting maps a magnitude of 2^63 to the int64 minimum
  // without signed overflow.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// A JSON number that is an integer within the range of int64 (no fraction, no exponent).
std::optional<std::int64_t> IntegerNumber(const json::Value& v) {
  switch (v.GetKind()) {
    case json::Value::Kind::Int:
      return v.AsInt();
    case json::Value::Kind::Double: {
      double d = v.AsDouble();
      // 2^63 is exactly representable; the range is [-2^63, 2^63).
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        // E.g. 3.0 gives 3, while 3.5 and 1e19 give nothing.
        return static_cast<std::int64_t>(d);
      }
      return std::nullopt;
    }
    case json::Value::Kind::Number: {
      auto parsed = ParseInt64(v.AsString());
      // A leading "+" is refused for raw numbers, although ParseInt64 itself accepts it.
      if (parsed && !v.AsString().starts_with('+')) return *parsed;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

json::Value JsonEncode(const FlexInt& v) { return json::Value(v.value); }

Result<void> JsonDecode(const json::Value& v, FlexInt& out) {
  if (v.IsNull()) return {};
  if (auto n = IntegerNumber(v)) {
    out.value = *n;
    return {};
  }
  if (v.IsString()) {
    // Text goes through ParseInt64 as it is, so "42", "-7" and "+42" decode, while " 42" and "4.2"
    // fail.
    if (v.AsString().empty()) return {};
    auto parsed = ParseInt64(v.AsString());
    if (!parsed) return Fail(parsed.error());
    out.value = *parsed;
    return {};
  }
  // Any other kind, such as true or an object, is refused, with its compact JSON in the message.
  return Fail(Sprintf("invalid integer: %s", json::Write(v, {.indent = 0})));
}

VEL_JSON_CODEC(GitlabSync)
VEL_RECORD_MEMBERS_DEFAULTED(GitlabSync)
VEL_JSON_CODEC(PendingProvision)
VEL_RECORD_MEMBERS_DEFAULTED(PendingProvision)
VEL_JSON_CODEC(PipelineStatus)
VEL_JSON_CODEC(DeletionEnvelope)

Result<GitlabSync> Client::GetProjectLastSync(std::string_view projectId) const {
  return fetch<GitlabSync>("GET", BuildPath("/my/projects/{}/iac/last-sync", {{"project id", projectId}}));
}

Result<json::List<PendingProvision>> Client::ListPendingProvisions() const {
  return fetch<json::List<PendingProvision>>("GET", std::string("/my/iac/pending-provisions"));
}

Result<PipelineStatus> Client::GetPipelineStatus(std::int64_t pipelineId, std::string_view projectRef) const {
  return fetch<PipelineStatus>("GET",
                               "/my/iac-pipelines/" + std::to_string(pipelineId) + query("projectRef", projectRef));
}

}  // namespace vel::velapi
