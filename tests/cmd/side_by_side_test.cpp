// Two in-process runs of the whole tree at the same time, each on a thread of
// its own: every run writes only to its own streams, reads only its own
// environment and keeps its state files in the folders that environment
// names, so what it prints is what it prints alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/credentials.h"
#include "cmd/handler.h"
#include "cmd/root.h"
#include "core/context.h"
#include "core/filepath.h"
#include "support/support.h"
#include "velapi/client.h"

namespace vel::cmd {
namespace {

// One side: its own environment, streams and (strict) runner.
struct Side {
  explicit Side(const std::string& workdir)
      : Side(support::EnvMap{{"WORKDIR", workdir}, {"VEL_CLI_DISABLE_AUTO_UPDATE", "1"}}) {}
  explicit Side(support::EnvMap env) : proc(std::move(env)) {}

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

// A user of the tree: a home of its own (configuration, cache and temporary
// folders inside) and a loopback backend that knows the user.
struct User {
  explicit User(std::string who) : name(std::move(who)), side(home.Env()) {
    backend.Always(
        "GET", "/auth/me", 200,
        R"({"id":"u","username":")" + name + R"(","email":")" + name + R"(@example.test","name":")" + name + R"("})");
  }
  // Everything written below the home, one file after another.
  std::string Written() const {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.Home())) {
      if (e.is_regular_file()) all += support::ReadFile(e.path()) + "\n";
    }
    return all;
  }

  std::string name;
  support::TempHome home;
  support::FakeServer backend;
  Side side;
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

// Sign-ins at the same time: each run saves its key in the configuration
// folder of its own environment, and what it reads back from there (the key
// sent, the backend asked) is its own.
TEST(SideBySide, SignInsAtOnceKeepToTheirOwnFolders) {
  User a("ann"), b("bob");
  constexpr int kRounds = 25;
  std::atomic<int> ready{0};
  auto side = [&](User& u, std::vector<std::string>& faults) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      const std::string key = u.name + "-key-" + std::to_string(round);
      auto login =
          u.side.Vel({"login", "--api-key", key, "--backend-url", u.backend.URL(), "--org-id", "org-" + u.name});
      auto who = u.side.Vel({"whoami"});
      const auto sent = u.backend.Requests();
      if (login.status != 0 ||
          login.err != support::kOK + "Logged in to " + u.backend.URL() + " as org org-" + u.name + ".\n" ||
          who.status != 0 ||
          who.out != "User: " + u.name + " (" + u.name + "@example.test)\nOrganization:  (org-" + u.name +
                         ")\nBackend: " + u.backend.URL() + "\n" ||
          sent.empty() || sent.back().Header("Authorization") != "Bearer " + key) {
        faults.push_back("round " + std::to_string(round) + "\nlogin: " + login.err + "\nwhoami: " + who.out + who.err);
        return;
      }
    }
  };
  std::vector<std::string> faultsA, faultsB;
  std::thread ta(side, std::ref(a), std::ref(faultsA));
  std::thread tb(side, std::ref(b), std::ref(faultsB));
  ta.join();
  tb.join();
  EXPECT_TRUE(faultsA.empty()) << faultsA.front();
  EXPECT_TRUE(faultsB.empty()) << faultsB.front();
  for (const auto& [own, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    SCOPED_TRACE(own->name);
    const std::string last = own->name + "-key-" + std::to_string(kRounds - 1);
    const std::filesystem::path state = own->home.ConfigDir() / "vel";
    EXPECT_NE(support::ReadFile(state / auth::kCredentialsFile).find(last), std::string::npos);
    EXPECT_NE(support::ReadFile(state / auth::kProfilesFile).find(last), std::string::npos);
    const std::string written = own->Written();
    EXPECT_EQ(written.find(other->name + "-key-"), std::string::npos) << written;
    EXPECT_EQ(written.find(other->backend.URL()), std::string::npos) << written;
  }
}

// Two runs at once in different working folders: each checks the backend
// layout of its own folder, never the other's or the process's.
TEST(SideBySide, EachRunInItsOwnWorkingFolder) {
  support::TempDir complete, partial;
  support::WriteFile(complete / "package.json", "{}");
  support::WriteFile(complete / "src" / "main.ts", "");
  support::WriteFile(partial / "package.json", "{}");
  Side a(support::EnvMap{}), b(support::EnvMap{});
  a.proc.dir = complete.Str();
  b.proc.dir = partial.Str();
  const std::vector<std::string> check = {"backend", "check"};
  const support::RunResult aloneA = a.Vel(check), aloneB = b.Vel(check);
  EXPECT_EQ(aloneA.status, 0);
  auto shown = [](const support::TempDir& d) { return core::CleanPath(core::HostPathStyle(), d.Str()); };
  EXPECT_EQ(aloneA.err, support::kInfo + "Backend check in " + shown(complete) + "\n" + support::kOK +
                           "Backend-Layout ist g\u00FCltig.\n");
  EXPECT_EQ(aloneB.status, 1);
  EXPECT_TRUE(aloneB.err.starts_with(support::kInfo + "Backend check in " + shown(partial) + "\n")) << aloneB.err;
  EXPECT_NE(aloneB.err.find("src/main.ts: Datei fehlt"), std::string::npos) << aloneB.err;

  std::atomic<int> ready{0};
  auto side = [&](Side& s, const support::RunResult& alone, std::vector<std::string>& faults) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < 25; ++round) {
      auto r = s.Vel(check);
      if (r.status != alone.status || r.out != alone.out || r.err != alone.err) {
        faults.push_back("round " + std::to_string(round) + ": status " + std::to_string(r.status) + "\nerr: " + r.err);
        return;
      }
    }
  };
  std::vector<std::string> faultsA, faultsB;
  std::thread ta(side, std::ref(a), std::cref(aloneA), std::ref(faultsA));
  std::thread tb(side, std::ref(b), std::cref(aloneB), std::ref(faultsB));
  ta.join();
  tb.join();
  EXPECT_TRUE(faultsA.empty()) << faultsA.front();
  EXPECT_TRUE(faultsB.empty()) << faultsB.front();
}

}  // namespace
}  // namespace vel::cmd
