// The places of the state files (credentials, profiles, the kept refresh)
// through the binary, against a provider that rotates refresh tokens and
// refuses a spent one: what stands there when it is not a regular file, and
// the record of a refresh killed right before its rename.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fspath.h"
#include "e2e.h"
#include "encoding/encoding.h"
#include "httpclient/httpclient.h"

namespace vel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::RotatingIdP;
using support::TempHome;

constexpr const char* kRecordFile = "token-refresh.json";
constexpr const char* kCredentials = "gitops-sops-credentials.json";
constexpr const char* kProfiles = "profiles.json";

// Every regular file beside the state files with its bytes, the lock aside.
std::map<std::string, std::string> StateFiles(const TempHome& home) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(VelDir(home))) {
    const std::string name = core::PathText(e.path().filename());
    if (name != "state.lock" && !fs::is_symlink(e.path()) && fs::is_regular_file(e.path())) {
      files[name] = support::ReadFile(e.path());
    }
  }
  return files;
}

// A sign-in stored twice, in the credentials file and the active profile
// "prod", whose access token has expired: the next command refreshes.
// Issued access tokens live two minutes, inside the five-minute margin, so
// every later command refreshes again and spends the token the last one got.
struct SignedIn {
  SignedIn() { fs::create_directories(VelDir(home)); }

  std::string Credentials() const { return "{" + Pair() + R"(,"organizationId":"o1","organizationSlug":"acme"})"; }
  std::string Profiles() const {
    return R"({"activeProfile":"prod","profiles":{"prod":{)" + Pair() +
           R"(,"organizationId":"o1","organizationSlug":"acme"}}})";
  }
  void Write() const {
    support::WriteFile(CredentialsFile(home), Credentials(), 0600);
    support::WriteFile(ProfilesFile(home), Profiles(), 0600);
  }
  std::string At(const char* name) const { return core::PathText(VelDir(home) / name); }

  void ExpectWhoami(const support::RunResult& r) const {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "User: Ann (ann@example.test)\nOrganization: acme (o1)\nBackend: " + backend.URL() + "\n");
  }

  support::FakeServer backend;
  RotatingIdP idp{backend, 2min};
  TempHome home;

 private:
  std::string Pair() const {
    return R"("backendUrl":")" + backend.URL() + R"(","accessToken":")" + idp.InitialAccessToken() +
           R"(","refreshToken":"r0")";
  }
};

