// The native white-label working copy on real folders, with the real rsync
// on PATH and without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "core/fileview.h"
#include "core/fsutil.h"
#include "encoding/encoding.h"
#include "executil/host.h"
#include "runlocal/native_whitelabel.h"
#include "support/other_user.h"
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
    executil::Host host = support::HostOver(
        proc.Context(), {{"PATH", withRsync ? "/usr/bin:/bin" : noTools.Str()}, {"TMPDIR", temp.Str()}},
        core::RealFiles(), "linux", executil::SystemRunner());
    ctx = repo::Context{};
    ctx.Root = repo.Str();
    ctx.Config.techStack = stack;
    Result<void> got;
    err = proc.Run([&] { got = applyNativeWhitelabel(host, ctx, variation); }).err;
    return got;
  }
  // Where the run of the variation works, with this test's temporary folder.
  fs::path Work(const std::string& variation = "blue") const {
    return nativeWhitelabelWorkdir(core::DirEnv{.tmpdir = temp.Str()}, repo.Str(), variation);
  }
  // The repository's folder of working copies, and the folder of them all below the temporary folder.
  fs::path Base() const { return Work().parent_path(); }
  fs::path Top() const { return temp.Path() / *Work().lexically_relative(temp.Path()).begin(); }

  support::TempDir repo{"vel-repo-"}, temp{"vel-tmp-"}, noTools{"vel-empty-"};
  repo::Context ctx;
  std::string err;
};

TEST_F(WorkingCopy, MirrorsTheRepositoryAndAppliesTheVariantThere) {
  for (bool withRsync : {true, false}) {
    SCOPED_TRACE(withRsync ? "rsync" : "fallback copy");
    fs::remove_all(Top());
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
  const core::DirEnv dirs{.tmpdir = temp.Str()};
  const std::string a = nativeWhitelabelWorkdir(dirs, "/repos/app", "blue");
  EXPECT_EQ(a, nativeWhitelabelWorkdir(dirs, "/repos/app", "blue"));
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(nativeWhitelabelWorkdir(dirs, "/repos/app", "red")).parent_path());
  EXPECT_NE(fs::path(a).parent_path(), fs::path(nativeWhitelabelWorkdir(dirs, "/repos/app2", "blue")).parent_path());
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
  EXPECT_EQ(planted.error().Message(), "copy native workdir: refusing " + Base().string() + ": it is a symbolic link");
  EXPECT_EQ(Snapshot(elsewhere.Path()), (std::map<std::string, std::string>{{"blue", "/"}, {"blue/keep", "mine"}}));
  EXPECT_EQ(ctx.Root, repo.Str());
  fs::remove(Base());

  // A variant.json that leads out of its folder (to a key of the developer's) is not a variant.
  support::WriteFile(elsewhere.Path() / "id_ed25519", "PRIVATE KEY");
  fs::create_directories(repo.Path() / ".velmora/variants/leak");
  fs::create_symlink(elsewhere.Path() / "id_ed25519", repo.Path() / ".velmora/variants/leak/variant.json");
  struct Case {
    std::string variation, stack, error, warning;
  } cases[] = {
      {"../blue", "native-android", "invalid", ""},
      {"red", "native-ios", "variant directory not found for red", ""},
      {"leak", "native-android", "variant directory not found for leak",
       "Skipping " + (repo.Path() / ".velmora/variants/leak/variant.json").string() +
           ": it links outside the variant folder\n"},
      {"blue", "flutter", "", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(repo.Path() / ".velmora/generated");
    auto got = Apply(true, c.variation, c.stack);
    EXPECT_FALSE(fs::exists(repo.Path() / ".velmora/generated")) << c.variation;
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.variation;
      EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
    }
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    EXPECT_EQ(ctx.Root, repo.Str());
    EXPECT_FALSE(fs::exists(Base())) << c.variation;
  }
}

