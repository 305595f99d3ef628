/*
 * Tests the credentials and profiles files: their exact JSON form and modes, loading when files
 * are missing or broken, the precedence by which a command's credentials are resolved from files,
 * options and environment, and how saves and logout behave through symlinks, beside leftover
 * temporary copies, and when one of a sign-in's two saves fails. The Store fixture gives each test
 * a temporary home and an in-process context. Files are planted or inspected directly on disk,
 * while the calls under test run inside In, so they see that home's config folder.
 */
#include "auth/credentials.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "auth/login.h"
#include "core/fspath.h"
#include "encoding/encoding.h"
#include "support/credentials.h"
#include "support/support.h"

namespace vel::auth {
namespace {

using support::InProcess;
using support::TempHome;

class Store : public ::testing::Test {
 protected:
  Store() : ctx(home.Env()) {}

  // Both paths sit in the "vel" folder under the temporary config dir, where the code under test
  // is expected to keep its files.
  std::string CredFile() const { return (home.ConfigDir() / "vel" / kCredentialsFile).string(); }
  std::string ProfFile() const { return (home.ConfigDir() / "vel" / kProfilesFile).string(); }
  core::DirEnv Dirs() const { return core::DirEnvOf(ctx.Context()); }

  // Runs the body inside the test's context and fails the test on an unexpected exit.
  void In(const std::function<void()>& body) {
    // An ASSERT inside a helper only returns from the helper, so this check is what makes a failed
    // body fail the test.
    auto r = ctx.Run(body);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // home must stay declared before ctx: the constructor reads home.Env(), and members are built in
  // declaration order.
  TempHome home;
  InProcess ctx;
};

TEST_F(Store, CredentialsFileFormatAndMode) {
  StoredCredentials c;
  c.backendUrl = "https://api.example/<x>&";
  c.accessToken = "tok";
  In([&] { ASSERT_TRUE(SaveCredentials(Dirs(), c)); });
  EXPECT_EQ(support::FileMode((home.ConfigDir() / "vel").string()), support::ModeKept((home.ConfigDir() / "vel").string(), 0700));
  // An existing file with a looser mode is tightened: it holds tokens.
  std::filesystem::permissions(CredFile(), std::filesystem::perms(0644));
  In([&] { ASSERT_TRUE(SaveCredentials(Dirs(), c)); });
  // The empty organization fields are written, while the other unset fields are left out of the
  // file.
  EXPECT_EQ(support::ReadFile(CredFile()),
            "{\n  \"backendUrl\": \"https://api.example/\\u003cx\\u003e\\u0026\",\n  \"accessToken\": \"tok\",\n"
            "  \"organizationId\": \"\",\n  \"organizationSlug\": \"\"\n}");
  EXPECT_EQ(support::FileMode(CredFile()), support::ModeKept(CredFile(), 0600));
}

// An empty store writes an empty profiles object, and a null store is refused. The blank name "  "
// ends up saved as "prod", and the last save, "dev", becomes the active profile.
TEST_F(Store, ProfilesFileFormat) {
  In([&] {
    ProfileStore empty;
    ASSERT_TRUE(SaveProfiles(Dirs(), &empty));
    EXPECT_EQ(support::ReadFile(ProfFile()), "{\n  \"profiles\": {}\n}");
    EXPECT_FALSE(SaveProfiles(Dirs(), nullptr));
    StoredCredentials c;
    c.backendUrl = "https://b";
    c.apiKey = "k";
    ASSERT_TRUE(SaveProfile(Dirs(), "  ", c));
    ASSERT_TRUE(SaveProfile(Dirs(), "dev", c));
  });
  EXPECT_EQ(support::ReadFile(ProfFile()),
            "{\n  \"activeProfile\": \"dev\",\n  \"profiles\": {\n"
            "    \"dev\": {\n      \"backendUrl\": \"https://b\",\n      \"apiKey\": \"k\"\n    },\n"
            "    \"prod\": {\n      \"backendUrl\": \"https://b\",\n      \"apiKey\": \"k\"\n    }\n  }\n}");
  EXPECT_EQ(support::FileMode(ProfFile()), support::ModeKept(ProfFile(), 0600));
}

// Missing files load as success holding nothing. Unparsable files fail with a message naming which
// file could not be parsed.
TEST_F(Store, LoadErrorsAndMissingFiles) {
  In([&] {
    auto none = LoadCredentials(Dirs());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto store = LoadProfiles(Dirs());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->profiles.empty());
  });
  support::WriteFile(CredFile(), "{not json", 0600);
  support::WriteFile(ProfFile(), "[", 0600);
  In([&] {
    auto c = LoadCredentials(Dirs());
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Message().starts_with("parse credentials: ")) << c.error().Message();
    auto p = LoadProfiles(Dirs());
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Message().starts_with("parse profiles: ")) << p.error().Message();
  });
}

