/*
 * Tests the sops layer: recognising encrypted text, finding the repository root, patching
 * `.sops.yaml` with the OpenBao address, choosing that address, refusing any configuration or file
 * metadata that names another server, running sops with the session kept out of the tool's own
 * environment, repairing MAC mismatches, and managing private temporary copies. Most tests build a
 * `SopsWorld`, which supplies the host, credential store, vault session and repository, and
 * records each sops call and each server sops contacted. A test writes files into that world, runs
 * one public or `internal::` function, and then checks the result, the recorded calls and
 * contacts, and the bytes left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/context.h"
#include "core/format.h"
#include "secrets/sops.h"
#include "secrets/sops_internal.h"
#include "secrets/sops_world.h"
#include "support/files.h"

namespace vel::secrets {
namespace {

using sopstest::CountEntries;
using sopstest::kCustom;
using sopstest::kServer;
using sopstest::SopsWorld;
namespace fs = std::filesystem;

// The table shows that `ENC[` anywhere counts, even inside a comment. A `sops` key counts when it
// starts a line; the first case also accepts blank lines and indentation before the only key. An
// indented `sops:` after other content, a longer key such as `xsops`, plain secrets and empty text
// do not count.
TEST(SopsFile, WhatCountsAsEncrypted) {
  struct Case {
    const char* text;
    bool sops;
  } cases[] = {
      {"\n\n  sops:\n\n", true},                            // only the metadata key, blank lines around
      {"# values look like ENC[...] once encrypted\na: 1\n", true},  // a mention in a comment counts
      {"a: ENC[AES256_GCM,data:x]\n", true},
      {"a: 1\nsops:\n    version: 3\n", true},
      {"sops: 1\n", true},
      {"a: 1\n  sops:\n", false},  // indented: not at a line start
      {"xsops: 1\n", false},
      {"password: hunter2\n", false},
      {"", false},
  };
  // Streaming the input text labels which case failed.
  for (const auto& c : cases) EXPECT_EQ(IsSopsText(c.text), c.sops) << c.text;
}

// A missing file is an error, not a "not encrypted" answer. The message starts with `open <path>:
// ` and is followed by the operating system's wording.
TEST(SopsFile, ReadErrorIsReturned) {
  support::TempDir dir;
  auto r = IsSopsEncrypted((dir / "missing.yaml").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("open " + (dir / "missing.yaml").string() + ": ")) << r.error().Message();
  // Windows words it its own way.
  if (!platform::IsWindows()) {
    EXPECT_NE(r.error().Message().find("no such file"), std::string::npos);
  }
}

// The search walks up from the file's folder and stops at the nearest ancestor that holds a
// regular file named `.sops.yaml`; the result is that folder's path.
TEST(SopsRoot, NearestFolderWithAFileNamedSopsYaml) {
  support::TempDir dir;
  support::WriteFile(dir / "repo" / ".sops.yaml", "x");
  // A folder of that name on the way up does not count.
  fs::create_directories(dir / "repo" / "a" / ".sops.yaml");
  support::WriteFile(dir / "repo" / "a" / "b" / "c" / "custom.yaml", "x");
  auto root = FindGitopsSopsRoot(core::ProcessContext(), (dir / "repo" / "a" / "b" / "c" / "custom.yaml").string());
  ASSERT_TRUE(root) << root.error().Message();
  EXPECT_EQ(*root, (dir / "repo").string());

  // Relative paths are taken from the working folder.
  support::InFolder in(dir / "repo" / "a");
  root = FindGitopsSopsRoot(core::ProcessContext(), "b/c/custom.yaml");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, (dir / "repo").string());
}

// When no ancestor has the file, the error names only `custom.yaml`, not the temporary path. This
// keeps the message stable across machines.
TEST(SopsRoot, NoneAboveNamesOnlyTheBaseName) {
  support::TempDir dir;
  support::WriteFile(dir / "a" / "b" / "custom.yaml", "x");
  auto root = FindGitopsSopsRoot(core::ProcessContext(), (dir / "a" / "b" / "custom.yaml").string());
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().Message(), "no .sops.yaml found for custom.yaml — sync gitops-configuration from the Velmora");
}

// Blank or whitespace-only values, bare paths and bare key names need the server address put in
// front. Any value with a scheme is complete even with spaces around it, so it is left alone.
TEST(SopsConfig, WhichURIsArePatched) {
  struct Case {
    const char* uri;
    bool patch;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"/v1/transit/keys/gitops-sops", true},
      {"gitops-sops", true},
      {"https://bao.example/v1/transit/keys/gitops-sops", false},
      {" https://bao.example/v1/transit/keys/x ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::transitURINeedsPatch(c.uri), c.patch) << c.uri;
}

TEST(SopsConfig, PatchedContent) {
  const std::string addr = "https://bao.example:8200";
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"a bare key name", "creation_rules:\n  - path_regex: x\n    hc_vault_transit_uri: gitops-sops\n  - a: b\n",
       "creation_rules:\n  - path_regex: x\n    hc_vault_transit_uri: https://bao.example:8200/v1/transit/keys/gitops-sops\n  - a: b\n"},
      {"every line gets the same URI, a complete one too",
       "r:\n  - hc_vault_transit_uri:   /v1/transit/keys/a\n    x: 1\n  - p: y\n    hc_vault_transit_uri: https://old/v1/transit/keys/b\n    z: 2\n",
       "r:\n  - hc_vault_transit_uri:   https://bao.example:8200/v1/transit/keys/gitops-sops\n    x: 1\n  - p: y\n"
       "    hc_vault_transit_uri: https://bao.example:8200/v1/transit/keys/gitops-sops\n    z: 2\n"},
      {"blank lines after the URI line go", "a:\n  hc_vault_transit_uri: k\n\n\n  b: 1\n",
       "a:\n  hc_vault_transit_uri: https://bao.example:8200/v1/transit/keys/gitops-sops\n  b: 1\n"},
      {"on the last line the final line break goes too", "a:\n  hc_vault_transit_uri: k  \n",
       "a:\n  hc_vault_transit_uri: https://bao.example:8200/v1/transit/keys/gitops-sops"},
      {"the key as the first of a list item keeps its marker", "creation_rules:\n  - hc_vault_transit_uri: k\n    path_regex: x\n",
       "creation_rules:\n  - hc_vault_transit_uri: https://bao.example:8200/v1/transit/keys/gitops-sops\n    path_regex: x\n"},
  };
  for (const auto& c : cases) {
    auto got = internal::patchSopsConfigContent(c.in, addr);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Content with no such key at all is an error rather than being returned unchanged.
  auto none = internal::patchSopsConfigContent("creation_rules: []\n", addr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), ".sops.yaml has no hc_vault_transit_uri");
}

TEST(SopsConfig, AddressOrder) {
  struct Case {
    const char* name;
    Session vault;
    const char* envAddr;  // nullptr: unset
    std::optional<std::string> storedAddr;
    // Putting failures in the same string column as successes lets one table check both outcomes.
    std::string want;  // "error: ..." for a failure
  } cases[] = {
      {"the session's address first", VaultEnv{" https://s.example/ ", "t", "n"}, "https://env.example",
       "https://stored.example", "https://s.example"},
      {"VAULT_ADDR when the session has none", VaultEnv{"  ", "t", "n"}, "  https://env.example/  ", std::nullopt,
       "https://env.example"},
      {"VAULT_ADDR without a session", std::nullopt, "https://env.example", "https://stored.example",
       "https://env.example"},
      {"two trailing slashes keep one", std::nullopt, "https://env.example//", std::nullopt, "https://env.example/"},
      {"else the stored address", std::nullopt, "", " https://stored.example/ ", "https://stored.example"},
      {"a blank stored address", std::nullopt, nullptr, "  ",
       "error: OpenBao address not configured — run: vel secrets login"},
      {"no stored record", std::nullopt, nullptr, std::nullopt,
       "error: OpenBao address not configured — run: vel secrets login"},
  };
  for (const auto& c : cases) {
    SopsWorld w;
    // A null pointer leaves `VAULT_ADDR` unset. An empty string sets it empty, and the "else the
    // stored address" case shows that this still falls through.
    if (c.envAddr != nullptr) w.SetEnv("VAULT_ADDR", c.envAddr);
    // A present value creates a credentials record holding it. `nullopt` leaves the store
    // returning no record.
    if (c.storedAddr) {
      w.stored = auth::StoredCredentials{};
      w.stored->openbaoAddr = *c.storedAddr;
    }
    auto got = internal::openbaoAddrForSops(*w.host, w.store, c.vault);
    // Both outcomes are folded into one string so that a single comparison covers each row.
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), c.want) << c.name;
  }
}

// With no session and no `VAULT_ADDR`, the store is consulted. Its load failure is returned as-is
// rather than read as "no stored address".
TEST(SopsConfig, StoredAddressLoadErrorIsReturned) {
  SopsWorld w;
  w.store.load = []() -> Result<std::optional<auth::StoredCredentials>> { return Fail("parse credentials: bad"); };
  auto got = internal::openbaoAddrForSops(*w.host, w.store, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "parse credentials: bad");
}

// Only the first URI decides whether a copy is needed. Because it is complete, the repository's
// own file is used and the later bare key name is not patched.
TEST(SopsConfig, CompleteFirstURIUsesTheRepositoryFile) {
  SopsWorld w;
  // Complete first: the file as it is, even with a relative URI later on.
  support::WriteFile(w.repo / ".sops.yaml",
                              std::string("creation_rules:\n  - hc_vault_transit_uri: ") + kServer +
                                  "/v1/transit/keys/gitops-sops\n  - hc_vault_transit_uri: gitops-sops\n");
  auto cfg = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Path(), (w.repo / ".sops.yaml").string());
  EXPECT_FALSE(cfg->IsCopy());
  // An empty config folder shows that no patched copy was written.
  EXPECT_EQ(CountEntries(w.configDir(), ""), 0);
}

// A complete URI is checked against the session's server. A different host or a different port is
// refused before any token could be sent.
TEST(SopsConfig, ConfigurationNamingAnotherServerIsRefused) {
  SopsWorld w;
  for (const std::string uri : {"https://attacker.example/v1/transit/keys/gitops-sops",
                                "http://127.0.0.1:8201/v1/transit/keys/gitops-sops"}) {
    support::WriteFile(w.repo / ".sops.yaml", "creation_rules:\n  - hc_vault_transit_uri: " + uri + "\n");
    auto cfg = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string());
    ASSERT_FALSE(cfg) << uri;
    EXPECT_NE(cfg.error().Message().find("refusing to send the OpenBao token there"), std::string::npos)
        << cfg.error().Message();
  }
  // The same server spelled in other case, with a path below it, is fine.
  support::WriteFile(w.repo / ".sops.yaml",
                              "creation_rules:\n  - hc_vault_transit_uri: HTTP://127.0.0.1:8200/v1/transit/keys/k\n");
  // Scheme case is ignored when comparing servers, and the key path after `/v1/transit/keys/` may
  // differ.
  EXPECT_TRUE(internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string()));
}

// Another OpenBao server: a name that resolves nowhere; the stand-in records
// every server sops would have contacted.
const std::string kOther = "http://other-host.example.test:8200";
// `kOtherURI` and `kOurURI` differ only in server, so any refusal below comes from the server
// check and not from the key path.
const std::string kOtherURI = kOther + "/v1/transit/keys/gitops-sops";
const std::string kOurURI = std::string(kServer) + "/v1/transit/keys/gitops-sops";

// `EncryptInPlace` must find the other server in every YAML spelling listed, including anchors,
// merge keys, flow maps, escapes, tags and comma lists. It must also look past the first matching
// rule. A refusal means no sops call, no contact and an untouched file. An accepted configuration
// gives one contact per vault key entry; each accepted case has two, hence two `kServer` lines.
TEST(SopsConfig, EveryFormOfAServerInTheConfigurationIsChecked) {
  // A first rule on our server that no file matches, then the rule sops
  // applies, naming a server in one of the forms sops reads.
  const std::string head = "creation_rules:\n    - path_regex: ^never$\n      hc_vault_transit_uri: " + kOurURI + "\n";
  struct Case {
    const char* name;
    std::string sopsYaml;
    bool refused;
  } cases[] = {
      {"a plain key", head + "    - hc_vault_transit_uri: " + kOtherURI + "\n", true},
      {"a quoted key", head + "    - \"hc_vault_transit_uri\": " + kOtherURI + "\n", true},
      {"a single-quoted key and value", head + "    - 'hc_vault_transit_uri': '" + kOtherURI + "'\n", true},
      {"a flow-style rule", head + "    - {path_regex: .*, hc_vault_transit_uri: \"" + kOtherURI + "\"}\n", true},
      {"an escaped key", head + "    - \"hc_vault\\x5ftransit_uri\": " + kOtherURI + "\n", true},
      {"a comma-separated list", head + "    - hc_vault_transit_uri: " + kOurURI + "," + kOtherURI + "\n", true},
      {"a key group", head + "    - key_groups:\n        - hc_vault:\n            - " + kOtherURI + "\n", true},
      {"a second key group",
       head + "    - key_groups:\n        - hc_vault: [" + kOurURI + "]\n        - hc_vault: [\"" + kOtherURI + "\"]\n",
       true},
      {"an alias", "x-uri: &o " + kOtherURI + "\n" + head + "    - hc_vault_transit_uri: *o\n", true},
      {"a merge key", "x-rule: &r {hc_vault_transit_uri: \"" + kOtherURI + "\"}\n" + head + "    - <<: *r\n", true},
      {"a folded block value", head + "    - hc_vault_transit_uri: >-\n          " + kOtherURI + "\n", true},
      {"an explicit key", head + "    - ? hc_vault_transit_uri\n      : " + kOtherURI + "\n", true},
      {"a tagged value", head + "    - hc_vault_transit_uri: !!str " + kOtherURI + "\n", true},
      // The first line names the key without a server: the patched copy keeps what the patch does not reach.
      {"the patched copy",
       "creation_rules:\n    - path_regex: ^never$\n      hc_vault_transit_uri: gitops-sops\n"
       "    - {hc_vault_transit_uri: \"" + kOtherURI + "\"}\n",
       true},
      {"our server in a list and in key groups",
       head + "    - key_groups:\n        - hc_vault: [" + kOurURI + "]\n        - hc_vault:\n            - \"" + kOurURI +
           "\"\n",
       false},
      {"our server in every entry of a list", head + "    - hc_vault_transit_uri: " + kOurURI + "," + kOurURI + "\n",
       false},
  };
  // Each case gets a fresh world so recorded calls and contacts never carry over between cases.
  for (const auto& c : cases) {
    SopsWorld w;
    support::WriteFile(w.repo / ".sops.yaml", c.sopsYaml);
    const std::string file = w.Write("a/custom.yaml", kCustom);
    auto r = EncryptInPlace(*w.host, w.store, w.vault, file);
    std::string contacts = w.Contacts();
    std::erase(contacts, '\r');  // Windows ends the log's lines with CR LF
    // This holds for every case: even an accepted run must never have reached the other host.
    EXPECT_EQ(contacts.find("other-host"), std::string::npos) << c.name << ": sops contacted " << contacts;
    if (c.refused) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().Message().find("names the OpenBao server " + kOtherURI + ", not " + kServer +
                                         " \u2014 refusing to send the OpenBao token there"),
                std::string::npos)
          << c.name << ": " << r.error().Message();
      // An empty call log shows the refusal happened before sops was started.
      EXPECT_EQ(w.Calls(), "") << c.name;
      EXPECT_EQ(support::ReadFile(file), kCustom) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(contacts, std::string(kServer) + "\n" + kServer + "\n") << c.name;
    }
  }
}

// `ValidateSopsDecrypt` and `RepairSopsFile` read the file's own metadata before running sops. A
// `vault_address` naming another server in any of these spellings stops both, with no call, no
// contact and no change to the file.
TEST(SopsRun, EveryFormOfAServerInTheMetadataIsChecked) {
  // The file is encrypted on our server; then its metadata names another
  // server in one of the forms sops reads.
  struct Case {
    const char* name;
    std::string prefix;  // put before the document
    std::string entry;   // put in place of the key group entry's address line
    // With two key groups the encrypted file holds two `vault_address` lines. Editing only the
    // last one shows that the check reads past the first.
    bool twoGroups = false;
  } cases[] = {
      {"a plain key", "", "vault_address: " + kOther},
      {"an escaped key", "", "\"vault\\x5faddress\": " + kOther},
      {"quoted key and value", "", "'vault_address': '" + kOther + "'"},
      {"an alias", "x: &o " + kOther + "\n", "vault_address: *o"},
      {"a merge key", "", "<<: {vault_address: \"" + kOther + "\"}"},
      {"a second key group", "", "vault_address: " + kOther, true},
  };
  for (const auto& c : cases) {
    SopsWorld w;
    if (c.twoGroups) {
      support::WriteFile(w.repo / ".sops.yaml", "creation_rules:\n    - path_regex: ^never$\n      hc_vault_transit_uri: " +
                                                    kOurURI + "\n    - key_groups:\n        - hc_vault: [" + kOurURI +
                                                    "]\n        - hc_vault: [" + kOurURI + "]\n");
    }
    const std::string file = w.Write("a/custom.yaml", kCustom);
    ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file)) << c.name;
    std::string text = support::ReadFile(file);
    const std::string ours = std::string("vault_address: ") + kServer;
    // `rfind` picks the last occurrence, which matters in the two-group case.
    const std::size_t at = text.rfind(ours);
    ASSERT_NE(at, std::string::npos) << text;
    // The prefix goes before the document so that an anchor such as `&o` is defined before the
    // alias that uses it.
    text = c.prefix + text.replace(at, ours.size(), c.entry);
    support::WriteFile(file, text);
    // Clearing the log leaves only what validation and repair do.
    w.ClearCalls();
    for (auto r :
         {ValidateSopsDecrypt(*w.host, w.store, w.vault, file), RepairSopsFile(*w.host, w.store, w.vault, file)}) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().Message().find("custom.yaml names the OpenBao server " + kOther + ", not " +
                                         std::string(kServer)),
                std::string::npos)
          << c.name << ": " << r.error().Message();
    }
    EXPECT_EQ(w.Calls(), "") << c.name;
    EXPECT_EQ(w.Contacts(), "") << c.name;
    EXPECT_EQ(support::ReadFile(file), text) << c.name;
  }
}

TEST(SopsRun, EncryptedEnvAndIniFilesAreNotHandedToSops) {
  // Their metadata is kept as lines of their own format, which the server check does not read.
  SopsWorld w;
  for (const char* name : {"a/secrets.env", "a/secrets.INI"}) {
    // Each file carries an encrypted value and a metadata line naming `kOther`. It is refused
    // without sops running. The upper-case `.INI` name is refused too.
    const std::string file = w.Write(name, "A=ENC[AES256_GCM,data:x]\nsops_hc_vault__list_0__map_vault_address=" + kOther + "\n");
    auto r = ValidateSopsDecrypt(*w.host, w.store, w.vault, file);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().Message().find("refusing to send the OpenBao token there"), std::string::npos)
        << r.error().Message();
  }
  EXPECT_EQ(w.Calls(), "");
}

// With no session, the caller's own `VAULT_TOKEN` and `VAULT_NAMESPACE` are what sops sees. With
// no `VAULT_ADDR`, a complete URI runs against the repository's file. Choosing a different server
// through `VAULT_ADDR` triggers the server check. A bare key name still needs an address from
// somewhere.
TEST(SopsConfig, CompleteURIWithoutAChosenServerRunsWithTheCallersOwnEnvironment) {
  struct Case {
    const char* name;
    std::string uri;
    const char* vaultAddr;  // the caller's VAULT_ADDR; nullptr: unset
    std::string want;       // "" for success, else a part of the error
  } cases[] = {
      {"no server chosen: the repository's file as it stands", kOurURI, nullptr, ""},
      {"a server chosen: the check applies", kOurURI, "http://127.0.0.1:8201",
       "refusing to send the OpenBao token there"},
      {"a key name without a server still needs one", "gitops-sops", nullptr,
       "OpenBao address not configured \u2014 run: vel secrets login"},
  };
  for (const auto& c : cases) {
    SopsWorld w;
    // The developer's own token, and no session of the tool.
    w.SetEnv("VAULT_TOKEN", sopstest::kToken);
    w.SetEnv("VAULT_NAMESPACE", sopstest::kNamespace);
    if (c.vaultAddr != nullptr) w.SetEnv("VAULT_ADDR", c.vaultAddr);
    support::WriteFile(w.repo / ".sops.yaml", "creation_rules:\n    - hc_vault_transit_uri: " + c.uri + "\n");
    const std::string file = w.Write("a/custom.yaml", kCustom);
    auto enc = EncryptInPlace(*w.host, w.store, std::nullopt, file);
    if (!c.want.empty()) {
      ASSERT_FALSE(enc) << c.name;
      EXPECT_NE(enc.error().Message().find(c.want), std::string::npos) << c.name << ": " << enc.error().Message();
      EXPECT_EQ(w.Calls(), "") << c.name;
      // A refused case has nothing further to check.
      continue;
    }
    ASSERT_TRUE(enc) << c.name << ": " << enc.error().Message();
    // An already encrypted file decrypts the same way (the gate's first look).
    EXPECT_TRUE(ValidateSopsDecrypt(*w.host, w.store, std::nullopt, file)) << c.name;
    const std::string calls = w.Calls();
    // The recorded line shows the run used the repository's `.sops.yaml` as its config, with an
    // empty `VAULT_ADDR`, the caller's namespace and the issued token.
    EXPECT_NE(calls.find("--config " + (w.repo / ".sops.yaml").string() + " --encrypt --in-place a/custom.yaml | "
                         "VAULT_ADDR= VAULT_NAMESPACE=org-acme token=issued"),
              std::string::npos)
        << calls;
    // No run may carry a token other than the issued one.
    EXPECT_EQ(calls.find("token=other"), std::string::npos) << calls;
  }
}

// Two repositories whose folders reduce to the same `my_repo` prefix still get distinct copies.
// Each copy sits in the private config folder with mode 0600 and holds `kSopsYaml` with the URI
// patched to `kServer`; it has no final newline because the URI line is last. The copies disappear
// when their handles leave scope, and the repository file stays untouched.
TEST(SopsConfig, PatchedCopyIsPrivateUniqueAndRemoved) {
  SopsWorld w;
  fs::create_directories(w.dir / "my_repo");
  support::WriteFile(w.dir / "my_repo" / ".sops.yaml", sopstest::kSopsYaml);
  {
    // `w.repo` is the folder named `my repo`; its copy name still starts with `my_repo-`.
    auto a = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string());  // "my repo"
    auto b = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, (w.dir / "my_repo").string());
    ASSERT_TRUE(a) << a.error().Message();
    ASSERT_TRUE(b) << b.error().Message();
    EXPECT_TRUE(a->IsCopy());
    EXPECT_NE(a->Path(), b->Path());
    for (const auto* c : {&*a, &*b}) {
      EXPECT_EQ(fs::path(c->Path()).parent_path(), w.configDir());
      EXPECT_TRUE(fs::path(c->Path()).filename().string().starts_with("my_repo-")) << c->Path();
      EXPECT_TRUE(c->Path().ends_with(".sops.yaml"));
      EXPECT_EQ(support::FileMode(c->Path()), support::ModeKept(c->Path(), 0600));
      EXPECT_EQ(support::ReadFile(c->Path()),
                std::string("creation_rules:\n    - path_regex: .*\\.yaml$\n      encrypted_regex: "
                            "^(.*password.*|.*secret.*|.*_token|.*_private_key|jwt_secret|image_registry_password)$\n"
                            "      hc_vault_transit_uri: ") +
                    kServer + "/v1/transit/keys/gitops-sops");
    }
    // The folder holding the copies must be 0700; `ModeKept` allows for platform-specific modes.
    EXPECT_EQ(support::FileMode(w.configDir()), support::ModeKept(w.configDir(), 0700));
  }
  // After the scope closes, both handles have deleted their copies.
  EXPECT_EQ(CountEntries(w.configDir(), ""), 0);
  EXPECT_EQ(support::ReadFile(w.repo / ".sops.yaml"), sopstest::kSopsYaml);
}

// A missing file gives `read <path>: ` followed by the system text. A file without any transit URI
// gives the same error that content patching does.
TEST(SopsConfig, ConfigurationErrors) {
  SopsWorld w;
  fs::remove(w.repo / ".sops.yaml");
  auto missing = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("read " + (w.repo / ".sops.yaml").string() + ": "))
      << missing.error().Message();
  support::WriteFile(w.repo / ".sops.yaml", "creation_rules: []\n");
  auto none = internal::resolveSopsConfigPath(*w.host, w.store, w.vault, w.repo.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), ".sops.yaml has no hc_vault_transit_uri");
}

// This is a full round trip through a nested file. Only keys matching the rules are encrypted, the
// metadata records `kServer`, and the 0640 mode survives encryption. Decrypt, validate and view
// all return the original text.
TEST(SopsRun, EncryptAndDecryptInTheRootWithTheSessionOnlyInSopsEnvironment) {
  SopsWorld w;
  const std::string file = w.Write("configurations/prod/apps/custom.yaml", kCustom);
  fs::permissions(file, fs::perms(0640));
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  const std::string encrypted = support::ReadFile(file);
  EXPECT_NE(encrypted.find("db_password: ENC["), std::string::npos) << encrypted;
  EXPECT_NE(encrypted.find("name: demo"), std::string::npos);
  EXPECT_NE(encrypted.find(std::string("vault_address: ") + kServer), std::string::npos);
  EXPECT_EQ(support::FileMode(file), support::ModeKept(file, 0640));

  auto plain = DecryptContent(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, kCustom);
  EXPECT_TRUE(ValidateSopsDecrypt(*w.host, w.store, w.vault, file));
  std::ostringstream view;
  ASSERT_TRUE(ViewDecrypted(*w.host, w.store, w.vault, file, view));
  EXPECT_EQ(view.str(), kCustom);

  const std::string calls = w.Calls();
  // sops runs from the repository root with the patched copy as its config, so file paths are
  // passed relative to the root.
  const std::string cwd = "cwd=" + w.repo.string() + " --config " + (w.configDir() / "my_repo-").string();
  EXPECT_NE(calls.find(cwd), std::string::npos) << calls;
  // The address, namespace and token appear only in the child's environment, and the child's
  // standard input is redirected.
  EXPECT_NE(calls.find(".sops.yaml --encrypt --in-place configurations/prod/apps/custom.yaml | VAULT_ADDR=" +
                       std::string(kServer) + " VAULT_NAMESPACE=org-acme token=issued stdin=redirected"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find(".sops.yaml --decrypt configurations/prod/apps/custom.yaml |"), std::string::npos) << calls;
  // The token stays out of the tool's own environment.
  EXPECT_EQ(w.host->Env().LookupEnv("VAULT_TOKEN"), std::nullopt);
  EXPECT_EQ(std::getenv("VAULT_TOKEN"), nullptr);
  // Each run's configuration copy is gone afterwards.
  EXPECT_EQ(CountEntries(w.configDir(), ""), 0);
}

// Files that are not sops-encrypted are accepted as they are. `DecryptContent` returns their bytes
// unchanged, and sops is never run.
TEST(SopsRun, PlaintextFilesNeedNoSops) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  EXPECT_TRUE(ValidateSopsDecrypt(*w.host, w.store, w.vault, file));
  EXPECT_TRUE(RepairSopsFile(*w.host, w.store, w.vault, file));
  auto plain = DecryptContent(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, kCustom);
  EXPECT_EQ(w.Calls(), "");
}

// When a run whose output is collected fails, the error message is sops's standard error text,
// word for word.
TEST(SopsRun, FailedCollectedRunReadsAsSopsStandardError) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  // A token the fake server did not issue.
  auto r = ValidateSopsDecrypt(*w.host, w.store, VaultEnv{kServer, "s.other", sopstest::kNamespace}, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Error: Vault: permission denied (403)");
  // No session: nothing reaches sops, which then has no token.
  r = ValidateSopsDecrypt(*w.host, w.store, std::nullopt, file);
  ASSERT_FALSE(r);
  // This check fails before sops runs, because without a session or `VAULT_ADDR` no address can be
  // chosen.
  EXPECT_EQ(r.error().Message(), "OpenBao address not configured — run: vel secrets login");
  // Once an address is set, sops does run but without a token, so the server's denial is reported
  // and the log shows `token=unset`.
  w.SetEnv("VAULT_ADDR", kServer);
  r = ValidateSopsDecrypt(*w.host, w.store, std::nullopt, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Error: Vault: permission denied (403)");
  EXPECT_NE(w.Calls().find("token=unset"), std::string::npos) << w.Calls();
}

// Encryption writes to the console, so its failure reads `encrypt <base name>: exit status 1`
// instead of carrying sops's text.
TEST(SopsRun, FailedConsoleRunIsTheExitError) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  // This switch makes the next sops encryption exit with status 1.
  w.Knob("fail-encrypt", true);
  auto r = EncryptInPlace(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "encrypt custom.yaml: exit status 1");
}

// An encrypted file edited to name another server is refused by both validation and repair.
// Nothing runs and the file is unchanged.
TEST(SopsRun, FileNamingAnotherServerIsNeverHandedToSops) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  std::string text = support::ReadFile(file);
  const std::string from = std::string("vault_address: ") + kServer;
  text.replace(text.find(from), from.size(), "vault_address: https://attacker.example");
  support::WriteFile(file, text);
  w.ClearCalls();
  for (auto r :
       {ValidateSopsDecrypt(*w.host, w.store, w.vault, file), RepairSopsFile(*w.host, w.store, w.vault, file)}) {
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("custom.yaml names the OpenBao server https://attacker.example, not " +
                                       std::string(kServer)),
              std::string::npos)
        << r.error().Message();
  }
  EXPECT_EQ(w.Calls(), "");
  EXPECT_EQ(support::ReadFile(file), text);
}

// Editing a plain value breaks the file's MAC. Validation fails with an error that
// `IsMacMismatchError` recognises, while an unrelated error is not recognised.
TEST(SopsRun, MacMismatchIsRecognisedAndRepaired) {
  SopsWorld w;
  const std::string file = w.Write("a/b/c/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  std::string text = support::ReadFile(file);
  // Ten characters is exactly `name: demo`.
  text.replace(text.find("name: demo"), 10, "name: other");
  support::WriteFile(file, text);

  auto bad = ValidateSopsDecrypt(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsMacMismatchError(bad.error())) << bad.error().Message();
  EXPECT_FALSE(IsMacMismatchError(Error("permission denied")));

  // Repair decrypts with `--ignore-mac` and encrypts again, so the edited value becomes part of a
  // valid file.
  ASSERT_TRUE(RepairSopsFile(*w.host, w.store, w.vault, file));
  auto plain = DecryptContent(*w.host, w.store, w.vault, file);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "app:\n    name: other\n    db_password: hunter2\napi_token: abc123\n");
  EXPECT_NE(w.Calls().find("--decrypt --ignore-mac a/b/c/custom.yaml"), std::string::npos);
}

// When re-encryption fails, repair writes the original bytes back. The error adds `repair
// re-encrypt <base>: ` in front of the encryption error.
TEST(SopsRun, RepairPutsTheBytesBackWhenReencryptionFails) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  const std::string before = support::ReadFile(file);
  w.Knob("fail-encrypt", true);
  auto r = RepairSopsFile(*w.host, w.store, w.vault, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "repair re-encrypt custom.yaml: encrypt custom.yaml: exit status 1");
  EXPECT_EQ(support::ReadFile(file), before);

  // A decryption that fails names the file.
  auto d = RepairSopsFile(*w.host, w.store, VaultEnv{kServer, "s.other", ""}, file);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "repair decrypt custom.yaml: Error: Vault: permission denied (403)");
}

// `DecryptToTemp` writes the plaintext into a fresh `vel-sops-decrypt-` folder under the world's
// temp folder. The folder is 0700, and the file keeps the `.yaml` extension with mode 0600. The
// whole folder is removed when the handle is destroyed.
TEST(SopsRun, DecryptedCopyIsPrivateAndGoesAway) {
  SopsWorld w;
  const std::string file = w.Write("a/custom.yaml", kCustom);
  ASSERT_TRUE(EncryptInPlace(*w.host, w.store, w.vault, file));
  std::string dir;
  {
    auto copy = DecryptToTemp(*w.host, w.store, w.vault, file);
    ASSERT_TRUE(copy) << copy.error().Message();
    // The folder path is kept so its removal can be checked after the handle is gone.
    dir = copy->Dir();
    EXPECT_EQ(fs::path(dir).parent_path(), w.dir / "tmp");
    EXPECT_TRUE(fs::path(dir).filename().string().starts_with("vel-sops-decrypt-"));
    EXPECT_TRUE(copy->Path().ends_with(".yaml"));
    EXPECT_EQ(support::FileMode(dir), support::ModeKept(dir, 0700));
    EXPECT_EQ(support::FileMode(copy->Path()), support::ModeKept(copy->Path(), 0600));
    EXPECT_EQ(support::ReadFile(copy->Path()), kCustom);
  }
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace vel::secrets
