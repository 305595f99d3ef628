// A small command-line parser: nested commands, aliases, hidden commands, inherited options,
// argument-count rules, pre-run hooks, generated help and usage, a help
// command, -h/--help, -v/--version and shell completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vel::core {
struct Context;
}

namespace vel::cli {

using Args = std::vector<std::string>;
class Command;

enum class FlagType { String, Bool, Int, StringArray };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  FlagType type = FlagType::String;
  std::string usage;
  std::string defValue;  // default as text, shown in help when not empty/false/0
  bool hidden = false;
  bool changed = false;  // set by the parser when given on the command line
  std::string* str = nullptr;
  bool* boolean = nullptr;
  std::int64_t* integer = nullptr;
  std::vector<std::string>* list = nullptr;
};

class FlagSet {
 public:
  // Each binds a variable, sets it to the default and registers the option.
  Flag& String(std::string* target, std::string name, std::string def, std::string usage, char shorthand = 0);
  Flag& Bool(bool* target, std::string name, bool def, std::string usage, char shorthand = 0);
  Flag& Int(std::int64_t* target, std::string name, std::int64_t def, std::string usage, char shorthand = 0);
  // Repeatable text option; values are never split at commas.
  Flag& StringArray(std::vector<std::string>* target, std::string name, std::vector<std::string> def,
                    std::string usage, char shorthand = 0);

  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char shorthand);
  bool Changed(std::string_view name) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Argument-count rules with the standard messages.
using ArgsRule = std::function<Result<void>(const Command&, const Args&)>;
ArgsRule ArbitraryArgs();
ArgsRule NoArgs();            // "unknown command %q for %q"
ArgsRule ExactArgs(int n);    // "accepts %d arg(s), received %d"
ArgsRule MaximumNArgs(int n); // "accepts at most %d arg(s), received %d"
ArgsRule MinimumNArgs(int n); // "requires at least %d arg(s), only received %d"
ArgsRule RangeArgs(int min, int max);  // "accepts between %d and %d arg(s), received %d"

using Handler = std::function<Result<void>(Command&, const Args&)>;
// Prints the help of the command it is given (the arguments are the whole command line).
using HelpFunc = std::function<void(Command&, const Args&)>;

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string shortHelp) : use(std::move(use)), shortHelp(std::move(shortHelp)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // "name [args]"; the first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::vector<std::string> aliases;
  bool hidden = false;
  std::string version;    // root only: enables -v/--version
  ArgsRule args;          // empty: any arguments (a group without handler treats extra names as help)
  Handler run;            // empty: a group that prints its help
  Handler persistentPreRun;  // nearest one up the tree runs before preRun
  Handler preRun;
  HelpFunc helpFunc;      // empty: the parent's, and at the root the standard help layout

  Command& Add(std::unique_ptr<Command> child);
  template <class... C>
  void AddAll(std::unique_ptr<C>... children) { (Add(std::move(children)), ...); }
  // The sub-commands are made by build when they are first asked for (to
  // select a command, for help, completion or an error), so a command line
  // makes only the groups on its way; everything that lists them sees them all.
  void AddOnDemand(std::function<void(Command&)> build) { pending_ = std::move(build); }

  FlagSet& Flags() { return flags_; }                       // local options
  FlagSet& PersistentFlags() { return persistentFlags_; }   // inherited by sub-commands
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }
  void MarkFlagRequired(std::string name) { required_.push_back(std::move(name)); }
  // The option as this command sees it: local first, then its own and its parents' persistent ones.
  Flag* LookupFlag(std::string_view name);
  bool FlagChanged(std::string_view name);

  std::string Name() const;
  std::string CommandPath() const;  // "vel platform projects"
  std::string UseLine() const;      // "vel platform projects get <id> [flags]"
  Command* Parent() const { return parent_; }
  Command* Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const {
    if (pending_) Build();
    return children_;
  }
  Command* Find(std::string_view nameOrAlias) const;  // direct child by name or alias
  bool HasAvailableSubCommands() const;
  bool Runnable() const { return static_cast<bool>(run); }

  std::string UsageString();
  std::string HelpString();
  // The help function in force: this command's, else the nearest parent's, else the
  // standard one that prints HelpString() on the context's standard output.
  HelpFunc HelpFunction();
  void Help();  // HelpFunction()(*this, {})

  // Parses the arguments (without the program name), runs the selected
  // command and prints errors as "Error: <text>" plus the usage on ctx's
  // standard error. Help and version answers are successes. Adds the help and
  // completion commands to the root on first use.
  Result<void> Execute(const core::Context& ctx, const Args& arguments);
  // The context of the root's Execute in progress: what the parser's own
  // commands (help, completion) and the help functions write to.
  const core::Context& Context();

 private:
  std::string useNameCache_;
  Command* parent_ = nullptr;
  void Build() const;
  // Commands are always made on the heap and never const: building them
  // from a const view changes nothing the caller can tell.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::function<void(Command&)> pending_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::string> required_;
  // Set only for the commands the parser adds itself.
  bool disableFlagParsing_ = false;
  bool disableFlagsInUseLine_ = false;
  std::function<std::vector<std::string>(Command&, const Args&, const std::string&, int&)> completeArgs_;
  Command* helpCommand_ = nullptr;  // root: the help command it added
  const core::Context* ctx_ = nullptr;  // root: the context of Execute
  std::string calledAs_;            // the name or alias that selected this command
  bool helpValue_ = false;          // targets of -h/--help and -v/--version
  bool versionValue_ = false;
  friend class Parser;
};

// The text of each completion script, as the completion command prints it.
// Without descriptions the scripts ask for bare candidates.
std::string BashCompletion(Command& root, bool descriptions = true);
std::string ZshCompletion(Command& root, bool descriptions = true);
std::string FishCompletion(Command& root, bool descriptions = true);
std::string PowerShellCompletion(Command& root, bool descriptions = true);

}  // namespace vel::cli
