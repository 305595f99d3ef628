// Running the cross-built vel.exe under Wine from a Linux test: a throw-away
// Windows user whose folders lie in a temporary folder (reached as Z:\ paths)
// and the runs that hand them over through the launcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"

namespace vel::wine {

using namespace std::chrono_literals;

// The Windows build folder (VEL_WINE_BUILD): vel.exe, the launcher and the
// Wine prefix. Empty when unset, and the tests skip.
std::filesystem::path BuildDir();
std::filesystem::path Exe();       // <build>/vel.exe
std::filesystem::path Launcher();  // <build>/tests/wine/wine_launcher.exe: starts what its arguments name
// The Linux home of every Wine run, kept: Wine's desktop process, which the
// runs share, ends when its home goes.
std::filesystem::path LinuxHome();  // <build>/wine-home

// The Windows spelling of a Linux path, through Wine's Z: drive.
std::string WinPath(const std::filesystem::path& p);

// %USERPROFILE% with AppData\Roaming (%APPDATA%), AppData\Local
// (%LOCALAPPDATA%) and Temp (%TEMP%, %TMP%) inside; removed at the end.
class WinHome {
 public:
  // `user` names the profile folder (UTF-8).
  explicit WinHome(std::string user = "user");
  const std::filesystem::path& Root() const { return dir_.Path(); }
  std::filesystem::path Profile() const { return Root() / user_; }
  std::filesystem::path AppData() const { return Profile() / "AppData" / "Roaming"; }
  std::filesystem::path LocalAppData() const { return Profile() / "AppData" / "Local"; }
  std::filesystem::path Temp() const { return Profile() / "Temp"; }
  std::filesystem::path VelDir() const { return AppData() / "vel"; }

  // Every file below Root(), relative to it with "/", sorted.
  std::vector<std::string> Files() const;

  // The environment of a run under Wine; `extra` wins.
  support::EnvMap Env(const support::EnvMap& extra = {}) const;

 private:
  support::TempDir dir_{"vel-wine-"};
  std::string user_;
};

// `exe` (a Windows program) under Wine as the home's user, with the home's
// folders and `extra` in its environment.
support::RunResult Run(const std::filesystem::path& exe, const std::vector<std::string>& args, const WinHome& home,
                       const support::EnvMap& extra = {}, const std::string& input = {},
                       std::chrono::milliseconds timeout = 180s);
// vel.exe started through `parent`, a copy of the launcher under another name.
support::RunResult RunFrom(const std::filesystem::path& parent, const std::vector<std::string>& args,
                           const WinHome& home);
// Run on the build's vel.exe.
support::RunResult Vel(const std::vector<std::string>& args, const WinHome& home, const support::EnvMap& extra = {},
                       const std::string& input = {});
// The same, left running for a conversation on its standard streams.
std::unique_ptr<support::Child> StartVel(const std::vector<std::string>& args, const WinHome& home,
                                         const support::EnvMap& extra = {});
// The run with a pseudo-terminal as its console (what a user sees there):
// the terminal's output with cursor controls and carriage returns left out.
std::string OnConsole(const std::vector<std::string>& args, const WinHome& home, const support::EnvMap& extra = {});

// The Linux build of the tool ($VEL_BINARY) with the same arguments, as the
// reference for what both builds print alike.
support::RunResult LinuxVel(const std::vector<std::string>& args, const support::EnvMap& extra = {},
                            const std::string& input = {});

}  // namespace vel::wine
