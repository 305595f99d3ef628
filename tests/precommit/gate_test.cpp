/*
 * Drives the pre-commit gate's Check over real temporary git repositories and a fake secrets
 * layer, and compares the exit status and console text. Check returns 0 to pass or 1 to block, and
 * writes its findings to the repository's console. It returns an error only when git itself cannot
 * list changes. Across the secret tests, files are first tested for encryption, then credentials
 * and a session are obtained, and only then are files encrypted, fixed or repaired and staged
 * again. The last test pins the exact git command lines and the order of secret calls, using a
 * stub runner.
 */
#include <gtest/gtest.h>

#include "precommit/fixture.h"
#include "support/support.h"

namespace vel::precommit {
namespace {

using support::kErr;
using support::kOK;
using support::kWarn;
using testing::FakeSecrets;
using testing::GateRepo;

// Pass line for a single staged file; the count comes from the staged listing.
const std::string kPassed1 = kOK + "Pre-commit check passed (1 staged file(s)).\n";
const std::string kBlockedHeading = kErr + "The following files must not be edited:\n";

// Gate is built from the system runner, the fake secret ops and the repository's console. A Check
// error fails the test and returns -1, so the status comparison fails too.
int RunCheck(const GateRepo& r, const repo::Context& ctx, FakeSecrets& secrets) {
  auto status = Check(Gate{executil::SystemRunner(), secrets.Ops(), r.Console()}, ctx);
  EXPECT_TRUE(status) << status.error().Message();
  return status ? *status : -1;
}

// The lock check runs even with nothing staged. app/package.json has no lock beside it, so it is
// refused. tools/x has its lock only as an untracked file, which still satisfies the rule.
TEST(Gate, LockFiles) {
  {
    GateRepo r;  // refused even with nothing staged
    r.Stage("package.json", "{}");
    r.Stage("package-lock.json", "{}");
    r.Stage("app/package.json", "{}");
    r.Stage("tools/x/package.json", "{}");
    r.Write("tools/x/package-lock.json", "{}");  // on disk, untracked: enough
    r.Commit();
    FakeSecrets s;
    EXPECT_EQ(RunCheck(r, r.Context(), s), 1);
    EXPECT_EQ(r.Err(), kErr + "package-lock.json is required when package.json exists (needed for npm ci in CI):\n"
                       "  - app/package.json (missing app/package-lock.json)\n"
                       "Run npm install in the affected directory to generate package-lock.json.\n");
  }
  {
    // not-package.json is not a package.json, and with everything committed the gate reports no
    // staged changes.
    GateRepo r;
    r.Stage("package.json", "{}");
    r.Stage("package-lock.json", "{}");
    r.Stage("not-package.json", "{}");
    r.Commit();
    FakeSecrets s;
    EXPECT_EQ(RunCheck(r, r.Context(), s), 0);
    EXPECT_EQ(r.Err(), kOK + "No staged changes.\n");
  }
}

TEST(Gate, ProtectedPaths) {
  struct Case {
    std::string name;
    std::string category = "apps", techStack = "nextjs";
    std::vector<std::string> globs;  // the configured list
    bool homepage = false;            // .pages.yml at the top level
    std::vector<std::string> staged;
    std::vector<std::string> blocked;  // empty: the gate passes
  };
  const Case cases[] = {
      {"ci file in an app", "apps", "nextjs", {}, false, {"src/a.ts", ".gitlab-ci.yml"}, {".gitlab-ci.yml"}},
      {"velmora folder", "apps", "nextjs", {}, false, {".velmora/run-local.json"}, {".velmora/run-local.json"}},
      {"velmora folder in a homepage repository", "homepage", "hugo", {}, true, {".velmora/notes.txt"}, {}},
      {"star stays in its folder", "apps", "nextjs", {}, false, {"env/sub/x.generated.env", "env/x.generated.env"},
       {"env/x.generated.env"}},
      {"firebase file with flutter", "apps", "flutter", {}, false, {"google-services.json"}, {"google-services.json"}},
      {"firebase folder with expo", "apps", "react-native-expo", {}, false, {"assets/firebase/a/b.json"},
       {"assets/firebase/a/b.json"}},
      {"firebase file with native android", "apps", "native-android", {}, false, {"google-services.json"}, {}},
      {"gitops keeps .sops.yaml", "gitops", "gitops", {}, false, {".sops.yaml", "env/x.generated.env"}, {".sops.yaml"}},
      {"configured list replaces the defaults", "apps", "nextjs", {"infra/**"}, false,
       {".gitlab-ci.yml", "infra/a/b.tf"}, {"infra/a/b.tf"}},
      {"configured velmora entry dropped in a homepage repository", "homepage", "hugo", {".velmora/**", "x/*"}, true,
       {".velmora/a", "x/y"}, {"x/y"}},
      {"generated gitops pattern always appended", "apps", "nextjs", {"infra/**"}, false,
       {"gitops-configuration/configurations/prod/generated.yaml"},
       {"gitops-configuration/configurations/prod/generated.yaml"}},
      {"names outside ASCII and with quotes", "apps", "nextjs", {}, false,
       {"env/pr\xc3\xbc" "fung.generated.env", "env/\"q\" t.generated.env", "docs/\xc3\xa4.md"},
       {"env/\"q\" t.generated.env", "env/pr\xc3\xbc" "fung.generated.env"}},  // in git's order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateRepo r;
    // A top-level .pages.yml marks the repository as a homepage, so the .velmora entries are
    // dropped there.
    if (c.homepage) r.Write(".pages.yml", "settings:\n  platform:\n    version: 3\n");
    for (const auto& f : c.staged) {
      // A generated file that does not decrypt, even after its repair, stays blocked.
      r.Stage(f, f.ends_with(".yaml") ? "ENC[x]\nmac: bad noop\n" : "x\n");
    }
    FakeSecrets s;
    s.signedIn = true;
    int status = RunCheck(r, r.Context(c.category, c.techStack, c.globs), s);
    if (c.blocked.empty()) {
      EXPECT_EQ(status, 0) << r.Err();
      EXPECT_EQ(r.Err(), kOK + Sprintf("Pre-commit check passed (%d staged file(s)).\n", int(c.staged.size())));
      continue;
    }
    EXPECT_EQ(status, 1);
    std::string want = kBlockedHeading;
    for (const auto& b : c.blocked) want += "  - " + b + "\n";
    // In that case secret output comes before the blocked list, so only its end is compared.
    if (c.name == "generated gitops pattern always appended") {
      EXPECT_TRUE(r.Err().ends_with(want)) << r.Err();
    } else {
      EXPECT_EQ(r.Err(), want);
    }
  }
}

// A committer's file names reach the terminal: the findings show their
// control characters escaped.
TEST(Gate, FindingsShowControlCharactersOfNamesEscaped) {
  GateRepo r;
  r.Stage(".velmora/a\x1b]52;c;cm0gLXJmIH4=\x07", "x\n");
  r.Stage(".velmora/b\x1b[2J\xc2\x9b" "c\x7f", "x\n");
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context(), s), 1);
  EXPECT_EQ(r.Err(), kBlockedHeading + "  - .velmora/a\\x1b]52;c;cm0gLXJmIH4=\\x07\n"
                                       "  - .velmora/b\\x1b[2J\\u009bc\\x7f\n");
}

