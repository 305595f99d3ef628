/*
 * Drives the parser and executor end to end through the fixture tree. The tests cover option
 * spellings and values, positional arguments, argument-count rules, which hooks run and in what
 * order, error text and where it goes, version output, and sub-commands built on demand. Most
 * tests are tables: each case gets a fresh tree from MakeTree, runs Exec and checks bound fields,
 * recorded events or captured streams. Expected usage text is rebuilt from the command the parser
 * resolves, so the expectations follow the command chosen rather than fixed strings.
 */
#include <gtest/gtest.h>

#include "cli/internal.h"
#include "fixture.h"

namespace vel::cli {
namespace {

using testing::Exec;
using testing::MakeTree;
using testing::Outcome;

const Args kList = {"platform", "projects", "list"};

// For example, ListWith({"--json"}) yields {"platform", "projects", "list", "--json"}.
Args ListWith(std::initializer_list<std::string> more) {
  Args a = kList;
  a.insert(a.end(), more);
  return a;
}

TEST(Options, Forms) {
  struct Case {
    Args args;
    std::function<void(const testing::Tree&)> check;
  };
  // Covers attached values ("-ojson"), an empty value after "=", a value that starts with a dash,
  // the defaults "table" and 20, integer prefixes and underscores ("0x10" becomes 16, "1_000"
  // becomes 1000), and a string array that keeps "a,b" whole instead of splitting on commas.
  const Case cases[] = {
      {ListWith({"--output=json"}), [](auto& t) { EXPECT_EQ(t.output, "json"); }},
      {ListWith({"--output", "json"}), [](auto& t) { EXPECT_EQ(t.output, "json"); }},
      {ListWith({"-o", "json"}), [](auto& t) { EXPECT_EQ(t.output, "json"); }},
      {ListWith({"-ojson"}), [](auto& t) { EXPECT_EQ(t.output, "json"); }},
      {ListWith({"-o=json"}), [](auto& t) { EXPECT_EQ(t.output, "json"); }},
      {ListWith({"--output="}), [](auto& t) { EXPECT_EQ(t.output, ""); }},
      {ListWith({"--output", "-x"}), [](auto& t) { EXPECT_EQ(t.output, "-x"); }},  // a value may look like an option
      {ListWith({}), [](auto& t) { EXPECT_EQ(t.output, "table"); EXPECT_EQ(t.limit, 20); }},
      {ListWith({"--json"}), [](auto& t) { EXPECT_TRUE(t.json); }},
      {ListWith({"--json", "--json=false"}), [](auto& t) { EXPECT_FALSE(t.json); }},
      {ListWith({"--json=1"}), [](auto& t) { EXPECT_TRUE(t.json); }},
      {ListWith({"--limit", "0x10"}), [](auto& t) { EXPECT_EQ(t.limit, 16); }},
      {ListWith({"--limit=-5"}), [](auto& t) { EXPECT_EQ(t.limit, -5); }},
      {ListWith({"--limit", "1_000"}), [](auto& t) { EXPECT_EQ(t.limit, 1000); }},
      {ListWith({"--tag", "a,b", "--tag", "c"}), [](auto& t) { EXPECT_EQ(t.tags, (Args{"a,b", "c"})); }},
      // Options before, between and after the command names.
      {{"--profile", "stage", "platform", "--backend-url=u", "projects", "list", "--json"},
       [](auto& t) {
         EXPECT_EQ(t.profile, "stage");
         EXPECT_EQ(t.backendURL, "u");
         EXPECT_TRUE(t.json);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    // rfind from position 0 is a prefix test: the last recorded event must start with "run:list",
    // so the handler ran and ran last.
    EXPECT_EQ(t->events.back().rfind("run:list", 0), 0u);
    c.check(*t);
  }
}

TEST(Options, PositionalArguments) {
  struct Case {
    Args args;
    Args want;
  };
  // In the first case "p" is consumed as the value of the inherited --profile, leaving {"a", "b"}.
  // After "--" every word is an argument, and a lone "-" is an argument too.
  const Case cases[] = {
      {{"doctor", "a", "--profile", "p", "b"}, {"a", "b"}},
      {{"doctor", "--", "--profile", "p"}, {"--profile", "p"}},
      {{"doctor", "-"}, {"-"}},
      {{"doctor", "x", "doctor"}, {"x", "doctor"}},  // only the first name selects the command
  };
  for (const auto& c : cases) {
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(t->ranWith, c.want);
  }
  // A yes/no option takes a value only with "=": the next word stays an argument.
  auto t = MakeTree();
  // Options can still be added after MakeTree, before Exec; this one writes into the fixture's
  // json field.
  t->rules->Flags().Bool(&t->json, "json", false, "Print JSON", 'j');
  // Since --json takes no separate value, "false" becomes the handler's only argument and json
  // ends up true.
  ASSERT_EQ(Exec(*t->root, {"rules", "--json", "false"}).status, 0);
  EXPECT_TRUE(t->json);
  EXPECT_EQ(t->ranWith, Args{"false"});
}

TEST(Options, ShortYesNoOptionsCombine) {
  auto t = MakeTree();
  bool a = false, b = false;
  std::string name;
  t->rules->Flags().Bool(&a, "all", false, "All", 'a');
  t->rules->Flags().Bool(&b, "brief", false, "Brief", 'b');
  t->rules->Flags().String(&name, "name", "", "Name", 'n');
  // Yes/no letters combine. When the cluster reaches a letter that takes a value, the rest of the
  // word, "value", becomes that value.
  ASSERT_EQ(Exec(*t->root, {"rules", "-abnvalue"}).status, 0);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(name, "value");
}

TEST(Options, Errors) {
  struct Case {
    Args args;
    std::string message;
  };
  // Each message is matched exactly. "-hx" reports 'x' in "-x" and "-xh" reports it in "-xh": the
  // quoted word is the cluster from the unknown letter onward.
  const Case cases[] = {
      {ListWith({"--foo"}), "unknown flag: --foo"},
      {ListWith({"--foo=1"}), "unknown flag: --foo"},
      {ListWith({"-x"}), "unknown shorthand flag: 'x' in -x"},
      {ListWith({"-hx"}), "unknown shorthand flag: 'x' in -x"},
      {ListWith({"-xh"}), "unknown shorthand flag: 'x' in -xh"},
      {ListWith({"--output"}), "flag needs an argument: --output"},
      {ListWith({"-o"}), "flag needs an argument: 'o' in -o"},
      {ListWith({"--limit", "x"}),
       "invalid argument \"x\" for \"--limit\" flag: \"x\" is not an integer"},
      {ListWith({"--limit=99999999999999999999"}),
       "invalid argument \"99999999999999999999\" for \"--limit\" flag: \"99999999999999999999\" is out of "
       "the integer range"},
      {ListWith({"--json=maybe"}),
       "invalid argument \"maybe\" for \"--json\" flag: \"maybe\" is not true or false"},
      {ListWith({"---x"}), "bad flag syntax: ---x"},
      // The root's local option is not inherited; -v/--version exist only on the root.
      {ListWith({"--only-root"}), "unknown flag: --only-root"},
      {{"platform", "--version"}, "unknown flag: --version"},
      {{"doctor", "-v"}, "unknown shorthand flag: 'v' in -v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // Parser::Find resolves the command the words name without running anything. The expected
    // usage is that command's usage: list, platform or doctor here.
    Command* cmd = Parser::Find(*t->root, c.args).cmd;
    EXPECT_EQ(o.err, "Error: " + c.message + "\n" + cmd->UsageString() + "\n");
    // A parse error stops the run before any hook.
    EXPECT_TRUE(t->events.empty());
  }
}

TEST(Options, ShorthandInErrorNamesBothForms) {
  auto t = MakeTree();
  std::int64_t n = 0;
  t->rules->Flags().Int(&n, "count", 0, "Count", 'c');
  auto o = Exec(*t->root, {"rules", "-c", "1.5"});
  // The failing option is named as "-c, --count", short and long form, even though only the short
  // form was typed.
  EXPECT_TRUE(o.err.starts_with("Error: invalid argument \"1.5\" for \"-c, --count\" flag: \"1.5\" is not an "
                                "integer\n"))
      << o.err;
}

TEST(Options, IntegerSyntax) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  };
  // Prefixes 0x, 0b and 0o work, and a leading 0 alone means octal ("017" is 15; "08" fails).
  // Underscores are allowed only between digits or right after a prefix. Surrounding spaces and
  // empty input are refused. The range is exactly that of int64: 9223372036854775807 passes, one
  // more fails.
  const Case cases[] = {
      {"0", 0},       {"+7", 7},     {"-0x1F", -31}, {"0b101", 5},   {"0o17", 15},  {"017", 15},
      {"1_000", 1000}, {"0x_1f", 31}, {"_1", {}},     {"1__0", {}},   {"1_", {}},    {"08", {}},
      {"0x", {}},     {"", {}},      {" 1", {}},     {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseOptionInt(c.in);
    if (c.want) {
      // The streamed message runs only when the assertion fails, so error() is called only when no
      // value was returned.
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      EXPECT_FALSE(got.has_value()) << c.in;
    }
  }
}

TEST(Options, InheritedAndHiddenByNearerOnes) {
  struct Case {
    Args args;
    std::string profile, loginProfile, rootOrg, platformOrg;
  };
  // --profile is matched against login's own option even when it comes before "login", so the
  // root's profile stays empty. Under list, the group's "org" is nearer than the root's.
  const Case cases[] = {
      {{"login", "--profile", "stage"}, "", "stage", "", ""},
      {{"--profile", "stage", "login"}, "", "stage", "", ""},  // before the name: still login's own
      {{"doctor", "--profile", "stage"}, "stage", "", "", ""},
      {ListWith({"--profile", "stage"}), "stage", "", "", ""},
      {ListWith({"--org", "x"}), "", "", "", "x"},  // the group's persistent option is nearer
      {{"doctor", "--org", "x"}, "", "", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(t->profile, c.profile);
    EXPECT_EQ(t->loginProfile, c.loginProfile);
    EXPECT_EQ(t->rootOrg, c.rootOrg);
    EXPECT_EQ(t->platformOrg, c.platformOrg);
  }
  auto t = MakeTree();
  ASSERT_EQ(Exec(*t->root, {"login", "--profile", "stage"}).status, 0);
  // The two "profile" options are separate objects, and FlagChanged is kept per command. Setting
  // login's option leaves the root's reported as unchanged.
  EXPECT_TRUE(t->root->LookupFlag("profile") != t->root->Find("login")->LookupFlag("profile"));
  EXPECT_TRUE(t->root->Find("login")->FlagChanged("profile"));
  EXPECT_FALSE(t->root->FlagChanged("profile"));
}

TEST(ArgumentRules, Messages) {
  struct Case {
    ArgsRule rule;
    Args args;
    std::string message;  // empty: accepted
  };
  // A null rule accepts any number of arguments, just like ArbitraryArgs. NoArgs refuses with an
  // unknown-command message rather than a count message.
  const Case cases[] = {
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a", "b"}, "accepts 1 arg(s), received 2"},
      {ExactArgs(1), {"a"}, ""},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {MaximumNArgs(1), {}, ""},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {RangeArgs(1, 2), {"a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), {"a", "b"}, ""},
      {NoArgs(), {"x"}, "unknown command \"x\" for \"vel rules\""},
      {ArbitraryArgs(), {"x", "y"}, ""},
      {nullptr, {"x", "y"}, ""},
  };
  for (const auto& c : cases) {
    auto t = MakeTree();
    // The rule is replaced before the run, so the fixture's own setting never applies here.
    t->rules->args = c.rule;
    Args args = {"rules"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    auto o = Exec(*t->root, args);
    if (c.message.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(t->ranWith, c.args);
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: " + c.message + "\n" + t->rules->UsageString() + "\n");
    EXPECT_TRUE(t->events.empty()) << "no hook runs when the argument rule refuses";
  }
}

TEST(Execution, HookOrder) {
  struct Case {
    Args args;
    std::vector<std::string> events;
    int status;
  };
  // Only the nearest persistent pre-run hook runs: list and get sit under platform, so "root-ppr"
  // is skipped for them. Help and completion commands also run the root's hook. Events record the
  // arguments passed, e.g. "get 1".
  const Case cases[] = {
      // The nearest persistent pre-run hook only, then the command's own, then (after the
      // required options) the handler.
      {ListWith({}), {"platform-ppr:list", "prerun:list", "run:list"}, 0},
      {{"doctor", "a"}, {"root-ppr:doctor a", "run:doctor a"}, 0},
      {{"platform", "projects", "get", "1", "--kind", "k", "--field", "f"}, {"platform-ppr:get 1", "run:get 1"}, 0},
      {{"platform", "projects", "get", "1"}, {"platform-ppr:get 1"}, 1},  // required options checked after hooks
      {{"help"}, {"root-ppr:help"}, 0},
      {{"completion", "bash"}, {"root-ppr:bash"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto t = MakeTree();
    auto o = Exec(*t->root, c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(t->events, c.events);
  }
}

TEST(Execution, NoHookRuns) {
  // None of these reach a handler or hook: help and version requests, groups or help topics with
  // no handler, unknown names, bad options, refused arguments, and a missing positional argument.
  const Args cases[] = {
      {},
      {"-h"},
      {"doctor", "--help"},
      {"platform", "projects", "list", "-h", "--json"},
      {"--version"},
      {"-v"},
      {"platform"},
      {"platform", "projects"},
      {"platform", "no-such", "thing"},
      {"completion"},
      {"completion", "nope"},
      {"docs"},
      {"doctor", "--bogus"},
      {"platform", "projects", "list", "unexpected"},
      {"platform", "projects", "get"},
      {"nope"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto t = MakeTree();
    Exec(*t->root, args);
    EXPECT_TRUE(t->events.empty()) << ::testing::PrintToString(t->events);
  }
}

TEST(Execution, RequiredOptionsSortedAndQuoted) {
  auto t = MakeTree();
  auto o = Exec(*t->root, {"platform", "projects", "get", "1"});
  EXPECT_EQ(o.status, 1);
  // Names are sorted and quoted, and the usage block follows on standard error.
  EXPECT_TRUE(o.err.starts_with("Error: required flag(s) \"field\", \"kind\" not set\nUsage:\n")) << o.err;
  t = MakeTree();
  o = Exec(*t->root, {"platform", "projects", "get", "1", "--field", "f"});
  EXPECT_TRUE(o.err.starts_with("Error: required flag(s) \"kind\" not set\n")) << o.err;
}

TEST(Execution, ErrorsFromHooksAndHandlers) {
  auto t = MakeTree();
  // A handler error is printed like a parse error: the message, then the command's usage.
  t->runError = Error("write /dev/stdout: broken pipe");
  auto o = Exec(*t->root, {"doctor"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: write /dev/stdout: broken pipe\n" + t->root->Find("doctor")->UsageString() + "\n");

  t = MakeTree();
  t->rootHookError = Error("boom");
  o = Exec(*t->root, {"doctor"});
  EXPECT_EQ(o.status, 1);
  // A failing persistent pre-run hook stops the run before the handler, so only the hook's event
  // is recorded.
  EXPECT_EQ(t->events, std::vector<std::string>{"root-ppr:doctor"});
  EXPECT_TRUE(o.err.starts_with("Error: boom\nUsage:\n  vel doctor [flags]\n")) << o.err;
}

TEST(Execution, SuccessPrintsNothingOfItsOwn) {
  auto t = MakeTree();
  auto o = Exec(*t->root, ListWith({"--json"}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

TEST(Execution, UnknownCommand) {
  struct Case {
    Args args;
    int status;
    std::string out, err;
  };
  // This tree is kept for the direct Execute call at the end of the test.
  auto t = MakeTree();
  // The expected help comes from a separate tree, so producing it cannot change the trees under
  // test.
  const std::string projectsHelp = [&] {
    auto tt = MakeTree();
    return Exec(*tt->root, {"platform", "projects", "--help"}).out;
  }();
  const Case cases[] = {
      {{"nope"}, 1, "", "Error: unknown command \"nope\" for \"vel\"\nRun 'vel --help' for usage.\n"},
      {{"--profile", "x", "nope", "more"}, 1, "", "Error: unknown command \"nope\" for \"vel\"\nRun 'vel --help' for usage.\n"},
      {{"secret"}, 0, "", ""},  // hidden commands still run
      {{"platform", "projects", "nope"}, 0, projectsHelp, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto tt = MakeTree();
    auto o = Exec(*tt->root, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  auto r = [&] {
    std::ostringstream sink;
    // Starts from the process context and sends both streams to one sink, so only the returned
    // error is checked. Its message carries no "Error: " prefix.
    core::Context ctx = core::ProcessContext();
    ctx.out = &sink;
    ctx.err = &sink;
    return t->root->Execute(ctx, {"nope"});
  }();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "unknown command \"nope\" for \"vel\"");
}

TEST(Execution, Version) {
  // "--version=true" also prints the version, and options placed before -v do not change the
  // output.
  for (const Args& args : {Args{"--version"}, Args{"-v"}, Args{"--profile", "x", "-v"}, Args{"--version=true"}}) {
    auto t = MakeTree();
    auto o = Exec(*t->root, args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "vel version 1.2.3\n");
    EXPECT_EQ(o.err, "");
  }
  // Help is asked for first.
  auto h = MakeTree();
  // With both -v and -h, the help text wins.
  EXPECT_TRUE(Exec(*h->root, {"-v", "-h"}).out.starts_with("Developer tooling"));
  // Without a version the root has no such option.
  auto t = MakeTree();
  // With an empty version string, no --version option is added, and asking for it is an
  // unknown-option error.
  t->root->version.clear();
  auto o = Exec(*t->root, {"--version"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: unknown flag: --version\n"));
}

TEST(Execution, HelpAndCompletionAddedOnce) {
  auto t = MakeTree();
  // Three runs on the same tree, one of them through the hidden "__complete" command, must not add
  // help or completion twice. "__complete" never shows up among the root's children.
  Exec(*t->root, {"doctor"});
  Exec(*t->root, {"__complete", ""});
  Exec(*t->root, {"doctor"});
  int help = 0, completion = 0, complete = 0;
  for (const auto& c : t->root->Commands()) {
    help += c->Name() == "help";
    completion += c->Name() == "completion";
    complete += c->Name() == "__complete";
  }
  EXPECT_EQ(help, 1);
  EXPECT_EQ(completion, 1);
  EXPECT_EQ(complete, 0);
}

// A group whose sub-commands are made on demand: a command line builds only
// the groups on its way, and help, completion and errors see the same tree as
// when it is built whole.
TEST(Execution, SubCommandsOnDemand) {
  // A minimal tree whose built list records each group whose sub-commands have been created.
  struct Lazy {
    std::unique_ptr<Command> root;
    std::vector<std::string> built;
  };
  // Builds the groups "platform" and "git", each holding projects (alias proj) with list, plus a
  // hidden "old". With onDemand the fill runs only when the group's children are needed; otherwise
  // it runs at once.
  auto make = [](bool onDemand) {
    auto t = std::make_unique<Lazy>();
    t->root = std::make_unique<Command>("vel", "Velmora developer CLI");
    t->root->version = "1.2.3";
    Lazy* tp = t.get();
    for (std::string name : {"platform", "git"}) {
      auto group = std::make_unique<Command>(name, name + " commands");
      // name is copied into the closure, so each group's fill records its own name after the loop
      // moves on.
      auto fill = [tp, name](Command& g) {
        tp->built.push_back(name);
        auto inner = std::make_unique<Command>("projects", "Manage projects");
        inner->aliases = {"proj"};
        auto list = std::make_unique<Command>("list", "List projects");
        list->args = NoArgs();
        list->run = [](Command&, const Args&) -> Result<void> { return {}; };
        inner->Add(std::move(list));
        g.Add(std::move(inner));
        auto hiddenOne = std::make_unique<Command>("old", "Hidden");
        hiddenOne->hidden = true;
        hiddenOne->run = [](Command&, const Args&) -> Result<void> { return {}; };
        g.Add(std::move(hiddenOne));
      };
      if (onDemand) {
        group->AddOnDemand(fill);
      } else {
        fill(*group);
      }
      t->root->Add(std::move(group));
    }
    return t;
  };

  auto lazy = make(true);
  // A version request needs no group's children, so nothing is built.
  Exec(*lazy->root, {"--version"});
  EXPECT_TRUE(lazy->built.empty());
  // Running a command under platform builds platform only; git stays unbuilt.
  Exec(*lazy->root, {"platform", "proj", "list"});
  EXPECT_EQ(lazy->built, std::vector<std::string>{"platform"});

  // Each line is run on an eagerly built tree and on a lazy one, and the status and both streams
  // must match exactly. The lines cover help, errors, "__complete" and every completion script.
  const std::vector<Args> lines = {
      {"--help"},
      {"platform", "--help"},
      {"help", "git", "projects"},
      {"git", "projects", "list", "--help"},
      {"git", "nope"},
      {"nope"},
      {"platform", "projects", "list", "extra"},
      {"__complete", "platform", ""},
      {"__complete", "git", "proj", ""},
      {"__complete", "help", "platform", ""},
      {"completion", "bash"},
      {"completion", "zsh"},
      {"completion", "fish"},
      {"completion", "powershell", "--no-descriptions"},
      {"completion", "--help"},
  };
  for (const Args& line : lines) {
    // Two fresh trees per line, so groups built by an earlier line cannot hide a difference.
    auto whole = make(false);
    auto onDemand = make(true);
    Outcome want = Exec(*whole->root, line);
    Outcome got = Exec(*onDemand->root, line);
    std::string shown;
    for (const auto& a : line) shown += a + " ";
    EXPECT_EQ(got.status, want.status) << shown;
    EXPECT_EQ(got.out, want.out) << shown;
    EXPECT_EQ(got.err, want.err) << shown;
  }
}

}  // namespace
}  // namespace vel::cli
