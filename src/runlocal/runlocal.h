// Running the repository the developer stands in (vel run-local) and the
// steps it shares with other commands.
#pragma once

#include <string>

#include "core/error.h"

namespace vel::executil {
class Host;
}

namespace vel::runlocal {

// The repository's white-label scripts below dev-scripts, run with bash in
// root with the variation as argument. VARIATION_ID, REPO_ROOT and (when not
// empty) TECH_STACK are set in the host's environment, so every program
// started through it later sees them too. A missing script is skipped; a
// script that fails gives the interactive child's error (its status is the
// tool's own), and the custom script runs only after the generated one succeeded.
Result<void> ApplyWhitelabelScripts(executil::Host& host, const std::string& root, const std::string& variation,
                                    const std::string& techStack);

}  // namespace vel::runlocal
