// The Windows install folders of the developer tools and the PATH rules built
// on them, as computations over a Host (its environment and file view), so
// they run and are tested on every system.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/filepath.h"

namespace vel::executil {
class Host;
}

namespace vel::bootstrap {

// Begins with two backslashes, or its second character is ":" and its third "\" or "/".
bool isAbsoluteWindowsPath(std::string_view path);
// The cleaned absolute Windows path, or empty for anything else.
std::string sanitizeNvmPath(std::string_view text);
// nvm for Windows' settings.txt: key before the first ":" (lower-cased), value after it.
std::map<std::string, std::string> parseNvmSettings(std::string_view text);

// Entries trimmed, empty ones dropped, cleaned; the first of each (compared in
// lower case on Windows, exactly elsewhere) kept, in order.
std::vector<std::string> uniquePathEntries(const std::vector<std::string>& list,
                                           core::PathStyle style = core::PathStyle::Windows);
bool looksLikeUnixPathList(std::string_view text);
// /c/Users/dev -> C:\Users\dev; empty when the entry is not of that form.
std::string convertUnixPathEntry(std::string_view entry);
std::vector<std::string> convertUnixPathList(std::string_view text);
// A Windows PATH text, also in MSYS form, as a list of cleaned entries.
std::vector<std::string> splitWindowsPathEnv(std::string_view text);

// Base folders, computed afresh from the environment on every use.
std::string windowsProgramFiles(const executil::Host& h);
std::string windowsProgramFilesX86(const executil::Host& h);
std::string windowsLocalAppData(const executil::Host& h);
std::string windowsAppData(const executil::Host& h);
std::string windowsUserProfile(const executil::Host& h);
std::string windowsChocolateyBin(const executil::Host& h);

// The nvm for Windows home (empty when none), its active-version link, and
// the installed version folders.
std::string windowsNvmHome(const executil::Host& h);
std::string windowsNvmSymlink(const executil::Host& h);
void ensureWindowsNvmConfigured(executil::Host& h);
std::vector<std::string> nvmInstalledVersionDirectories(const executil::Host& h);
// "20.11.0" and "v20.11.0" both give {"v20.11.0", "20.11.0"}.
std::vector<std::string> nvmVersionDirectoryNames(std::string_view version);

std::vector<std::string> windowsDartSdkBinCandidates(const executil::Host& h);
// The folders put in front of the base PATH, unique; only those that exist.
std::vector<std::string> windowsPathPrefixes(const executil::Host& h);
// Known install locations of a tool, in the order tried.
std::vector<std::string> windowsKnownExecutableCandidates(const executil::Host& h, std::string_view name);

}  // namespace vel::bootstrap
