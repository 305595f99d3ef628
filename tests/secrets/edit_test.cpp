/*
 * Tests editing a sops-encrypted file through the user's editor. The editor is a shell script that
 * records its arguments, its environment and the file it was shown, applies a sed edit, and exits
 * with a chosen status. The tests check which editor is picked and that the editor gets a
 * decrypted copy in a private temporary folder without the vault token. They also check that the
 * result is encrypted again, and that a failure, a termination or a failed re-encryption leaves
 * the earlier bytes and no copy. EditorWorld installs the editor and sets EDITOR; EDIT_SED,
 * EDIT_STATUS and EDIT_KILL_PARENT steer each run.
 */
#include <gtest/gtest.h>

#include "core/strings.h"
#include "executil/executil.h"
#include "platform/platform.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"
#include "secrets/sops_world.h"
#include "support/files.h"

namespace vel::secrets {
namespace {

using sopstest::CountEntries;
using sopstest::kCustom;
using sopstest::SopsWorld;
namespace fs = std::filesystem;

// An editor that notes its arguments and environment, then runs the sed
// expression of $EDIT_SED on the file (its last argument) and ends with $EDIT_STATUS.
void InstallEditor(const SopsWorld& w, const fs::path& dir, const std::string& name) {
  // The loop leaves f at the last argument, which is the file to edit. The script writes $0 and
  // each argument one per line, dumps the environment, and copies the file as it was shown. With
  // EDIT_KILL_PARENT set it sends SIGTERM to its parent and then sleeps, so only the parent's
  // handling can end it. Otherwise it exits with EDIT_STATUS, or 0 when that is unset.
  support::WriteFile(dir / name,
                     "#!/bin/sh\n"
                     "for f; do :; done\n"
                     "printf '%s\\n' \"$0\" \"$@\" > \"$EDIT_LOG/args\"\n"
                     "env > \"$EDIT_LOG/env\"\n"
                     "cp \"$f\" \"$EDIT_LOG/seen\"\n"
                     "[ -n \"$EDIT_SED\" ] && sed -i \"$EDIT_SED\" \"$f\"\n"
                     "[ -n \"$EDIT_KILL_PARENT\" ] && { kill -TERM $PPID; sleep 30; }\n"
                     "exit ${EDIT_STATUS:-0}\n",
                     0755);
  (void)w;
}

// Each test gets its own bin and log folders under the base world's dir, with EDIT_LOG and EDITOR
// pointing into them.
struct EditorWorld : SopsWorld {
  EditorWorld() {
    fs::create_directories(bin);
    fs::create_directories(log);
    InstallEditor(*this, bin, "myedit");
    SetEnv("EDIT_LOG", log.string());
    // The trailing option checks that EDITOR is split into a command and its arguments rather than
    // run as one path.
    SetEnv("EDITOR", (bin / "myedit").string() + " --wait");
  }
  // TrimSpace drops the final newline so Split yields no empty last entry; element 0 is the
  // script's $0 and the last is the edited file.
  std::vector<std::string> Args() const { return core::Split(core::TrimSpace(support::ReadFile(log / "args")), "\n"); }
  // These default member initializers read the base class's dir, which is already set because base
  // classes are built before members.
  fs::path bin = dir / "bin";
  fs::path log = dir / "editor-log";
};

// Precedence, as the cases show: a non-blank EDITOR, then a non-blank VISUAL, then nano if found
// on PATH, then vi. For example, EDITOR "   " counts as unset, so VISUAL "vim" gives {"vim"}; with
// VISUAL empty and no nano, the result is {"vi"}.
TEST(EditorChoice, Order) {
  struct Case {
    const char* name;
    const char* editor;  // nullptr: unset
    const char* visual;
    bool nanoOnPath;
    std::vector<std::string> want;
  } cases[] = {
      {"EDITOR with an option", "code --wait", "vim", true, {"code", "--wait"}},
      {"VISUAL when EDITOR is empty", "", "emacs -nw", true, {"emacs", "-nw"}},
      {"an EDITOR of blanks counts as unset", "   ", "vim", true, {"vim"}},
      {"nano on PATH", nullptr, nullptr, true, {"nano"}},
      {"else vi", nullptr, "", false, {"vi"}},
  };
  for (const auto& c : cases) {
    SopsWorld w;
    fs::create_directories(w.dir / "bin");
    if (c.nanoOnPath) support::WriteFile(w.dir / "bin" / (platform::IsWindows() ? "nano.exe" : "nano"), "#!/bin/sh\n", 0755);
    // PATH holds only the test's bin, so a nano installed on the machine cannot decide the cases
    // that expect vi.
    w.SetEnv("PATH", (w.dir / "bin").string());
    if (c.editor != nullptr) w.SetEnv("EDITOR", c.editor);
    if (c.visual != nullptr) w.SetEnv("VISUAL", c.visual);
    EXPECT_EQ(internal::editorCommand(*w.host), c.want) << c.name;
  }
}

TEST(Edit, DecryptsEditsAndReencryptsWithoutShowingTheEditorTheToken) {
  EditorWorld w;
  const std::string file = w.Write("configurations/prod/apps/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  w.SetEnv("EDIT_SED", "s/hunter2/changed/");
  // EditWithEditor returns a Result holding a flag; the flag is false here, while the MAC-mismatch
  // test below expects true.
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(*r);

  auto args = w.Args();
  // The three lines are the script path, the --wait option from EDITOR, and the decrypted copy.
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], (w.bin / "myedit").string());
  EXPECT_EQ(args[1], "--wait");
  const fs::path copy = args[2];
  // The copy sits in its own vel-sops-decrypt- folder directly under dir/tmp, which is why its
  // grandparent is tmp.
  EXPECT_EQ(copy.parent_path().parent_path(), w.dir / "tmp");
  EXPECT_TRUE(copy.filename().string().starts_with("vel-sops-decrypt-")) << copy;
  EXPECT_EQ(support::ReadFile(w.log / "seen"), kCustom);
  // The whole per-run folder is gone once the edit ends, not just the copy inside it.
  EXPECT_FALSE(fs::exists(copy.parent_path()));