// Validation runs only when a staged file is one the .pages.yml content covers. src/app.ts is not,
// so version 2 passes unnoticed.
TEST(Gate, HomepageValidationOnContentChanges) {
  GateRepo r;
  r.Write(".pages.yml", "settings:\n  platform:\n    version: 2\ncontent:\n  - {name: home, type: file, path: content/home.md}\n");
  r.Stage("src/app.ts");
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context("homepage", "hugo"), s), 0);  // nothing the configuration covers

  GateRepo r2;
  r2.Write(".pages.yml", "settings:\n  platform:\n    version: 2\ncontent:\n  - {name: home, type: file, path: content/home.md}\n");
  r2.Stage("content/home.md");
  // Once content/home.md is staged, the version 2 setting fails. The message is printed in German
  // as the gate writes it.
  EXPECT_EQ(RunCheck(r2, r2.Context("homepage", "hugo"), s), 1);
  EXPECT_EQ(r2.Err(), kErr + "Homepage-Content-Validierung fehlgeschlagen:\n"
                        "  - .pages.yml: settings.platform.version muss 3 sein\n");
}

constexpr const char* kCustom = "configurations/prod/custom.yaml";
constexpr const char* kGenerated = "gitops-configuration/configurations/prod/generated.yaml";

// Plaintext custom.yaml files are encrypted in place and staged again. Warnings are in path order,
// so "müll" precedes "prod" ('m' < 'p'), and an already encrypted file that decrypts is left
// alone.
TEST(Gate, PlaintextSecretEncryptedAndStagedAgain) {
  GateRepo r;
  r.Stage(kCustom, "db_password: hunter2\n");
  r.Stage("configurations/m\xc3\xbcll/custom.yaml", "api_token: t\n");
  r.Stage("configurations/ok/custom.yaml", "ENC[a]\nmac: good\n");
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context(), s), 0);
  EXPECT_EQ(r.Err(), kWarn + "configurations/m\xc3\xbcll/custom.yaml: encrypted secret fields \u2014 re-staged.\n" +
                         kWarn + "configurations/prod/custom.yaml: encrypted secret fields \u2014 re-staged.\n" + kOK +
                         "Pre-commit check passed (3 staged file(s)).\n");
  EXPECT_EQ(r.Staged(kCustom), "ENC[db_password: hunter2\n]\nmac: good\n");
  EXPECT_EQ(r.Staged("configurations/m\xc3\xbcll/custom.yaml"), "ENC[api_token: t\n]\nmac: good\n");
  EXPECT_EQ(r.Staged("configurations/ok/custom.yaml"), "ENC[a]\nmac: good\n");
}

