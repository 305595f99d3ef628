/*
 * Tests LoadRunLocal, which reads .velmora/run-local.json under a root folder into a structure of
 * nested sections. Unknown members are skipped and version defaults to 1. A missing file, an
 * unreadable one and one that does not parse each give their own error message naming the relative
 * path.
 */
#include "config/runlocal.h"

#include <gtest/gtest.h>

#include "executil/fixture.h"

namespace vel::config {
namespace {

TEST(LoadRunLocal, DecodesEveryMemberLeniently) {
  testing::TempDir root;
  // "ProjectID" is spelled differently from the projectId member and still fills it; unknownMember
  // with nested content is skipped, and "backend": null leaves backend empty.
  root.Write(".velmora/run-local.json", R"({
    "version": 2, "ProjectID": "p-1", "repoId": "r-9", "displayName": "Web App",
    "category": "apps", "techStack": "nextjs", "unknownMember": {"deep": [1, 2]},
    "ports": {"web": 3000, "appPortBase": 8100, "stride": 0, "mobileSlots": 6, "backendApi": 8080, "homepage": 3001},
    "whitelabel": {"enabled": true, "perVariant": true},
    "mobile": {"defaultTarget": "ios", "targets": ["ios", "android"], "hasIos": true, "hasAndroid": true,
               "hasMacos": false, "hasWindows": false, "hasLinux": true, "hasWeb": true},
    "backend": null,
    "envFiles": [".env", ".env.local"],
    "precommit": {"protectedGlobs": ["infra/**"]},
    "expo": {"firebaseEnabled": true, "hasIos": false, "hasAndroid": true, "hasWeb": false}
  })");
  auto rl = LoadRunLocal(root.path());
  ASSERT_TRUE(rl) << rl.error().Message();
  EXPECT_EQ(rl->version, 2);
  EXPECT_EQ(rl->projectId, "p-1");
  EXPECT_EQ(rl->repoId, "r-9");
  EXPECT_EQ(rl->displayName, "Web App");
  EXPECT_EQ(rl->category, "apps");
  EXPECT_EQ(rl->techStack, "nextjs");
  EXPECT_EQ(rl->ports.web, 3000);
  EXPECT_EQ(rl->ports.appPortBase, 8100);
  EXPECT_EQ(rl->ports.stride, 0);
  EXPECT_EQ(rl->ports.mobileSlots, 6);
  EXPECT_EQ(rl->ports.backendApi, 8080);
  EXPECT_EQ(rl->ports.homepage, 3001);
  // Both whitelabel flags are checked at once; either one false fails the assertion.
  EXPECT_TRUE(rl->whitelabel.enabled && rl->whitelabel.perVariant);
  ASSERT_TRUE(rl->mobile.has_value());
  EXPECT_EQ(rl->mobile->defaultTarget, "ios");
  EXPECT_EQ(rl->mobile->targets, (std::vector<std::string>{"ios", "android"}));
  EXPECT_TRUE(rl->mobile->hasIos && rl->mobile->hasAndroid && rl->mobile->hasLinux && rl->mobile->hasWeb);
  EXPECT_FALSE(rl->mobile->hasMacos || rl->mobile->hasWindows);
  EXPECT_FALSE(rl->backend.has_value());
  EXPECT_EQ(rl->envFiles, (std::vector<std::string>{".env", ".env.local"}));
  EXPECT_EQ(rl->precommit.protectedGlobs, (std::vector<std::string>{"infra/**"}));
  // The expo section is present, so it loads as a value rather than staying empty.
  ASSERT_TRUE(rl->expo.has_value());
  EXPECT_TRUE(rl->expo->firebaseEnabled && rl->expo->hasAndroid);
}

TEST(LoadRunLocal, VersionZeroOrMissingReadsAsOne) {
  struct Case {
    std::string json;
    int want;
  };
  // A missing version, 0 and null all read as 1; any other integer is kept as given.
  const Case cases[] = {{"{}", 1}, {R"({"version": 0})", 1}, {R"({"version": null})", 1}, {R"({"version": 3})", 3}};
  for (const auto& c : cases) {
    testing::TempDir root;
    root.Write(".velmora/run-local.json", c.json);
    auto rl = LoadRunLocal(root.path());
    ASSERT_TRUE(rl) << c.json << ": " << rl.error().Message();
    EXPECT_EQ(rl->version, c.want) << c.json;
    // Sections missing from the file stay empty and string members stay blank.
    EXPECT_FALSE(rl->mobile.has_value());
    EXPECT_TRUE(rl->projectId.empty());
  }
}

TEST(LoadRunLocal, ErrorsNameTheRelativePath) {
  testing::TempDir missing;
  auto m = LoadRunLocal(missing.path());
  ASSERT_FALSE(m);
  // The missing-file message tells the user how to restore the file.
  EXPECT_EQ(m.error().Message(),
            "missing .velmora/run-local.json \u2014 re-deploy the Velmora project or run terraform apply");

  // Invalid JSON and members of the wrong type are both parse errors.
  for (std::string json : {"{", "[1, 2]", R"({"version": "1"})", R"({"ports": {"web": "3000"}})",
                           R"({"envFiles": "x"})", R"({"mobile": {"hasIos": 1}})", "{} trailing"}) {
    testing::TempDir root;
    root.Write(".velmora/run-local.json", json);
    auto r = LoadRunLocal(root.path());
    ASSERT_FALSE(r) << json;
    EXPECT_TRUE(r.error().Message().starts_with("parse .velmora/run-local.json: ")) << r.error().Message();
    ASSERT_NE(r.error().Cause(), nullptr) << json;
    // The message is the prefix followed by the cause's own message, so the cause is kept and not
    // just copied into the text.
    EXPECT_EQ(r.error().Message(), "parse .velmora/run-local.json: " + r.error().Cause()->Message());
  }

  // Present but unreadable (here a folder): a read error, not "missing".
  testing::TempDir unreadable;
  // A folder at the file's path exists but cannot be read as a file.
  std::filesystem::create_directories(unreadable / ".velmora/run-local.json");
  auto u = LoadRunLocal(unreadable.path());
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().Message().starts_with("read .velmora/run-local.json: ")) << u.error().Message();
  // The read error keeps its cause as well.
  ASSERT_NE(u.error().Cause(), nullptr);
}

}  // namespace
}  // namespace vel::config
