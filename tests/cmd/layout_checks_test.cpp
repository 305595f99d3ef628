// vel homepage validate and vel backend check through the binary, in real
// folders: what each prints on standard error and the status it ends with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "executil/executil.h"
#include "support/support.h"

namespace vel::cmd {
namespace {

using support::kOK;
using support::kErr;
using support::kInfo;

std::string Real(const support::TempDir& dir) { return std::filesystem::canonical(dir.Path()).string(); }

void GitInit(const support::TempDir& dir) {
  auto r = executil::SystemRunner().Capture("", "git", {"init", "-q", dir.Str()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
}

TEST(HomepageValidate, Statuses) {
  support::TempHome home;
  support::TempDir outside, empty, broken, valid;
  GitInit(empty);
  GitInit(broken);
  GitInit(valid);
  support::WriteFile(broken / ".pages.yml",
                     "settings:\n  platform:\n    version: 2\n    assetMetadata: //etc/hostname\ncontent:\n  - name: a\n  - name: g\n    type: group\n");
  support::WriteFile(valid / ".pages.yml",
                     "settings:\n  platform:\n    version: 3\ncontent:\n  - {name: home, type: file, path: content/home.md}\n");
  std::filesystem::create_directories(broken / "content/blog");

  auto r = support::RunVel({"homepage", "validate"}, home, {}, "", std::chrono::seconds(60), outside.Str());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with(kErr)) << r.err;

  r = support::RunVel({"homepage", "validate"}, home, {}, "", std::chrono::seconds(60), empty.Str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "keine Homepage-Content-Konfiguration unter .pages.yml gefunden\n");

  // From a sub-folder: the repository's top level is checked.
  r = support::RunVel({"homepage", "validate"}, home, {}, "", std::chrono::seconds(60), (broken / "content/blog").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "Homepage-Content-Validierung fehlgeschlagen:\n"
                   "  - .pages.yml: settings.platform.version muss 3 sein\n"
                   "  - .pages.yml: content[0]: type ungültig\n"
                   "  - .pages.yml: content[1]: items darf nicht leer sein\n"
                   // Rooted after normalisation: a finding, never a file read outside the repository.
                   "  - .pages.yml: settings.platform.assetMetadata ungültig\n");
  EXPECT_EQ(r.out, "");

  // Extra words are ignored.
  r = support::RunVel({"homepage", "validate", "extra"}, home, {}, "", std::chrono::seconds(60), valid.Str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Homepage-Content-Konfiguration ist gültig.\n");
}

TEST(BackendCheck, Statuses) {
  support::TempHome home;
  support::TempDir partial, complete;
  support::WriteFile(partial / "package.json", "{}");
  support::WriteFile(complete / "package.json", "{}");
  support::WriteFile(complete / "src/main.ts", "");

  // No git repository is needed.
  auto r = support::RunVel({"backend", "check"}, home, {}, "", std::chrono::seconds(60), partial.Str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kInfo + "Backend check in " + Real(partial) + "\n" + kErr +
                       "Backend-Check fehlgeschlagen:\n  - src/main.ts: Datei fehlt\n");

  // CI_PROJECT_DIR names the folder to examine instead of the working folder.
  r = support::RunVel({"backend", "check"}, home, {{"CI_PROJECT_DIR", complete.Str() + "/"}}, "",
                      std::chrono::seconds(60), partial.Str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kInfo + "Backend check in " + complete.Str() + "\n" + kOK + "Backend-Layout ist gültig.\n");
}

}  // namespace
}  // namespace vel::cmd