// Without credentials, nothing is encrypted and no session is opened. The plaintext file and the
// one whose MAC fails are listed together in path order, and both the disk copy and the staged
// copy stay plaintext.
TEST(Gate, NotSignedInLeavesTheSecretPlaintext) {
  GateRepo r;
  r.Stage(kCustom, "db_password: hunter2\n");
  r.Stage("configurations/dev/generated.yaml", "ENC[a]\nmac: bad\n");
  r.Stage("configurations/ok/custom.yaml", "ENC[a]\nmac: good\n");
  FakeSecrets s;
  s.signedIn = false;
  EXPECT_EQ(RunCheck(r, r.Context(), s), 1);
  EXPECT_EQ(r.Err(), kErr + "Staged GitOps secrets YAML requires OpenBao access.\n"
                     "Run: vel secrets login\n"
                     "  - configurations/dev/generated.yaml\n"
                     "  - configurations/prod/custom.yaml\n");
  EXPECT_EQ(r.Read(kCustom), "db_password: hunter2\n");
  EXPECT_EQ(r.Staged(kCustom), "db_password: hunter2\n");
  EXPECT_FALSE(s.sessionOpen);
}

// Files are handled in path order. a is encrypted but fails its MAC and says "fixable", so the
// plaintext repair runs. b takes the MAC repair. c says "unrepairable" and stops the gate, so d,
// though plaintext, is never encrypted.
TEST(Gate, RepairsInOrderAndStopsAtTheFirstFailure) {
  GateRepo r;
  r.Stage("configurations/a/custom.yaml", "ENC[a] fixable\nmac: bad\n");
  r.Stage("configurations/b/custom.yaml", "ENC[b]\nmac: bad\n");
  r.Stage("configurations/c/custom.yaml", "ENC[c] unrepairable\nmac: bad\n");
  r.Stage("configurations/d/custom.yaml", "plain: 1\n");
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context(), s), 1);
  EXPECT_EQ(r.Err(), kWarn + "configurations/a/custom.yaml: plaintext secret fields \u2014 encrypted \u2014 re-staged.\n" +
                         kWarn + "configurations/b/custom.yaml: SOPS encryption \u2014 repaired \u2014 re-staged.\n" + kErr +
                         "configurations/c/custom.yaml: repair decrypt custom.yaml: bad key\n");
  // Files prepared before the failure stay prepared and staged; later ones are untouched.
  EXPECT_EQ(r.Staged("configurations/a/custom.yaml"), "ENC[fixed]\nmac: good\n");
  EXPECT_EQ(r.Staged("configurations/b/custom.yaml"), "ENC[repaired]\nmac: good\n");
  EXPECT_EQ(r.Read("configurations/d/custom.yaml"), "plain: 1\n");
}

TEST(Gate, GeneratedSecretThatDecryptsMayPass) {
  GateRepo r;
  r.Stage(kGenerated, "ENC[g]\nmac: good\n");
  FakeSecrets s;
  // In the gitops category, a generated file that still decrypts is let through.
  EXPECT_EQ(RunCheck(r, r.Context("gitops", "gitops"), s), 0);
  EXPECT_EQ(r.Err(), kPassed1);
}

// Only a generated file the index holds may pass: one removed from the index
// but kept on disk, where it still decrypts, is a deletion like any other.
TEST(Gate, GeneratedSecretRemovedFromTheIndexStaysBlocked) {
  GateRepo r;
  r.Stage(kGenerated, "ENC[g]\nmac: good\n");
  r.Commit();
  // The file leaves the index but stays on disk, so the staged change is a deletion.
  testing::Git(r.Root(), {"rm", "-q", "--cached", kGenerated});
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context("gitops", "gitops"), s), 1);
  EXPECT_EQ(r.Err(), kBlockedHeading + "  - " + kGenerated + "\n");
}