// " stage " is trimmed. The profile has no backendUrl, so the default is filled in. Selecting the
// profile also records it as active and copies its record into the credentials file. An unknown
// name and a blank name fail with their own messages.
TEST_F(Store, UseProfileTrimsAndWritesCredentials) {
  support::WriteFile(ProfFile(),
                     R"({"profiles":{"stage":{"accessToken":"t1","organizationSlug":"acme"},"prod":{}}})", 0600);
  In([&] {
    auto r = UseProfile(" stage ", support::FileCredentials(ctx.Context()));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->backendUrl, DefaultBackendURL);
    EXPECT_EQ(r->accessToken, "t1");
    EXPECT_EQ(LoadProfiles(Dirs())->activeProfile, "stage");
    EXPECT_EQ((*LoadCredentials(Dirs()))->accessToken, "t1");
    EXPECT_EQ(UseProfile("nope", support::FileCredentials(ctx.Context())).error().Message(),
              "profile \"nope\" not found");
    EXPECT_EQ(UseProfile(" ", support::FileCredentials(ctx.Context())).error().Message(), "profile name is required");
  });
}

TEST_F(Store, ResolverPrecedence) {
  struct Case {
    const char* name;
    const char* credentials;  // credentials file, or nullptr
    const char* profiles;     // profiles file, or nullptr
    // Filled positionally, in the order the cases use: profile, backend URL, organization id,
    // organization slug, API key.
    CommandOverrides overrides;
    support::EnvMap env;
    // expected
    std::string error, backend, token, key, orgID, orgSlug;
  };
  const std::string def = DefaultBackendURL;
  const Case cases[] = {
      {"nothing stored", nullptr, nullptr, {}, {}, "not logged in — run: vel login or vel login --api-key <key>"},
      {"env api key alone", nullptr, nullptr, {}, {{"VEL_API_KEY", " k1 "}}, "", def, "", "k1", "", ""},
      {"credentials file", R"({"backendUrl":"https://f/","accessToken":"ft","organizationId":"o1"})", nullptr, {}, {},
       "", "https://f", "ft", "", "o1", ""},
      {"active profile beats file", R"({"backendUrl":"https://f","accessToken":"ft"})",
       R"({"activeProfile":"stage","profiles":{"stage":{"backendUrl":"https://p","accessToken":"pt"}}})", {}, {}, "",
       "https://p", "pt", "", "", ""},
      {"dangling active profile falls back", R"({"backendUrl":"https://f","accessToken":"ft"})",
       R"({"activeProfile":"gone","profiles":{}})", {}, {}, "", "https://f", "ft", "", "", ""},
      {"broken profiles file falls back without --profile", R"({"backendUrl":"https://f","accessToken":"ft"})", "{",
       {}, {}, "", "https://f", "ft", "", "", ""},
      {"named profile", nullptr, R"({"profiles":{"dev":{"accessToken":"dt","organizationSlug":"s"}}})",
       {" dev "}, {}, "", def, "dt", "", "", "s"},
      {"unknown named profile", nullptr, R"({"profiles":{}})", {"dev"}, {},
       "profile \"dev\" not found — run: vel profile list"},
      {"options trimmed, slashes removed", R"({"accessToken":"ft","organizationId":"o1","organizationSlug":"s1"})",
       nullptr, {"", " https://o/// ", "", " s2 ", ""}, {}, "", "https://o", "ft", "", "o1", "s2"},
      {"env wins over options", R"({"accessToken":"ft"})", nullptr, {"", "https://o", "o2", "", ""},
       {{"VEL_BACKEND_URL", "https://e/"}, {"VEL_ORG_ID", "o3"}}, "", "https://e", "ft", "", "o3", ""},
      {"option api key clears tokens", R"({"accessToken":"ft","refreshToken":"r"})", nullptr, {"", "", "", "", "k2"},
       {}, "", def, "", "k2", "", ""},
      {"stored api key clears stored tokens", R"({"backendUrl":"https://f","apiKey":"sk","accessToken":"ft"})",
       nullptr, {}, {}, "", "https://f", "", "sk", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with neither file; removing a missing path just returns false.
    std::filesystem::remove(CredFile());
    std::filesystem::remove(ProfFile());
    if (c.credentials) support::WriteFile(CredFile(), c.credentials, 0600);
    if (c.profiles) support::WriteFile(ProfFile(), c.profiles, 0600);
    // A fresh context per case keeps one case's environment variables out of the next.
    InProcess run(home.Env());
    for (const auto& [k, v] : c.env) run.env[k] = v;
    auto status = run.Run([&] {
      auto r = ResolveCommandCredentials(c.overrides, run.Context(), support::FileCredentials(run.Context()));
      if (!c.error.empty()) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(), c.error);
        return;
      }
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->backendUrl, c.backend);
      EXPECT_EQ(r->accessToken, c.token);
      EXPECT_EQ(r->apiKey, c.key);
      EXPECT_EQ(r->organizationId, c.orgID);
      EXPECT_EQ(r->organizationSlug, c.orgSlug);
      // A case that resolves to an API key must also come back with no refresh token and no
      // expiry.
      if (!c.key.empty()) {
        EXPECT_EQ(r->refreshToken, "");
        EXPECT_EQ(r->tokenExpiresAt, "");
      }
    });
    EXPECT_EQ(status.status, 0);
  }
}

