// Finds the Android SDK and a JDK on the workstation and makes them visible to
// the programs the tool starts: JAVA_HOME, ANDROID_HOME, ANDROID_SDK_ROOT and
// PATH are set in the host's environment, which every later child inherits.
// Nothing is cached: every call reads the environment and the folders afresh.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::executil {
class Host;
}

namespace vel::androidsdk {

// The file name of a program of the SDK or JDK: name.exe on Windows, else name.
std::string ExeName(const executil::Host& h, std::string_view name);
// The SDK folder, or empty when none is found.
std::string Home(const executil::Host& h);
// <sdk>/emulator, <sdk>/platform-tools, <sdk>/cmdline-tools/latest/bin and
// <sdk>/cmdline-tools/current/bin (not tested for existence); empty without an SDK.
std::vector<std::string> PathPrefixes(const executil::Host& h);
// The JDK folder, or empty.
std::string JavaHome(executil::Host& h);
// Sets JAVA_HOME (when a JDK is found) and the SDK variables, puts the JDK's
// bin folder and the SDK tool folders in front of PATH; returns the SDK folder
// or empty when there is none (the JDK part is done either way).
std::string ConfigureEnv(executil::Host& h);
// The adb executable: on PATH after ConfigureEnv, else the SDK's platform-tools copy.
Result<std::string> ResolveAdb(executil::Host& h);

}  // namespace vel::androidsdk
