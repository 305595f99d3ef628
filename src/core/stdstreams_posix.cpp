#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/stdstreams.h"

namespace vel::core {

void PrepareStdStreams() {}

std::size_t WriteStdout(const char* data, std::size_t n) { return std::fwrite(data, 1, n, stdout); }

std::ostream& StdErrStream() { return std::cerr; }

// The system ends every thread with the process; nothing of ours runs.
void EndProcessNow(int status) { std::_Exit(status); }

}  // namespace vel::core
