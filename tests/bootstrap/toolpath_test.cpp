/*
 * Tests how the Workstation handles tools on a developer machine. It rebuilds PATH from a captured
 * base plus known tool folders, resolves executables in a fixed order, runs tools and npm in a
 * folder, and decides from file times whether npm install is needed. Most cases use a fake Windows
 * machine whose nvm settings point to D:\nvm and D:\nodejs, with runs answered by a RunnerStub. A
 * Linux fixture repeats the rebuild and exec paths with real files and a real shell, and in one
 * test a real npm.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/bootstrap.h"
#include "core/strings.h"
#include "executil/host.h"
#include "support/support.h"

namespace vel::bootstrap {
namespace {

using support::EnvMap;
using support::FakeFiles;
using support::HostOver;
using List = std::vector<std::string>;

// Splits on ';', the separator the Windows hosts use.
List PathOf(const executil::Host& h) { return core::Split(h.Env().Getenv("PATH"), ";"); }

// A Windows machine with Git for Windows and an nvm set up under the roaming folder.
// The host and the stub write to proc's streams.
struct WindowsMachine {
  WindowsMachine() {
    // Only folders that exist can become PATH prefixes; C:\x and C:\y serve as plain PATH entries.
    files.Dir("C:\\Program Files\\Git\\cmd").Dir("C:\\x").Dir("C:\\y");
    // nvm's roaming settings name D:\nvm as its root, and the settings there name the active link
    // D:\nodejs. Both feed the prefixes and the NVM_ variables.
    files.File("C:\\Users\\dev\\AppData\\Roaming\\nvm\\settings.txt", "root: D:\\nvm\r\n");
    files.File("D:\\nvm\\settings.txt", "root: D:\\nvm\npath: D:\\nodejs\n");
    files.Dir("D:\\nodejs");
  }
  executil::Host MakeHost(const std::string& path) {
    // Each host gets a copy of env with its own PATH, so no case leaks into another.
    EnvMap e = env;
    e["PATH"] = path;
    return HostOver(proc.Context(), e, files, "win32", stub);
  }
  EnvMap env = {{"APPDATA", "C:\\Users\\dev\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\dev"}};
  support::InProcess proc;
  FakeFiles files;
  support::RunnerStub stub{proc.Context()};
};

TEST(Rebuild, WindowsBaseAndPrefixes) {
  struct Case {
    const char* name;
    std::string path;
    List base;  // what follows the prefixes
  };
  // Duplicates are compared without case and without a trailing backslash, and the first spelling
  // is kept. MSYS /c/... entries become drive paths while /usr/bin is dropped. A base entry equal
  // to a prefix is left out.
  const Case cases[] = {
      {"duplicates in other case and with a trailing separator", "C:\\x;c:\\X\\;C:\\y", {"C:\\x", "C:\\y"}},
      {"MSYS form keeps only the drive entries", "/c/Windows/system32:/usr/bin", {"C:\\Windows\\system32"}},
      {"a prefix already on PATH is not repeated", "c:\\program files\\git\\CMD;C:\\y", {"C:\\y"}},
  };
  for (const auto& c : cases) {
    WindowsMachine m;
    auto h = m.MakeHost(c.path);
    Workstation ws(h);
    ws.refreshWindowsPath();
    // The prefixes come first, in this order: nvm link, nvm root, Git's cmd folder, the roaming
    // nvm folder.
    List want = {"D:\\nodejs", "D:\\nvm", "C:\\Program Files\\Git\\cmd", "C:\\Users\\dev\\AppData\\Roaming\\nvm"};
    want.insert(want.end(), c.base.begin(), c.base.end());
    EXPECT_EQ(PathOf(h), want) << c.name;
    EXPECT_EQ(h.Env().Getenv("NVM_HOME"), "D:\\nvm") << c.name;
    EXPECT_EQ(h.Env().Getenv("NVM_SYMLINK"), "D:\\nodejs") << c.name;
  }
}

TEST(Rebuild, StartsAgainFromTheCapturedBase) {
  WindowsMachine m;
  m.files.Dir("C:\\jdk\\bin").Dir("C:\\sdk");
  m.env["ANDROID_HOME"] = "C:\\sdk";
  auto h = m.MakeHost("C:\\x");
  Workstation ws(h);
  ws.refreshWindowsPath();
  // The first rebuild fixes the base, and ANDROID_HOME is kept as given.
  const List first = PathOf(h);
  EXPECT_EQ(h.Env().Getenv("ANDROID_HOME"), "C:\\sdk");

  // Another part puts the JDK in front; the next rebuild drops it again.
  h.Env().Setenv("PATH", "C:\\jdk\\bin;" + h.Env().Getenv("PATH"));
  // The rebuild ignores the PATH it finds and starts again from that base.
  ws.refreshWindowsPath();
  EXPECT_EQ(PathOf(h), first);

  // Blanks and a trailing backslash are trimmed, and an empty entry is ignored. A repeated folder,
  // compared without case, moves to the front in the spelling given last.
  ws.rememberWindowsPathFront(" C:\\jdk\\bin\\ ");
  ws.rememberWindowsPathFront("D:\\nvm\\v20.11.0");
  ws.rememberWindowsPathFront("");
  ws.rememberWindowsPathFront("c:\\JDK\\bin");  // again: moves to the front, in its new spelling
  EXPECT_EQ(ws.FrontEntries(), (List{"c:\\JDK\\bin", "D:\\nvm\\v20.11.0"}));
  ws.refreshWindowsPath();
  // The remembered entries, newest first, go in front of the captured base.
  List want = ws.FrontEntries();
  want.insert(want.end(), first.begin(), first.end());
  EXPECT_EQ(PathOf(h), want);
}

TEST(Resolve, WindowsOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string tool, want;  // want empty: not found
  };
  // For node and npm, the active nvm link is tried before PATH. Git's cmd folder is searched even
  // though it is not on PATH. flutter, with no fvm default, falls to PATH, where .bat counts
  // although PATHEXT is unset. A folder named hugo.exe is not an executable.
  const Case cases[] = {
      {"node from the active nvm link before PATH", {"D:\\nodejs\\node.exe", "C:\\x\\node.exe"}, "node",
       "D:\\nodejs\\node.exe"},
      {"flutter without an fvm default: the search path", {"C:\\y\\flutter.bat"}, "flutter", "C:\\y\\flutter.bat"},
      {"npm of the link", {"D:\\nodejs\\npm.cmd", "C:\\x\\npm.cmd"}, "npm", "D:\\nodejs\\npm.cmd"},
      {"git on the Git prefix", {"C:\\Program Files\\Git\\cmd\\git.exe"}, "git",
       "C:\\Program Files\\Git\\cmd\\git.exe"},
      {"a folder named like the tool is no file", {"C:\\x\\hugo.exe\\readme"}, "hugo", ""},
  };
  for (const auto& c : cases) {
    WindowsMachine m;
    for (const auto& f : c.files) m.files.File(f);
    auto h = m.MakeHost("C:\\x;C:\\y");
    Workstation ws(h);
    auto got = ws.ResolveExecutable(c.tool);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      // The lookup error names the tool, and CommandExists agrees with it.
      EXPECT_EQ(got.error().Message(), "not found: " + c.tool);
      EXPECT_FALSE(ws.CommandExists(c.tool));
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

TEST(Resolve, ExtensionFallbackWithoutPathext) {
  WindowsMachine m;
  // PATHEXT lists only .EXE, yet gradlew.bat is still found.
  m.env["PATHEXT"] = ".EXE";
  m.files.File("C:\\y\\gradlew.bat");
  auto h = m.MakeHost("C:\\y");
  Workstation ws(h);
  EXPECT_EQ(ws.ResolveExecutable("gradlew").value_or(""), "C:\\y\\gradlew.bat");
}

TEST(ExecTool, WindowsRunsTheResolvedPathWithTheRebuiltPath) {
  WindowsMachine m;
  m.files.File("D:\\nodejs\\npm.cmd");
  // The child runs in the given folder with inherited streams, is not killed on interrupt, and
  // gets the rebuilt PATH through extraEnv.
  m.stub.Register(R"(^D:\\nodejs\\npm\.cmd run dev -- --port 3000$)").Inspect([](const executil::Command& cmd) {
    EXPECT_EQ(cmd.dir, "C:\\repo");
    EXPECT_EQ(cmd.in, executil::Stream::Inherit);
    EXPECT_EQ(cmd.out, executil::Stream::Inherit);
    EXPECT_EQ(cmd.err, executil::Stream::Inherit);
    EXPECT_FALSE(cmd.killOnInterrupt);
    bool rebuilt = false;
    for (const auto& kv : cmd.extraEnv) rebuilt |= kv.starts_with("PATH=D:\\nodejs;D:\\nvm;");
    EXPECT_TRUE(rebuilt);
  });
  // npm run and npm exec put their arguments after "--"; run start:dev with no arguments still
  // ends in "--".
  m.stub.Register(R"(^D:\\nodejs\\npm\.cmd exec -- astro dev --port 4321 --host$)").Exits(3);
  m.stub.Register(R"(^D:\\nodejs\\npm\.cmd run start:dev --$)");
  auto h = m.MakeHost("C:\\x");
  Workstation ws(h);
  EXPECT_TRUE(ws.ExecNPMRun("C:\\repo", "dev", {"--port", "3000"}));
  auto failed = ws.ExecNPMExec("C:\\repo", "astro", {"dev", "--port", "4321", "--host"});
  ASSERT_FALSE(failed);
  // The tool's own non-zero exit comes back as kExitError with its status, not as a fatal error.
  EXPECT_TRUE(failed.error().Is(executil::kExitError));
  EXPECT_EQ(failed.error().Status(), 3);
  EXPECT_FALSE(failed.error().Is(kFatal));
  EXPECT_TRUE(ws.ExecNPMRun("C:\\repo", "start:dev"));
}

TEST(ExecTool, MissingToolIsFatal) {
  WindowsMachine m;
  auto h = m.MakeHost("C:\\x");
  Workstation ws(h);
  // ExecTool turns a failed lookup into a fatal error with status 1 and a message of its own.
  auto r = ws.ExecTool("C:\\repo", "hugo", {"server"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kFatal));
  EXPECT_EQ(r.error().Status(), 1);
  EXPECT_EQ(r.error().Message(), "Required tool \"hugo\" was not found.");
  // runWindowsTool reports the lookup itself.
  auto tool = ws.runWindowsTool("fvm", {"install", "3.19.0"});
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error().Message(), "not found: fvm");
}

TEST(NPMInstall, ByModificationTimes) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> modules, pkg, lock;
    bool want;
  };
  // Install is needed when node_modules is missing, or when package.json or package-lock.json is
  // strictly newer than it. Equal times count as up to date, and no manifests at all need nothing.
  const Case cases[] = {
      {"no node_modules", std::nullopt, 5, 5, true},
      {"package.json newer", 5, 6, std::nullopt, true},
      {"package-lock.json touched", 5, 4, 9, true},
      {"up to date", 5, 5, 4, false},
      {"neither file", 5, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    FakeFiles files;
    files.Dir("C:\\repo");
    if (c.modules) files.Dir("C:\\repo\\node_modules").Touch("C:\\repo\\node_modules", *c.modules);
    if (c.pkg) files.File("C:\\repo\\package.json", "{}", *c.pkg);
    if (c.lock) files.File("C:\\repo\\package-lock.json", "{}", *c.lock);
    support::RunnerStub stub;
    auto h = HostOver(core::ProcessContext(), {}, files, "win32", stub);
    Workstation ws(h);
    // The folder ends in a forward slash, and the files are still found.
    EXPECT_EQ(ws.NPMInstallNeeded("C:\\repo/"), c.want) << c.name;
  }
}

TEST(NPMInstall, InstallsOrSaysUpToDate) {
  WindowsMachine m;
  m.files.File("D:\\nodejs\\npm.cmd").File("C:\\repo\\package.json", "{}", 10);
  m.stub.Register(R"(^D:\\nodejs\\npm\.cmd install --no-fund --no-audit$)").Inspect([](const executil::Command& cmd) {
    EXPECT_EQ(cmd.dir, "C:\\repo");
  });
  auto h = m.MakeHost("C:\\x");
  Workstation ws(h);
  auto& proc = m.proc;
  Result<void> r;
  // With no node_modules, the install runs in C:\repo and only the notice is printed.
  auto run = proc.Run([&] { r = ws.NPMInstall("C:\\repo"); });
  EXPECT_TRUE(r);
  EXPECT_EQ(run.err, "\u2139\uFE0F Installing dependencies...\n");

  // node_modules at 20 is newer than package.json at 10, so the second call skips the install.
  m.files.Dir("C:\\repo\\node_modules").Touch("C:\\repo\\node_modules", 20);
  run = proc.Run([&] { r = ws.NPMInstall("C:\\repo"); });
  EXPECT_TRUE(r);
  EXPECT_EQ(run.err, "\u2139\uFE0F Dependencies already up to date, skipping npm install\n");
}

// The Linux forms with real programs.
class LinuxTools : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.Str(); }
  executil::Host MakeHost(const std::string& path, EnvMap extra = {}) {
    // HOME points into the temp folder, and npm's notifier is turned off and its cache moved
    // there, so runs leave nothing in the real home.
    extra["PATH"] = path;
    extra["HOME"] = Root();
    auto h = HostOver(core::ProcessContext(), extra, core::RealFiles(), "linux", executil::SystemRunner());
    h.Env().Setenv("NPM_CONFIG_UPDATE_NOTIFIER", "false");
    h.Env().Setenv("NPM_CONFIG_CACHE", Root() + "/.npm");
    return h;
  }
  support::TempDir dir_;
};

TEST_F(LinuxTools, RebuildPutsFrontAndExistingSdkFoldersFirst) {
  std::filesystem::create_directories(dir_ / "sdk/platform-tools");
  // The empty entry and the duplicate /usr/bin/ with a trailing slash are dropped.
  auto h = MakeHost("/usr/bin::/bin:/usr/bin/", {{"ANDROID_HOME", Root() + "/sdk"}});
  Workstation ws(h);
  ws.rememberWindowsPathFront(Root() + "/node/bin/");
  ws.refreshWindowsPath();
  // The remembered entry loses its trailing slash, and sdk/platform-tools is added only because it
  // exists. ':' separates the entries here.
  EXPECT_EQ(h.Env().Getenv("PATH"), Root() + "/node/bin:" + Root() + "/sdk/platform-tools:/usr/bin:/bin");
  EXPECT_EQ(h.Env().Getenv("ANDROID_SDK_ROOT"), Root() + "/sdk");
  // NVM_HOME stays unset on Linux.
  EXPECT_FALSE(h.Env().LookupEnv("NVM_HOME"));
}

TEST_F(LinuxTools, ExecToolReturnsTheExitAndRunsInTheFolder) {
  // Children inherit the process environment plus the host's changes, so the
  // script names its output file itself.
  support::WriteFile(dir_ / "bin/tool", "#!/bin/sh\npwd > '" + Root() + "/pwd'\nexit \"$1\"\n", 0755);
  // The script records its working folder and exits with its first argument.
  std::filesystem::create_directories(dir_ / "repo");
  auto h = MakeHost(Root() + "/bin:/usr/bin:/bin");
  Workstation ws(h);
  EXPECT_TRUE(ws.ExecTool(Root() + "/repo", "tool", {"0"}));
  EXPECT_EQ(support::ReadFile(dir_ / "pwd"), Root() + "/repo\n");
  auto failed = ws.ExecTool(Root() + "/repo", "tool", {"3"});
  ASSERT_FALSE(failed);
  // The tool's non-zero exit comes back with the plain exit message.
  EXPECT_EQ(failed.error().Message(), "exit status 3");
  auto missing = ws.ExecTool(Root(), "no-such-tool-here", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "Required tool \"no-such-tool-here\" was not found.");
}

TEST_F(LinuxTools, RealNpmGetsTheArgumentForms) {
  const auto repo = dir_ / "repo";
  // record.js appends the arguments it receives as one JSON line, so each run leaves exactly one
  // line.
  support::WriteFile(repo / "record.js",
                     "require('fs').appendFileSync('" + Root() + "/args', JSON.stringify(process.argv.slice(2)) + '\\n')\n");
  support::WriteFile(repo / "package.json",
                     R"({"name":"app","version":"1.0.0","scripts":{"dev":"node record.js","start:dev":"node record.js"}})");
  // This script in node_modules/.bin is what npm exec runs. It calls record.js with "astro" ahead
  // of its own arguments.
  support::WriteFile(repo / "node_modules/.bin/astro",
                     "#!/bin/sh\nnode \"$(dirname \"$0\")/../../record.js\" astro \"$@\"\n", 0755);
  auto h = MakeHost("/usr/bin:/bin");
  Workstation ws(h);
  support::InProcess proc;  // npm's own output goes to the real console
  ASSERT_TRUE(ws.ExecNPMRun(repo.string(), "dev", {"--port", "3000"}));
  ASSERT_TRUE(ws.ExecNPMRun(repo.string(), "start:dev"));
  ASSERT_TRUE(ws.ExecNPMExec(repo.string(), "astro", {"dev", "--port", "4321", "--host"}));
  // npm hands the script whatever follows "--", so dev gets --port 3000 and start:dev gets
  // nothing.
  EXPECT_EQ(support::ReadFile(dir_ / "args"),
            "[\"--port\",\"3000\"]\n[]\n[\"astro\",\"dev\",\"--port\",\"4321\",\"--host\"]\n");
}

}  // namespace
}  // namespace vel::bootstrap