// A second user of the machine gets to the shared temporary folder first and
// plants the way to the working copy: folders open to all, or a link to a
// folder of the developer's at the working copy, above it, or at the top.
TEST_F(WorkingCopy, AnotherUsersPlantIsRefused) {
  const support::OtherUser other;
  if (!other.Available()) GTEST_SKIP() << "needs root, to act as a second user";
  fs::permissions(temp.Path(), fs::perms(01777), fs::perm_options::replace);
  support::WriteFile(repo.Path() / "README.md", "the repository's\n");
  support::WriteFile(repo.Path() / ".env", "TOKEN=secret\n");
  const support::TempDir victim{"vel-victim-"};
  const fs::path work = Work(), above = work.parent_path(), top = Top();
  ASSERT_EQ(above.parent_path(), top);
  struct Case {
    const char* name;
    std::vector<fs::path> folders;  // made by the other user, mode 0777, in order
    fs::path link;                  // the other user's link to the victim's folder
  } cases[] = {
      {"the folders, open to all", {top, above, work}, {}},
      {"a link at the working copy", {top, above}, work},
      {"a link at the folder above", {top}, above},
      {"a link at the top", {}, top},
  };
  for (const auto& c : cases) {
    for (bool withRsync : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (withRsync ? ", rsync" : ", fallback copy"));
      fs::remove_all(top);
      fs::remove_all(victim.Path());
      support::WriteFile(victim.Path() / "README.md", "mine\n");
      for (const auto& f : c.folders) {
        ASSERT_TRUE(other.Mkdir(f, 0777)) << f;
      }
      if (!c.link.empty()) {
        ASSERT_TRUE(other.Link(victim.Path(), c.link));
      }
      auto got = Apply(withRsync);
      EXPECT_EQ(Snapshot(victim.Path()), (std::map<std::string, std::string>{{"README.md", "mine\n"}}));
      if (c.link.empty()) {
        EXPECT_EQ(Snapshot(top).size(), 2u) << "only the planted folders";
      }
      EXPECT_EQ(ctx.Root, repo.Str());
      EXPECT_FALSE(got) << "the run went on";
      if (!got) {
        EXPECT_TRUE(got.error().Message().starts_with("copy native workdir: refusing " + top.string() + ": "))
            << got.error().Message();
      }
    }
  }
}

