// The agent tool server: the platform operations as Model Context Protocol
// tools on standard input and output.
#pragma once

#include <string>

#include "core/error.h"

namespace vel::mcp {

// Serves until the connection ends. version: the release version without the build number.
Result<void> Serve(const std::string& version);

}  // namespace vel::mcp
