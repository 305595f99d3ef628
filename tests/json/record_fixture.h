// Records shared by the record test files; their codecs are compiled once, in
// record_fixture.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace vel::json::fixture {

struct Membership {
  std::string role;
  bool admin = false;
};
VEL_JSON_FIELDS(Membership, VEL_FIELD("role", role, Always), VEL_FIELD("admin", admin, SkipEmpty))

// A custom type: written as a text "C<n>", read from such a text.
struct Code {
  int n = 0;
};
Value JsonEncode(const Code& c);
Result<void> JsonDecode(const Value& v, Code& c);

struct Sample {
  std::string id;
  std::string note;
  bool flag = false;
  bool hidden = false;
  int count = 0;
  std::int64_t big = 0;
  double ratio = 0;
  std::optional<std::string> description;
  std::optional<std::string> label;
  std::optional<bool> enabled;
  List<Membership> members;
  List<std::string> tags;
  List<int> skipped;
  Object meta;
  Object extra;
  StrMap labels;
  std::map<std::string, int> scores;
  Value raw;
  Membership owner;
  Code code;
  std::optional<Code> spare;
};
VEL_JSON_FIELDS(Sample,
                VEL_FIELD("id", id, Always), VEL_FIELD("note", note, SkipEmpty),
                VEL_FIELD("flag", flag, Always), VEL_FIELD("hidden", hidden, SkipEmpty),
                VEL_FIELD("count", count, Always), VEL_FIELD("big", big, SkipEmpty),
                VEL_FIELD("ratio", ratio, Always), VEL_FIELD("description", description, Nullable),
                VEL_FIELD("label", label, Optional), VEL_FIELD("enabled", enabled, Optional),
                VEL_FIELD("members", members, Always), VEL_FIELD("tags", tags, Always),
                VEL_FIELD("skipped", skipped, SkipEmpty), VEL_FIELD("meta", meta, Always),
                VEL_FIELD("extra", extra, Optional), VEL_FIELD("labels", labels, SkipEmpty),
                VEL_FIELD("scores", scores, Always), VEL_FIELD("raw", raw, Always),
                VEL_FIELD("owner", owner, Always), VEL_FIELD("code", code, Always),
                VEL_FIELD("spare", spare, Nullable))

// A few members of Sample, as a listing that shows only those reads it.
struct SamplePart {
  std::string id;
  int count = 0;
  Membership owner;
};
VEL_JSON_FIELDS(SamplePart, VEL_FIELD("id", id, Always), VEL_FIELD("count", count, Always),
                VEL_FIELD("owner", owner, Always))
VEL_JSON_PART_OF(SamplePart, Sample)

// The parsed text; one that does not parse fails the test and gives null.
Value MustParse(std::string_view text);

}  // namespace vel::json::fixture