// An option and an environment override are applied only in memory. The credentials file stays
// byte-for-byte as written, not even reformatted, and no profiles file is created.
TEST_F(Store, ResolutionNeverWritesFiles) {
  support::WriteFile(CredFile(), R"({"accessToken":"ft"})", 0600);
  ctx.env["VEL_ORG_ID"] = "o9";
  In([&] {
    ASSERT_TRUE(ResolveCommandCredentials({"", "https://o", "", "", ""}, ctx.Context(),
                                          support::FileCredentials(ctx.Context())));
  });
  EXPECT_EQ(support::ReadFile(CredFile()), R"({"accessToken":"ft"})");
  EXPECT_FALSE(std::filesystem::exists(ProfFile()));
}

// ClearSession removes only the credentials file, so resolution afterwards falls back to the
// active profile's token "pt".
TEST_F(Store, ClearSessionKeepsProfiles) {
  support::WriteFile(CredFile(), R"({"accessToken":"ft"})", 0600);
  support::WriteFile(ProfFile(), R"({"activeProfile":"p","profiles":{"p":{"accessToken":"pt"}}})", 0600);
  In([&] {
    ASSERT_TRUE(ClearSession(support::FileCredentials(ctx.Context())));
    ASSERT_TRUE(ClearSession(support::FileCredentials(ctx.Context())));  // a missing file is no error
    EXPECT_EQ(ResolveCommandCredentials({}, ctx.Context(), support::FileCredentials(ctx.Context()))->accessToken, "pt");
  });
  EXPECT_FALSE(std::filesystem::exists(CredFile()));
}

