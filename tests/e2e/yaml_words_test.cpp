// A .pages.yml whose values are of the wrong kind, through vel homepage
// validate: the finding says in this tool's words on which line it found what
// and what the line should hold.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "executil/executil.h"

namespace vel::e2e {
namespace {

// Each case writes a .pages.yml into a new git repository and expects validation to fail with the
// listed finding after "yaml: ".
TEST(YamlWords, WrongKindsInPagesYml) {
  support::TempHome home;
  const std::string head = "settings:\n  platform:\n    version: 3\n";
  struct Case {
    const char* what;
    std::string pages;
    std::string finding;
  };
  // When more than one value is wrong, the findings are joined with "; " in line order.
  const Case cases[] = {
      {"a text for a list", head + "media: images\n",
       "line 4: found the text \"images\" where a list of objects is expected"},
      {"a text for a whole number", "settings:\n  platform:\n    version: drei\n",
       "line 3: found the text \"drei\" where an integer from -2147483648 to 2147483647 is expected"},
      {"a mapping for a list", head + "content:\n  - name: blog\n    type: file\n    fields: {title: text}\n",
       "line 7: found a mapping where a list of objects is expected"},
      {"two at once, one line", head + "media: images\ncontent: blog\n",
       "line 4: found the text \"images\" where a list of objects is expected; "
       "line 5: found the text \"blog\" where a list of objects is expected"},
  };
  for (const auto& c : cases) {
    support::TempDir repo;
    // The repository is created with git, and then the binary runs with that directory as its
    // working directory and a 60-second limit.
    auto init = executil::SystemRunner().Capture("", "git", {"init", "-q", repo.Str()});
    ASSERT_TRUE(init.has_value()) << init.error().Message();
    support::WriteFile(repo / ".pages.yml", c.pages);
    auto r = support::RunVel({"homepage", "validate"}, home, {}, "", std::chrono::seconds(60), repo.Str());
    ExpectNoSanitizerReport(r);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    // The surrounding message is the binary's own German text, with the finding placed after
    // "ungültig: yaml: ".
    EXPECT_EQ(r.err, support::kErr + "Homepage-Content-Validierung fehlgeschlagen:\n  - .pages.yml: .pages.yml ungültig: yaml: " +
                         c.finding + "\n")
        << c.what;
  }
}

}  // namespace
}  // namespace vel::e2e
