#include "json/stream.h"

namespace vel::json::detail {

std::string ArrayFiller(std::size_t newlines, std::size_t lastLine) {
  // "[{" opens, "}" closes the one value; the room between keeps the geometry.
  std::string out = "[{";
  if (newlines == 0) {
    out.append(lastLine > 3 ? lastLine - 3 : 0, ' ');
  } else {
    out.append(newlines, '\n');
    out.append(lastLine > 1 ? lastLine - 1 : 0, ' ');
  }
  out.push_back('}');
  return out;
}

}  // namespace vel::json::detail
