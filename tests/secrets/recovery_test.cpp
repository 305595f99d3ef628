// What the next run does with what killed runs left: journals of secrets
// files being rewritten and decrypted copies, each named with its owner's
// process id, so that only what belongs to ended processes is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"
#include "secrets/sops_world.h"
#include "support/files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vel::secrets {
namespace {

using sopstest::CountEntries;
using sopstest::kCustom;
using sopstest::SopsWorld;
namespace fs = std::filesystem;

// No process has such an id.
const std::string kEnded = "2147483000";

std::string livePid() {
#ifdef _WIN32
  return std::to_string(internal::CurrentPid());
#else
  return std::to_string(::getppid());  // the test runner, which waits for us
#endif
}

// The writer of a journal: a process that has ended, or one that still runs.
internal::ProcessIdentity endedWriter() {
  auto id = internal::SelfIdentity();
  id.pid = std::stoll(kEnded);
  return id;
}
internal::ProcessIdentity liveWriter() { return internal::IdentityOf(std::stoll(livePid())).value(); }

struct RecoveryWorld : SopsWorld {
  fs::path tmp() const { return dir / "tmp"; }
  fs::path journals() const { return dir / "home" / ".cache" / "vel" / "sops-journal"; }
  void Journal(const std::string& name, const std::string& text) const {
    fs::create_directories(journals());
    fs::permissions(journals(), fs::perms::owner_all);
    support::WriteFile(journals() / name, text, 0600);
  }
};

TEST(Recovery, DecryptedCopiesOfEndedRunsAreRemoved) {
  RecoveryWorld w;
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {"vel-sops-decrypt-" + kEnded + "-a1b2c3", true},
      {"vel-sops-decrypt-" + livePid() + "-a1b2c3", false},
      {"vel-sops-decrypt-" + std::to_string(internal::CurrentPid()) + "-a1b2c3", false},
      {"vel-sops-decrypt-a1b2c3", false},  // no owner to ask
      {"other-" + kEnded + "-a1b2c3", false},
  };
  for (const auto& c : cases) support::WriteFile(w.tmp() / c.name / "copy.yaml", "db_password: hunter2\n", 0600);
  RecoverInterruptedRuns(w.ctx);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(w.tmp() / c.name), !c.removed) << c.name;
  EXPECT_NE(w.err.str().find("Removed " + (w.tmp() / cases[0].name).string() +
                             ": a decrypted copy left by a run that was stopped."),
            std::string::npos)
      << w.err.str();
}

TEST(Recovery, ALinkInTheTemporaryFolderIsNotFollowed) {
  if (platform::IsWindows()) GTEST_SKIP() << "links are not recognised on Windows";
  RecoveryWorld w;
  support::WriteFile(w.dir / "elsewhere" / "keep.txt", "mine\n");
  fs::create_directory_symlink(w.dir / "elsewhere", w.tmp() / ("vel-sops-decrypt-" + kEnded + "-link"));
  RecoverInterruptedRuns(w.ctx);
  EXPECT_EQ(support::ReadFile(w.dir / "elsewhere" / "keep.txt"), "mine\n");
  EXPECT_TRUE(fs::is_symlink(w.tmp() / ("vel-sops-decrypt-" + kEnded + "-link")));
}

