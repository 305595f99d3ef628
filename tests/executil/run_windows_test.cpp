// The CreateProcess runner on its real target: statuses, streams, the command
// line a child's C runtime splits, batch files through cmd.exe, folders,
// environment, cancellation. The child is child_probe_windows.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "executil/executil.h"
#include "core/format.h"
#include "executil/fixture.h"

namespace vel::executil {
namespace {

using Args = std::vector<std::string>;

const std::string kProbe = VEL_CHILD_PROBE;
const std::string kTool = VEL_INTERACTIVE_PROBE;  // a tool that runs its arguments interactively

Args Steps(std::initializer_list<std::string> steps) { return Args(steps); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(RunWindows, OutputAndExitStatuses) {
  struct Case {
    Args steps;
    std::string out;  // on success
    std::string err;  // error text; empty: success
    int status;
  };
  const Case cases[] = {
      {Steps({"out", "x"}), "x", "", 0},
      // Output arrives as written: no line-end translation on the way.
      {Steps({"out", "  a\r\n\n"}), "  a\r\n\n", "", 0},
      {Steps({"err", "bad", "exit", "3"}), "", "exit status 3: bad", 3},
      {Steps({"out", "o", "err", "line one\ntwo\n", "exit", "1"}), "", "exit status 1: line one\ntwo\n", 1},
      // A crash's NTSTATUS is shown in hex, as the system reports it.
      {Steps({"exit", "0xC0000005"}), "", "exit status 0xc0000005: ", static_cast<int>(0xC0000005u)},
      // Standard input is the null device: reading it ends at once.
      {Steps({"cat", "out", "done"}), "done", "", 0},
  };
  for (const auto& c : cases) {
    const std::string name = c.steps[0] + " " + c.steps[1];
    auto got = SystemRunner().Capture("", kProbe, c.steps);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.out) << name;
    } else {
      ASSERT_FALSE(got) << name << " gave " << *got;
      EXPECT_EQ(got.error().Message(), c.err) << name;
      EXPECT_TRUE(got.error().Is(kExitError));
      EXPECT_EQ(got.error().Status(), c.status) << name;
    }
  }
}

TEST(RunWindows, LargeOutputOnBothStreamsDoesNotBlock) {
  // Standard error first and far beyond a pipe's buffer: reading one stream to
  // its end before the other would hang.
  Args steps = {"fill", "err", "3000000", "e", "fill", "out", "2500000", "o", "fill", "err", "1000", "E"};
  auto ok = SystemRunner().Capture("", kProbe, steps);
  ASSERT_TRUE(ok) << ok.error().Message().substr(0, 200);
  EXPECT_EQ(*ok, std::string(2500000, 'o'));
  steps.insert(steps.end(), {"exit", "4"});
  auto failed = SystemRunner().Capture("", kProbe, steps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "exit status 4: " + std::string(3000000, 'e') + std::string(1000, 'E'));
}

TEST(RunWindows, ArgumentsReachTheChildAsGiven) {
  // Each argument must come out of the child's command-line splitter unchanged:
  // spaces, quotes, backslashes before a quote or at the end, text outside ASCII.
  const Args cases[] = {
      {"plain", "a b", "", "tab\there"},
      {"\"", "x\"y z", "\\\"a", "a\\\"b", "\"\""},
      {"a\\", "a\\\\", "a b\\", "a b\\\\", "\\\\server\\share\\"},
      {"C:\\Program Files\\x\\", "C:\\dir\\"},
      {"ünï ✅", "%PATH%", "*", "a&b|c<d>e^", " lead", "trail "},
  };
  for (const auto& args : cases) {
    Args steps = {"args"};
    steps.insert(steps.end(), args.begin(), args.end());
    std::string want;
    for (const auto& a : args) want += "[" + a + "]\n";
    auto got = SystemRunner().Capture("", kProbe, steps);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
}

TEST(RunWindows, ProgramInAFolderWithSpacesAndNonASCIIName) {
  testing::TempDir dir;
  const std::string folder = dir / "Pröbe dir ✅";
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  const std::string copy = folder + "\\probe.exe";
  std::filesystem::copy_file(std::filesystem::u8path(kProbe), std::filesystem::u8path(copy));
  auto got = SystemRunner().Capture("", copy, {"args", "x"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "[x]\n");
  // Found through PATH as well, the folder quoted inside the list.
  testing::TestContext ctx({{"PATH", "C:\\nowhere;\"" + folder + "\""}, {"PATHEXT", ".COM;.EXE"}});
  auto viaPath = ctx.Runner().Capture("", "probe", {"out", "found"});
  ASSERT_TRUE(viaPath) << viaPath.error().Message();
  EXPECT_EQ(*viaPath, "found");
}

TEST(RunWindows, BatchFilesRunThroughCmdWithTheirArgumentsIntact) {
  testing::TempDir dir;
  // Quoted inside the batch file, so only cmd.exe's parsing of the command line matters.
  dir.Write("bin/tool.cmd", "@echo off\r\necho one:\"%~1\" two:\"%~2\"\r\nexit /b 7\r\n");
  dir.Write("repo/tool.cmd", "@echo off\r\necho planted\r\n");
  testing::TestContext ctx({{"PATH", dir / "bin"}, {"PATHEXT", ".COM;.EXE;.BAT;.CMD"}});
  struct Case {
    Args args;
    std::string out;
  };
  const Case cases[] = {
      {{"a b", "x"}, "one:\"a b\" two:\"x\"\r\n"},
      {{"", "y"}, "one:\"\" two:\"y\"\r\n"},
      // cmd.exe's command separators and redirections stay inside the argument.
      {{"x&echo.INJECTED", "a|b"}, "one:\"x&echo.INJECTED\" two:\"a|b\"\r\n"},
      {{"<in", ">out"}, "one:\"<in\" two:\">out\"\r\n"},
      {{"(x)", "^y,z;w=v"}, "one:\"(x)\" two:\"^y,z;w=v\"\r\n"},
  };
  for (const auto& c : cases) {
    // Run from the folder that plants its own tool.cmd: the one on PATH runs.
    auto end = ctx.Runner().Run({.name = "tool", .args = c.args, .dir = dir / "repo"});
    ASSERT_TRUE(end) << c.args[0] << ": " << end.error().Message();
    EXPECT_EQ(end->out, c.out) << c.args[0];
    EXPECT_EQ(end->status, 7) << c.args[0];
    EXPECT_EQ(end->exitText, "exit status 7");
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(dir / "repo/out")));

  // What cmd.exe would expand or end a line at cannot be quoted for it: refused before anything runs.
  for (const std::string bad : {"%PATH%", "say \"hi\"", "two\nlines", "cr\r"}) {
    auto end = ctx.Runner().Run({.name = "tool", .args = {bad}});
    ASSERT_FALSE(end) << bad << " gave " << (end ? end->out : "");
    EXPECT_EQ(end.error().Message(), "exec: " + (dir / "bin") + "\\tool.cmd: argument " + Quote(bad) +
                                         " cannot be passed to a batch file")
        << bad;
  }
}

TEST(RunWindows, WorkingFolderEnvironmentAndStartFailures) {
  testing::TempDir dir;
  auto cwd = SystemRunner().Capture(dir.path(), kProbe, {"cwd"});
  ASSERT_TRUE(cwd) << cwd.error().Message();
  EXPECT_EQ(std::filesystem::canonical(std::filesystem::u8path(*cwd)), dir.Path());

  auto missingDir = SystemRunner().Capture(dir / "nope", kProbe, {"cwd"});
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().Message().rfind("chdir " + dir / "nope" + ": ", 0), 0u) << missingDir.error().Message();

  auto missing = SystemRunner().Capture("", "vel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"vel-no-such-program\": executable file not found in %PATH%");
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_FALSE(missing.error().Is(kExitError));

  // Names compare without case: the run's value replaces the inherited one.
  ScopedEnviron env({"VEL_A=old", "VEL_KEEP=ünï ✅", "SystemRoot=C:\\windows"});
  auto vars = SystemRunner().Run({.name = kProbe,
                                  .args = {"env", "VEL_A", "out", "|", "env", "VEL_KEEP", "out", "|", "env", "VEL_B"},
                                  .extraEnv = {"vel_a=new", "VEL_B=x=y"}});
  ASSERT_TRUE(vars) << vars.error().Message();
  EXPECT_EQ(vars->out, "new|ünï ✅|x=y");
}

TEST(RunWindows, StreamsInputCancellationAndBackground) {
  testing::TestContext ctx;
  auto input = SystemRunner().Run({.name = kProbe, .args = {"cat"}, .input = "line ✅\r\nmore"});
  ASSERT_TRUE(input) << input.error().Message();
  EXPECT_EQ(input->out, "line ✅\r\nmore");

  auto merged = SystemRunner().Run({.name = kProbe,
                                    .args = {"out", "o1", "err", "e1", "sleep", "50", "out", "o2"},
                                    .err = Stream::SameAsOut});
  ASSERT_TRUE(merged) << merged.error().Message();
  EXPECT_EQ(merged->out, "o1e1o2");

  auto teed = ctx.Runner().Run({.name = kProbe, .args = {"out", "shown", "err", "warned"},
                                .out = Stream::Tee, .err = Stream::Tee});
  ASSERT_TRUE(teed) << teed.error().Message();
  EXPECT_EQ(teed->out, "shown");
  EXPECT_EQ(ctx.Out(), "shown");
  EXPECT_EQ(ctx.Err(), "warned");

  // Far more input than a pipe holds, to a child that never reads it.
  auto unread = SystemRunner().Run({.name = kProbe, .args = {"exit", "3"}, .input = std::string(4 << 20, 'x')});
  ASSERT_TRUE(unread) << unread.error().Message();
  EXPECT_EQ(unread->status, 3);
  EXPECT_FALSE(unread->stopped);

  std::stop_source source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto cancelled = SystemRunner().Interactive(source.get_token(), kProbe, {"sleep", "30000"}, "", {});
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "exit status 1");
  EXPECT_FALSE(FailedChildStatus(cancelled.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  auto failing = SystemRunner().Interactive({}, kProbe, {"exit", "5"}, "", {});
  ASSERT_FALSE(failing);
  EXPECT_EQ(FailedChildStatus(failing.error()), 5);

  auto slow = SystemRunner().Start({.name = kProbe, .args = {"sleep", "30000"}});
  ASSERT_TRUE(slow) << slow.error().Message();
  EXPECT_FALSE((*slow)->WaitFor(std::chrono::milliseconds(100)));
  (*slow)->Kill();
  auto killed = (*slow)->Wait();
  ASSERT_TRUE(killed);
  EXPECT_TRUE(killed->stopped);

  // A dropped handle leaves the child to finish its work.
  testing::TempDir dir;
  const std::string mark = dir / "mark";
  { ASSERT_TRUE(SystemRunner().Start({.name = kProbe, .args = {"sleep", "300", "touch", mark}})); }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(RunWindows, ErrorFileCanBeRemovedWhileTheChildWrites) {
  testing::TempDir dir;
  const std::string log = dir / "err.log";
  auto child = SystemRunner().Start({.name = kProbe,
                                     .args = {"err", "starting\n", "sleep", "30000"},
                                     .out = Stream::Null,
                                     .err = Stream::File,
                                     .errFile = log});
  ASSERT_TRUE(child) << child.error().Message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadAll(log) != "starting\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ReadAll(log), "starting\n");
  EXPECT_TRUE(DeleteFileW(std::filesystem::u8path(log).c_str())) << GetLastError();
  (*child)->Kill();
  auto end = (*child)->Wait();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->stopped);
}

bool AppearsWithin(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(std::filesystem::u8path(path)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::filesystem::exists(std::filesystem::u8path(path));
}

// What a waited-for child started ends with it: when the run is stopped, and
// when the tool itself is ended from outside (Task Manager, taskkill /F). The
// grandchild would leave its mark two seconds after it started.
TEST(RunWindows, AStopEndsTheChildsChildren) {
  struct Case {
    const char* name;
    bool endTheTool;  // the tool is ended; otherwise its run is cancelled
  };
  for (const Case& c : {Case{"a cancelled run", false}, Case{"the tool ended", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string started = dir / "started", late = dir / "late";
    const Args steps = {"spawn", "4", "sleep", "2000", "touch", late, "touch", started, "sleep", "30000"};
    if (c.endTheTool) {
      auto tool = SystemRunner().Start({.name = kTool, .args = [&] {
                                          Args a{kProbe};
                                          a.insert(a.end(), steps.begin(), steps.end());
                                          return a;
                                        }()});
      ASSERT_TRUE(tool) << tool.error().Message();
      ASSERT_TRUE(AppearsWithin(started, std::chrono::seconds(20)));
      (*tool)->Kill();
      ASSERT_TRUE((*tool)->Wait());
    } else {
      std::stop_source source;
      std::thread canceller([&] {
        AppearsWithin(started, std::chrono::seconds(20));
        source.request_stop();
      });
      auto cancelled = SystemRunner().Interactive(source.get_token(), kProbe, steps, "", {});
      canceller.join();
      ASSERT_FALSE(cancelled);
      EXPECT_EQ(cancelled.error().Message(), "exit status 1");
    }
    EXPECT_FALSE(AppearsWithin(late, std::chrono::seconds(4))) << "the grandchild outlived the stop";
  }
}

}  // namespace
}  // namespace vel::executil
