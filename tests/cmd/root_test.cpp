// The root command in process: version string, what the pre-run hook hands to
// the credential layer (and when it does not run), Die and printJSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "cmd/commands.h"
#include "cmd/print_json.h"
#include "cmd/root.h"
#include "core/context.h"
#include "output/output.h"
#include "support/in_process.h"
#include "support/temp.h"

namespace vel::cmd {
namespace {

TEST(Root, VersionString) {
  struct Case {
    std::string version, build, want;
  } cases[] = {
      {"0.10.1", "72", "0.10.1-72"}, {"0.10.1", "0", "0.10.1"},    {"0.10.1", "", "0.10.1"},
      {"0.10.1", "00", "0.10.1-00"}, {"0.10.1", "05", "0.10.1-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionString(c.version, c.build), c.want) << c.build;
}

// The nineteen top-level commands, each registered once (help would list a second one twice).
TEST(Root, TopLevelCommandsOnceEach) {
  auto root = NewRootCmd("0.10.1", "72");
  std::vector<std::string> names;
  for (const auto& c : root->Commands()) names.push_back(c->Name());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app", "backend", "bootstrap", "cli-update", "devices", "doctor", "git",
                                             "homepage", "login", "logout", "mcp", "platform", "ports", "profile",
                                             "run-local", "secrets", "tools", "whoami", "workspace"}));
}

// The groups build their sub-commands as a command line reaches them: every
// command's help, the completion scripts and the completion answers must be
// those of the tree built whole, and an unknown word must be refused the same.
TEST(Root, HelpAndCompletionSeeTheWholeTree) {
  support::TempHome home;
  support::InProcess proc(home.Env());
  proc.env["VEL_CLI_DISABLE_AUTO_UPDATE"] = "1";
  std::function<void(cli::Command&, std::vector<std::string>, std::vector<std::vector<std::string>>&)> walk =
      [&walk](cli::Command& c, std::vector<std::string> path, std::vector<std::vector<std::string>>& out) {
        out.push_back(path);
        for (const auto& child : c.Commands()) {
          auto next = path;
          next.push_back(child->Name());
          walk(*child, next, out);
        }
      };
  auto run = [&](const std::vector<std::string>& argv, bool wholeFirst) {
    return proc.Run([&] {
      auto root = NewRootCmd("0.10.1", "72", DefaultDeps(proc.Context()));
      if (wholeFirst) {
        std::vector<std::vector<std::string>> ignored;
        walk(*root, {}, ignored);
      }
      if (!root->Execute(proc.Context(), argv)) core::Exit(1);
    });
  };
  std::vector<std::vector<std::string>> paths;
  auto root = NewRootCmd("0.10.1", "72", DefaultDeps(proc.Context()));
  walk(*root, {}, paths);
  ASSERT_GT(paths.size(), 100u);
  std::vector<std::vector<std::string>> lines;
  for (auto path : paths) {
    path.push_back("--help");
    lines.push_back(path);
  }
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) lines.push_back({"completion", shell});
  lines.push_back({"help", "platform", "projects"});
  lines.push_back({"platform", "nope"});
  lines.push_back({"nope"});
  lines.push_back({"__complete", "platform", ""});
  lines.push_back({"__complete", "platform", "projects", ""});
  lines.push_back({"__complete", "help", "app", "whitelabel", ""});
  lines.push_back({"__complete", "platform", "orgs", "list", "--"});
  for (const auto& line : lines) {
    std::string shown;
    for (const auto& a : line) shown += a + " ";
    auto want = run(line, true);
    auto got = run(line, false);
    EXPECT_EQ(got.status, want.status) << shown;
    EXPECT_EQ(got.out, want.out) << shown;
    EXPECT_EQ(got.err, want.err) << shown;
  }
}

// A record that no run of the hook would store: seeing it afterwards proves the hook did not run.
const auth::CommandOverrides kSentinel{"sentinel", "https://sentinel", "so", "ss", "sk"};

bool SameOverrides(const auth::CommandOverrides& a, const auth::CommandOverrides& b) {
  return a.Profile == b.Profile && a.BackendURL == b.BackendURL && a.OrganizationID == b.OrganizationID &&
         a.OrganizationSlug == b.OrganizationSlug && a.APIKey == b.APIKey;
}

class Hook : public ::testing::Test {
 protected:
  Hook() : proc(home.Env()) { proc.env["VEL_CLI_DISABLE_AUTO_UPDATE"] = "1"; }

