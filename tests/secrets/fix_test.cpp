/*
 * Tests repairing an encrypted YAML file into which secret-named fields were later added in
 * plaintext. They cover which field names count as secret, and taking such fields out of a parsed
 * document and putting them back at their paths as text. They also cover FixPlaintextSecretsFile,
 * which probes each encrypted value by decrypting a copy in the sops root, then encrypts the whole
 * file anew with every value kept. The failure cases check the reported error, that the file keeps
 * its exact bytes, and that no probe copies remain.
 */
#include <gtest/gtest.h>

#include "secrets/sops.h"
#include "secrets/sops_fix.h"
#include "secrets/sops_internal.h"
#include "secrets/sops_world.h"
#include "support/files.h"
#include "yaml/yaml.h"

namespace vel::secrets {
namespace {

using sopstest::CountEntries;
using sopstest::kCustom;
using sopstest::SopsWorld;
namespace fs = std::filesystem;

// Case does not matter and a dotted key counts as one name. Bare "token" and "private_key" are not
// secret, while "api_TOKEN" and "deploy_private_key" are. "passwords_file" counts as secret, but
// "api_token_file" and "TOKEN_x" do not.
TEST(SecretFieldName, Pattern) {
  for (const char* key : {"Password", "CLIENT_SECRET", "jwt_secret", "api_TOKEN", "registry_token",
                          "deploy_private_key", "passwords_file", "image_registry_password", "spring.datasource.password"}) {
    EXPECT_TRUE(internal::IsSecretFieldName(key)) << key;
  }
  for (const char* key : {"token", "private_key", "TOKEN_x", "name", "api_token_file", ""}) {
    EXPECT_FALSE(internal::IsSecretFieldName(key)) << key;
  }
}

// The walk and the put-back on their own: what leaves, where it goes back.
TEST(SecretFields, TakenOutAndPutBackAtTheirPlaces) {
  auto doc = yaml::Parse(
      "secrets:\n"
      "    db_password: a\n"
      "    host: h\n"
      "items:\n"
      "    - name: one\n"
      "    - name: two\n"
      "      password: b\n"
      "spring.datasource.password: c\n"
      "token: plain\n");
  ASSERT_TRUE(doc);
  internal::FieldTable table;
  // The walk starts at the root with an empty path and collects each secret field's path and text
  // into table in document order, removing it from the document.
  internal::removeAllSecretFields(&*doc, {}, table);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(internal::DisplayPath(table[0].first), "secrets.db_password");
  // A sequence element appears as a bracketed index step, here the second item.
  EXPECT_EQ(internal::DisplayPath(table[1].first), "items.[1].password");
  EXPECT_EQ(table[2].first.size(), 1u);  // the dotted key is one step
  EXPECT_EQ(table[2].second, "c");
  // Only secret fields leave; "token: plain" stays because a bare token is not a secret field
  // name.
  EXPECT_EQ(yaml::Write(*doc),
            "secrets:\n    host: h\nitems:\n    - name: one\n    - name: two\ntoken: plain\n");
  for (const auto& [path, text] : table) internal::setYAMLPath(*doc, path, text);
  // Put-back fields land at the end of their own mapping, so db_password follows host and the
  // dotted key follows token.
  EXPECT_EQ(yaml::Write(*doc),
            "secrets:\n    host: h\n    db_password: a\nitems:\n    - name: one\n    - name: two\n      password: b\n"
            "token: plain\nspring.datasource.password: c\n");
}

TEST(SecretFields, PutBackValuesStayText) {
  auto doc = yaml::Parse("a: 1\n");
  ASSERT_TRUE(doc);
  int i = 0;
  // Each value would read back as a number, a boolean, null or empty if written bare, so it must
  // be written quoted to stay text.
  for (const char* v : {"0123", "true", "null", "", "12"}) {
    internal::setYAMLPath(*doc, {{"k" + std::to_string(i++) + "_password", std::nullopt}}, v);
  }
  auto back = yaml::Parse(yaml::Write(*doc));
  ASSERT_TRUE(back);
  for (int k = 0; k < i; ++k) {
    const yaml::Node* n = back->Root()->Find("k" + std::to_string(k) + "_password");
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->IsText()) << yaml::Write(*doc);
  }
}

// An encrypted file that got plaintext secret fields afterwards.
struct BrokenFile {
  // Builds a file that is encrypted first, then gets plaintext secret lines inserted by hand.
  explicit BrokenFile(SopsWorld& w, const std::string& rel = "configurations/prod/apps/custom.yaml") {
    path = w.Write(rel,
                   "app:\n"
                   "    name: demo\n"
                   "items:\n"
                   "    - name: one\n"
                   "    - name: two\n"
                   "      password: s3cret\n"
                   "api_token: abc123\n");
    // Encryption is expected to succeed; EXPECT rather than ASSERT is used because a constructor
    // cannot return early on failure.
    EXPECT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, path));
    std::string text = support::ReadFile(path);
    // Added by hand after the encryption, in plaintext: a top-level field and a dotted key.
    text.replace(text.find("items:"), 6, "    db_password: 0123\n    spring.datasource.password: pw\nitems:");
    // The inserted lines are indented four spaces before "items:", so they join the app mapping;
    // any change after encryption also breaks the MAC.
    support::WriteFile(path, text);
  }
  std::string path;
};

