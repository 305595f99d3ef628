// The parser's own machinery, shared by the command, help and completion sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace vel::cli {

// Completion directives, as the completion scripts read them from the last line.
inline constexpr int kCompError = 1;
inline constexpr int kCompNoSpace = 2;
inline constexpr int kCompNoFileComp = 4;

// Whether the Explorer started the program (a double click), not a console's shell.
bool StartedFromExplorer();

inline constexpr std::string_view kCompleteCmd = "__complete";
inline constexpr std::string_view kCompleteNoDescCmd = "__completeNoDesc";

class Parser {
 public:
  // Options as a command sees them: local, its own persistent ones, then the
  // persistent ones of each parent, nearest first; a name seen once hides the rest.
  static std::vector<Flag*> Merged(Command& c);
  static Flag* MergedLookup(Command& c, std::string_view name);
  static Flag* MergedShort(Command& c, char shorthand);
  // Local (own and own persistent) and inherited options, both sorted by name.
  static std::vector<Flag*> LocalFlags(Command& c);
  static std::vector<Flag*> InheritedFlags(Command& c);

  static void InitHelpFlag(Command& c);
  static void InitVersionFlag(Command& c);

  // Parses the options of the command and returns the positional arguments.
  static Result<Args> ParseFlags(Command& c, const Args& args);

  struct Found {
    Command* cmd = nullptr;
    Args rest;
    std::optional<Error> error;
  };
  // Walks sub-command names (and aliases) from the root, skipping options.
  static Found Find(Command& root, const Args& args);
  // Runs the selected command: options, then (unless help or the version is
  // asked for, or it is a group) the argument rule, hooks, required options and handler.
  static Result<void> Run(Command& c, const Args& rest, bool& help);

  static void InitHelpCommand(Command& root);
  static void InitCompletionCommand(Command& root, const Args& args);
  static void InitCompleteCommand(Command& root, const Args& args);
  static void Remove(Command& parent, Command* child);

  static bool IsAvailable(const Command& c);
  static bool IsAdditionalHelpTopic(const Command& c);
  static std::vector<Command*> Sorted(const Command& c);

  static std::string FlagUsages(const std::vector<Flag*>& flags);

  // The candidates of the hidden completion command for the words given.
  static std::vector<std::string> Completions(Command& root, const Args& args, int& directive,
                                              std::optional<Error>& error);

 private:
  // The steps of Completions.
  struct CompletionState;
  static void FindValueFlag(Command& cmd, CompletionState& s);
  static bool ParseGiven(Command& cmd, CompletionState& s, int& directive, std::optional<Error>& error);
  static std::vector<std::string> RequiredFlagNames(Command& cmd, const std::string& prefix);
  static std::vector<std::string> FlagNames(Command& cmd, const std::string& toComplete);
  static std::vector<std::string> SubCommandNames(Command& cmd, const CompletionState& s, int& directive);
};

// The integer and yes/no readings of option values, with the parse error texts.
Result<std::int64_t> ParseOptionInt(const std::string& s);
Result<bool> ParseOptionBool(const std::string& s);
// A list of texts in brackets, separated by spaces: [a b c].
std::string BracketedList(const Args& args);

}  // namespace vel::cli
