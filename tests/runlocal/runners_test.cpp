// The development-server runners on an in-memory Linux machine: what each
// stack runs, in which order, with which arguments and variables.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/runlocal.h"
#include "core/strings.h"
#include "executil/host.h"
#include "repo/repo.h"
#include "runlocal/runlocal.h"
#include "support/support.h"

namespace vel::runlocal {
namespace {

using support::kInfo;
using support::kOK;
using Lines = std::vector<std::string>;

// A folder of programs holds every tool a runner starts (programs are found
// on the real file system); /repo is the in-memory repository. Command lines
// name the folder "/bin".
struct Bench {
  // Installs eight empty tools and makes PATH hold only their folder. package.json has time 100
  // and node_modules 200, so the modules count as current and npm install is skipped unless a case
  // adds a newer file.
  Bench() {
    for (const char* tool : {"docker", "npm", "pip", "uvicorn", "composer", "php", "hugo", "flutter"}) Tool(tool);
    env["PATH"] = bin.Str();
    files.File("/repo/package.json", "{}", 100).Dir("/repo/node_modules").Touch("/repo/node_modules", 200);
  }

  // Each tool is an empty file marked executable, which is all the lookup needs.
  void Tool(const std::string& name) { support::WriteFile(bin.Path() / name, "", 0755); }
  // Turns the "/bin" spelling into the real folder; substr(4) keeps the slash, so "/bin/npm"
  // becomes the folder path plus "/npm".
  std::string Real(const std::string& line) const {
    return line.starts_with("/bin/") ? bin.Str() + line.substr(4) : line;
  }
  // The reverse of Real, so recorded calls can be compared with the "/bin" spelling used in the
  // tests.
  std::string Shown(const std::string& line) const {
    return line.starts_with(bin.Str() + "/") ? "/bin" + line.substr(bin.Str().size()) : line;
  }

  // Runs the runner with every call answered by status 0 unless a status is given.
  Result<void> Run(const std::function<Result<void>(Machine&)>& runner, const Lines& calls,
                   const std::vector<int>& statuses = {}) {
    // Each expected call is registered as an anchored, quoted pattern, so spaces and dots match
    // literally; a missing or zero status leaves the default exit 0.
    for (std::size_t i = 0; i < calls.size(); ++i) {
      auto& e = stub.Register("^" + RE2::QuoteMeta(Real(calls[i])) + "$");
      if (i < statuses.size() && statuses[i] != 0) e.Exits(statuses[i]);
    }
    // The host is rebuilt on every Run, so changes to env, files or tools made before the call
    // take effect.
    host.emplace(support::HostOver(ip.Context(), env, files, "linux", stub));
    Machine m(*host);
    ip.SetNow(core::Clock::now());  // the waits for Docker take no time
    Result<void> got;
    // The runner's status output is captured into err, which the tests search for their messages.
    err = ip.Run([&] { got = runner(m); }).err;
    Lines ran;
    for (const auto& c : stub.Calls()) ran.push_back(Shown(c.Line()));
    // The recorded calls must equal the expected list exactly, in count and order.
    EXPECT_EQ(ran, calls);
    return got;
  }
  // Returns the first recorded call whose shown line starts with the prefix, or nullopt when none
  // does.
  std::optional<executil::Command> Call(std::string_view prefix) const {
    for (const auto& c : stub.Calls()) {
      if (Shown(c.Line()).starts_with(prefix)) return c;
    }
    return std::nullopt;
  }

