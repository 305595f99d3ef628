// The completion scripts loaded into the real shells, completing against the
// sample program (the fixture tree) installed as "vel" on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Wraps the text in single quotes for a POSIX shell. Each embedded quote closes the quote, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s', which the shell reads back as the
// original word.
std::string Sq(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// Splits on newlines with getline, so a trailing newline gives no empty last entry and empty
// output gives an empty vector. That lets the expectations compare directly, including {} for
// "nothing offered".
Lines SplitLines(const std::string& s) {
  Lines out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Calls the completion function as bash does, with the words bash would have split.
constexpr const char* kBashHarness = R"SH(source "$1"; shift
COMP_LINE=$1; shift
COMP_POINT=${#COMP_LINE}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
__vel_complete
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
exit 0
)SH";

// Started inside an interactive zsh: loads the script (sourced, or from fpath
// as an installed completion file) and records what reaches compadd.
constexpr const char* kZshInit = R"SH(PS1='> '
if [[ -n $VEL_FPATH ]]; then
  fpath=($VEL_FPATH $fpath)
  autoload -U compinit && compinit -u -D
else
  autoload -U compinit && compinit -u -D
  source $VEL_SCRIPT
fi
compadd() {
  local -a __m
  builtin compadd -O __m "$@"
  (( ${#__m} )) && print -rl -- $__m >> $VEL_OUT
  local i=${@[(i)-d]}
  (( i < $# )) && print -rl -- "${(@P)${@[i+1]}}" >> $VEL_OUT
  builtin compadd "$@"
}
_files() { print -r -- '<files>' >> $VEL_OUT }
print -r -- ready > $VEL_OUT.ready
)SH";

// Types the line and a tab into an interactive zsh on a pseudo terminal.
constexpr const char* kZshHarness = R"SH(zmodload zsh/zpty || exit 3
local chunk
drain() { while zpty -r -t z chunk; do :; done }
waitfor() { local i; for i in {1..200}; do drain; [[ -e $1 ]] && return 0; sleep 0.05; done; return 1 }
rm -f $VEL_OUT $VEL_OUT.ready $VEL_OUT.done
zpty z zsh -f -i
zpty -w z "source ${(q)1}"
waitfor $VEL_OUT.ready || exit 4
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u'"print -r -- done > ${(q)VEL_OUT}.done"
waitfor $VEL_OUT.done || exit 5
zpty -d z
[[ -e $VEL_OUT ]] && cat $VEL_OUT
exit 0
)SH";

// All tests share one temporary folder for the whole suite, held in the static dir_, along with
// the scripts generated once in SetUpTestSuite.
class Shells : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "vel-cli-shells-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl names the created folder after the
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "fpath");
    // Named vel in bin, which Run puts first on PATH, so both the completion scripts and the "vel
    // completion" calls below reach the sample program.
    fs::create_symlink(VEL_CLI_SAMPLE, dir_ / "bin" / "vel");
    // A real file in the working folder gives the file-name fallback cases something to offer, as
    // in the fish "vel doctor af" case.
    std::ofstream(dir_ / "work" / "afile.txt") << "x";
    std::ofstream(dir_ / "bash-harness.sh") << kBashHarness;
    std::ofstream(dir_ / "zsh-init.zsh") << kZshInit;
    std::ofstream(dir_ / "zsh-harness.zsh") << kZshHarness;
    // The scripts as the completion command prints them.
    for (const char* shell : {"bash", "zsh", "fish"}) {
      std::string s = shell;
      // Each shell gets two scripts: one with descriptions and one made with --no-descriptions,
      // stored as "<shell>-nodesc.script".
      ASSERT_EQ(Run("vel completion " + s + " > " + Sq(Script(s))).status, 0);
      ASSERT_EQ(Run("vel completion " + s + " --no-descriptions > " + Sq(Script(s + "-nodesc"))).status, 0);
    }
    // The name _vel is what the fromFpath zsh case finds when zsh-init.zsh puts this folder in
    // front of fpath.
    fs::copy_file(Script("zsh"), dir_ / "fpath" / "_vel");
  }

  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  struct Ran {
    // Stays -1 when popen fails or the command does not exit normally, for example when killed by
    // a signal.
    int status = -1;
    std::string out;
  };

  // Runs a shell command in the work folder with the sample first on PATH.
  static Ran Run(const std::string& command, const std::string& env = "") {
    // env is spliced in unquoted ahead of timeout, so callers must quote its values themselves, as
    // the zsh test does with Sq. timeout 30 bounds a hung shell. stderr is appended to one shared
    // file so it never mixes into the captured stdout.
    std::string full = "cd " + Sq((dir_ / "work").string()) + " && PATH=" + Sq((dir_ / "bin").string()) +
                       ":\"$PATH\" " + env + " timeout 30 " + command + " 2>>" + Sq((dir_ / "stderr").string());
    Ran r;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // For example, "bash-nodesc" maps to <dir>/bash-nodesc.script.
  static std::string Script(const std::string& name) { return (dir_ / (name + ".script")).string(); }

  // Looks the shell up with command -v under sh, using the same PATH as Run, so a missing zsh or
  // fish skips its test instead of failing it.
  static bool Have(const std::string& shell) { return Run("sh -c " + Sq("command -v " + shell) + " >/dev/null").status == 0; }

  static fs::path dir_;
};

fs::path Shells::dir_;

// Expected bash output with descriptions: the names are padded to one column and followed by the
// description in parentheses, one candidate per line.
const Lines kRootDescribed = {
    "completion  (Generate the autocompletion script for the specified shell)",
    "doctor      (Check developer tool availability)",
    "help        (Help about any command)",
    "login       (Sign in to the platform)",
    "platform    (Platform commands)",
    "rules       (Argument rule under test)",
};

TEST_F(Shells, Bash) {
  struct Case {
    std::string script, line;
    Lines words, want;
  };
  // Each case gives the script, the full line (COMP_LINE), the words as bash would split them
  // (COMP_WORDS) and the expected COMPREPLY. The last word is the one being completed, so "vel "
  // ends with an empty word.
  const Case cases[] = {
      {"bash", "vel pl", {"vel", "pl"}, {"platform"}},
      {"bash", "vel ", {"vel", ""}, kRootDescribed},
      {"bash-nodesc", "vel ", {"vel", ""}, {"completion", "doctor", "help", "login", "platform", "rules"}},
      {"bash", "vel platform proj", {"vel", "platform", "proj"}, {"projects"}},
      {"bash", "vel platform projects list --j", {"vel", "platform", "projects", "list", "--j"}, {"--json"}},
      // Bash splits "--profile=stage" at "="; the script joins the pieces again.
      {"bash", "vel --profile=stage pl", {"vel", "--profile", "=", "stage", "pl"}, {"platform"}},
      {"bash", "vel --profile=stage platform pro", {"vel", "--profile", "=", "stage", "platform", "pro"}, {"projects"}},
      {"bash", "vel platform projects list --output=", {"vel", "platform", "projects", "list", "--output", "="}, {}},
      {"bash", "vel doctor af", {"vel", "doctor", "af"}, {}},  // left to bash's own file names
      {"bash", "vel se", {"vel", "se"}, {}},                   // hidden
      {"bash", "vel nope ", {"vel", "nope", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The argument order matches the harness: $1 is the script to source, the next is the line,
    // and the rest become COMP_WORDS.
    std::string cmd = "bash --norc --noprofile " + Sq((dir_ / "bash-harness.sh").string()) + " " + Sq(Script(c.script)) +
                      " " + Sq(c.line);
    for (const auto& w : c.words) cmd += " " + Sq(w);
    Ran r = Run(cmd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), c.want);
  }
  Ran r = Run("bash --norc --noprofile -c " + Sq("source " + Sq(Script("bash")) + " && complete -p vel"));
  // -o default makes bash fall back to its own file names when the function offers nothing, which
  // is why "vel doctor af" expects empty output here.
  EXPECT_EQ(r.out, "complete -o default -F __vel_complete vel\n");
}

TEST_F(Shells, Zsh) {
  if (!Have("zsh")) GTEST_SKIP() << "zsh is not installed";
  struct Case {
    std::string script, line;
    bool fromFpath;
    Lines want;
  };
  // The harness starts an interactive zsh on a pseudo terminal, loads zsh-init.zsh and waits for
  // its ready file. It types the line and a tab, then clears the line and waits for the done file.
  // The expected lines are what the wrapped compadd appended: the matches first, then the display
  // strings passed with -d, or "<files>" when _files was called.
  const Case cases[] = {
      {"zsh", "vel pl", false, {"platform", "platform  -- Platform commands"}},
      {"zsh-nodesc", "vel pl", false, {"platform"}},
      {"zsh", "vel --profile=x platform p", false, {"projects", "projects  -- Manage projects"}},
      {"zsh", "vel platform projects list --j", false, {"--json", "--json  -- Print JSON"}},
      {"zsh",
       "vel completion ",
       false,
       {"bash", "fish", "powershell", "zsh", "bash        -- Generate the autocompletion script for bash",
        "fish        -- Generate the autocompletion script for fish",
        "powershell  -- Generate the autocompletion script for powershell",
        "zsh         -- Generate the autocompletion script for zsh"}},
      {"zsh", "vel doctor af", false, {"<files>"}},
      {"zsh", "vel platform projects list --output=a", false, {"<files>"}},
      // Installed as _vel in a folder of fpath, as its help text suggests.
      {"zsh", "vel platform p", true, {"projects", "projects  -- Manage projects"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // One output file serves all cases; the harness deletes it and the ready and done markers
    // before each run.
    std::string env = "VEL_SCRIPT=" + Sq(Script(c.script)) + " VEL_OUT=" + Sq((dir_ / "zsh-out").string());
    // With VEL_FPATH set, zsh-init.zsh loads the script through compinit and fpath instead of
    // sourcing VEL_SCRIPT.
    if (c.fromFpath) env += " VEL_FPATH=" + Sq((dir_ / "fpath").string());
    Ran r = Run("zsh -f " + Sq((dir_ / "zsh-harness.zsh").string()) + " " + Sq((dir_ / "zsh-init.zsh").string()) +
                    " " + Sq(c.line),
                env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), c.want);
  }
}

TEST_F(Shells, Fish) {
  if (!Have("fish")) GTEST_SKIP() << "fish is not installed";
  struct Case {
    std::string script, line;
    Lines want;
  };
  // complete -C prints each candidate on its own line, with a tab before the description when the
  // script has one.
  const Case cases[] = {
      {"fish", "vel pl", {"platform\tPlatform commands"}},
      {"fish-nodesc", "vel pl", {"platform"}},
      {"fish", "vel --profile=x platform p", {"projects\tManage projects"}},
      {"fish", "vel platform projects list --j", {"--json\tPrint JSON"}},
      {"fish",
       "vel completion ",
       {"bash\tGenerate the autocompletion script for bash", "fish\tGenerate the autocompletion script for fish",
        "powershell\tGenerate the autocompletion script for powershell",
        "zsh\tGenerate the autocompletion script for zsh"}},
      {"fish", "vel doctor af", {"afile.txt"}},  // nothing of ours: file names
      {"fish", "vel completion af", {}},         // the command wants no file names
      {"fish", "vel se", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Two levels of quoting: the outer Sq is for sh, and the inner ones keep the script path and
    // the line as single words for fish.
    Ran r = Run("fish -N -c " + Sq("source " + Sq(Script(c.script)) + "; complete -C " + Sq(c.line)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), c.want);
  }
}

}  // namespace
