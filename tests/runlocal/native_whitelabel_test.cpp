// The native white-label working copy on real folders, with the real rsync
// on PATH and without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/fileview.h"
#include "encoding/encoding.h"
#include "executil/host.h"
#include "runlocal/native_whitelabel.h"
#include "support/support.h"

namespace vel::runlocal {
namespace {

namespace fs = std::filesystem;

const std::string kVariant =
    R"({"system_properties": {"name": "Blue Town"}, "properties": {"android_bundle_id": "com.blue.app"}})";

// Every entry below dir: a file's content, a link's text, "/" for a folder.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = support::ReadFile(it->path());
    }
  }
  return out;
}

class WorkingCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path r = repo.Path();
    support::WriteFile(r / ".velmora/variants/blue/variant.json", kVariant);
    support::WriteFile(r / ".velmora/variants/blue/assets/fonts/a.ttf", "font");
    support::WriteFile(r / "android/gradlew", "#!/bin/sh\n", 0755);
    support::WriteFile(r / "android/app/build.gradle", "android {\n    defaultConfig {\n        applicationId \"com.example.app\"\n    }\n}\n");
    support::WriteFile(r / "android/app/build/intermediates/x", "built");
    support::WriteFile(r / "android/.gradle/cache", "cache");
    support::WriteFile(r / "src/main.kt", "fun main() {}\n");
    support::WriteFile(r / ".git/HEAD", "ref: refs/heads/main\n");
    support::WriteFile(r / "lib/.git/HEAD", "nested\n");
    support::WriteFile(r / "generated-top/a", "g");
    support::WriteFile(r / "lib/generated-deep/b", "g");
    fs::create_symlink("src/main.kt", r / "main-link");
  }

  // One run; the root the context ends with.
  Result<void> Apply(bool withRsync, const std::string& variation = "blue", const std::string& stack = "native-android") {
    support::InProcess proc;
    proc.env["TMPDIR"] = temp.Str();
    executil::Host host = support::HostOver({{"PATH", withRsync ? "/usr/bin:/bin" : noTools.Str()}},
                                            core::RealFiles(), "linux", executil::SystemRunner());
    ctx = repo::Context{};
    ctx.Root = repo.Str();
    ctx.Config.techStack = stack;
    Result<void> got;
    err = proc.Run([&] { got = applyNativeWhitelabel(host, ctx, variation); }).err;
    return got;
  }
  fs::path Base() const { return temp.Path() / "vel-native-whitelabel" / encoding::SHA256Hex(repo.Str())->substr(0, 16); }

  support::TempDir repo{"vel-repo-"}, temp{"vel-tmp-"}, noTools{"vel-empty-"};
  repo::Context ctx;
  std::string err;
};

TEST_F(WorkingCopy, MirrorsTheRepositoryAndAppliesTheVariantThere) {
  for (bool withRsync : {true, false}) {
    SCOPED_TRACE(withRsync ? "rsync" : "fallback copy");
    fs::remove_all(temp.Path() / "vel-native-whitelabel");
    fs::remove_all(repo.Path() / ".velmora/generated");
    support::WriteFile(repo.Path() / "src/old.kt", "old");
    const auto before = Snapshot(repo.Path());
    ASSERT_TRUE(Apply(withRsync)) << err;
    // The checkout gains only the generated app.json.
    auto after = Snapshot(repo.Path());
    EXPECT_EQ(after[".velmora/generated/app.json"], kVariant);
    after.erase(".velmora/generated");
    after.erase(".velmora/generated/app.json");
    EXPECT_EQ(after, before);

    const fs::path work = Base() / "blue";
    EXPECT_EQ(ctx.Root, work.string());
    auto got = Snapshot(work);
    EXPECT_EQ(got["src/main.kt"], "fun main() {}\n");
    EXPECT_EQ(got["main-link"], "-> src/main.kt");
    EXPECT_EQ(got[".velmora/generated/app.json"], kVariant);
    EXPECT_EQ(got["android/app/src/main/assets/app.json"], kVariant);
    EXPECT_EQ(got["android/app/src/main/assets/fonts/a.ttf"], "font");
    EXPECT_NE(got["android/app/build.gradle"].find("applicationId \"com.blue.app\""), std::string::npos);
    for (const char* left : {".git", "generated-top", "lib/generated-deep", ".velmora/variants", "android/app/build",
                             "android/.gradle"}) {
      EXPECT_FALSE(got.contains(left)) << left;
    }
    // A pattern without a slash matches at any depth for rsync only.
    EXPECT_EQ(got.contains("lib/.git/HEAD"), !withRsync);
    EXPECT_NE(err.find("Native native-android Whitelabel \u2014 workdir " + work.string() + "\n"), std::string::npos);
    EXPECT_NE(err.find("Android applicationId: com.blue.app\n"), std::string::npos);
    EXPECT_NE(err.find("Native Whitelabel-Variation blue angewendet.\n"), std::string::npos) << err;

    // The next run: a deletion in the checkout is mirrored by rsync only.
    fs::remove(repo.Path() / "src/old.kt");
    ASSERT_TRUE(Apply(withRsync)) << err;
    EXPECT_EQ(fs::exists(work / "src/old.kt"), !withRsync);
  }
}