  support::TempDir bin{"vel-bin-"};
  support::EnvMap env{{"HOME", "/home/dev"}};
  support::FakeFiles files{core::PathStyle::Unix};
  support::InProcess ip;
  // The stub runs on the same in-process context as the runner it answers.
  support::RunnerStub stub{ip.Context()};
  // Empty until Run builds the host from the current bench state.
  std::optional<executil::Host> host;
  // Holds the status output of the most recent Run.
  std::string err;
};

// The backend runners pass port 3100 to uvicorn and artisan; web port 3000 is the Next.js default.
repo::Context Repo(const std::string& stack) {
  repo::Context c;
  c.Root = "/repo";
  c.Config.techStack = stack;
  c.Config.ports.backendApi = 3100;
  c.Config.ports.web = 3000;
  return c;
}

// Matches whole "KEY=value" entries only.
bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

const std::string kDockerInfo = "/bin/docker info";
const std::string kDown = "/bin/docker compose down --remove-orphans";
// --wait makes compose return only once the services are up, before the server starts.
const std::string kUp = "/bin/docker compose up -d --wait";

TEST(Backends, RunDockerInstallsAndTheServer) {
  struct Case {
    const char* name;
    std::string stack;
    std::vector<std::string> files;  // added below /repo
    Lines calls;
    std::vector<std::string> lines;  // in this order in the status output
    std::vector<std::string> absent;
  } cases[] = {
      {"nestjs", "nestjs", {"docker-compose.yml"},
       {kDockerInfo, kDown, kUp, "/bin/npm run start:dev --"},
       {kInfo + "Current project: shop\n", kInfo + "Stopping previous containers for this project...\n",
        kInfo + "Dependencies already up to date, skipping npm install\n", kInfo + "Going to start Docker Services\n",
        kInfo + "Starting NestJS in development mode (NODE_ENV=local)\n"},
       {}},
      {"nestjs with stale modules and no compose file", "nestjs", {"package-lock.json"},
       {kDockerInfo, "/bin/npm install --no-fund --no-audit", kUp, "/bin/npm run start:dev --"},
       {kInfo + "Installing dependencies...\n"},
       {}},
      {"fastapi with requirements", "fastapi", {"compose.yml", "requirements.txt"},
       {kDockerInfo, kDown, "/bin/pip install -r requirements.txt", kUp,
        "/bin/uvicorn app.main:app --reload --host 0.0.0.0 --port 3100"},
       {kInfo + "Stopping previous containers...\n", kInfo + "Installing Python dependencies...\n",
        kInfo + "Going to start Docker Services\n", kInfo + "Starting FastAPI in development mode\n"},
       {}},
      {"fastapi without requirements", "fastapi", {},
       {kDockerInfo, kUp, "/bin/uvicorn app.main:app --reload --host 0.0.0.0 --port 3100"},
       {},
       {"Installing Python dependencies"}},
      {"laravel with composer.json", "laravel", {"compose.yml", "composer.json"},
       {kDockerInfo, kDown, "/bin/composer install", kUp, "/bin/php artisan serve --host=0.0.0.0 --port=3100"},
       {kInfo + "Installing PHP dependencies...\n", kInfo + "Starting Laravel in development mode\n"},
       {"Stopping previous containers"}},
      {"laravel without composer.json", "laravel", {},
       {kDockerInfo, kUp, "/bin/php artisan serve --host=0.0.0.0 --port=3100"},
       {},
       {"Installing PHP dependencies"}},
  };
  // The rows show docker compose down runs only when a compose file exists, while up runs either
  // way; each install step runs only when its manifest is present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    // Added files get time 300, newer than node_modules at 200, so a package-lock.json makes npm
    // install run.
    for (const auto& f : c.files) b.files.File("/repo/" + f, "", 300);
    repo::Context ctx = Repo(c.stack);
    // The backend block's project name is the one printed as the current project.
    ctx.Config.backend = config::BackendConfig{.projectName = "shop"};
    RunRequest request;
    auto got = b.Run(
        [&](Machine& m) {
          if (c.stack == "nestjs") return runNestJS(m, ctx, request);
          if (c.stack == "fastapi") return runFastAPI(m, ctx, request);
          return runLaravel(m, ctx, request);
        },
        c.calls);
    EXPECT_TRUE(got) << got.error().Message();
    // Each expected line is searched after the end of the previous match, so both presence and
    // order are checked.
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      auto found = b.err.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << b.err;
      at = found + line.size();
    }
    // Absent texts must not appear anywhere in the status output.
    for (const auto& text : c.absent) EXPECT_EQ(b.err.find(text), std::string::npos) << b.err;
  }
}