  // The global options the tree was left with are in `options`.
  support::RunResult Run(const std::vector<std::string>& argv) {
    return proc.Run([&] {
      Deps deps = DefaultDeps(proc.Context());
      *deps.options = kSentinel;
      options = deps.options;
      auto root = NewRootCmd("0.10.1", "72", deps);
      if (!root->Execute(proc.Context(), argv)) core::Exit(1);
    });
  }

  std::shared_ptr<auth::CommandOverrides> options;

  support::TempHome home;
  support::InProcess proc;
};

TEST_F(Hook, StoresTheTrimmedGlobalOptions) {
  auto r = Run({"--profile", " stage ", "--backend-url", "\thttps://b/ ", "--org-id", " o1", "--org-slug", "s1\n",
                "--api-key", "\u00a0k\u00a0", "profile", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto o = (*options);
  EXPECT_EQ(o.Profile, "stage");
  EXPECT_EQ(o.BackendURL, "https://b/");
  EXPECT_EQ(o.OrganizationID, "o1");
  EXPECT_EQ(o.OrganizationSlug, "s1");
  EXPECT_EQ(o.APIKey, "k");
}

TEST_F(Hook, LoginKeepsItsOwnOptions) {
  // login's local options hide the global ones: the hook stores an empty record and
  // login itself gets the name (here it then fails on the missing platform context).
  proc.env.erase("VEL_BACKEND_URL");
  auto r = Run({"login", "--profile", "stage", "--org-slug", "s1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(SameOverrides((*options), auth::CommandOverrides{})) << "hook did not run";
  EXPECT_NE(r.err.find("platform context missing"), std::string::npos) << r.err;
}

TEST_F(Hook, DoesNotRunWithoutAHandlerOrOnRefusals) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"--profile", "x"}, 0},
      {{"--profile", "x", "platform"}, 0},
      {{"--profile", "x", "profile", "list", "--help"}, 0},
      {{"--profile", "x", "--version"}, 0},
      {{"--profile", "x", "profile", "use", "a", "b"}, 1},
      {{"--profile", "x", "profile", "list", "--nope"}, 1},
      {{"--profile", "x", "nope"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = Run(c.argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(SameOverrides((*options), kSentinel));
  }
  // The parser's own help command has a handler, so the hook runs for it.
  auto r = Run({"--profile", "x", "help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ((*options).Profile, "x");
}

// The options live in each tree's record: a second tree run beside the first sees none of them.
TEST_F(Hook, EachTreeKeepsItsOwnOptions) {
  auto r = proc.Run([&] {
    Deps first = DefaultDeps(proc.Context());
    Deps second = DefaultDeps(proc.Context());
    auto a = NewRootCmd("0.10.1", "72", first);
    auto b = NewRootCmd("0.10.1", "72", second);
    ASSERT_TRUE(a->Execute(proc.Context(), {"--org-id", "o1", "profile", "list"}));
    ASSERT_TRUE(b->Execute(proc.Context(), {"--profile", "p2", "profile", "list"}));
    EXPECT_EQ(first.options->OrganizationID, "o1");
    EXPECT_EQ(first.options->Profile, "");
    EXPECT_EQ(second.options->OrganizationID, "");
    EXPECT_EQ(second.options->Profile, "p2");
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Output, DieWritesOneErrorLineAndEnds) {
  support::InProcess proc;
  auto r = proc.Run([] { output::Die(2, "%v", Error("cannot read the working folder: no such file or directory")); });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\u274C cannot read the working folder: no such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST(Output, PrefixesAndLiteralPercent) {
  support::InProcess proc;
  auto r = proc.Run([&] {
    std::ostream& err = proc.Context().Err();
    output::Info(err, "a %d%%", 5);
    output::OK(err, "b\n");
    output::Warn(err, "c %q", std::string("x"));
    output::Error(err, "d");
  });
  EXPECT_EQ(r.err, "\u2139\uFE0F a 5%\n\u2705 b\n\n\u26A0\uFE0F c \"x\"\n\u274C d\n");
  EXPECT_EQ(r.out, "");
}

TEST(PrintJSON, MapKeysAscendingAndHTMLEscapes) {
  support::InProcess proc;
  Result<void> written;
  auto r = proc.Run([&] {
    written = printJSON(DefaultDeps(proc.Context()),
                        std::map<std::string, std::string>{{"user", "a<b&c"}, {"backendUrl", ">"}, {"organization", ""}});
  });
  EXPECT_TRUE(written);
  EXPECT_EQ(r.out, "{\n  \"backendUrl\": \"\\u003e\",\n  \"organization\": \"\",\n  \"user\": \"a\\u003cb\\u0026c\"\n}\n");
}

}  // namespace
}  // namespace vel::cmd
