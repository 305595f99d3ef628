// Pieces shared by the files of this package.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::cliupdate {

// Releases come only over https; plain http is allowed to loopback hosts (test hosts).
inline constexpr std::string_view kInsecureRefusal =
    "refusing to fetch %q: only https, or http to a loopback host, is allowed";

using core::ErrnoText;

// The running program's file as the system names it (links not resolved).
Result<std::string> SystemExecutablePath();

}  // namespace vel::cliupdate