TEST_F(Store, SavesThroughALinkReplaceItsTarget) {
  // A dotfile manager keeps the real files elsewhere and links them in.
  namespace fs = std::filesystem;
  fs::path dots = home.Home() / "dotfiles";
  fs::create_directories(dots);
  fs::create_directories(home.ConfigDir() / "vel");
  support::WriteFile(dots / "creds.json", "{}", 0644);
  // An absolute link to an existing target that starts at mode 0644.
  fs::create_symlink(dots / "creds.json", CredFile());
  // A relative link whose target is created by the save itself.
  fs::create_symlink("../../dotfiles/profiles.json", ProfFile());  // relative, and not there yet
  StoredCredentials c;
  c.accessToken = "tok";
  In([&] {
    ASSERT_TRUE(SaveCredentials(Dirs(), c));
    ASSERT_TRUE(SaveProfile(Dirs(), "stage", c));
  });
  // Saves must write through to the targets and leave the links in place, with both targets at
  // mode 0600.
  EXPECT_TRUE(fs::is_symlink(CredFile()));
  EXPECT_TRUE(fs::is_symlink(ProfFile()));
  EXPECT_NE(support::ReadFile(dots / "creds.json").find("\"tok\""), std::string::npos);
  EXPECT_NE(support::ReadFile(dots / "profiles.json").find("\"stage\""), std::string::npos);
  EXPECT_EQ(support::FileMode(dots / "creds.json"), support::ModeKept(dots / "creds.json", 0600));
  EXPECT_EQ(support::FileMode(dots / "profiles.json"), support::ModeKept(dots / "profiles.json", 0600));
}

TEST_F(Store, LogoutThroughALinkRemovesItsTargetAndKeepsTheLink) {
  namespace fs = std::filesystem;
  fs::path dots = home.Home() / "dotfiles";
  fs::create_directories(dots);
  fs::create_directories(home.ConfigDir() / "vel");
  support::WriteFile(dots / "creds.json", R"({"accessToken":"secret"})", 0600);
  // A temporary copy beside the link's target, not beside the link, holding the same token.
  support::WriteFile(dots / ".creds.json.tmp-a1b2c3", R"({"accessToken":"secret"})", 0600);
  support::WriteFile(dots / "profiles.json", R"({"activeProfile":"p","profiles":{"p":{"accessToken":"pt"}}})", 0600);
  fs::create_symlink(dots / "creds.json", CredFile());
  fs::create_symlink(dots / "profiles.json", ProfFile());
  // ClearSession empties the credentials target and its stray copy, but does not touch the
  // profiles target.
  In([&] { ASSERT_TRUE(ClearSession(support::FileCredentials(ctx.Context()))); });
  // No token left behind the link, nor in a copy beside its target.
  EXPECT_TRUE(fs::is_symlink(CredFile()));
  EXPECT_FALSE(fs::exists(dots / "creds.json"));
  EXPECT_FALSE(fs::exists(dots / ".creds.json.tmp-a1b2c3"));
  EXPECT_TRUE(fs::is_symlink(ProfFile()));
  EXPECT_NE(support::ReadFile(dots / "profiles.json").find("\"pt\""), std::string::npos);
  StoredCredentials c;
  c.accessToken = "again";
  In([&] {
    // With the target gone the link dangles. Clearing again still succeeds, loading reports no
    // credentials, and the next save recreates the target through the link.
    ASSERT_TRUE(ClearSession(support::FileCredentials(ctx.Context())));  // a dangling link is a missing file
    auto none = LoadCredentials(Dirs());
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    ASSERT_TRUE(SaveCredentials(Dirs(), c));
  });
  EXPECT_TRUE(fs::is_symlink(CredFile()));
  EXPECT_NE(support::ReadFile(dots / "creds.json").find("\"again\""), std::string::npos);
}

