// Options: registration, lookup through the command tree and parsing of the
// command line (long options with "--", one-letter ones with "-" and grouped,
// values after "=" or as the next word, "--" ending the options).
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "cli/internal.h"
#include "core/format.h"

namespace vel::cli {
namespace {

// Builds the "(default …)" text for list options with CSV quoting: {"a", "b,c"} becomes [a,"b,c"]
// and an empty list becomes "[]", the exact text that DefaultIsZero in the help code treats as no
// default.
std::string ArrayText(const std::vector<std::string>& values) {
  // The list shown as a default: CSV fields between brackets.
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ",";
    const std::string& v = values[i];
    // A field is quoted when it holds a comma, a quote or a line break, or when it begins with a
    // space or tab.
    bool quote = v.find_first_of(",\"\r\n") != std::string::npos || (!v.empty() && (v[0] == ' ' || v[0] == '\t'));
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char ch : v) {
      // A quote inside a quoted field is doubled, so a"b is written as "a""b".
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  return out + "]";
}

// Names must be unique within one set, and a repeated name throws a logic_error. Shorthands are
// not checked here. The returned reference stays valid as the vector grows, because the vector
// holds pointers and the Flag itself never moves.
Flag& Register(std::vector<std::unique_ptr<Flag>>& flags, std::unique_ptr<Flag> f) {
  for (const auto& existing : flags) {
    if (existing->name == f->name) throw std::logic_error("flag redefined: " + f->name);
  }
  flags.push_back(std::move(f));
  return *flags.back();
}

std::string FlagDisplayName(const Flag& f) {
  // Gives "-o, --output" for an option with a shorthand and "--output" for one without.
  if (f.shorthand != 0) return Sprintf("-%s, --%s", std::string(1, f.shorthand), f.name);
  return "--" + f.name;
}

// Converts the text by the option's type and writes it through the target pointer when there is
// one. An option without a target is still marked changed. When conversion fails, the target keeps
// its value, changed stays unset, and the error names both the text and the option.
Result<void> SetValue(Flag& f, const std::string& value) {
  std::string cause;
  switch (f.type) {
    case FlagType::String:
      if (f.str != nullptr) *f.str = value;
      break;
    case FlagType::Bool: {
      auto b = ParseOptionBool(value);
      if (!b) {
        cause = b.error().Message();
        break;
      }
      if (f.boolean != nullptr) *f.boolean = *b;
      break;
    }
    case FlagType::Int: {
      auto n = ParseOptionInt(value);
      if (!n) {
        cause = n.error().Message();
        break;
      }
      if (f.integer != nullptr) *f.integer = *n;
      break;
    }
    case FlagType::StringArray:
      // The first value given replaces the default; later ones add to it.
      if (f.list != nullptr) {
        // changed is false only until the first successful set, so the first value given drops the
        // default. With default [a], "--x b --x c" gives [b, c].
        if (!f.changed) f.list->clear();
        f.list->push_back(value);
      }
      break;
  }
  if (!cause.empty()) {
    return Fail(Sprintf("invalid argument %q for %q flag: %s", value, FlagDisplayName(f), cause));
  }
  // This is set only after success, and it is what FlagSet::Changed and Command::FlagChanged
  // report.
  f.changed = true;
  return {};
}

// Only Bool options take no value. A null flag counts as taking one.
bool TakesNoValue(const Flag* f) { return f != nullptr && f->type == FlagType::Bool; }

// s is the whole word, including its leading "--". it points at the word after s and is advanced
// only when that word is used as the value. "---x" and "--=x" are rejected. "--name=v" gives name
// "name" and value "v", and "--name=" gives an empty value.
Result<void> ParseLong(Command& c, const std::string& s, Args::const_iterator& it, Args::const_iterator end) {
  std::string name = s.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + s);
  std::optional<std::string> inlineValue;
  if (auto eq = name.find('='); eq != std::string::npos) {
    inlineValue = name.substr(eq + 1);
    name.resize(eq);
  }
  Flag* f = Parser::MergedLookup(c, name);
  if (f == nullptr) return Fail("unknown flag: --" + name);
  std::string value;
  if (inlineValue) {
    value = *inlineValue;
  } else if (TakesNoValue(f)) {
    // A bool written without "=" is always true, and the next word is left alone. Setting one to
    // false needs "--name=false".
    value = "true";
  } else if (it != end) {
    // The next word is taken even when it starts with "-", so "--out -x" sets out to "-x".
    value = *it++;
  } else {
    return Fail("flag needs an argument: " + s);
  }
  return SetValue(*f, value);
}

// Walks a group of letters. Each bool letter is set to true and the walk moves to the next letter.
// The first letter that takes a value uses the rest of the word, or else the next word. "-vofile"
// sets v to true and o to "file", while "-vo" with nothing after it in the word takes o's value
// from the next word.
Result<void> ParseShort(Command& c, const std::string& s, Args::const_iterator& it, Args::const_iterator end) {
  std::string shorthands = s.substr(1);
  while (!shorthands.empty()) {
    char ch = shorthands[0];
    Flag* f = Parser::MergedShort(c, ch);
    if (f == nullptr) {
      return Fail(Sprintf("unknown shorthand flag: '%s' in -%s", std::string(1, ch), shorthands));
    }
    std::string value;
    std::string rest = shorthands.substr(1);
    // The "-v=false" form needs at least one character after "=". The value is the remaining text,
    // and it ends the group.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest.clear();
    } else if (TakesNoValue(f)) {
      value = "true";
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest.clear();
    } else if (it != end) {
      value = *it++;
    } else {
      return Fail(Sprintf("flag needs an argument: '%s' in -%s", std::string(1, ch), shorthands));
    }
    // Parsing stops at the first bad letter. Letters before it in the same group have already been
    // set.
    if (auto r = SetValue(*f, value); !r) return r;
    shorthands = rest;
  }
  return {};
}

}  // namespace

