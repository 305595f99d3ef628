// Shell completion: the candidates of the hidden completion command and the
// four scripts that ask for them.
#include <algorithm>

#include "cli/internal.h"
#include "core/format.h"

namespace vel::cli {
namespace {

bool IsFlagArg(const std::string& a) {
  return (a.size() >= 3 && a.starts_with("--")) || (a.size() >= 2 && a[0] == '-' && a[1] != '-');
}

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
  return std::find(required.begin(), required.end(), f.name) != required.end();
}

}  // namespace

std::vector<std::string> Parser::Completions(Command& root, const Args& args, int& directive,
                                             std::optional<Error>& error) {
  directive = 0;
  std::vector<std::string> out;
  std::string toComplete = args.back();
  Args trimmed(args.begin(), args.end() - 1);

  Found found = Find(root, trimmed);
  if (found.error) {
    error = Error("unable to find a command for arguments: " + BracketedList(trimmed));
    return out;
  }
  Command& cmd = *found.cmd;
  Args finalArgs = found.rest;
  if (!cmd.disableFlagParsing_) {
    InitHelpFlag(cmd);
    InitVersionFlag(cmd);
  }

  // Completing the value of an option ("--flag <TAB>" or "--flag=<TAB>")?
  Flag* valueOf = nullptr;
  std::optional<Error> flagError;
  bool unknownFlag = false;
  if (!cmd.disableFlagParsing_) {
    std::string flagName;
    Args withoutFlag = finalArgs;
    bool withEqual = false;
    std::string original = toComplete;
    bool plainFlagName = false;
    if (!toComplete.empty() && toComplete[0] == '-') {
      if (auto eq = toComplete.find('='); eq != std::string::npos) {
        flagName = toComplete.starts_with("--") ? toComplete.substr(2, eq - 2) : toComplete.substr(eq - 1, 1);
        toComplete = toComplete.substr(eq + 1);
        withEqual = true;
      } else {
        plainFlagName = true;
      }
    }
    if (!plainFlagName && flagName.empty() && !finalArgs.empty()) {
      const std::string& prev = finalArgs.back();
      if (IsFlagArg(prev) && prev.find('=') == std::string::npos) {
        flagName = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
        withoutFlag.pop_back();
      }
    }
    if (!flagName.empty()) {
      Flag* f = nullptr;
      if (flagName.size() == 1) {
        f = MergedShort(cmd, flagName[0]);
      } else {
        f = MergedLookup(cmd, flagName);
      }
      if (f == nullptr) {
        flagError = Error("Subcommand '" + cmd.Name() + "' does not support flag '" + flagName + "'");
        unknownFlag = true;
        toComplete = original;
      } else if (!withEqual && f->type == FlagType::Bool) {
        // A yes/no option takes no value: the word is an argument after all.
      } else {
        valueOf = f;
        finalArgs = withoutFlag;
      }
    }
  }

  bool flagCompletion = true;
  if (!cmd.disableFlagParsing_) {
    Args probe = finalArgs;
    probe.push_back("--");
    auto withDash = ParseFlags(cmd, probe);
    auto parsed = ParseFlags(cmd, finalArgs);
    if (!parsed) {
      error = Error("Error while parsing flags from args " + BracketedList(finalArgs) + ": " + parsed.error().Message());
      return out;
    }
    // A "--" already given (counted as an argument when repeated) ends option completion.
    if (withDash && withDash->size() > parsed->size()) flagCompletion = false;
    if (flagError && (!unknownFlag || flagCompletion)) {
      error = flagError;
      return out;
    }
    auto set = [&cmd](std::string_view name) {
      Flag* f = MergedLookup(cmd, name);
      return f != nullptr && f->changed;
    };
    if (set("help") || (!cmd.version.empty() && set("version"))) {
      directive = kCompNoFileComp;
      return out;
    }
    finalArgs = std::move(*parsed);
  }

  auto requiredFlags = [&](const std::string& prefix) {
    std::vector<std::string> comps;
    std::vector<Flag*> inherited = InheritedFlags(cmd);
    std::vector<Flag*> local = LocalFlags(cmd);
    for (const auto* group : {&inherited, &local}) {
      for (Flag* f : *group) {
        if (IsRequired(*f, cmd.required_) && !f->changed) {
          auto more = FlagNameCompletions(*f, prefix);
          comps.insert(comps.end(), more.begin(), more.end());
        }
      }
    }
    return comps;
  };

  if (valueOf == nullptr && !toComplete.empty() && toComplete[0] == '-' &&
      toComplete.find('=') == std::string::npos && flagCompletion) {
    out = requiredFlags(toComplete);
    if (out.empty()) {
      std::vector<Flag*> inherited = InheritedFlags(cmd);
      std::vector<Flag*> local = LocalFlags(cmd);
      for (const auto* group : {&inherited, &local}) {
        for (Flag* f : *group) {
          // Repeatable options stay on offer after their first use.
          if (!f->changed || f->type == FlagType::StringArray) {
            auto more = FlagNameCompletions(*f, toComplete);
            out.insert(out.end(), more.begin(), more.end());
          }
        }
      }
    }
    directive = kCompNoFileComp;
    if (out.size() == 1 && out[0].ends_with("=")) directive = kCompNoSpace;
    if (!cmd.disableFlagParsing_) return out;
  } else {
    directive = 0;
    if (valueOf == nullptr) {
      bool localGiven = false;
      for (Flag* f : LocalFlags(cmd)) {
        if (f->changed && cmd.persistentFlags_.Lookup(f->name) == nullptr) localGiven = true;
      }
      if (finalArgs.empty() && !localGiven) {
        for (Command* sub : Sorted(cmd)) {
          if (IsAvailable(*sub) || sub == cmd.helpCommand_) {
            if (sub->Name().starts_with(toComplete)) out.push_back(sub->Name() + "\t" + sub->shortHelp);
            directive = kCompNoFileComp;
          }
        }
      }
      auto more = requiredFlags(toComplete);
      out.insert(out.end(), more.begin(), more.end());
    }
  }

  if (valueOf == nullptr && cmd.completeArgs_) {
    auto more = cmd.completeArgs_(cmd, finalArgs, toComplete, directive);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

namespace {

// A name usable inside shell function names.
std::string Ident(const std::string& name) {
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
  const std::string req(descriptions ? kCompleteCmd : kCompleteNoDescCmd);
  std::string out;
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

std::string BashCompletion(Command& root, bool descriptions) { return Fill(kBash, root.Name(), descriptions); }
std::string ZshCompletion(Command& root, bool descriptions) { return Fill(kZsh, root.Name(), descriptions); }
std::string FishCompletion(Command& root, bool descriptions) { return Fill(kFish, root.Name(), descriptions); }
std::string PowerShellCompletion(Command& root, bool descriptions) {
  return Fill(kPowerShell, root.Name(), descriptions);
}

}  // namespace vel::cli
