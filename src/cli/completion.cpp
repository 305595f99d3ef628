// Shell completion: the candidates of the hidden completion command and the
// four scripts that ask for them.
#include <algorithm>

#include "cli/internal.h"
#include "core/format.h"

namespace vel::cli {
namespace {

// Matches "--x" and longer, or "-" followed by anything but a second dash. "-", "--" and plain
// words are not options.
bool IsFlagArg(const std::string& a) {
  return (a.size() >= 3 && a.starts_with("--")) || (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

// Hidden options offer nothing. The long and short forms are each offered, as "form<tab>usage",
// when they start with the typed text. For --output/-o, "-" gives both forms and "--o" gives only
// "--output".
std::vector<std::string> FlagNameCompletions(const Flag& f, const std::string& toComplete) {
  std::vector<std::string> out;
  if (f.hidden) return out;
  std::string name = "--" + f.name;
  if (name.starts_with(toComplete)) out.push_back(name + "\t" + f.usage);
  if (f.shorthand != 0) {
    std::string shortName = std::string("-") + f.shorthand;
    if (shortName.starts_with(toComplete)) out.push_back(shortName + "\t" + f.usage);
  }
  return out;
}

bool IsRequired(const Flag& f, const std::vector<std::string>& required) {
  // Exact name match against the command's own required list.
  return std::find(required.begin(), required.end(), f.name) != required.end();
}

// The names of cmd's options, inherited ones first, that keep accepts and that complete prefix.
template <class Keep>
std::vector<std::string> FlagNamesWhere(Command& cmd, const std::string& prefix, Keep keep) {
  // Each option the predicate keeps contributes its matching long and short forms.
  std::vector<std::string> out;
  std::vector<Flag*> inherited = Parser::InheritedFlags(cmd);
  std::vector<Flag*> local = Parser::LocalFlags(cmd);
  for (const auto* group : {&inherited, &local}) {
    for (Flag* f : *group) {
      if (!keep(*f)) continue;
      auto more = FlagNameCompletions(*f, prefix);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

}  // namespace

// What the word being completed is, as the steps of Completions work it out.
struct Parser::CompletionState {
  // The word under the cursor, cut to the text after '=' when an "--opt=value" value is being
  // completed.
  std::string toComplete;
  // The words before it; after ParseGiven, only the positional ones.
  Args finalArgs;
  Flag* valueOf = nullptr;  // the option whose value is being completed
  // Set when a named option is unknown to the command; ParseGiven decides whether it is reported.
  std::optional<Error> flagError;
  bool unknownFlag = false;
  bool flagCompletion = true;  // false once a "--" has ended the options
};

// Completing the value of an option ("--flag <TAB>" or "--flag=<TAB>")?
void Parser::FindValueFlag(Command& cmd, CompletionState& s) {
  // Three cases name the option. "--out=x" names "out", and "-o=x" names the letter before '=',
  // with toComplete becoming "x". A word starting with '-' without '=' is an option name being
  // typed and names none. Otherwise a previous word without '=' names it: "--out" names "out", and
  // a short group such as "-abo" names its last letter "o".
  std::string flagName;
  Args withoutFlag = s.finalArgs;
  bool withEqual = false;
  std::string original = s.toComplete;
  bool plainFlagName = false;
  if (!s.toComplete.empty() && s.toComplete[0] == '-') {
    if (auto eq = s.toComplete.find('='); eq != std::string::npos) {
      flagName = s.toComplete.starts_with("--") ? s.toComplete.substr(2, eq - 2) : s.toComplete.substr(eq - 1, 1);
      s.toComplete = s.toComplete.substr(eq + 1);
      withEqual = true;
    } else {
      plainFlagName = true;
    }
  }
  if (!plainFlagName && flagName.empty() && !s.finalArgs.empty()) {
    const std::string& prev = s.finalArgs.back();
    if (IsFlagArg(prev) && prev.find('=') == std::string::npos) {
      flagName = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      withoutFlag.pop_back();
    }
  }
  // No option is involved: the word is an argument or an option name.
  if (flagName.empty()) return;
  Flag* f = nullptr;
  // A one-character name is looked up as a shorthand, even when it came from a long form such as
  // "--x".
  if (flagName.size() == 1) {
    f = MergedShort(cmd, flagName[0]);
  } else {
    f = MergedLookup(cmd, flagName);
  }
  if (f == nullptr) {
    s.flagError = Error("Subcommand '" + cmd.Name() + "' does not support flag '" + flagName + "'");
    s.unknownFlag = true;
    // The cut word is restored so later steps see what was typed.
    s.toComplete = original;
  } else if (!withEqual && f->type == FlagType::Bool) {
    // A yes/no option takes no value: the word is an argument after all.
  } else {
    s.valueOf = f;
    // The option word is dropped from finalArgs so that parsing the given words does not see an
    // option without its value.
    s.finalArgs = withoutFlag;
  }
}

// Parses the options given before the word; false when there is nothing to
// offer (an error, or help or version asked for).
bool Parser::ParseGiven(Command& cmd, CompletionState& s, int& directive, std::optional<Error>& error) {
  // Example: ["a", "--"] parses to ["a"], while the probe ["a", "--", "--"] keeps its second "--",
  // so the longer result shows that options have ended. Only the parse without the probe is kept.
  Args probe = s.finalArgs;
  probe.push_back("--");
  auto withDash = ParseFlags(cmd, probe);
  auto parsed = ParseFlags(cmd, s.finalArgs);
  if (!parsed) {
    // A parse failure reports the words and the parser's message and offers nothing.
    error = Error("Error while parsing flags from args " + BracketedList(s.finalArgs) + ": " + parsed.error().Message());
    return false;
  }
  // A "--" already given (counted as an argument when repeated) ends option completion.
  if (withDash && withDash->size() > parsed->size()) s.flagCompletion = false;
  // Once options have ended, an unknown option name is only an argument and raises no error.
  if (s.flagError && (!s.unknownFlag || s.flagCompletion)) {
    error = s.flagError;
    return false;
  }
  auto set = [&cmd](std::string_view name) {
    Flag* f = MergedLookup(cmd, name);
    return f != nullptr && f->changed;
  };
  // With help or version requested there is nothing to complete, and the directive keeps the shell
  // from offering file names.
  if (set("help") || (!cmd.version.empty() && set("version"))) {
    directive = kCompNoFileComp;
    return false;
  }
  s.finalArgs = std::move(*parsed);
  return true;
}

std::vector<std::string> Parser::RequiredFlagNames(Command& cmd, const std::string& prefix) {
  // Only required options not given yet.
  return FlagNamesWhere(cmd, prefix, [&cmd](const Flag& f) { return IsRequired(f, cmd.required_) && !f.changed; });
}

std::vector<std::string> Parser::FlagNames(Command& cmd, const std::string& toComplete) {
  // Repeatable options stay on offer after their first use.
  return FlagNamesWhere(cmd, toComplete, [](const Flag& f) { return !f.changed || f.type == FlagType::StringArray; });
}

// The sub-commands, while neither an argument nor a local option was given.
std::vector<std::string> Parser::SubCommandNames(Command& cmd, const CompletionState& s, int& directive) {
  std::vector<std::string> out;
  bool localGiven = false;
  // Only local options block sub-commands; one found among the command's own persistent options
  // does not.
  for (Flag* f : LocalFlags(cmd)) {
    if (f->changed && cmd.persistentFlags_.Lookup(f->name) == nullptr) localGiven = true;
  }
  if (!s.finalArgs.empty() || localGiven) return out;
  for (Command* sub : Sorted(cmd)) {
    if (IsAvailable(*sub) || sub == cmd.helpCommand_) {
      if (sub->Name().starts_with(s.toComplete)) out.push_back(sub->Name() + "\t" + sub->shortHelp);
      // The directive is set as soon as any sub-command could be offered, even if none matches the
      // prefix, so a group never falls back to file names.
      directive = kCompNoFileComp;
    }
  }
  return out;
}

std::vector<std::string> Parser::Completions(Command& root, const Args& args, int& directive,
                                             std::optional<Error>& error) {
  directive = 0;
  std::vector<std::string> out;
  CompletionState s;
  // The last word is the one to complete, and args is never empty because the calling command
  // requires a word. Find runs on the others, so "platform pro" resolves platform and completes
  // "pro".
  s.toComplete = args.back();
  Args trimmed(args.begin(), args.end() - 1);

  Found found = Find(root, trimmed);
  // An unresolvable line gives an error and no candidates, with the directive left at 0.
  if (found.error) {
    error = Error("unable to find a command for arguments: " + BracketedList(trimmed));
    return out;
  }
  Command& cmd = *found.cmd;
  s.finalArgs = found.rest;
  // Commands with flag parsing off get no option handling, and their words stay as given.
  if (!cmd.disableFlagParsing_) {
    InitHelpFlag(cmd);
    InitVersionFlag(cmd);
    FindValueFlag(cmd, s);
    if (!ParseGiven(cmd, s, directive, error)) return out;
  }

  const std::string& toComplete = s.toComplete;
  if (s.valueOf == nullptr && !toComplete.empty() && toComplete[0] == '-' &&
      toComplete.find('=') == std::string::npos && s.flagCompletion) {
    // When completing an option name, required options not yet given are offered alone; otherwise
    // every offerable option is. A single candidate ending in '=' gets no trailing space. Only a
    // command with flag parsing off goes on to its own completer.
    out = RequiredFlagNames(cmd, toComplete);
    if (out.empty()) out = FlagNames(cmd, toComplete);
    directive = kCompNoFileComp;
    if (out.size() == 1 && out[0].ends_with("=")) directive = kCompNoSpace;
    if (!cmd.disableFlagParsing_) return out;
  } else {
    // Any directive set while parsing is dropped. Sub-command names come together with required
    // option names, and with an empty word all of those match, so "" offers "--token" beside the
    // sub-commands when --token is required.
    directive = 0;
    if (s.valueOf == nullptr) {
      out = SubCommandNames(cmd, s, directive);
      auto more = RequiredFlagNames(cmd, toComplete);
      out.insert(out.end(), more.begin(), more.end());
    }
  }

  // The command's own completer handles positional words only; it gets the positional words
  // already given and may change the directive. Option values get no candidates here.
  if (s.valueOf == nullptr && cmd.completeArgs_) {
    auto more = cmd.completeArgs_(cmd, s.finalArgs, toComplete, directive);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

namespace {

// A name usable inside shell function names.
std::string Ident(const std::string& name) {
  // "my-tool" becomes "my_tool". Each byte outside ASCII letters, digits and '_' becomes '_', so a
  // multi-byte character gives several.
  std::string out;
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    out += ok ? ch : '_';
  }
  return out;
}

// Fills the script template: @NAME@ (program), @ID@ (identifier), @REQ@ (request command).
std::string Fill(std::string_view tmpl, const std::string& name, bool descriptions) {
  const std::string id = Ident(name);
  // Without descriptions the script sends kCompleteNoDescCmd, whose alias makes the candidates
  // come bare.
  const std::string req(descriptions ? kCompleteCmd : kCompleteNoDescCmd);
  std::string out;
  // Scans once from left to right; inserted text is not scanned again. Near the end, compare
  // simply fails to match, so a partial placeholder there is copied as is.
  for (std::size_t i = 0; i < tmpl.size();) {
    if (tmpl.compare(i, 6, "@NAME@") == 0) {
      out += name;
      i += 6;
    } else if (tmpl.compare(i, 4, "@ID@") == 0) {
      out += id;
      i += 4;
    } else if (tmpl.compare(i, 5, "@REQ@") == 0) {
      out += req;
      i += 5;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

// Rebuilds the words up to the cursor and calls the program (as typed, with "~/" expanded) with
// the request command. It reads the directive after the last ':' and filters by prefix. The glued
// prefix is cut from each candidate because bash replaces only its own current word. One candidate
// is inserted bare; several are listed, padded and followed by their descriptions.
constexpr std::string_view kBash = R"SH(# bash completion for @NAME@                              -*- shell-script -*-
#
# The candidates come from "@NAME@ @REQ@ <words...> <current word>": one per
# line (name, a tab, description), then ":<directive>" where bit 1 means an
# error, 2 no space after the word and 4 no file names as a fallback.

# Bash splits words at the characters of COMP_WORDBREAKS ("=", ":" ...);
# glue the pieces back together so that "--flag=value" reaches the program
# as one word. Sets __@ID@_words (the last one is the word to complete, cut at
# the cursor) and __@ID@_glued (what precedes bash's own current word in it).
__@ID@_split_words() {
    local line=${COMP_LINE:0:COMP_POINT} pos=0 end=-1 i w start
    __@ID@_words=()
    __@ID@_glued=
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        while [[ ${line:pos:1} == [[:space:]] ]]; do
            ((pos++))
        done
        start=$pos
        if ((i == COMP_CWORD)); then
            w=${line:start}
        elif [[ ${line:start:${#w}} != "$w" ]]; then
            return 1
        fi
        if ((i > 0 && start == end)); then
            ((i == COMP_CWORD)) && __@ID@_glued=${__@ID@_words[-1]}
            __@ID@_words[-1]+=$w
        else
            __@ID@_words+=("$w")
        fi
        ((pos = start + ${#w}, end = pos))
    done
}

__@ID@_complete() {
    local prog cur out directive line name desc width=0 i
    local -a args names descs
    if ! __@ID@_split_words; then
        __@ID@_words=("${COMP_WORDS[@]:0:COMP_CWORD+1}")
        __@ID@_glued=
    fi
    prog=${__@ID@_words[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog:2}
    cur=${__@ID@_words[-1]}
    args=("${__@ID@_words[@]:1:${#__@ID@_words[@]}-2}")
    out=$("$prog" @REQ@ "${args[@]}" "$cur" 2>/dev/null)
    directive=${out##*:}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    ((directive & 1)) && return
    while IFS= read -r line; do
        [[ -z $line || $line == :* ]] && continue
        name=${line%%$'\t'*}
        [[ $name == "$cur"* ]] || continue
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        names+=("${name#"$__@ID@_glued"}")
        descs+=("$desc")
        ((${#name} > width)) && width=${#name}
    done <<<"$out"
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    if ((${#names[@]} == 0)); then
        ((directive & 4)) && compopt +o default 2>/dev/null
        return
    fi
    if ((${#names[@]} == 1)); then
        COMPREPLY=("${names[0]}")
        return
    fi
    # Several candidates are listed, not inserted: show their descriptions.
    for ((i = 0; i < ${#names[@]}; i++)); do
        line=${names[i]}
        if [[ -n ${descs[i]} ]]; then
            printf -v line '%-*s  (%s)' "$width" "${names[i]}" "${descs[i]}"
            if [[ -n ${COLUMNS:-} ]] && ((${#line} > COLUMNS - 1)); then
                line="${line:0:COLUMNS-2}…"
            fi
        fi
        COMPREPLY+=("$line")
    done
}

complete -o default -F __@ID@_complete @NAME@
)SH";

// Passes the unquoted words before the cursor and the current prefix, and lists candidates with
// descriptions aligned to the longest name. It falls back to file names (after any "--opt="
// prefix) only when nothing came back and bit 4 is clear.
constexpr std::string_view kZsh = R"SH(#compdef @NAME@
compdef _@ID@ @NAME@

# zsh completion for @NAME@
#
# The candidates come from "@NAME@ @REQ@ <words...> <current word>": one per
# line (name, a tab, description), then ":<directive>" where bit 1 means an
# error, 2 no space after the word and 4 no file names as a fallback.

_@ID@() {
    local prog=${words[1]} cur=${(Q)PREFIX} out line name directive
    local -a args lines names shown opts
    integer width=0 described=0
    args=("${(@Q)words[2,CURRENT-1]}")
    [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
    out=$("$prog" @REQ@ "${args[@]}" "$cur" 2>/dev/null)
    lines=("${(@f)out}")
    directive=${lines[-1]#:}
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1
    for line in "${(@)lines[1,-2]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        names+=("$name")
        (( ${#name} > width )) && width=${#name}
    done
    for line in "${(@)lines[1,-2]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            described=1
            shown+=("${(r:width:)name}  -- ${line#*$'\t'}")
        else
            shown+=("$name")
        fi
    done
    (( directive & 2 )) && opts+=(-S '')
    (( described )) && opts+=(-l -d shown)
    if (( ${#names} )); then
        compadd "${opts[@]}" -- "${names[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    [[ $cur == -*=* ]] && compset -P '*='
    _files
}

# Loaded from fpath the file body is the function itself: run it once.
if [[ $funcstack[1] == _@ID@ ]]; then
    _@ID@ "$@"
fi
)SH";

// The condition function runs the request and stores the candidates in a global. Failing the
// condition when nothing came back and bit 4 is clear leaves fish its file names; otherwise -f
// suppresses them.
constexpr std::string_view kFish = R"SH(# fish completion for @NAME@
#
# The candidates come from "@NAME@ @REQ@ <words...> <current word>": one per
# line (name, a tab, description), then ":<directive>" where bit 1 means an
# error, 2 no space after the word and 4 no file names as a fallback.

function __@ID@_prepare
    set -g __@ID@_results
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l out ($prog @REQ@ $tokens "$cur" 2>/dev/null)
    set -l directive (string replace -r '^:' '' -- $out[-1])
    set -e out[-1]
    string match -qr '^[0-9]+$' -- $directive; or set directive 0
    if test (math "bitand($directive, 1)") -ne 0
        return 0
    end
    set -g __@ID@_results $out
    if test (count $out) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        # Nothing of our own: let fish offer file names.
        return 1
    end
    return 0
end

complete -c @NAME@ -e
complete -c @NAME@ -n __@ID@_prepare -f -a '$__@ID@_results'
)SH";

// Collects the words ending before the cursor (plus the one at it when the current word is empty),
// taking the value of string constants. Each candidate gets a trailing space unless bit 2 is set,
// and its tooltip is the description or else the name.
constexpr std::string_view kPowerShell = R"SH(# powershell completion for @NAME@
#
# The candidates come from "@NAME@ @REQ@ <words...> <current word>": one per
# line (name, a tab, description), then ":<directive>" where bit 1 means an
# error, 2 no space after the word and 4 no file names as a fallback.

Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements)
    $prog = $elements[0].Extent.Text
    $words = @()
    foreach ($e in ($elements | Select-Object -Skip 1)) {
        $before = $e.Extent.EndOffset -lt $CursorPosition
        $atCursor = $e.Extent.EndOffset -eq $CursorPosition
        if ($before -or ($atCursor -and $WordToComplete -eq '')) {
            if ($e -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
                $words += $e.Value
            } else {
                $words += $e.Extent.Text
            }
        }
    }
    $current = $WordToComplete
    if ($current -eq '') {
        # Older argument passing drops an empty argument unless it is quoted.
        $legacy = $PSVersionTable.PSVersion -lt [version]'7.3.0' -or $PSNativeCommandArgumentPassing -eq 'Legacy'
        if ($legacy) { $current = '""' }
    }

    $out = @(& $prog @REQ@ @words $current 2>$null)
    if ($out.Count -eq 0) { return }
    $directive = 0
    if ($out[-1] -match '^:(\d+)$') { $directive = [int]$Matches[1] }
    $lines = @()
    if ($out.Count -gt 1) { $lines = $out[0..($out.Count - 2)] }
    if (($directive -band 1) -ne 0) { return }

    $results = @()
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $name = $parts[0]
        if (-not $name.StartsWith($WordToComplete)) { continue }
        $tip = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        $text = $name
        if (($directive -band 2) -eq 0) { $text = "$name " }
        $results += [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $tip)
    }
    if ($results.Count -eq 0 -and ($directive -band 4) -ne 0) {
        # An empty answer keeps PowerShell from offering file names.
        return ''
    }
    $results
}
)SH";

}  // namespace

// Each script is filled with the root's name; descriptions selects which request command the
// script sends.
std::string BashCompletion(Command& root, bool descriptions) { return Fill(kBash, root.Name(), descriptions); }
std::string ZshCompletion(Command& root, bool descriptions) { return Fill(kZsh, root.Name(), descriptions); }
std::string FishCompletion(Command& root, bool descriptions) { return Fill(kFish, root.Name(), descriptions); }
std::string PowerShellCompletion(Command& root, bool descriptions) {
  return Fill(kPowerShell, root.Name(), descriptions);
}

}  // namespace vel::cli