// Secret files whose working copy differs from the index are refused before any secret op runs, so
// s.calls stays empty. ok/custom.yaml is unchanged on disk and is not listed.
TEST(Gate, PartlyStagedSecretRefused) {
  GateRepo r;
  r.Stage(kCustom, "db_password: hunter2\n");
  r.Stage("configurations/ok/custom.yaml", "ENC[a]\nmac: good\n");
  r.Stage("configurations/x/custom.yaml", "ENC[a]\nmac: good\n");
  // Encrypted afterwards in the working tree but not staged: the plaintext would be committed.
  r.Write("configurations/x/custom.yaml", "ENC[b]\nmac: good\n");
  r.Write(kCustom, "ENC[c]\nmac: good\n");
  FakeSecrets s;
  EXPECT_EQ(RunCheck(r, r.Context(), s), 1);
  EXPECT_EQ(r.Err(), kErr + "Staged GitOps secrets YAML differs from the working file; stage it again (git add) and commit:\n"
                     "  - configurations/prod/custom.yaml\n"
                     "  - configurations/x/custom.yaml\n");
  EXPECT_EQ(s.calls, std::vector<std::string>{});
}

TEST(Gate, SopsTestErrorNamesThePath) {
  GateRepo r;
  r.Stage(kCustom, "a: 1\n");
  FakeSecrets s;
  auto ops = s.Ops();
  // The encryption test fails for this one file.
  ops.isSopsEncrypted = [](const std::string&) -> Result<bool> { return Fail("read custom.yaml: permission denied"); };
  auto status = Check(Gate{executil::SystemRunner(), ops, r.Console()}, r.Context());
  ASSERT_TRUE(status);
  // The failure becomes a finding with status 1, prefixed by the repository-relative path, rather
  // than an error from Check.
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(r.Err(), kErr + "configurations/prod/custom.yaml: read custom.yaml: permission denied\n");
}

// The folder is not a repository, so git diff --cached exits 129 and Check itself returns an
// error.
TEST(Gate, OnlyListingFailuresAreErrors) {
  vel::testing::TempDir plain;
  auto env = git::testing::IsolatedEnv(plain.path(), plain.path());
  executil::ScopedEnviron scoped(env);
  vel::testing::TestContext ctx;
  FakeSecrets s;
  repo::Context c;
  c.Root = plain.path();
  auto status = Check(Gate{executil::SystemRunner(), s.Ops(), ctx.Context().Err()}, c);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Message().starts_with("git diff --cached: exit status 129: "))
      << status.error().Message();
}

// The git command lines, pinned: -z listings (the staged one with modes and
// renames), the second listing only after a file was staged again, pathspecs
// taken literally.
TEST(Gate, GitCommandLines) {
  // The file name holds a literal '*', so the test shows pathspecs are taken literally and not as
  // globs.
  vel::testing::TempDir root;
  vel::testing::TestContext ctx;
  root.Write("configurations/*/custom.yaml", "a: 1\n");
  root.Write("package-lock.json", "{}");
  support::RunnerStub stub;
  // A one-character string holding NUL, the -z separator.
  const std::string z = std::string("\0", 1);
  // An added file, then a rename R100 from "a" to "a b", which under -z carries two paths.
  const std::string listing = ":000000 100644 0000000 1111111 A" + z + "configurations/*/custom.yaml" + z +
                              ":100644 100644 2222222 2222222 R100" + z + "a" + z + "a b" + z;
  stub.Register("^git diff --cached --raw -z -M$")
      .Prints(listing)
      .Inspect([&](const executil::Command& cmd) { EXPECT_EQ(cmd.dir, root.path()); });
  // The lock check's file listing. The root package-lock.json exists on disk, so package.json
  // passes, and x/notpackage.json is not a package.json.
  stub.Register("^git ls-files -z$").Prints("package.json" + z + "x/notpackage.json" + z);
  // The regex escapes the star and dot to match them literally. GIT_LITERAL_PATHSPECS=1 keeps git
  // from expanding the '*'.
  stub.Register("^git diff --name-only -z -- configurations/\\*/custom\\.yaml$")
      .Inspect([](const executil::Command& cmd) {
        EXPECT_EQ(cmd.extraEnv, std::vector<std::string>{"GIT_LITERAL_PATHSPECS=1"});
      });
  stub.Register("^git add configurations/\\*/custom\\.yaml$").Inspect([](const executil::Command& cmd) {
    EXPECT_EQ(cmd.extraEnv, std::vector<std::string>{"GIT_LITERAL_PATHSPECS=1"});
  });
  // A second listing is registered because the gate lists again after staging the encrypted file.
  stub.Register("^git diff --cached --raw -z -M$").Prints(listing);
  FakeSecrets s;
  repo::Context c;
  c.Root = root.path();
  auto status = Check(Gate{stub, s.Ops(), ctx.Context().Err()}, c);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ(*status, 0) << ctx.Err();
  // The file is tested, credentials are checked and a session is opened. Then it is tested again
  // before encrypting, and encrypted only once.
  EXPECT_EQ(s.calls, (std::vector<std::string>{
                         "test " + root / "configurations/*/custom.yaml",
                         "require",
                         "session",
                         "test " + root / "configurations/*/custom.yaml",
                         "encrypt " + root / "configurations/*/custom.yaml",
                     }));
}

}  // namespace
}  // namespace vel::precommit
