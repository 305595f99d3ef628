// The state files under concurrent processes: refreshes against a provider
// that rotates refresh tokens, sign-ins while another process refreshes.
// VEL_STRESS_SCALE (default 1) multiplies the counts; bench/state-files.sh
// runs these with large ones.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <random>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


#include "e2e.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::FakeServer;
using support::RotatingIdP;
using support::TempHome;

int Scale() {
  const char* v = std::getenv("VEL_STRESS_SCALE");
  int n = v != nullptr ? std::atoi(v) : 1;
  return n > 0 ? n : 1;
}

void WriteSignedIn(const TempHome& home, const RotatingIdP& idp, const std::string& backend) {
  fs::create_directories(VelDir(home));
  support::WriteFile(VelDir(home) / "gitops-sops-credentials.json",
                     R"({"backendUrl":")" + backend + R"(","accessToken":")" + idp.InitialAccessToken() +
                         R"(","refreshToken":"r0","organizationId":"o1","organizationSlug":"acme"})",
                     0600);
}

// Runs every argument list at once, each in a process of its own.
std::vector<support::RunResult> RunTogether(const std::vector<std::vector<std::string>>& runs, const TempHome& home) {
  std::vector<support::RunResult> results(runs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = Vel(runs[i], home); });
  }
  for (auto& t : threads) t.join();
  return results;
}

TEST(StateFiles, ProcessesRefreshingOneExpiredTokenRefreshOnce) {
  for (int round = 0; round < Scale(); ++round) {
    for (int processes : {2, 10}) {
      SCOPED_TRACE(processes);
      FakeServer backend;
      RotatingIdP idp(backend, 1h);
      TempHome home;
      WriteSignedIn(home, idp, backend.URL());
      std::vector<std::vector<std::string>> runs(static_cast<std::size_t>(processes), {"whoami"});
      auto results = RunTogether(runs, home);
      for (const auto& r : results) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "User: Ann (ann@example.test)\nOrganization: acme (o1)\nBackend: " + backend.URL() + "\n");
      }
      EXPECT_EQ(idp.Refreshes(), 1);
      EXPECT_EQ(idp.Rejected(), 0);
      EXPECT_EQ(TextAt(ReadDocument(VelDir(home) / "gitops-sops-credentials.json"), {"refreshToken"}), "r1");
    }
  }
}

TEST(StateFiles, SignInsWhileAnotherProcessRefreshesLoseNoProfile) {
  const int logins = 24 * Scale();
  FakeServer backend;
  // Tokens inside the five-minute margin: every whoami refreshes.
  RotatingIdP idp(backend, 2min);
  TempHome home;
  fs::create_directories(VelDir(home));
  support::WriteFile(VelDir(home) / "profiles.json",
                     R"({"activeProfile":"p","profiles":{"p":{"backendUrl":")" + backend.URL() +
                         R"(","accessToken":")" + idp.InitialAccessToken() +
                         R"(","refreshToken":"r0","organizationId":"o1","organizationSlug":"acme"}}})",
                     0600);

  std::vector<std::string> refreshErrors;
  std::thread refresher([&] {
    for (int i = 0; i < 6 * Scale(); ++i) {
      auto r = Vel({"whoami", "--profile", "p"}, home);
      if (r.status != 0) refreshErrors.push_back(r.err);
    }
  });
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < logins; ++i) {
    runs.push_back({"login", "--api-key", "K", "--backend-url", backend.URL(), "--org-id", "o1", "--profile",
                    "q" + std::to_string(i)});
  }
  // A few at a time, so the sign-ins overlap the refreshes throughout.
  for (std::size_t at = 0; at < runs.size(); at += 8) {
    std::vector<std::vector<std::string>> batch(runs.begin() + static_cast<long>(at),
                                                runs.begin() + static_cast<long>(std::min(at + 8, runs.size())));
    for (const auto& r : RunTogether(batch, home)) EXPECT_EQ(r.status, 0) << r.err;
  }
  refresher.join();
  for (const auto& e : refreshErrors) ADD_FAILURE() << "refresh: " << e;

  auto store = ReadDocument(VelDir(home) / "profiles.json");
  const auto& profiles = MemberAt(store, {"profiles"});
  EXPECT_TRUE(profiles.IsObject());
  EXPECT_EQ(profiles.Size(), static_cast<std::size_t>(logins) + 1);
  for (int i = 0; i < logins; ++i) EXPECT_NE(profiles.Find("q" + std::to_string(i)), nullptr) << i;
  // The refreshed profile holds the refresh token the provider accepts next.
  EXPECT_EQ(TextAt(store, {"profiles", "p", "refreshToken"}), idp.RefreshToken());
  EXPECT_EQ(idp.Rejected(), 0);
}

// Files beside the two state files that hold one of the keys signed in with,
// whatever their names.
std::vector<std::string> SecretCopies(const TempHome& home) {
  std::vector<std::string> found;
  if (!fs::exists(VelDir(home))) return found;
  for (const auto& e : fs::directory_iterator(VelDir(home))) {
    std::string name = e.path().filename().string();
    if (name == "gitops-sops-credentials.json" || name == "profiles.json" || !e.is_regular_file()) continue;
    if (support::ReadFile(e.path()).find("SECRET-") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(StateFiles, KilledSavesLeaveNoSecretBehind) {
  const int rounds = 12 * Scale();
  TempHome home;
  std::mt19937 random(12345);
  for (int i = 0; i < rounds; ++i) {
    support::Child login(support::VelBinary(),
                         {"login", "--api-key", "SECRET-" + std::to_string(i), "--backend-url", "http://127.0.0.1:1",
                          "--org-id", "o1", "--profile", "q" + std::to_string(i % 3)},
                         home.Env());
    ASSERT_TRUE(login.Started()) << login.StartError();
    // Somewhere in the run: start-up, the saves, or after.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    ::kill(login.Pid(), SIGKILL);
    login.Wait(10s);
    // Whatever was cut short, the files are whole.
    for (const char* name : {"gitops-sops-credentials.json", "profiles.json"}) {
      fs::path file = VelDir(home) / name;
      if (fs::exists(file)) {
        EXPECT_TRUE(json::Parse(support::ReadFile(file)).has_value()) << name;
      }
    }
  }
  // The next save, and logout, leave no temporary copy of the secrets.
  auto again = Vel({"login", "--api-key", "SECRET-next", "--backend-url", "http://127.0.0.1:1", "--org-id", "o1"}, home);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(SecretCopies(home), std::vector<std::string>{});
  auto out = Vel({"logout"}, home);
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(SecretCopies(home), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(VelDir(home) / "gitops-sops-credentials.json"));
}

}  // namespace
}  // namespace vel::e2e
