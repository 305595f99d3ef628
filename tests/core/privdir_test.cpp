// Private folders in a temporary folder that every user shares: what is
// there before the tool (the user's own, another user's, a link) decides
// whether it is taken.
#include "core/privdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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

}  // namespace
}  // namespace vel::core