TEST(Recovery, JournalsOfEndedRunsPutTheEarlierBytesBack) {
  RecoveryWorld w;
  // Each file holds what its run left there: the plaintext it wrote.
  const std::string ended = w.Write("a/custom.yaml", "db_password: hunter2\n");
  const std::string live = w.Write("b/custom.yaml", "being encrypted");
  w.Journal(kEnded + "-aaaa.journal",
            internal::EncodeJournal(ended, "db_password: ENC[x]\n", "db_password: hunter2\n", endedWriter()));
  w.Journal(livePid() + "-bbbb.journal",
            internal::EncodeJournal(live, "db_password: hunter2\n", "being encrypted", liveWriter()));
  // Cut short, or not a journal: nothing to put back.
  std::string whole = internal::EncodeJournal(live, "db_password: hunter2\n", "being encrypted", endedWriter());
  w.Journal(kEnded + "-cccc.journal", whole.substr(0, whole.size() - 3));
  w.Journal(".partial-" + kEnded + "-dddd", whole.substr(0, 10));

  RecoverInterruptedRuns(w.ctx);
  EXPECT_EQ(support::ReadFile(ended), "db_password: ENC[x]\n");
  EXPECT_EQ(support::ReadFile(live), "being encrypted");
  EXPECT_EQ(CountEntries(w.journals(), ""), 1);
  EXPECT_TRUE(fs::exists(w.journals() / (livePid() + "-bbbb.journal")));
  const std::string err = w.err.str();
  EXPECT_NE(err.find(ended + " was left unfinished by a run that was stopped; its earlier content is back."),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("an unreadable journal of a run that was stopped"), std::string::npos) << err;
}

