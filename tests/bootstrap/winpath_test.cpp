/*
 * Tests the Windows path helpers used at bootstrap. Pure string functions clean, split, convert
 * and deduplicate path entries. Host-based lookups read an EnvMap and a FakeFiles tree through
 * HostOver, built on the "win32" platform with a RunnerStub. The pure tests loop over tables of
 * inputs and expected outputs. The host tests build a file tree and environment, then check which
 * folders, settings and executable candidates come out. FullMachine supplies a shared environment
 * where every prefix folder exists, so the prefix and candidate tests differ only in the extra
 * folders or variables they add.
 */
#include "bootstrap/winpath.h"

#include <gtest/gtest.h>

#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using support::EnvMap;
using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

// Only absolute results survive: a drive path with a root, or a UNC path. Blanks are trimmed, "."
// and ".." resolve, and slashes become backslashes, so "D:/nvm/./x/..//" becomes "D:\nvm".
// Drive-relative "C:nvm" and rooted-but-driveless "\nvm" give empty, as do names that clean to a
// relative path.
TEST(SanitizeNvmPath, OnlyCleanAbsolutePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"  D:\\nvm  ", "D:\\nvm"},
      {"D:/nvm/./x/..//", "D:\\nvm"},
      {"\\\\server\\share\\nvm", "\\\\server\\share\\nvm"},
      {"C:/", "C:\\"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a\\..", ""},  // cleans to "."
      {"nvm", ""},
      {"..\\nvm", ""},
      {"C:nvm", ""},
      {"\\nvm", ""},
  };
  // Streaming the input into the failure message names the failing row, since the loop gives no
  // other label.
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeNvmPath(in), want) << in;
}

TEST(ParseNvmSettings, SplitsAtTheFirstColon) {
  // Keys are trimmed and lowercased ("  PATH " becomes "path") and values are trimmed, with a CRLF
  // ending handled too. A line is dropped if it has no colon, an empty key or an empty value. A
  // repeated key keeps its last value, so root ends as E:\later.
  auto s = parseNvmSettings(
      "root: D:\\nvm\r\n"
      "  PATH : C:\\Program Files\\nodejs  \n"
      "arch: 64\n"
      "no colon here\n"
      ": leading colon\n"
      "empty:\n"
      "   : \n"
      "root: E:\\later\n");
  EXPECT_EQ(s, (std::map<std::string, std::string>{
                   {"root", "E:\\later"}, {"path", "C:\\Program Files\\nodejs"}, {"arch", "64"}}));
  EXPECT_TRUE(parseNvmSettings("").empty());
}

