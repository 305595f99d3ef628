// A stop of the tool's whole process group (a terminal or pane closing, a
// process manager, `docker stop`) while `vel run-local` runs a development
// server that npm started and that does not end on the signal: npm ends
// first and leaves the server behind, which must still end with the tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Binds 127.0.0.1:port (0: one the system picks) and gives the port, or 0
// when it is taken; the socket is closed again.
int Bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int got = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    got = ntohs(addr.sin_port);
  }
  ::close(fd);
  return got;
}

bool Exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// What a server does with the stop signals (TERM, INT and HUP alike).
constexpr const char* kIgnores = "() => {}";
constexpr const char* kOutlasts = "() => setTimeout(() => process.exit(0), 120000)";

TEST(LeftBehindServer, AStopOfTheWholeGroupEndsTheServerThatNpmLeftBehind) {
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
  support::TempHome home;
  const fs::path bin = home.Home() / "bin", repo = home.Home() / "repo";
  fs::create_directories(bin);
  for (const char* real : {"git", "node", "sh"}) {
    auto path = executil::SystemRunner().LookPath(real);
    ASSERT_TRUE(path) << real << " is needed";
    fs::create_symlink(*path, bin / real);
  }
  support::EnvMap env = home.Env();
  env["PATH"] = bin.string();
  auto init = support::RunBinary((bin / "git").string(), {"init", "-q", repo.string()}, env);
  ASSERT_EQ(init.status, 0) << init.err;
  support::WriteFile(repo / "package.json", R"({"name":"fixture","scripts":{"dev":"next dev"}})");
  fs::create_directories(repo / "node_modules");
  fs::last_write_time(repo / "node_modules", fs::last_write_time(repo / "package.json") + std::chrono::hours(1));
  const fs::path pidFile = home.Home() / "server.pid";

  struct Case {
    const char* name;
    int sig;
    const char* onStop;  // the server's handler of the stop signals
  } cases[] = {
      {"terminate, a server that ignores it", SIGTERM, kIgnores},
      {"terminate, a server that takes long to stop", SIGTERM, kOutlasts},
      {"interrupt, as a terminal's Ctrl+C", SIGINT, kIgnores},
      {"hang-up, as a closing terminal", SIGHUP, kIgnores},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `npm run dev -- --port N`: npm starts the server and waits for it; the
    // signal ends npm (a shell, with the default actions), not the server.
    support::WriteFile(bin / "npm",
                       std::string("#!/bin/sh\n"
                                   "node -e 'for (const s of [\"SIGTERM\", \"SIGINT\", \"SIGHUP\"]) process.on(s, ") +
                           c.onStop +
                           ");\n"
                           "require(\"net\").createServer().listen(+process.argv[1], \"127.0.0.1\", "
                           "() => console.log(\"listening\"))' \"$5\" &\n"
                           "echo $! >'" + pidFile.string() + "'\n"
                           "wait\n",
                       0755);
    fs::remove(pidFile);
    const int port = Bind(0);
    ASSERT_GT(port, 0);
    support::WriteFile(repo / ".velmora" / "run-local.json",
                       R"({"category":"web","techStack":"nextjs","ports":{"web":)" + std::to_string(port) + "}}");
    // The tool leads a process group of its own, as in a terminal or a container.
    support::Child vel(support::VelBinary(), {"run-local"}, env, {.cwd = repo.string()});
    ASSERT_TRUE(vel.Started()) << vel.StartError();
    ASSERT_TRUE(vel.Pump([](const std::string& out) { return out.find("listening\n") != std::string::npos; },
                         std::chrono::seconds(60)))
        << vel.out << vel.err;
    const pid_t server = std::stoi(support::ReadFile(pidFile));
    ASSERT_EQ(Bind(port), 0) << "the server holds the port";
    ASSERT_EQ(::kill(-vel.Pid(), c.sig), 0);
    EXPECT_EQ(vel.Wait(std::chrono::seconds(30)), 128 + c.sig) << vel.err;
    // Ended, and reaped, before the tool exited.
    const bool left = Exists(server);
    EXPECT_FALSE(left) << "the server " << server << " outlived the tool";
    EXPECT_EQ(Bind(port), port) << "port " << port << " is still held";
    if (left) ::kill(server, SIGKILL);
  }
}

}  // namespace
}  // namespace vel