  const std::string env = support::ReadFile(w.log / "env");
  // Neither the variable name nor the token value may appear anywhere in the editor's environment
  // dump.
  EXPECT_EQ(env.find("VAULT_TOKEN"), std::string::npos);
  EXPECT_EQ(env.find(sopstest::kToken), std::string::npos);

  const std::string text = support::ReadFile(file);
  // The edit reached the file only in encrypted form; decrypting shows the changed value.
  EXPECT_EQ(text.find("changed"), std::string::npos) << text;
  auto plain = DecryptContent(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "app:\n    name: demo\n    db_password: changed\napi_token: abc123\n");
}

TEST(Edit, FailingEditorLeavesTheFileAndNoCopy) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  const std::string before = support::ReadFile(file);
  w.SetEnv("EDIT_SED", "s/hunter2/changed/");
  w.SetEnv("EDIT_STATUS", "3");
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  // A nonzero editor exit is the error itself, and the sed change made to the copy is discarded.
  EXPECT_EQ(r.error().Message(), "exit status 3");
  EXPECT_EQ(support::ReadFile(file), before);
  EXPECT_EQ(CountEntries(w.dir / "tmp", "vel-sops-decrypt-"), 0);
}

TEST(Edit, MacMismatchIsRepairedFirst) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  std::string text = support::ReadFile(file);
  // Changing a non-secret value in the encrypted file breaks its MAC. "name: demo" is 10
  // characters, so exactly that text is replaced.
  text.replace(text.find("name: demo"), 10, "name: other");
  support::WriteFile(file, text);
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(*r);
  // The editor was shown the repaired plaintext, which already contains the hand-made change
  // "other".
  EXPECT_EQ(support::ReadFile(w.log / "seen"), "app:\n    name: other\n    db_password: hunter2\napi_token: abc123\n");
  EXPECT_TRUE(ValidateSopsDecrypt(*w.host, w.store, w.vault, file));
}

TEST(Edit, PlaintextFileIsEditedInPlaceAndEncrypted) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  w.SetEnv("EDIT_SED", "s/abc123/xyz/");
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(r) << r.error().Message();
  // A plaintext file is handed to the editor directly, with no temporary copy, and is encrypted
  // afterwards.
  EXPECT_EQ(w.Args().back(), file);
  ASSERT_TRUE(IsSopsEncrypted(file).value());
  auto plain = DecryptContent(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "app:\n    name: demo\n    db_password: hunter2\napi_token: xyz\n");
}

TEST(Edit, FailedReencryptionPutsTheEncryptedBytesBack) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  const std::string before = support::ReadFile(file);
  w.SetEnv("EDIT_SED", "s/hunter2/changed/");
  // The knob makes the fake sops fail its encryption, giving the nested "re-encrypt … encrypt …
  // exit status 1" message below.
  w.Knob("fail-encrypt", true);
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "re-encrypt custom.yaml: encrypt custom.yaml: exit status 1");
  EXPECT_EQ(support::ReadFile(file), before);
  EXPECT_EQ(CountEntries(w.dir / "tmp", "vel-sops-decrypt-"), 0);
}

TEST(Edit, PlaintextKeepsItsEditWhenEncryptionFails) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  w.SetEnv("EDIT_SED", "s/abc123/xyz/");
  w.Knob("fail-encrypt", true);
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  // The edit was made in place, so a failed encryption still leaves the user's change in the
  // plaintext file.
  EXPECT_EQ(support::ReadFile(file), "app:\n    name: demo\n    db_password: hunter2\napi_token: xyz\n");
}

TEST(Edit, TerminateRequestEndsTheEditorAndRemovesTheCopy) {
  EditorWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  const std::string before = support::ReadFile(file);
  w.SetEnv("EDIT_SED", "s/hunter2/changed/");
  // The editor signals its parent with SIGTERM, so the run sees a termination request while the
  // editor is still open.
  w.SetEnv("EDIT_KILL_PARENT", "1");
  auto r = EditWithEditor(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "edit custom.yaml: terminated");
  // 143 is the shell convention of 128 plus SIGTERM's number, 15.
  EXPECT_EQ(executil::InterruptStatus(r.error()), 143);
  EXPECT_EQ(support::ReadFile(file), before);
  EXPECT_EQ(CountEntries(w.dir / "tmp", "vel-sops-decrypt-"), 0);
}

TEST(Encrypt, InterruptPutsTheEarlierBytesBack) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  // The fake sops hangs until it is interrupted; 130 below is 128 plus SIGINT's number, 2. The
  // plaintext the run started from is restored.
  w.Knob("hang-encrypt", true);
  auto r = EncryptInPlace(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "encrypt custom.yaml: sops: interrupted");
  EXPECT_EQ(executil::InterruptStatus(r.error()), 130);
  EXPECT_EQ(support::ReadFile(file), kCustom);
}

}  // namespace
}  // namespace vel::secrets