TEST(Backends, NestJSSetsTheStageAndPortForTheServer) {
  // An empty stage falls back to "local" for NODE_ENV.
  for (std::string env : {"", "dev"}) {
    Bench b;
    repo::Context ctx = Repo("nestjs");
    // With no backend block, the display name is printed as the current project.
    ctx.Config.displayName = "Shop API";
    RunRequest request{.Env = env};
    auto got = b.Run([&](Machine& m) { return runNestJS(m, ctx, request); },
                     {kDockerInfo, kUp, "/bin/npm run start:dev --"});
    ASSERT_TRUE(got) << got.error().Message();
    const std::string stage = env.empty() ? "local" : env;
    // Set in the run's environment (every later child inherits them) and given to npm.
    EXPECT_EQ(b.host->Env().Getenv("NODE_ENV"), stage);
    EXPECT_EQ(b.host->Env().Getenv("PORT"), "3100");
    // The npm call also carries both variables in its own extra environment and runs in the
    // repository root.
    const auto npm = b.Call("/bin/npm run");
    ASSERT_TRUE(npm);
    EXPECT_TRUE(Has(npm->extraEnv, "NODE_ENV=" + stage));
    EXPECT_TRUE(Has(npm->extraEnv, "PORT=3100"));
    EXPECT_EQ(npm->dir, "/repo");
    // Without a backend block the repository's name stands in.
    EXPECT_NE(b.err.find(kInfo + "Current project: Shop API\n"), std::string::npos) << b.err;
    // Docker's own stages come before the variables are set.
    const auto up = b.Call(kUp);
    ASSERT_TRUE(up);
    // compose up runs before PORT is set, so it must not carry the variable.
    EXPECT_FALSE(Has(up->extraEnv, "PORT=3100"));
  }
}

TEST(Backends, AFailingStepStopsTheRun) {
  Bench b;
  b.files.File("/repo/requirements.txt");
  repo::Context ctx = Repo("fastapi");
  // pip is answered with exit status 4; the run must stop there, which is why the expected call
  // list ends with pip.
  auto got = b.Run([&](Machine& m) { return runFastAPI(m, ctx, {}); }, {kDockerInfo, "/bin/pip install -r requirements.txt"},
                   {0, 4});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "exit status 4");
  // The failure comes before the Docker start message is printed.
  EXPECT_EQ(b.err.find("Going to start Docker Services"), std::string::npos);
}

TEST(WebFrontends, PortsAndServers) {
  struct Case {
    const char* name;
    std::string stack;
    int web, homepage;
    Lines calls;
    std::string line;
  } cases[] = {
      {"nextjs", "nextjs", 3000, 1313, {"/bin/npm run dev -- --port 3000"},
       kInfo + "Starting Next.js at http://localhost:3000/\n"},
      {"hugo on the homepage port", "hugo", 3000, 1313, {"/bin/hugo server --port 1313"},
       kInfo + "Going to run the Hugo Server at http://localhost:1313/\n"},
      {"hugo on the web port", "hugo", 3000, 0, {"/bin/hugo server --port 3000"},
       kInfo + "Going to run the Hugo Server at http://localhost:3000/\n"},
      {"astro", "astro", 3000, 4321, {"/bin/npm exec -- astro dev --port 4321 --host"},
       kInfo + "Going to run the Astro dev server at http://localhost:4321/\n"},
  };
  // Hugo uses the homepage port when it is non-zero and otherwise the web port (1313, then 3000);
  // Astro uses the homepage port with --host.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    repo::Context ctx = Repo(c.stack);
    ctx.Config.ports.web = c.web;
    ctx.Config.ports.homepage = c.homepage;
    auto got = b.Run(
        [&](Machine& m) {
          if (c.stack == "nextjs") return runNextJS(m, ctx, {});
          if (c.stack == "hugo") return runHugo(m, ctx, {});
          return runAstro(m, ctx, {});
        },
        c.calls);
    EXPECT_TRUE(got) << got.error().Message();
    EXPECT_NE(b.err.find(c.line), std::string::npos) << b.err;
    // The first call must run in the repository root.
    EXPECT_EQ(b.stub.Calls().at(0).dir, "/repo");
  }
  // A port outside 1..65535 stops the run before anything starts.
  Bench b;
  repo::Context ctx = Repo("nextjs");
  ctx.Config.ports.web = 0;
  // The empty call list checks that nothing runs once the port is refused.
  auto got = b.Run([&](Machine& m) { return runNextJS(m, ctx, {}); }, {});
  EXPECT_EQ(got.error().Message(), "invalid port: 0");
}