TEST_F(Store, TemporaryCopiesLeftByAKilledSaveGo) {
  namespace fs = std::filesystem;
  fs::path dir = home.ConfigDir() / "vel";
  const char* leftovers[] = {".gitops-sops-credentials.json.tmp-a1b2c3", ".profiles.json.tmp-d4e5f6"};
  // One leftover is planted for each file, and plant runs again before every case, so each case
  // starts with two.
  auto plant = [&] {
    fs::create_directories(dir);
    for (const char* n : leftovers) support::WriteFile(dir / n, R"({"accessToken":"secret"})", 0600);
  };
  auto left = [&] {
    int n = 0;
    // The bool adds 0 or 1 for each name containing ".tmp-".
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().find(".tmp-") != std::string::npos;
    return n;
  };
  StoredCredentials c;
  c.apiKey = "k";
  struct Case {
    const char* name;
    std::function<Result<void>()> run;
    int want;  // leftovers after it
  };
  // A save removes one of the two leftovers, and logout removes both.
  const Case cases[] = {
      {"credentials save", [&] { return SaveCredentials(Dirs(), c); }, 1},
      {"profile save", [&] { return SaveProfile(Dirs(), "p", c); }, 1},
      {"logout", [&] { return ClearSession(support::FileCredentials(ctx.Context())); }, 0},
  };
  for (const auto& cs : cases) {
    plant();
    In([&] { ASSERT_TRUE(cs.run()); });
    EXPECT_EQ(left(), cs.want) << cs.name;
  }
}

// A sign-in's two saves are one change: when the second fails, the first is
// put back, so a sign-in that reports failure leaves both files as they were.
// The credentials file is a store in memory here, so its save can fail; the
// profile save of the browser's order is made to fail by a folder that takes
// the profiles file's place once the first save is done.
TEST_F(Store, ASignInWhoseSecondSaveFailsPutsTheFirstBack) {
  namespace fs = std::filesystem;
  const std::string oldProfiles = R"({"activeProfile":"prod","profiles":{"prod":{"apiKey":"old"}}})";
  StoredCredentials oldFile;
  oldFile.backendUrl = "https://old";
  oldFile.apiKey = "old";
  struct Case {
    const char* name;
    SignInOrder order;
    bool before;  // the files held a sign-in before
  };
  const Case cases[] = {
      {"api-key order, credentials save fails", SignInOrder::ProfileFirst, true},
      {"api-key order, credentials save fails, no profiles file before", SignInOrder::ProfileFirst, false},
      {"browser order, profile save fails", SignInOrder::CredentialsFirst, true},
      {"browser order, profile save fails, no credentials file before", SignInOrder::CredentialsFirst, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.ConfigDir() / "vel");
    fs::create_directories(home.ConfigDir() / "vel");
    if (c.before) support::WriteFile(ProfFile(), oldProfiles, 0600);
    support::MemoryCredentials memory;
    if (c.before) memory.stored = oldFile;
    CredentialStore store = memory.Store(Dirs());
    const bool profileFirst = c.order == SignInOrder::ProfileFirst;
    auto save = store.save;
    // In profile-first order every credentials save fails before reaching memory. In
    // credentials-first order, the save of the new record first swaps the profiles file for a
    // folder, so the later profile save fails. The rollback save of the old record then passes
    // straight through.
    store.save = [&, save](const StoredCredentials& r) -> Result<void> {
      if (profileFirst) return Fail("rename: access denied");
      if (r.apiKey == "new") {
        fs::remove(ProfFile());
        fs::create_directories(ProfFile());
      }
      return save(r);
    };
    StoredCredentials record;
    record.backendUrl = "https://new";
    record.apiKey = "new";
    In([&] {
      auto r = saveSignIn(store, "sh", record, c.order);
      ASSERT_FALSE(r);
      if (profileFirst) {
        EXPECT_EQ(r.error().Message(), "rename: access denied");
      }
    });
    // Profile-first: the profiles file is back to its old content, rewritten in the store's
    // format, or absent if there was none, and memory never saw a save. Credentials-first: memory
    // holds the old record or nothing again, and the folder is still in place.
    if (profileFirst) {
      if (c.before) {
        EXPECT_EQ(support::ReadFile(ProfFile()),
                  "{\n  \"activeProfile\": \"prod\",\n  \"profiles\": {\n    \"prod\": {\n      \"apiKey\": \"old\"\n"
                  "    }\n  }\n}");
      } else {
        EXPECT_FALSE(fs::exists(ProfFile()));
      }
      EXPECT_EQ(memory.saves, 0);
    } else {
      ASSERT_EQ(memory.stored.has_value(), c.before);
      if (c.before) {
        EXPECT_EQ(memory.stored->apiKey, "old");
      }
      EXPECT_TRUE(fs::is_directory(ProfFile()));
    }
  }
}