// Each constructor stores the default in the target at once, so the target holds the default
// before any parsing. defValue keeps the default as text for the help output.
Flag& FlagSet::String(std::string* target, std::string name, std::string def, std::string usage, char shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::String;
  f->usage = std::move(usage);
  f->defValue = def;
  f->str = target;
  if (target != nullptr) *target = std::move(def);
  return Register(flags_, std::move(f));
}

Flag& FlagSet::Bool(bool* target, std::string name, bool def, std::string usage, char shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::Bool;
  f->usage = std::move(usage);
  f->defValue = def ? "true" : "false";
  f->boolean = target;
  if (target != nullptr) *target = def;
  return Register(flags_, std::move(f));
}

Flag& FlagSet::Int(std::int64_t* target, std::string name, std::int64_t def, std::string usage, char shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::Int;
  f->usage = std::move(usage);
  // An Int default of 0 becomes "0", which is the text DefaultIsZero looks for.
  f->defValue = std::to_string(def);
  f->integer = target;
  if (target != nullptr) *target = def;
  return Register(flags_, std::move(f));
}

Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string name, std::vector<std::string> def,
                           std::string usage, char shorthand) {
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = FlagType::StringArray;
  f->usage = std::move(usage);
  f->defValue = ArrayText(def);
  f->list = target;
  if (target != nullptr) *target = std::move(def);
  return Register(flags_, std::move(f));
}

// This is a linear scan. Register keeps names unique, so at most one flag can match.
Flag* FlagSet::Lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

// Zero means "no shorthand", so it must never match the flags that lack one.
Flag* FlagSet::LookupShort(char shorthand) {
  if (shorthand == 0) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

// Returns false both for an unknown name and for a flag that was never set.
bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed;
}

// The search covers the merged set, so a parent's persistent options are found here too.
Flag* Command::LookupFlag(std::string_view name) { return Parser::MergedLookup(*this, name); }

bool Command::FlagChanged(std::string_view name) {
  Flag* f = LookupFlag(name);
  return f != nullptr && f->changed;
}

