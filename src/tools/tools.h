// The per-user folder of programs the tool installs itself, the yes/no
// question asked on the console, and sops: found on PATH or in that folder,
// and installed there (one pinned release, checked against its published
// SHA-256 digest) on request or after the developer agrees.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vel::executil {
class Host;
}

namespace vel::tools {

inline constexpr const char* kSopsVersion = "3.9.4";

// <LOCALAPPDATA>\vel\tools on Windows (else <home>\AppData\Local\vel\tools);
// vel/tools in $XDG_DATA_HOME, else ~/.local/share, on Linux;
// ~/Library/Application Support/vel/tools on macOS.
Result<std::string> ManagedDir(const executil::Host& h);
// ManagedDir, created with mode 0755 (parents too): "create tools dir %s: %w".
Result<std::string> EnsureManagedDir(const executil::Host& h);
// sops.exe (Windows) or sops in the managed folder.
Result<std::string> ManagedSopsPath(const executil::Host& h);

// Whether standard input is the user's terminal (isatty, the console mode on
// Windows): a redirected file or /dev/null is not.
bool IsInteractiveTerminal(const executil::Host& h);
// Writes "<question> [y/N]: " and reads one line: y, yes, j or ja (any case,
// blanks around) is yes; anything else, the end of input included, is no.
Result<bool> PromptYesNo(std::ostream& w, std::istream& r, std::string_view question);

// sops on PATH, else the managed copy when it is a file; "sops not found".
Result<std::string> ResolveSopsPath(const executil::Host& h);
// sops available: found, or installed after a yes on the terminal. Without a
// terminal nothing is downloaded and the error says how to install it.
Result<void> EnsureSops(executil::Host& h);
// Installs without asking when sops cannot be found.
Result<void> InstallSopsIfMissing(executil::Host& h);
// Downloads the pinned release into the managed folder.
Result<void> InstallSops(executil::Host& h);

}  // namespace vel::tools
