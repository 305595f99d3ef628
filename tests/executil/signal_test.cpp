#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The probe runs "sh -c <script>" through RunInteractive; the script writes
// "ready" on the shared stdout once the child runs.
struct Probe {
  pid_t pid = -1;
  int out = -1;
  std::string seen;

  explicit Probe(const std::string& script) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::string prog = VEL_INTERACTIVE_PROBE;
    std::vector<std::string> args = {prog, "sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Probe() {
    if (out >= 0) ::close(out);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ReadUntil(const std::string& marker) {
    char buf[256];
    while (seen.find(marker) == std::string::npos) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads to the end of output (every writer gone) and reaps the probe.
  int Finish() {
    ReadUntil("\x01never");
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

TEST(RunInteractiveSignals, RequestKillsChildAndCallReturns) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto start = std::chrono::steady_clock::now();
    Probe p("echo ready; exec sleep 30");
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.ReadUntil("ready\n")) << p.seen;
    ASSERT_EQ(::kill(p.pid, sig), 0);
    int status = p.Finish();
    // The tool went on after the call (it printed and exited 0), the child
    // got killed (its end closed the shared output), well before 30 s.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(p.seen, "ready\nreturned: signal: killed\n") << "signal " << sig;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(RunInteractiveSignals, FailingChildEndsTheTool) {
  struct Case {
    std::string script;
    int status;
  };
  const Case cases[] = {{"exit 5", 5}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}, {"exit 0", 0}};
  for (const auto& c : cases) {
    Probe p(c.script);
    ASSERT_GT(p.pid, 0);
    int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << c.script;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.script;
    // Nothing of the caller runs after a failing child.
    EXPECT_EQ(p.seen, c.status == 0 ? "returned: ok\n" : "") << c.script;
  }
}

}  // namespace
