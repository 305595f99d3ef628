// The agent tool server: the platform operations as Model Context Protocol
// tools on standard input and output.
#pragma once

#include <string>

#include "core/error.h"
#include "frontend/deps.h"

namespace vel::core {
struct Context;
}

namespace vel::mcp {

// Serves until the connection ends. version: the release version without the
// build number; deps: the record the tools make their clients through.
Result<void> Serve(const std::string& version, const frontend::Deps& deps);

}  // namespace vel::mcp
