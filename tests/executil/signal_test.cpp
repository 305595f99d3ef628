#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/temp.h"

namespace {

using vel::support::Child;

// The probe runs "sh -c <script>" through an interactive run; the script
// writes "ready" on the shared standard output once the child runs.
struct Probe : Child {
  explicit Probe(const std::string& script, const vel::support::EnvMap& extra = {})
      : Child(VEL_INTERACTIVE_PROBE, {"sh", "-c", script}, WithExtra(extra), {.shareStderr = true}) {}
  static vel::support::EnvMap WithExtra(const vel::support::EnvMap& extra) {
    auto env = vel::support::ProcessEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  bool ReadUntil(const std::string& marker) {
    return Pump([&](const std::string& out) { return out.find(marker) != std::string::npos; }, std::chrono::seconds(20));
  }
  // Reads to the end of output (every writer gone) and reaps the probe.
  int Finish() { return Child::Finish("", std::chrono::seconds(60)).status; }
};

TEST(RunInteractiveSignals, RequestKillsChildAndCallReturns) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    auto start = std::chrono::steady_clock::now();
    Probe p("echo ready; exec sleep 30");
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.ReadUntil("ready\n")) << p.out;
    ASSERT_EQ(::kill(p.Pid(), sig), 0);
    int status = p.Finish();
    // The tool went on after the call (it printed and exited 0), the child
    // got killed (its end closed the shared output), well before 30 s.
    EXPECT_EQ(status, 0) << "signal " << sig;
    EXPECT_EQ(p.out, "ready\nreturned: signal: killed\n") << "signal " << sig;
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
    ASSERT_TRUE(p.Started()) << p.StartError();
    int status = p.Finish();
    EXPECT_EQ(status, c.status) << c.script;
    // Nothing of the caller runs after a failing child.
    EXPECT_EQ(p.out, c.status == 0 ? "returned: ok\n" : "") << c.script;
  }
}

// Whether the process has ended (gone, or a zombie nobody reaped) within 10 s.
bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 1, 3) == " Z ") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A stop request to the tool alone ends what the child started too, not only
// the child (a dev server under npm's shell).
TEST(RunInteractiveSignals, RequestEndsTheChildsTree) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    vel::support::TempDir dir;
    const std::string pidFile = (dir.Path() / "grandchild").string();
    Probe p("sleep 300 & echo $! >" + pidFile + "; echo ready; wait");
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.ReadUntil("ready\n")) << p.out;
    pid_t grandchild = std::stoi(vel::support::ReadFile(pidFile));
    ASSERT_EQ(::kill(p.Pid(), sig), 0);
    // Before the probe's output is read to its end: a grandchild left running holds it.
    EXPECT_TRUE(EndsSoon(grandchild)) << "signal " << sig;
    ::kill(grandchild, SIGKILL);
    EXPECT_EQ(p.Finish(), 0) << "signal " << sig;
    EXPECT_EQ(p.out, "ready\nreturned: signal: killed\n") << "signal " << sig;
  }
}

// Whether the process runs (it exists and is not a zombie).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 1, 3) != " Z ";
}

