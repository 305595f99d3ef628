// The development-server runners of the web, backend and app stacks.
#include <functional>
#include <string>
#include <vector>

#include "androidsdk/androidsdk.h"
#include "config/runlocal.h"
#include "core/fileview.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/host.h"
#include "output/output.h"
#include "repo/repo.h"
#include "runlocal/runlocal.h"

namespace vel::runlocal {
namespace {

// A directory at the path counts as present just as a file does.
bool pathExists(const executil::Host& h, const std::string& path) {
  return h.Files().IsFile(path) || h.Files().IsDir(path);
}

// Docker up and the previous containers down; then the install step, the
// Compose services and the API port.
Result<void> backendSetUp(Machine& m, const std::string& root, int port, std::string_view stopping,
                          const std::function<Result<void>()>& install) {
  // Each step stops the setup on failure. Because the install callback runs between compose down
  // and compose up, a failing install leaves the old containers stopped and none started.
  if (auto r = bootstrap::EnsureDockerRunning(m.ws, m.docker); !r) return r;
  // An empty message prints nothing. Laravel passes "".
  if (!stopping.empty()) output::Info(m.Host().Console(), "%s", std::string(stopping));
  if (auto r = bootstrap::DockerComposeDown(m.ws, root); !r) return r;
  if (auto r = install(); !r) return r;
  output::Info(m.Host().Console(), "Going to start Docker Services");
  if (auto r = bootstrap::DockerComposeUp(m.ws, root); !r) return r;
  // The API port is checked last, after the Compose services are up.
  return bootstrap::EnsurePortAvailable(m.Host(), port);
}

// A homepage port of 0 falls back to the web port. For example, homepage 0 and web 3000 give 3000.
int homepagePort(const config::RunLocal& c) { return c.ports.homepage != 0 ? c.ports.homepage : c.ports.web; }

}  // namespace

Result<void> runNestJS(Machine& m, const repo::Context& repository, const RunRequest& request) {
  const std::string& root = repository.Root;
  const auto& c = repository.Config;
  const int port = c.ports.backendApi;
  // This repeats backendSetUp's order by hand, with the project-name line added after the Docker
  // check and npm install as the install step.
  if (auto r = bootstrap::EnsureDockerRunning(m.ws, m.docker); !r) return r;
  // nestjs repositories carry a backend block; without one the repository's name stands in.
  output::Info(m.Host().Console(), "Current project: %s", c.backend ? c.backend->projectName : c.displayName);
  output::Info(m.Host().Console(), "Stopping previous containers for this project...");
  if (auto r = bootstrap::DockerComposeDown(m.ws, root); !r) return r;
  if (auto r = m.ws.NPMInstall(root); !r) return r;
  output::Info(m.Host().Console(), "Going to start Docker Services");
  if (auto r = bootstrap::DockerComposeUp(m.ws, root); !r) return r;
  if (auto r = bootstrap::EnsurePortAvailable(m.Host(), port); !r) return r;
  // NODE_ENV and PORT are set on the host environment, so the npm child started next inherits
  // them.
  const std::string env = request.Env.empty() ? "local" : request.Env;
  output::Info(m.Host().Console(), "Starting NestJS in development mode (NODE_ENV=%s)", env);
  m.Host().Env().Setenv("NODE_ENV", env);
  m.Host().Env().Setenv("PORT", std::to_string(port));
  return m.ws.ExecNPMRun(root, "start:dev");
}

Result<void> runFastAPI(Machine& m, const repo::Context& repository, const RunRequest&) {
  const std::string& root = repository.Root;
  const int port = repository.Config.ports.backendApi;
  auto ready = backendSetUp(m, root, port, "Stopping previous containers...", [&]() -> Result<void> {
    // Without a requirements.txt in the root, the install step succeeds without running pip.
    if (!pathExists(m.Host(), m.Host().Join({root, "requirements.txt"}))) return {};
    output::Info(m.Host().Console(), "Installing Python dependencies...");
    return m.ws.ExecTool(root, "pip", {"install", "-r", "requirements.txt"});
  });
  if (!ready) return ready;
  output::Info(m.Host().Console(), "Starting FastAPI in development mode");
  // The import string app.main:app is fixed. The server reloads on change and listens on all
  // interfaces at the API port.
  return m.ws.ExecTool(root, "uvicorn", {"app.main:app", "--reload", "--host", "0.0.0.0", "--port", std::to_string(port)});
}

Result<void> runLaravel(Machine& m, const repo::Context& repository, const RunRequest&) {
  const std::string& root = repository.Root;
  const int port = repository.Config.ports.backendApi;
  auto ready = backendSetUp(m, root, port, "", [&]() -> Result<void> {
    // Without a composer.json in the root, Composer is not run.
    if (!pathExists(m.Host(), m.Host().Join({root, "composer.json"}))) return {};
    output::Info(m.Host().Console(), "Installing PHP dependencies...");
    return m.ws.ExecTool(root, "composer", {"install"});
  });
  if (!ready) return ready;
  output::Info(m.Host().Console(), "Starting Laravel in development mode");
  return m.ws.ExecTool(root, "php", {"artisan", "serve", "--host=0.0.0.0", "--port=" + std::to_string(port)});
}

Result<void> runNextJS(Machine& m, const repo::Context& repository, const RunRequest&) {
  const std::string& root = repository.Root;
  const int port = repository.Config.ports.web;
  // Next.js uses no Docker. Its web port is checked before the npm install.
  if (auto r = bootstrap::EnsurePortAvailable(m.Host(), port); !r) return r;
  if (auto r = m.ws.NPMInstall(root); !r) return r;
  output::Info(m.Host().Console(), "Starting Next.js at http://localhost:%d/", port);
  return m.ws.ExecNPMRun(root, "dev", {"--port", std::to_string(port)});
}

Result<void> runHugo(Machine& m, const repo::Context& repository, const RunRequest&) {
  // Hugo has no install step, only the port check.
  const int port = homepagePort(repository.Config);
  if (auto r = bootstrap::EnsurePortAvailable(m.Host(), port); !r) return r;
  output::Info(m.Host().Console(), "Going to run the Hugo Server at http://localhost:%d/", port);
  return m.ws.ExecTool(repository.Root, "hugo", {"server", "--port", std::to_string(port)});
}

Result<void> runAstro(Machine& m, const repo::Context& repository, const RunRequest&) {
  const std::string& root = repository.Root;
  const int port = homepagePort(repository.Config);
  if (auto r = bootstrap::EnsurePortAvailable(m.Host(), port); !r) return r;
  if (auto r = m.ws.NPMInstall(root); !r) return r;
  output::Info(m.Host().Console(), "Going to run the Astro dev server at http://localhost:%d/", port);
  // --host is passed without a value.
  return m.ws.ExecNPMExec(root, "astro", {"dev", "--port", std::to_string(port), "--host"});
}

// ---- Apps ---------------------------------------------------------------------

Result<void> resolveMobileContext(Machine& m, const config::RunLocal& config, RunRequest& request) {
  if (!config.mobile) return {};
  std::string target = mobile::NormalizeTarget(request.Target);
  // If the target is empty after normalisation, chrome is used, and that name is written back into
  // the request.
  if (target.empty()) target = "chrome";
  request.Target = target;
  // A free instance slot is picked for this target from the app port base and stride. The port is
  // then resolved for that slot, and both are stored in the request.
  auto slot = mobile::PickFreeInstance(m.Host(), config.ports.appPortBase, config.ports.stride, target);
  if (!slot) return Fail(slot.error());
  request.Instance = *slot;
  auto port = mobile::ResolvePortForRun(m.Host(), config.ports.appPortBase, config.ports.stride, target, *slot);
  if (!port) return Fail(port.error());
  request.Port = *port;
  // android-emulator is not prepared here. appDevice later prepares it with
  // PrepareAndroidEmulator, which uses OS and Model.
  if (target != "android-emulator") {
    auto device = mobile::PrepareDevice(
        m.prep, "", target, mobile::DeviceIDForTarget(target, request.OS, request.Model, request.DeviceID));
    if (!device) return Fail(device.error());
    request.DeviceID = *device;
  }
  return {};
}

bool useFlutterWebServer(const executil::Host& h) {
  // The value is trimmed and lower-cased, so " Yes " counts as true. Unset, empty or unrecognised
  // values fall through to the workspace checks.
  const std::string v = core::ToLowerASCII(core::TrimSpace(h.Env().Getenv("VELMORA_FLUTTER_WEB_SERVER")));
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  const auto& env = h.Env();
  // Any one of three variables being non-empty, or a HOSTNAME containing "workspace", selects the
  // web-server.
  return !env.Getenv("VSCODE_PROXY_URI").empty() || !env.Getenv("CODE_SERVER").empty() ||
         !env.Getenv("CS_DISABLE_GETTING_STARTED_OVERRIDE").empty() ||
         env.Getenv("HOSTNAME").find("workspace") != std::string::npos;
}

void logEnvFiles(std::ostream& err, const std::vector<std::string>& files) {
  // An empty list prints nothing, not even the heading.
  if (files.empty()) return;
  output::Info(err, "Using these env files:");
  for (const auto& f : files) output::Info(err, "  - %s", f);
}

namespace {

// The device an app runs on for a mobile or desktop target.
Result<std::string> appDevice(Machine& m, const std::string& root, const RunRequest& request) {
  // An emulator is chosen from OS, Model and DeviceID. Every other target goes to PrepareDevice
  // with the request's DeviceID alone.
  if (request.Target == "android-emulator") {
    return mobile::PrepareAndroidEmulator(m.prep, root, request.OS, request.Model, request.DeviceID);
  }
  return mobile::PrepareDevice(m.prep, root, request.Target, request.DeviceID);
}

}  // namespace

Result<void> runFlutter(Machine& m, const repo::Context& repository, RunRequest request) {
  const std::string& root = repository.Root;
  // resolveMobileContext runs first so that Port is set before the port check. Without a mobile
  // block, Port keeps whatever value the request already held.
  if (auto r = resolveMobileContext(m, repository.Config, request); !r) return r;
  if (auto r = bootstrap::EnsurePortAvailable(m.Host(), request.Port); !r) return r;
  output::Info(m.Host().Console(), "Installing dependencies...");
  if (auto r = m.ws.ExecTool(root, "flutter", {"pub", "get"}); !r) return r;
  output::Info(m.Host().Console(), "Generating localizations...");
  if (auto r = m.ws.ExecTool(root, "flutter", {"gen-l10n"}); !r) return r;
  output::OK(m.Host().Console(), "Done!");
  logEnvFiles(m.Host().Console(), request.EnvFiles);

  const std::string target = mobile::NormalizeTarget(request.Target);
  std::string device;
  if (target == "chrome") {
    if (useFlutterWebServer(m.Host())) {
      output::Info(m.Host().Console(), "Using Flutter web-server (no desktop Chrome window) on port %d", request.Port);
      device = "web-server";
    } else {
      if (auto r = bootstrap::EnsureChrome(m.Host()); !r) return r;
      // For chrome, a non-empty DeviceID set by resolveMobileContext is used as the Flutter device
      // name.
      device = request.DeviceID.empty() ? "chrome" : request.DeviceID;
    }
  } else {
    // The copy carries the normalised target into appDevice and leaves request unchanged.
    RunRequest at = request;
    at.Target = target;
    auto prepared = appDevice(m, root, at);
    if (!prepared) return Fail(prepared.error());
    device = *prepared;
  }
  output::Info(m.Host().Console(), "Going to run Flutter on target %s (device %s, port %d)...", target, device,
               request.Port);
  // --web-port is passed for every target. For example, port 8080, device chrome and files
  // {"env/local.env"} give: run --no-enable-impeller --web-port 8080 -d chrome
  // --dart-define-from-file=env/local.env.
  std::vector<std::string> args{"run", "--no-enable-impeller", "--web-port", std::to_string(request.Port), "-d", device};
  if (device == "web-server") {
    // Only the web-server device binds to all interfaces.
    args.insert(args.end(), {"--web-hostname", "0.0.0.0"});
  }
  for (const auto& f : request.EnvFiles) args.push_back("--dart-define-from-file=" + f);
  return m.ws.ExecTool(root, "flutter", args);
}

Result<void> runExpo(Machine& m, const repo::Context& repository, RunRequest request) {
  const std::string& root = repository.Root;
  // Port comes from resolveMobileContext. The env files are applied to the project before any
  // target branch runs.
  if (auto r = resolveMobileContext(m, repository.Config, request); !r) return r;
  const std::string target = mobile::NormalizeTarget(request.Target);
  const std::string port = std::to_string(request.Port);
  if (auto r = m.ws.NPMInstall(root); !r) return r;
  logEnvFiles(m.Host().Console(), request.EnvFiles);
  if (auto r = bootstrap::ApplyExpoEnvFiles(m.Host(), root, request.EnvFiles); !r) return r;

  // For chrome, Chrome is ensured before the port check, and no device is prepared.
  if (target == "chrome") {
    if (auto r = bootstrap::EnsureChrome(m.Host()); !r) return r;
    if (auto r = bootstrap::EnsurePortAvailable(m.Host(), request.Port); !r) return r;
    output::Info(m.Host().Console(), "Starting Expo web at http://localhost:%d/ ...", request.Port);
    return m.ws.ExecNPMExec(root, "expo", {"start", "--web", "--port", port});
  }
  // Targets other than the iOS and Android ones check the port before device preparation. Android
  // checks it just before launch, and iOS never checks it.
  if (!mobile::IsMobileIOSOrAndroid(target)) {
    if (auto r = bootstrap::EnsurePortAvailable(m.Host(), request.Port); !r) return r;
  }
  RunRequest at = request;
  at.Target = target;
  auto prepared = appDevice(m, root, at);
  if (!prepared) return Fail(prepared.error());
  const std::string& device = *prepared;
  output::Info(m.Host().Console(), "Starting Expo for target %s (device %s, Metro port %d)...", target, device,
               request.Port);
  if (target == "android-emulator" || target == "android-device") {
    // An empty result from ConfigureEnv is treated as no SDK. This is checked only after the
    // device has been prepared.
    if (androidsdk::ConfigureEnv(m.Host()).empty()) {
      return Fail("android SDK not found (set ANDROID_HOME or install the SDK under ~/Library/Android/sdk)");
    }
    if (auto r = bootstrap::EnsurePortAvailable(m.Host(), request.Port); !r) return r;
    return m.ws.ExecNPMExec(root, "expo", {"run:android", "--device", device, "--port", port});
  }
  if (target == "ios-simulator" || target == "ios-device") {
    // iOS gets no --port, so the resolved Metro port is not passed for iOS.
    return m.ws.ExecNPMExec(root, "expo", {"run:ios", "--device", device});
  }
  // Any remaining target starts the dev client on the resolved port.
  return m.ws.ExecNPMExec(root, "expo", {"start", "--dev-client", "--port", port});
}

// The request is ignored, and every call fails.
Result<void> runNativeIOS(const RunRequest&) { return Fail("native iOS development requires macOS with Xcode"); }

}  // namespace vel::runlocal
