// Opening an address in the desktop browser.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace vel::executil {
class Process;
class Runner;
}  // namespace vel::executil

namespace vel::auth {

// The opener's command line: rundll32 with "url.dll,FileProtocolHandler" on
// Windows, open on macOS, xdg-open elsewhere.
std::vector<std::string> openerCommand(const std::string& address);

// Starts the opener like every other child (default signals, the tool's
// environment) without waiting for it. Its standard output goes nowhere, so
// nothing reaches the tool's data stream; its standard error is the tool's.
// The handle tells when the opener has ended and how.
Result<std::unique_ptr<executil::Process>> openBrowser(executil::Runner& runner, const std::string& address);

}  // namespace vel::auth
