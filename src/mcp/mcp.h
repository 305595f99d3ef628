// The agent tool server: the platform operations as Model Context Protocol
// tools on standard input and output.
#pragma once

#include <string>

#include "core/error.h"

namespace vel::core {
struct Context;
}

namespace vel::mcp {

// Serves until the connection ends. version: the release version without the
// build number; ctx: the context the tools run in.
Result<void> Serve(const std::string& version, const core::Context& ctx);

}  // namespace vel::mcp
