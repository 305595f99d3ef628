// How a command ends: through the entry point's frame, so that destructors run,
// stray exceptions are reported and failed writes to standard output count.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/handler.h"
#include "cmd/root.h"
#include "core/context.h"
#include "executil/executil.h"
#include "output/output.h"
#include "support/support.h"

namespace vel::cmd {
namespace {

// Sets a flag when destroyed: stands for a temporary file or a decrypted copy.
struct Owner {
  bool* gone;
  ~Owner() { *gone = true; }
};

TEST(Invoke, TurnsEveryEndIntoAStatus) {
  struct Case {
    std::string name;
    std::function<Result<void>()> command;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"returns", [] { return Result<void>{}; }, 0, ""},
      {"returns an error (the parser has reported it)", [] { return Result<void>(Fail("x")); }, 1, ""},
      {"dies", [] () -> Result<void> { output::Die(2, "no repository"); }, 2, "\u274C no repository\n"},
      {"exits quietly", [] () -> Result<void> { core::Exit(7); }, 7, ""},
      {"throws", [] () -> Result<void> { throw std::runtime_error("boom"); }, 1, "\u274C internal error: boom\n"},
      {"throws something else", [] () -> Result<void> { throw 42; }, 1,
       "\u274C internal error: unknown exception\n"},
  };
  support::InProcess proc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    auto r = proc.Run([&] { status = Invoke(proc.Context(), c.command); });
    EXPECT_EQ(r.status, 0) << "the exit value left the frame";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Invoke, DestructorsRunWhenACommandDies) {
  support::InProcess proc;
  bool gone = false;
  int status = -1;
  proc.Run([&] {
    status = Invoke(proc.Context(), [&]() -> Result<void> {
      Owner owner{&gone};
      output::Die(1, "failed");
    });
  });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(gone);
}

TEST(Invoke, AFailedWriteToStandardOutputIsAFailure) {
  struct Case {
    std::string name;
    bool commandFails;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a command that succeeded fails", false, 1, "\u274C write /dev/stdout: write failed\n"},
      // Its own error stands; no second report.
      {"a command that failed keeps its status", true, 2, "\u274C own error\n"},
  };
  support::InProcess proc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    auto r = proc.Run([&] {
      status = Invoke(proc.Context(), [&]() -> Result<void> {
        proc.Context().Out() << "data\n";
        proc.Context().Out().setstate(std::ios::badbit);  // as a full disk leaves it
        if (c.commandFails) output::Die(2, "own error");
        return {};
      });
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Must, PassesAFailingInteractiveChildsStatusOn) {
  support::RunnerStub runner;
  runner.Register("^npm run dev$").Exits(130, "signal: interrupt");
  runner.Register("^npm install$").FailsToStart("no npm");
  support::InProcess proc;
  auto child = proc.Run([&] { must(runner.Interactive({}, "npm", {"run", "dev"}, "", {})); });
  EXPECT_EQ(child.status, 130);
  EXPECT_EQ(child.err, "");  // the child has said what went wrong
  auto start = proc.Run([&] { must(runner.Interactive({}, "npm", {"install"}, "", {})); });
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.err, "\u274C start npm: no npm\n");
}

// The real entry point, around a probe tree: an object that owns a folder
// removes it when the command ends through Die; ending on the spot (as the
// tool did before) would leave it behind.
TEST(EntryPoint, AFolderOwnedByAnObjectIsRemovedWhenTheCommandDies) {
  struct Case {
    std::string command;
    bool remains;
    std::string err;  // "%s" stands for the folder
  };
  const Case cases[] = {
      {"hold", false, "\u274C giving up with %s held\n"},
      {"hold-and-end-now", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    support::TempDir dir;
    const auto held = dir / "held";
    auto r = support::RunBinary(VEL_EXIT_PROBE, {c.command, held.string()}, {});
    EXPECT_EQ(r.status, 3);
    std::string err = c.err;
    if (auto at = err.find("%s"); at != std::string::npos) err.replace(at, 2, held.string());
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(std::filesystem::exists(held / "secret.txt"), c.remains);
  }
}

// A thread left running (the update check, a tool call) may hold a lock of the
// system's at the moment the command ends; ending the process must not wait for it.
TEST(EntryPoint, EndsWhileAThreadLeftRunningHoldsALock) {
#ifndef _WIN32
  GTEST_SKIP() << "the process's end here runs nothing that takes a lock";
#endif
  auto r = support::RunBinary(VEL_EXIT_PROBE, {"end-beside-a-held-lock"}, {}, {}, std::chrono::seconds(30));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "\u274C ending\n");
}

TEST(EntryPoint, AStrayExceptionIsReportedWithStatusOne) {
  auto r = support::RunBinary(VEL_EXIT_PROBE, {"throw"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\u274C internal error: boom\n");
}

}  // namespace
}  // namespace vel::cmd