TEST_F(WorkingCopy, WorkdirPerRepositoryAndVariation) {
  const std::string a = nativeWhitelabelWorkdir("/repos/app", "blue");
  EXPECT_EQ(a, nativeWhitelabelWorkdir("/repos/app", "blue"));
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(nativeWhitelabelWorkdir("/repos/app", "red")).parent_path());
  EXPECT_NE(fs::path(a).parent_path(), fs::path(nativeWhitelabelWorkdir("/repos/app2", "blue")).parent_path());
  EXPECT_EQ(fs::path(a).parent_path().filename().string().size(), 16u);
}

TEST_F(WorkingCopy, RefusesBeforeTouchingAnything) {
  // A hash folder planted as a link out of the working copies: rsync --delete never runs there.
  const support::TempDir elsewhere{"vel-elsewhere-"};
  support::WriteFile(elsewhere.Path() / "blue/keep", "mine");
  fs::create_directories(Base().parent_path());
  fs::create_symlink(elsewhere.Path(), Base());
  auto planted = Apply(true);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().Message(), "copy native workdir: working copy " + (Base() / "blue").string() +
                                           " is not inside " + (temp.Path() / "vel-native-whitelabel").string());
  EXPECT_EQ(Snapshot(elsewhere.Path()), (std::map<std::string, std::string>{{"blue", "/"}, {"blue/keep", "mine"}}));
  EXPECT_EQ(ctx.Root, repo.Str());
  fs::remove(Base());

  struct Case {
    std::string variation, stack, error;
  } cases[] = {
      {"../blue", "native-android", "invalid"},
      {"red", "native-ios", "variant directory not found for red"},
      {"blue", "flutter", ""},
  };
  for (const auto& c : cases) {
    auto got = Apply(true, c.variation, c.stack);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.variation;
      EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
    }
    EXPECT_EQ(ctx.Root, repo.Str());
    EXPECT_FALSE(fs::exists(Base())) << c.variation;
  }
}

TEST(XcodeProject, WorkspaceFirstAtMostOneLevelDown) {
  struct Case {
    std::vector<std::string> bundles;
    std::string want;  // "dir|workspace|project|scheme" relative to the root, or the error
  } cases[] = {
      {{"ios/Runner.xcodeproj/project.pbxproj", "ios/Runner.xcworkspace/contents"}, "ios|ios/Runner.xcworkspace||Runner"},
      {{"ios/Runner.xcodeproj/project.xcworkspace/contents"}, "ios||ios/Runner.xcodeproj|Runner"},
      {{"ios/a/b/Deep.xcodeproj/x"}, "no Xcode project found (expected ios/*.xcodeproj or ios/*.xcworkspace)"},
      {{"ios/App/App.xcodeproj/x", "Top.xcodeproj/x"}, "ios/App||ios/App/App.xcodeproj|App"},
      {{"Top.xcworkspace/x", "ios/App.xcodeproj/x"}, ".|Top.xcworkspace||Top"},
  };
  for (const auto& c : cases) {
    support::TempDir root;
    for (const auto& f : c.bundles) support::WriteFile(root.Path() / f, "x");
    auto got = discoverIOSProject(root.Str());
    auto rel = [&](const std::string& p) { return p.empty() ? p : fs::path(p).lexically_relative(root.Path()).generic_string(); };
    std::string text = got ? rel(got->Dir) + "|" + rel(got->Workspace) + "|" + rel(got->Project) + "|" + got->Scheme
                           : got.error().Message();
    EXPECT_EQ(text, c.want);
  }
}

}  // namespace
}  // namespace vel::runlocal
