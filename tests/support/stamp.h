// Checks on texts the tool writes, without std::regex (whose templates cost a
// test file several seconds to compile).
#pragma once

#include <cstddef>
#include <string_view>

namespace vel::support {

// Whether text fits mask, where 'd' stands for one ASCII digit and every other
// character for itself.
inline bool FitsMask(std::string_view text, std::string_view mask) {
  if (text.size() != mask.size()) return false;
  for (std::size_t k = 0; k < mask.size(); ++k) {
    bool digit = text[k] >= '0' && text[k] <= '9';
    if (mask[k] == 'd' ? !digit : text[k] != mask[k]) return false;
  }
  return true;
}

// An RFC 3339 time to the second: "2006-01-02T15:04:05" and "Z" or an offset "+07:00".
inline bool IsSecondsStamp(std::string_view text) {
  constexpr std::string_view kTime = "dddd-dd-ddTdd:dd:dd";
  if (text.size() < kTime.size() || !FitsMask(text.substr(0, kTime.size()), kTime)) return false;
  std::string_view zone = text.substr(kTime.size());
  return zone == "Z" || FitsMask(zone, "+dd:dd") || FitsMask(zone, "-dd:dd");
}

}  // namespace vel::support
