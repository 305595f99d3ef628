// Stage profiles, the two state files and logout, through the binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;
using support::ReadFile;
using support::TempHome;

// A loopback address on port 1; API-key login succeeds with it, and profile listings print it
// back.
constexpr const char* kBackend = "http://127.0.0.1:1";


// Saves the profile "stage" with key k and organization slug s. As the tests below show, it also
// makes it active and writes the credentials file.
support::RunResult LoginStage(const TempHome& home) {
  return Vel({"login", "--api-key", "k", "--backend-url", kBackend, "--org-slug", "s", "--profile", "stage"}, home);
}

TEST(Profiles, ListWithoutProfiles) {
  TempHome home;
  auto r = Vel({"profile", "list"}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "No profiles saved yet. Use: vel login --profile <name>\n");
  EXPECT_EQ(r.err, "");
}

// 0700 is expected for the folder and 0600 for both files, each passed through support::ModeKept
// before comparing. The credentials file stores an empty organizationId when only a slug is given,
// while the profile entry leaves that member out.
TEST(Profiles, ApiKeyLoginWritesBothFilesPrivately) {
  TempHome home;
  auto r = LoginStage(home);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✅ Logged in to http://127.0.0.1:1 as org s.\n");
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(support::FileMode(VelDir(home)), support::ModeKept(VelDir(home), 0700));
  EXPECT_EQ(support::FileMode(CredentialsFile(home)), support::ModeKept(CredentialsFile(home), 0600));
  EXPECT_EQ(support::FileMode(ProfilesFile(home)), support::ModeKept(ProfilesFile(home), 0600));
  EXPECT_EQ(ReadFile(CredentialsFile(home)),
            "{\n"
            "  \"backendUrl\": \"http://127.0.0.1:1\",\n"
            "  \"apiKey\": \"k\",\n"
            "  \"organizationId\": \"\",\n"
            "  \"organizationSlug\": \"s\"\n"
            "}");
  EXPECT_EQ(ReadFile(ProfilesFile(home)),
            "{\n"
            "  \"activeProfile\": \"stage\",\n"
            "  \"profiles\": {\n"
            "    \"stage\": {\n"
            "      \"backendUrl\": \"http://127.0.0.1:1\",\n"
            "      \"apiKey\": \"k\",\n"
            "      \"organizationSlug\": \"s\"\n"
            "    }\n"
            "  }\n"
            "}");

  // A list row is a "*" for the active profile, then tab-separated name, backend, org=<slug> and
  // auth kind.
  auto list = Vel({"profile", "list"}, home);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "* stage\thttp://127.0.0.1:1\torg=s\tauth=api-key\n");
}

TEST(Profiles, ShowActiveAndNamed) {
  TempHome home;
  ASSERT_EQ(LoginStage(home).status, 0);

  // Without a name, show picks the active profile. The JSON members come in alphabetical order.
  auto json = Vel({"profile", "show", "--json"}, home);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n"
            "  \"active\": true,\n"
            "  \"auth\": \"api-key\",\n"
            "  \"backendUrl\": \"http://127.0.0.1:1\",\n"
            "  \"name\": \"stage\",\n"
            "  \"organizationId\": \"\",\n"
            "  \"organizationSlug\": \"s\"\n"
            "}\n");

  auto text = Vel({"profile", "show", "stage"}, home);
  EXPECT_EQ(text.status, 0);
  // The organization shows as slug then id in parentheses, so an empty id gives "()".
  EXPECT_EQ(text.out, "Profile: stage (active)\nBackend: http://127.0.0.1:1\nOrganization: s ()\nAuth: api-key\n");

  // A second profile: the marker moves, the older one shows as inactive.
  ASSERT_EQ(
      Vel({"login", "--api-key", "k2", "--backend-url", "http://127.0.0.1:2/", "--org-id", "o9", "--profile", "dev"},
          home)
          .status,
      0);
  auto list = Vel({"profile", "list"}, home);
  // The trailing slash of the second login's URL is dropped. org= is empty because only an id was
  // given, which shows that the column carries the slug.
  EXPECT_NE(list.out.find("* dev\thttp://127.0.0.1:2\torg=\tauth=api-key\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  stage\thttp://127.0.0.1:1\torg=s\tauth=api-key\n"), std::string::npos) << list.out;
  auto stage = Vel({"profile", "show", "stage", "--json"}, home);
  EXPECT_NE(stage.out.find("\"active\": false,"), std::string::npos) << stage.out;
}

