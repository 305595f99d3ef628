/*
 * Builds each console line as prefix, control-escaped text and newline; WriteLine sends it to the
 * stream in a single write and flushes, while DieLine throws it inside an exit request.
 */
#include "output/output.h"

#include <ostream>

#include "core/context.h"
#include "core/format.h"

namespace vel::output {

namespace {

std::string Line(std::string_view prefix, const std::string& text) {
  std::string line(prefix);
  line.append(VisibleText(text));
  line.push_back('\n');
  return line;
}

}  // namespace

void WriteLine(std::ostream& err, std::string_view prefix, const std::string& text) {
  std::string line = Line(prefix, text);
  err.write(line.data(), static_cast<std::streamsize>(line.size()));
  err.flush();
}

void DieLine(int status, const std::string& text) { throw core::ExitRequest{status, Line(kErrorPrefix, text)}; }

}  // namespace vel::output