// A folder, a device or a link to one in a state file's place is refused by
// name with the way out, before the refresh token is spent and before either
// file changes; what stands there stays as it is. A link to a regular file is
// written through.
TEST(StatePlaces, WhatIsNotARegularFileIsRefusedAndKept) {
  ASSERT_FALSE(support::VelBinary().empty()) << "VEL_BINARY is not set; run the test through ctest";
  enum class Place { Folder, Device, LinkToDevice, LinkToFile };
  struct Case {
    const char* name;
    const char* file;  // the state file whose place is taken
    Place place;
    std::vector<std::string> args;
  };
  const std::vector<std::string> whoami = {"whoami"};
  const std::vector<std::string> apiKey = {"login", "--api-key", "new", "--profile", "sh", "--backend-url",
                                           "http://127.0.0.1:1", "--org-id", "o1"};
  std::vector<Case> cases = {
      {"folder for the record, refresh", kRecordFile, Place::Folder, whoami},
      {"folder for the credentials file, refresh", kCredentials, Place::Folder, whoami},
      {"folder for the profiles file, refresh", kProfiles, Place::Folder, whoami},
      {"folder for the credentials file, api-key sign-in", kCredentials, Place::Folder, apiKey},
      {"folder for the profiles file, api-key sign-in", kProfiles, Place::Folder, apiKey},
      {"folder for the profiles file, api-key sign-in without a profile name", kProfiles, Place::Folder,
       {"login", "--api-key", "new", "--backend-url", "http://127.0.0.1:1", "--org-id", "o1"}},
      // Refused before the browser opens: nothing listens at the backend's address.
      {"folder for the credentials file, browser sign-in", kCredentials, Place::Folder,
       {"login", "--backend-url", "http://127.0.0.1:1", "--org-id", "o1"}},
  };
#ifndef _WIN32
  cases.insert(cases.end(), {
      {"record linked to a device, refresh", kRecordFile, Place::LinkToDevice, whoami},
      {"credentials linked to a device, refresh", kCredentials, Place::LinkToDevice, whoami},
      {"profiles linked to a device, refresh", kProfiles, Place::LinkToDevice, whoami},
      {"a device as the credentials file, refresh", kCredentials, Place::Device, whoami},
      {"credentials linked to a device, api-key sign-in", kCredentials, Place::LinkToDevice, apiKey},
      {"profiles linked to a device, api-key sign-in", kProfiles, Place::LinkToDevice, apiKey},
      {"credentials linked to a device, profile use", kCredentials, Place::LinkToDevice, {"profile", "use", "prod"}},
      {"credentials linked to a device, logout", kCredentials, Place::LinkToDevice, {"logout"}},
      {"credentials linked to a regular file, refresh", kCredentials, Place::LinkToFile, whoami},
  });
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn s;
    const fs::path place = VelDir(s.home) / c.file;
    const fs::path elsewhere = s.home.Home() / "elsewhere";
    const fs::path node = elsewhere / "null";
    const fs::path linked = elsewhere / "creds.json";
    fs::create_directories(elsewhere);
    // The files that keep their places hold the sign-in; so does a linked credentials file.
    if (std::string(c.file) != kCredentials) support::WriteFile(CredentialsFile(s.home), s.Credentials(), 0600);
    if (std::string(c.file) != kProfiles) support::WriteFile(ProfilesFile(s.home), s.Profiles(), 0600);
    switch (c.place) {
      case Place::Folder:
        fs::create_directories(place / "inside");
        break;
      case Place::LinkToFile:
        support::WriteFile(linked, s.Credentials(), 0600);
        fs::create_symlink(linked, place);
        break;
#ifndef _WIN32
      case Place::Device:
        ASSERT_EQ(::mknod(place.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod needs root";
        break;
      case Place::LinkToDevice:
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod needs root";
        fs::create_symlink(node, place);
        break;
#endif
      default:
        FAIL() << "not on this system";
    }
    const auto before = StateFiles(s.home);

    auto r = Vel(c.args, s.home);
    EXPECT_EQ(s.idp.Rejected(), 0);
    if (c.place == Place::LinkToFile) {
      s.ExpectWhoami(r);
      EXPECT_EQ(s.idp.Refreshes(), 1);
      EXPECT_TRUE(fs::is_symlink(place));
      EXPECT_EQ(TextAt(ReadDocument(linked), {"refreshToken"}), "r1");
      continue;
    }
    std::string why = s.At(c.file);
    if (c.place == Place::LinkToDevice) {
      why += " links to " + core::PathText(node) +
             ", a device, not a regular file: remove the link or point it at a regular file, then run the command "
             "again";
    } else {
      why += std::string(c.place == Place::Folder ? " is a folder" : " is a device") +
             ", not a regular file: remove it and run the command again";
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "❌ " + why + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.idp.Refreshes(), 0);
    EXPECT_EQ(StateFiles(s.home), before);
    if (c.place == Place::Folder) {
      EXPECT_TRUE(fs::is_directory(place / "inside"));
    }
#ifndef _WIN32
    if (c.place == Place::Device || c.place == Place::LinkToDevice) {
      struct stat st {};
      ASSERT_EQ(::lstat((c.place == Place::Device ? place : node).c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
      if (c.place == Place::LinkToDevice) {
        EXPECT_TRUE(fs::is_symlink(place));
      }
    }
#endif
  }
}

// The pair a refresh of r0 gets at the provider, as a run that is then killed gets it.
std::pair<std::string, std::string> SpendFirstToken(const SignedIn& s) {
  httpclient::Request req;
  req.method = "POST";
  req.url = s.backend.URL() + "/token";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = httpclient::FormEncode({{"client_id", "cli"}, {"grant_type", "refresh_token"}, {"refresh_token", "r0"}});
  auto resp = httpclient::Do(req, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_TRUE(resp && resp->status == 200) << (resp ? resp->body : resp.error().Message());
  auto doc = json::Parse(resp ? resp->body : "{}");
  EXPECT_TRUE(doc.has_value());
  if (!doc) return {};
  return {TextAt(*doc, {"access_token"}), TextAt(*doc, {"refresh_token"})};
}

std::string KeptRecord(const std::string& spent, const std::string& access, const std::string& refresh) {
  return R"({"spent":")" + encoding::SHA256Hex(spent).value_or("") + R"(","accessToken":")" + access +
         R"(","refreshToken":")" + refresh + R"("})";
}

std::vector<std::string> RecordCopies(const TempHome& home) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(VelDir(home))) {
    const std::string name = core::PathText(e.path().filename());
    if (name.starts_with(std::string(".") + kRecordFile + ".tmp-")) found.push_back(name);
  }
  return found;
}