// sops had written its whole encryption when the run was killed: nothing is
// kept while the file is still the very one the run handed to sops; when
// another file took its place, the developer wrote over it or the journal
// cannot tell which file it was, the bytes the run found are kept aside, with
// what they hold and how to delete them.
TEST(Recovery, AFinishedEncryptionKeepsNothingOnlyInTheRunsOwnFile) {
  const std::string whole =
      "db_password: ENC[AES256_GCM,data:aGk=,iv:aXY=,tag:dGFn,type:str]\n"
      "sops:\n    mac: ENC[AES256_GCM,data:bWFj,iv:aXY=,tag:dGFn,type:str]\n    version: 3.9.4\n";
  const std::string plain = "db_password: hunter2\n";
  const std::string committed =
      "db_password: ENC[AES256_GCM,data:b2xk,iv:aXY=,tag:dGFn,type:str]\n"
      "sops:\n    mac: ENC[AES256_GCM,data:b2xk,iv:aXY=,tag:dGFn,type:str]\n"
      "    version: 3.9.4\n";
  struct Case {
    const char* name;
    std::string earlier;  // what the run found, and handed to sops
    bool named;           // the journal names the file it was for
    bool anew;            // what the file holds now came as another file put in its place
    std::string now;
    const char* holds;  // nullptr: nothing is kept; else what the warning says the copy holds
  } cases[] = {
      {"sops's whole encryption in the same file", plain, true, false, whole, nullptr},
      {"the same encryption, another file in its place", plain, true, true, whole, "holds"},
      {"a journal of an earlier version, which names no file", plain, false, false, whole, "holds"},
      {"the developer's own plaintext over it", plain, true, false, "db_password: mine\n", "holds"},
      {"an encryption found, another file in its place", committed, true, true, whole, "may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryWorld w;
    const std::string file = w.Write("a/custom.yaml", c.earlier);
    w.Journal(kEnded + "-aaaa.journal", internal::EncodeJournal(file, c.earlier, c.earlier, endedWriter(),
                                                                c.named ? internal::FileIdentity(file) : ""));
    if (c.anew) {
      support::WriteFile(file + ".new", c.now);
      fs::rename(file + ".new", file);
    } else {
      support::WriteFile(file, c.now);
    }
    RecoverInterruptedRuns(w.ctx);
    EXPECT_EQ(support::ReadFile(file), c.now);
    EXPECT_EQ(CountEntries(w.journals(), ""), 0);
    const fs::path keptDir = w.dir / "home" / ".cache" / "vel" / "sops-kept";
    const std::string err = w.err.str();
    if (c.holds == nullptr) {
      EXPECT_EQ(CountEntries(keptDir, ""), 0);
      EXPECT_EQ(err,
                "\u2139\uFE0F " + file + ": a run that was stopped had finished encrypting it; nothing to put back.\n");
      continue;
    }
    ASSERT_EQ(CountEntries(keptDir, "custom.yaml-"), 1) << err;
    const fs::path kept = fs::directory_iterator(keptDir)->path();
    EXPECT_EQ(support::ReadFile(kept), c.earlier);
    EXPECT_NE(
        err.find(file +
                 " was changed since a run that was stopped left it, and stays as it is; the content "
                 "the run found is kept in " +
                 kept.string() + ". That copy " + c.holds + " decrypted values: once you have checked it, delete it (" +
                 internal::RemoveCommand(kept.string()) + ")."),
        std::string::npos)
        << err;
  }
}

TEST(Recovery, AJournalThatCannotBePutBackStays) {
  if (platform::IsWindows()) GTEST_SKIP() << "links are not recognised on Windows";
  RecoveryWorld w;
  // The file became a link since: never written through.
  support::WriteFile(w.dir / "elsewhere.txt", "not yours\n");
  fs::create_directories(w.repo / "a");
  fs::create_symlink(w.dir / "elsewhere.txt", w.repo / "a" / "custom.yaml");
  w.Journal(kEnded + "-aaaa.journal", internal::EncodeJournal((w.repo / "a" / "custom.yaml").string(), "x: 1\n",
                                                                         "x: 2\n", endedWriter()));
  RecoverInterruptedRuns(w.ctx);
  EXPECT_EQ(support::ReadFile(w.dir / "elsewhere.txt"), "not yours\n");
  // Taken over by this run; the next one tries again.
  EXPECT_EQ(CountEntries(w.journals(), std::to_string(internal::CurrentPid()) + "-aaaa"), 1);
  EXPECT_NE(w.err.str().find("is now a symbolic link"), std::string::npos) << w.err.str();
}

TEST(Journal, IsPrivateAndGoesWithTheRun) {
  RecoveryWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  {
    auto j = internal::FileJournal::Begin(w.ctx, w.Dirs(), file, kCustom);
    ASSERT_TRUE(j) << j.error().Message();
    EXPECT_EQ(support::FileMode(w.journals()), support::ModeKept(w.journals(), 0700));
    ASSERT_EQ(CountEntries(w.journals(), std::to_string(internal::CurrentPid()) + "-"), 1);
    for (const auto& e : fs::directory_iterator(w.journals())) {
      EXPECT_EQ(support::FileMode(e.path()), support::ModeKept(e.path(), 0600));
      auto decoded = internal::DecodeJournal(support::ReadFile(e.path()));
      ASSERT_TRUE(decoded);
      EXPECT_EQ(fs::path(decoded->first), fs::path(file));
      EXPECT_EQ(decoded->second, kCustom);
    }
  }
  EXPECT_EQ(CountEntries(w.journals(), ""), 0);
}

TEST(Journal, AFolderThatIsNotTheUsersOwnIsRefusedBeforeSopsRuns) {
  if (platform::IsWindows()) GTEST_SKIP() << "links and modes are not recognised on Windows";
  struct Case {
    const char* name;
    void (*plant)(const RecoveryWorld&);
    const char* want;
  } cases[] = {
      {"a link",
       [](const RecoveryWorld& w) {
         fs::create_directories(w.dir / "theirs");
         fs::create_directories(w.journals().parent_path());
         fs::create_directory_symlink(w.dir / "theirs", w.journals());
       },
       "is a symbolic link"},
      {"writable by others",
       [](const RecoveryWorld& w) {
         fs::create_directories(w.journals());
         fs::permissions(w.journals(), fs::perms::all);
       },
       "can be written by other users"},
  };
  for (const auto& c : cases) {
    RecoveryWorld w;
    c.plant(w);
    const std::string file = w.Write("a/custom.yaml", kCustom);
    auto r = EncryptInPlace(*w.host, w.store, w.vault, file);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << c.name << ": " << r.error().Message();
    EXPECT_EQ(w.Calls(), "") << c.name;
    EXPECT_EQ(CountEntries(w.dir / "theirs", ""), 0) << c.name;
  }
}

}  // namespace
}  // namespace vel::secrets
