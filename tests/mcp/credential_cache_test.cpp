#include "mcp/credential_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "auth/credentials.h"
#include "support/in_process.h"
#include "support/temp.h"

namespace vel::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real resolution and the real files, with every resolution counted.
struct Counted {
  int resolved = 0;
  CredentialCache::Sources Sources() {
    CredentialCache::Sources s;
    s.resolve = [this](const auth::CommandOverrides& options, const core::Context& env,
                       const auth::CredentialStore& store) {
      ++resolved;
      return auth::ResolveCommandCredentials(options, env, store);
    };
    return s;
  }
};

#ifndef _WIN32
void WriteInPlace(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string CredentialsJSON(const std::string& org) {
  return R"({"backendUrl":"https://api.example.test","accessToken":"t","organizationId":")" + org +
         R"(","organizationSlug":""})";
}

// Served again only while nothing the resolution read can have changed. The
// clock runs an hour ahead, so the files written here count as settled.
TEST(CredentialCache, ResolvesAgainWhenAnInputChanges) {
  support::TempHome home;
  support::InProcess proc(home.Env());
  const fs::path dir = home.ConfigDir() / "vel";
  const fs::path creds = dir / auth::kCredentialsFile;
  const fs::path profiles = dir / auth::kProfilesFile;
  auth::CommandOverrides options;
  struct Step {
    const char* name;
    std::function<void()> change;
    bool resolved;    // resolved afresh rather than served
    const char* org;  // the organization of the answer
  };
  const Step steps[] = {
      {"first call", [] {}, true, ""},
      {"still none: a failure is not kept", [] {}, true, ""},
      {"credentials file saved",
       [&] {
         ASSERT_TRUE(
             auth::SaveCredentials(home.Dirs(), {.backendUrl = "b", .accessToken = "t", .organizationId = "org-a"})
                 .has_value());
       },
       true, "org-a"},
      {"again", [] {}, false, "org-a"},
      {"changed in place", [&] { WriteInPlace(creds, CredentialsJSON("org-b")); }, true, "org-b"},
      {"again", [] {}, false, "org-b"},
      // Same size, same file: only its times tell (past the resolution of the clock of file times).
      {"changed in place to the same size",
       [&] {
         std::this_thread::sleep_for(50ms);
         WriteInPlace(creds, CredentialsJSON("org-c"));
       },
       true, "org-c"},
      {"environment changed", [&] { proc.env["VEL_ORG_ID"] = "org-env"; }, true, "org-env"},
      {"again", [] {}, false, "org-env"},
      {"environment back", [&] { proc.env.erase("VEL_ORG_ID"); }, true, "org-c"},
      {"global option given", [&] { options = {.OrganizationID = "org-opt"}; }, true, "org-opt"},
      {"global option gone", [&] { options = {}; }, true, "org-c"},
      {"active profile saved",
       [&] {
         ASSERT_TRUE(
             auth::SaveProfile(home.Dirs(), "stage", {.backendUrl = "b", .accessToken = "t", .organizationId = "org-p"})
                 .has_value());
       },
       true, "org-p"},
      {"again", [] {}, false, "org-p"},
      {"profiles file removed", [&] { fs::remove(profiles); }, true, "org-c"},
      {"folder removed", [&] { fs::remove_all(dir); }, true, ""},
  };
  Counted counted;
  CredentialCache cache(counted.Sources());
  proc.SetNow(std::chrono::system_clock::now() + 1h);
  proc.Run([&] {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.name);
      s.change();
      int before = counted.resolved;
      auto got = cache.Resolve(options, proc.Context(), auth::CredentialStore(core::DirEnvOf(proc.Context())));
      if (std::string(s.org).empty()) {
        EXPECT_FALSE(got.has_value());  // no credentials at all
      } else {
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_EQ(got->organizationId, s.org);
      }
      EXPECT_EQ(counted.resolved - before, s.resolved ? 1 : 0);
    }
    // Resolving made the folder again, as reading the files always does.
    EXPECT_TRUE(fs::is_directory(dir));
  });
}
#endif

// A file that has just changed could change again unseen within the
// resolution of its times: it is read on every call until it has settled.
TEST(CredentialCache, FreshFilesAreReadEveryTime) {
  support::TempHome home;
  support::InProcess proc(home.Env());
  Counted counted;
  CredentialCache cache(counted.Sources());
  proc.SetNow(std::chrono::system_clock::now());
  proc.Run([&] {
    ASSERT_TRUE(auth::SaveCredentials(home.Dirs(), {.backendUrl = "b", .accessToken = "t", .organizationId = "org-a"})
                    .has_value());
    for (int i = 0; i < 3; ++i) {
      auto got = cache.Resolve({}, proc.Context(), auth::CredentialStore(core::DirEnvOf(proc.Context())));
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->organizationId, "org-a");
    }
  });
  EXPECT_EQ(counted.resolved, 3);
}

}  // namespace
}  // namespace vel::mcp