namespace {
// The flags of `set` whose names `out` does not hold yet: a nearer flag hides a farther one.
void AddUnseen(std::vector<Flag*>& out, FlagSet& set) {
  for (const auto& f : set.All()) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const Flag* o) { return o->name == f->name; });
    if (!seen) out.push_back(f.get());
  }
}
}  // namespace

// Builds the list in order of precedence: the command's own flags, then its own persistent flags,
// then each ancestor's persistent flags from the parent up to the root. AddUnseen drops any later
// flag with a name already listed, so the nearest one wins. The list is rebuilt on every call.
// Lookups by shorthand also return the first match in this order.
std::vector<Flag*> Parser::Merged(Command& c) {
  std::vector<Flag*> out;
  auto add = [&out](FlagSet& set) { AddUnseen(out, set); };
  add(c.flags_);
  add(c.persistentFlags_);
  for (Command* p = c.parent_; p != nullptr; p = p->parent_) add(p->persistentFlags_);
  return out;
}

Flag* Parser::MergedLookup(Command& c, std::string_view name) {
  for (Flag* f : Merged(c)) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* Parser::MergedShort(Command& c, char shorthand) {
  if (shorthand == 0) return nullptr;
  for (Flag* f : Merged(c)) {
    if (f->shorthand == shorthand) return f;
  }
  return nullptr;
}

namespace {
void SortByName(std::vector<Flag*>& flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
}
}  // namespace

// Returns the command's own and persistent flags, sorted by name. These form the "Flags" section
// of the usage text.
std::vector<Flag*> Parser::LocalFlags(Command& c) {
  std::vector<Flag*> out;
  auto add = [&out](FlagSet& set) { AddUnseen(out, set); };
  add(c.flags_);
  add(c.persistentFlags_);
  SortByName(out);
  return out;
}

// Returns ancestors' persistent flags that no local flag and no nearer ancestor already names,
// sorted by name. These form the "Global Flags" section.
std::vector<Flag*> Parser::InheritedFlags(Command& c) {
  std::vector<Flag*> local = LocalFlags(c);
  std::vector<Flag*> out;
  for (Command* p = c.parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistentFlags_.All()) {
      auto same = [&](const Flag* o) { return o->name == f->name; };
      if (std::none_of(out.begin(), out.end(), same) && std::none_of(local.begin(), local.end(), same)) {
        out.push_back(f.get());
      }
    }
  }
  SortByName(out);
  return out;
}

// Adds --help only when no reachable flag is already named "help". It takes -h only when no
// reachable flag uses that letter. The value goes to helpValue_. A word "--help" given before this
// runs fails as an unknown flag unless another flag carries that name.
void Parser::InitHelpFlag(Command& c) {
  if (MergedLookup(c, "help") != nullptr) return;
  std::string name = c.Name();
  std::string usage = "help for " + (name.empty() ? std::string("this command") : name);
  c.flags_.Bool(&c.helpValue_, "help", false, usage, MergedShort(c, 'h') == nullptr ? 'h' : 0);
}

// Does nothing unless the command has version text. Otherwise it works like the help flag: it adds
// --version and takes -v when that letter is free.
void Parser::InitVersionFlag(Command& c) {
  if (c.version.empty() || MergedLookup(c, "version") != nullptr) return;
  std::string name = c.Name();
  std::string usage = "version for " + (name.empty() ? std::string("this command") : name);
  c.flags_.Bool(&c.versionValue_, "version", false, usage, MergedShort(c, 'v') == nullptr ? 'v' : 0);
}

// Walks the words once and returns the positional ones in order. A word shorter than two
// characters, or one not starting with "-", is positional, so a lone "-" is positional. ["a",
// "-v", "--", "-x"] gives ["a", "-x"]. The first error stops parsing, and options set before it
// keep their values.
Result<Args> Parser::ParseFlags(Command& c, const Args& args) {
  Args positional;
  auto it = args.begin();
  while (it != args.end()) {
    const std::string& s = *it++;
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);  // options and arguments may be interspersed
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the options
        positional.insert(positional.end(), it, args.end());
        break;
      }
      // Passes the Result<void> error on as a Result<Args> error.
      if (auto r = ParseLong(c, s, it, args.end()); !r) return std::unexpected(r.error());
    } else {
      if (auto r = ParseShort(c, s, it, args.end()); !r) return std::unexpected(r.error());
    }
  }
  return positional;
}

