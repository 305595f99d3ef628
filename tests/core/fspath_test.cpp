// Names that no ANSI code page holds whole, through the path objects and the
// file view the searches and walks use.
#include "core/fspath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fileview.h"
#include "core/fsutil.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace vel::core {
namespace {

// Plain ASCII, a name with a letter outside ASCII, a CJK name, and a mix of them with spaces and a
// symbol.
const std::vector<std::string> kNames = {"plain", "Jürgen", "日本", "Jürgen 日本 ✅"};

TEST(FsPath, TextAndPathObjectsAgree) {
  for (const std::string& name : kNames) {
    // FsPath turns UTF-8 text into a path object, and PathText turns it back. Each name must
    // survive this round trip, also after filename and parent_path have split the object.
    const std::filesystem::path p = FsPath(name);
    EXPECT_EQ(PathText(p), name);
    EXPECT_EQ(PathText(FsPath(JoinPath(name, name + ".txt")).filename()), name + ".txt");
    EXPECT_EQ(PathText((p / FsPath(name)).parent_path()), name);
  }
  // The host's own separator is used here; GenericPathText then gives forward slashes on either
  // system.
  const std::string nested = platform::IsWindows() ? "日本\\a\\b.txt" : "日本/a/b.txt";
  EXPECT_EQ(PathText(FsPath(nested)), nested);
  EXPECT_EQ(GenericPathText(FsPath(nested)), "日本/a/b.txt");
  if (!platform::IsWindows()) {
    // A name is bytes here: one that is not UTF-8 comes back unchanged.
    EXPECT_EQ(PathText(FsPath("a\xff\xfe")), "a\xff\xfe");
  }
}

TEST(FsPath, RealFilesSeeFoldersOutsideASCII) {
  support::TempDir tmp;
  const std::string root = tmp.Str();
  std::vector<DirEntry> want;
  for (const std::string& name : kNames) {
    const std::string dir = JoinPath(root, name);
    const std::string file = JoinPath(dir, name + ".txt");
    ASSERT_TRUE(MkdirAll(dir, 0755)) << name;
    ASSERT_TRUE(WriteFile(file, "x", 0644)) << name;
    // Each name is expected back as a folder when the root is read at the end.
    want.push_back({name, true});

    EXPECT_TRUE(std::filesystem::is_directory(FsPath(dir))) << name;
    EXPECT_TRUE(RealFiles().IsDir(dir)) << name;
    EXPECT_FALSE(RealFiles().IsFile(dir)) << name;
    EXPECT_TRUE(RealFiles().IsFile(file)) << name;
    auto entries = RealFiles().ReadDir(dir);
    ASSERT_TRUE(entries.has_value()) << name;
    ASSERT_EQ(entries->size(), 1u) << name;
    EXPECT_EQ((*entries)[0].name, name + ".txt");
    EXPECT_EQ(RealFiles().ReadFile(file).value_or(""), "x") << name;
    EXPECT_TRUE(RealFiles().ModTime(file).has_value()) << name;
    // EvalSymlinks must give back the same UTF-8 text as the path that was written.
    EXPECT_EQ(RealFiles().EvalSymlinks(file).value_or(""), file) << name;
  }
  // The expected entries are sorted by the bytes of their UTF-8 names, and ReadDir's result is
  // compared against them entry by entry in that order.
  std::sort(want.begin(), want.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  auto all = RealFiles().ReadDir(root);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*all)[i].name, want[i].name);
    EXPECT_TRUE((*all)[i].isDir) << want[i].name;
  }
}

}  // namespace
}  // namespace vel::core