// The copy holds the repository's .env: no other user gets to read it.
TEST_F(WorkingCopy, TheCopyIsTheUsersAlone) {
  fs::permissions(temp.Path(), fs::perms(01777), fs::perm_options::replace);
  support::WriteFile(repo.Path() / ".env", "TOKEN=secret\n");
  const support::OtherUser other;
  for (bool withRsync : {true, false}) {
    SCOPED_TRACE(withRsync ? "rsync" : "fallback copy");
    fs::remove_all(Top());
    ASSERT_TRUE(Apply(withRsync)) << err;
    EXPECT_EQ(support::ReadFile(Work() / ".env"), "TOKEN=secret\n");
    const fs::file_status st = fs::symlink_status(Top());
    EXPECT_TRUE(fs::is_directory(st));
    EXPECT_EQ(static_cast<unsigned>(st.permissions() & fs::perms::mask), 0700u);
    struct stat info{};
    ASSERT_EQ(::stat(Top().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    if (other.ViaSetpriv()) {
      EXPECT_FALSE(other.CanRead(Work() / ".env"));
    }
    // A second run keeps it so, and finds the folder it made.
    ASSERT_TRUE(Apply(withRsync)) << err;
    EXPECT_EQ(static_cast<unsigned>(fs::status(Top()).permissions() & fs::perms::mask), 0700u);
  }
}

// A second user of the machine, in a temporary folder that everyone can write
// to, keeps swapping the user's folder of working copies for a link to a
// folder of its own and back, while the runs go on. Without the sticky bit it
// could rename the folder away, so the folder is never made there; with it
// (as /tmp has) it cannot, and the runs work. Its folder gets nothing either way.
TEST_F(WorkingCopy, AnotherUserSwappingTheFolderGetsNothing) {
  const support::OtherUser other;
  if (!other.ViaSetpriv()) GTEST_SKIP() << "needs root and setpriv, to act as a second user";
  if (!fs::exists("/usr/bin/perl")) GTEST_SKIP() << "the second user's loop is a perl script";
  support::WriteFile(repo.Path() / ".env", "TOKEN=secret\n");
  // Rename the folder away, put a link to the loot in its place for a moment, then put it back.
  const std::string swapper =
      "my ($top, $loot, $secs) = @ARGV; my $end = time + $secs; my $kept = \"$top.kept\";\n"
      "while (time < $end) {\n"
      "  next unless -d $top && !-l $top && rename($top, $kept);\n"
      "  symlink($loot, $top); select(undef, undef, undef, 0.002);\n"
      "  unlink($top); rename($kept, $top); select(undef, undef, undef, 0.001);\n"
      "}\n";
  const std::string refused = "copy native workdir: refusing " + temp.Str() +
                              ": other users can write to it and it has no sticky bit (mode 0777); add the sticky "
                              "bit or use a folder of your own";
  struct Case {
    const char* name;
    unsigned mode;
    bool refused;
  } cases[] = {
      {"open to all, no sticky bit", 0777, true},
      {"open to all with the sticky bit", 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Top());
    fs::remove_all(temp.Path() / "loot");
    fs::permissions(temp.Path(), fs::perms(c.mode), fs::perm_options::replace);
    const fs::path loot = temp.Path() / "loot";
    ASSERT_TRUE(other.Mkdir(loot, 0777));
    auto loop = other.Start("/usr/bin/perl", {"-e", swapper, Top().string(), loot.string(), "4"});
    ASSERT_TRUE(loop->Started()) << loop->StartError();
    int runs = 0, done = 0, refusals = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline && fs::is_empty(loot)) {
      auto got = Apply(runs % 2 == 0);
      ++runs;
      done += got ? 1 : 0;
      refusals += !got && got.error().Message() == refused ? 1 : 0;
    }
    loop.reset();
    std::vector<std::string> received;
    for (const auto& e : fs::recursive_directory_iterator(loot)) received.push_back(e.path().string());
    EXPECT_TRUE(received.empty()) << "the other user's folder received " << received.size() << " entries in " << runs
                                  << " runs, the first " << received.front();
    if (c.refused) {
      EXPECT_EQ(refusals, runs) << "runs that were not refused";
      EXPECT_FALSE(fs::exists(fs::symlink_status(Top()))) << "made in the open folder";
    } else {
      EXPECT_GT(done, 0) << "no run of " << runs << " worked in the sticky folder";
    }
  }
  fs::permissions(temp.Path(), fs::perms(0700), fs::perm_options::replace);
}

// A link an earlier copy took over from the repository, where the repository
// now has a folder: the next copy replaces the link and writes nothing through it.
TEST_F(WorkingCopy, NoCopyWritesThroughALinkInTheCopy) {
  const support::TempDir victim{"vel-victim-"};
  for (bool withRsync : {true, false}) {
    SCOPED_TRACE(withRsync ? "rsync" : "fallback copy");
    fs::remove_all(Top());
    ASSERT_TRUE(Apply(withRsync)) << err;
    fs::remove_all(Work() / "src");
    fs::create_symlink(victim.Path(), Work() / "src");
    ASSERT_TRUE(Apply(withRsync)) << err;
    EXPECT_TRUE(fs::is_empty(victim.Path()));
    EXPECT_FALSE(fs::is_symlink(Work() / "src"));
    EXPECT_EQ(support::ReadFile(Work() / "src/main.kt"), "fun main() {}\n");
  }
}

// The variant's assets go into the app: a link among them that leads out of
// the variant folder is left out with a warning, one that stays inside is kept.
TEST_F(WorkingCopy, VariantAssetsLinkedOutAreLeftOut) {
  const support::TempDir elsewhere{"vel-elsewhere-"};
  support::WriteFile(elsewhere.Path() / "id_ed25519", "PRIVATE KEY");
  const fs::path assets = repo.Path() / ".velmora/variants/blue/assets";
  fs::create_symlink(elsewhere.Path() / "id_ed25519", assets / "key.txt");
  fs::create_symlink("fonts/a.ttf", assets / "font.ttf");
  ASSERT_TRUE(Apply(false)) << err;
  const fs::path appAssets = Work() / "android/app/src/main/assets";
  EXPECT_FALSE(fs::exists(fs::symlink_status(appAssets / "key.txt")));
  EXPECT_EQ(support::ReadFile(appAssets / "font.ttf"), "font");
  EXPECT_NE(err.find("Skipping " + (assets / "key.txt").string() + ": it links outside the variant folder\n"),
            std::string::npos)
      << err;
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