namespace {

// An unsigned integer with its base from the prefix (0x, 0o, 0b, a leading 0
// for octal) and "_" between digits, on the text after the sign.
enum class NumError { None, Syntax, Range };

// saw tracks the class of the previous character: '^' at the start, '0' for a digit or base
// prefix, '_' for an underscore and '!' for anything else. An underscore must follow a digit or
// prefix and must not end the text. "1_000" and "0x_ff" pass, while "_1", "1__0" and "1_" fail.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  auto lower = [](char ch) { return static_cast<char>(ch | 0x20); };
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if ((ch >= '0' && ch <= '9') || (hex && lower(ch) >= 'a' && lower(ch) <= 'f')) {
      saw = '0';
      continue;
    }
    if (ch == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads the base from the prefix. A two-letter prefix needs at least one more character after it,
// so "0x" goes to the octal branch and fails on 'x'. "0" alone is octal with no digits and gives
// 0. "0x1F" gives 31, "017" gives 15 and "0b101" gives 5. Underscores are skipped in the loop and
// their placement is checked afterwards over the whole text.
NumError ParseUnsigned(std::string_view s, std::uint64_t& out) {
  out = 0;
  if (s.empty()) return NumError::Syntax;
  std::string_view digits = s;
  unsigned base = 10;
  auto lower = [](char ch) { return static_cast<char>(ch | 0x20); };
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      digits = s.substr(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      digits = s.substr(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      digits = s.substr(2);
    } else {
      base = 8;
      digits = s.substr(1);
    }
  }
  bool underscores = false;
  bool overflow = false;
  for (char ch : digits) {
    unsigned d;
    if (ch == '_') {
      underscores = true;
      continue;
    }
    if (ch >= '0' && ch <= '9') {
      d = static_cast<unsigned>(ch - '0');
    } else if (lower(ch) >= 'a' && lower(ch) <= 'z') {
      d = static_cast<unsigned>(lower(ch) - 'a' + 10);
    } else {
      return NumError::Syntax;
    }
    if (d >= base) return NumError::Syntax;
    // After an overflow the loop keeps checking the remaining digits, so a bad character later in
    // the text reports Syntax rather than Range.
    if (overflow) continue;
    // This is out * base + d <= max rearranged so the check itself cannot overflow.
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
      overflow = true;
      continue;
    }
    out = out * base + d;
  }
  if (underscores && !UnderscoreOK(s)) return NumError::Syntax;
  return overflow ? NumError::Range : NumError::None;
}

}  // namespace

// Strips one sign and parses the rest as unsigned. A positive value must stay below 2^63, and a
// negative one may reach 2^63. "-9223372036854775808" is returned as the int64 minimum directly,
// because negating 2^63 as an int64 would overflow. "+", "-" and "" are syntax errors, and so is
// "--5".
Result<std::int64_t> ParseOptionInt(const std::string& s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  NumError e = s.empty() ? NumError::Syntax : ParseUnsigned(body, magnitude);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (e == NumError::None && ((!negative && magnitude >= kLimit) || (negative && magnitude > kLimit))) {
    e = NumError::Range;
  }
  if (e == NumError::Syntax) return Fail(Sprintf("%q is not an integer", s));
  if (e == NumError::Range) return Fail(Sprintf("%q is out of the integer range", s));
  if (negative) return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<bool> ParseOptionBool(const std::string& s) {
  // Only these exact spellings are accepted. "yes" and "TrUe" are both rejected.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail(Sprintf("%q is not true or false", s));
}

// Joins the words with spaces and no quoting, so ["a", "b c"] becomes "[a b c]".
std::string BracketedList(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += " ";
    out += args[i];
  }
  return out + "]";
}

}  // namespace vel::cli
