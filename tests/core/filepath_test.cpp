/*
 * Table tests of the lexical path helpers under both PathStyle values, so Windows rules run on any
 * host. CleanPath removes empty, "." and resolvable ".." elements while keeping roots, drive
 * letters and UNC prefixes. JoinPaths drops empty elements, so all-empty input gives an empty
 * string rather than ".". ParentPath and PathBase split at the last element.
 */
#include "core/filepath.h"

#include <gtest/gtest.h>

namespace vel::core {
namespace {

constexpr PathStyle U = PathStyle::Unix;
constexpr PathStyle W = PathStyle::Windows;

TEST(CleanPath, UnixRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc/def/", "abc/def"},
      {"../../abc", "../../abc"},
      {"//abc//", "/abc"},
      {"abc//./../def", "def"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/../../././../def", "../../def"},
      {"a\\b", "a\\b"},  // no second separator on Unix
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(U, in), want) << in;
}

TEST(CleanPath, WindowsRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"c:", "c:."},
      {"c:\\", "c:\\"},
      {"C:/Users//dev/./bin/", "C:\\Users\\dev\\bin"},
      {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {"c:\\abc\\def\\..\\..", "c:\\"},
      {"c:\\..\\abc", "c:\\abc"},
      {"/", "\\"},
      {"\\\\host\\share\\foo\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {"\\\\a\\b", "\\\\a\\b"},
      {"\\\\.\\C:\\a\\..\\..\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {"//abc//", "\\\\abc\\\\"},
      {"///abc", "\\\\\\abc"},
      {".\\c:", ".\\c:"},
      {"c:\\tools\\dart-sdk\\bin\\..\\bin\\", "c:\\tools\\dart-sdk\\bin"},
      {"..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(W, in), want) << in;
}

TEST(JoinPaths, BothStyles) {
  EXPECT_EQ(JoinPaths(U, {"/home/dev", "Android/Sdk"}), "/home/dev/Android/Sdk");
  EXPECT_EQ(JoinPaths(U, {"", "a", "", "b/"}), "a/b");
  EXPECT_EQ(JoinPaths(U, {"", ""}), "");
  EXPECT_EQ(JoinPaths(W, {"C:\\sdk\\", "platform-tools"}), "C:\\sdk\\platform-tools");
  EXPECT_EQ(JoinPaths(W, {"C:", "f"}), "C:f");
  EXPECT_EQ(JoinPaths(W, {"C:", "\\f"}), "C:\\f");
  // Leading separators of a later element never make a UNC path.
  EXPECT_EQ(JoinPaths(W, {"\\", "\\\\host\\share"}), "\\host\\share");
  EXPECT_EQ(JoinPaths(W, {"D:\\nvm", "v20.11.0", "npm.cmd"}), "D:\\nvm\\v20.11.0\\npm.cmd");
}

TEST(ParentAndBase, BothStyles) {
  EXPECT_EQ(ParentPath(U, "/usr/lib/jvm/bin"), "/usr/lib/jvm");
  EXPECT_EQ(ParentPath(U, "java"), ".");
  EXPECT_EQ(ParentPath(U, "/java"), "/");
  EXPECT_EQ(ParentPath(W, "C:\\jdk\\bin"), "C:\\jdk");
  EXPECT_EQ(ParentPath(W, "C:\\jdk"), "C:\\");
  EXPECT_EQ(ParentPath(W, "\\\\host\\share\\x"), "\\\\host\\share\\");
  // A bare UNC host and share is already its own root, so its parent is itself.
  EXPECT_EQ(ParentPath(W, "\\\\host\\share"), "\\\\host\\share");
  EXPECT_EQ(PathBase(U, "/srv/gitops-configuration/"), "gitops-configuration");
  EXPECT_EQ(PathBase(W, "C:\\work\\web"), "web");
  // The base of a root is its separator, and the base of an empty path is ".".
  EXPECT_EQ(PathBase(W, "C:\\"), "\\");
  EXPECT_EQ(PathBase(U, ""), ".");
}

}  // namespace
}  // namespace vel::core
