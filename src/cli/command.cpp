// The command tree: selection of the command from the command line, its
// execution order, the argument rules and the commands the parser adds itself.
#include <algorithm>
#include <chrono>
#include <ostream>

#include "cli/internal.h"
#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"

namespace vel::cli {

// Accepts every argument list, whatever its length; it reads neither the command nor the words.
ArgsRule ArbitraryArgs() {
  return [](const Command&, const Args&) -> Result<void> { return {}; };
}

// Rejects the first positional word as if it were a mistyped sub-command and names the command's
// path. At "vel completion", the word "foo" gives unknown command "foo" for "vel completion".
ArgsRule NoArgs() {
  return [](const Command& c, const Args& args) -> Result<void> {
    if (!args.empty()) return Fail(Sprintf("unknown command %q for %q", args[0], c.CommandPath()));
    return {};
  };
}

// The word count is compared as a signed 64-bit value against n. ExactArgs(2) given three words
// fails with "accepts 2 arg(s), received 3".
ArgsRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    auto got = static_cast<std::int64_t>(args.size());
    if (got != n) return Fail(Sprintf("accepts %d arg(s), received %d", n, got));
    return {};
  };
}

// The bound is inclusive: MaximumNArgs(1) passes zero or one word and fails on two.
ArgsRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    auto got = static_cast<std::int64_t>(args.size());
    if (got > n) return Fail(Sprintf("accepts at most %d arg(s), received %d", n, got));
    return {};
  };
}

// The bound is inclusive. The hidden completion command uses MinimumNArgs(1) so that at least the
// word being completed is present.
ArgsRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    auto got = static_cast<std::int64_t>(args.size());
    if (got < n) return Fail(Sprintf("requires at least %d arg(s), only received %d", n, got));
    return {};
  };
}

// Both bounds are inclusive: RangeArgs(1, 2) passes one or two words. With min above max, every
// count fails.
ArgsRule RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Result<void> {
    auto got = static_cast<std::int64_t>(args.size());
    if (got < min || got > max) return Fail(Sprintf("accepts between %d and %d arg(s), received %d", min, max, got));
    return {};
  };
}

// The builder is moved out and pending_ is cleared before it runs. The Add and Commands calls the
// builder makes itself then see no pending work and do not start it again. Because of the
// const_cast, children_ and pending_ are declared mutable.
void Command::Build() const {
  auto build = std::move(pending_);
  pending_ = nullptr;
  build(const_cast<Command&>(*this));
}

