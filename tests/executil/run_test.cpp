/*
 * Tests of the system runner against real child processes, mostly small sh -c scripts: Capture,
 * Interactive, Run and Start, and the InterruptWatch signal guard. They check the error texts and
 * statuses for exits and signal deaths, where each stream goes, the working folder and environment
 * a child gets, and the signal dispositions it inherits. Most cases call SystemRunner() and rely
 * on the process's own environment and folder; cases that need captured console output or their
 * own PATH use TestContext runners or InProcess contexts. Tests that change the process
 * environment or signal handling restore them before they end, since later tests share the
 * process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/strings.h"
#include "executil/executil.h"
#include "executil/fixture.h"
#include "support/in_process.h"

namespace vel::executil {
namespace {

using Args = std::vector<std::string>;

// Capture returns standard output on success. On failure it gives "exit status N: " or "signal:
// NAME: " followed by the collected standard error, and the output is dropped, as the "echo
// partial" case shows. A signal death reports 128 plus the signal number: KILL 9 gives 137, TERM
// 15 gives 143 and INT 2 gives 130.
TEST(RunCapture, OutputAndExitErrors) {
  struct Case {
    std::string script;
    std::string out;       // on success
    std::string err;       // error text; empty: success
    int status;
  };
  // The second case shows output returned byte for byte, keeping leading spaces, the carriage
  // return and both newlines.
  const Case cases[] = {
      {"echo x", "x\n", "", 0},
      {"printf '  a\\r\\n\\n'", "  a\r\n\n", "", 0},
      {"printf bad >&2; exit 3", "", "exit status 3: bad", 3},
      {"echo out; echo 'line one' >&2; echo two >&2; exit 1", "", "exit status 1: line one\ntwo\n", 1},
      {"exit 2", "", "exit status 2: ", 2},
      // Death by a signal is a failure, never success.
      {"echo partial; kill -KILL $$", "", "signal: killed: ", 137},
      {"kill -TERM $$", "", "signal: terminated: ", 143},
      {"kill -INT $$", "", "signal: interrupt: ", 130},
      // Standard input is the null device: cat ends at once.
      {"cat; echo done", "done\n", "", 0},
  };
  for (const auto& c : cases) {
    auto got = SystemRunner().Capture("", "sh", {"-c", c.script});
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.script << ": " << got.error().Message();
      EXPECT_EQ(*got, c.out) << c.script;
    } else {
      ASSERT_FALSE(got) << c.script << " gave " << *got;
      EXPECT_EQ(got.error().Message(), c.err) << c.script;
      EXPECT_TRUE(got.error().Is(kExitError));
      EXPECT_EQ(got.error().Status(), c.status) << c.script;
    }
  }
}

TEST(RunCapture, LargeOutputOnBothStreamsDoesNotBlock) {
  // Each stream far beyond a pipe's buffer, stderr first: reading one stream
  // to its end before the other would hang.
  const std::string script =
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2500000 /dev/zero | tr '\\0' o; "
      "head -c 1000 /dev/zero | tr '\\0' E >&2; exit $1";
  // The "sh" after the script fills $0, so "0" or "4" becomes $1 and sets the exit status.
  auto ok = SystemRunner().Capture("", "sh", {"-c", script, "sh", "0"});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, std::string(2500000, 'o'));
  auto failed = SystemRunner().Capture("", "sh", {"-c", script, "sh", "4"});
  ASSERT_FALSE(failed);
  // The failure message holds all 3,001,000 standard-error bytes in the order they were written,
  // the large 'e' run first and the 1000 'E' bytes last.
  EXPECT_EQ(failed.error().Message(), "exit status 4: " + std::string(3000000, 'e') + std::string(1000, 'E'));
}

// Two invocations in this process, each in a folder of its own: a child
// without a folder starts in its invocation's, run or started.
TEST(RunCapture, ChildrenStartInTheInvocationsWorkingFolder) {
  testing::TempDir a, b;
  const char* path = std::getenv("PATH");
  const support::EnvMap env{{"PATH", path != nullptr ? path : ""}};
  // Each InProcess context has its own dir; the runners take the folder from their context, not
  // from the process's current folder.
  support::InProcess first(env), second(env);
  first.dir = a.path();
  second.dir = b.path();
  auto inFirst = NewSystemRunner(first.Context());
  auto inSecond = NewSystemRunner(second.Context());
  auto got = inFirst->Capture("", "pwd", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, a.path() + "\n");
  got = inSecond->Capture("", "pwd", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, b.path() + "\n");

  // Start follows the same rule as Capture: a child started without a folder runs in the second
  // context's folder.
  auto started = inSecond->Start({.name = "pwd"});
  ASSERT_TRUE(started) << started.error().Message();
  auto end = (*started)->Wait();
  ASSERT_TRUE(end) << end.error().Message();
  EXPECT_EQ(end->out, b.path() + "\n");
  // A folder of the command's own still wins.
  got = inFirst->Capture(b.path(), "pwd", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, b.path() + "\n");
}

TEST(RunCapture, ArgumentsAreNotInterpretedByAShell) {
  // Each argument reaches printf untouched, with no splitting, variable expansion or globbing, and
  // the empty argument still counts, which is why the output ends in "||".
  auto got = SystemRunner().Capture("", "printf", {"%s|", "a b", "$HOME", "*", ""});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "a b|$HOME|*||");
}

TEST(RunCapture, WorkingFolderAndStartFailures) {
  testing::TempDir dir;
  auto pwd = SystemRunner().Capture(dir.path(), "pwd", {});
  ASSERT_TRUE(pwd) << pwd.error().Message();
  EXPECT_EQ(*pwd, dir.path() + "\n");

  // A missing folder fails with a chdir message before any program runs.
  auto missingDir = SystemRunner().Capture(dir / "nope", "pwd", {});
  ASSERT_FALSE(missingDir);
  EXPECT_EQ(missingDir.error().Message(), "chdir " + dir / "nope" + ": no such file or directory");

  auto missing = SystemRunner().Capture("", "vel-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"vel-no-such-program\": executable file not found in $PATH");
  // The program never ran, so this is not an exit error.
  EXPECT_FALSE(missing.error().Is(kExitError));

  dir.Write("plain", "data", 0644);
  auto notExec = SystemRunner().Capture("", dir / "plain", {});
  ASSERT_FALSE(notExec);
  // A slash path to a non-executable file fails at exec time, with a "fork/exec" prefix rather
  // than the "exec:" prefix of a search failure.
  EXPECT_EQ(notExec.error().Message(), "fork/exec " + dir / "plain" + ": permission denied");
}

TEST(RunCapture, PlantedProgramInTheWorkingFolderIsNotRun) {
  testing::TempDir dir;
  dir.Script("repo/tool", "echo planted");
  dir.Script("repo/bin/tool", "echo planted-bin");
  dir.Script("real/tool", "echo real");
  // ".", the empty entry and "bin" would all resolve inside the working folder repo, where planted
  // scripts exist; only the absolute real entry may be used.
  testing::TestContext ctx({{"PATH", ".::bin:" + dir / "real"}});
  auto got = ctx.Runner().Capture(dir / "repo", "tool", {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "real\n");
}

TEST(RunCapture, ChildGetsTheEnvironmentAndNoStrayDescriptors) {
  // ScopedEnviron sets the process's own environment, which SystemRunner() passes to children.
  ScopedEnviron env({"VEL_PROBE=value", "PATH=/usr/bin:/bin"});
  auto got = SystemRunner().Capture("", "sh", {"-c", "echo \"$VEL_PROBE\""});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "value\n");

  // A descriptor opened without close-on-exec must not reach the child.
  int fd = ::open("/dev/null", O_RDONLY);
  // At least 3 means the descriptor is not one of the standard three, so the probe below tests an
  // extra descriptor.
  ASSERT_GE(fd, 3);
  // /dev/fd/N exists in the child only if descriptor N was inherited across exec.
  auto probe = SystemRunner().Capture("", "sh", {"-c", "if [ -e /dev/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi"});
  ::close(fd);
  ASSERT_TRUE(probe) << probe.error().Message();
  EXPECT_EQ(*probe, "closed\n");
}

TEST(RunCapture, ChildGetsDefaultSignalsWhileTheToolIgnoresSIGPIPE) {
  // The tool ignores SIGPIPE for itself; a child (xdg-open, git, a pager)
  // must still die of a closed pipe as it would from a shell.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  // grep reads its own /proc status, so the SigIgn mask is the child's, for both Capture and
  // Start.
  auto status = SystemRunner().Capture("", "grep", {"SigIgn", "/proc/self/status"});
  auto background = SystemRunner().Start({.name = "grep", .args = {"SigIgn", "/proc/self/status"}});
  ::sigaction(SIGPIPE, &before, nullptr);
  // The old SIGPIPE handling is restored before any assertion can return early and leave it
  // ignored for later tests.
  ASSERT_TRUE(status) << status.error().Message();
  ASSERT_TRUE(background) << background.error().Message();
  auto started = (*background)->Wait();
  ASSERT_TRUE(started);
  for (const std::string& line : {*status, started->out}) {
    // The mask is the hex field after "SigIgn:", whose letters are not hex digits; on Linux
    // SIGPIPE is 13, so bit 12 (0x1000) must be clear.
    auto mask = std::stoull(line.substr(line.find_first_of("0123456789abcdef")), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
  }
}

// An interactive run leaves standard error on the terminal, so the error text is only "exit status
// N" or "signal: NAME". FailedChildStatus gives the status to pass on, and for a signal death it
// is 128+N.
TEST(RunInteractive, ResultsAndExits) {
  struct Case {
    std::string script;
    int passOn;  // -1: the call returns success
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", -1, ""},
      {"exit 5", 5, "exit status 5"},
      {"exit 1", 1, "exit status 1"},
      // A child that dies of a signal on its own passes 128+N on.
      {"kill -TERM $$", 143, "signal: terminated"},
      {"kill -KILL $$", 137, "signal: killed"},
  };
  for (const auto& c : cases) {
    testing::TestContext ctx;
    auto r = SystemRunner().Interactive({}, "sh", {"-c", c.script}, "", {});
    if (c.passOn < 0) {
      EXPECT_TRUE(r) << c.script << ": " << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().Message(), c.text);
    EXPECT_EQ(FailedChildStatus(r.error()), c.passOn) << c.script;
    EXPECT_TRUE(r.error().Is(kExitError));
  }
}

TEST(RunInteractive, WorkingFolderAndExtraEnvironment) {
  testing::TempDir dir;
  testing::TestContext ctx;
  ScopedEnviron env({"PATH=/usr/bin:/bin", "VEL_A=old", "VEL_KEEP=yes"});
  // The script fails unless every expectation holds.
  const std::string script =
      "[ \"$(pwd)\" = \"" + dir.path() + "\" ] && [ \"$VEL_A\" = new ] && [ \"$VEL_KEEP\" = yes ] && "
      "[ \"$VEL_B\" = 'x=y' ] && [ \"$(env | grep -c '^VEL_A=')\" = 1 ]";
  // VEL_A must be replaced, not duplicated (grep counts one line). VEL_B keeps its value "x=y"
  // whole because only the first '=' splits, and VEL_KEEP comes from the process environment.
  auto r = SystemRunner().Interactive({}, "sh", {"-c", script}, dir.path(), {"VEL_A=new", "VEL_B=x=y"});
  EXPECT_TRUE(r) << r.error().Message();
}

TEST(RunInteractive, StartFailureIsReturned) {
  testing::TestContext ctx;
  // A start failure is wrapped as "start NAME: " and keeps the kNotFound kind of the search error.
  auto r = SystemRunner().Interactive({}, "vel-no-such-program", {}, "", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "start vel-no-such-program: exec: \"vel-no-such-program\": executable file not found in $PATH");
  EXPECT_TRUE(r.error().Is(kNotFound));
}

// The stop after 300 ms kills sleep 30. Because the tool did the killing, FailedChildStatus gives
// nothing to pass on, unlike a child that dies of a signal by itself.
TEST(RunInteractive, CancellationKillsTheChildAndReturns) {
  testing::TestContext ctx;
  std::stop_source source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = SystemRunner().Interactive(source.get_token(), "sleep", {"30"}, "", {});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "signal: killed");
  EXPECT_FALSE(FailedChildStatus(r.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A token already stopped before the call gives the same "signal: killed" result as a stop
  // during the run.
  std::stop_source already;
  already.request_stop();
  auto r2 = SystemRunner().Interactive(already.get_token(), "sleep", {"30"}, "", {});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().Message(), "signal: killed");
}

// Interactive changes SIGTERM handling while the child runs and must put the earlier handler back
// when it returns.
TEST(RunInteractive, RestoresSignalDispositions) {
  testing::TestContext ctx;
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  auto r = SystemRunner().Interactive({}, "true", {}, "", {});
  ASSERT_TRUE(r) << r.error().Message();
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(InterruptWatch, TakesHangUpsUnlessTheyAreIgnored) {
  // nohup ignores hang-ups: they stay ignored; otherwise the watch takes them
  // while it lives and puts the earlier disposition back.
  struct sigaction saved {};
  ::sigaction(SIGHUP, nullptr, &saved);
  // Both earlier dispositions are tried, so the watch is seen both taking over SIGHUP and leaving
  // an ignored one alone.
  for (auto before : {SIG_DFL, SIG_IGN}) {
    ::signal(SIGHUP, before);
    struct sigaction during {}, after {};
    {
      InterruptWatch watch;
      ::sigaction(SIGHUP, nullptr, &during);
      if (before == SIG_DFL) {
        ::raise(SIGHUP);
        // Requested reports the number of the signal received while the watch lived.
        EXPECT_EQ(watch.Requested(), SIGHUP);
      }
    }
    ::sigaction(SIGHUP, nullptr, &after);
    if (before == SIG_IGN) {
      EXPECT_EQ(during.sa_handler, SIG_IGN);
    } else {
      // With the default disposition before, the watch installs its own handler while it lives.
      EXPECT_NE(during.sa_handler, SIG_DFL);
    }
    // Leaving scope restores exactly the earlier disposition in both cases.
    EXPECT_EQ(after.sa_handler, before);
  }
  ::sigaction(SIGHUP, &saved, nullptr);
}

// The default captures each stream apart. SameAsOut merges standard error into out in write order,
// and the 0.05 s pause keeps the two pairs apart. Null drops both streams; Tee collects and also
// writes to the context's out and err; input is fed to standard input and then closed, so cat with
// "" ends at once.
TEST(Run, StreamsGoWhereTheCommandSays) {
  struct Case {
    const char* name;
    Command cmd;
    std::string out, err, console, consoleErr;
  };
  const std::string both = "printf o1; printf e1 >&2; sleep 0.05; printf o2; printf e2 >&2";
  const Case cases[] = {
      {"captured apart", {.name = "sh", .args = {"-c", both}}, "o1o2", "e1e2", "", ""},
      {"merged in order", {.name = "sh", .args = {"-c", both}, .err = Stream::SameAsOut}, "o1e1o2e2", "", "", ""},
      {"discarded", {.name = "sh", .args = {"-c", both}, .out = Stream::Null, .err = Stream::Null}, "", "", "", ""},
      {"shown and collected",
       {.name = "sh", .args = {"-c", both}, .out = Stream::Tee, .err = Stream::Tee},
       "o1o2", "e1e2", "o1o2", "e1e2"},
      {"input text", {.name = "sh", .args = {"-c", "read a; read b; echo \"$b$a\""}, .input = "y\nno\n"}, "noy\n", "",
       "", ""},
      {"empty input ends at once", {.name = "cat", .input = ""}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    testing::TestContext ctx;
    // The context's own runner is used so that Tee output reaches this context's captured streams.
    auto end = ctx.Runner().Run(c.cmd);
    ASSERT_TRUE(end) << c.name << ": " << end.error().Message();
    EXPECT_TRUE(end->Ok()) << c.name << ": " << end->exitText;
    EXPECT_EQ(end->out, c.out) << c.name;
    EXPECT_EQ(end->err, c.err) << c.name;
    EXPECT_EQ(ctx.Out(), c.console) << c.name;
    EXPECT_EQ(ctx.Err(), c.consoleErr) << c.name;
  }
}

// Each runner finds programs on its own context's PATH and tees to its own
// streams, whichever context was made last: two runs can go side by side.
TEST(Run, EachRunnerKeepsToItsOwnContext) {
  testing::TempDir dir;
  dir.Script("one/tool", "echo one");
  dir.Script("two/tool", "echo two");
  testing::TestContext first({{"PATH", dir / "one"}});
  testing::TestContext second({{"PATH", dir / "two"}});
  for (auto* ctx : {&first, &second}) {
    // Tee writes exactly the collected output to the context that made the runner.
    auto end = ctx->Runner().Run({.name = "tool", .out = Stream::Tee});
    ASSERT_TRUE(end) << end.error().Message();
    EXPECT_EQ(end->out, ctx->Out());
  }
  EXPECT_EQ(first.Out(), "one\n");
  EXPECT_EQ(second.Out(), "two\n");
  // The first runner still searches its own PATH after the second context was made.
  EXPECT_EQ(*first.Runner().LookPath("tool"), dir / "one/tool");
}

TEST(Run, InputNobodyReadsNeitherHangsNorKillsTheTool) {
  // Far more than a pipe holds, to a child that exits without reading it.
  Command cmd{.name = "sh", .args = {"-c", "exit 3"}, .input = std::string(4 << 20, 'x')};
  // 4 << 20 is 4 MiB of input, far more than a pipe holds, and the child exits without reading any
  // of it. Run must still return status 3 with stopped false, rather than blocking on the write or
  // ending the tool through SIGPIPE.
  auto end = SystemRunner().Run(cmd);
  ASSERT_TRUE(end) << end.error().Message();
  EXPECT_EQ(end->status, 3);
  EXPECT_EQ(end->exitText, "exit status 3");
  EXPECT_FALSE(end->stopped);
}

TEST(Start, WaitsKillsAndLeavesRunningWhenDropped) {
  // Ends within the wait: its collected standard error and status.
  auto quick = SystemRunner().Start({.name = "sh", .args = {"-c", "echo boom >&2; exit 4"}, .out = Stream::Null});
  ASSERT_TRUE(quick) << quick.error().Message();
  // WaitFor's outer value is empty when time runs out; the inner value is what Wait would return.
  auto end = (*quick)->WaitFor(std::chrono::seconds(10));
  ASSERT_TRUE(end && *end);
  EXPECT_EQ((*end)->err, "boom\n");
  EXPECT_EQ((*end)->status, 4);

  auto slow = SystemRunner().Start({.name = "sleep", .args = {"30"}});
  ASSERT_TRUE(slow);
  // sleep 30 cannot end within 100 ms, so the wait comes back empty and the child keeps running.
  EXPECT_FALSE((*slow)->WaitFor(std::chrono::milliseconds(100)));
  (*slow)->Kill();
  auto killed = (*slow)->Wait();
  ASSERT_TRUE(killed);
  // stopped marks a child ended by Kill, and exitText gives the signal.
  EXPECT_TRUE(killed->stopped);
  EXPECT_EQ(killed->exitText, "signal: killed");

  // A dropped handle leaves the child to finish its work.
  testing::TempDir dir;
  {
    // The handle is destroyed at the end of this block, before the 0.3 s sleep is over.
    auto left = SystemRunner().Start({.name = "sh", .args = {"-c", "sleep 0.3; echo done > " + dir / "mark"}});
    ASSERT_TRUE(left);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Poll for the mark for up to 10 s, so a slow machine does not fail the test.
  while (!std::filesystem::exists(dir / "mark") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "mark"));

  // Start refuses Tee, since it cannot write to the console while the caller does other work.
  auto tee = SystemRunner().Start({.name = "true", .out = Stream::Tee});
  ASSERT_FALSE(tee);
  EXPECT_EQ(tee.error().Message(), "executil: Tee is for Run only");
}

#if defined(__linux__)
// Away from a terminal too (as under CTest), a waited-for child stays in the
// tool's group: a kill -9 of that group, which the tool never sees, still
// ends the child, and a stop request ends it through the process tree.
TEST(Run, AWaitedForChildSharesTheToolsGroup) {
  // Field 5 of /proc/PID/stat is the process group id; this shell prints its own.
  auto end = SystemRunner().Run({.name = "sh", .args = {"-c", "cut -d' ' -f5 /proc/$$/stat"}});
  ASSERT_TRUE(end) << end.error().Message();
  // TrimSpace removes the trailing newline from cut's output.
  EXPECT_EQ(core::TrimSpace(end->out), std::to_string(::getpgrp()));
}
#endif

TEST(Start, ErrorFileAndOwnProcessGroup) {
  // Standard error lands in the file (mode 0600), and the child leads its
  // own group, so a Ctrl+C sent to the tool's group misses it.
  testing::TempDir dir;
  const std::string log = dir / "err.log";
  auto read = [&] {
    std::ifstream f(log);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // The script prints its pid and process group to standard output, then execs sleep, so Kill
  // reaches that same process and Wait still collects the earlier line.
  auto child = SystemRunner().Start({.name = "sh",
                                     .args = {"-c", "echo starting >&2; echo $$ $(cut -d' ' -f5 /proc/$$/stat); exec sleep 30"},
                                     .err = Stream::File,
                                     .errFile = log,
                                     .ownProcessGroup = true});
  ASSERT_TRUE(child) << child.error().Message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Poll until the error file holds the start line, up to 10 s.
  while (read() != "starting\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read(), "starting\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The error file is created with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The child is still in sleep, so a short wait returns empty before the Kill.
  EXPECT_FALSE((*child)->WaitFor(std::chrono::milliseconds(50)));
  (*child)->Kill();
  auto end = (*child)->Wait();
  ASSERT_TRUE(end);
  std::istringstream ids(end->out);
  std::string pid, pgid;
  ids >> pid >> pgid;
  // pid equal to pgid means the child leads its own group, which differs from the test's group.
  EXPECT_EQ(pid, pgid) << end->out;
  EXPECT_NE(pgid, std::to_string(::getpgrp()));

  // Stream::File without errFile is refused at start.
  auto noFile = SystemRunner().Start({.name = "true", .err = Stream::File});
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().Message(), "executil: File needs errFile");
}

}  // namespace
}  // namespace vel::executil
