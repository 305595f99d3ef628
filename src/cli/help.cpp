// Help and usage texts: description, usage lines, aliases, examples, commands, options.
#include <algorithm>
#include <ostream>

#include "cli/internal.h"
#include "core/context.h"
#include "core/format.h"
#include "core/strings.h"

namespace vel::cli {
namespace {

// Only lengthens the string and never cuts it short.
std::string Pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The name column is as wide as the longest name among the parent's children, and at least 11.
// Every sibling gets the same width, so the lines align. A command without a parent gets 11.
std::size_t NamePadding(const Command& c) {
  std::size_t longest = 0;
  if (const Command* p = c.Parent()) {
    for (const auto& sibling : p->Commands()) longest = std::max(longest, sibling->Name().size());
  }
  return std::max<std::size_t>(11, longest);
}

std::size_t CommandPathPadding(const Command& c) {
  std::size_t longest = 0;
  if (const Command* p = c.Parent()) {
    for (const auto& sibling : p->Commands()) longest = std::max(longest, sibling->CommandPath().size());
  }
  return std::max<std::size_t>(11, longest);
}

bool AnyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

// The value name shown after the option: a back-quoted word of the help text, else the type.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.usage;
  if (auto i = usage.find('`'); i != std::string::npos) {
    if (auto j = usage.find('`', i + 1); j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  switch (f.type) {
    case FlagType::String: return {"string", usage};
    case FlagType::Bool: return {"", usage};
    case FlagType::Int: return {"int", usage};
    case FlagType::StringArray: return {"stringArray", usage};
  }
  return {"", usage};
}

// Compares against the default texts the FlagSet constructors write. A true result means "(default
// …)" is left out of the help text.
bool DefaultIsZero(const Flag& f) {
  switch (f.type) {
    case FlagType::String: return f.defValue.empty();
    case FlagType::Bool: return f.defValue == "false";
    case FlagType::Int: return f.defValue == "0";
    case FlagType::StringArray: return f.defValue == "[]";
  }
  return true;
}

}  // namespace

// Works in two passes. The first builds each head and tracks the longest head plus one. The second
// pads every head so the help text starts in the same column. Both head forms put "--" at column
// 8, so long names line up. String defaults are quoted, as in (default "x"), and others are shown
// raw, as in (default 3) or (default [a,b]).
std::string Parser::FlagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  std::size_t maxlen = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    Line line;
    if (f->shorthand != 0) {
      line.head = std::string("  -") + f->shorthand + ", --" + f->name;
    } else {
      line.head = "      --" + f->name;
    }
    auto [varname, usage] = UnquoteUsage(*f);
    if (!varname.empty()) line.head += " " + varname;
    maxlen = std::max(maxlen, line.head.size() + 1);
    line.usage = usage;
    if (!DefaultIsZero(*f)) {
      line.usage += f->type == FlagType::String ? Sprintf(" (default %q)", f->defValue) : " (default " + f->defValue + ")";
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  // Each output line is the head, a space, the padding and another space, so the text starts at
  // column maxlen + 2. Continuation lines are indented to match.
  const std::string indent(maxlen + 2, ' ');
  for (const Line& line : lines) {
    std::string usage;
    for (char ch : line.usage) {
      usage += ch;
      if (ch == '\n') usage += indent;  // continuation lines align with the help column
    }
    out += line.head + " " + std::string(maxlen - line.head.size(), ' ') + " " + usage + "\n";
  }
  return out;
}

// Prefixes the parent's command path and appends " [flags]" when any reachable flag is visible and
// the use text does not already contain it. The const_cast is needed because Merged takes a
// non-const Command.
std::string Command::UseLine() const {
  auto& self = const_cast<Command&>(*this);
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (disableFlagsInUseLine_) return line;
  if (AnyVisible(Parser::Merged(self)) && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Sections are appended in a fixed order, and each appears only when it has content. The command
// list also shows a child named "help" even when it is not available. The flag blocks are trimmed
// at the end because FlagUsages ends every line with a newline.
std::string Command::UsageString() {
  std::string s = "Usage:";
  const bool subcommands = HasAvailableSubCommands();
  if (Runnable()) s += "\n  " + UseLine();
  if (subcommands) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  std::vector<Command*> sorted = Parser::Sorted(*this);
  if (subcommands) {
    s += "\n\nAvailable Commands:";
    for (Command* sub : sorted) {
      if (Parser::IsAvailable(*sub) || sub->Name() == "help") {
        s += "\n  " + Pad(sub->Name(), NamePadding(*sub)) + " " + sub->shortHelp;
      }
    }
  }
  std::vector<Flag*> local = Parser::LocalFlags(*this);
  if (AnyVisible(local)) s += "\n\nFlags:\n" + core::TrimRightSpace(Parser::FlagUsages(local));
  std::vector<Flag*> inherited = Parser::InheritedFlags(*this);
  if (AnyVisible(inherited)) s += "\n\nGlobal Flags:\n" + core::TrimRightSpace(Parser::FlagUsages(inherited));
  bool topics = std::any_of(sorted.begin(), sorted.end(), [](const Command* c) { return Parser::IsAdditionalHelpTopic(*c); });
  if (topics) {
    s += "\n\nAdditional help topics:";
    for (Command* sub : sorted) {
      if (Parser::IsAdditionalHelpTopic(*sub)) {
        s += "\n  " + Pad(sub->CommandPath(), CommandPathPadding(*sub)) + " " + sub->shortHelp;
      }
    }
  }
  if (subcommands) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::HelpString() {
  // longHelp is preferred, and shortHelp is used only when longHelp is empty.
  std::string text = core::TrimRightSpace(longHelp.empty() ? shortHelp : longHelp);
  std::string s = text.empty() ? "" : text + "\n\n";
  // A command that cannot run and has no children is a pure help topic, so only its text is shown.
  if (Runnable() || !Commands().empty()) s += UsageString();
  return s;
}

// Uses the nearest helpFunc on the path up to the root. When none is set, it writes HelpString to
// the command context's output.
HelpFunc Command::HelpFunction() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->helpFunc) return c->helpFunc;
  }
  return [](Command& c, const Args&) { c.Context().Out() << c.HelpString(); };
}

void Command::Help() { HelpFunction()(*this, {}); }

}  // namespace vel::cli
