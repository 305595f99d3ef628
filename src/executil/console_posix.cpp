/*
 * Tells whether standard input or standard error is a terminal, using isatty.
 */
#include <unistd.h>

#include "executil/host.h"

namespace vel::executil {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace vel::executil
