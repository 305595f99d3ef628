/*
 * Tests the file system helpers in three groups. Pure functions choose the config, cache, home and
 * temp folders from a DirEnv value, so the rules of each platform run on any host, and DirEnvOf
 * fills that value from a lookup function. The fixture gives each remaining file test a fresh
 * folder under /tmp. These tests cover in-place, atomic and whole writes, the cleanup of stale
 * temporaries, link following, bounded reads of regular files and folder creation, and they check
 * contents, modes and leftover files. The last tests cover the string helpers for white space,
 * error text and splitting into fields.
 */
#include "core/fsutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <dirent.h>
#include <cstdlib>

#include <fcntl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/outfile.h"
#include "core/strings.h"

namespace vel::core {
namespace {

TEST(UserDirs, FollowThePlatformRules) {
  struct Case {
    const char* name;
    DirEnv env;
    std::string config, cache;  // empty: an error
  };
  // Absolute XDG values win, and without them HOME gets ".config" and ".cache". A relative XDG
  // value gives an error rather than a fallback to HOME. On Windows only the two AppData values
  // count, and HOME and XDG are ignored.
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
    // An error shows as an empty string, which is the table's rule for the expected values.
    EXPECT_EQ(config ? *config : "", c.config) << c.name;
    EXPECT_EQ(cache ? *cache : "", c.cache) << c.name;
  }
}

TEST(UserDirs, HomeFollowsThePlatform) {
  struct Case {
    const char* name;
    DirEnv env;
    std::string home, error;
  };
  // Each system reads only its own variable, and the error names that variable in the system's own
  // notation.
  const Case cases[] = {
      {"unix home", {.home = "/home/u", .userProfile = "C:\\Users\\u"}, "/home/u", ""},
      {"unix without home", {.userProfile = "C:\\Users\\u"}, "", "$HOME is not defined"},
      {"windows profile", {.windows = true, .home = "/home/u", .userProfile = "C:\\Users\\u"}, "C:\\Users\\u", ""},
      {"windows without profile", {.windows = true, .home = "/home/u"}, "", "%userprofile% is not defined"},
  };
  for (const auto& c : cases) {
    auto home = UserHomeDirFor(c.env);
    EXPECT_EQ(home ? *home : "", c.home) << c.name;
    EXPECT_EQ(home ? "" : home.error().Message(), c.error) << c.name;
  }
}

// Each system's names, read from the environment given and nothing else.
TEST(UserDirs, TakenFromTheGivenEnvironment) {
  // Every variable is set at first; each case removes some to show which one the lookup falls back
  // to.
  const std::map<std::string, std::string> all = {
      {"HOME", "/home/u"},
      {"XDG_CONFIG_HOME", "/x/conf"},
      {"XDG_CACHE_HOME", "/x/cache"},
      {"APPDATA", "C:\\roaming"},
      {"LOCALAPPDATA", "C:\\local"},
      {"USERPROFILE", "C:\\Users\\u"},
      {"TMPDIR", "/var/t"},
      {"TMP", "D:\\tmp"},
      {"TEMP", "D:\\temp"},
  };
  struct Case {
    const char* name;
    bool windows;
    std::vector<std::string> unset;
    const char* tmpdir;
  };
  const Case cases[] = {
      {"unix: TMPDIR", false, {}, "/var/t"},
      {"unix: not TMP or TEMP", false, {"TMPDIR"}, ""},
      {"windows: TMP first", true, {}, "D:\\tmp"},
      {"windows: then TEMP", true, {"TMP"}, "D:\\temp"},
      {"windows: not TMPDIR", true, {"TMP", "TEMP"}, ""},
  };
  for (const auto& c : cases) {
    auto env = all;
    for (const auto& name : c.unset) env.erase(name);
    // DirEnvOf takes the lookup as a function, so the test can pass its map instead of the process
    // environment.
    const DirEnv got = DirEnvOf(
        [&env](std::string_view name) -> std::optional<std::string> {
          auto it = env.find(std::string(name));
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        c.windows);
    // Only tmpdir depends on the system chosen, since Unix reads TMPDIR alone and Windows reads
    // TMP, then TEMP. The other fields come through on both systems.
    EXPECT_EQ(got.windows, c.windows) << c.name;
    EXPECT_EQ(got.tmpdir, c.tmpdir) << c.name;
    EXPECT_EQ(got.home, "/home/u") << c.name;
    EXPECT_EQ(got.xdgConfigHome, "/x/conf") << c.name;
    EXPECT_EQ(got.xdgCacheHome, "/x/cache") << c.name;
    EXPECT_EQ(got.appData, "C:\\roaming") << c.name;
    EXPECT_EQ(got.localAppData, "C:\\local") << c.name;
    EXPECT_EQ(got.userProfile, "C:\\Users\\u") << c.name;
  }
}

TEST(TempDirFor, FollowsThePlatformOrder) {
  struct Case {
    const char* name;
    DirEnv env;
    const char* want;
  };
  // The order is the tmpdir field first. On Windows the user profile comes next, before the fixed
  // default. Each system has its own default.
  const Case cases[] = {
      {"tmpdir", {.tmpdir = "/var/t"}, "/var/t"},
      {"unix default", {}, "/tmp"},
      {"windows tmp or temp", {.windows = true, .userProfile = "C:\\Users\\u", .tmpdir = "D:\\t"}, "D:\\t"},
      {"windows profile before its own", {.windows = true, .userProfile = "C:\\Users\\u"}, "C:\\Users\\u"},
      {"windows nothing set", {.windows = true}, "C:\\Windows\\Temp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TempDirFor(c.env), c.want) << c.name;
}

// Each test gets its own folder from mkdtemp, removed with all its content afterwards.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vel-fsutil-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Keeps only the permission bits: masking with 07777 strips the file type, and a failed stat
  // leaves st zeroed and gives 0.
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
  // WriteFileAtomic applies the given mode even to an existing file, so the 0666 set by hand
  // becomes 0600.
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

// Lists a folder's entries without "." and "..", so an empty folder gives an empty set.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  auto listing = ::opendir(dir.c_str());
  while (auto* e = ::readdir(listing)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(listing);
  return names;
}

TEST_F(TempFolder, TemporaryFileHasNoNameUntilClosed) {
  // O_TMPFILE support differs by file system, so the test is skipped where an unnamed file cannot
  // be made.
  int probe = ::open(dir_.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
  ::close(probe);
  {
    OutFile f;
    ASSERT_TRUE(f.CreateTemp(dir_, ".state.json.tmp-"));
    ASSERT_TRUE(f.Write("secret"));
    // A kill now would leave nothing: the file has no name yet.
    EXPECT_TRUE(Names(dir_).empty());
    // SyncAndClose gives the file its name, made from the prefix, with mode 0600 and the content
    // written before.
    ASSERT_TRUE(f.SyncAndClose());
    EXPECT_EQ(Names(dir_), std::set<std::string>{BaseName(f.Path())});
    EXPECT_TRUE(BaseName(f.Path()).starts_with(".state.json.tmp-"));
    EXPECT_EQ(*ReadFile(f.Path()), "secret");
    EXPECT_EQ(Mode(f.Path()), 0600u);
  }
  EXPECT_TRUE(Names(dir_).empty());  // not moved into place: removed
}

TEST_F(TempFolder, StaleTemporaryFilesOfOneFileAreRemoved) {
  for (const char* name : {"state.json", ".state.json.tmp-abc123", ".state.json.tmp-", ".other.json.tmp-abc",
                           "state.json.tmp-abc"}) {
    ASSERT_TRUE(WriteFile(JoinPath(dir_, name), "x", 0600));
  }
  // Only the names made of a dot, this file's name, ".tmp-" and any suffix, even an empty one, are
  // removed. Another file's temporaries, the name without the leading dot and the file itself
  // stay.
  RemoveStaleTemps(JoinPath(dir_, "state.json"));
  EXPECT_EQ(Names(dir_), (std::set<std::string>{"state.json", ".other.json.tmp-abc", "state.json.tmp-abc"}));
}

TEST_F(TempFolder, FollowLinksOfTheLastElement) {
  ::mkdir(JoinPath(dir_, "dots").c_str(), 0700);
  ASSERT_TRUE(WriteFile(JoinPath(dir_, "dots/real.json"), "x", 0600));
  struct Case {
    const char* link;    // made in dir_
    const char* target;  // as written into the link
    std::string want;    // relative to dir_; empty: an error
  };
  const Case cases[] = {
      {"relative", "dots/real.json", "dots/real.json"},
      {"chained", "relative", "dots/real.json"},
      {"absolute", nullptr, "dots/real.json"},
      {"dangling", "dots/new.json", "dots/new.json"},
      {"loop-a", "loop-b", ""},
      {"loop-b", "loop-a", ""},
  };
  for (const auto& c : cases) {
    // A null target makes the link absolute, pointing at dots/real.json under dir_, which is only
    // known at run time.
    std::string target = c.target ? c.target : JoinPath(dir_, "dots/real.json");
    ASSERT_EQ(::symlink(target.c_str(), JoinPath(dir_, c.link).c_str()), 0) << c.link;
  }
  for (const auto& c : cases) {
    // FollowLinks resolves chains of links in the last element. A dangling link still gives the
    // path it points to, and a loop between two links gives an error.
    auto got = FollowLinks(JoinPath(dir_, c.link));
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.link;
    } else {
      ASSERT_TRUE(got) << c.link;
      EXPECT_EQ(*got, JoinPath(dir_, c.want)) << c.link;
    }
  }
  // A path that is not a link comes back unchanged.
  EXPECT_EQ(*FollowLinks(JoinPath(dir_, "dots/real.json")), JoinPath(dir_, "dots/real.json"));
}

TEST_F(TempFolder, StateFilesAreReadOnlyWhenRegularAndSmall) {
  ASSERT_TRUE(WriteFile(JoinPath(dir_, "state"), "0123456789", 0600));
  ASSERT_EQ(::mkfifo(JoinPath(dir_, "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", JoinPath(dir_, "zero").c_str()), 0);
  ASSERT_EQ(::symlink("state", JoinPath(dir_, "link").c_str()), 0);
  struct Case {
    const char* name;
    std::size_t limit;
    std::string want;   // the content, or
    std::string error;  // the error's end
  };
  const Case cases[] = {
      {"state", 10, "0123456789", ""},
      {"link", 10, "0123456789", ""},
      {"state", 9, "", ": larger than 9 bytes"},
      {"fifo", 100, "", ": not a regular file"},  // refused without waiting for a writer
      {"zero", 100, "", ": not a regular file"},
      {".", 100, "", ": not a regular file"},
  };
  for (const auto& c : cases) {
    // ReadRegularFile follows links but refuses anything that is not a regular file, as well as
    // content over the limit: 10 bytes pass a limit of 10 and fail a limit of 9.
    auto got = ReadRegularFile(JoinPath(dir_, c.name), c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Message().ends_with(c.error)) << c.name << ": " << got.error().Message();
    }
  }
  auto missing = ReadRegularFile(JoinPath(dir_, "none"));
  ASSERT_FALSE(missing);
  // A missing file gives an error carrying kNotExist, so callers can tell it apart from other
  // failures.
  EXPECT_TRUE(missing.error().Is(kNotExist));
}

TEST_F(TempFolder, MkdirAllSetsModeDespiteUmask) {
  // A umask of 077 would strip group and other bits from 0755; MkdirAll must give the mode asked
  // for anyway, checked here on the deepest folder.
  mode_t old = ::umask(077);
  std::string path = JoinPath(dir_, "a/b/vel");
  ASSERT_TRUE(MkdirAll(path, 0755));
  ::umask(old);
  EXPECT_EQ(Mode(path), 0755u);
}

TEST_F(TempFolder, WriteFileInPlace) {
  mode_t old = ::umask(077);
  // The same umask check for a new file: 0644 must come out as 0644.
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
  // The error names the operation and the path, then the errno text in lower case.
  EXPECT_EQ(missingDir.error().Message(), "open " + JoinPath(dir_, "none/x") + ": no such file or directory");
}

// The file is written with 0600 and then changed with chmod, so its final mode does not depend on
// the umask.
void MakeFile(const std::string& path, const char* text, mode_t mode) {
  ASSERT_TRUE(WriteFile(path, text, 0600));
  ::chmod(path.c_str(), mode);
}

// A null device of our own (the numbers of /dev/null), mode 0666.
void MakeNullDevice(const std::string& path) {
  // The mode given to mknod is reduced by the umask, so it is set again after.
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << path;
  ::chmod(path.c_str(), 0666);
}

// What stands at the path before a whole write, and what it must be after:
// a regular file replaced (keeping its mode), a link followed or replaced as
// asked, a device written in place and still a device, a folder refused.
TEST_F(TempFolder, WholeWriteReplacesOnlyWhatItMay) {
  struct Case {
    const char* name;
    void (*setUp)(const std::string& dir);  // makes dir/out (and what it leads to)
    AtLink links;
    std::string error;        // empty: the write succeeds
    mode_t kind;              // of dir/out afterwards, links not followed
    mode_t mode;              // of dir/out afterwards, following links
    const char* content;      // of dir/out afterwards, following links; nullptr: not read
    const char* realContent;  // of dir/real afterwards; nullptr: not looked at
  };
  const Case cases[] = {
      {"new file", [](const std::string&) {}, AtLink::Follow, "", S_IFREG, 0644, "new", nullptr},
      {"existing file keeps its mode", [](const std::string& d) { MakeFile(d + "/out", "old", 0640); }, AtLink::Follow,
       "", S_IFREG, 0640, "new", nullptr},
      {"link followed: its file replaced, the link kept",
       [](const std::string& d) {
         MakeFile(d + "/real", "old", 0600);
         ASSERT_EQ(::symlink("real", (d + "/out").c_str()), 0);
       },
       AtLink::Follow, "", S_IFLNK, 0600, "new", "new"},
      {"link replaced: its file left alone",
       [](const std::string& d) {
         MakeFile(d + "/real", "old", 0600);
         ASSERT_EQ(::symlink("real", (d + "/out").c_str()), 0);
       },
       AtLink::Replace, "", S_IFREG, 0644, "new", "old"},
      {"device written in place",
       [](const std::string& d) { MakeNullDevice(d + "/out"); },
       AtLink::Follow, "", S_IFCHR, 0666, nullptr, nullptr},
      {"link to a device: the device written in place",
       [](const std::string& d) {
         MakeNullDevice(d + "/real");
         ASSERT_EQ(::symlink("real", (d + "/out").c_str()), 0);
       },
       AtLink::Follow, "", S_IFLNK, 0666, nullptr, nullptr},
      {"folder refused", [](const std::string& d) { ASSERT_EQ(::mkdir((d + "/out").c_str(), 0755), 0); },
       AtLink::Follow, "open {out}: is a directory", S_IFDIR, 0755, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string dir = JoinPath(dir_, "case");
    // Each case gets a fresh "case" folder, removed at the end of the loop, so no case sees
    // another's files.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << c.name;
    const std::string out = JoinPath(dir, "out");
    c.setUp(dir);
    // With umask 077 in force, a new file that still gets 0644 shows the mode is set explicitly
    // rather than left to the umask.
    mode_t old = ::umask(077);
    auto r = WriteFileWhole(out, "new", 0644, c.links);
    ::umask(old);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.name;
      std::string want = c.error;
      // "{out}" in the expected error is replaced by the real path, which is known only at run
      // time.
      want.replace(want.find("{out}"), 5, out);
      EXPECT_EQ(r.error().Message(), want) << c.name;
    }
    struct stat st {};
    // lstat gives the kind of dir/out itself, so a followed link still shows as S_IFLNK, while
    // Mode follows the link to its target.
    ASSERT_EQ(::lstat(out.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.name;
    EXPECT_EQ(Mode(out), c.mode) << c.name;
    if (c.content != nullptr) {
      EXPECT_EQ(ReadFile(out).value_or("?"), c.content) << c.name;
    }
    if (c.realContent != nullptr) {
      EXPECT_EQ(ReadFile(JoinPath(dir, "real")).value_or("?"), c.realContent) << c.name;
    }
    // Nothing but what the case made: no temporary file stays behind.
    std::set<std::string> want{"out"};
    // "real" exists only in the cases that made a link or a device under that name.
    if (::access(JoinPath(dir, "real").c_str(), F_OK) == 0) want.insert("real");
    EXPECT_EQ(Names(dir), want) << c.name;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
}

TEST_F(TempFolder, WholeWriteErrorsNameTheFile) {
  const std::string out = JoinPath(dir_, "none/out.json");
  auto r = WriteFileWhole(out, "x", 0644, AtLink::Follow);
  ASSERT_FALSE(r);
  // A missing parent folder gives the same "open" wording as WriteFile, naming the full path.
  EXPECT_EQ(r.error().Message(), "open " + out + ": no such file or directory");
}

TEST_F(TempFolder, MissingFileIsRecognisable) {
  auto r = ReadFile(JoinPath(dir_, "none"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kNotExist));
  // Removing a file that does not exist counts as success.
  EXPECT_TRUE(RemoveFile(JoinPath(dir_, "none")));
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  // TrimSpace trims Unicode white space at both ends, and a text of spaces alone becomes empty.
  EXPECT_EQ(TrimSpace(" \t stage \n"), "stage");
  EXPECT_EQ(TrimSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(TrimSpace("\xE2\x80\x94"), "\xE2\x80\x94");  // an em dash is not space
  EXPECT_EQ(TrimSpace("   "), "");
  // Only the end: help texts keep their indentation.
  EXPECT_EQ(TrimRightSpace("  a b\xE2\x80\x8A\n\xC2\x85"), "  a b");
  EXPECT_EQ(TrimRightSpace("\xE2\x80\x94\xC2\xA0"), "\xE2\x80\x94");
}

TEST(ErrnoText, WordedAsGoWordsThem) {
  // An initial capital is lowered, but a leading acronym such as RFS is kept as it is.
  EXPECT_EQ(LowerErrorText("No space left on device"), "no space left on device");
  EXPECT_EQ(LowerErrorText("RFS specific error"), "RFS specific error");  // an acronym stays
  EXPECT_EQ(LowerErrorText(""), "");
  // ErrnoText gives the system's message for the errno in that lower-case form.
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

TEST(Fields, RunsOfWhiteSpaceSeparate) {
  using L = std::vector<std::string>;
  // Fields splits on runs of white space, the trailing carriage return and the no-break space
  // included, and drops empty fields at both ends.
  EXPECT_EQ(Fields("emulator-5554\tdevice\r"), (L{"emulator-5554", "device"}));
  EXPECT_EQ(Fields("  a \t\xC2\xA0 b  "), (L{"a", "b"}));
  // Text made only of white space gives no fields at all.
  EXPECT_EQ(Fields(" \t "), L{});
}

}  // namespace
}  // namespace vel::core
