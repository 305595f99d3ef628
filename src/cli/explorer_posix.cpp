#include "cli/internal.h"

namespace vel::cli {

// Only Windows has the Explorer's double click.
bool StartedFromExplorer() { return false; }

}  // namespace vel::cli
