/*
 * Checks the exact help and usage text the command tree prints. Help that was asked for goes to
 * standard output, and usage printed after an error goes to standard error. The tests cover which
 * commands and options the text lists and how aliases, hidden entries, shadowing options and a
 * custom help function change it. Each case builds a fresh tree with MakeTree, runs it through
 * Exec and compares the captured streams with the expected text.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace vel::cli {
namespace {

using testing::Exec;
using testing::MakeTree;

// The hidden "secret" is missing and "docs" appears under help topics. "help", "completion", -h
// and -v are listed even though MakeTree adds none of them. --only-root appears because the root's
// local options belong to its own help.
const std::string kRootHelp =
    "Developer tooling for Ostrel Velmora projects.\n"
    "\n"
    "Usage:\n"
    "  vel [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  doctor      Check developer tool availability\n"
    "  help        Help about any command\n"
    "  login       Sign in to the platform\n"
    "  platform    Platform commands\n"
    "  rules       Argument rule under test\n"
    "\n"
    "Flags:\n"
    "      --backend-url string   Override Velmora backend URL\n"
    "  -h, --help                 help for vel\n"
    "      --only-root            Only on the root\n"
    "      --org string           Organization\n"
    "      --profile string       Use credentials from a named stage profile\n"
    "  -v, --version              version for vel\n"
    "\n"
    "Additional help topics:\n"
    "  vel docs       About the documentation\n"
    "\n"
    "Use \"vel [command] --help\" for more information about a command.\n";

// Only the usage block, without the leading description. Full help prefixes "List projects" and a
// blank line; error output uses the block alone. Under Global Flags, "org" shows the platform
// description, and --only-root is left out because it is local to the root.
const std::string kListUsage =
    "Usage:\n"
    "  vel platform projects list [flags]\n"
    "\n"
    "Examples:\n"
    "  vel platform projects list --json\n"
    "\n"
    "Flags:\n"
    "  -h, --help              help for list\n"
    "      --json              Print JSON\n"
    "      --limit int         Maximum results (default 20)\n"
    "  -o, --output string     Output format (default \"table\")\n"
    "      --tag stringArray   Filter by tag\n"
    "\n"
    "Global Flags:\n"
    "      --backend-url string   Override Velmora backend URL\n"
    "      --org string           Platform organization\n"
    "      --profile string       Use credentials from a named stage profile\n";

// The group's own persistent "org" sits under Flags. The root's "org" is missing from Global Flags
// because the nearer option hides it.
const std::string kPlatformHelp =
    "Platform commands\n"
    "\n"
    "Usage:\n"
    "  vel platform [command]\n"
    "\n"
    "Available Commands:\n"
    "  projects    Manage projects\n"
    "\n"
    "Flags:\n"
    "  -h, --help         help for platform\n"
    "      --org string   Platform organization\n"
    "\n"
    "Global Flags:\n"
    "      --backend-url string   Override Velmora backend URL\n"
    "      --profile string       Use credentials from a named stage profile\n"
    "\n"
    "Use \"vel platform [command] --help\" for more information about a command.\n";

TEST(Help, ExactTextOnStandardOutput) {
  struct Case {
    Args args;
    std::string want;
  };
  const Case cases[] = {
      {{}, kRootHelp},
      {{"--help"}, kRootHelp},
      {{"-h"}, kRootHelp},
      {{"help"}, kRootHelp},
      {{"platform"}, kPlatformHelp},
      {{"platform", "no-such"}, kPlatformHelp},  // extra names after a group: its help
      {{"help", "platform"}, kPlatformHelp},
      {{"platform", "--help"}, kPlatformHelp},
      {{"platform", "projects", "list", "--help"}, "List projects\n\n" + kListUsage},
      {{"help", "platform", "projects", "list"}, "List projects\n\n" + kListUsage},
      {{"-h", "platform", "proj", "list"}, "List projects\n\n" + kListUsage},  // options may come first
  };
  for (const auto& c : cases) {
    // A fresh tree per case keeps bound values and recorded events from one case out of the next.
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.want);
    EXPECT_EQ(o.err, "");
  }
}

TEST(Help, AliasesAndHiddenOptions) {
  auto t = MakeTree();
  // Hides the option on list only, after the tree is built and before the run that prints help.
  t->list->LookupFlag("limit")->hidden = true;
  auto o = Exec(*t->root, {"platform", "proj", "-h"});
  // The alias follows the command name on one line, and sub-commands are listed alphabetically,
  // get before list.
  EXPECT_NE(o.out.find("\n\nAliases:\n  projects, proj\n\nAvailable Commands:\n  get         Show a project\n"
                       "  list        List projects\n"),
            std::string::npos)
      << o.out;

  o = Exec(*t->root, {"platform", "projects", "list", "-h"});
  EXPECT_EQ(o.out.find("--limit"), std::string::npos) << o.out;
  // The columns follow the visible options only.
  EXPECT_NE(o.out.find("\n  -h, --help              help for list\n"), std::string::npos) << o.out;
}

TEST(Help, LocalOptionHidesGlobalOneInHelp) {
  auto t = MakeTree();
  // login's local "profile" appears under Flags, so Global Flags keeps only backend-url and org,
  // and uses the root's description for org.
  auto o = Exec(*t->root, {"login", "--help"});
  EXPECT_EQ(o.out,
            "Sign in to the platform\n"
            "\n"
            "Usage:\n"
            "  vel login [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help             help for login\n"
            "      --profile string   Profile name to save\n"
            "\n"
            "Global Flags:\n"
            "      --backend-url string   Override Velmora backend URL\n"
            "      --org string           Organization\n");
}

TEST(Help, UsageAfterErrorGoesToStandardError) {
  auto t = MakeTree();
  // "extra" is refused by list's NoArgs rule. The expected text ends with an extra blank line
  // after the usage block.
  auto o = Exec(*t->root, {"platform", "projects", "list", "extra"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: unknown command \"extra\" for \"vel platform projects list\"\n" + kListUsage + "\n");
}

TEST(Help, UnknownHelpTopic) {
  auto t = MakeTree();
  // An unknown topic is not a failure: status stays 0 and only standard error gets text.
  auto o = Exec(*t->root, {"help", "nope"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  // The root's own usage, without -h/-v: they exist only once the root runs.
  EXPECT_TRUE(o.err.starts_with("Unknown help topic [`nope`]\nUsage:\n  vel [command]\n")) << o.err;
  EXPECT_EQ(o.err.find("-h, --help"), std::string::npos);
  EXPECT_EQ(o.err.find("--version"), std::string::npos);
  EXPECT_NE(o.err.find("Use \"vel [command] --help\""), std::string::npos);
}

TEST(Help, CustomHelpFunctionIsInheritedAndCanDelegate) {
  auto t = MakeTree();
  std::vector<std::string> seen;
  // Set on the group, this function is used for its descendant list. It edits the command's long
  // help before printing, so the change shows in the output.
  t->platform->helpFunc = [&seen](Command& c, const Args&) {
    seen.push_back(c.CommandPath());
    c.longHelp = "Changed at help time.";
    // Delegates to the root's help function; the expected output shows this prints the default
    // layout.
    c.Root()->HelpFunction()(c, {});
  };
  auto o = Exec(*t->root, {"platform", "projects", "list", "-h"});
  EXPECT_EQ(seen, std::vector<std::string>{"vel platform projects list"});
  EXPECT_EQ(o.out, "Changed at help time.\n\n" + kListUsage);
  // Printing help runs none of the recorded hooks.
  EXPECT_TRUE(t->events.empty());
}

TEST(Help, CompletionCommandTexts) {
  auto t = MakeTree();
  // The completion group and its four shell sub-commands exist without MakeTree adding them. They
  // inherit the root's global options like any other child.
  auto o = Exec(*t->root, {"completion", "--help"});
  EXPECT_EQ(o.out,
            "Generate the autocompletion script for vel for the specified shell.\n"
            "See each sub-command's help for details on how to use the generated script.\n"
            "\n"
            "Usage:\n"
            "  vel completion [command]\n"
            "\n"
            "Available Commands:\n"
            "  bash        Generate the autocompletion script for bash\n"
            "  fish        Generate the autocompletion script for fish\n"
            "  powershell  Generate the autocompletion script for powershell\n"
            "  zsh         Generate the autocompletion script for zsh\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for completion\n"
            "\n"
            "Global Flags:\n"
            "      --backend-url string   Override Velmora backend URL\n"
            "      --org string           Organization\n"
            "      --profile string       Use credentials from a named stage profile\n"
            "\n"
            "Use \"vel completion [command] --help\" for more information about a command.\n");

  // Only the beginning and the usage part of the fish help are checked; the rest of its long text
  // is not compared.
  o = Exec(*t->root, {"completion", "fish", "--help"});
  EXPECT_TRUE(o.out.starts_with(
            "Generate the autocompletion script for the fish shell.\n\n"
            "To load completions in your current shell session:\n\n"
            "\tvel completion fish | source\n"))
      << o.out;
  EXPECT_NE(o.out.find("\nUsage:\n  vel completion fish [flags]\n\nFlags:\n"
                       "  -h, --help              help for fish\n"
                       "      --no-descriptions   disable completion descriptions\n"),
            std::string::npos)
      << o.out;
  // The bash command leaves "[flags]" out of its usage line.
  o = Exec(*t->root, {"completion", "bash", "-h"});
  EXPECT_NE(o.out.find("\nUsage:\n  vel completion bash\n\nFlags:\n"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace vel::cli
