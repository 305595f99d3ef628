/*
 * Table-driven tests of the executable search and the environment merge. LookPathUnix and
 * LookPathWindows are given a PATH string and a check over a set of paths, so the search order and
 * error texts are tested without touching the disk. One POSIX-only test then runs the context
 * runner's LookPath and CommandExists on real files, where execute permission and directories
 * matter. MergeEnv is checked for which entry of a repeated name survives and where it ends up.
 */
#include <gtest/gtest.h>

#include <set>

#include "executil/executil.h"
#include "executil/fixture.h"

namespace vel::executil {
namespace {

TEST(LookPathUnix, SearchesOnlyAbsoluteEntries) {
  // Each case lists the paths that pass the check; the search must return the first passing path
  // in entry order, as the "/opt/a:/opt/b" case shows when both exist.
  struct Case {
    std::string name, path;
    std::set<std::string> executables;
    std::string want;  // empty: not found
  };
  // The "/opt/x/../b//" case passes only if the entry is cleaned to "/opt/b" before the name is
  // joined, since only "/opt/b/git" is in its set. An empty PATH finds nothing, even with
  // "/usr/bin/git" present.
  const Case cases[] = {
      // Empty and relative entries would mean the working folder: skipped.
      {"git", "::.:bin:/usr/bin", {"git", "./git", "bin/git", "/usr/bin/git"}, "/usr/bin/git"},
      {"git", ".:bin", {"./git", "bin/git"}, ""},
      {"git", "/opt/a:/opt/b", {"/opt/b/git", "/opt/a/git"}, "/opt/a/git"},
      {"git", "/opt/x/../b//", {"/opt/b/git"}, "/opt/b/git"},
      {"git", "", {"/usr/bin/git"}, ""},
      // A name with a slash is checked as it stands, not searched.
      {"./tool", "/usr/bin", {"./tool", "/usr/bin/tool"}, "./tool"},
      {"bin/tool", "/usr/bin", {"/usr/bin/bin/tool"}, ""},
  };
  for (const auto& c : cases) {
    // The check succeeds only for listed paths and otherwise fails with a stat-style message,
    // which the slash-name error text below repeats.
    auto check = [&](const std::string& p) -> Result<void> {
      if (c.executables.count(p) != 0) return {};
      return Fail("stat " + p + ": no such file or directory");
    };
    auto got = LookPathUnix(c.name, c.path, check);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.name << " in " << c.path << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.name << " in " << c.path << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A search miss and a failed direct path carry different errors. The miss uses the fixed $PATH
// text and is kNotFound; a slash name keeps the check's own message after the quoted name, and it
// is not kNotFound.
TEST(LookPathUnix, ErrorTexts) {
  auto none = [](const std::string& p) -> Result<void> { return Fail("stat " + p + ": no such file or directory"); };
  auto miss = LookPathUnix("git", "/usr/bin", none);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().Message(), "exec: \"git\": executable file not found in $PATH");
  EXPECT_TRUE(miss.error().Is(kNotFound));
  auto direct = LookPathUnix("./tool", "/usr/bin", none);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(), "exec: \"./tool\": stat ./tool: no such file or directory");
  EXPECT_FALSE(direct.error().Is(kNotFound));
}

// The Windows search tries each PATHEXT extension per entry. The empty-PATHEXT case shows a
// default list with .com ahead of .bat, since both files exist and x.com wins. "exe;;" shows a
// missing leading dot and empty items are tolerated, and relative entries such as "bin" are passed
// over while UNC roots are searched.
TEST(LookPathWindows, ExtensionsAndEntries) {
  struct Case {
    std::string name, path, pathext;
    std::set<std::string> files;
    std::string want;
  };
  // A name with a separator, either '\\' or '/', is checked against its own path only: ".\\tool"
  // still gets an extension added, while "C:/a/tool.cmd" is accepted even though .cmd is not in
  // PATHEXT.
  const Case cases[] = {
      // Quoted entries may hold the separator; extensions are lower-cased.
      {"git", "C:\\bin;\"C:\\Program Files;x\\Git\\cmd\"", ".COM;.EXE", {"C:\\Program Files;x\\Git\\cmd\\git.exe"},
       "C:\\Program Files;x\\Git\\cmd\\git.exe"},
      {"git.exe", "C:\\bin", ".COM;.EXE", {"C:\\bin\\git.exe"}, "C:\\bin\\git.exe"},
      {"x", "C:\\bin\\", "", {"C:\\bin\\x.bat", "C:\\bin\\x.com"}, "C:\\bin\\x.com"},
      {"x", "C:\\bin", "exe;;", {"C:\\bin\\x.exe"}, "C:\\bin\\x.exe"},
      {"x", "bin;;C:\\tools", ".EXE", {"bin\\x.exe", "C:\\tools\\x.exe"}, "C:\\tools\\x.exe"},
      {"x", "bin", ".EXE", {"bin\\x.exe"}, ""},
      {"x", "\\\\server\\share", ".EXE", {"\\\\server\\share\\x.exe"}, "\\\\server\\share\\x.exe"},
      {".\\tool", "C:\\bin", ".EXE", {".\\tool.exe"}, ".\\tool.exe"},
      {"C:/a/tool.cmd", "", ".EXE", {"C:/a/tool.cmd"}, "C:/a/tool.cmd"},
  };
  for (const auto& c : cases) {
    // The Windows search takes a plain yes/no file test, not a Result like the Unix check.
    auto isFile = [&](const std::string& p) { return c.files.count(p) != 0; };
    auto got = LookPathWindows(c.name, c.path, c.pathext, isFile);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.name << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
  auto none = [](const std::string&) { return false; };
  auto miss = LookPathWindows("git", "C:\\bin", "", none);
  ASSERT_FALSE(miss);
  // The Windows miss names %PATH% where the Unix one names $PATH.
  EXPECT_EQ(miss.error().Message(), "exec: \"git\": executable file not found in %PATH%");
  auto direct = LookPathWindows(".\\tool", "C:\\bin", "", none);
  ASSERT_FALSE(direct);
  // The expected text has the name's backslash doubled, so the name is escaped when quoted in the
  // message.
  EXPECT_EQ(direct.error().Message(), "exec: \".\\\\tool\": file does not exist");
}

#ifndef _WIN32
// Execute permissions and ':' lists: the POSIX search on real files.
TEST(LookPath, RealFilesOnContextPath) {
  // bin holds an executable tool, a non-executable plain and a folder; later holds an executable
  // plain, so permission decides which plain is found.
  testing::TempDir dir;
  dir.Script("bin/tool", "exit 0");
  dir.Write("bin/plain", "not executable", 0644);
  std::filesystem::create_directories(dir / "bin/folder");
  dir.Script("later/plain", "exit 0");
  // PATH lists bin before later, so a hit in bin must win unless it fails the execute test.
  testing::TestContext ctx({{"PATH", dir / "bin" + ":" + dir / "later"}});

  auto tool = ctx.Runner().LookPath("tool");
  ASSERT_TRUE(tool) << tool.error().Message();
  EXPECT_EQ(*tool, dir / "bin/tool");
  // A file without execute permission and a folder are passed over.
  auto plain = ctx.Runner().LookPath("plain");
  // plain in bin lacks execute permission, so the search moves on to later/plain.
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, dir / "later/plain");
  EXPECT_FALSE(ctx.Runner().CommandExists("folder"));
  EXPECT_TRUE(ctx.Runner().CommandExists("tool"));
  EXPECT_FALSE(ctx.Runner().CommandExists("missing"));

  // Given a path rather than a bare name, a failing file is reported directly ("permission
  // denied", "is a directory") rather than searched for.
  auto notExec = ctx.Runner().LookPath(dir / "bin/plain");
  ASSERT_FALSE(notExec);
  EXPECT_EQ(notExec.error().Message(), "exec: \"" + dir / "bin/plain" + "\": permission denied");
  auto isDir = ctx.Runner().LookPath(dir / "bin/folder");
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().Message(), "exec: \"" + dir / "bin/folder" + "\": is a directory");
}

#endif

// Entries from extra replace same-named base entries and sit at extra's position, so "A=3" lands
// after "B=2". The name ends at the first '=', so "A=1=2" and "A=x=y" share the name A. With
// case-insensitive names, "PATH=y" removes "Path=x".
TEST(MergeEnv, LastEntryOfANameWins) {
  using V = std::vector<std::string>;
  struct Case {
    V base, extra;
    bool caseInsensitive;
    V want;
  };
  const Case cases[] = {
      {{"A=1", "B=2"}, {"A=3"}, false, {"B=2", "A=3"}},
      {{"A=1", "B=2"}, {}, false, {"A=1", "B=2"}},
      {{"X=0"}, {"X=1", "X=2"}, false, {"X=2"}},
      // Names differ by case: distinct except on Windows.
      {{"Path=x", "B=2"}, {"PATH=y"}, false, {"Path=x", "B=2", "PATH=y"}},
      {{"Path=x", "B=2"}, {"PATH=y"}, true, {"B=2", "PATH=y"}},
      // Windows drive entries start with '='; entries without '=' are kept.
      {{"=C:=C:\\x", "=D:=D:\\y", "odd"}, {"A="}, true, {"=C:=C:\\x", "=D:=D:\\y", "odd", "A="}},
      {{"A=1=2"}, {"A=x=y"}, false, {"A=x=y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MergeEnv(c.base, c.extra, c.caseInsensitive), c.want);
}

}  // namespace
}  // namespace vel::executil
