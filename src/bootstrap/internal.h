// Pieces of the package that its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/bootstrap.h"

namespace vel::bootstrap {

// The steps of the port guard: listing the listeners and naming them.
std::vector<std::string> splitPIDs(std::string_view text);
std::vector<std::string> parseNetstatListeningPIDs(std::string_view text, int port);
std::vector<std::string> uniquePIDs(const std::vector<std::string>& ids);
// Socket inodes of the LISTEN entries for the port in /proc/net/tcp or tcp6.
std::vector<std::string> parseProcNetListenInodes(std::string_view text, int port);
std::string powershellPortScript(int port);
std::string describePID(executil::Host& h, const std::string& pid);

// The steps of the Docker daemon start and of the Compose port conflicts.
bool dockerReady(executil::Host& h);
Result<void> waitForDocker(executil::Host& h, const DockerWait& wait);
std::vector<std::string> dockerDesktopExeCandidates(const executil::Host& h);
std::string resolveDockerDesktopExe(const executil::Host& h);
// The host port of Compose's "Bind for ...:P failed: port is already allocated".
std::optional<int> parseDockerPortConflict(std::string_view text);
// The names of containers whose published ports (the Ports column of docker
// ps, "0.0.0.0:5432->5432/tcp, ...") include host port P, ranges too.
std::vector<std::string> containersPublishingPort(std::string_view psOutput, int port);
Result<std::vector<std::string>> containersUsingPort(executil::Host& h, int port);
std::vector<std::string> splitLines(std::string_view text);

// The steps of the tool-version installs.
Result<std::vector<ToolVersion>> parseToolVersions(const executil::Host& h, const std::string& path);
// 3.19.0-stable gives 3.19.0 (one of -stable, -beta, -dev removed).
std::string normalizeFvmFlutterVersion(std::string_view version);
// v0.125.0/extended for 0.125.0 and v0.125.0.
std::string hvmVersionArg(std::string_view version);
// A version that a .bat or .cmd program may be given: cmd.exe interprets
// everything but letters, digits and . _ + -.
bool safeBatchVersion(std::string_view version);
// The first version number a tool's version line shows ("v20.20.2" gives
// 20.20.2, "Flutter 3.19.0 • channel stable" 3.19.0); empty when none.
std::string versionInOutput(std::string_view text);
// Whether the tool of the plugin that the host's PATH finds reports the
// version asked for: node, flutter, hugo and python3 are asked; any other
// plugin, a missing tool or one that fails to answer counts as no.
bool versionOnPath(Workstation& ws, const ToolVersion& entry);

}  // namespace vel::bootstrap
