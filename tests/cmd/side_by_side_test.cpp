// Two in-process runs of the whole tree at the same time, each on a thread of
// its own: every run writes only to its own streams and reads only its own
// environment, so what it prints is what it prints alone.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/handler.h"
#include "cmd/root.h"
#include "core/context.h"
#include "support/support.h"
#include "velapi/client.h"

namespace vel::cmd {
namespace {

// One side: its own environment, streams and (strict) runner.
struct Side {
  explicit Side(const std::string& workdir)
      : proc(support::EnvMap{{"WORKDIR", workdir}, {"VEL_CLI_DISABLE_AUTO_UPDATE", "1"}}) {}

  support::RunResult Vel(const std::vector<std::string>& argv) {
    return proc.Run([&] {
      Deps deps{proc.Context(), runner,
                [](const Deps&) -> Result<std::shared_ptr<velapi::Client>> { return Fail("no backend"); }};
      const int status = Invoke(deps.ctx, [&] { return NewRootCmd("0.10.1", "72", deps)->Execute(deps.ctx, argv); });
      if (status != 0) core::Exit(status);
    });
  }

  support::InProcess proc;
  support::RunnerStub runner;
};

TEST(SideBySide, TwoRunsAtOnceKeepToThemselves) {
  // Help whose defaults come from the environment, a status line and a listing,
  // a parser error with its usage, the version: each stream and the exit status.
  const std::vector<std::vector<std::string>> commands = {
      {"app", "whitelabel", "prepare", "--help"},
      {"devices", "list", "--platform", "ios"},
      {"devices", "list", "--bogus"},
      {"--version"},
  };
  Side a("/work/side-a"), b("/work/side-b");
  // What each command gives when it runs alone.
  std::vector<support::RunResult> alone;
  for (const auto& argv : commands) alone.push_back(a.Vel(argv));
  ASSERT_NE(alone[0].out.find("(default \"/work/side-a\")"), std::string::npos) << alone[0].out;
  EXPECT_EQ(alone[1].err, "\u26A0\uFE0F iOS devices are only available on macOS.\n");
  EXPECT_EQ(alone[2].status, 1);
  EXPECT_TRUE(alone[2].err.starts_with("Error: unknown flag: --bogus\n")) << alone[2].err;
  EXPECT_EQ(alone[3].out, "vel version 0.10.1-72\n");

  std::atomic<int> ready{0};
  auto side = [&](Side& s, const std::string& own, const std::string& other, std::vector<std::string>& faults) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 25; ++round) {
      for (std::size_t i = 0; i < commands.size(); ++i) {
        auto r = s.Vel(commands[i]);
        std::string want = alone[i].out;
        for (auto at = want.find("/work/side-a"); at != std::string::npos; at = want.find("/work/side-a", at + 1)) {
          want.replace(at, own.size(), own);
        }
        if (r.status != alone[i].status || r.out != want || r.err != alone[i].err ||
            r.out.find(other) != std::string::npos) {
          faults.push_back(commands[i][0] + " #" + std::to_string(i) + ": status " + std::to_string(r.status) +
                           "\nout: " + r.out + "\nerr: " + r.err);
          return;
        }
      }
    }
  };
  std::vector<std::string> faultsA, faultsB;
  std::thread ta(side, std::ref(a), "/work/side-a", "/work/side-b", std::ref(faultsA));
  std::thread tb(side, std::ref(b), "/work/side-b", "/work/side-a", std::ref(faultsB));
  ta.join();
  tb.join();
  EXPECT_TRUE(faultsA.empty()) << faultsA.front();
  EXPECT_TRUE(faultsB.empty()) << faultsB.front();
}

}  // namespace
}  // namespace vel::cmd