// What the child's tree left behind when its parent ended first (a dev server
// whose npm is gone) is the tool's to end: a stop ends it with the child and
// reaps it while the tool goes on. A daemon that went to a session of its own
// stays, and another runner's child that ends meanwhile keeps its own status.
TEST(RunInteractiveSignals, WhatTheTreeLeftBehindEndsWithIt) {
  struct Case {
    const char* name;
    std::string leave;   // started in a subshell of the child that ends at once, away from the probe's output
    std::string beside;  // a script run beside the call ($1: a file for a pid)
    bool ends;           // what was left ends with the child
    std::string out;     // the probe's output after "ready\nreturned: signal: killed\n"; %d: the pid left
  };
  const Case cases[] = {
      {"a job that ignores the stop", "(trap '' TERM INT HUP; exec sleep 300) >/dev/null 2>&1 &", "", true,
       "children:\n"},
      {"a daemon in a session of its own", "setsid sleep 300 >/dev/null 2>&1 &", "", false, "children: %d\n"},
      {"beside another runner's child that ends meanwhile",
       "(trap '' TERM INT HUP; exec sleep 300) >/dev/null 2>&1 &",
       "setsid sleep 300 & echo $! >\"$1\"; exit 7", true, "beside: exit status 7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vel::support::TempDir dir;
    const std::string pidFile = (dir.Path() / "left").string(), besideFile = (dir.Path() / "beside").string();
    vel::support::EnvMap extra{{"VEL_PROBE_CHILDREN", "1"}};
    if (!c.beside.empty()) extra["VEL_PROBE_BESIDE"] = "set -- '" + besideFile + "'; " + c.beside;
    Probe p("( " + c.leave + " echo $! >" + pidFile + " ); echo ready; exec sleep 300", extra);
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.ReadUntil("ready\n")) << p.out;
    const pid_t left = std::stoi(vel::support::ReadFile(pidFile));
    ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    ASSERT_TRUE(p.ReadUntil("returned: ")) << p.out;
    if (!c.beside.empty()) {
      // The other child ended long ago, unreaped while what it left holds
      // its output open; once that goes, its runner reaps it.
      for (int i = 0; i < 200 && !std::filesystem::exists(besideFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const pid_t other = std::stoi(vel::support::ReadFile(besideFile));
      if (Running(other)) ::kill(other, SIGKILL);
    }
    EXPECT_EQ(p.Finish(), 0);
    std::string out = c.out;
    if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(left));
    EXPECT_TRUE(p.out.starts_with("ready\nreturned: signal: killed\n" + out)) << p.out;
    if (c.ends) {
      EXPECT_FALSE(Running(left));
    } else {
      EXPECT_TRUE(Running(left));
    }
    if (Running(left)) ::kill(left, SIGKILL);
  }
}

// The probe as the session leader of a pseudo-terminal, the foreground of its
// controlling terminal, as a developer runs the tool.
class TerminalProbe {
 public:
  explicit TerminalProbe(const std::string& script) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execl(VEL_INTERACTIVE_PROBE, VEL_INTERACTIVE_PROBE, "sh", "-c", script.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~TerminalProbe() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  pid_t Pid() const { return pid_; }
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Reads the terminal until the marker shows (or it closes, or 20 s pass).
  bool ReadUntil(const std::string& marker) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find(marker) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out.find(marker) != std::string::npos;
  }
  // The probe's exit status, or -1 when it still runs after 20 s.
  int Wait() {
    for (int i = 0; i < 400 && status_ < 0; ++i) {
      ReadUntil("\x01never");
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (status_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_;
  }
  std::string out;

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
};

// At a terminal the child keeps the terminal: it is in the foreground group,
// reads what is typed and gets the terminal's Ctrl+C; a stop request to the
// tool alone still ends its whole tree.
TEST(RunInteractiveSignals, AChildAtTheTerminalKeepsItsKeyboardAndItsTreeEnds) {
  struct Case {
    const char* name;
    std::string stop;  // typed on the terminal; empty: SIGTERM to the tool alone
  };
  for (const Case& c : {Case{"Ctrl+C typed", "\x03"}, Case{"terminate to the tool", ""}}) {
    SCOPED_TRACE(c.name);
    vel::support::TempDir dir;
    const std::string pidFile = (dir.Path() / "grandchild").string();
    // Fields 5 and 8 of stat: the process group and the terminal's foreground
    // group. The grandchild ignores the hang-up that the end of the session brings.
    TerminalProbe p("set -- $(cat /proc/$$/stat); echo \"groups $5 $8\"; read line; echo \"got $line\"; "
                    "(trap '' HUP; exec sleep 300) & echo $! >" + pidFile + "; echo ready; wait");
    ASSERT_GT(p.Pid(), 0);
    ASSERT_TRUE(p.ReadUntil("groups ")) << p.out;
    ASSERT_TRUE(p.ReadUntil("\n")) << p.out;
    auto at = p.out.find("groups ");
    std::string groups = p.out.substr(at + 7, p.out.find_first_of("\r\n", at) - at - 7);
    EXPECT_EQ(groups, std::to_string(p.Pid()) + " " + std::to_string(p.Pid())) << p.out;
    p.Type("hello\n");
    ASSERT_TRUE(p.ReadUntil("got hello")) << p.out;
    ASSERT_TRUE(p.ReadUntil("ready")) << p.out;
    pid_t grandchild = std::stoi(vel::support::ReadFile(pidFile));
    const auto stopped = std::chrono::steady_clock::now();
    if (c.stop.empty()) {
      ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    } else {
      p.Type(c.stop);
    }
    EXPECT_EQ(p.Wait(), 0) << p.out;
    EXPECT_NE(p.out.find("returned: signal: "), std::string::npos) << p.out;
    // Ctrl+C reaches the whole group, and a shell's background job ignores
    // it: the shell may be gone before the tool looks, leaving the job to the
    // tool, which ends it too. Nothing then holds the terminal open.
    EXPECT_TRUE(EndsSoon(grandchild));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    ::kill(grandchild, SIGKILL);
  }
}

}  // namespace