// withProfile false leaves the home empty, so show without a name has no active profile and
// reports an empty name. use trims a name of blanks to empty and asks for one, while show looks up
// a padded name exactly as given.
TEST(Profiles, ShowAndUseErrors) {
  struct Case {
    std::vector<std::string> args;
    bool withProfile;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"profile", "show", "nope"}, true, "❌ profile \"nope\" not found\n"},
      // The name is taken as typed for show.
      {{"profile", "show", " stage "}, true, "❌ profile \" stage \" not found\n"},
      {{"profile", "show"}, false, "❌ profile \"\" not found\n"},
      {{"profile", "use", "nope"}, true, "❌ profile \"nope\" not found\n"},
      {{"profile", "use", "  "}, true, "❌ profile name is required\n"},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (c.withProfile) {
      ASSERT_EQ(LoginStage(home).status, 0);
    }
    auto r = Vel(c.args, home);
    // The last argument labels which case failed.
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
  }
}

TEST(Profiles, UseTrimsTheNameButPrintsItAsTyped) {
  TempHome home;
  ASSERT_EQ(LoginStage(home).status, 0);
  // Logging out first removes the credentials file, so the file checked below can only have come
  // from use.
  ASSERT_EQ(Vel({"logout"}, home).status, 0);
  // Loosened permissions are tightened again by the next save.
  fs::permissions(ProfilesFile(home), fs::perms(0644));

  // The profile is found under the trimmed name, while the message prints " stage " with its
  // blanks, hence the double spaces.
  auto r = Vel({"profile", "use", " stage "}, home);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "✅ Using profile  stage  (http://127.0.0.1:1, org s).\n");
  // The profile became the credentials file again.
  EXPECT_EQ(ReadFile(CredentialsFile(home)),
            "{\n"
            "  \"backendUrl\": \"http://127.0.0.1:1\",\n"
            "  \"apiKey\": \"k\",\n"
            "  \"organizationId\": \"\",\n"
            "  \"organizationSlug\": \"s\"\n"
            "}");
  EXPECT_EQ(support::FileMode(CredentialsFile(home)), support::ModeKept(CredentialsFile(home), 0600));
  EXPECT_EQ(support::FileMode(ProfilesFile(home)), support::ModeKept(ProfilesFile(home), 0600));
}

TEST(Profiles, UseFillsInTheDefaultBackend) {
  TempHome home;
  support::WriteFile(ProfilesFile(home), R"({"profiles":{"bare":{"organizationSlug":"b"}}})", 0600);
  auto r = Vel({"profile", "use", "bare"}, home);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("✅ Using profile bare (https://"), std::string::npos) << r.err;
  EXPECT_NE(ReadFile(CredentialsFile(home)).find("\"backendUrl\": \"https://"), std::string::npos);
  EXPECT_NE(ReadFile(ProfilesFile(home)).find("\"activeProfile\": \"bare\""), std::string::npos);
}

TEST(Profiles, BrokenProfilesFileStopsProfileCommands) {
  TempHome home;
  support::WriteFile(ProfilesFile(home), "{not json", 0600);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"profile", "list"}, {"profile", "show"}, {"profile", "use", "x"}}) {
    auto r = Vel(args, home);
    EXPECT_EQ(r.status, 1) << args[1];
    // rfind at position 0 returning 0 means stderr starts with the prefix; the parse detail that
    // follows is not fixed.
    EXPECT_EQ(r.err.rfind("❌ parse profiles: ", 0), 0u) << args[1] << "\n" << r.err;
  }
}

// Logout deletes only the credentials file. The profiles file stays byte for byte the same, and
// the active profile still lists.
TEST(Logout, ClearsCredentialsButKeepsProfiles) {
  TempHome home;
  ASSERT_EQ(LoginStage(home).status, 0);
  std::string profiles = ReadFile(ProfilesFile(home));

  auto r = Vel({"logout"}, home);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "✅ Platform credentials cleared.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(CredentialsFile(home)));
  EXPECT_EQ(ReadFile(ProfilesFile(home)), profiles);
  EXPECT_EQ(Vel({"profile", "list"}, home).out, "* stage\thttp://127.0.0.1:1\torg=s\tauth=api-key\n");

  // Without a credentials file logout still succeeds.
  auto again = Vel({"logout"}, home);
  // A second logout with the file already gone still succeeds with the same message.
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "✅ Platform credentials cleared.\n");
}

}  // namespace
}  // namespace vel::e2e
