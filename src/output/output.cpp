#include "output/output.h"

#include <ostream>

#include "core/context.h"
#include "core/format.h"

namespace vel::output {

void WriteLine(std::string_view prefix, const std::string& text) {
  std::string line(prefix);
  line.append(VisibleText(text));
  line.push_back('\n');
  std::ostream& err = core::Current().Err();
  err.write(line.data(), static_cast<std::streamsize>(line.size()));
  err.flush();
}

void DieLine(int status, const std::string& text) {
  WriteLine(kErrorPrefix, text);
  core::Exit(status);
}

}  // namespace vel::output
