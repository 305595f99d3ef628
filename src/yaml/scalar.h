// Reading the text of plain scalars as numbers and booleans, shared by the
// node tree, the writer and the record decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vel::yaml::detail {

inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool IsNullWord(std::string_view s);  // "", "~", "null", "Null", "NULL"
std::optional<bool> PlainBool(std::string_view s);
// Integers in decimal, 0x, 0o, 0b or 0777 octal form, with an optional sign and "_" separators.
std::optional<std::int64_t> PlainInt(std::string_view s);
std::optional<std::uint64_t> PlainUint(std::string_view s);
std::optional<double> PlainFloat(std::string_view s);  // also the plain integers, .inf and .nan
bool PlainTimestamp(std::string_view s);
// The YAML 1.1 words for booleans (y, yes, on, n, no, off in their spellings),
// which older readers still take as such.
std::optional<bool> OldBool(std::string_view s);

}  // namespace vel::yaml::detail