// An explicit on, 1 or TRUE (trimmed, any case) turns the switch on and off or no turns it off
// even with workspace hints; any other value such as "maybe" falls through to the hints.
// VSCODE_PROXY_URI, CS_DISABLE_GETTING_STARTED_OVERRIDE, CODE_SERVER or a HOSTNAME like
// dev-workspace-7 turn it on, while "laptop" does not.
TEST(FlutterWebServer, Switch) {
  struct Case {
    support::EnvMap env;
    bool want;
  } cases[] = {
      {{}, false},
      {{{"VELMORA_FLUTTER_WEB_SERVER", " On "}}, true},
      {{{"VELMORA_FLUTTER_WEB_SERVER", "1"}}, true},
      {{{"VELMORA_FLUTTER_WEB_SERVER", "TRUE"}}, true},
      {{{"VELMORA_FLUTTER_WEB_SERVER", "off"}, {"HOSTNAME", "dev-workspace-7"}}, false},
      {{{"VELMORA_FLUTTER_WEB_SERVER", "no"}, {"CODE_SERVER", "1"}}, false},
      {{{"VELMORA_FLUTTER_WEB_SERVER", "maybe"}, {"CODE_SERVER", "1"}}, true},
      {{{"VSCODE_PROXY_URI", "https://x/{{port}}"}}, true},
      {{{"CS_DISABLE_GETTING_STARTED_OVERRIDE", "1"}}, true},
      {{{"HOSTNAME", "dev-workspace-7"}}, true},
      {{{"HOSTNAME", "laptop"}}, false},
  };
  support::FakeFiles files{core::PathStyle::Unix};
  support::RunnerStub stub;
  for (const auto& c : cases) {
    auto h = support::HostOver(core::ProcessContext(), c.env, files, "linux", stub);
    // Only the first variable of the row is printed to identify a failing row.
    EXPECT_EQ(useFlutterWebServer(h), c.want) << (c.env.empty() ? "" : c.env.begin()->first + "=" + c.env.begin()->second);
  }
}

// chrome becomes the target whenever a request names none.
config::MobileConfig kMobile{.defaultTarget = "chrome"};

