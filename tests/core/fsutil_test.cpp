#include "core/fsutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <cstdlib>

#include "core/strings.h"

namespace vel::core {
namespace {

TEST(UserDirs, FollowThePlatformRules) {
  struct Case {
    const char* name;
    DirEnv env;
    std::string config, cache;  // empty: an error
  };
  const Case cases[] = {
      {"xdg wins", {false, "/home/u", "/x/conf", "/x/cache"}, "/x/conf", "/x/cache"},
      {"home fallback", {false, "/home/u", "", ""}, "/home/u/.config", "/home/u/.cache"},
      {"relative xdg refused", {false, "/home/u", "rel", "rel"}, "", ""},
      {"nothing set", {false, "", "", ""}, "", ""},
      {"windows roaming and local", {true, "", "", "", "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Local"},
       "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Local"},
      {"windows without appdata", {true, "/home/u", "/x", "/y"}, "", ""},
  };
  for (const auto& c : cases) {
    auto config = UserConfigDirFor(c.env);
    auto cache = UserCacheDirFor(c.env);
    EXPECT_EQ(config ? *config : "", c.config) << c.name;
    EXPECT_EQ(cache ? *cache : "", c.cache) << c.name;
  }
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-fsutil-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static mode_t Mode(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string dir_;
};

TEST_F(TempFolder, AtomicWriteReplacesContentAndTightensMode) {
  std::string path = JoinPath(dir_, "state.json");
  ASSERT_TRUE(WriteFileAtomic(path, "old", 0644));
  ::chmod(path.c_str(), 0666);
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0600));
  EXPECT_EQ(*ReadFile(path), "new");
  EXPECT_EQ(Mode(path), 0600u);
  // No temporary file stays behind.
  auto listing = ::opendir(dir_.c_str());
  int entries = 0;
  while (auto* e = ::readdir(listing)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  ::closedir(listing);
  EXPECT_EQ(entries, 1);
}

TEST_F(TempFolder, MkdirAllSetsModeDespiteUmask) {
  mode_t old = ::umask(077);
  std::string path = JoinPath(dir_, "a/b/vel");
  ASSERT_TRUE(MkdirAll(path, 0755));
  ::umask(old);
  EXPECT_EQ(Mode(path), 0755u);
}

TEST_F(TempFolder, WriteFileInPlace) {
  mode_t old = ::umask(077);
  std::string fresh = JoinPath(dir_, "fresh.json");
  auto made = WriteFile(fresh, "one", 0644);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(Mode(fresh), 0644u);
  // An existing file is truncated and keeps its own mode.
  ::chmod(fresh.c_str(), 0600);
  ASSERT_TRUE(WriteFile(fresh, "2", 0644));
  EXPECT_EQ(*ReadFile(fresh), "2");
  EXPECT_EQ(Mode(fresh), 0600u);
  auto missingDir = WriteFile(JoinPath(dir_, "none/x"), "", 0644);
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().Message(), "open " + JoinPath(dir_, "none/x") + ": no such file or directory");
}

TEST_F(TempFolder, MissingFileIsRecognisable) {
  auto r = ReadFile(JoinPath(dir_, "none"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kNotExist));
  EXPECT_TRUE(RemoveFile(JoinPath(dir_, "none")));
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t stage \n"), "stage");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(TrimSpace("\xE2\x80\x94"), "\xE2\x80\x94");  // an em dash is not space
  EXPECT_EQ(TrimSpace("   "), "");
  // Only the end: help texts keep their indentation.
  EXPECT_EQ(TrimRightSpace("  a b\xE2\x80\x8A\n\xC2\x85"), "  a b");
  EXPECT_EQ(TrimRightSpace("\xE2\x80\x94\xC2\xA0"), "\xE2\x80\x94");
}

TEST(ErrnoText, WordedAsGoWordsThem) {
  EXPECT_EQ(LowerErrorText("No space left on device"), "no space left on device");
  EXPECT_EQ(LowerErrorText("RFS specific error"), "RFS specific error");  // an acronym stays
  EXPECT_EQ(LowerErrorText(""), "");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(Fields, RunsOfWhiteSpaceSeparate) {
  using L = std::vector<std::string>;
  EXPECT_EQ(Fields("emulator-5554\tdevice\r"), (L{"emulator-5554", "device"}));
  EXPECT_EQ(Fields("  a \t\xC2\xA0 b  "), (L{"a", "b"}));
  EXPECT_EQ(Fields(" \t "), L{});
}

}  // namespace
}  // namespace vel::core
