#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

using vel::support::Child;

// The probe runs "sh -c <script>" through an interactive run; the script
// writes "ready" on the shared standard output once the child runs.
struct Probe : Child {
  explicit Probe(const std::string& script)
      : Child(VEL_INTERACTIVE_PROBE, {"sh", "-c", script}, vel::support::ProcessEnv(), {.shareStderr = true}) {}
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

}  // namespace
