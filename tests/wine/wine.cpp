/*
 * Runs the cross-built vel.exe under Wine from Linux tests. Each run goes through the
 * cmake/wine-run script, which gets the launcher, the program's Z: path and the arguments. WinHome
 * creates the profile folders and builds the environment, whose VEL_WINE_SET_* entries the
 * launcher turns into the Windows variables. OnConsole places the run on a pseudo-terminal and
 * strips the terminal controls from its output. LinuxVel runs the Linux build with the same
 * arguments as a reference.
 */
#include "wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vel::wine {
namespace fs = std::filesystem;

namespace {

// The script lies at <tests>/../cmake/wine-run.
fs::path WineRun() { return support::TestsDir().parent_path() / "cmake" / "wine-run"; }

// The launcher comes first, then the Windows path of the program to start, then its arguments.
// RunFrom passes a renamed copy of the launcher instead of the default.
std::vector<std::string> LaunchArgs(const fs::path& exe, const std::vector<std::string>& args,
                                    const fs::path& launcher = Launcher()) {
  std::vector<std::string> all{launcher.string(), WinPath(exe)};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Wraps the word in single quotes and turns each ' inside into '\'', so "it's" becomes 'it'\''s'.
std::string ShellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Leaves out the terminal's control sequences (CSI and OSC) and carriage returns.
std::string Visible(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // The loop stops on the CSI's final byte in '@'..'~' (or the OSC's BEL below), and the for's
      // ++i then steps past it.
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
      while (i < s.size() && s[i] != '\a') ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// An empty path here makes the tests skip.
fs::path BuildDir() {
  const char* dir = std::getenv("VEL_WINE_BUILD");
  return dir != nullptr ? fs::path(dir) : fs::path();
}

fs::path Exe() { return BuildDir() / "vel.exe"; }
fs::path Launcher() { return BuildDir() / "tests" / "wine" / "wine_launcher.exe"; }
fs::path LinuxHome() { return BuildDir() / "wine-home"; }

// Makes the path absolute, then flips the slashes and adds the drive: /tmp/a/b becomes Z:\tmp\a\b.
std::string WinPath(const fs::path& p) {
  std::string s = fs::absolute(p).string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return "Z:" + s;
}

// Creates the three folders at once, and with them the profile, so the variables handed to the
// launcher name folders that exist.
WinHome::WinHome(std::string user) : user_(std::move(user)) {
  for (const auto& dir : {AppData(), LocalAppData(), Temp()}) fs::create_directories(dir);
}

// Directories are left out, so the folders the constructor makes do not show, and a home nothing
// wrote to yields an empty list.
std::vector<std::string> WinHome::Files() const {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(Root())) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), Root()).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// TEMP and TMP both name Temp(). Any key in `extra`, including a VEL_WINE_SET_* one, replaces the
// default.
support::EnvMap WinHome::Env(const support::EnvMap& extra) const {
  support::EnvMap env{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", LinuxHome().string()},
      {"LANG", "C.UTF-8"},
      {"WINEPREFIX", (BuildDir() / "wine").string()},
      {"WINEDEBUG", "-all"},
      {"VEL_CLI_DISABLE_AUTO_UPDATE", "1"},
      // The launcher turns these into the variables themselves.
      {"VEL_WINE_SET_USERPROFILE", WinPath(Profile())},
      {"VEL_WINE_SET_APPDATA", WinPath(AppData())},
      {"VEL_WINE_SET_LOCALAPPDATA", WinPath(LocalAppData())},
      {"VEL_WINE_SET_TEMP", WinPath(Temp())},
      {"VEL_WINE_SET_TMP", WinPath(Temp())},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

support::RunResult Run(const fs::path& exe, const std::vector<std::string>& args, const WinHome& home,
                       const support::EnvMap& extra, const std::string& input, std::chrono::milliseconds timeout) {
  // A timeout marks the test failed, but the result is still returned for the caller's own checks.
  auto r = support::RunBinary(WineRun().string(), LaunchArgs(exe, args), home.Env(extra), input, timeout);
  EXPECT_FALSE(r.timedOut) << "timed out under Wine; stderr:\n" << r.err;
  return r;
}

support::RunResult RunFrom(const fs::path& parent, const std::vector<std::string>& args, const WinHome& home) {
  auto r = support::RunBinary(WineRun().string(), LaunchArgs(Exe(), args, parent), home.Env(), {}, 180s);
  EXPECT_FALSE(r.timedOut) << "timed out under Wine; stderr:\n" << r.err;
  return r;
}

support::RunResult Vel(const std::vector<std::string>& args, const WinHome& home, const support::EnvMap& extra,
                       const std::string& input) {
  return Run(Exe(), args, home, extra, input);
}

std::unique_ptr<support::Child> StartVel(const std::vector<std::string>& args, const WinHome& home,
                                         const support::EnvMap& extra) {
  auto child = std::make_unique<support::Child>(WineRun().string(), LaunchArgs(Exe(), args), home.Env(extra));
  EXPECT_TRUE(child->Started()) << child->StartError();
  return child;
}

// `script -qec` runs the command on a pseudo-terminal and exits with the command's status, with
// /dev/null as its typescript. The command is one shell string, hence each word is quoted.
std::string OnConsole(const std::vector<std::string>& args, const WinHome& home, const support::EnvMap& extra) {
  std::string command = ShellQuoted(WineRun().string());
  for (const auto& a : LaunchArgs(Exe(), args)) command += " " + ShellQuoted(a);
  auto r = support::RunBinary("/usr/bin/script", {"-qec", command, "/dev/null"}, home.Env(extra), {}, 180s);
  EXPECT_FALSE(r.timedOut) << "timed out under Wine; output:\n" << r.out;
  return Visible(r.out);
}

// Each call uses a fresh TempHome, so no Linux run sees state from an earlier one.
support::RunResult LinuxVel(const std::vector<std::string>& args, const support::EnvMap& extra,
                            const std::string& input) {
  support::TempHome home;
  support::EnvMap env = home.Env();
  for (const auto& [k, v] : extra) env[k] = v;
  return support::RunBinary(support::VelBinary(), args, env, input);
}

}  // namespace vel::wine
