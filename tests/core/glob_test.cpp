#include "core/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace vel::core {
namespace {

TEST(MatchGlob, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  };
  // "configurations//custom.yaml" matching shows that "*" may match an empty segment, while "*"
  // against "a/b" shows it never spans a slash.
  const Case cases[] = {
      {".pages.yml", ".pages.yml", true},
      {".pages.yml", "sub/.pages.yml", false},
      {"data/**", "data/a.json", true},
      {"data/**", "data/x/y/z.md", true},
      {"data/**", "data", true},
      {"data/**", "database/a.json", false},
      {"content/**", "src/content/a.md", false},
      {"**/package.json", "package.json", true},
      {"**/package.json", "a/b/package.json", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/x/y/c", false},
      {"configurations/*/custom.yaml", "configurations/prod/custom.yaml", true},
      {"configurations/*/custom.yaml", "configurations/a/b/custom.yaml", false},
      {"configurations/*/custom.yaml", "configurations//custom.yaml", true},
      {"env/*.generated.env", "env/local.generated.env", true},
      {"env/*.generated.env", "env/sub/local.generated.env", false},
      {"*", "a/b", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"file?.txt", "file1.txt", true},
      {"file?.txt", "file/.txt", false},
      {"caf?", "caf\xc3\xa9", true},
      {"[abc].md", "b.md", true},
      {"[!abc].md", "b.md", false},
      {"[a-c].md", "c.md", true},
      {"[a-c].md", "d.md", false},
      {"\\*.md", "*.md", true},
      {"\\*.md", "x.md", false},
      {"[abc", "a", false},
      {"a\\", "a", false},
      {"dir/a**b", "dir/axyb", true},
  };
  for (const auto& c : cases) {
    // The loop has no SCOPED_TRACE, so the pattern and path are streamed to name the failing row.
    EXPECT_EQ(MatchGlob(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

// Deeper paths than the matcher keeps on its stack take the same rules.
TEST(MatchGlob, DeepPaths) {
  std::string deep;
  // Builds 40 "d/" segments, 80 bytes, ahead of the file name.
  for (int i = 0; i < 40; ++i) deep += "d/";
  EXPECT_TRUE(MatchGlob("**/leaf.yaml", deep + "leaf.yaml"));
  // The first and last "d" take segments 1 and 40, "**" absorbs the 38 between, and "*.yaml" takes
  // "leaf.yaml".
  EXPECT_TRUE(MatchGlob("d/**/d/*.yaml", deep + "leaf.yaml"));
  EXPECT_FALSE(MatchGlob("**/other.yaml", deep + "leaf.yaml"));
  // Fails because "*" would have to span the 39 slashes after the first segment.
  EXPECT_FALSE(MatchGlob("d/*.yaml", deep + "leaf.yaml"));
  // The literal 40 segments match one for one, leaving "*" only the last name.
  EXPECT_TRUE(MatchGlob(deep + "*", deep + "leaf.yaml"));
}

}  // namespace
}  // namespace vel::core