TEST(PlaintextRepair, EncryptsTheFileAnewKeepingEveryValue) {
  SopsWorld w;
  BrokenFile f(w);
  auto bad = ValidateSopsDecrypt(*w.host, w.store, w.vault, f.path);
  ASSERT_FALSE(bad);
  // The damaged file first fails plain decryption with a MAC mismatch, which is the state the
  // repair handles.
  EXPECT_TRUE(IsMacMismatchError(bad.error()));

  auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, f.path);
  ASSERT_TRUE(r) << r.error().Message();
  const std::string text = support::ReadFile(f.path);
  // Neither the old encrypted secret nor the added plaintext one remains readable in the file.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("0123"), std::string::npos);
  // A single "sops:" occurrence means the file got one fresh metadata block, not a second one
  // added on.
  EXPECT_EQ(text.find("sops:"), text.rfind("sops:"));  // one metadata block
  auto plain = DecryptContent(*w.host, w.store, w.vault, f.path);
  ASSERT_TRUE(plain) << plain.error().Message();
  // The added "0123" comes back quoted, so the repair kept it as text rather than a number.
  EXPECT_EQ(*plain,
            "app:\n"
            "    name: demo\n"
            "    db_password: \"0123\"\n"
            "    spring.datasource.password: pw\n"
            "items:\n"
            "    - name: one\n"
            "    - name: two\n"
            "      password: s3cret\n"
            "api_token: abc123\n");
  // The probes ran in the sops root and left nothing there.
  EXPECT_NE(w.Calls().find("--decrypt --ignore-mac .vel-sops-decrypt-"), std::string::npos) << w.Calls();
  // Each probe copy in the repository root was removed.
  EXPECT_EQ(CountEntries(w.repo, ".vel-sops-decrypt-"), 0);
}

TEST(PlaintextRepair, NoSecretFieldsGoesStraightToEncryption) {
  SopsWorld w;
  const std::string file = w.Write("a/plain.yaml", "name: demo\ntoken: t\n");
  // "token" is no secret field name, so there is nothing to probe: the file is encrypted and sops
  // is never asked to decrypt.
  ASSERT_TRUE(FixPlaintextSecretsFile(*w.host, w.store, w.vault, file));
  const std::string calls = w.Calls();
  EXPECT_NE(calls.find("--encrypt --in-place a/plain.yaml"), std::string::npos);
  EXPECT_EQ(calls.find("--decrypt"), std::string::npos);
}

TEST(PlaintextRepair, FailedProbeLeavesTheFile) {
  SopsWorld w;
  BrokenFile f(w);
  std::string text = support::ReadFile(f.path);
  // Damage the encrypted api_token so its probe cannot decrypt it.
  auto at = text.find("api_token: ENC[AES256_GCM,data:");
  ASSERT_NE(at, std::string::npos);
  // Flipping one data character between A and B always changes it, so the value's authentication
  // fails.
  text[at + 32] = text[at + 32] == 'A' ? 'B' : 'A';
  support::WriteFile(f.path, text);
  auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, f.path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("decrypt api_token: Error decrypting tree")) << r.error().Message();
  // Nothing is written when a probe fails, and the probe's copy is removed.
  EXPECT_EQ(support::ReadFile(f.path), text);
  EXPECT_EQ(CountEntries(w.repo, ".vel-sops-decrypt-"), 0);
}

TEST(PlaintextRepair, FailedEncryptionRestoresTheExactBytes) {
  SopsWorld w;
  BrokenFile f(w);
  const std::string before = support::ReadFile(f.path);
  w.Knob("fail-encrypt", true);
  auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, f.path);
  ASSERT_FALSE(r);
  // A failed final encryption restores the bytes read before the repair began.
  EXPECT_EQ(r.error().Message(), "encrypt custom.yaml: exit status 1");
  EXPECT_EQ(support::ReadFile(f.path), before);
}

TEST(PlaintextRepair, EncryptedValueUnderAnotherKeyIsRefused) {
  SopsWorld w;
  BrokenFile f(w);
  std::string text = support::ReadFile(f.path);
  // An encrypted value moved under a key that is no secret field name.
  text.replace(text.find("api_token: ENC["), 10, "api_key:");
  support::WriteFile(f.path, text);
  auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, f.path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("the encrypted value at api_key is not under a secret field name"),
            std::string::npos)
      << r.error().Message();
  EXPECT_EQ(support::ReadFile(f.path), text);
  // The refusal comes from checking the document, before any probe copy is made.
  EXPECT_EQ(w.Calls().find(".vel-sops-decrypt-"), std::string::npos);
}

// A comment-only file is an empty document, and an unclosed flow sequence is a parse error.
TEST(PlaintextRepair, DocumentErrors) {
  SopsWorld w;
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"# only a comment\n", "empty yaml in x.yaml"},
      {"a: [1\n", "parse x.yaml: "},
  };
  for (const auto& c : cases) {
    const std::string file = w.Write("x.yaml", c.text);
    auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, file);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().Message().starts_with(c.want)) << r.error().Message();
  }
  // Encrypted secret fields without metadata cannot be probed.
  const std::string file = w.Write("y.yaml", "api_token: ENC[AES256_GCM,data:x,iv:y,tag:z,type:str]\n");
  auto r = FixPlaintextSecretsFile(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  // Without a sops block there is nothing to decrypt an encrypted value with, so the probe fails
  // at once.
  EXPECT_EQ(r.error().Message(), "decrypt api_token: missing sops metadata");
}

}  // namespace
}  // namespace vel::secrets