// A refresh killed right before its record's rename left the record's
// temporary copy: the state lock takes a whole one whose spent token a stored
// copy holds as the record, but not while something else holds the record's
// place, and it is not lost meanwhile.
TEST_F(Store, AKilledRefreshRecordWaitsForItsPlace) {
  namespace fs = std::filesystem;
  const fs::path dir = home.ConfigDir() / "vel";
  fs::create_directories(dir);
  support::WriteFile(CredFile(), R"({"accessToken":"a0","refreshToken":"r0"})", 0600);
  // The copy's "spent" is the SHA-256 hex of r0, the refresh token the file holds, which marks the
  // copy as that record's successor.
  const std::string spent = *encoding::SHA256Hex("r0");
  const fs::path copy = dir / ".token-refresh.json.tmp-0123456789ab";
  support::WriteFile(copy, R"({"spent":")" + spent + R"(","accessToken":"a1","refreshToken":"r1"})", 0600);
  // A folder at the refresh file's place blocks the copy from being taken.
  fs::create_directories(dir / kRefreshFile);
  In([&] {
    {
      // Each lock sits in its own block, so it is released before the files are checked.
      auto lock = LockStateFiles(Dirs());
      ASSERT_TRUE(lock);
      auto refused = checkStateFiles(Dirs());
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().Message(), core::PathText(dir / kRefreshFile) +
                                               " is a folder, not a regular file: remove it and run the command again");
    }
    // While refused, the copy is kept and the record still holds r0.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ((*LoadCredentials(Dirs()))->refreshToken, "r0");
    fs::remove(dir / kRefreshFile);
    {
      auto lock = LockStateFiles(Dirs());
      ASSERT_TRUE(lock);
    }
    // Once the place is free, taking the lock moves the copy's tokens into the record and deletes
    // the copy.
    EXPECT_FALSE(fs::exists(copy));
    auto file = LoadCredentials(Dirs());
    ASSERT_TRUE(file && file->has_value());
    EXPECT_EQ((*file)->accessToken, "a1");
    EXPECT_EQ((*file)->refreshToken, "r1");
  });
}

#ifdef _WIN32
// Another program holds the credentials file open: its replacement fails
// ("rename ...: access denied"), and the API-key sign-in, which saved the
// profile first, puts the profiles file back, so the next command does not
// send the key of a sign-in that failed.
TEST_F(Store, AnApiKeySignInThatCannotReplaceAHeldCredentialsFileChangesNothing) {
  const std::string creds = R"({"backendUrl":"https://b","apiKey":"old"})";
  support::WriteFile(CredFile(), creds, 0600);
  StoredCredentials old;
  old.backendUrl = "https://b";
  old.apiKey = "old";
  // The profile is saved first, so its exact bytes can be compared after the failed sign-in.
  In([&] { ASSERT_TRUE(SaveProfile(Dirs(), "sh", old)); });
  const std::string profiles = support::ReadFile(ProfFile());
  {
    // Any open handle without delete sharing (the C runtime's has none) stops the replacement.
    std::ifstream held(core::FsPath(CredFile()));
    ASSERT_TRUE(held.is_open());
    In([&] {
      auto r = LoginWithAPIKey({"https://b", "o1", "", "sh"}, "new", "", support::FileCredentials(ctx.Context()));
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message().find("rename"), std::string::npos) << r.error().Message();
    });
  }
  // Both files are byte-identical to before the sign-in.
  EXPECT_EQ(support::ReadFile(ProfFile()), profiles);
  EXPECT_EQ(support::ReadFile(CredFile()), creds);
}
#endif

