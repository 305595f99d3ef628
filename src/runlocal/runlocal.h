// Running the repository the developer stands in (vel run-local): the
// positional arguments, the env stage and its env files, the white-label
// step, the tool versions, and the development-server runner of each tech
// stack, and the steps it shares with other commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "core/error.h"
#include "mobile/mobile.h"
#include "runlocal/request.h"

namespace vel::config {
struct RunLocal;
}
namespace vel::executil {
class Host;
}
namespace vel::repo {
struct Context;
}

namespace vel::runlocal {

// What one run reaches the workstation through: the tool runs with their
// PATH state, the device preparation with its waits, the Docker wait. Every
// variable a step sets lands in the host's environment, so the children
// started later see it.
struct Machine {
  explicit Machine(executil::Host& h) : ws(h), prep(h) {}
  executil::Host& Host() { return ws.Host(); }

  bootstrap::Workstation ws;
  mobile::Prep prep;
  bootstrap::DockerWait docker;
};

// ---- Arguments and env stage --------------------------------------------------

// Target, OS, Model and DeviceID from the positional arguments. A target that
// needs a device and got none lists the devices it could use (through h).
Result<RunRequest> ParseRunLocalArgs(executil::Host& h, const config::RunLocal& config,
                                     const std::vector<std::string>& arguments);
// The long help for the repository's category, per-variant setting and tech stack.
std::string RunLocalUsage(std::string_view category, bool perVariant, std::string_view techStack);

bool IsNativeMobileStack(std::string_view techStack);
// "ios-simulator" for native-ios, "android-emulator" for native-android, else empty.
std::string nativeDefaultTarget(std::string_view techStack);
std::vector<std::string> nativeAllowedTargets(std::string_view techStack);
Result<void> validateAppTarget(const config::RunLocal& config, const std::string& target);

Result<void> ValidateEnvName(std::string_view env);
// The configuration's env files for the stage: env/local.env -> env/<env>.env,
// shared.* files unchanged.
Result<std::vector<std::string>> ResolveEnvFiles(std::string_view env, const std::vector<std::string>& files);
std::string rewriteEnvFilePath(std::string_view path, std::string_view env);

// ---- The run ------------------------------------------------------------------

// The env stage, the repository lines, the variation (refused outside
// per-variant white-label repositories with a bootstrap::kFatal error), the
// tool versions and the runner of the tech stack. repository's root becomes
// the native working copy when a native variation is applied.
Result<void> Run(Machine& m, repo::Context& repository, RunRequest request);

// The repository's white-label scripts below dev-scripts, run with bash in
// root with the variation as argument. VARIATION_ID, REPO_ROOT and (when not
// empty) TECH_STACK are set in the host's environment, so every program
// started through it later sees them too. A missing script is skipped; a
// script that fails gives the interactive child's error (its status is the
// tool's own), and the custom script runs only after the generated one succeeded.
Result<void> ApplyWhitelabelScripts(executil::Host& host, const std::string& root, const std::string& variation,
                                    const std::string& techStack);

// ---- Runners ------------------------------------------------------------------

// Each prepares what its stack needs and runs the development server in the
// repository root attached to the console; the first failing step's error,
// or the server's own end, is the result.
Result<void> runNestJS(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runFastAPI(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runLaravel(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runNextJS(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runHugo(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runAstro(Machine& m, const repo::Context& repository, const RunRequest& request);
Result<void> runFlutter(Machine& m, const repo::Context& repository, RunRequest request);
Result<void> runExpo(Machine& m, const repo::Context& repository, RunRequest request);
// Refuses at once: there is no Xcode on this system.
Result<void> runNativeIOS(const RunRequest& request);

// With a mobile block: the normalised target ("chrome" for none), its port
// slot and port, and for every target but android-emulator the prepared
// device. Without one nothing changes.
Result<void> resolveMobileContext(Machine& m, const config::RunLocal& config, RunRequest& request);
// VELMORA_FLUTTER_WEB_SERVER, else whether this looks like a browser-based cloud workspace.
bool useFlutterWebServer(const executil::Host& h);
void logEnvFiles(const std::vector<std::string>& files);

}  // namespace vel::runlocal
