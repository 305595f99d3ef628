// The agent tool server: the platform operations as Model Context Protocol
// tools on standard input and output.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "core/error.h"
#include "frontend/deps.h"

namespace vel::core {
struct Context;
}

namespace vel::mcp {

// Serves until the connection ends, on the streams the record hands over
// (its protocolStreams), else on its context's input and output. version: the
// release version without the build number; deps: the record the tools make
// their clients through.
Result<void> Serve(const std::string& version, const frontend::Deps& deps);

// The process's record's protocol streams: standard input and output, with
// whatever else writes to standard output sent to standard error meanwhile.
Result<void> ServeOnProcessStdio(const std::function<Result<void>(std::istream&, std::ostream&)>& serve);

}  // namespace vel::mcp
