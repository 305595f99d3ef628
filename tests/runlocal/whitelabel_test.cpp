// The repository's white-label scripts, run by the real bash: which scripts
// run in which order, what they are given, and how their failures end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fileview.h"
#include "executil/executil.h"
#include "executil/host.h"
#include "runlocal/runlocal.h"
#include "support/support.h"

namespace vel::runlocal {
namespace {

// Each script logs its name, argument, variables and folder to $REPO_ROOT/log.
std::string Script(const std::string& name, int status = 0) {
  // Each script appends one line: its name, first argument, VARIATION_ID, REPO_ROOT, TECH_STACK
  // (the word "unset" only when the variable is absent, since ${X-unset} keeps an empty value) and
  // working folder. Because it appends, the log shows the order the scripts ran in. The given
  // status becomes the exit status, so a case can make a script fail.
  return "printf '%s|%s|%s|%s|%s|%s\\n' " + name +
         " \"$1\" \"$VARIATION_ID\" \"$REPO_ROOT\" \"${TECH_STACK-unset}\" \"$PWD\" >> \"$REPO_ROOT/log\"\n"
         "exit " + std::to_string(status) + "\n";
}

// All three paths are relative to the repository root; the custom script sits one folder deeper.
constexpr const char* kCreate = "dev-scripts/create-whitelabel-variation.sh";
constexpr const char* kGenerated = "dev-scripts/copy-whitelabel-content-generated.sh";
constexpr const char* kCustom = "dev-scripts/custom/copy-whitelabel-content-custom.sh";

// The result of ApplyWhitelabelScripts, the log the scripts wrote, and the standard error captured
// from the in-process run.
struct Outcome {
  Result<void> result;
  std::string log, err;
};

// The env map is the host's environment; by default it holds only PATH.
Outcome Apply(const support::TempDir& repo, const std::string& variation, const std::string& techStack,
              const support::EnvMap& env = {{"PATH", "/usr/bin:/bin"}}) {
  // Children start from this environment plus the host's changes only.
  executil::ScopedEnviron base({"PATH=/usr/bin:/bin"});
  // proc.Run captures what ApplyWhitelabelScripts writes to standard error into run.err.
  support::InProcess proc;
  executil::Host host = support::HostOver(proc.Context(), env, core::RealFiles(), "linux", executil::SystemRunner());
  Outcome o;
  auto run = proc.Run([&] { o.result = ApplyWhitelabelScripts(host, repo.Str(), variation, techStack); });
  EXPECT_EQ(run.status, 0);
  o.err = run.err;
  std::error_code ec;
  // No log file exists when no script ran, so log then stays empty.
  if (std::filesystem::exists(repo / "log", ec)) o.log = support::ReadFile(repo / "log");
  // Only after success are the host variables checked: VARIATION_ID and REPO_ROOT are set, and
  // TECH_STACK is present only when techStack is non-empty.
  if (o.result) {
    EXPECT_EQ(host.Env().Getenv("VARIATION_ID"), variation);
    EXPECT_EQ(host.Env().Getenv("REPO_ROOT"), repo.Str());
    EXPECT_EQ(host.Env().LookupEnv("TECH_STACK").has_value(), !techStack.empty());
  }
  return o;
}

TEST(ApplyWhitelabelScripts, WhichScriptsRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> scripts;  // present scripts and their status
    std::string techStack;
    std::vector<std::string> ran;
    int failedStatus = 0;  // 0: success
  };
  // The cases show the rule: when the generated script exists it runs, followed by custom if
  // present, and create is skipped. Otherwise create runs alone if present. Custom never runs
  // without generated, and with no scripts at all the call succeeds.
  const Case cases[] = {
      {"none present", {}, "flutter", {}},
      {"only the create script", {{kCreate, 0}, {kCustom, 0}}, "flutter", {"create"}},
      {"generated then custom, create left out", {{kCreate, 0}, {kGenerated, 0}, {kCustom, 0}}, "", {"generated", "custom"}},
      {"generated without custom", {{kGenerated, 0}}, "hugo", {"generated"}},
      {"a failing generated script stops before custom", {{kGenerated, 3}, {kCustom, 0}}, "", {"generated"}, 3},
      {"a failing create script", {{kCreate, 7}}, "", {"create"}, 7},
  };
  for (const auto& c : cases) {
    support::TempDir repo;
    for (const auto& [path, status] : c.scripts) {
      std::string p = path;
      // The script name is taken from the path. Create is tested first; the custom path contains
      // neither word, so it falls through to "custom".
      std::string name = p.find("create") != std::string::npos      ? "create"
                         : p.find("generated") != std::string::npos ? "generated"
                                                                     : "custom";
      support::WriteFile(repo / path, Script(name, status));
    }
    // "nord-1" appears twice per log line (as $1 and as VARIATION_ID), and the repository appears
    // as both REPO_ROOT and $PWD. For example, a line reads
    // "generated|nord-1|nord-1|<repo>|hugo|<repo>".
    Outcome o = Apply(repo, "nord-1", c.techStack);
    std::string want, wantErr;
    for (const std::string& name : c.ran) {
      const std::string path =
          (repo / (name == "create" ? kCreate : name == "generated" ? kGenerated : kCustom)).string();
      want += name + "|nord-1|nord-1|" + repo.Str() + "|" + (c.techStack.empty() ? "unset" : c.techStack) + "|" +
              repo.Str() + "\n";
      // Each script that ran is announced on standard error by its full path; scripts that did not
      // run add nothing.
      wantErr += "\u2139\uFE0F Running " + path + "\n";
    }
    EXPECT_EQ(o.log, want) << c.name;
    EXPECT_EQ(o.err, wantErr) << c.name;
    // For a failing case, FailedChildStatus must recover the script's own exit status, e.g. 3 for
    // the failing generated script.
    if (c.failedStatus == 0) {
      EXPECT_TRUE(o.result) << c.name << ": " << o.result.error().Message();
    } else {
      ASSERT_FALSE(o.result) << c.name;
      EXPECT_EQ(executil::FailedChildStatus(o.result.error()), c.failedStatus) << c.name;
    }
  }
}

// The rejected values are empty, containing a slash, leading with a dash and leading with a dot.
// An empty log proves the create script never started.
TEST(ApplyWhitelabelScripts, RefusesAVariationThatIsNoSingleName) {
  for (const char* bad : {"", "../x", "a/b", "-rf", ".hidden"}) {
    support::TempDir repo;
    support::WriteFile(repo / kCreate, Script("create"));
    Outcome o = Apply(repo, bad, "");
    ASSERT_FALSE(o.result) << bad;
    EXPECT_NE(o.result.error().Message().find("invalid variant id"), std::string::npos) << o.result.error().Message();
    EXPECT_EQ(o.log, "") << bad;
  }
}

TEST(ApplyWhitelabelScripts, BashNotFoundIsAnErrorNotAChildStatus) {
  support::TempDir repo;
  support::WriteFile(repo / kCreate, Script("create"));
  // PATH names a folder that does not exist, so bash cannot be found.
  Outcome o = Apply(repo, "nord", "", {{"PATH", (repo / "nothing-here").string()}});
  ASSERT_FALSE(o.result);
  EXPECT_EQ(executil::FailedChildStatus(o.result.error()), std::nullopt);
  // An rfind at position 0 is a prefix test: the message must begin with "start bash: ".
  EXPECT_EQ(o.result.error().Message().rfind("start bash: ", 0), 0u) << o.result.error().Message();
}

}  // namespace
}  // namespace vel::runlocal
