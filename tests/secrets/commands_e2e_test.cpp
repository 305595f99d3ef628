// `vel secrets edit/view/repair/encrypt` through the binary: a project
// workspace with a git repository, a .sops.yaml at its top and secrets three
// folders down, run from a subfolder, the stand-in sops first on PATH and
// the fake backend's token broker issuing the tokens sops must be given.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "auth/credentials.h"
#include "executil/executil.h"
#include "json/record.h"
#include "secrets/sops_world.h"
#include "support/support.h"

namespace vel::secrets {
namespace {

namespace fs = std::filesystem;
using support::EnvMap;
using support::RunResult;
using support::kErr;
using support::kOK;
using support::kWarn;

// Each test gets a fresh temporary home, fake backend and broker. The whole suite is skipped when
// no vel binary is configured.
class SecretsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY is not set";
    auto git = executil::SystemRunner().LookPath("git");
    ASSERT_TRUE(git) << "git is needed for the repository fixtures";
    // An empty git repository is created at Repo before any files are written into it.
    fs::create_directories(Repo());
    fs::create_directories(Scenario());
    auto init = support::RunBinary(*git, {"init", "-q", Repo().string()}, home.Env());
    ASSERT_EQ(init.status, 0) << init.err;
    // The workspace points backendUrl at the fake server, and its organization id "o1" matches the
    // one the broker is built with.
    support::WriteFile(Workspace() / ".velmora" / "workspace.json",
                       R"({"organization":{"id":"o1","slug":"acme"},"velmora":{"backendUrl":")" + backend.URL() +
                           R"("},"project":{"id":"p1","name":"demo"}})");
    support::WriteFile(Repo() / ".sops.yaml", sopstest::kSopsYaml);
    // So that the pre-commit gate knows the repository.
    support::WriteFile(Repo() / ".velmora" / "run-local.json", R"({"category":"gitops","techStack":"gitops"})");
    support::WriteFile(Scenario() / "server", sopstest::kServer);
    support::WriteFile(Scenario() / "namespace", sopstest::kNamespace);
    // The broker is told to record the tokens it issues under the scenario's token file.
    broker.RecordIssuedIn((Scenario() / "token").string());
    // Each test starts signed in to both the platform and the secrets unless it calls
    // SignIn(false) itself.
    SignIn();
  }

  fs::path Workspace() const { return home.Home() / "work" / "demo"; }
  fs::path Repo() const { return Workspace() / "gitops"; }
  fs::path Scenario() const { return home.Home() / "scenario"; }
  // custom.yaml lies three folders below the repository top, so commands run from configurations
  // must resolve the path against the top.
  fs::path Custom() const { return Repo() / "configurations" / "prod" / "apps" / "custom.yaml"; }
  fs::path CredFile() const { return home.ConfigDir() / "vel" / auth::kCredentialsFile; }
  void ClearCallsLog() const { fs::remove(Scenario() / "calls.log"); }
  // calls.log is empty or absent when sops never ran, which tests use to prove no sops call
  // happened.
  std::string Calls() const {
    return fs::exists(Scenario() / "calls.log") ? support::ReadFile(Scenario() / "calls.log") : "";
  }

  // Signed in to the platform and to the secrets (an earlier broker token).
  void SignIn(bool secrets = true) const {
    // The credentials file is written with mode 0600.
    support::WriteFile(CredFile(), json::Marshal(sopstest::SignedInCredentials(backend.URL(), secrets)), 0600);
  }

  EnvMap Env(const EnvMap& extra = {}) const {
    EnvMap env = home.Env();
    env["PATH"] = std::string(VEL_SOPS_STANDIN_DIR) + ":/usr/bin:/bin";
    env["VEL_SOPS_STANDIN"] = Scenario().string();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }
  // From a subfolder of the repository, as a developer would.
  RunResult Vel(const std::vector<std::string>& args, const EnvMap& extra = {},
                const fs::path& cwd = fs::path()) const {
    // The default working folder is Repo/configurations; it is created first so the child can
    // start in it.
    fs::path dir = cwd.empty() ? Repo() / "configurations" : cwd;
    fs::create_directories(dir);
    // Each run is given 60 seconds and no standard input.
    return support::RunBinary(support::VelBinary(), args, Env(extra), "", std::chrono::seconds(60), dir.string());
  }

  // Writes plaintext, encrypts it through the binary and returns the encrypted text. EXPECT is
  // used because gtest's ASSERT macros cannot be used in a function returning a value.
  std::string Encrypted(const std::string& text = sopstest::kCustom) const {
    support::WriteFile(Custom(), text);
    auto r = Vel({"secrets", "encrypt", "configurations/prod/apps/custom.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    return support::ReadFile(Custom());
  }

  support::TempHome home;
  support::FakeServer backend;
  // The broker is constructed from backend, which is declared before it and is therefore
  // initialized first; swapping the two declarations would hand it an unbuilt server.
  support::FakeBroker broker{backend, "o1", sopstest::kServer, sopstest::kNamespace};
};

TEST_F(SecretsCommands, EncryptAndViewWithAFreshBrokerTokenEachTime) {
  support::WriteFile(Custom(), sopstest::kCustom);
  auto enc = Vel({"secrets", "encrypt", "configurations/prod/apps/custom.yaml"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  // The success line names the absolute path even though a relative one was given.
  EXPECT_NE(enc.err.find(kOK + "Encrypted " + Custom().string() + "\n"), std::string::npos) << enc.err;
  EXPECT_NE(support::ReadFile(Custom()).find("db_password: ENC["), std::string::npos);

  auto view = Vel({"secrets", "view", "configurations/prod/apps/custom.yaml"});
  ASSERT_EQ(view.status, 0) << view.err;
  EXPECT_EQ(view.out, sopstest::kCustom);

  // One broker request per command; sops always had the newest token.
  EXPECT_EQ(broker.Issued().size(), 2u);
  const std::string calls = Calls();
  // sops was run from the repository top with an explicit --config, and the relative path was
  // passed through unchanged.
  EXPECT_NE(calls.find("cwd=" + Repo().string() + " --config "), std::string::npos) << calls;
  EXPECT_NE(calls.find("--encrypt --in-place configurations/prod/apps/custom.yaml"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("token=other"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("token=unset"), std::string::npos) << calls;
  // The newest token is stored.
  auto stored = json::Unmarshal<auth::StoredCredentials>(support::ReadFile(CredFile()));
  ASSERT_TRUE(stored);
  // The stored credentials must hold the last token the broker issued, not the earlier one SignIn
  // wrote.
  EXPECT_EQ(stored->openbaoToken, broker.Issued().back());
}

TEST_F(SecretsCommands, EditWithAScriptedEditor) {
  Encrypted();
  // "for f; do :; done" leaves f set to the last argument, the file to edit. The editor saves its
  // environment and then changes the secret.
  support::WriteFile(home.Home() / "edit.sh",
                     "#!/bin/sh\nfor f; do :; done\nenv > \"$HOME/editor-env\"\n"
                     "sed -i s/hunter2/changed/ \"$f\"\n",
                     0755);
  auto r = Vel({"secrets", "edit", "configurations/prod/apps/custom.yaml"},
               {{"EDITOR", (home.Home() / "edit.sh").string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kOK + "Updated and re-encrypted " + Custom().string()), std::string::npos) << r.err;
  // No VAULT_ variable may reach the editor's environment.
  EXPECT_EQ(support::ReadFile(home.Home() / "editor-env").find("VAULT_"), std::string::npos);
  auto view = Vel({"secrets", "view", "configurations/prod/apps/custom.yaml"});
  EXPECT_NE(view.out.find("db_password: changed"), std::string::npos) << view.out;
  // No temporary decrypted copy is left once the edit has finished.
  EXPECT_EQ(sopstest::CountEntries(home.TmpDir(), "vel-sops-decrypt-"), 0);
}

TEST_F(SecretsCommands, TerminatedWhileTheEditorRunsLeavesNoDecryptedCopy) {
  const std::string encrypted = Encrypted();
  // The editor sends TERM to its parent process, then keeps running so that the termination is
  // handled while editing is still under way.
  support::WriteFile(home.Home() / "edit.sh", "#!/bin/sh\nkill -TERM $PPID\nexec sleep 30\n", 0755);
  auto r = Vel({"secrets", "edit", "configurations/prod/apps/custom.yaml"},
               {{"EDITOR", (home.Home() / "edit.sh").string()}});
  // 143 is 128 plus SIGTERM's number 15. The file keeps its encrypted content, and no decrypted
  // copy remains in the temp folder or the repository.
  EXPECT_EQ(r.status, 143) << r.err;
  EXPECT_EQ(r.err, kErr + "edit custom.yaml: terminated\n");
  EXPECT_EQ(support::ReadFile(Custom()), encrypted);
  EXPECT_EQ(sopstest::CountEntries(home.TmpDir(), "vel-sops-decrypt-"), 0);
  EXPECT_EQ(sopstest::CountEntries(Repo(), ".vel-sops-decrypt-"), 0);
}

#ifndef _WIN32
// How a run is stopped: a hang-up to the tool alone or to its whole process
// group (the terminal closed), or kill -9 to the group.
enum class Stop { HangUpTool, HangUpGroup, KillGroup };

struct StopCase {
  const char* name;
  const char* command;  // edit, repair or encrypt
  // Decides both which editor script is used and which marker file the test waits for.
  bool inSops;          // stopped while sops encrypts (else while the editor runs)
  Stop stop;
};

// Gives each parameterized case its readable name in gtest output.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedSecretsCommands : public SecretsCommands, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedSecretsCommands, LeaveTheFileAsItWasOrLetTheNextRunPutItBack) {
  const StopCase& c = GetParam();
  const std::string rel = "configurations/prod/apps/custom.yaml";
  // The file as the command finds it.
  std::string before = sopstest::kCustom;
  // Encrypt starts from plaintext; edit and repair start from the encrypted file.
  if (std::string(c.command) != "encrypt") before = Encrypted();
  if (std::string(c.command) == "repair") {
    // A plaintext secret field beside the encrypted ones: repaired through plaintext.
    before.replace(before.find("api_token:"), 10, "jwt_secret: added\napi_token:");
  }
  support::WriteFile(Custom(), before);
  // An editor that waits, or one that changes the file and ends.
  support::WriteFile(home.Home() / "edit.sh",
                     c.inSops ? "#!/bin/sh\nfor f; do :; done\nsed -i s/hunter2/changed/ \"$f\"\n"
                              : "#!/bin/sh\n: > \"$HOME/editing\"\nexec sleep 30\n",
                     0755);
  if (c.inSops) support::WriteFile(Scenario() / "stall-encrypt", "1");
  const fs::path marker = c.inSops ? Scenario() / "stalled" : home.Home() / "editing";

  support::ChildOptions opts;
  opts.cwd = (Repo() / "configurations").string();
  support::Child run(support::VelBinary(), {"secrets", c.command, rel},
                     Env({{"EDITOR", (home.Home() / "edit.sh").string()}}), opts);
  ASSERT_TRUE(run.Started()) << run.StartError();
  // Polls at 50 ms for up to 600 rounds, about 30 seconds, for the marker.
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(marker)) << c.name;
  if (c.inSops) {
    EXPECT_EQ(support::ReadFile(Custom()), support::ReadFile(Scenario() / "partial")) << c.name;
  } else {
    // While the editor runs, exactly one decrypted copy exists in the temp folder.
    EXPECT_EQ(sopstest::CountEntries(home.TmpDir(), "vel-sops-decrypt-"), 1) << c.name;
  }
  switch (c.stop) {
    // A negative pid sends the signal to the process group with that id, which reaches the editor
    // or sops along with the tool.
    case Stop::HangUpTool: ::kill(run.Pid(), SIGHUP); break;
    case Stop::HangUpGroup: ::kill(-run.Pid(), SIGHUP); break;
    case Stop::KillGroup: ::kill(-run.Pid(), SIGKILL); break;
  }
  auto r = run.Finish("", std::chrono::seconds(30));
  // The stall flag is removed so that the recovery command run below does not stall as well.
  fs::remove(Scenario() / "stall-encrypt");

  if (c.stop != Stop::KillGroup) {
    // Handled like a terminate request: cleaned up at once.
    EXPECT_EQ(r.status, 129) << c.name << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(": hung up\n")) << c.name << ": " << r.err;
  } else {
    // With kill -9 there is no chance to clean up: the status is 137 and the partial file or
    // decrypted copy is still there.
    EXPECT_EQ(r.status, 128 + SIGKILL) << c.name;
    // What the killed run left: a decrypted copy, or a file sops had begun to write.
    if (c.inSops) {
      EXPECT_EQ(support::ReadFile(Custom()), support::ReadFile(Scenario() / "partial")) << c.name;
    } else {
      EXPECT_EQ(sopstest::CountEntries(home.TmpDir(), "vel-sops-decrypt-"), 1) << c.name;
    }
    // The next secrets command (or the gate) puts it right before anything else.
    auto next = std::string(c.command) == "encrypt"
                    ? Vel({"git", "pre-commit", "check"}, {}, Repo())
                    : Vel({"secrets", "status"});
    EXPECT_EQ(next.status, 0) << c.name << ": " << next.err;
    if (c.inSops) {
      EXPECT_NE(next.err.find(kWarn + Custom().string() +
                              " was left unfinished by a run that was stopped; its earlier content is back.\n"),
                std::string::npos)
          << c.name << ": " << next.err;
    } else {
      EXPECT_NE(next.err.find("a decrypted copy left by a run that was stopped."), std::string::npos)
          << c.name << ": " << next.err;
    }
  }
  // Every case must end with the file as it was before, no decrypted copies and an empty sops
  // journal folder.
  EXPECT_EQ(support::ReadFile(Custom()), before) << c.name;
  EXPECT_EQ(sopstest::CountEntries(home.TmpDir(), "vel-sops-decrypt-"), 0) << c.name;
  EXPECT_EQ(sopstest::CountEntries(home.CacheDir() / "vel" / "sops-journal", ""), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedSecretsCommands,
    ::testing::Values(StopCase{"edit, hang-up while the editor runs", "edit", false, Stop::HangUpTool},
                      StopCase{"edit, terminal closed while the editor runs", "edit", false, Stop::HangUpGroup},
                      StopCase{"edit, kill -9 while the editor runs", "edit", false, Stop::KillGroup},
                      StopCase{"edit, hang-up while sops encrypts", "edit", true, Stop::HangUpTool},
                      StopCase{"edit, kill -9 while sops encrypts", "edit", true, Stop::KillGroup},
                      StopCase{"repair, hang-up while sops encrypts", "repair", true, Stop::HangUpTool},
                      StopCase{"repair, terminal closed while sops encrypts", "repair", true, Stop::HangUpGroup},
                      StopCase{"repair, kill -9 while sops encrypts", "repair", true, Stop::KillGroup},
                      StopCase{"encrypt, hang-up while sops encrypts", "encrypt", true, Stop::HangUpTool},
                      StopCase{"encrypt, kill -9 while sops encrypts", "encrypt", true, Stop::KillGroup}));
#endif

#ifndef _WIN32
// A secrets path through a symbolic link: a committed link to a file that
// another user can read, or a linked folder inside the repository. No command
// writes or shows decrypted values through it; a link above the repository
// (the developer's own layout) is no reason to refuse.
struct LinkCase {
  const char* name;
  const char* command;  // edit, view, repair or encrypt
  // An empty value means the repository itself is reached through a linked folder above it, and
  // the command must succeed.
  const char* link;     // custom.yaml (the file) or prod (its folder); "" for the link above the repository
  bool plaintext;       // the file behind the link is plaintext (else encrypted)
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedSecretsPaths : public SecretsCommands, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedSecretsPaths, AreRefusedBeforeAnyDecryptedValue) {
  const LinkCase& c = GetParam();
  // Encrypted runs first, so the encrypted content exists before the file or folder is replaced by
  // a link.
  const std::string link = c.link;
  const std::string encrypted = Encrypted();
  const fs::path theirs = home.Home() / "shared";  // a folder other users can read
  const std::string content = c.plaintext ? sopstest::kCustom : encrypted;
  fs::path rel = "configurations/prod/apps/custom.yaml";
  // The file itself is replaced by a link to a copy under the shared folder.
  if (link == "custom.yaml") {
    support::WriteFile(theirs / "custom.yaml", content);
    fs::remove(Custom());
    fs::create_symlink(theirs / "custom.yaml", Custom());
  } else if (link == "prod") {
    support::WriteFile(theirs / "apps" / "custom.yaml", content);
    fs::remove_all(Repo() / "configurations" / "prod");
    fs::create_directory_symlink(theirs, Repo() / "configurations" / "prod");
  } else {
    support::WriteFile(Custom(), content);
  }
  // The log is cleared so that the sops calls made by Encrypted do not count against the check at
  // the end.
  ClearCallsLog();
  support::WriteFile(home.Home() / "edit.sh", "#!/bin/sh\nfor f; do :; done\nsed -i s/hunter2/changed/ \"$f\"\n", 0755);
  // The repository reached through a linked folder of the developer's own.
  fs::path cwd = Repo() / "configurations";
  // The workspace is reached through home/linked-work, and the command runs from there.
  if (link.empty()) {
    fs::create_directory_symlink(Workspace(), home.Home() / "linked-work");
    cwd = home.Home() / "linked-work" / "gitops" / "configurations";
  }
  auto r = Vel({"secrets", c.command, rel.string()}, {{"EDITOR", (home.Home() / "edit.sh").string()}}, cwd);
  if (link.empty()) {
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    return;
  }
  // The refusal has status 1, names the linked path (the folder for prod, otherwise custom.yaml),
  // mentions a symbolic link and prints nothing to standard output.
  EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
  const fs::path named = link == "prod" ? Repo() / "configurations" / "prod" : Custom();
  EXPECT_NE(r.err.find(named.string()), std::string::npos) << c.name << ": " << r.err;
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << c.name << ": " << r.err;
  EXPECT_EQ(r.out, "") << c.name;
  // Nothing written behind the link, and sops never ran on it.
  EXPECT_EQ(support::ReadFile(link == "prod" ? theirs / "apps" / "custom.yaml" : theirs / "custom.yaml"), content)
      << c.name;
  EXPECT_EQ(Calls(), "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedSecretsPaths,
    ::testing::Values(LinkCase{"edit, the file a link", "edit", "custom.yaml", false},
                      LinkCase{"edit, below a linked folder", "edit", "prod", false},
                      LinkCase{"edit of plaintext, the file a link", "edit", "custom.yaml", true},
                      LinkCase{"view, the file a link", "view", "custom.yaml", false},
                      LinkCase{"view, below a linked folder", "view", "prod", false},
                      LinkCase{"repair, the file a link", "repair", "custom.yaml", true},
                      LinkCase{"repair, below a linked folder", "repair", "prod", true},
                      LinkCase{"encrypt, the file a link", "encrypt", "custom.yaml", true},
                      LinkCase{"encrypt, below a linked folder", "encrypt", "prod", true},
                      LinkCase{"edit, the repository reached through a link", "edit", "", false},
                      LinkCase{"encrypt, the repository reached through a link", "encrypt", "", true}));
#endif

TEST_F(SecretsCommands, GateOnEncryptedFilesWithTheDevelopersOwnVaultVariablesAndNoSession) {
  // The transit key named by a complete URI: no address of the tool is needed.
  support::WriteFile(Repo() / ".sops.yaml", std::string("creation_rules:\n    - hc_vault_transit_uri: ") +
                                                sopstest::kServer + "/v1/transit/keys/gitops-sops\n");
  // A secrets file where the gate looks for them.
  const fs::path file = Repo() / "configurations" / "prod" / "custom.yaml";
  support::WriteFile(file, sopstest::kCustom);
  auto enc = Vel({"secrets", "encrypt", "configurations/prod/custom.yaml"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  auto git = executil::SystemRunner().LookPath("git");
  ASSERT_TRUE(git);
  // The file is staged so that the gate has exactly one staged file to check.
  auto add = support::RunBinary(*git, {"-C", Repo().string(), "add", "configurations/prod/custom.yaml"}, home.Env());
  ASSERT_EQ(add.status, 0) << add.err;
  // With the credentials removed there is no session; only the developer's VAULT_TOKEN and
  // VAULT_NAMESPACE are left.
  fs::remove(CredFile());
  auto r = Vel({"git", "pre-commit", "check"},
               {{"VAULT_TOKEN", broker.Issued().back()}, {"VAULT_NAMESPACE", sopstest::kNamespace}}, Repo());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kOK + "Pre-commit check passed (1 staged file(s)).\n");
  // The decrypt call must show an empty VAULT_ADDR together with the developer's namespace and the
  // issued token.
  EXPECT_NE(Calls().find("--decrypt configurations/prod/custom.yaml | VAULT_ADDR= VAULT_NAMESPACE=org-acme "
                         "token=issued"),
            std::string::npos)
      << Calls();
}

TEST_F(SecretsCommands, EditRepairsABrokenMacFirst) {
  std::string text = Encrypted();
  // "name: demo" (10 characters) becomes "name: other" in the stored file, so its MAC no longer
  // matches the content.
  text.replace(text.find("name: demo"), 10, "name: other");
  support::WriteFile(Custom(), text);
  // The editor changes nothing, so the warning alone shows the MAC was repaired before editing.
  support::WriteFile(home.Home() / "edit.sh", "#!/bin/sh\nexit 0\n", 0755);
  auto r = Vel({"secrets", "edit", "configurations/prod/apps/custom.yaml"},
               {{"EDITOR", (home.Home() / "edit.sh").string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kWarn + "Invalid SOPS MAC \u2014 custom.yaml was repaired before editing.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(SecretsCommands, GeneratedFileIsRefusedBeforeAnySession) {
  // Not signed in to the secrets, yet the refusal of generated.yaml comes first and no broker
  // request is made.
  SignIn(false);
  support::WriteFile(Repo() / "configurations" / "prod" / "generated.yaml", "a: 1\n");
  auto r = Vel({"secrets", "edit", "configurations/prod/generated.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + (Repo() / "configurations" / "prod" / "generated.yaml").string() +
                       " is managed by the Velmora \u2014 use custom.yaml for manual secret overrides\n");
  EXPECT_TRUE(broker.Requests().empty());
}

TEST_F(SecretsCommands, NotSignedInToTheSecrets) {
  SignIn(false);
  support::WriteFile(Custom(), sopstest::kCustom);
  // Each command fails with status 1 and the login hint before any broker request or sops call.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"secrets", "view", "configurations/prod/apps/custom.yaml"},
        {"secrets", "repair", "configurations/prod/apps/custom.yaml"},
        {"secrets", "encrypt", "configurations/prod/apps/custom.yaml"}}) {
    auto r = Vel(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, kErr + "not logged in \u2014 run: vel secrets login\n") << args[1];
  }
  EXPECT_TRUE(broker.Requests().empty());
  EXPECT_EQ(Calls(), "");
}

// Edit and view take exactly one path; repair and encrypt take one or more.
TEST_F(SecretsCommands, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"secrets", "edit"}, "accepts 1 arg(s), received 0"},
      {{"secrets", "edit", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"secrets", "view"}, "accepts 1 arg(s), received 0"},
      {{"secrets", "repair"}, "requires at least 1 arg(s), only received 0"},
      {{"secrets", "encrypt"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const auto& c : cases) {
    auto r = Vel(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

TEST_F(SecretsCommands, FileResolution) {
  // Only relative to the working folder: not found.
  support::WriteFile(Repo() / "configurations" / "only-here.yaml", "a: 1\n");
  // only-here.yaml exists only beside the working folder, which is not searched.
  auto r = Vel({"secrets", "view", "only-here.yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kErr + "file not found: only-here.yaml\n");

  // Under both the group root and the repository's top: the group root wins.
  support::WriteFile(Workspace() / "both.yaml", "from: group\n");
  support::WriteFile(Repo() / "both.yaml", "from: repo\n");
  // both.yaml exists at the workspace and at the repository top; the workspace copy is shown.
  r = Vel({"secrets", "view", "both.yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "from: group\n");

  // An absolute path as it stands.
  r = Vel({"secrets", "view", (Repo() / "both.yaml").string()});
  EXPECT_EQ(r.out, "from: repo\n");
}

TEST_F(SecretsCommands, RepairEachKindOfFile) {
  const std::string rel = "configurations/prod/apps/custom.yaml";
  // Valid: nothing is written.
  const std::string valid = Encrypted();
  // An unchanged modification time shows that repairing a valid file writes nothing.
  auto before = fs::last_write_time(Custom());
  auto r = Vel({"secrets", "repair", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kOK + "custom.yaml \u2014 SOPS file is valid.\n"), std::string::npos) << r.err;
  EXPECT_EQ(support::ReadFile(Custom()), valid);
  EXPECT_EQ(fs::last_write_time(Custom()), before);

  // A plaintext secret field added after the encryption.
  std::string text = valid;
  // A plaintext jwt_secret field is added beside the encrypted ones. After the repair, view shows
  // it together with the original secret.
  text.replace(text.find("api_token:"), 10, "jwt_secret: added\napi_token:");
  support::WriteFile(Custom(), text);
  r = Vel({"secrets", "repair", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kOK + "Encrypted plaintext secret fields in " + Custom().string() + "\n"), std::string::npos)
      << r.err;
  auto view = Vel({"secrets", "view", rel});
  EXPECT_NE(view.out.find("jwt_secret: added"), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("db_password: hunter2"), std::string::npos) << view.out;

  // Plaintext: encrypted.
  support::WriteFile(Custom(), sopstest::kCustom);
  r = Vel({"secrets", "repair", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kOK + "Encrypted secret fields in " + Custom().string() + "\n"), std::string::npos) << r.err;
}

TEST_F(SecretsCommands, RepairFallsBackToTheMacRepair) {
  // A name encrypted that is no secret field name, then a value changed by hand:
  // the field repair refuses (an encrypted value under a non-secret key), the
  // MAC repair keeps every value.
  support::WriteFile(Repo() / ".sops.yaml",
                     "creation_rules:\n    - encrypted_regex: ^name$\n      hc_vault_transit_uri: gitops-sops\n");
  std::string text = Encrypted("name: demo\nreplicas: 2\n");
  // "replicas: 2" is 11 characters; the unencrypted value is changed to 3, which breaks the MAC.
  // The repair must keep the new value, as view shows.
  text.replace(text.find("replicas: 2"), 11, "replicas: 3");
  support::WriteFile(Custom(), text);
  auto r = Vel({"secrets", "repair", "configurations/prod/apps/custom.yaml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kOK + "Repaired SOPS encryption in " + Custom().string() + "\n"), std::string::npos) << r.err;
  auto view = Vel({"secrets", "view", "configurations/prod/apps/custom.yaml"});
  EXPECT_EQ(view.out, "name: demo\nreplicas: 3\n");
}

}  // namespace
}  // namespace vel::secrets