// The record of a refresh killed after its temporary copy was written whole
// and synced, right before the rename, holds the only pair the provider still
// takes: the next command takes it instead of spending the token again. A torn
// copy, or a whole one of a chain that has moved on, is passed over. None
// stays behind.
TEST(StatePlaces, ARecordLeftBeforeItsRenameIsTaken) {
  ASSERT_FALSE(support::VelBinary().empty()) << "VEL_BINARY is not set; run the test through ctest";
  enum class Left { KilledAtRename, Whole, Torn, OfAnotherChain };
  struct Case {
    const char* name;
    Left left;
  };
  std::vector<Case> cases = {
      {"a whole copy of the spent token's refresh", Left::Whole},
      {"a torn copy", Left::Torn},
      {"a whole copy of another chain", Left::OfAnotherChain},
  };
#ifndef _WIN32
  const std::string strace = support::LookPath("strace");
  if (!strace.empty()) cases.insert(cases.begin(), {"killed at the record's rename", Left::KilledAtRename});
#endif
  const std::string copy = std::string(".") + kRecordFile + ".tmp-0123456789ab";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn s;
    s.Write();
    switch (c.left) {
      case Left::KilledAtRename: {
#ifndef _WIN32
        const fs::path log = s.home.Home() / "strace.log";
        support::EnvMap traced = s.home.Env();
        traced["ASAN_OPTIONS"] = "detect_leaks=0";  // LeakSanitizer cannot run under a tracer
        // The refresh's first rename is its record's.
        auto run = support::RunBinary(strace,
                                      {"-o", log.string(), "-e", "trace=rename", "-e", "inject=rename:signal=KILL:when=1",
                                       support::VelBinary(), "whoami"},
                                      traced);
        ASSERT_FALSE(run.timedOut);
        const std::string trace = support::ReadFile(log);
        ASSERT_NE(trace.find("+++ killed by SIGKILL"), std::string::npos) << trace;
        ASSERT_NE(trace.find(", \"" + s.At(kRecordFile) + "\") = ?"), std::string::npos) << trace;
        ASSERT_EQ(RecordCopies(s.home).size(), 1u);
        ASSERT_FALSE(fs::exists(VelDir(s.home) / kRecordFile));
        ASSERT_EQ(s.idp.Refreshes(), 1);
#endif
        break;
      }
      case Left::Whole: {
        auto [access, refresh] = SpendFirstToken(s);
        support::WriteFile(VelDir(s.home) / copy, KeptRecord("r0", access, refresh), 0600);
        break;
      }
      case Left::Torn: {
        const std::string whole = KeptRecord("r0", "a-torn", "r-torn");
        support::WriteFile(VelDir(s.home) / copy, whole.substr(0, whole.size() - 12), 0600);
        break;
      }
      case Left::OfAnotherChain:
        support::WriteFile(VelDir(s.home) / copy, KeptRecord("r-before", "a-other", "r-other"), 0600);
        break;
    }
    // The first command meets the expired token, the second the two-minute one
    // the first left: each takes or spends the token the provider takes next.
    s.ExpectWhoami(Vel({"whoami"}, s.home));
    s.ExpectWhoami(Vel({"whoami"}, s.home));
    EXPECT_EQ(s.idp.Rejected(), 0);
    EXPECT_EQ(s.idp.Refreshes(), 2);
    EXPECT_EQ(RecordCopies(s.home), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vel::e2e