TEST(SplitWindowsPathEnv, ListsAndMsysForms) {
  struct Case {
    const char* in;
    List want;
  };
  // MSYS lists (colon-separated, /c/... form) and native lists (semicolon-separated) are both
  // accepted. MSYS-only folders such as /usr/bin and /mingw64/bin have no drive and are dropped.
  // Blank entries vanish, and a later duplicate that differs only in case or a trailing backslash,
  // such as "C:\A\", is dropped after the first.
  const Case cases[] = {
      {"/c/Users/dev/bin:/usr/bin:/d/tools", {"C:\\Users\\dev\\bin", "D:\\tools"}},
      {"C:\\a;/d/b;;C:\\A\\", {"C:\\a", "D:\\b", "C:\\A"}},
      {"/c/Windows/system32:/usr/bin", {"C:\\Windows\\system32"}},
      {"/mingw64/bin:/c/x//y/", {"C:\\x\\y"}},
      {"  ", {}},
      {" C:\\x ; c:/y/./z ", {"C:\\x", "c:\\y\\z"}},
      {"/c/", {"C:\\"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWindowsPathEnv(c.in), c.want) << c.in;
}

TEST(ConvertUnixPath, EntryAndListRules) {
  // An entry converts only when its first segment is a single letter. That letter is uppercased
  // and repeated or trailing slashes are removed, so " /d//a///b/ " gives "D:\a\b". A bare "/c"
  // with no path after it gives empty, as do /usr/bin, a digit segment and a path without a
  // leading slash.
  const std::pair<const char*, const char*> entries[] = {
      {"/c/Users/dev", "C:\\Users\\dev"}, {" /d//a///b/ ", "D:\\a\\b"}, {"/c", ""},
      {"/usr/bin", ""},                   {"/1/x", ""},                 {"c/x", ""},
  };
  for (const auto& [in, want] : entries) EXPECT_EQ(convertUnixPathEntry(in), want) << in;
  // Drive segments in either case and MSYS roots such as /mingw64, /usr and /bin make a string
  // count as Unix-style. An unknown root like /opt does not. A string containing a Windows drive
  // path is rejected even when it also holds an MSYS entry.
  const std::pair<const char*, bool> looks[] = {
      {"/c/x", true},    {"/D/x", true},     {"/mingw64/bin", true}, {"/usr/bin:/x", true},
      {"/bin", true},    {"C:\\x;/c/y", false}, {"C:\\x", false},     {"/opt/x", false},
  };
  for (const auto& [in, want] : looks) EXPECT_EQ(looksLikeUnixPathList(in), want) << in;
}

TEST(UniquePathEntries, FirstCleanedFormWins) {
  // Each folder keeps its first spelling. Later entries that differ only in case, surrounding
  // blanks or a trailing backslash are dropped, and empty or blank entries are removed rather than
  // kept once.
  EXPECT_EQ(uniquePathEntries({"C:\\a", "D:\\b", "C:\\A", " c:\\a\\ ", "", "  "}), (List{"C:\\a", "D:\\b"}));
  EXPECT_EQ(uniquePathEntries({"C:\\x", "c:\\X\\", "C:\\y"}), (List{"C:\\x", "C:\\y"}));
  // Elsewhere letter case makes a different folder.
  EXPECT_EQ(uniquePathEntries({"/opt/A", "/opt/a", "/opt/a/"}, core::PathStyle::Unix), (List{"/opt/A", "/opt/a"}));
}

TEST(NvmVersionDirectoryNames, WithAndWithoutV) {
  // The v-prefixed name comes first, then the bare one. A leading v is stripped before trimming,
  // so "v 18 " gives v18 and 18. Input that is empty once the v is gone yields no names.
  EXPECT_EQ(nvmVersionDirectoryNames("20.11.0"), (List{"v20.11.0", "20.11.0"}));
  EXPECT_EQ(nvmVersionDirectoryNames("v20.11.0"), (List{"v20.11.0", "20.11.0"}));
  EXPECT_EQ(nvmVersionDirectoryNames("v 18 "), (List{"v18", "18"}));
  EXPECT_TRUE(nvmVersionDirectoryNames("v").empty());
  EXPECT_TRUE(nvmVersionDirectoryNames("").empty());
}

// With no variables set, the Program Files folders and the chocolatey bin fall back to fixed C:
// paths. The per-user folders return empty rather than inventing a profile.
TEST(BaseFolders, Fallbacks) {
  support::RunnerStub stub;
  FakeFiles files;
  auto bare = HostOver(core::ProcessContext(), {}, files, "win32", stub);
  EXPECT_EQ(windowsProgramFiles(bare), "C:\\Program Files");
  EXPECT_EQ(windowsProgramFilesX86(bare), "C:\\Program Files (x86)");
  EXPECT_EQ(windowsLocalAppData(bare), "");
  EXPECT_EQ(windowsAppData(bare), "");
  EXPECT_EQ(windowsUserProfile(bare), "");
  EXPECT_EQ(windowsChocolateyBin(bare), "C:\\ProgramData\\chocolatey\\bin");

  // USERPROFILE alone fills LocalAppData and AppData as AppData\Local and AppData\Roaming below
  // it. ProgramData is trimmed before chocolatey\bin is appended.
  auto profile = HostOver(core::ProcessContext(), {{"USERPROFILE", "C:\\Users\\dev"}, {"ProgramData", " D:\\data "}},
                          files, "win32", stub);
  EXPECT_EQ(windowsLocalAppData(profile), "C:\\Users\\dev\\AppData\\Local");
  EXPECT_EQ(windowsAppData(profile), "C:\\Users\\dev\\AppData\\Roaming");
  EXPECT_EQ(windowsChocolateyBin(profile), "D:\\data\\chocolatey\\bin");

  // ChocolateyInstall supplies the bin folder directly, HOME stands in for USERPROFILE after
  // trimming, and a drive root given as LOCALAPPDATA is returned as is.
  auto set = HostOver(core::ProcessContext(),
                      {{"ChocolateyInstall", "E:\\choco"}, {"HOME", " C:\\home "}, {"LOCALAPPDATA", "L:\\"}}, files,
                      "win32", stub);
  EXPECT_EQ(windowsChocolateyBin(set), "E:\\choco\\bin");
  EXPECT_EQ(windowsUserProfile(set), "C:\\home");
  EXPECT_EQ(windowsLocalAppData(set), "L:\\");
}

TEST(NvmLocation, HomeAndLinkFromSettings) {
  support::RunnerStub stub;
  const EnvMap roaming = {{"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"}, {"ProgramFiles", "C:\\PF"}};
  struct Case {
    const char* name;
    EnvMap extra;
    std::string rootSettings;  // settings.txt of the roaming nvm folder
    std::string homeSettings;  // settings.txt of D:\nvm
    std::string wantHome, wantLink;
  };
  // The home is NVM_HOME when it is absolute and exists. Otherwise it is the root line of the
  // roaming nvm\settings.txt when that folder exists, else the roaming nvm folder itself. The link
  // is an absolute path line from the home's settings.txt, then an absolute NVM_SYMLINK, then
  // ProgramFiles\nodejs.
  const Case cases[] = {
      {"root and path from the files", {}, "root: D:\\nvm\n", "path: D:\\nodejs\n", "D:\\nvm", "D:\\nodejs"},
      {"no path line: absolute NVM_SYMLINK", {{"NVM_SYMLINK", "E:\\link"}}, "root: D:\\nvm\n", "", "D:\\nvm",
       "E:\\link"},
      {"relative settings path ignored", {{"NVM_SYMLINK", "rel\\link"}}, "root: D:\\nvm\n", "path: nodejs\n",
       "D:\\nvm", "C:\\PF\\nodejs"},
      {"root missing: the roaming folder itself", {}, "root: D:\\missing\n", "",
       "C:\\Users\\dev\\AppData\\Roaming\\nvm", "C:\\PF\\nodejs"},
      {"relative NVM_HOME ignored", {{"NVM_HOME", "."}}, "root: D:\\nvm\n", "", "D:\\nvm", "C:\\PF\\nodejs"},
      {"NVM_HOME wins when it exists", {{"NVM_HOME", "D:\\nvm\\"}}, "root: X:\\other\n", "path: D:\\nodejs\n",
       "D:\\nvm", "D:\\nodejs"},
  };
  for (const auto& c : cases) {
    // A fresh FakeFiles per case keeps one case's settings from leaking into the next. D:\nvm
    // exists in every case, so only the settings and NVM_HOME decide whether it is chosen.
    FakeFiles files;
    files.File("C:\\Users\\dev\\AppData\\Roaming\\nvm\\settings.txt", c.rootSettings);
    files.Dir("D:\\nvm");
    // An empty homeSettings leaves D:\nvm without a settings.txt, so the link must come from
    // NVM_SYMLINK or the Program Files fallback.
    if (!c.homeSettings.empty()) files.File("D:\\nvm\\settings.txt", c.homeSettings);
    EnvMap env = roaming;
    for (const auto& [k, v] : c.extra) env[k] = v;
    auto h = HostOver(core::ProcessContext(), env, files, "win32", stub);
    EXPECT_EQ(windowsNvmHome(h), c.wantHome) << c.name;
    EXPECT_EQ(windowsNvmSymlink(h), c.wantLink) << c.name;
    // Configuring writes the resolved values into NVM_HOME and NVM_SYMLINK, so the environment
    // must match what the two getters just returned.
    ensureWindowsNvmConfigured(h);
    EXPECT_EQ(h.Env().Getenv("NVM_HOME"), c.wantHome) << c.name;
    EXPECT_EQ(h.Env().Getenv("NVM_SYMLINK"), c.wantLink) << c.name;
  }
}

// With no settings file and no NVM_HOME the home is empty, yet an absolute NVM_SYMLINK is still
// reported. Configuration then records no environment changes, and no version folders are listed.
TEST(NvmLocation, NothingFoundChangesNothing) {
  support::RunnerStub stub;
  FakeFiles files;
  auto h = HostOver(core::ProcessContext(), {{"NVM_SYMLINK", "E:\\link"}}, files, "win32", stub);
  EXPECT_EQ(windowsNvmHome(h), "");
  EXPECT_EQ(windowsNvmSymlink(h), "E:\\link");
  ensureWindowsNvmConfigured(h);
  EXPECT_TRUE(h.Env().Changes().empty());
  EXPECT_TRUE(nvmInstalledVersionDirectories(h).empty());
}

TEST(NvmLocation, InstalledVersionFolders) {
  support::RunnerStub stub;
  FakeFiles files;
  // Only folders named as versions count: vnext and nodejs are skipped, and so is the file v9.9.9.
  // Both v and V prefixes qualify, and full paths come back in the order shown.
  files.Dir("D:\\nvm\\v20.11.0").Dir("D:\\nvm\\V18.1.0").Dir("D:\\nvm\\vnext").Dir("D:\\nvm\\nodejs");
  files.File("D:\\nvm\\v9.9.9").File("D:\\nvm\\settings.txt");
  auto h = HostOver(core::ProcessContext(), {{"NVM_HOME", "D:\\nvm"}}, files, "win32", stub);
  EXPECT_EQ(nvmInstalledVersionDirectories(h), (List{"D:\\nvm\\V18.1.0", "D:\\nvm\\v20.11.0"}));
}

TEST(DartCandidates, WinGetPackagesAndFvm) {
  support::RunnerStub stub;
  FakeFiles files;
  const std::string pkgs = "C:\\L\\Microsoft\\WinGet\\Packages";
  // A WinGet package folder counts only when its name marks it as Dart and it holds dart-sdk\bin.
  // Other lacks the name, dart-empty lacks the bin folder and dartfile is a file. The fvm default
  // bin under USERPROFILE follows.
  files.Dir(pkgs + "\\Google.DartSDK_x\\dart-sdk\\bin").Dir(pkgs + "\\Other\\dart-sdk\\bin");
  files.Dir(pkgs + "\\dart-empty").File(pkgs + "\\dartfile");
  files.Dir("C:\\Users\\dev\\fvm\\default\\bin");
  auto h = HostOver(core::ProcessContext(), {{"LOCALAPPDATA", "C:\\L"}, {"USERPROFILE", "C:\\Users\\dev"}}, files,
                    "win32", stub);
  EXPECT_EQ(windowsDartSdkBinCandidates(h),
            (List{pkgs + "\\Google.DartSDK_x\\dart-sdk\\bin", "C:\\Users\\dev\\fvm\\default\\bin"}));
}

// A workstation where every folder of the prefix table exists.
struct FullMachine {
  // Creates every listed folder, plus a settings.txt whose path line sets the nvm link to
  // D:\nodejs.
  FullMachine() {
    for (const char* d : {"D:\\nodejs", "D:\\nvm", "C:\\PF\\nodejs", "C:\\PF\\nvm", "C:\\X86\\nodejs",
                          "C:\\PF\\Dart\\dart-sdk\\bin", "C:\\tools\\dart-sdk\\bin", "C:\\PF\\Git\\cmd",
                          "C:\\PF\\Git\\bin", "C:\\PF\\Git\\usr\\bin", "C:\\PF\\CMake\\bin", "C:\\PF\\nuget",
                          "C:\\PF\\Docker\\Docker\\resources\\bin", "C:\\L\\Microsoft\\WinGet\\Packages\\Dart\\dart-sdk\\bin",
                          "C:\\L\\vel-cli", "C:\\L\\hvm", "C:\\L\\Microsoft\\WinGet\\Links", "C:\\L\\Pub\\Cache\\bin",
                          "C:\\L\\nvm", "C:\\L\\vel\\tools", "C:\\R\\npm", "C:\\R\\nvm", "C:\\U\\fvm\\default\\bin",
                          "C:\\U\\scoop\\shims", "C:\\choco\\bin", "S:\\scoop\\shims", "C:\\sdk"}) {
      files.Dir(d);
    }
    files.File("D:\\nvm\\settings.txt", "path: D:\\nodejs\n");
  }
  // Each base variable points at a short root so expected paths stay readable. SCOOP is padded
  // with blanks to show it is trimmed before use.
  EnvMap env = {{"ProgramFiles", "C:\\PF"},          {"ProgramFiles(x86)", "C:\\X86"}, {"LOCALAPPDATA", "C:\\L"},
                {"APPDATA", "C:\\R"},                {"USERPROFILE", "C:\\U"},        {"ChocolateyInstall", "C:\\choco"},
                {"SCOOP", " S:\\scoop "},            {"NVM_HOME", "D:\\nvm"},         {"ANDROID_HOME", "C:\\sdk"}};
  FakeFiles files;
};

// Android SDK subfolders are added only here. The expected list fixes the exact order: node and
// nvm folders, Program Files tools, WinGet and fvm, per-user tools under LocalAppData and AppData,
// both scoop shims and chocolatey, then the SDK tools.
TEST(WindowsPathPrefixes, TheTwentyRowsInOrder) {
  support::RunnerStub stub;
  FullMachine m;
  for (const char* d : {"C:\\sdk\\emulator", "C:\\sdk\\platform-tools", "C:\\sdk\\cmdline-tools\\latest\\bin",
                        "C:\\sdk\\cmdline-tools\\current\\bin"}) {
    m.files.Dir(d);
  }
  auto h = HostOver(core::ProcessContext(), m.env, m.files, "win32", stub);
  EXPECT_EQ(windowsPathPrefixes(h),
            (List{"D:\\nodejs", "D:\\nvm", "C:\\PF\\nodejs", "C:\\PF\\nvm", "C:\\X86\\nodejs",
                  "C:\\PF\\Dart\\dart-sdk\\bin", "C:\\tools\\dart-sdk\\bin", "C:\\PF\\Git\\cmd", "C:\\PF\\Git\\bin",
                  "C:\\PF\\Git\\usr\\bin", "C:\\PF\\CMake\\bin", "C:\\PF\\nuget",
                  "C:\\PF\\Docker\\Docker\\resources\\bin", "C:\\L\\Microsoft\\WinGet\\Packages\\Dart\\dart-sdk\\bin",
                  "C:\\U\\fvm\\default\\bin", "C:\\L\\vel-cli", "C:\\L\\hvm", "C:\\L\\Microsoft\\WinGet\\Links",
                  "C:\\L\\Pub\\Cache\\bin", "C:\\L\\nvm", "C:\\L\\vel\\tools", "C:\\R\\npm", "C:\\R\\nvm",
                  "C:\\U\\scoop\\shims", "C:\\choco\\bin", "S:\\scoop\\shims", "C:\\sdk\\emulator",
                  "C:\\sdk\\platform-tools", "C:\\sdk\\cmdline-tools\\latest\\bin",
                  "C:\\sdk\\cmdline-tools\\current\\bin"}));
}

TEST(WindowsPathPrefixes, OnlyExistingAbsoluteFolders) {
  support::RunnerStub stub;
  FakeFiles files;
  files.Dir("C:\\Program Files\\Git\\cmd").Dir("rel\\nodejs");
  files.File("C:\\tools\\dart-sdk\\bin");  // a file, not a folder
  // A relative ProgramFiles(x86) must not match the rel\nodejs folder, and a file where a folder
  // is expected is skipped. Only Git\cmd under the default Program Files remains.
  auto h = HostOver(core::ProcessContext(), {{"ProgramFiles(x86)", "rel"}}, files, "win32", stub);
  EXPECT_EQ(windowsPathPrefixes(h), (List{"C:\\Program Files\\Git\\cmd"}));
}

TEST(KnownCandidates, ByToolName) {
  support::RunnerStub stub;
  FullMachine m;
  m.files.Dir("D:\\nvm\\v20.11.0");
  m.env["NVM_SYMLINK"] = "D:\\nodejs";
  auto h = HostOver(core::ProcessContext(), m.env, m.files, "win32", stub);
  struct Case {
    const char* tool;
    List want;
  };
  // Each tool has its own folders and file names, and npm and node also take the NVM_HOME version
  // folders after the fixed ones. An unknown name such as git, or NPM in capitals, gives an empty
  // list.
  const Case cases[] = {
      {"vel", {"C:\\L\\vel-cli\\vel.exe"}},
      {"fvm",
       {"C:\\choco\\bin\\fvm.exe", "C:\\choco\\bin\\fvm.bat", "C:\\choco\\bin\\fvm.cmd", "C:\\L\\Pub\\Cache\\bin\\fvm.bat",
        "C:\\L\\Pub\\Cache\\bin\\fvm.cmd", "C:\\L\\Pub\\Cache\\bin\\fvm", "C:\\L\\Pub\\Cache\\bin\\fvm.exe",
        "C:\\U\\scoop\\shims\\fvm.exe", "C:\\U\\scoop\\shims\\fvm"}},
      {"hvm", {"C:\\L\\hvm\\hvm.exe"}},
      {"npm", {"D:\\nodejs\\npm.cmd", "C:\\PF\\nodejs\\npm.cmd", "C:\\R\\npm\\npm.cmd", "D:\\nvm\\v20.11.0\\npm.cmd"}},
      {"nvm", {"D:\\nvm\\nvm.exe", "C:\\L\\nvm\\nvm.exe", "C:\\R\\nvm\\nvm.exe", "C:\\PF\\nvm\\nvm.exe"}},
      {"dart",
       {"C:\\PF\\Dart\\dart-sdk\\bin\\dart.exe", "C:\\tools\\dart-sdk\\bin\\dart.exe",
        "C:\\L\\Microsoft\\WinGet\\Packages\\Dart\\dart-sdk\\bin\\dart.exe", "C:\\U\\fvm\\default\\bin\\dart.exe"}},
      {"node",
       {"D:\\nodejs\\node.exe", "C:\\PF\\nodejs\\node.exe", "C:\\X86\\nodejs\\node.exe", "C:\\L\\nvm\\nodejs\\node.exe",
        "D:\\nvm\\v20.11.0\\node.exe"}},
      {"flutter",
       {"C:\\U\\fvm\\default\\bin\\flutter.bat", "C:\\U\\fvm\\default\\bin\\flutter.cmd",
        "C:\\U\\fvm\\default\\bin\\flutter.exe"}},
      {"git", {}},
      {"NPM", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsKnownExecutableCandidates(h, c.tool), c.want) << c.tool;
}

TEST(KnownCandidates, NeverRelativeToTheWorkingFolder) {
  support::RunnerStub stub;
  FakeFiles files;
  // Relative NVM_HOME, NVM_SYMLINK and ProgramFiles are all rejected, and no user profile is set,
  // so nvm, npm and flutter get no candidates. fvm still gets the fixed chocolatey fallback.
  auto h = HostOver(core::ProcessContext(), {{"NVM_HOME", "."}, {"NVM_SYMLINK", "rel"}, {"ProgramFiles", "pf"}}, files,
                    "win32", stub);
  EXPECT_EQ(windowsKnownExecutableCandidates(h, "nvm"), List{});
  EXPECT_EQ(windowsKnownExecutableCandidates(h, "npm"), List{});
  EXPECT_EQ(windowsKnownExecutableCandidates(h, "flutter"), List{});
  EXPECT_EQ(windowsKnownExecutableCandidates(h, "fvm"), (List{"C:\\ProgramData\\chocolatey\\bin\\fvm.exe",
                                                              "C:\\ProgramData\\chocolatey\\bin\\fvm.bat",
                                                              "C:\\ProgramData\\chocolatey\\bin\\fvm.cmd"}));
}

}  // namespace
}  // namespace vel::bootstrap
