// The process's standard output and error at the system's level, below the
// process context's streams.
#pragma once

#include <cstddef>
#include <iosfwd>

namespace vel::core {

// Once, before the first write. On Windows standard output and error are put
// in binary mode, so a line ends in "\n" alone as everywhere else.
void PrepareStdStreams();

// Writes bytes to standard output and gives how many were taken (errno says
// why when fewer). A Windows console is given them as UTF-8 text, whatever its
// code page, so "✅" shows as itself.
std::size_t WriteStdout(const char* data, std::size_t n);

// The stream for standard error, unbuffered, each write whole; on Windows with
// the same console rule as WriteStdout.
std::ostream& StdErrStream();

// Ends the process on the spot with status, running nothing of its own: on
// Windows no library's detach either, which would wait forever on a lock that
// another thread held when it was stopped (one starting or ending holds the
// loader's).
[[noreturn]] void EndProcessNow(int status);

}  // namespace vel::core