// Any pending builder runs first, so its children come before this one in children_ and it cannot
// run later and append after it. children_ owns the child, and the returned reference stays valid
// while the child remains there.
Command& Command::Add(std::unique_ptr<Command> child) {
  if (pending_) Build();
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// The name is the text before the first space, or all of use when it has none: "help [command]"
// gives "help".
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

// Built recursively from the root down, with one space between names.
std::string Command::CommandPath() const {
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

// Looks only at direct children, in the order they were added, and runs a pending builder through
// Commands(). Each child's name is tested before its aliases, so the first child that matches
// either way wins.
Command* Command::Find(std::string_view nameOrAlias) const {
  for (const auto& child : Commands()) {
    if (child->Name() == nameOrAlias) return child.get();
    if (std::find(child->aliases.begin(), child->aliases.end(), nameOrAlias) != child->aliases.end()) {
      return child.get();
    }
  }
  return nullptr;
}

bool Command::HasAvailableSubCommands() const {
  const auto& kids = Commands();
  return std::any_of(kids.begin(), kids.end(), [](const auto& c) { return Parser::IsAvailable(*c); });
}

// Hidden commands and the help command recorded in the parent's helpCommand_ are never listed. A
// group without a handler counts only when some descendant is listed, so a group whose children
// are all hidden drops out too.
bool Parser::IsAvailable(const Command& c) {
  if (c.hidden) return false;
  if (c.parent_ != nullptr && c.parent_->helpCommand_ == &c) return false;
  return c.Runnable() || c.HasAvailableSubCommands();
}

// True for a non-runnable, non-hidden command whose descendants are all such topics as well. A
// leaf without a handler qualifies, because all_of over no children is true.
bool Parser::IsAdditionalHelpTopic(const Command& c) {
  if (c.Runnable() || c.hidden) return false;
  const auto& kids = c.Commands();
  return std::all_of(kids.begin(), kids.end(),
                     [](const auto& sub) { return IsAdditionalHelpTopic(*sub); });
}

std::vector<Command*> Parser::Sorted(const Command& c) {
  std::vector<Command*> out;
  for (const auto& child : c.Commands()) out.push_back(child.get());
  // The sort is stable, so children with equal names keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

void Parser::Remove(Command& parent, Command* child) {
  // Runs any pending builder first, so the list searched is the complete one.
  parent.Commands();
  auto& kids = parent.children_;
  // Erasing the owning pointer destroys the child, so a pointer to it such as helpCommand_ must be
  // dropped, as the next line does.
  kids.erase(std::remove_if(kids.begin(), kids.end(), [child](const auto& k) { return k.get() == child; }), kids.end());
  if (parent.helpCommand_ == child) parent.helpCommand_ = nullptr;
}

namespace {

// While walking the tree -h/--help (and -v/--version at a command with a
// version) count as yes/no options even before they are registered.
bool TakesNoValue(Command& c, std::string_view name) {
  // A registered option decides by its type. An unregistered name counts as value-less only for
  // "help", or for "version" when this command has a version. So "--version" at a command without
  // a version is taken as needing a value.
  if (Flag* f = Parser::MergedLookup(c, name)) return f->type == FlagType::Bool;
  return name == "help" || (name == "version" && !c.version.empty());
}

bool ShortTakesNoValue(Command& c, char ch) {
  // The same rule for single letters: 'h' always, 'v' only with a version.
  if (Flag* f = Parser::MergedShort(c, ch)) return f->type == FlagType::Bool;
  return ch == 'h' || (ch == 'v' && !c.version.empty());
}

// True for an option word that is followed by its value as the next word.
bool ConsumesNext(Command& c, const std::string& s) {
  // "--out=x" carries its own value, and "--out x" takes the next word unless out is a yes/no
  // option. Only a two-character "-o" can take a value, so grouped forms like "-abc" and a lone
  // "-" never do. An unregistered long name counts as taking a value.
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) return !TakesNoValue(c, std::string_view(s).substr(2));
  return s.size() == 2 && s[0] == '-' && !ShortTakesNoValue(c, s[1]);
}

// The words of the command line that are not options or option values.
Args StripFlags(const Args& args, Command& c) {
  Args words;
  // Example: with --out taking a value, ["--out", "x", "get", "id"] skips "x" and yields ["get",
  // "id"].
  for (std::size_t i = 0; i < args.size();) {
    const std::string& s = args[i++];
    // Words after "--" are arguments of the command and never sub-command names.
    if (s == "--") break;
    if (ConsumesNext(c, s)) {
      // When at most one word follows the option, that word is its value and nothing is left to
      // collect, so the scan ends.
      if (args.size() - i <= 1) break;
      ++i;
      continue;
    }
    // Empty words and anything starting with '-' (unregistered options, a lone "-") are dropped.
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// The arguments without the first occurrence of the sub-command name.
Args ArgsMinusFirst(const Args& args, const std::string& name, Command& c) {
  // Option values are skipped as in StripFlags, so the name is removed only where it stands as a
  // word. ["--out", "get", "get", "id"] with name "get" gives ["--out", "get", "id"], keeping the
  // value of --out. Options are judged by c, the command the name was found under. If no plain
  // word matches before "--", args come back unchanged.
  for (std::size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (ConsumesNext(c, s)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == name) {
      Args out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(pos));
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

}  // namespace

Parser::Found Parser::Find(Command& root, const Args& args) {
  Found out;
  // Each round strips options using the current command's flags, looks up the first remaining word
  // among its children and removes that word from rest. rest thus keeps the options and unmatched
  // words for the command finally selected. The walk ends at the first word that is not a child,
  // and that word stays in rest as an argument.
  Command* c = &root;
  Args rest = args;
  for (;;) {
    Args words = StripFlags(rest, *c);
    if (words.empty()) break;
    Command* next = c->Find(words[0]);
    if (next == nullptr) break;
    // calledAs_ keeps the word as typed, including an alias; the hidden completion command reads
    // it to choose its output form.
    next->calledAs_ = words[0];
    rest = ArgsMinusFirst(rest, words[0], *c);
    c = next;
  }
  out.cmd = c;
  out.rest = rest;
  if (!c->args && !c->Commands().empty() && c->parent_ == nullptr) {
    // Without an argument rule only the root refuses a word it does not know.
    Args words = StripFlags(rest, *c);
    // Example: at a root with children and no argument rule, "vel bogus" gives unknown command
    // "bogus" for "vel". A sub-group passes the word on instead, and Run shows its help when it
    // has no handler.
    if (!words.empty()) out.error = Error(Sprintf("unknown command %q for %q", words[0], c->CommandPath()));
  }
  return out;
}

Result<void> Parser::Run(Command& c, const Args& rest, bool& help) {
  // The steps run in a fixed order: option parsing, -h/--help, -v/--version, help for groups, the
  // argument rule, the nearest persistent pre-run hook, preRun, the required-option check, and
  // finally run. The first failure ends the sequence and is returned.
  help = false;
  // Registered before parsing, so ParseFlags accepts -h and -v as options of this command.
  InitHelpFlag(c);
  InitVersionFlag(c);
  Args positional = rest;
  // With flag parsing off, every word, options included, reaches the handlers unchanged, and the
  // help, version and required-option checks are skipped.
  if (!c.disableFlagParsing_) {
    auto parsed = ParseFlags(c, rest);
    if (!parsed) return std::unexpected(parsed.error());
    positional = std::move(*parsed);
  }
  // True only for a registered yes/no option whose bound variable holds true.
  auto boolSet = [&c](std::string_view name) {
    Flag* f = MergedLookup(c, name);
    return f != nullptr && f->type == FlagType::Bool && f->boolean != nullptr && *f->boolean;
  };
  // Help is checked before the argument rule, so "-h" with a wrong number of words still shows
  // help.
  if (!c.disableFlagParsing_ && boolSet("help")) {
    help = true;
    return {};
  }
  if (!c.version.empty() && !c.disableFlagParsing_ && boolSet("version")) {
    // Printed as "<name> version <version>" on the context's standard output; nothing further
    // runs.
    c.Context().Out() << Sprintf("%s version %s\n", c.Name(), c.version);
    return {};
  }
  // A group without a handler answers with its help, before its argument rule is checked.
  if (!c.Runnable()) {
    help = true;
    return {};
  }
  if (c.args) {
    if (auto r = c.args(c, positional); !r) return r;
  }
  // Only the nearest persistent pre-run hook up the tree runs.
  for (Command* p = &c; p != nullptr; p = p->parent_) {
    if (p->persistentPreRun) {
      if (auto r = p->persistentPreRun(c, positional); !r) return r;
      break;
    }
  }
  if (c.preRun) {
    if (auto r = c.preRun(c, positional); !r) return r;
  }
  if (!c.disableFlagParsing_) {
    // Sorting and removing duplicates reports each missing name once, in alphabetical order.
    // required_ {"b", "a", "b"} with none given yields required flag(s) "a", "b" not set. Names
    // with no registered option are skipped. The check comes after the pre-run hooks, so they run
    // even when it then fails.
    std::vector<std::string> names = c.required_;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string missing;
    for (const auto& name : names) {
      Flag* f = MergedLookup(c, name);
      if (f == nullptr || f->changed) continue;
      if (!missing.empty()) missing += "\", \"";
      missing += name;
    }
    if (!missing.empty()) return Fail("required flag(s) \"" + missing + "\" not set");
  }
  // The handler gets only the positional words left after option parsing.
  return c.run(c, positional);
}

// Reads the context stored by the root's Execute; every command in the tree shares it.
const core::Context& Command::Context() { return *Root()->ctx_; }

Result<void> Command::Execute(const core::Context& ctx, const Args& arguments) {
  // Called on a sub-command, the whole line is still parsed from the root.
  if (parent_ != nullptr) return Root()->Execute(ctx, arguments);
  ctx_ = &ctx;
  // The parser's own commands are added before Find so that the command line can select them. The
  // hidden completion command is added last and is removed again unless this line selects it.
  Parser::InitHelpCommand(*this);
  Parser::InitCompletionCommand(*this, arguments);
  Parser::InitCompleteCommand(*this, arguments);

  if (StartedFromExplorer()) {
    // The console the Explorer opened closes with the program: the words stay a moment.
    ctx.Err() << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";
    // Flushed before the pause so the text is on screen during it.
    ctx.Err().flush();
    ctx.Sleep(std::chrono::seconds(5));
    return Fail("started from the Explorer");
  }
  Parser::Found found = Parser::Find(*this, arguments);
  // A selection error is printed with a hint naming the deepest command reached, and is returned
  // before anything runs.
  if (found.error) {
    ctx.Err() << "Error: " << VisibleText(found.error->Message()) << "\n"
              << "Run '" << found.cmd->CommandPath() << " --help' for usage.\n";
    return Fail(*found.error);
  }
  Command& cmd = *found.cmd;
  // Find sets calledAs_ only on commands it reached through a word; a command reached without one,
  // such as the root, gets its own name.
  if (cmd.calledAs_.empty()) cmd.calledAs_ = cmd.Name();
  bool help = false;
  auto r = Parser::Run(cmd, found.rest, help);
  // Help answers go through the help function in force, with the whole command line, and count as
  // success.
  if (help) {
    cmd.HelpFunction()(cmd, arguments);
    return {};
  }
  if (!r) {
    // A failure prints "Error: <message>" and the command's usage on standard error, then is
    // passed to the caller.
    ctx.Err() << "Error: " << VisibleText(r.error().Message()) << "\n" << cmd.UsageString() << "\n";
    return r;
  }
  return {};
}

namespace {

// A list of texts in brackets, each in back quotes where it can be, else in double quotes.
std::string BackquotedList(const Args& args) {
  // Example: ["foo", "a b"] gives [`foo` `a b`]. A back quote, DEL, any control character but tab,
  // or any byte from 0x80 up (so all non-ASCII UTF-8 text) makes that word use Quote instead.
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    const std::string& a = args[i];
    bool plain = std::none_of(a.begin(), a.end(), [](char ch) {
      auto u = static_cast<unsigned char>(ch);
      return ch == '`' || u == 0x7f || (u < 0x20 && ch != '\t') || u >= 0x80;
    });
    out += plain ? "`" + a + "`" : Quote(a);
  }
  return out + "]";
}

// The completion script of each shell, with the help that says how to load it.
struct ShellScript {
  // The shell name; it becomes the use line, and so the name, of that shell's sub-command.
  const char* use;
  std::string longHelp;
  // Builds the script text from the root command; the flag chooses whether candidates carry
  // descriptions.
  std::string (*script)(Command&, bool);
};

// Every %s in a help text is the program name, so each format gets as many name arguments as it
// has placeholders: five for bash and zsh, three for fish, one for powershell.
std::vector<ShellScript> ShellScripts(const std::string& name) {
  return {
      {"bash",
       Sprintf("Generate the autocompletion script for the bash shell.\n\n"
               "This script depends on the 'bash-completion' package.\n"
               "If it is not installed already, you can install it via your OS's package manager.\n\n"
               "To load completions in your current shell session:\n\n"
               "\tsource <(%s completion bash)\n\n"
               "To load completions for every new session, execute once:\n\n"
               "#### Linux:\n\n"
               "\t%s completion bash > /etc/bash_completion.d/%s\n\n"
               "#### macOS:\n\n"
               "\t%s completion bash > $(brew --prefix)/etc/bash_completion.d/%s\n\n"
               "You will need to start a new shell for this setup to take effect.\n",
               name, name, name, name, name),
       BashCompletion},
      {"zsh",
       Sprintf("Generate the autocompletion script for the zsh shell.\n\n"
               "If shell completion is not already enabled in your environment you will need\n"
               "to enable it.  You can execute the following once:\n\n"
               "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
               "To load completions in your current shell session:\n\n"
               "\tsource <(%s completion zsh)\n\n"
               "To load completions for every new session, execute once:\n\n"
               "#### Linux:\n\n"
               "\t%s completion zsh > \"${fpath[1]}/_%s\"\n\n"
               "#### macOS:\n\n"
               "\t%s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%s\n\n"
               "You will need to start a new shell for this setup to take effect.\n",
               name, name, name, name, name),
       ZshCompletion},
      {"fish",
       Sprintf("Generate the autocompletion script for the fish shell.\n\n"
               "To load completions in your current shell session:\n\n"
               "\t%s completion fish | source\n\n"
               "To load completions for every new session, execute once:\n\n"
               "\t%s completion fish > ~/.config/fish/completions/%s.fish\n\n"
               "You will need to start a new shell for this setup to take effect.\n",
               name, name, name),
       FishCompletion},
      {"powershell",
       Sprintf("Generate the autocompletion script for powershell.\n\n"
               "To load completions in your current shell session:\n\n"
               "\t%s completion powershell | Out-String | Invoke-Expression\n\n"
               "To load completions for every new session, add the output of the above command\n"
               "to your powershell profile.\n",
               name),
       PowerShellCompletion},
  };
}

// Offers no candidates and sets the directive so the shell does not fall back to file names.
std::vector<std::string> NoFileCompletions(Command&, const Args&, const std::string&, int& directive) {
  directive = kCompNoFileComp;
  return {};
}

}  // namespace

void Parser::InitHelpCommand(Command& root) {
  // Requires children (which runs a pending builder) and adds the help command only once per root,
  // since helpCommand_ keeps pointing at it.
  if (root.Commands().empty() || root.helpCommand_ != nullptr) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->longHelp = "Help provides help for any command in the application.\nSimply type " + root.Name() +
                   " help [path to command] for full details.";
  help->run = [](Command& c, const Args& args) -> Result<void> {
    Command& top = *c.Root();
    // The words after "help" are resolved like a command line, so "help platform projects" reaches
    // that command. An unknown word prints "Unknown help topic" with the words in back quotes and
    // the root's usage, and still succeeds.
    Found found = Find(top, args);
    if (found.cmd == nullptr || found.error) {
      c.Context().Err() << "Unknown help topic " << BackquotedList(args) << "\n" << top.UsageString();
      return {};
    }
    // Registered first so the printed help lists -h and -v, as when the command itself is run with
    // -h.
    InitHelpFlag(*found.cmd);
    InitVersionFlag(*found.cmd);
    found.cmd->Help();
    return {};
  };
  // Offers the children of the command the words so far reach, sorted by name and filtered by the
  // typed prefix, as "name<tab>short help". The help command is included although IsAvailable
  // leaves it out.
  help->completeArgs_ = [](Command& c, const Args& args, const std::string& toComplete, int& directive) {
    std::vector<std::string> out;
    directive = kCompNoFileComp;
    Found found = Find(*c.Root(), args);
    if (found.error) return out;
    Command* target = found.cmd != nullptr ? found.cmd : c.Root();
    for (Command* sub : Sorted(*target)) {
      if ((IsAvailable(*sub) || sub == target->helpCommand_) && sub->Name().starts_with(toComplete)) {
        out.push_back(sub->Name() + "\t" + sub->shortHelp);
      }
    }
    return out;
  };
  // Recorded so that listings can exclude it and Remove can clear the pointer.
  root.helpCommand_ = &root.Add(std::move(help));
}

void Parser::InitCompletionCommand(Command& root, const Args& args) {
  // A child named or aliased "completion" keeps that name for itself, and no group is added.
  for (const auto& child : root.Commands()) {
    const auto& al = child->aliases;
    if (child->Name() == "completion" || std::find(al.begin(), al.end(), "completion") != al.end()) return;
  }
  // Reads children_ directly, already built by the loop above. The help command and the hidden
  // completion command do not count as real children.
  bool realChildren = std::any_of(root.children_.begin(), root.children_.end(), [](const auto& c) {
    return c->Name() != kCompleteCmd && c->Name() != "help";
  });

  const std::string name = root.Name();
  auto group = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  group->longHelp = "Generate the autocompletion script for " + name +
                    " for the specified shell.\nSee each sub-command's help for details on how to use the generated "
                    "script.\n";
  group->args = NoArgs();
  group->completeArgs_ = NoFileCompletions;
  Command& completion = root.Add(std::move(group));

  if (!realChildren) {
    // A tree of its own root only gets the command when it is being called.
    Found found = Find(root, args);
    // Counts as called when Find selects the group itself, or selects a command named kCompleteCmd
    // whose remaining words start with "completion" and have at least one more word.
    bool called = !found.error && (found.cmd == &completion ||
                                   (found.cmd->Name() == kCompleteCmd && found.rest.size() > 1 &&
                                    found.rest[0] == "completion"));
    if (!called) {
      Remove(root, &completion);
      return;
    }
  }

  // The scripts' texts are made only when the group is asked for.
  completion.AddOnDemand([name](Command& shells) {
    // One flag value is shared by the four shell commands. Each registers its own
    // --no-descriptions bound to it, and the handler reads it after parsing.
    auto noDesc = std::make_shared<bool>(false);
    for (const ShellScript& shell : ShellScripts(name)) {
      auto cmd = std::make_unique<Command>(shell.use, Sprintf("Generate the autocompletion script for %s", shell.use));
      cmd->longHelp = shell.longHelp;
      cmd->args = NoArgs();
      cmd->completeArgs_ = NoFileCompletions;
      cmd->disableFlagsInUseLine_ = std::string_view(shell.use) == "bash";
      auto script = shell.script;
      cmd->run = [noDesc, script](Command& c, const Args&) -> Result<void> {
        const core::Context& ctx = c.Context();
        // Descriptions are included unless --no-descriptions was given; the script is always built
        // from the root.
        ctx.Out() << script(*c.Root(), !*noDesc);
        // The real cause, as the JSON printer reports it: a full disk is no closed pipe.
        if (auto written = core::FlushOutput(ctx); !written) {
          return Fail(Errorf("write completion script: %w", written.error()));
        }
        return {};
      };
      cmd->Flags().Bool(noDesc.get(), "no-descriptions", false, "disable completion descriptions");
      shells.Add(std::move(cmd));
    }
  });
}

namespace {

std::string DirectiveText(int d) {
  // Bit n of the directive names the nth entry. For example, 6 (bits 1 and 2) gives
  // "ShellCompDirectiveNoSpace, ShellCompDirectiveNoFileComp", and 0 gives
  // "ShellCompDirectiveDefault". Bits above the sixth are not named.
  static const char* const names[] = {"ShellCompDirectiveError",         "ShellCompDirectiveNoSpace",
                                      "ShellCompDirectiveNoFileComp",    "ShellCompDirectiveFilterFileExt",
                                      "ShellCompDirectiveFilterDirs",    "ShellCompDirectiveKeepOrder"};
  std::string out;
  for (int bit = 0; bit < 6; ++bit) {
    if ((d & (1 << bit)) == 0) continue;
    if (!out.empty()) out += ", ";
    out += names[bit];
  }
  return out.empty() ? "ShellCompDirectiveDefault" : out;
}

}  // namespace

void Parser::InitCompleteCommand(Command& root, const Args& args) {
  // A completion command left from an earlier Execute is replaced, so each call starts from a
  // fresh one with an empty calledAs_.
  for (const auto& child : root.Commands()) {
    if (child->Name() == kCompleteCmd) {
      Remove(root, child.get());
      break;
    }
  }
  auto cmd = std::make_unique<Command>(std::string(kCompleteCmd) + " [command-line]",
                                       "Request shell completion choices for the specified command-line");
  // Called by this alias, the command prints candidates without descriptions.
  cmd->aliases = {std::string(kCompleteNoDescCmd)};
  cmd->longHelp = std::string(kCompleteCmd) +
                  " is a special command that is used by the shell completion logic\n"
                  "to request completion choices for the specified command-line.";
  cmd->hidden = true;
  // Flag parsing is off so that the words of the line being completed, options included, reach run
  // untouched.
  cmd->disableFlagParsing_ = true;
  cmd->disableFlagsInUseLine_ = true;
  // At least the word to complete must be present, since Completions reads the last word.
  cmd->args = MinimumNArgs(1);
  cmd->run = [](Command& c, const Args& words) -> Result<void> {
    const core::Context& ctx = c.Context();
    int directive = 0;
    std::optional<Error> error;
    std::vector<std::string> candidates = Completions(*c.Root(), words, directive, error);
    // Diagnostics go to standard error, which the scripts discard.
    if (error) ctx.Err() << "[Error] " << error->Message() << "\n";
    bool descriptions = c.calledAs_ != kCompleteNoDescCmd;
    std::string text;
    // Each candidate becomes one line, cut at its first newline and trimmed; without descriptions
    // it is also cut at the tab. The last line is ":<directive>": "get<tab>Get one" with directive
    // 4 prints "get<tab>Get one" then ":4".
    for (std::string comp : candidates) {
      if (!descriptions) comp = comp.substr(0, comp.find('\t'));
      comp = core::TrimSpace(comp.substr(0, comp.find('\n')));
      text += comp + "\n";
    }
    text += Sprintf(":%d\n", directive);
    ctx.Out() << text;
    ctx.Err() << "Completion ended with directive: " << DirectiveText(directive) << "\n";
    return {};
  };
  Command* added = &root.Add(std::move(cmd));
  Found found = Find(root, args);
  // Kept only when this command line selects it; otherwise it is removed from the tree.
  if (found.error || found.cmd != added) Remove(root, added);
}

}  // namespace vel::cli
