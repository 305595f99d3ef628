// A secrets run killed with kill -9 while sops encrypts, and what the next
// `secrets` command or gate run does with its journal after the developer
// went on working: the journal is written back only while the file still
// holds what the killed run left there; anything newer stays, and the bytes
// the run found are kept aside. A real git remote (a local bare repository),
// a teammate's clone and the stand-in sops made slow at chosen moments.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "secrets_fixture.h"

namespace vel::e2e::journal {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::RunResult;

using gitops::kMine;
using gitops::kNamespace;
using gitops::kRel;
using gitops::kSecrets;
using gitops::kServer;
using gitops::kSopsYaml;
const std::string kTheirs = "app:\n    name: demo\n    db_password: teammates-newer\napi_token: abc123\n";

class SecretsJournal : public gitops::SignedInWithStandIn {
 public:
  void SetUp() override {
    SignedInWithStandIn::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The project's GitOps repository, its secrets encrypted and pushed.
    Git({"init", "-q", "--bare", "-b", "main", Remote().string()}, home.Home());
    Git({"clone", "-q", Remote().string(), Seed().string()}, home.Home());
    support::WriteFile(Seed() / ".sops.yaml", kSopsYaml);
    support::WriteFile(Seed() / ".velmora" / "run-local.json", R"({"category":"gitops","techStack":"gitops"})");
    support::WriteFile(Seed() / "README.md", "gitops\n");
    support::WriteFile(Seed() / kRel, kSecrets);
    auto enc = Vel({"secrets", "encrypt", kRel}, Seed(), Elsewhere());
    ASSERT_EQ(enc.status, 0) << enc.err;
    Git({"add", "-A"}, Seed());
    Git({"commit", "-q", "-m", "secrets"}, Seed());
    Git({"push", "-q", "origin", "main"}, Seed());
    committed = support::ReadFile(Seed() / kRel);
    Git({"clone", "-q", Remote().string(), Repo().string()}, home.Home());
  }

  fs::path Remote() const { return home.Home() / "remote.git"; }
  fs::path Seed() const { return home.Home() / "seed"; }
  fs::path Repo() const { return home.Home() / "work" / "gitops"; }
  fs::path Custom() const { return Repo() / kRel; }
  // The folders of another developer, so that their runs leave the killed run's journal alone.
  EnvMap Elsewhere() const {
    return {{"XDG_CACHE_HOME", (home.Home() / "other-cache").string()},
            {"TMPDIR", (home.Home() / "other-tmp").string()}};
  }

  RunResult Vel(const std::vector<std::string>& args, const fs::path& cwd, const EnvMap& extra = {}) const {
    fs::create_directories(cwd);
    for (const char* v : {"XDG_CACHE_HOME", "TMPDIR"}) {
      if (auto it = extra.find(v); it != extra.end()) fs::create_directories(it->second);
    }
    auto r = support::RunBinary(support::VelBinary(), args, Env(extra), "", std::chrono::seconds(60), cwd.string());
    ExpectNoSanitizerReport(r);
    return r;
  }

  // A teammate encrypts a newer version and pushes it.
  void TeammatePushes() const {
    const fs::path mate = home.Home() / "mate";
    if (!fs::exists(mate)) Git({"clone", "-q", Remote().string(), mate.string()}, home.Home());
    support::WriteFile(mate / kRel, kTheirs);
    auto enc = Vel({"secrets", "encrypt", kRel}, mate, Elsewhere());
    EXPECT_EQ(enc.status, 0) << enc.err;
    Git({"commit", "-q", "-am", "newer secrets"}, mate);
    Git({"push", "-q", "origin", "main"}, mate);
    theirs = support::ReadFile(mate / kRel);
  }

  // Runs `vel secrets <command>` on the file and kills its whole process
  // group once the stand-in sops reached the moment of `knob`.
  void KillWhile(const std::string& command, const std::string& knob) const {
    support::WriteFile(home.Home() / "edit.sh", "#!/bin/sh\nfor f; do :; done\nsed -i s/hunter2/changed/ \"$f\"\n",
                       0755);
    support::WriteFile(Scenario() / knob, "1");
    support::ChildOptions opts;
    opts.cwd = (Repo() / "configurations").string();
    support::Child run(support::VelBinary(), {"secrets", command, kRel},
                       Env({{"EDITOR", (home.Home() / "edit.sh").string()}}), opts);
    ASSERT_TRUE(run.Started()) << run.StartError();
    const fs::path stalled = Scenario() / "stalled";
    for (int i = 0; i < 600 && !fs::exists(stalled); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(stalled)) << run.Finish("", std::chrono::seconds(1)).err;
    ::kill(-run.Pid(), SIGKILL);
    auto r = run.Finish("", std::chrono::seconds(30));
    EXPECT_EQ(r.status, 128 + SIGKILL);
    fs::remove(Scenario() / knob);
    fs::remove(stalled);
    atKill = support::ReadFile(Custom());
  }

