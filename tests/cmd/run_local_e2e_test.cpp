// `vel run-local` through the binary, in fixture repositories, with recording
// stand-ins for docker, flutter, php, composer, uvicorn, pip, hugo, the
// development servers and expo (reached through the real npm's exec), the
// real bash for the white-label scripts, and stand-ins for adb and gradlew.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "support/support.h"

namespace vel::runlocal_e2e {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::kErr;
using support::kInfo;
using support::kWarn;

// A listening socket on 127.0.0.1, held while the object lives; port 0 picks a free one.
class Listener {
 public:
  // Binds to loopback and reads the chosen port back with getsockname, which matters when `port`
  // is 0 and the kernel picks one. On any failure the socket is closed and Port() stays 0, so
  // Port() > 0 tells a caller whether the port could be taken (see the probes in the signal test).
  explicit Listener(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Short-circuit order matters: a failed socket() is caught before bind is called on -1, and
    // listen with a backlog of 1 is enough because nothing connects.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      Close();
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { Close(); }
  // Copying is deleted so that two objects never close the same descriptor.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  // Resetting fd_ to -1 makes a second Close(), e.g. the destructor after a failed constructor, do
  // nothing.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody listens on right now.
int FreePort() {
  // The listener is closed on return, so the port is free but not reserved: vel must bind it
  // before anything else does.
  Listener l;
  return l.Port();
}

// The processes that carry `entry` in their environment (what a run started
// with the scenario's variable), by pid.
std::vector<int> ProcessesWith(const std::string& entry) {
  // Walks /proc (Linux only). Non-numeric entries give atoi 0 and are skipped. An environ that
  // cannot be read gives an empty string and never matches.
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = ::readdir(proc)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // environ entries are NUL-separated, and a match must equal a whole NAME=value entry, not a
    // prefix.
    for (const auto& v : core::Split(env, std::string(1, '\0'))) {
      if (v == entry) {
        found.push_back(pid);
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

// A developer's machine: a temporary home with a git repository, a folder of
// stand-ins that is the whole PATH (git, node, the shells and what the adb
// stand-in calls are the real ones).
class RunLocal : public ::testing::Test {
 protected:
  // PATH is set to Bin() alone (see Env), so every tool vel may call must be either linked here
  // from the test's own PATH or recorded here. A missing real tool fails the setup.
  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    fs::create_directories(Bin());
    for (const char* real : {"git", "node", "bash", "sh", "cat", "basename"}) {
      auto path = executil::SystemRunner().LookPath(real);
      ASSERT_TRUE(path) << real << " is needed";
      fs::create_symlink(*path, Bin() / real);
    }
    // Each recorded tool appends its call to calls.log and dumps its cwd and environment under
    // env/ in the scenario folder, which is what Calls(), Seen() and Reset() read.
    for (const char* tool : {"docker", "flutter", "php", "composer", "uvicorn", "pip", "hugo", "devserver"}) {
      tools.Record(tool, Bin());
    }
    // npm is recorded, and exec/npm points at the real npm, so npm run and npm exec are logged and
    // still really run. The commands they start, such as devserver and expo, are then recorded in
    // turn.
    auto npm = executil::SystemRunner().LookPath("npm");
    ASSERT_TRUE(npm) << "npm is needed";
    tools.Record("npm", Bin());
    tools.Set("exec/npm", *npm);
    // The linked git with the same environment creates Repo(), so every test starts inside a
    // repository.
    auto init = support::RunBinary((Bin() / "git").string(), {"init", "-q", Repo().string()}, Env());
    ASSERT_EQ(init.status, 0) << init.err;
  }

  fs::path Bin() const { return home.Home() / "bin"; }
  fs::path Repo() const { return home.Home() / "repo"; }
  void Config(const std::string& json) { support::WriteFile(Repo() / ".velmora" / "run-local.json", json); }
  void File(const std::string& rel, const std::string& text = "") { support::WriteFile(Repo() / rel, text); }
  // package.json with the scripts, and node_modules newer than it (no npm install).
  void Node(const std::string& scripts) {
    File("package.json", R"({"name":"fixture","version":"1.0.0","scripts":{)" + scripts + "}}");
    fs::create_directories(Repo() / "node_modules" / ".bin");
    fs::last_write_time(Repo() / "node_modules", fs::last_write_time(Repo() / "package.json") + std::chrono::hours(1));
  }
  // PATH is replaced, not extended, and `extra` is applied last, so a test can override any
  // variable.
  EnvMap Env(const EnvMap& extra = {}) const {
    EnvMap env = home.Env();
    env["PATH"] = Bin().string();
    env[support::StandIns::kVariable] = tools.Scenario().string();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  // Every run has a 90-second limit and Repo() as its working folder.
  support::RunResult Vel(const std::vector<std::string>& args, const EnvMap& extra = {}) {
    return support::RunBinary(support::VelBinary(), args, Env(extra), "", std::chrono::seconds(90), Repo().string());
  }
  // The recorded calls, one a line, git's left out.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (auto& line : core::Split(core::TrimSpace(tools.Calls()), "\n")) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }
  // cwd and the environment a stand-in saw on its last call.
  std::string Seen(const std::string& tool) const { return tools.Get("env/" + tool); }
  // Only the call log and the env dumps are cleared. The status/ and exec/ entries survive, which
  // is why some tests remove them by hand.
  void Reset() {
    fs::remove(tools.Scenario() / "calls.log");
    fs::remove_all(tools.Scenario() / "env");
  }

  support::TempHome home;
  support::StandIns tools;
};

TEST_F(RunLocal, RepositoriesArgumentsCallsAndStatus) {
  // The ports are probed as free, but they are only released, not held, until vel binds them.
  const int api = FreePort(), web = FreePort(), base = FreePort();
  const std::string A = std::to_string(api), W = std::to_string(web), B = std::to_string(base);
  const std::string ports = R"("ports":{"backendApi":)" + A + R"(,"web":)" + W + R"(,"appPortBase":)" + B + "}";
  // Matches the line the recording tools write for their working folder in the env dump.
  const std::string cwd = "cwd=" + Repo().string();
  // calls is compared exactly and in order. errHas only has to occur somewhere in stderr, so an
  // empty errHas always matches. Each line in seen must appear among the lines that seenBy dumped
  // on its last call. Cases worth noting: fastapi has no compose file, so there is no compose
  // down. laravel's composer.json puts composer install between down and up. For "a server that
  // fails", hugo exits with 3, which becomes the error text while vel exits with 1.
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    EnvMap env;
    std::vector<std::string> calls;
    int status;
    std::string errHas;
    std::string seenBy;  // the stand-in whose last call saw the lines below
    std::vector<std::string> seen;
  } cases[] = {
      {"nestjs", R"("category":"backends","techStack":"nestjs","backend":{"projectName":"shop"},)" + ports,
       {{"compose.yml", ""}}, {"run-local"}, {},
       {"docker info", "docker compose down --remove-orphans", "docker compose up -d --wait",
        "npm run start:dev --", "devserver nest start --watch"},
       0, kInfo + "Current project: shop\n", "devserver", {cwd, "NODE_ENV=local", "PORT=" + A}},
      {"fastapi with requirements", R"("category":"backends","techStack":"fastapi",)" + ports,
       {{"requirements.txt", "fastapi\n"}}, {"run-local", "--env", "dev"}, {},
       {"docker info", "pip install -r requirements.txt", "docker compose up -d --wait",
        "uvicorn app.main:app --reload --host 0.0.0.0 --port " + A},
       0, kInfo + "Environment: dev\n", "pip", {cwd}},
      {"laravel with composer.json", R"("category":"backends","techStack":"laravel",)" + ports,
       {{"composer.json", "{}"}, {"docker-compose.yml", ""}}, {"run-local"}, {},
       {"docker info", "docker compose down --remove-orphans", "composer install", "docker compose up -d --wait",
        "php artisan serve --host=0.0.0.0 --port=" + A},
       0, kInfo + "Installing PHP dependencies...\n", "php", {cwd}},
      {"nextjs", R"("category":"web","techStack":"nextjs",)" + ports, {}, {"run-local"}, {},
       {"npm run dev -- --port " + W, "devserver next dev --port " + W}, 0,
       kInfo + "Starting Next.js at http://localhost:" + W + "/\n", "devserver", {cwd}},
      {"hugo through the alias", R"("category":"homepage","techStack":"hugo","ports":{"web":)" + W + "}", {}, {"run"},
       {}, {"hugo server --port " + W}, 0, kInfo + "Web port: " + W + "\n", "hugo", {cwd}},
      {"a target outside an app repository", R"("category":"web","techStack":"nextjs",)" + ports, {},
       {"run-local", "chrome"}, {}, {}, 1,
       kErr + "run target \"chrome\" is only available for app repositories; use vel run-local without arguments\n"},
      {"flutter without a target shows the help", R"("category":"apps","techStack":"flutter","mobile":{},)" + ports, {},
       {"run-local"}, {}, {}, 0, ""},
      {"flutter on the web in a cloud workspace",
       R"("category":"apps","techStack":"flutter","mobile":{},"envFiles":["env/local.env","env/shared.env"],)" + ports,
       {}, {"run-local", "web"}, {{"CODE_SERVER", "1"}},
       {"flutter pub get", "flutter gen-l10n",
        "flutter run --no-enable-impeller --web-port " + B +
            " -d web-server --web-hostname 0.0.0.0 --dart-define-from-file=env/local.env "
            "--dart-define-from-file=env/shared.env"},
       0, kInfo + "Using these env files:\n", "flutter", {cwd}},
      {"expo on the web", R"("category":"apps","techStack":"react-native-expo","mobile":{},)" + ports, {},
       {"run-local", "chrome"}, {},
       {"npm exec -- expo start --web --port " + B, "expo start --web --port " + B}, 0,
       kInfo + "Starting Expo web at http://localhost:" + B + "/ ...\n", "expo", {cwd}},
      {"a server that fails", R"("category":"homepage","techStack":"hugo","ports":{"homepage":)" + W + "}", {},
       {"run-local"}, {{"fail", "hugo"}}, {"hugo server --port " + W}, 1, "\nError: exit status 3\nUsage:\n"},
      {"native ios", R"("category":"apps","techStack":"native-ios")", {}, {"run-local"}, {}, {}, 1,
       "\nError: native iOS development requires macOS with Xcode\nUsage:\n"},
      {"no runner", R"("category":"backends","techStack":"django")", {}, {"run-local"}, {}, {}, 1,
       kWarn + "No .tool-versions found, skipping tool bootstrap\nError: unsupported tech stack: django\n"},
  };
  // All cases share one repository, so the configuration, the marker files, the call log and
  // hugo's forced status are cleared before each case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Repo() / ".velmora");
    for (const char* f : {"compose.yml", "docker-compose.yml", "requirements.txt", "composer.json"}) {
      fs::remove(Repo() / f);
    }
    Reset();
    fs::remove(tools.Scenario() / "status" / "hugo");
    // Every case gets displayName Fixture and repoId repo-1, which produce the "Repository:
    // Fixture (repo-1)" line checked below.
    Config(R"({"displayName":"Fixture","repoId":"repo-1",)" + c.config + "}");
    for (const auto& [rel, text] : c.files) File(rel, text);
    // Both scripts invoke devserver, so npm's child shows up in the call list after the npm line.
    Node(R"("start:dev":"devserver nest start --watch","dev":"devserver next dev")");
    // npm exec resolves expo from node_modules/.bin, so the recorder has to live there, and it
    // must be put back each time.
    tools.Record("expo", Repo() / "node_modules" / ".bin");
    // A browser launch would appear in the call list, and no case expects one.
    tools.Record("google-chrome", Bin());
    EnvMap env = c.env;
    // "fail" is the test's own key: it becomes status/<tool>=3 for the recording tool and is
    // removed before vel sees the environment.
    if (env.count("fail")) {
      tools.Set("status/" + env["fail"], "3");
      env.erase("fail");
    }
    auto r = Vel(c.args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Calls(), c.calls) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    // The repository line must open stderr only when some tool was actually called.
    if (!c.calls.empty()) {
      EXPECT_TRUE(r.err.starts_with(kInfo + "Repository: Fixture (repo-1)\n")) << r.err;
    }
    if (!c.seenBy.empty()) {
      const auto seen = core::Split(Seen(c.seenBy), "\n");
      for (const auto& line : c.seen) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << c.seenBy << " did not see " << line;
      }
    }
  }
}

// A flutter app without a target prints help whose usage lists the targets, e.g. "vel run-local
// chrome". Because the repository is white-label and per-variant, the -v/--variation flag shows in
// both the per-repository part and the standard usage.
TEST_F(RunLocal, HelpByRepository) {
  Config(R"({"category":"apps","techStack":"flutter","whitelabel":{"enabled":true,"perVariant":true}})");
  auto r = Vel({"run-local"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Start the local development server for the current repository\n\nUsage:\n"
                                "  vel run-local chrome\n"))
      << r.out;
  EXPECT_NE(r.out.find("  -v, --variation string   Whitelabel variation id\n\nUsage:\n  vel run-local [target] "
                       "[device] [flags]\n\nAliases:\n  run-local, run\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Calls().empty());

  // Not per-variant: the option is left out of both parts of the help, and still works.
  Config(R"({"category":"web","techStack":"nextjs"})");
  // In a plain nextjs repository the usage is just "vel run-local", and "variation" appears
  // nowhere in the output. This uses the run alias.
  r = Vel({"run", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Start the local development server for the current repository\n\nUsage:\n"
                                "  vel run-local\n\nFlags:\n"))
      << r.out;
  EXPECT_EQ(r.out.find("variation"), std::string::npos) << r.out;

  // Outside a repository: the short help and the standard usage.
  r = support::RunBinary(support::VelBinary(), {"run-local", "--help"}, Env(), "", std::chrono::seconds(60),
                         home.Home().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Start the local development server for the current repository\n\nUsage:\n  vel "
                                "run-local [target] [device] [flags]\n"))
      << r.out;
  EXPECT_NE(r.out.find("--variation"), std::string::npos) << r.out;
}

// run-local.json comes with the repository: its values show on the terminal
// with their control characters escaped, in the status lines and in the error.
TEST_F(RunLocal, ControlCharactersOfTheConfigurationShowEscaped) {
  for (const auto& c : support::kControlledTexts) {
    SCOPED_TRACE(c.what);
    Config(std::string(R"({"displayName":")") + c.json +
           R"(","repoId":"repo-1","category":"backends","techStack":"dj\u001b[2Jango"})");
    auto r = Vel({"run-local"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(kInfo + "Repository: " + std::string(c.shown) + " (repo-1)\n" + kInfo +
                                  "Category: backends | Tech stack: dj\\x1b[2Jango | Project: \n"))
        << r.err;
    EXPECT_NE(r.err.find("\nError: unsupported tech stack: dj\\x1b[2Jango\nUsage:\n"), std::string::npos) << r.err;
  }
}

// `busy` keeps the configured web port taken. Because vel's stdin is not a terminal it cannot ask,
// so it exits 1 with its own message: no "Error:" usage block, and no tool is started.
TEST_F(RunLocal, ThePortGuardRefusesWithoutATerminal) {
  Listener busy;
  ASSERT_GT(busy.Port(), 0);
  const std::string P = std::to_string(busy.Port());
  Config(R"({"category":"web","techStack":"nextjs","ports":{"web":)" + P + "}}");
  Node(R"("dev":"devserver next dev")");
  auto r = Vel({"run-local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(kWarn + "Port " + P + " is already in use locally.\n" + kInfo + "Process(es) using port " + P +
                       ":\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(kErr + "Port " + P + " is in use and stdin is not interactive. Aborting.\n")) << r.err;
  EXPECT_EQ(r.err.find("Error:"), std::string::npos);
  EXPECT_TRUE(Calls().empty());
}

// The port guard names the listener by its command line from the process
// table, which its owner chose: shown escaped, on one line.
TEST_F(RunLocal, ThePortGuardShowsTheListenersCommandLineEscaped) {
  const int port = FreePort();
  const std::string P = std::to_string(port);
  const std::string script = "require('net').createServer().listen(" + P + ", '127.0.0.1', () => console.log('ready'))";
  struct Arg {
    const char* what;
    std::string raw, shown;
  };
  // Each argument pairs the raw bytes node is started with and the escaped form vel must print. A
  // line feed, for example, becomes \x0a so that the fake status line stays on the same line.
  const Arg args[] = {
      {"a window title and a bell", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a C1 CSI",
       "\xC2\x9B"
       "2J",
       "\\u009b2J"},
      {"a line feed and a fake line", "x\n\xE2\x9C\x85 Port is free", "x\\x0a\xE2\x9C\x85 Port is free"},
      {"a right-to-left override",
       "\xE2\x80\xAE"
       "evil",
       "\\u202eevil"},
  };
  std::vector<std::string> argv = {"-e", script};
  std::string shownTail;
  for (const Arg& a : args) {
    argv.push_back(a.raw);
    shownTail += " " + a.shown;
  }
  // node's extra arguments after the -e script become part of its command line in the process
  // table, which is where vel reads it.
  support::Child listener((Bin() / "node").string(), argv, Env());
  ASSERT_TRUE(listener.Started()) << listener.StartError();
  // Waiting for "ready" ensures the port is bound before vel checks it.
  ASSERT_TRUE(listener.Pump([](const std::string& out) { return out.find("ready") != std::string::npos; },
                            std::chrono::seconds(30)))
      << listener.err;
  Config(R"({"category":"web","techStack":"nextjs","ports":{"web":)" + P + "}}");
  Node(R"("dev":"devserver next dev")");
  auto r = Vel({"run-local"});
  EXPECT_EQ(r.status, 1);
  const std::string heading =
      kInfo + "Process(es) using port " + P + ":\nnode (PID " + std::to_string(listener.Pid()) + "): ";
  const auto at = r.err.find(heading);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Takes the text from the end of the heading through the first newline, inclusive. The length is
  // newline + 1 − start, so everything vel printed for this listener must sit on one line.
  const std::string line =
      r.err.substr(at + heading.size(), r.err.find('\n', at + heading.size()) + 1 - at - heading.size());
  EXPECT_TRUE(line.ends_with(" -e " + script + shownTail + "\n")) << line;
  // No raw byte sequence may reach stderr anywhere, not only on that line.
  for (const Arg& a : args) EXPECT_EQ(r.err.find(a.raw), std::string::npos) << a.what;
}

// The envFiles name the local stage. With --env dev, local.env and local.secrets.env become
// dev.env and dev.secrets.env, while shared.env is kept. An empty --env= falls back to local, and
// whitespace alone is rejected as empty. VELMORA_FLUTTER_WEB_SERVER=yes gives the -d web-server
// form of the run line.
TEST_F(RunLocal, EnvStage) {
  const std::string base = std::to_string(FreePort());
  Config(R"({"category":"apps","techStack":"flutter","mobile":{},"ports":{"appPortBase":)" + base +
         R"(},"envFiles":["env/local.env","env/local.secrets.env","env/shared.env"]})");
  const std::string run = "flutter run --no-enable-impeller --web-port " + base + " -d web-server --web-hostname 0.0.0.0 ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
    std::string runLine;  // empty: nothing runs
  } cases[] = {
      {{"run-local", "chrome", "--env", "dev"}, 0, kInfo + "Environment: dev\n",
       run + "--dart-define-from-file=env/dev.env --dart-define-from-file=env/dev.secrets.env "
             "--dart-define-from-file=env/shared.env"},
      {{"run-local", "chrome", "--env="}, 0, kInfo + "Environment: local\n",
       run + "--dart-define-from-file=env/local.env --dart-define-from-file=env/local.secrets.env "
             "--dart-define-from-file=env/shared.env"},
      {{"run-local", "chrome", "--env", "Dev"}, 1,
       "Error: invalid env \"Dev\" (expected lowercase slug like local, dev, prod)\nUsage:\n", ""},
      {{"run-local", "chrome", "--env", "shared"}, 1,
       "Error: env \"shared\" is not a run stage; use local, dev, prod, or another stage slug\nUsage:\n", ""},
      {{"run-local", "chrome", "--env", "  "}, 1, "Error: env must not be empty\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::Join(c.args, " "));
    Reset();
    auto r = Vel(c.args, {{"VELMORA_FLUTTER_WEB_SERVER", "yes"}});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.runLine.empty()) {
      EXPECT_TRUE(Calls().empty());
      // Stage errors come before any repository status line is printed.
      EXPECT_TRUE(r.err.starts_with("Error: ")) << "before the repository lines: " << r.err;
    } else {
      ASSERT_FALSE(Calls().empty());
      EXPECT_EQ(Calls().back(), c.runLine);
    }
  }
}

// Each case combines several problems, so the one error that wins shows which check comes first.
// In every case no tool may be started.
TEST_F(RunLocal, TheOrderOfTheChecks) {
  struct Case {
    const char* name;
    std::string config;  // empty: no git repository around the working folder
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole standard error, or its start when it ends with "..."
  } cases[] = {
      {"outside a repository, whatever the arguments", "", {"run-local", "a", "b", "c", "--env", "Dev"}, 2,
       kErr + "not inside a git repository: ..."},
      {"too many arguments before the env stage", R"({"category":"apps","techStack":"flutter"})",
       {"run-local", "a", "b", "c", "--env", "Dev", "-v", "x"}, 1,
       kErr + "too many arguments (expected at most 2 positional args)\n"},
      {"the target before the device", R"({"category":"apps","techStack":"flutter"})",
       {"run-local", "iphone", "", "--env", "Dev"}, 1,
       kErr + "\"iphone\" is not a valid run target; use ios-simulator <device> or ios-device <device-id>\n"},
      {"the env stage before the variation", R"({"category":"web","techStack":"nextjs"})",
       {"run-local", "--env", "Dev", "--variation", "blue"}, 1,
       "Error: invalid env \"Dev\" (expected lowercase slug like local, dev, prod)\nUsage:..."},
      {"the variation after the repository lines", R"({"category":"web","techStack":"nextjs","repoId":"r"})",
       {"run-local", "--variation", "blue"}, 1,
       kInfo + "Repository:  (r)\n" + kInfo + "Category: web | Tech stack: nextjs | Project: \n" + kInfo +
           "Environment: local\n" + kErr + "--variation is not available in non-whitelabel projects\n"},
      {"white-label but not per variant", R"({"category":"web","techStack":"nextjs","whitelabel":{"enabled":true}})",
       {"run-local", "-v", "blue"}, 1, kInfo + "Repository:  ()\n..."},
      {"the tool versions before the runner", R"({"category":"web","techStack":"django"})", {"run-local"}, 1,
       kInfo + "Repository:  ()\n" + kInfo + "Category: web | Tech stack: django | Project: \n" + kInfo +
           "Environment: local\n" + kWarn + "No .tool-versions found, skipping tool bootstrap\n" +
           "Error: unsupported tech stack: django\nUsage:..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    support::RunResult r;
    if (c.config.empty()) {
      // The home folder is not a repository, so this is the path where no repository exists.
      r = support::RunBinary(support::VelBinary(), c.args, Env(), "", std::chrono::seconds(60), home.Home().string());
    } else {
      Config(c.config);
      r = Vel(c.args);
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    // A trailing "..." means only the start of stderr is compared.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(Calls().empty()) << tools.Calls();
  }
  // White-label without perVariant gets past the repository lines, and the run ends on this
  // message.
  Config(R"({"category":"web","techStack":"nextjs","whitelabel":{"enabled":true}})");
  auto r = Vel({"run-local", "-v", "blue"});
  EXPECT_TRUE(r.err.ends_with(kErr + "--variation is only allowed in per-variant repositories\n")) << r.err;
}

TEST_F(RunLocal, AVariationRunsTheScriptsAndTheLocalApplyFirst) {
  const std::string W = std::to_string(FreePort());
  Config(R"({"category":"homepage","techStack":"hugo","ports":{"homepage":)" + W +
         R"(},"whitelabel":{"enabled":true,"perVariant":true}})");
  File(".velmora/variants/blue/variant.json", R"({"name":"Blue"})");
  // Each script logs its name, argument, variables and folder.
  const std::string log = (home.Home() / "scripts.log").string();
  // The script appends pipe-separated fields to one log: its name, $1, VARIATION_ID, REPO_ROOT,
  // TECH_STACK and its working folder. It then exits with `status`, so one line shows both the
  // argument and the environment vel gave it.
  auto script = [&](const std::string& name, int status) {
    return "printf '%s|%s|%s|%s|%s|%s\\n' " + name +
           " \"$1\" \"$VARIATION_ID\" \"$REPO_ROOT\" \"$TECH_STACK\" \"$PWD\" >> '" + log + "'\nexit " +
           std::to_string(status) + "\n";
  };
  File("dev-scripts/create-whitelabel-variation.sh", script("create", 0));
  auto r = Vel({"run-local", "--variation", "blue"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string root = Repo().string();
  // The variation is passed both as $1 and as VARIATION_ID, and the script runs from the
  // repository root.
  EXPECT_EQ(support::ReadFile(log), "create|blue|blue|" + root + "|hugo|" + root + "\n");
  EXPECT_EQ(Calls(), std::vector<std::string>{"hugo server --port " + W});
  // The server inherits the variables too.
  const auto seen = core::Split(Seen("hugo"), "\n");
  for (const std::string& line : std::vector<std::string>{"VARIATION_ID=blue", "REPO_ROOT=" + root, "TECH_STACK=hugo"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
  }
  EXPECT_NE(r.err.find(kInfo + "Applying whitelabel variation blue...\n" + kInfo + "Running " + root +
                       "/dev-scripts/create-whitelabel-variation.sh\n"),
            std::string::npos)
      << r.err;

  // With the generated-content script the create script is not run; a failing script ends the tool with its status.
  fs::remove(log);
  // The create script is still on disk, yet only the generated line is logged. Its exit status 7
  // becomes vel's status, and hugo is never started.
  Reset();
  File("dev-scripts/copy-whitelabel-content-generated.sh", script("generated", 7));
  File("dev-scripts/custom/copy-whitelabel-content-custom.sh", script("custom", 0));
  r = Vel({"run-local", "--variation", "blue"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(support::ReadFile(log), "generated|blue|blue|" + root + "|hugo|" + root + "\n");
  EXPECT_TRUE(Calls().empty());

  // A variation without a variant folder fails in the local apply, after the scripts.
  fs::remove(log);
  // With the scripts gone, the variation green fails because .velmora/variants/green is missing,
  // and still nothing is started.
  fs::remove_all(Repo() / "dev-scripts");
  r = Vel({"run-local", "--variation", "green"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: variant directory not found for green\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RunLocal, NativeAndroidBuildsInstallsAndLaunches) {
  const fs::path sdk = home.Home() / "sdk";
  // gradlew is left without execute bits (0644), and the build is still expected to run.
  tools.InstallSDK(sdk);
  const fs::path android = Repo() / "android";
  tools.Record("gradlew", android);
  fs::permissions(android / "gradlew", fs::perms(0644), fs::perm_options::replace);
  // The build leaves its APK where Gradle does, below the folder it runs in.
  const fs::path build = home.Home() / "gradle-build";
  support::WriteFile(build,
                     "#!/bin/sh\n/bin/mkdir -p app/build/outputs/apk/debug && "
                     "echo apk >app/build/outputs/apk/debug/app-debug.apk\n",
                     0755);
  tools.Set("exec/gradlew", build.string());
  const std::string gradle = "android {\n    defaultConfig { applicationId \"com.example.app\" }\n}\n";
  File("android/app/build.gradle", gradle);
  File("android/app/src/main/AndroidManifest.xml",
       "<manifest><application><activity android:name=\".MainActivity\"><intent-filter>\n"
       "<action android:name=\"android.intent.action.MAIN\" />\n"
       "<category android:name=\"android.intent.category.LAUNCHER\" />\n"
       "</intent-filter></activity></application></manifest>\n");
  // android_bundle_id becomes the applicationId of the variation build, and the whole file is
  // copied as app.json into the working copy.
  const std::string variant = R"({"properties":{"android_bundle_id":"com.blue.app","displayName":"Blue"}})";
  File(".velmora/variants/blue/variant.json", variant);
  tools.Set("adb/devices/emulator-5554", "device");
  Config(R"({"category":"apps","techStack":"native-android","whitelabel":{"enabled":true,"perVariant":true}})");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string appID;
    bool workingCopy;  // built in the variation's working copy, not in the checkout
  } cases[] = {
      {"the checkout", {"run", "android-device", "emulator-5554"}, "com.example.app", false},
      {"a variation", {"run-local", "android-device", "emulator-5554", "--variation", "blue"}, "com.blue.app", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // pidof answers 4321, which is then the pid handed to logcat.
    tools.Set("adb/pidof/" + c.appID, "4321\n");
    auto r = Vel(c.args, {{"ANDROID_HOME", sdk.string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path root = Repo();
    if (c.workingCopy) {
      const std::string mark = kInfo + "Native native-android Whitelabel \u2014 workdir ";
      const auto at = r.err.find(mark);
      ASSERT_NE(at, std::string::npos) << r.err;
      const auto from = at + mark.size();
      // The working copy path is read from the stderr line, up to the end of that line.
      root = r.err.substr(from, r.err.find('\n', from) - from);
      EXPECT_TRUE(root.string().starts_with(home.TmpDir().string() + "/")) << root;
      // Below a folder of the user's alone in the temporary folder.
      EXPECT_EQ(support::FileMode(home.TmpDir() / *root.lexically_relative(home.TmpDir()).begin()), 0700);
      EXPECT_NE(r.err.find(kInfo + "Android applicationId: com.blue.app\n"), std::string::npos) << r.err;
      EXPECT_NE(support::ReadFile(root / "android/app/build.gradle").find("applicationId \"com.blue.app\""),
                std::string::npos);
      EXPECT_EQ(support::ReadFile(root / "android/app/src/main/assets/app.json"), variant);
    }
    // The checkout's build.gradle stays untouched in both cases. The variation's id is written
    // only into the copy.
    EXPECT_EQ(support::ReadFile(android / "app/build.gradle"), gradle);
    EXPECT_NE(Seen("gradlew").find("cwd=" + (root / "android").string() + "\n"), std::string::npos);
    const std::string calls = tools.Calls();
    // Everything recorded before the build is skipped, and the comparison starts at the first
    // gradlew call.
    const auto gradlew = calls.find("gradlew ");
    ASSERT_NE(gradlew, std::string::npos) << calls;
    // The expected order is: build for the serial, install (-r -t -d) the APK found in the tree
    // that was built, start <id>/<id>.MainActivity from the manifest's .MainActivity, clear
    // logcat, look up the pid, then stream logcat for that pid.
    EXPECT_EQ(calls.substr(gradlew),
              "gradlew -Pandroid.injected.device.serial=emulator-5554 --no-daemon :app:assembleDebug\n"
              "adb -s emulator-5554 install -r -t -d " +
                  (root / "android/app/build/outputs/apk/debug/app-debug.apk").string() + "\n" +
                  "adb -s emulator-5554 shell am start -n " + c.appID + "/" + c.appID + ".MainActivity\n" +
                  "adb -s emulator-5554 logcat -c\n" + "adb -s emulator-5554 shell pidof -s " + c.appID + "\n" +
                  "adb -s emulator-5554 logcat -v color --pid 4321\n");
    EXPECT_NE(r.err.find(kInfo + "Streaming logcat for " + c.appID + " (pid 4321, Ctrl+C to stop)...\n"),
              std::string::npos)
        << r.err;
  }

  // The build's own status is the tool's.
  fs::remove(tools.Scenario() / "exec/gradlew");
  tools.Set("status/gradlew", "5");
  auto r = Vel({"run-local", "android-device", "emulator-5554"}, {{"ANDROID_HOME", sdk.string()}});
  EXPECT_EQ(r.status, 5) << r.err;
}

// A stop request (what a process manager or an editor's stop button sends to
// the tool alone, or Ctrl+C to the whole group) ends npm, its shell and the
// development server with the tool, and the port is free for the next run.
TEST_F(RunLocal, AStopRequestEndsTheDevelopmentServerWithTheTool) {
  // The server is a grandchild of the stand-in's shell: npm, sh -c, the
  // stand-in and node each have a process of their own.
  tools.Set("devserver.sh",
            "#!/bin/sh\n"
            "node -e 'require(\"net\").createServer().listen(+process.argv[1], \"127.0.0.1\", "
            "() => console.log(\"listening\"))' \"$4\" &\n"
            "wait\n");
  // Set writes a plain file, so the script needs execute rights before it can be run as
  // exec/devserver.
  fs::permissions(tools.Scenario() / "devserver.sh", fs::perms::owner_all);
  tools.Set("exec/devserver", (tools.Scenario() / "devserver.sh").string());
  Node(R"("dev":"devserver next dev")");
  // Every process of a run inherits this entry, so ProcessesWith(mark) finds whatever survives.
  const std::string mark = std::string(support::StandIns::kVariable) + "=" + tools.Scenario().string();
  struct Case {
    int sig;
    bool group;  // to the tool's whole process group, as a terminal's Ctrl+C
  };
  // Each signal is sent both to the tool alone and to its whole process group, six runs in all.
  for (Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true},
                 Case{SIGINT, true}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.sig << (c.group ? " to the group" : " to the tool"));
    const int W = FreePort();
    Config(R"({"category":"web","techStack":"nextjs","ports":{"web":)" + std::to_string(W) + "}}");
    support::Child vel(support::VelBinary(), {"run-local"}, Env(), {.cwd = Repo().string()});
    ASSERT_TRUE(vel.Started()) << vel.StartError();
    ASSERT_TRUE(vel.Pump([](const std::string& out) { return out.find("listening\n") != std::string::npos; },
                         std::chrono::seconds(60)))
        << vel.out << vel.err;
    // If the port could be bound here, the server would not really be holding it.
    ASSERT_FALSE(Listener(W).Port() > 0) << "the server holds the port";
    // A negative pid signals the process group whose id is vel's pid.
    ASSERT_EQ(::kill(c.group ? -vel.Pid() : vel.Pid(), c.sig), 0);
    // The expected exit status is 128 plus the signal number, e.g. SIGTERM (15) gives 143.
    EXPECT_EQ(vel.Wait(std::chrono::seconds(30)), 128 + c.sig) << vel.err;
    // The tool has ended; what it started must be gone with it (a moment for
    // the kernel to take the killed ones down).
    std::vector<int> left;
    // Polls for up to 100 × 50 ms = 5 s.
    for (int i = 0; i < 100; ++i) {
      left = ProcessesWith(mark);
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // gtest evaluates the streamed message only when the expectation fails, so left.front() is
    // never called on an empty vector.
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the run survived, the first " << left.front();
    // Survivors are killed so that they cannot hold ports or appear in the next case's scan.
    for (int pid : left) ::kill(pid, SIGKILL);
    // The port must be bindable again once the run has ended.
    EXPECT_GT(Listener(W).Port(), 0) << "port " << W << " is still bound";
  }
}

}  // namespace
}  // namespace vel::runlocal_e2e
