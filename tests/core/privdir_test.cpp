// Private folders in a temporary folder that every user shares: what is
// there before the tool (the user's own, another user's, a link) decides
// whether it is taken.
#include "core/privdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/fsutil.h"

#include "support/other_user.h"
#include "support/support.h"

namespace vel::core {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions() & fs::perms::mask); }

TEST(EnsurePrivateDir, TakesOnlyAFolderOfTheUsersOwn) {
  const support::TempDir shared{"vel-shared-"};
  fs::permissions(shared.Path(), fs::perms(01777), fs::perm_options::replace);
  const support::OtherUser other;
  const fs::path at = shared.Path() / "vel-x";
  auto mine = [&](unsigned mode) {
    return [&at, mode] {
      fs::create_directory(at);
      fs::permissions(at, fs::perms(mode), fs::perm_options::replace);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string error;  // after "refusing <path>: "; empty: taken, mode 0700
    bool needsOtherUser = false;
  } cases[] = {
      {"missing", [] {}, ""},
      {"missing, under a mask that takes the owner's writes", [] { ::umask(0277); }, ""},
      {"the user's own, open to reading", mine(0755), ""},
      {"the user's own, open to all", mine(0777), "other users can write to it (mode 0777)"},
      {"the user's own, open to the group's writes", mine(0770), "other users can write to it (mode 0770)"},
      {"a link to a folder of the user's", [&] { fs::create_directory_symlink(shared.Path(), at); },
       "it is a symbolic link"},
      {"a file", [&] { support::WriteFile(at, "x", 0600); }, "it is not a folder"},
      {"another user's, closed", [&] { ASSERT_TRUE(other.Mkdir(at, 0700)); },
       "it belongs to another user (uid " + std::to_string(support::OtherUser::kID) + ")", true},
      {"another user's, open to all", [&] { ASSERT_TRUE(other.Mkdir(at, 0777)); },
       "it belongs to another user (uid " + std::to_string(support::OtherUser::kID) + ")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsOtherUser && !other.Available()) continue;
    fs::remove_all(at);
    const mode_t mask = ::umask(022);
    c.before();
    const unsigned planted = fs::exists(fs::symlink_status(at)) ? modeOf(at) : 0;
    auto got = EnsurePrivateDir(at.string());
    ::umask(mask);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
      EXPECT_EQ(modeOf(at), 0700u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "refusing " + at.string() + ": " + c.error);
      EXPECT_EQ(modeOf(at), planted) << "left as it was";
    }
  }
}

TEST(MakePrivateDir, AFreshFolderForTheUserAlone) {
  const support::TempDir shared{"vel-shared-"};
  const mode_t mask = ::umask(0);
  auto a = MakePrivateDir(shared.Str(), "vel-x-");
  auto b = MakePrivateDir(shared.Str(), "vel-x-");
  ::umask(mask);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& dir : {*a, *b}) {
    EXPECT_TRUE(fs::path(dir).filename().string().starts_with("vel-x-")) << dir;
    EXPECT_EQ(modeOf(dir), 0700u) << dir;
  }
  RemoveTree(*a);
  EXPECT_FALSE(fs::exists(*a));
}

