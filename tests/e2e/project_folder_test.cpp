// The checks that continuous integration runs, through the binary, in a working
// folder that was removed before the tool started: CI_PROJECT_DIR and
// PROJECT_ROOT name the project, so the folder is never needed then; without
// them (and for homepage validate, which reads neither) the tool says in its
// own words that it cannot read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;

// A shell enters the folder, removes it and becomes vel there.
support::RunResult VelInRemovedFolder(const std::vector<std::string>& args, const support::TempHome& home,
                                      const support::EnvMap& extraEnv) {
  support::TempDir base;
  const fs::path gone = base / "gone";
  fs::create_directories(gone);
  std::vector<std::string> argv = {"-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh", gone.string(),
                                   support::VelBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  support::EnvMap env = home.Env();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  auto r = support::RunBinary("/bin/sh", argv, env);
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_FALSE(fs::exists(gone)) << "the folder was not removed: " << r.err;
  ExpectNoSanitizerReport(r);
  return r;
}

// The smallest static iOS listing that passes the store metadata check.
void ValidIOSListing(const fs::path& root) {
  const fs::path metadata = root / "ios/fastlane/metadata";
  for (const char* f : {"primary_category.txt", "secondary_category.txt", "copyright.txt"}) {
    support::WriteFile(metadata / f, "x");
  }
  for (const char* f : {"name.txt", "subtitle.txt", "description.txt", "keywords.txt", "promotional_text.txt"}) {
    support::WriteFile(metadata / "de-DE" / f, "Stadt");
  }
  for (const char* f : {"support_url.txt", "marketing_url.txt", "privacy_url.txt"}) {
    support::WriteFile(metadata / "de-DE" / f, "https://example.test");
  }
  support::WriteFile(root / "ios/fastlane/screenshots/de-DE/home.png", "png");
}

TEST(ProjectFolder, TheVariablesComeBeforeTheWorkingFolder) {
  support::TempHome home;
  support::TempDir backend, app;
  support::WriteFile(backend / "package.json", "{}");
  support::WriteFile(backend / "src/main.ts", "");
  ValidIOSListing(app.Path());
  const std::string backendOK =
      support::kInfo + "Backend check in " + backend.Str() + "\n" + support::kOK + "Backend-Layout ist gültig.\n";
  const std::string cannotRead = support::kErr + "cannot read the working folder: no such file or directory\n";

  struct Case {
    const char* what;
    std::vector<std::string> args;
    support::EnvMap env;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"backend check in CI_PROJECT_DIR", {"backend", "check"}, {{"CI_PROJECT_DIR", backend.Str()}}, 0, backendOK},
      {"backend check in PROJECT_ROOT", {"backend", "check"}, {{"PROJECT_ROOT", backend.Str()}}, 0, backendOK},
      {"an empty CI_PROJECT_DIR gives way to PROJECT_ROOT",
       {"backend", "check"},
       {{"CI_PROJECT_DIR", ""}, {"PROJECT_ROOT", backend.Str()}},
       0,
       backendOK},
      {"metadata-check in CI_PROJECT_DIR",
       {"app", "metadata-check"},
       {{"CI_PROJECT_DIR", app.Str()}, {"IS_IOS_APP", "true"}},
       0,
       support::kInfo + "App metadata-check (static) in " + app.Str() + " (iOS=true Android=false)\n" + support::kOK +
           "Store-Metadaten sind gültig.\n"},
      {"metadata-check in PROJECT_ROOT, given with blanks",
       {"app", "metadata-check"},
       {{"PROJECT_ROOT", " " + app.Str() + " "}, {"IS_IOS_APP", "true"}},
       0,
       support::kInfo + "App metadata-check (static) in " + app.Str() + " (iOS=true Android=false)\n" + support::kOK +
           "Store-Metadaten sind gültig.\n"},
      {"backend check without the variables", {"backend", "check"}, {}, 2, cannotRead},
      {"metadata-check without the variables", {"app", "metadata-check"}, {{"IS_IOS_APP", "true"}}, 2, cannotRead},
      {"homepage validate, which reads no variable", {"homepage", "validate"}, {{"CI_PROJECT_DIR", backend.Str()}}, 2,
       cannotRead},
  };
  for (const auto& c : cases) {
    auto r = VelInRemovedFolder(c.args, home, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

}  // namespace
}  // namespace vel::e2e