// Users whose profile folder is C:\Users\Jürgen or C:\Users\日本: the files are
// saved, read back and tidied there, under the names they have.
TEST(StoreOutsideASCII, SavedReadBackAndLeftoversGo) {
  namespace fs = std::filesystem;
  // The two user names are non-ASCII, so the paths have to survive conversion on every platform.
  for (const char* user : {"Jürgen", "日本"}) {
    TempHome home(user);
    InProcess ctx(home.Env());
    const core::DirEnv dirs = core::DirEnvOf(ctx.Context());
    const fs::path dir = home.ConfigDir() / "vel";
    support::WriteFile(dir / ".profiles.json.tmp-d4e5f6", R"({"accessToken":"secret"})", 0600);
    StoredCredentials c;
    c.backendUrl = "https://b";
    c.apiKey = "k";
    c.organizationSlug = "acme";
    auto r = ctx.Run([&] {
      ASSERT_TRUE(SaveCredentials(dirs, c));
      ASSERT_TRUE(SaveProfile(dirs, "dev", c));
      auto creds = LoadCredentials(dirs);
      ASSERT_TRUE(creds && creds->has_value());
      EXPECT_EQ((*creds)->organizationSlug, "acme");
      auto store = LoadProfiles(dirs);
      ASSERT_TRUE(store);
      EXPECT_EQ(store->activeProfile, "dev");
      EXPECT_EQ(store->profiles.count("dev"), 1u);
      auto resolved = ResolveCommandCredentials({}, ctx.Context(), support::FileCredentials(ctx.Context()));
      ASSERT_TRUE(resolved) << resolved.error().Message();
      EXPECT_EQ(resolved->apiKey, "k");
      ASSERT_TRUE(ClearCredentials(dirs));
    });
    ASSERT_EQ(r.status, 0) << user << ": " << r.err;
    std::vector<std::string> names;
    // PathText gives the names as text so the UTF-8 names can be compared.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(core::PathText(e.path().filename()));
    std::sort(names.begin(), names.end());
    // After ClearCredentials only these two remain: the credentials file and the planted leftover
    // are gone.
    EXPECT_EQ(names, (std::vector<std::string>{"profiles.json", "state.lock"})) << user;
  }
}

#ifndef _WIN32
// A link to a device and a FIFO: what only a POSIX system can put in a file's place.
TEST_F(Store, StateFilesThatAreNotRegularFilesAreRefused) {
  // A link to an endless device or a FIFO must neither grow memory nor hang.
  namespace fs = std::filesystem;
  fs::create_directories(home.ConfigDir() / "vel");
  // Reading /dev/zero would never reach an end of file.
  fs::create_symlink("/dev/zero", CredFile());
  // Opening a FIFO for reading blocks until a writer appears.
  ASSERT_EQ(::mkfifo(ProfFile().c_str(), 0600), 0);
  In([&] {
    auto creds = LoadCredentials(Dirs());
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().Message(), "read " + CredFile() + ": not a regular file");
    auto profiles = LoadProfiles(Dirs());
    ASSERT_FALSE(profiles);
    EXPECT_EQ(profiles.error().Message(), "read " + ProfFile() + ": not a regular file");
    // Resolution fails on these files as well, rather than falling back.
    EXPECT_FALSE(ResolveCommandCredentials({}, ctx.Context(), support::FileCredentials(ctx.Context())));
  });
}

#endif

}  // namespace
}  // namespace vel::auth
