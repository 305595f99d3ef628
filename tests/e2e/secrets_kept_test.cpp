// `secrets encrypt` and `secrets repair` killed with SIGKILL the moment sops
// has written its whole encryption, before the tool could tidy up after it
// (the stand-in sops kills its parent then). The next command finds the run's
// own finished encryption and keeps nothing; when another file was put in
// its place or the developer wrote over it, the bytes the run started from
// are kept aside, and the warning says what the copy holds and how to delete
// it. The home's name has a blank and an apostrophe, so the delete command
// has to quote the copy's path.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "secrets_fixture.h"

namespace vel::e2e::kept {
namespace {

namespace fs = std::filesystem;
using support::RunResult;

using gitops::kMine;
using gitops::kRel;
using gitops::kSecrets;
using gitops::kSopsYaml;
const std::string kTypedLater = "app:\n    name: demo\n    db_password: typed-after-the-kill\napi_token: abc123\n";

class StoppedSecretsRuns : public gitops::SignedInWithStandIn {
 public:
  StoppedSecretsRuns() : SignedInWithStandIn("Dev O'Neil") {}

  void SetUp() override {
    SignedInWithStandIn::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The GitOps repository with its secrets encrypted and committed.
    Git({"init", "-q", "-b", "main", Repo().string()}, home.Home());
    support::WriteFile(Repo() / ".sops.yaml", kSopsYaml);
    support::WriteFile(Repo() / ".velmora" / "run-local.json", R"({"category":"gitops","techStack":"gitops"})");
    support::WriteFile(Custom(), kSecrets);
    auto enc = Vel({"secrets", "encrypt", kRel});
    ASSERT_EQ(enc.status, 0) << enc.err;
    Git({"add", "-A"}, Repo());
    Git({"commit", "-q", "-m", "secrets"}, Repo());
    committed = support::ReadFile(Custom());
  }

  fs::path Repo() const { return home.Home() / "work" / "gitops"; }
  fs::path Custom() const { return Repo() / kRel; }
  RunResult Vel(const std::vector<std::string>& args) const {
    auto r = support::RunBinary(support::VelBinary(), args, Env(), "", std::chrono::seconds(60), Repo().string());
    ExpectNoSanitizerReport(r);
    return r;
  }

  std::string committed;
  mutable std::string atKill;
};

// The committed encryption with db_password in the clear again: sops no
// longer decrypts it, and `repair` encrypts the whole file anew.
std::string withPlaintextPassword(const std::string& encrypted) {
  std::string text = encrypted;
  const auto at = text.find("db_password: ENC[");
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return text;
  const auto end = text.find('\n', at);
  text.replace(at, end - at, "db_password: typed-in-clear");
  return text;
}

struct StoppedCase {
  const char* name;
  const char* command;  // encrypt (the developer's plaintext) or repair (a plaintext field in the encryption)
  std::function<void(const StoppedSecretsRuns&)> then;         // what the developer did after the kill
  std::function<std::string(const StoppedSecretsRuns&)> want;  // the file afterwards
  const char* holds;  // the kept copy's warning, "holds" or "may hold"; nullptr: nothing is kept
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class KilledAfterSops : public StoppedSecretsRuns, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(KilledAfterSops, OnlyWhatTheRunDidNotFinishIsKept) {
  const StoppedCase& c = GetParam();
  const std::string earlier = std::string(c.command) == "encrypt" ? kMine : withPlaintextPassword(committed);
  support::WriteFile(Custom(), earlier);
  support::WriteFile(Scenario() / "kill-parent-after-encrypt", "1");
  auto killed = Vel({"secrets", c.command, kRel});
  fs::remove(Scenario() / "kill-parent-after-encrypt");
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  atKill = support::ReadFile(Custom());
  ASSERT_NE(atKill.find("db_password: ENC["), std::string::npos) << atKill;
  ASSERT_EQ(Entries(Journals()).size(), 1u);
  if (c.then) c.then(*this);

  auto next = Vel({"secrets", "status"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(support::ReadFile(Custom()), c.want(*this)) << next.err;
  EXPECT_TRUE(Entries(Journals()).empty());
  auto kept = Entries(Kept());
  if (c.holds == nullptr) {
    EXPECT_TRUE(kept.empty()) << next.err;
    EXPECT_EQ(next.err.find(support::kWarn), std::string::npos) << next.err;
    return;
  }

  // Kept aside in a private folder, and the warning says how to delete it once checked.
  ASSERT_EQ(kept.size(), 1u) << next.err;
  EXPECT_EQ(support::ReadFile(kept[0]), earlier);
  EXPECT_EQ(fs::status(Kept()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(next.err.find(support::kWarn + Custom().string() + " was changed since a run that was stopped left it"),
            std::string::npos)
      << next.err;
  EXPECT_NE(next.err.find("kept in " + kept[0].string() + ". That copy " + c.holds +
                          " decrypted values: once you have checked it, delete it ("),
            std::string::npos)
      << next.err;
  const auto from = next.err.find("delete it (");
  const auto to = next.err.rfind(").");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << next.err;
  const std::string remove = next.err.substr(from + 11, to - from - 11);
  auto ran = support::RunBinary("/bin/sh", {"-c", remove}, Env(), "", std::chrono::seconds(30), Repo().string());
  EXPECT_EQ(ran.status, 0) << remove << ": " << ran.err;
  EXPECT_FALSE(fs::exists(kept[0])) << remove;
  EXPECT_TRUE(fs::is_directory(Kept()));
}

INSTANTIATE_TEST_SUITE_P(
    Stopped, KilledAfterSops,
    ::testing::Values(StoppedCase{"encrypt, nothing done since", "encrypt", nullptr,
                                  [](const StoppedSecretsRuns& w) { return w.atKill; }, nullptr},
                      StoppedCase{"repair, nothing done since", "repair", nullptr,
                                  [](const StoppedSecretsRuns& w) { return w.atKill; }, nullptr},
                      StoppedCase{"encrypt, then a checkout put the committed file in its place", "encrypt",
                                  [](const StoppedSecretsRuns& w) {
                                    w.Git({"checkout", "--", kRel}, w.Repo());
                                  },
                                  [](const StoppedSecretsRuns& w) { return w.committed; }, "holds"},
                      StoppedCase{"repair, then the developer wrote over it", "repair",
                                  [](const StoppedSecretsRuns& w) { support::WriteFile(w.Custom(), kTypedLater); },
                                  [](const StoppedSecretsRuns&) { return kTypedLater; }, "may hold"}));

}  // namespace
}  // namespace vel::e2e::kept