// With base 8100 the rows give each target its port: chrome 8100, android-emulator 8102,
// ios-device 8103, android-device 8106, macos 8109.
TEST(Apps, FlutterAndExpoByTarget) {
  const std::string flutterRun = "/bin/flutter run --no-enable-impeller --web-port ";
  struct Case {
    const char* name;
    std::string stack;
    RunRequest request;
    support::EnvMap env;
    bool chrome = false;
    Lines calls;
    std::string line;
    std::string error;  // empty: success
  } cases[] = {
      {"flutter on chrome in a cloud workspace", "flutter", {.EnvFiles = {"env/dev.env", "env/shared.env"}},
       {{"CODE_SERVER", "1"}}, false,
       {"/bin/flutter pub get", "/bin/flutter gen-l10n",
        flutterRun + "8100 -d web-server --web-hostname 0.0.0.0 --dart-define-from-file=env/dev.env "
                     "--dart-define-from-file=env/shared.env"},
       kInfo + "Using Flutter web-server (no desktop Chrome window) on port 8100\n" + kInfo +
           "Going to run Flutter on target chrome (device web-server, port 8100)...\n"},
      {"flutter on chrome, the explicit switch wins", "flutter", {.Target = "web"},
       {{"VELMORA_FLUTTER_WEB_SERVER", "off"}, {"HOSTNAME", "x-workspace"}}, false,
       {"/bin/flutter pub get", "/bin/flutter gen-l10n"}, "", "google chrome is not installed"},
      {"flutter on chrome with Chrome", "flutter", {}, {}, true,
       {"/bin/flutter pub get", "/bin/flutter gen-l10n", flutterRun + "8100 -d chrome"},
       kInfo + "Going to run Flutter on target chrome (device chrome, port 8100)...\n"},
      {"flutter on macos", "flutter", {.Target = "macos", .EnvFiles = {"env/local.env"}}, {}, false,
       {"/bin/flutter pub get", "/bin/flutter gen-l10n", flutterRun + "8109 -d macos --dart-define-from-file=env/local.env"},
       kInfo + "Going to run Flutter on target macos (device macos, port 8109)...\n"},
      {"flutter on an iOS device", "flutter", {.Target = "ios-device", .DeviceID = "00008110-ABC"}, {}, false,
       {"/bin/flutter pub get", "/bin/flutter gen-l10n", flutterRun + "8103 -d 00008110-ABC"}, ""},
      {"expo on chrome", "react-native-expo", {}, {}, true, {"/bin/npm exec -- expo start --web --port 8100"},
       kInfo + "Starting Expo web at http://localhost:8100/ ...\n"},
      {"expo on macos", "react-native-expo", {.Target = "macos"}, {}, false,
       {"/bin/npm exec -- expo start --dev-client --port 8109"},
       kInfo + "Starting Expo for target macos (device macos, Metro port 8109)...\n"},
      {"expo on an iOS device", "react-native-expo", {.Target = "ios_device", .DeviceID = "00008110-ABC"}, {}, false,
       {"/bin/npm exec -- expo run:ios --device 00008110-ABC"},
       kInfo + "Starting Expo for target ios-device (device 00008110-ABC, Metro port 8103)...\n"},
      {"expo on an Android device without an SDK", "react-native-expo",
       {.Target = "android-device", .DeviceID = "R58M12"}, {}, false, {},
       kInfo + "Starting Expo for target android-device (device R58M12, Metro port 8106)...\n",
       "android SDK not found (set ANDROID_HOME or install the SDK under ~/Library/Android/sdk)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    // Row variables are added to the bench before Run rebuilds the host from them.
    for (const auto& [k, v] : c.env) b.env[k] = v;
    // Without this tool, and with the web server switched off, chrome fails only after pub get and
    // gen-l10n have already run.
    if (c.chrome) b.Tool("google-chrome");
    repo::Context ctx = Repo(c.stack);
    ctx.Config.mobile = kMobile;
    ctx.Config.ports.appPortBase = 8100;
    auto got = b.Run(
        [&](Machine& m) { return c.stack == "flutter" ? runFlutter(m, ctx, c.request) : runExpo(m, ctx, c.request); },
        c.calls);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
    // Rows with an empty line pass this check trivially, since an empty string is found at
    // position zero.
    EXPECT_NE(b.err.find(c.line), std::string::npos) << b.err;
  }
}

TEST(Apps, FlutterLinesAndEnvFiles) {
  Bench b;
  b.Tool("google-chrome");
  repo::Context ctx = Repo("flutter");
  ctx.Config.mobile = kMobile;
  ctx.Config.ports.appPortBase = 8100;
  auto got = b.Run([&](Machine& m) { return runFlutter(m, ctx, {.EnvFiles = {"a.env", "b.env"}}); },
                   {"/bin/flutter pub get", "/bin/flutter gen-l10n",
                    "/bin/flutter run --no-enable-impeller --web-port 8100 -d chrome --dart-define-from-file=a.env "
                    "--dart-define-from-file=b.env"});
  ASSERT_TRUE(got) << got.error().Message();
  // Each env file is echoed on its own line before the launch line, and the whole output is
  // compared exactly.
  EXPECT_EQ(b.err, kInfo + "Installing dependencies...\n" + kInfo + "Generating localizations...\n" + kOK +
                       "Done!\n" + kInfo + "Using these env files:\n" + kInfo + "  - a.env\n" + kInfo +
                       "  - b.env\n" + kInfo + "Going to run Flutter on target chrome (device chrome, port 8100)...\n");
}

TEST(Apps, WithoutTheMobileBlockThePortIsZero) {
  Bench b;
  repo::Context flutter = Repo("flutter");
  // Without a mobile block the port stays 0 and is refused before any call.
  auto got = b.Run([&](Machine& m) { return runFlutter(m, flutter, {.Target = "chrome"}); }, {});
  EXPECT_EQ(got.error().Message(), "invalid port: 0");
  // The iOS Expo targets have no port check: the device preparation decides.
  Bench e;
  repo::Context expo = Repo("react-native-expo");
  // The ios-device request carries no device id, so its check fails and no program is started.
  got = e.Run([&](Machine& m) { return runExpo(m, expo, {.Target = "ios-device"}); }, {});
  EXPECT_EQ(got.error().Message(), "device id is required for ios-device (e.g. vel run-local ios-device <UDID>)");
}

TEST(Apps, ResolveMobileContext) {
  Bench b;
  // The host is built directly, as resolveMobileContext is called without Run.
  b.host.emplace(support::HostOver(b.ip.Context(), b.env, b.files, "linux", b.stub));
  Machine m(*b.host);
  config::RunLocal c;
  RunRequest r{.Target = "WEB"};
  ASSERT_TRUE(resolveMobileContext(m, c, r));
  EXPECT_EQ(r.Target, "WEB");  // nothing without a mobile block
  EXPECT_EQ(r.Port, 0);
  c.mobile = kMobile;
  c.ports.appPortBase = 8100;
  // With the block, "WEB" is normalized to chrome, gets port 8100, and chrome also fills DeviceID.
  ASSERT_TRUE(resolveMobileContext(m, c, r));
  EXPECT_EQ(r.Target, "chrome");
  EXPECT_EQ(r.Port, 8100);
  EXPECT_EQ(r.DeviceID, "chrome");
  RunRequest none;
  ASSERT_TRUE(resolveMobileContext(m, c, none));
  EXPECT_EQ(none.Target, "chrome");
  RunRequest device{.Target = "ios-device", .DeviceID = "UDID-1"};
  // A device given by id keeps it, gets instance 0 and port 8103, that is base plus 3.
  ASSERT_TRUE(resolveMobileContext(m, c, device));
  EXPECT_EQ(device.Instance, 0);
  EXPECT_EQ(device.Port, 8103);
  EXPECT_EQ(device.DeviceID, "UDID-1");
  // The emulator is prepared by the runner itself: the device stays as given.
  RunRequest emulator{.Target = "android", .Model = "Pixel 8"};
  ASSERT_TRUE(resolveMobileContext(m, c, emulator));
  EXPECT_EQ(emulator.Target, "android-emulator");
  EXPECT_EQ(emulator.Port, 8102);
  EXPECT_EQ(emulator.DeviceID, "");
  // Resolving never starts a program, even for the emulator target.
  EXPECT_TRUE(b.stub.Calls().empty());
}

}  // namespace
}  // namespace vel::runlocal
