/*
 * Tests reading .tool-versions and bringing the listed tools into place. Parsing and the small
 * version helpers are checked on text first. EnsureToolVersions then runs on a fake Windows
 * workstation, where a RunnerStub answers the nvm, fvm and hvm runs and PATH is read back
 * afterwards. It also runs on Linux with real files: asdf installs each tool, or, without asdf,
 * the version a tool on PATH reports decides whether a warning is printed. Chrome detection and
 * loading .env files into EXPO_PUBLIC_ variables close the file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/bootstrap.h"
#include "bootstrap/internal.h"
#include "core/fileview.h"
#include "core/strings.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using support::EnvMap;
using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

using support::kInfo;
using support::kWarn;
// Prefix of error lines on stderr, alongside kInfo and kWarn.
const std::string kError = "\u274C ";

TEST(ToolVersionsFile, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ToolVersion> want;
  };
  // Lines with a single field are skipped, and fields past the second are ignored, so a trailing #
  // comment drops out. \r, tabs and runs of blanks end or separate fields.
  const Case cases[] = {
      {"the usual file",
       "nodejs 20.11.0\n# a comment\n\nflutter 3.19.0-stable\r\nhugo   0.125.0\npython\t3.12.1\n",
       {{"nodejs", "20.11.0"}, {"flutter", "3.19.0-stable"}, {"hugo", "0.125.0"}, {"python", "3.12.1"}}},
      {"one field is skipped, further fields ignored", "nodejs\nnodejs 20.11.0 # pinned\n", {{"nodejs", "20.11.0"}}},
      {"only comments", "# nothing\n  # here\n", {}},
      {"blanks around", "  ruby 3.3.0  ", {{"ruby", "3.3.0"}}},
  };
  support::RunnerStub stub;
  for (const auto& c : cases) {
    FakeFiles files(core::PathStyle::Unix);
    files.File("/r/.tool-versions", c.text);
    auto h = HostOver(core::ProcessContext(), {}, files, "linux", stub);
    auto got = parseToolVersions(h, "/r/.tool-versions");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  FakeFiles files(core::PathStyle::Unix);
  // One line of 65537 characters, one past 64 KiB, fails the whole read even though a valid line
  // comes first.
  files.File("/r/.tool-versions", "nodejs 20\n" + std::string(64 * 1024 + 1, 'x') + "\n");
  auto h = HostOver(core::ProcessContext(), {}, files, "linux", stub);
  auto got = parseToolVersions(h, "/r/.tool-versions");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read /r/.tool-versions: line longer than 64 KiB");
}

TEST(ToolVersionsFile, VersionForms) {
  // After trimming, one trailing channel suffix is cut; a bare channel name is left alone.
  EXPECT_EQ(normalizeFvmFlutterVersion("3.19.0-stable"), "3.19.0");
  EXPECT_EQ(normalizeFvmFlutterVersion(" 3.20.0-beta "), "3.20.0");
  EXPECT_EQ(normalizeFvmFlutterVersion("3.21.0-dev-stable"), "3.21.0-dev");  // one suffix only
  EXPECT_EQ(normalizeFvmFlutterVersion("stable"), "stable");
  // hvm gets a leading v if it is missing, and /extended appended.
  EXPECT_EQ(hvmVersionArg("0.125.0"), "v0.125.0/extended");
  EXPECT_EQ(hvmVersionArg("v0.125.0"), "v0.125.0/extended");
  // Only letters, digits and . _ + - pass. A version with anything else, slash and blank included,
  // fails, and so does an empty one.
  for (const char* ok : {"20.11.0", "v20", "3.19.0+hotfix.1", "lts_iron-x"}) EXPECT_TRUE(safeBatchVersion(ok)) << ok;
  for (const char* bad : {"", "20&calc", "1|x", "a b", "%PATH%", "1^2", "x\"", "lts/iron", "(1)"}) {
    EXPECT_FALSE(safeBatchVersion(bad)) << bad;
  }
}

// A Windows workstation with nvm (home D:\nvm, active link D:\nodejs), fvm
// from Chocolatey and hvm in the local application data.
struct Workstation10 {
  // nvm's settings point to D:\nvm, which has v20.11.0 installed and npm on the link; fvm and hvm
  // sit where the bootstrap finds them.
  Workstation10() {
    files.File("C:\\Users\\dev\\AppData\\Roaming\\nvm\\settings.txt", "root: D:\\nvm\r\n");
    files.File("D:\\nvm\\settings.txt", "root: D:\\nvm\npath: D:\\nodejs\n");
    files.File("D:\\nvm\\nvm.exe").Dir("D:\\nvm\\v20.11.0").File("D:\\nodejs\\npm.cmd");
    files.File("C:\\ProgramData\\chocolatey\\bin\\fvm.exe");
    files.File("C:\\Users\\dev\\AppData\\Local\\hvm\\hvm.exe");
    files.Dir("C:\\Windows");
  }
  void Versions(const std::string& text) { files.File("C:\\repo\\.tool-versions", text); }
  // Every call builds a new host and Workstation from the current files and env, so changes made
  // in a case's setup take effect. The repo is passed with a forward slash.
  Result<void> Run(std::string* err = nullptr, List* path = nullptr) {
    auto h = HostOver(ip.Context(), env, files, "win32", stub);
    Workstation ws(h);
    Result<void> r;
    auto run = ip.Run([&] { r = EnsureToolVersions(ws, "C:/repo"); });
    if (err != nullptr) *err = run.err;
    if (path != nullptr) *path = core::Split(h.Env().Getenv("PATH"), ";");
    return r;
  }
  EnvMap env = {{"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\dev"},
                {"PATH", "C:\\Windows"}};
  FakeFiles files;
  support::InProcess ip;
  support::RunnerStub stub{ip.Context()};
};

TEST(ToolVersionsWindows, EveryManagerInFileOrder) {
  Workstation10 m;
  m.Versions("nodejs 20.11.0\n# pinned\n\nflutter 3.19.0-stable\nhugo 0.125.0\npython 3.12.1\n");
  List order;
  // Each managed run reads no input and writes to the inherited stdout; its command line is
  // recorded in order.
  auto note = [&](const executil::Command& cmd) {
    order.push_back(cmd.Line());
    EXPECT_EQ(cmd.in, executil::Stream::Null);
    EXPECT_EQ(cmd.out, executil::Stream::Inherit);
  };
  m.stub.Register(R"(^D:\\nvm\\nvm\.exe install 20\.11\.0$)").Inspect(note);
  m.stub.Register(R"(^D:\\nvm\\nvm\.exe use 20\.11\.0$)").Inspect(note);
  // 3.19.0-stable reaches fvm as 3.19.0, and fvm use adds --force.
  m.stub.Register(R"(fvm\.exe install 3\.19\.0$)").Inspect(note);
  m.stub.Register(R"(fvm\.exe use 3\.19\.0 --force$)").Inspect(note);
  m.stub.Register(R"(hvm\.exe use v0\.125\.0/extended$)").Inspect(note);
  std::string err;
  List path;
  ASSERT_TRUE(m.Run(&err, &path));
  // Five runs: nvm install and use, fvm install and use, hvm use. python has no Windows manager
  // and only warns.
  EXPECT_EQ(order.size(), 5u);
  EXPECT_EQ(err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kWarn +
                     "No Windows bootstrap configured for plugin \"python\"\n" + kInfo + "Tool versions ready\n");
  ASSERT_FALSE(path.empty());
  // The nvm version folder goes to the front of PATH.
  EXPECT_EQ(path[0], "D:\\nvm\\v20.11.0");
}

TEST(ToolVersionsWindows, FailuresThatStopAndThatWarn) {
  struct Case {
    const char* name;
    std::string versions;
    std::function<void(Workstation10&)> setup;
    std::string result;  // "ok" or the error
    std::string err;     // standard error after the first line
    std::string front;   // the first PATH entry afterwards, when checked
  };
  const std::string ready = kInfo + "Tool versions ready\n";
  // These stop the run with an error: a failing nvm install, a missing npm, a missing fvm, or an
  // unsafe version for a batch-file fvm. Failing use commands and an unsafe hvm version only warn,
  // and then the ready line is left out.
  const Case cases[] = {
      {"nvm use fails: the version folder still comes first", "nodejs 20.11.0\n",
       [](auto& m) {
         m.stub.Register("nvm.exe install");
         m.stub.Register("nvm.exe use").Exits(5);
       },
       "ok", kWarn + "nvm use 20.11.0 failed (exit status 5); using version directory directly\n", "D:\\nvm\\v20.11.0"},
      {"the folder without the v", "nodejs v21.0.0\n",
       [](auto& m) {
         // Only D:\nvm\21.0.0 exists, so it is used even though the file says v21.0.0.
         m.files.Dir("D:\\nvm\\21.0.0");
         m.stub.Register("nvm.exe install v21.0.0");
         m.stub.Register("nvm.exe use v21.0.0");
       },
       "ok", ready, "D:\\nvm\\21.0.0"},
      {"nvm install fails: nothing after it runs", "nodejs 20.11.0\nflutter 3.19.0\n",
       [](auto& m) { m.stub.Register("nvm.exe install").Exits(1); }, "exit status 1", "", ""},
      {"no npm after activation", "nodejs 20.11.0\n",
       [](auto& m) {
         // With the files cleared, nvm is found in the roaming folder, but no npm exists anywhere
         // after use.
         m.files = FakeFiles();
         m.files.File("C:\\Users\\dev\\AppData\\Roaming\\nvm\\nvm.exe").Dir("C:\\Users\\dev\\AppData\\Roaming\\nvm\\v20.11.0");
         m.files.File("C:\\repo\\.tool-versions", "nodejs 20.11.0\n");
         m.stub.Register("nvm.exe install");
         m.stub.Register("nvm.exe use");
       },
       "npm not found after activating nodejs 20.11.0: not found: npm", "", ""},
      {"fvm missing", "flutter 3.19.0\n", [](auto& m) { m.files = FakeFiles(); m.files.File("C:\\repo\\.tool-versions", "flutter 3.19.0\n"); },
       "not found: fvm", "", ""},
      {"fvm and hvm use fail: warnings, no ready line", "flutter 3.19.0\nhugo v0.125.0\n",
       [](auto& m) {
         m.stub.Register("fvm.exe install");
         m.stub.Register("fvm.exe use").Exits(1);
         m.stub.Register(R"(hvm\.exe use v0\.125\.0/extended$)").Exits(2);
       },
       "ok", kWarn + "fvm use 3.19.0 failed (exit status 1)\n" + kWarn + "hvm use v0.125.0/extended failed (exit status 2)\n",
       ""},
      {"a batch-file hvm gets the version with its own /extended", "hugo 0.125.0\n",
       [](auto& m) {
         // Only a batch-file hvm exists; a safe version gets the same argument that hvm.exe would.
         m.files = FakeFiles();
         m.files.File("C:\\Users\\dev\\AppData\\Local\\hvm\\hvm.cmd");
         m.files.File("C:\\repo\\.tool-versions", "hugo 0.125.0\n");
         m.stub.Register(R"(^C:\\Users\\dev\\AppData\\Local\\hvm\\hvm\.cmd use v0\.125\.0/extended$)");
       },
       "ok", ready, ""},
      {"a batch-file hvm is not handed what cmd.exe would run", "hugo 0.125.0&calc\n",
       [](auto& m) {
         // The version contains &, so the hvm.bat run is skipped with a warning and the bootstrap
         // still succeeds.
         m.files = FakeFiles();
         m.files.File("C:\\Users\\dev\\AppData\\Local\\hvm\\hvm.bat");
         m.files.File("C:\\repo\\.tool-versions", "hugo 0.125.0&calc\n");
       },
       "ok",
       kWarn + "hvm use v0.125.0&calc/extended failed (version \"0.125.0&calc\" for hvm holds characters that cmd.exe "
               "would interpret; only letters, digits and . _ + - are allowed)\n",
       ""},
      {"a batch-file fvm is not handed what cmd.exe would run", "flutter 3.19.0&calc\n",
       [](auto& m) {
         // fvm.bat in the Pub cache bin folder is found. Its unsafe version stops the run, unlike
         // the warning hvm gets.
         m.files = FakeFiles();
         m.files.File("C:\\Users\\dev\\AppData\\Local\\Pub\\Cache\\bin\\fvm.bat");
         m.files.File("C:\\repo\\.tool-versions", "flutter 3.19.0&calc\n");
       },
       "version \"3.19.0&calc\" for fvm holds characters that cmd.exe would interpret; only letters, digits and . _ + - "
       "are allowed",
       "", ""},
  };
  for (const auto& c : cases) {
    Workstation10 m;
    m.Versions(c.versions);
    c.setup(m);
    std::string err;
    List path;
    auto r = m.Run(&err, &path);
    EXPECT_EQ(r ? "ok" : r.error().Message(), c.result) << c.name;
    // Every case starts with the same opening line, so only what follows it differs.
    EXPECT_EQ(err, kInfo + "Ensuring tool versions from .tool-versions...\n" + c.err) << c.name;
    if (!c.front.empty()) {
      ASSERT_FALSE(path.empty()) << c.name;
      EXPECT_EQ(path[0], c.front) << c.name;
    }
  }
}

TEST(ToolVersions, NoFileOrNoEntries) {
  Workstation10 m;
  std::string err;
  // With no file, only a warning is printed and the bootstrap succeeds.
  EXPECT_TRUE(m.Run(&err));
  EXPECT_EQ(err, kWarn + "No .tool-versions found, skipping tool bootstrap\n");
  m.Versions("# only a comment\n");
  // A file without entries prints nothing, not even the opening line.
  EXPECT_TRUE(m.Run(&err));
  EXPECT_EQ(err, "");
  m.files = FakeFiles();  // a folder by that name is read, and fails
  m.files.Dir("C:\\repo\\.tool-versions");
  auto r = m.Run(&err);
  ASSERT_FALSE(r);
  // The error shows the path with backslashes, although the repo was passed as C:/repo.
  EXPECT_EQ(r.error().Message(), "read C:\\repo\\.tool-versions: is a directory");
}

TEST(ToolVersions, AsdfElsewhere) {
  support::TempDir home;
  // asdf is on PATH and ~/.asdf/shims exists, so each tool is installed with asdf and the shims
  // folder goes to the front of PATH.
  support::WriteFile(home / "bin" / "asdf", "#!/bin/sh\n", 0755);
  std::filesystem::create_directories(home / ".asdf" / "shims");
  support::WriteFile(home / "repo" / ".tool-versions", "nodejs 20.11.0\npython 3.12.1\n");
  const EnvMap env = {{"HOME", home.Str()}, {"PATH", (home / "bin").string()}};
  {
    support::RunnerStub stub;
    stub.Register(R"(asdf install nodejs 20\.11\.0$)");
    stub.Register(R"(asdf install python 3\.12\.1$)");
    support::InProcess ip;
    auto h = HostOver(ip.Context(), env, core::RealFiles(), "linux", stub);
    Workstation ws(h);
    auto run = ip.Run([&] { EXPECT_TRUE(EnsureToolVersions(ws, (home / "repo").string())); });
    EXPECT_EQ(run.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kInfo + "Tool versions ready\n");
    EXPECT_TRUE(h.Env().Getenv("PATH").starts_with((home / ".asdf" / "shims").string() + ":"));
  }
  {
    support::RunnerStub stub;
    // The first failing install ends the run, with an error that names the asdf command.
    stub.Register(R"(asdf install nodejs)").Exits(1);
    support::InProcess ip;
    auto h = HostOver(ip.Context(), env, core::RealFiles(), "linux", stub);
    Workstation ws(h);
    Result<void> r;
    ip.Run([&] { r = EnsureToolVersions(ws, (home / "repo").string()); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "asdf install nodejs 20.11.0: exit status 1");
  }
  support::RunnerStub stub;
  support::InProcess ip;
  // PATH leads to a folder that does not exist, so asdf is not found. Each tool gets its own
  // warning, success is returned, and no ready line is printed.
  auto h = HostOver(ip.Context(), {{"HOME", home.Str()}, {"PATH", (home / "none").string()}}, core::RealFiles(),
                    "linux", stub);
  Workstation ws(h);
  auto run = ip.Run([&] { EXPECT_TRUE(EnsureToolVersions(ws, (home / "repo").string())); });
  EXPECT_EQ(run.err, kInfo + "Ensuring tool versions from .tool-versions...\n" + kWarn +
                         "asdf was not found; install nodejs 20.11.0 yourself\n" + kWarn +
                         "asdf was not found; install python 3.12.1 yourself\n");
}

// Without asdf, a tool that PATH already has at the version asked for needs
// nothing from the user; a different version, a missing tool or one that
// cannot say keeps the warning.
TEST(ToolVersions, WithoutAsdfTheVersionOnPathCounts) {
  struct Case {
    const char* name;
    std::string line;     // of .tool-versions
    std::string program;  // put on PATH; empty: none
    std::string answer;   // what `program <version argument>` prints
    int status;           // and its exit status
    bool warns;
  };
  // The version must match exactly: 3.12.10 does not satisfy 3.12.1. A v prefix on either side is
  // ignored, flutter's channel suffix is dropped and hugo's +extended build still counts. A tool
  // that exits non-zero, or whose plugin has no check, keeps the warning.
  const Case cases[] = {
      {"node at that version", "nodejs 20.20.2", "node", "v20.20.2\n", 0, false},
      {"node at another version", "nodejs 20.20.2", "node", "v18.19.1\n", 0, true},
      {"no node", "nodejs 20.20.2", "", "", 0, true},
      {"node that fails", "nodejs 20.20.2", "node", "v20.20.2\n", 3, true},
      {"a version written with v", "nodejs v20.20.2", "node", "v20.20.2\n", 0, false},
      {"python at that version", "python 3.12.1", "python3", "Python 3.12.1\n", 0, false},
      {"python at another version", "python 3.12.1", "python3", "Python 3.12.10\n", 0, true},
      {"no python", "python 3.12.1", "", "", 0, true},
      {"flutter of the stable channel", "flutter 3.19.0-stable", "flutter",
       "Flutter 3.19.0 \u2022 channel stable \u2022 https://github.com/flutter/flutter.git\n", 0, false},
      {"hugo extended", "hugo 0.125.0", "hugo", "hugo v0.125.0-a6b3d1+extended linux/amd64 BuildDate=2024\n", 0,
       false},
      {"a plugin nobody asks", "ruby 3.3.0", "ruby", "", 0, true},
  };
  for (const auto& c : cases) {
    support::TempDir home;
    std::filesystem::create_directories(home / "bin");
    support::WriteFile(home / "repo" / ".tool-versions", c.line + "\n");
    support::RunnerStub stub;
    if (!c.program.empty()) {
      // The file only has to exist so the lookup finds it; the stub answers the actual run.
      support::WriteFile(home / "bin" / c.program, "#!/bin/sh\n", 0755);
      if (c.program != "ruby") {
        // hugo is asked with "version" and the others with "--version"; ruby is never asked.
        const std::string argument = c.program == "hugo" ? "version" : "--version";
        // The leading slash and the trailing $ make the pattern match only this program's path
        // with that argument.
        stub.Register("/" + c.program + " " + argument + "$").Prints(c.answer).Exits(c.status);
      }
    }
    support::InProcess ip;
    auto h = HostOver(ip.Context(), {{"HOME", home.Str()}, {"PATH", (home / "bin").string()}}, core::RealFiles(),
                      "linux", stub);
    Workstation ws(h);
    auto run = ip.Run([&] { EXPECT_TRUE(EnsureToolVersions(ws, (home / "repo").string())) << c.name; });
    const auto fields = core::Fields(c.line);
    EXPECT_EQ(run.err, kInfo + "Ensuring tool versions from .tool-versions...\n" +
                           (c.warns ? kWarn + "asdf was not found; install " + fields[0] + " " + fields[1] + " yourself\n"
                                    : kInfo + "Tool versions ready\n"))
        << c.name;
  }
  // A go-style word is not taken as a version, a trailing dot is dropped, and text without digits
  // gives nothing.
  EXPECT_EQ(versionInOutput("go version go1.22.1 linux/amd64"), "");
  EXPECT_EQ(versionInOutput("v20."), "20");
  EXPECT_EQ(versionInOutput("node\n"), "");
}

TEST(Chrome, Locations) {
  struct Case {
    const char* name;
    EnvMap env;
    std::vector<std::string> files;
    bool want;
  };
  // Chrome counts in Google\Chrome\Application under ProgramFiles or LOCALAPPDATA, or as
  // chrome.exe on PATH. An empty ProgramFiles does not make the relative path count, and
  // ProgramFiles(x86) alone, with no file, finds nothing.
  const Case cases[] = {
      {"Program Files", {{"ProgramFiles", "C:\\PF"}}, {"C:\\PF\\Google\\Chrome\\Application\\chrome.exe"}, true},
      {"per user", {{"LOCALAPPDATA", "C:\\L"}}, {"C:\\L\\Google\\Chrome\\Application\\chrome.exe"}, true},
      {"on PATH", {{"PATH", "C:\\bin"}, {"PATHEXT", ".EXE"}}, {"C:\\bin\\chrome.exe"}, true},
      {"an empty variable is no folder", {{"ProgramFiles", ""}}, {"Google\\Chrome\\Application\\chrome.exe"}, false},
      {"nowhere", {{"ProgramFiles(x86)", "C:\\PF86"}}, {}, false},
  };
  support::RunnerStub stub;
  for (const auto& c : cases) {
    FakeFiles files;
    for (const auto& f : c.files) files.File(f);
    auto h = HostOver(core::ProcessContext(), c.env, files, "win32", stub);
    EXPECT_EQ(ChromeInstalled(h), c.want) << c.name;
  }
}

TEST(Chrome, LinuxBrowserOnPath) {
  support::RunnerStub stub;
  support::TempDir bin;
  support::InProcess ip;
  // The PATH folder starts out empty, so no browser is found.
  auto h = HostOver(ip.Context(), {{"PATH", bin.Str()}}, core::RealFiles(), "linux", stub);
  Result<void> r;
  auto run = ip.Run([&] { r = EnsureChrome(h); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "google chrome is not installed");
  // The user sees an error line and a hint, while the returned error carries a shorter, lowercase
  // message.
  EXPECT_EQ(run.err, kError + "Google Chrome is not installed.\n" + kInfo +
                         "Open the Velmora app and install Google Chrome from the developer tools list.\n");
  // The same host finds chromium once it appears, so the lookup is made on each call.
  support::WriteFile(bin / "chromium", "#!/bin/sh\n", 0755);
  EXPECT_TRUE(EnsureChrome(h));
}

TEST(ExpoEnv, FilesIntoTheEnvironment) {
  support::RunnerStub stub;
  FakeFiles files(core::PathStyle::Unix);
  // Keys and values are trimmed and split at the first '=', with quotes kept. Comments, lines
  // without '=' and an empty key are skipped.
  files.File("/repo/.env", "API_URL=local\nEXPO_PUBLIC_MODE=dev\n# EXPO_PUBLIC_X=1\nnot a pair\n =empty key\n");
  files.File("/etc/shared.env", " URL = \"https://x\" = y \n");
  files.Dir("/repo/broken.env");
  // EXPO_PUBLIC_MODE starts as prod, and the file's dev replaces it.
  auto h = HostOver(core::ProcessContext(), {{"EXPO_PUBLIC_MODE", "prod"}}, files, "linux", stub);
  // Relative names are read from the repo and absolute ones as given; a missing file is skipped
  // without error.
  ASSERT_TRUE(ApplyExpoEnvFiles(h, "/repo", {".env", "missing.env", "/etc/shared.env"}));
  // Keys gain the EXPO_PUBLIC_ prefix unless they already have it, and Changes lists them in the
  // order they were set.
  EXPECT_EQ(h.Env().Changes(),
            (List{"EXPO_PUBLIC_API_URL=local", "EXPO_PUBLIC_MODE=dev", "EXPO_PUBLIC_URL=\"https://x\" = y"}));
  auto r = ApplyExpoEnvFiles(h, "/repo", {"broken.env"});
  ASSERT_FALSE(r);
  // A directory in place of a file is a read error.
  EXPECT_EQ(r.error().Message(), "read /repo/broken.env: is a directory");
}

}  // namespace
}  // namespace vel::bootstrap
