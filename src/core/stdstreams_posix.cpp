#include <cstdio>
#include <iostream>

#include "core/stdstreams.h"

namespace vel::core {

void PrepareStdStreams() {}

std::size_t WriteStdout(const char* data, std::size_t n) { return std::fwrite(data, 1, n, stdout); }

std::ostream& StdErrStream() { return std::cerr; }

}  // namespace vel::core