// The folder the private folder is made in: one where other users can
// rename entries (written by the group or others, without the sticky bit) is
// refused by its name, before anything is made in it; a link to a folder is
// judged by that folder.
TEST(PrivateDirParent, OneOthersCanRenameInIsRefused) {
  const support::TempDir top{"vel-shared-"};
  const fs::path parent = top.Path() / "tmp", real = top.Path() / "real";
  auto open = [](const std::string& mode) {
    return "other users can write to it and it has no sticky bit (mode " + mode +
           "); add the sticky bit or use a folder of your own";
  };
  struct Case {
    const char* name;
    unsigned mode;
    bool viaLink;       // the parent is a link to the folder of that mode
    std::string error;  // after "refusing <parent>: "; empty: made
  } cases[] = {
      {"the user's own", 0700, false, ""},
      {"open to reading", 0755, false, ""},
      {"open to all with the sticky bit, as /tmp", 01777, false, ""},
      {"a group's with the sticky bit", 01770, false, ""},
      {"a link to a folder open to all with the sticky bit", 01777, true, ""},
      {"open to all", 0777, false, open("0777")},
      {"open to the group's writes", 0770, false, open("0770")},
      {"a group's shared folder, set-group-id", 02775, false, open("2775")},
      {"a link to a folder open to all", 0777, true, open("0777")},
  };
  for (const auto& c : cases) {
    for (bool fresh : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fresh ? ", a fresh folder" : ", the user's folder"));
      fs::remove_all(parent);
      fs::remove_all(real);
      fs::create_directory(c.viaLink ? real : parent);
      if (c.viaLink) fs::create_directory_symlink(real, parent);
      fs::permissions(c.viaLink ? real : parent, fs::perms(c.mode), fs::perm_options::replace);
      Result<std::string> got = Fail("not run");
      if (fresh) {
        got = MakePrivateDir(parent.string(), "vel-x-");
      } else if (auto r = EnsurePrivateDir((parent / "vel-x").string()); r) {
        got = (parent / "vel-x").string();
      } else {
        got = Fail(r.error());
      }
      if (c.error.empty()) {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(modeOf(*got), 0700u);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), "refusing " + parent.string() + ": " + c.error);
        EXPECT_TRUE(fs::is_empty(parent)) << "made in it all the same";
      }
    }
  }
}

// Another user swaps each new private folder in a temporary folder that
// everyone can write to for a link to a folder of its own, while the user
// makes private folders there and writes a file in each (as a decrypted copy
// is written): the other user's folder gets nothing.
TEST(PrivateDirParent, AnotherUserSwappingFreshFoldersGetsNothing) {
  const support::OtherUser other;
  if (!other.ViaSetpriv()) GTEST_SKIP() << "needs root and setpriv, to act as a second user";
  if (!fs::exists("/usr/bin/perl")) GTEST_SKIP() << "the second user's loop is a perl script";
  const support::TempDir shared{"vel-shared-"};
  fs::permissions(shared.Path(), fs::perms(0777), fs::perm_options::replace);
  const fs::path loot = shared.Path() / "loot";
  ASSERT_TRUE(other.Mkdir(loot, 0777));
  const std::string swapper =
      "my ($dir, $loot, $secs) = @ARGV; my $end = time + $secs; my $i = 0;\n"
      "while (time < $end) {\n"
      "  opendir(my $d, $dir) or next;\n"
      "  for my $n (grep { /^vel-x-/ } readdir $d) {\n"
      "    my $p = \"$dir/$n\"; next if -l $p;\n"
      "    if (rename($p, \"$dir/.kept-\" . $i++)) { symlink($loot, $p); }\n"
      "  }\n"
      "  closedir $d;\n"
      "}\n";
  auto loop = other.Start("/usr/bin/perl", {"-e", swapper, shared.Str(), loot.string(), "4"});
  ASSERT_TRUE(loop->Started()) << loop->StartError();
  int runs = 0, refusals = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline && fs::is_empty(loot)) {
    ++runs;
    auto dir = MakePrivateDir(shared.Str(), "vel-x-");
    if (!dir) {
      refusals += dir.error().Message() == "refusing " + shared.Str() +
                                               ": other users can write to it and it has no sticky bit (mode "
                                               "0777); add the sticky bit or use a folder of your own";
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // sops decrypts
    (void)WriteFile(*dir + "/copy.yaml", "db_password: hunter2\n", 0600);
    RemoveTree(*dir);
  }
  loop.reset();
  std::vector<std::string> received;
  for (const auto& e : fs::directory_iterator(loot)) received.push_back(e.path().filename().string());
  EXPECT_TRUE(received.empty()) << "the other user's folder received " << received.size() << " files in " << runs
                                << " runs, the first " << received.front();
  EXPECT_EQ(refusals, runs);
  fs::permissions(shared.Path(), fs::perms(0700), fs::perm_options::replace);
}

}  // namespace
}  // namespace vel::core
