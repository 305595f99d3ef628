// The gate's tests: real repositories, and a secrets layer that keeps its
// "encryption" readable so the tests can see what happened to each file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/fsutil.h"
#include "executil/fixture.h"
#include "git/fixture.h"
#include "precommit/precommit.h"
#include "repo/repo.h"

namespace vel::precommit::testing {

// A file is a SOPS file when it holds "ENC["; it decrypts when it also holds
// "mac: good". Encrypting wraps the text; the plaintext repair works on files
// that say "fixable", the MAC repair on all but those that say "unrepairable"
// (and leaves those that say "noop" as they were).
struct FakeSecrets {
  bool signedIn = true;
  bool sessionOpen = false;
  std::string failEncrypt;  // path of a file whose encryption fails
  std::vector<std::string> calls;

  static std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

  SecretOps Ops() {
    SecretOps ops;
    ops.isSopsEncrypted = [this](const std::string& p) -> Result<bool> {
      calls.push_back("test " + p);
      auto text = core::ReadFile(p);
      if (!text) return Fail(Errorf("read %s: %w", Name(p), text.error()));
      return text->find("ENC[") != std::string::npos;
    };
    ops.validateSopsDecrypt = [this](const std::string& p) -> Result<void> {
      calls.push_back("validate " + p);
      auto text = core::ReadFile(p);
      if (!text) return Fail(text.error());
      if (text->find("ENC[") == std::string::npos) return {};
      if (text->find("mac: good") == std::string::npos) return Fail("MAC mismatch");
      return {};
    };
    ops.requireCredentials = [this]() -> Result<void> {
      calls.push_back("require");
      if (!signedIn) return Fail("not logged in \u2014 run: vel secrets login");
      return {};
    };
    ops.openSession = [this]() -> Result<void> {
      calls.push_back("session");
      sessionOpen = true;
      return {};
    };
    ops.encryptInPlace = [this](const std::string& p) -> Result<void> {
      calls.push_back("encrypt " + p);
      if (!sessionOpen) return Fail("no session");
      if (p == failEncrypt) return Fail(Errorf("encrypt %s: %s", Name(p), "sops failed"));
      auto text = core::ReadFile(p);
      if (!text) return Fail(text.error());
      return core::WriteFile(p, "ENC[" + *text + "]\nmac: good\n", 0644);
    };
    ops.fixPlaintextSecretsFile = [this](const std::string& p) -> Result<void> {
      calls.push_back("fix " + p);
      auto text = core::ReadFile(p);
      if (!text) return Fail(text.error());
      if (text->find("fixable") == std::string::npos) return Fail("decrypt password: failed");
      return core::WriteFile(p, "ENC[fixed]\nmac: good\n", 0644);
    };
    ops.repairSopsFile = [this](const std::string& p) -> Result<void> {
      calls.push_back("repair " + p);
      auto text = core::ReadFile(p);
      if (!text) return Fail(text.error());
      if (text->find("unrepairable") != std::string::npos) return Fail(Errorf("repair decrypt %s: %s", Name(p), "bad key"));
      if (text->find("noop") != std::string::npos) return {};  // "repaired", yet still broken
      return core::WriteFile(p, "ENC[repaired]\nmac: good\n", 0644);
    };
    return ops;
  }
};

using git::testing::Git;

// A repository in a temporary folder, with git kept from the machine's settings.
class GateRepo {
 public:
  GateRepo()
      : env_(git::testing::IsolatedEnv(base_.path(), base_.path())),
        ctx_(std::map<std::string, std::string>{{"HOME", base_.path()}}) {
    git::testing::InitRepo(Root());
  }
  std::string Root() const { return base_ / "repo"; }
  std::string Write(const std::string& rel, const std::string& text) const { return base_.Write("repo/" + rel, text); }
  std::string Read(const std::string& rel) const { return support::ReadFile(Root() + "/" + rel); }
  // Written and staged.
  void Stage(const std::string& rel, const std::string& text = "x\n") const {
    Write(rel, text);
    Git(Root(), {"add", "--", rel});
  }
  std::string Staged(const std::string& rel) const { return Git(Root(), {"show", ":" + rel}); }
  void Commit() const { Git(Root(), {"commit", "-q", "--no-verify", "-m", "base"}); }

  repo::Context Context(const std::string& category = "apps", const std::string& techStack = "nextjs",
                        std::vector<std::string> globs = {}) const {
    repo::Context c;
    c.Root = Root();
    c.Config.category = category;
    c.Config.techStack = techStack;
    c.Config.precommit.protectedGlobs = json::List<std::string>(std::move(globs));
    return c;
  }
  std::string Err() const { return ctx_.Err(); }
  // The standard error the gate is given; Err() reads it back.
  std::ostream& Console() const { return ctx_.Context().Err(); }

 private:
  vel::testing::TempDir base_;
  executil::ScopedEnviron env_;
  vel::testing::TestContext ctx_;
};

}  // namespace vel::precommit::testing