  std::string committed;
  mutable std::string theirs, atKill, handEncrypted;
};

struct JournalCase {
  const char* name;
  const char* command;  // the killed run: edit (of the committed file) or encrypt (of the developer's plaintext)
  const char* knob;     // where sops was when the run was killed
  std::function<void(const SecretsJournal&)> then;  // what the developer did afterwards
  bool gate;            // the next run is the gate of an unrelated commit, else `secrets status`
  std::function<std::string(const SecretsJournal&)> want;  // the file's content afterwards
  bool keptAside;       // the bytes the killed run found are kept aside (and named)
  const char* warning;  // a part of the warning, besides the file's path
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class KilledSecretsRuns : public SecretsJournal, public ::testing::WithParamInterface<JournalCase> {
 public:
  // Makes the killed run's journal look like one of a live process that took over its id.
  void ReuseThePid(long long livePid) const {
    for (const auto& j : Entries(Journals())) {
      std::string name = j.filename().string();
      std::string text = support::ReadFile(j);
      const std::string old = name.substr(0, name.find('-'));
      if (auto at = text.find("\nowner " + old + " "); at != std::string::npos) {
        text.replace(at, 7 + old.size(), "\nowner " + std::to_string(livePid));
      }
      fs::remove(j);
      support::WriteFile(Journals() / (std::to_string(livePid) + name.substr(name.find('-'))), text, 0600);
    }
  }
};

TEST_P(KilledSecretsRuns, TheJournalIsWrittenBackOnlyOverWhatTheRunLeft) {
  const JournalCase& c = GetParam();
  std::string earlier = committed;
  if (std::string(c.command) == "encrypt") {
    support::WriteFile(Custom(), kMine);  // the developer's own plaintext, not committed yet
    earlier = kMine;
  }
  KillWhile(c.command, c.knob);
  ASSERT_EQ(Entries(Journals()).size(), 1u) << c.name;

  std::optional<support::Child> live;
  if (std::string(c.name).starts_with("pid reused")) {
    live.emplace("/bin/sleep", std::vector<std::string>{"30"}, Env());
    ASSERT_TRUE(live->Started());
    ReuseThePid(live->Pid());
  }
  if (c.then) c.then(*this);

  RunResult next;
  if (c.gate) {
    support::WriteFile(Repo() / "README.md", "gitops, documented\n");
    Git({"add", "README.md"}, Repo());
    next = Vel({"git", "pre-commit", "check"}, Repo());
    EXPECT_EQ(Git({"status", "--porcelain", "--", kRel}, Repo()).out, "") << c.name;
  } else {
    next = Vel({"secrets", "status"}, Repo() / "configurations");
  }
  EXPECT_EQ(next.status, 0) << c.name << ": " << next.err;
  EXPECT_EQ(support::ReadFile(Custom()), c.want(*this)) << c.name << "\n" << next.err;
  EXPECT_NE(next.err.find(Custom().string()), std::string::npos) << c.name << ": " << next.err;
  EXPECT_NE(next.err.find(c.warning), std::string::npos) << c.name << ": " << next.err;
  EXPECT_TRUE(Entries(Journals()).empty()) << c.name;

  // Kept aside: in a private folder of the cache, named in the warning.
  auto kept = Entries(Kept());
  if (!c.keptAside && std::string(c.name) != "unreadable journal") {
    EXPECT_TRUE(kept.empty()) << c.name;
    return;
  }
  ASSERT_EQ(kept.size(), 1u) << c.name << ": " << next.err;
  EXPECT_EQ(fs::status(Kept()).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << c.name;
  EXPECT_NE(next.err.find(kept[0].string()), std::string::npos) << c.name << ": " << next.err;
  if (c.keptAside) {
    EXPECT_EQ(support::ReadFile(kept[0]), earlier) << c.name;
  }
}

const std::string kBack = "was left unfinished by a run that was stopped; its earlier content is back.";
const std::string kStays = "stays as it is";
const std::string kFinished = "a run that was stopped had finished encrypting it; nothing to put back.";

INSTANTIATE_TEST_SUITE_P(
    Journal, KilledSecretsRuns,
    ::testing::Values(
        JournalCase{"nothing happened since the kill", "edit", "stall-encrypt", nullptr, false,
                    [](const SecretsJournal& w) { return w.committed; }, false, kBack.c_str()},
        JournalCase{"killed before sops wrote, nothing happened since", "edit", "stall-before-encrypt", nullptr, false,
                    [](const SecretsJournal& w) { return w.committed; }, false, kBack.c_str()},
        JournalCase{"git checkout -- file", "encrypt", "stall-encrypt",
                    [](const SecretsJournal& w) {
                      w.Git({"checkout", "--", kRel}, w.Repo());
                    },
                    false, [](const SecretsJournal& w) { return w.committed; }, true, kStays.c_str()},
        JournalCase{"pull of a teammate's newer version", "edit", "stall-encrypt",
                    [](const SecretsJournal& w) {
                      w.TeammatePushes();
                      w.Git({"checkout", "--", kRel}, w.Repo());
                      w.Git({"pull", "-q", "--ff-only"}, w.Repo());
                    },
                    false, [](const SecretsJournal& w) { return w.theirs; }, true, kStays.c_str()},
        JournalCase{"fresh clone at the same path", "edit", "stall-encrypt",
                    [](const SecretsJournal& w) {
                      w.TeammatePushes();
                      fs::remove_all(w.Repo());
                      w.Git({"clone", "-q", w.Remote().string(), w.Repo().string()}, w.home.Home());
                    },
                    false, [](const SecretsJournal& w) { return w.theirs; }, true, kStays.c_str()},
        // The file then holds a whole encryption of what the run left, written into the very file the run
        // handed to sops: nothing tells it from the run's own sops finishing, and nothing of the developer's
        // is lost, so nothing is kept.
        JournalCase{"hand encryption", "edit", "stall-before-encrypt",
                    [](const SecretsJournal& w) {
                      // The developer finds the plaintext and encrypts it with sops directly.
                      support::WriteFile(w.home.Home() / "by-hand.sops.yaml",
                                         "creation_rules:\n    - hc_vault_transit_uri: " + kServer +
                                             "/v1/transit/keys/gitops-sops\n      encrypted_regex: ^db_password$\n");
                      auto r = support::RunBinary(
                          std::string(VEL_SOPS_STANDIN_DIR) + "/sops",
                          {"--config", (w.home.Home() / "by-hand.sops.yaml").string(), "--encrypt", "--in-place", kRel},
                          w.Env({{"VAULT_ADDR", kServer},
                                 {"VAULT_TOKEN", w.broker.Issued().back()},
                                 {"VAULT_NAMESPACE", kNamespace}}),
                          "", std::chrono::seconds(30), w.Repo().string());
                      EXPECT_EQ(r.status, 0) << r.err;
                      w.handEncrypted = support::ReadFile(w.Custom());
                    },
                    false, [](const SecretsJournal& w) { return w.handEncrypted; }, false, kFinished.c_str()},
        JournalCase{"the gate of another commit", "edit", "stall-encrypt",
                    [](const SecretsJournal& w) {
                      w.TeammatePushes();
                      w.Git({"checkout", "--", kRel}, w.Repo());
                      w.Git({"pull", "-q", "--ff-only"}, w.Repo());
                    },
                    true, [](const SecretsJournal& w) { return w.theirs; }, true, kStays.c_str()},
        JournalCase{"killed after sops finished", "edit", "stall-after-encrypt", nullptr, false,
                    [](const SecretsJournal& w) { return w.atKill; }, false, kFinished.c_str()},
        JournalCase{"pid reused by a live process", "edit", "stall-encrypt", nullptr, false,
                    [](const SecretsJournal& w) { return w.committed; }, false, kBack.c_str()},
        JournalCase{"unreadable journal", "edit", "stall-before-encrypt",
                    [](const SecretsJournal& w) {
                      for (const auto& j : w.Entries(w.Journals())) {
                        std::string text = support::ReadFile(j);
                        support::WriteFile(j, text.substr(0, text.size() - 3), 0600);
                      }
                    },
                    false, [](const SecretsJournal& w) { return w.atKill; }, false, "may hold decrypted values"}));

}  // namespace
}  // namespace vel::e2e::journal
