/*
 * Tests shell completion of the command tree from MakeTree by sending the __complete and
 * __completeNoDesc requests through Exec and comparing standard output and error. Each candidate
 * line is a name, optionally followed by a tab and its description. The last line is a colon and a
 * directive number: 4 when only the listed names apply, 0 when the shell should offer its own file
 * names. Diagnostics go to standard error and end with the directive's name. The script tests
 * check that each shell's script registers vel and calls the matching request.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace vel::cli {
namespace {

using testing::Exec;
using testing::MakeTree;

TEST(Complete, Candidates) {
  struct Case {
    Args words;  // after the program name; the last one is being completed
    std::string out;
  };
  // The bare request lists visible top-level commands sorted by name. __completeNoDesc drops the
  // tab and description. Options given before a command, like --profile x, are skipped on the way
  // down, and a prefix such as proj still reaches projects when more words follow.
  const Case cases[] = {
      {{"__complete", ""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "doctor\tCheck developer tool availability\n"
       "help\tHelp about any command\n"
       "login\tSign in to the platform\n"
       "platform\tPlatform commands\n"
       "rules\tArgument rule under test\n"
       ":4\n"},
      {{"__complete", "pl"}, "platform\tPlatform commands\n:4\n"},
      {{"__completeNoDesc", "pl"}, "platform\n:4\n"},
      {{"__complete", "--profile", "x", "platform", "pro"}, "projects\tManage projects\n:4\n"},
      {{"__complete", "platform", "proj", ""}, "get\tShow a project\nlist\tList projects\n:4\n"},
      {{"__complete", "zz"}, ":4\n"},
      // Option names: inherited ones first, then the command's own, each sorted.
      {{"__complete", "platform", "projects", "list", "--"},
       "--backend-url\tOverride Velmora backend URL\n"
       "--org\tPlatform organization\n"
       "--profile\tUse credentials from a named stage profile\n"
       "--help\thelp for list\n"
       "--json\tPrint JSON\n"
       "--limit\tMaximum results\n"
       "--output\tOutput format\n"
       "--tag\tFilter by tag\n"
       ":4\n"},
      {{"__complete", "platform", "projects", "list", "-"},
       "--backend-url\tOverride Velmora backend URL\n"
       "--org\tPlatform organization\n"
       "--profile\tUse credentials from a named stage profile\n"
       "--help\thelp for list\n"
       "-h\thelp for list\n"
       "--json\tPrint JSON\n"
       "--limit\tMaximum results\n"
       "--output\tOutput format\n"
       "-o\tOutput format\n"
       "--tag\tFilter by tag\n"
       ":4\n"},
      // Given once, an option is not offered again, unless it is repeatable.
      {{"__complete", "platform", "projects", "list", "--json", "--tag", "a", "--j"}, ":4\n"},
      {{"__complete", "platform", "projects", "list", "--json", "--tag", "a", "--t"}, "--tag\tFilter by tag\n:4\n"},
      // A value to complete, or a leaf's argument: the shell's own file names.
      {{"__complete", "platform", "projects", "list", "--output", ""}, ":0\n"},
      {{"__complete", "platform", "projects", "list", "--output="}, ":0\n"},
      {{"__complete", "doctor", ""}, ":0\n"},
      {{"__complete", "login", "--profile", "p", ""}, ":0\n"},
      // A yes/no option takes no value: the next word is an argument.
      {{"__complete", "platform", "projects", "list", "--json", ""}, ":0\n"},
      // Required options are offered first.
      {{"__complete", "platform", "projects", "get", "--"},
       "--field\tField to show\n--kind\tKind of project\n:4\n"},
      {{"__complete", "platform", "projects", "get", "--kind", "k", "--"}, "--field\tField to show\n:4\n"},
      {{"__complete", "platform", "projects", "list", "-h", ""}, ":4\n"},
      {{"__complete", "help", "pl"}, "platform\tPlatform commands\n:4\n"},
      {{"__complete", "help", "platform", ""}, "projects\tManage projects\n:4\n"},
      {{"__complete", "completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n"
       ":4\n"},
      {{"__complete", "completion", "bash", ""}, ":4\n"},
      // After "--" nothing is an option any more.
      {{"__complete", "doctor", "--", "--"}, ":0\n"},
      {{"__complete", "nope", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels both checks of this iteration with the word list on failure.
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // A new tree per case means each request starts from a freshly built command tree.
    auto t = MakeTree();
    auto o = Exec(*t->root, c.words);
    // Completion exits with status 0 even when it reports an error, as the nope case in the table
    // shows.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

// An unknown command and an unknown flag each produce an [Error] line, then the directive name,
// and standard output falls back to directive 0.
TEST(Complete, DiagnosticsOnStandardError) {
  auto t = MakeTree();
  auto o = Exec(*t->root, {"__complete", "nope", ""});
  EXPECT_EQ(o.err,
            "[Error] unable to find a command for arguments: [nope]\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
  o = Exec(*t->root, {"__complete", "doctor", "--bogus", ""});
  EXPECT_EQ(o.out, ":0\n");
  EXPECT_EQ(o.err,
            "[Error] Error while parsing flags from args [--bogus]: unknown flag: --bogus\n"
            "Completion ended with directive: ShellCompDirectiveDefault\n");
  o = Exec(*t->root, {"__complete", "pl"});
  // A successful request writes only the directive line to standard error.
  EXPECT_EQ(o.err, "Completion ended with directive: ShellCompDirectiveNoFileComp\n");
}

TEST(Complete, HiddenCommandAndOptionsNotOffered) {
  auto t = MakeTree();
  // Setting hidden on the json option after the tree is built is enough to drop it from
  // completion. The hidden command secret is likewise not offered for the prefix se.
  t->list->LookupFlag("json")->hidden = true;
  auto o = Exec(*t->root, {"__complete", "se"});
  EXPECT_EQ(o.out, ":4\n");
  o = Exec(*t->root, {"__complete", "platform", "projects", "list", "--j"});
  EXPECT_EQ(o.out, ":4\n");
  // The hidden command itself is not listed in the help.
  EXPECT_EQ(Exec(*t->root, {}).out.find("secret"), std::string::npos);
}

TEST(Complete, ScriptsNameTheProgramAndRequest) {
  struct Case {
    std::string (*script)(Command&, bool);
    std::string shell;
    std::string registration;
  };
  // Each generator is called with and without descriptions. The text with descriptions must call
  // __complete and never __completeNoDesc, the text without must call __completeNoDesc, and no
  // @NAME@, @ID@ or @REQ@ marker may remain.
  const Case cases[] = {
      {BashCompletion, "bash", "complete -o default -F __vel_complete vel\n"},
      {ZshCompletion, "zsh", "#compdef vel\ncompdef _vel vel\n"},
      {FishCompletion, "fish", "complete -c vel -n __vel_prepare -f -a '$__vel_results'\n"},
      {PowerShellCompletion, "powershell", "Register-ArgumentCompleter -Native -CommandName 'vel' -ScriptBlock {"},
  };
  for (const auto& c : cases) {
    auto t = MakeTree();
    std::string with = c.script(*t->root, true);
    std::string without = c.script(*t->root, false);
    EXPECT_NE(with.find(c.registration), std::string::npos) << c.shell;
    EXPECT_NE(with.find(" __complete "), std::string::npos) << c.shell;
    EXPECT_EQ(with.find("__completeNoDesc"), std::string::npos) << c.shell;
    EXPECT_NE(without.find(" __completeNoDesc "), std::string::npos) << c.shell;
    for (const char* placeholder : {"@NAME@", "@ID@", "@REQ@"}) {
      EXPECT_EQ(with.find(placeholder), std::string::npos) << c.shell;
    }
    // The completion command prints the same text.
    auto o = Exec(*t->root, {"completion", c.shell});
    EXPECT_EQ(o.out, with);
    o = Exec(*t->root, {"completion", c.shell, "--no-descriptions"});
    EXPECT_EQ(o.out, without);
  }
}

}  // namespace
}  // namespace vel::cli
