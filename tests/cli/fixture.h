// A small command tree shaped like the tool's own, and an in-process driver
// that captures both streams and records which hooks ran.
#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/context.h"
#include "core/fileview.h"
#include "core/fsutil.h"

namespace vel::cli::testing {

// Result of one in-process run. status is 0 when Execute returned a value and 1 when it returned
// an error; out and err hold all the text the run wrote to the two captured streams.
struct Outcome {
  int status = 0;
  std::string out, err;
};

// Builds a fresh Context on each call. Its out and err point at local string streams and its input
// is an empty stream, so a command that reads input reaches end of stream at once. Clock, working
// directory, timers and files come from the real process.
inline Outcome Exec(Command& root, const Args& args) {
  std::ostringstream out, err;
  std::istringstream in;
  core::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  ctx.in = &in;
  // Environment lookups find nothing for every name, so no variable set in the test's own process
  // can change a run.
  ctx.lookupEnv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  ctx.now = [] { return core::Clock::now(); };
  ctx.workDir = [] { return core::Getwd(); };
  ctx.steady = core::ProcessContext().steady;
  ctx.wait = core::ProcessContext().wait;
  ctx.files = &core::RealFiles();
  Outcome o;
  auto r = root.Execute(ctx, args);
  // The error value is dropped here; tests read its text from what the command wrote to err.
  o.status = r ? 0 : 1;
  o.out = out.str();
  o.err = err.str();
  return o;
}

// vel (version 1.2.3; persistent --profile, --backend-url, --org; local --only-root;
//      persistent pre-run "root")
//   platform (group; persistent --org hides the root's; persistent pre-run "platform")
//     projects (group, alias proj)
//       list (no args; --json, --limit, -o/--output, --tag; pre-run; example)
//       get <id> (exactly 1 arg; required --field and --kind)
//   doctor (any args)
//   login (local --profile hides the root's)
//   docs (neither handler nor sub-commands: a help topic)
//   secret (hidden)
//   rules <n> (its argument rule chosen by the test)
struct Tree {
  // root owns the whole command tree, and the raw pointers below point into it, so they stay valid
  // only as long as root does. The string, bool, integer and list fields receive the option values
  // bound in MakeTree.
  std::unique_ptr<Command> root;
  Command* platform = nullptr;
  Command* list = nullptr;
  Command* get = nullptr;
  Command* rules = nullptr;
  // One entry per recorded hook or handler call, written as kind, colon, command name, then each
  // argument after a space, e.g. "run:get 1".
  std::vector<std::string> events;
  std::string profile, backendURL, rootOrg, platformOrg, loginProfile, output, field, kind;
  bool onlyRoot = false, json = false;
  std::int64_t limit = 0;
  std::vector<std::string> tags;
  // Arguments passed to the most recent "run" handler. It is overwritten on each call.
  Args ranWith;
  // When set, the matching recorded callback logs its event first and then fails with this error.
  std::optional<Error> runError, rootHookError;
};

// The Tree is heap-allocated so its address stays fixed; every hook captures that raw pointer.
inline std::unique_ptr<Tree> MakeTree() {
  auto t = std::make_unique<Tree>();
  Tree* tp = t.get();
  // record("run") attached to get and called with {"1"} appends "run:get 1". Any other kind string
  // only logs, unless it is "root-ppr" and rootHookError is set.
  auto record = [tp](std::string what) {
    return [tp, what](Command& c, const Args& args) -> Result<void> {
      std::string e = what + ":" + c.Name();
      for (const auto& a : args) e += " " + a;
      tp->events.push_back(e);
      if (what == "run") tp->ranWith = args;
      // runError applies to every handler made with record("run"): list, get, doctor, login,
      // secret and rules.
      if (what == "run" && tp->runError) return Fail(*tp->runError);
      if (what == "root-ppr" && tp->rootHookError) return Fail(*tp->rootHookError);
      return {};
    };
  };

  t->root = std::make_unique<Command>("vel", "Velmora developer CLI");
  Command& root = *t->root;
  root.longHelp = "Developer tooling for Ostrel Velmora projects.";
  root.version = "1.2.3";
  root.persistentPreRun = record("root-ppr");
  root.PersistentFlags().String(&t->profile, "profile", "", "Use credentials from a named stage profile");
  root.PersistentFlags().String(&t->backendURL, "backend-url", "", "Override Velmora backend URL");
  root.PersistentFlags().String(&t->rootOrg, "org", "", "Organization");
  root.Flags().Bool(&t->onlyRoot, "only-root", false, "Only on the root");

  auto platform = std::make_unique<Command>("platform", "Platform commands");
  platform->persistentPreRun = record("platform-ppr");
  // Shares the name "org" with the root's persistent option. The tests expect this one to be used
  // and shown inside the platform subtree.
  platform->PersistentFlags().String(&t->platformOrg, "org", "", "Platform organization");
  t->platform = platform.get();

  auto projects = std::make_unique<Command>("projects", "Manage projects");
  projects->aliases = {"proj"};

  auto list = std::make_unique<Command>("list", "List projects");
  list->example = "  vel platform projects list --json";
  list->args = NoArgs();
  list->preRun = record("prerun");
  list->run = record("run");
  list->Flags().Bool(&t->json, "json", false, "Print JSON");
  list->Flags().Int(&t->limit, "limit", 20, "Maximum results");
  list->Flags().String(&t->output, "output", "table", "Output format", 'o');
  list->Flags().StringArray(&t->tags, "tag", {}, "Filter by tag");
  t->list = list.get();

  // The name carries a usage placeholder, yet events record the command as "get", e.g. "run:get
  // 1".
  auto get = std::make_unique<Command>("get <id>", "Show a project");
  get->args = ExactArgs(1);
  get->run = record("run");
  get->Flags().String(&t->field, "field", "", "Field to show");
  get->Flags().String(&t->kind, "kind", "", "Kind of project");
  // Marked in this order, but the error text lists them sorted, "field" before "kind".
  get->MarkFlagRequired("kind");
  get->MarkFlagRequired("field");
  t->get = get.get();

  projects->AddAll(std::move(list), std::move(get));
  platform->Add(std::move(projects));

  auto doctor = std::make_unique<Command>("doctor", "Check developer tool availability");
  doctor->run = record("run");

  auto login = std::make_unique<Command>("login", "Sign in to the platform");
  login->args = NoArgs();
  login->run = record("run");
  // This local option has the same name as the root's persistent "profile" and hides it for login.
  login->Flags().String(&t->loginProfile, "profile", "", "Profile name to save");

  // With no run and no sub-commands, the root's help lists this command under additional help
  // topics.
  auto docs = std::make_unique<Command>("docs", "About the documentation");

  auto secret = std::make_unique<Command>("secret", "Not listed");
  secret->hidden = true;
  secret->run = record("run");

  // No argument rule is set here; the tests assign one before running.
  auto rules = std::make_unique<Command>("rules", "Argument rule under test");
  rules->run = record("run");
  t->rules = rules.get();

  root.AddAll(std::move(platform), std::move(doctor), std::move(login), std::move(docs), std::move(secret),
              std::move(rules));
  return t;
}

}  // namespace vel::cli::testing
