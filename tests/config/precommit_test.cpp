/*
 * Tests the default protected globs chosen from a category and a tech stack, and the helper that
 * removes the .velmora glob from a glob list.
 */
#include "config/precommit.h"

#include <gtest/gtest.h>

namespace vel::config {
namespace {

// The gitops category gets its own short list whatever the stack; apps built with flutter or
// react-native-expo add the Firebase files to the common list; both values are compared
// case-sensitively, so "Flutter" or "Apps" fall back to the common list.
TEST(DefaultProtectedGlobs, ByCategoryAndTechStack) {
  const std::vector<std::string> common = {".gitlab-ci.yml",         ".velmora/**",
                                           "env/*.generated.env",    "env/local.generated.env",
                                           "env/shared.generated.env", "env/dev.generated.env",
                                           "env/prod.generated.env"};
  std::vector<std::string> firebase = common;
  firebase.insert(firebase.end(), {"GoogleService-Info.plist", "google-services.json", "assets/firebase/**"});
  struct Case {
    std::string category, techStack;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"gitops", "gitops", {".gitlab-ci.yml", ".velmora/**", ".sops.yaml"}},
      {"gitops", "flutter", {".gitlab-ci.yml", ".velmora/**", ".sops.yaml"}},
      {"apps", "flutter", firebase},
      {"apps", "react-native-expo", firebase},
      {"apps", "native-android", common},
      {"apps", "Flutter", common},  // exact comparisons
      {"Apps", "flutter", common},
      {"homepage", "flutter", common},
      {"", "", common},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultProtectedGlobs(c.category, c.techStack), c.want) << c.category << "/" << c.techStack;
  }
}

TEST(WithoutVelmoraGlob, DropsOnlyTheExactEntry) {
  EXPECT_EQ(WithoutVelmoraGlob({".velmora/**", "a/**", ".velmora/*", ".velmora/**", " .velmora/**", "b"}),
            (std::vector<std::string>{"a/**", ".velmora/*", " .velmora/**", "b"}));
}

}  // namespace
}  // namespace vel::config
