/*
 * Tests the shared test support itself: the seconds-only timestamp check, the loopback FakeServer
 * and the in-process HttpStub with their scripted, computed and always-offered answers, the child
 * runner RunBinary, InProcess capture, temporary folders and homes, exact file modes, and the
 * RunnerStub's command expectations. FailuresOf catches the failures a fake reports as it is
 * destroyed through gtest's spi reporter. A test can then compare the exact failure messages
 * without failing itself. Cases that need POSIX children, signals or modes are compiled out on
 * Windows.
 */
#include "support/support.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "httpclient/httpclient.h"
#include "support/stamp.h"

namespace vel::support {
namespace {

using ::testing::HasSubstr;

// The loopback servers need no variables.
const httpclient::EnvLookup kNoEnv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };

// Goes through the real HTTP client with a probe header; a transport error becomes an expectation
// failure and a default Response, so callers can still read status and body.
httpclient::Response Call(const std::string& method, const std::string& url, std::string body = {}) {
  httpclient::Request request{.method = method, .url = url, .headers = {{"X-Probe", "p"}}, .body = body};
  auto r = httpclient::Do(request, kNoEnv);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : httpclient::Response{};
}

TEST(Stamp, SecondsStampsOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each rejected row changes one feature of a valid stamp (zone, fraction, separator, field
  // width, trailing text, offset form), and the empty string is rejected too.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", true},
      {"2024-01-02T03:04:05+07:00", true},
      {"2024-01-02T03:04:05-00:30", true},
      {"2024-01-02T03:04:05", false},            // no zone
      {"2024-01-02T03:04:05.5Z", false},         // fraction
      {"2024-01-02 03:04:05Z", false},           // space for T
      {"2024-1-02T03:04:05Z", false},            // short month
      {"2024-01-02T03:04:05Z\n", false},         // trailing line end
      {"2024-01-02T03:04:05+0700", false},       // offset without colon
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecondsStamp(c.text), c.ok) << c.text;
}

TEST(FakeServer, ScriptedAnswersServeOneRequestEachInOrder) {
  FakeServer s;
  s.Script("GET", "/q", 200, "one");
  // Two scripts for one route form a queue, and headers belong to one answer only, so the first
  // reply carries no Retry-After.
  s.Script("GET", "/q", 503, "two", {{"Retry-After", "1"}});
  auto first = Call("GET", s.URL() + "/q");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "one");
  EXPECT_EQ(first.Header("Retry-After"), "");
  auto second = Call("GET", s.URL() + "/q");
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(second.body, "two");
  EXPECT_EQ(second.Header("Retry-After"), "1");
}

// The failures a fake reports as it goes away, caught instead of failing this test.
template <class Fake>
std::vector<std::string> FailuresOf(const std::function<void(Fake&)>& use) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
                                                         &results);
    // The fake is built and destroyed inside the reporter's scope, so the complaints its
    // destructor makes about unused answers are captured as well.
    Fake s;
    use(s);
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) {
    // "Failed", the message, then the trace: the message alone.
    std::string m = results.GetTestPartResult(i).message();
    // Seven is the length of "Failed\n"; a message without that prefix is kept as it is.
    if (m.starts_with("Failed\n")) m.erase(0, 7);
    // Cuts at the first line end to drop the trace; a message with no newline stays whole because
    // find returns npos.
    messages.push_back(m.substr(0, m.find('\n')));
  }
  return messages;
}

// What was scripted is what the code asked for, as with the runner stub.
TEST(FakeServer, UnusedAnswersAndRequestsBeyondTheScriptFailTheTest) {
  struct Case {
    const char* name;
    std::function<void(FakeServer&)> use;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {"all used",
       [](FakeServer& s) {
         s.Script("GET", "/a", 200, "1");
         s.Script("GET", "/a", 200, "2");
         Call("GET", s.URL() + "/a");
         Call("GET", s.URL() + "/a");
       },
       {}},
      {"one never asked for",
       [](FakeServer& s) {
         s.Script("GET", "/a", 200, "1");
         s.Script("GET", "/a", 500, "2");
         s.Script("POST", "/b", 201, "");
         // Only the first GET /a is taken, so the other two answers are reported, in the order
         // they were scripted.
         Call("GET", s.URL() + "/a");
       },
       {"fake server: scripted answer never asked for: GET /a (500)",
        "fake server: scripted answer never asked for: POST /b (201)"}},
      {"one request too many",
       [](FakeServer& s) {
         s.Script("GET", "/a", 200, "1");
         Call("GET", s.URL() + "/a");
         // The query differs, yet the request still counts against the /a queue, which is empty,
         // so it gets the "no answer left" 404 and a failure rather than "not scripted".
         auto r = Call("GET", s.URL() + "/a?again=1");
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.body, R"({"error":"no scripted answer left"})");
       },
       {"fake server: request after its scripted answers were all taken: GET /a?again=1"}},
      // A computed answer wins over the scripted one, which then goes unused.
      {"handler over a script",
       [](FakeServer& s) {
         s.Script("POST", "/h", 200, "scripted");
         s.On("POST", "/h", [](const LoggedRequest& r) { return Reply{202, "handled " + r.body, {}}; });
         auto r = Call("POST", s.URL() + "/h", "x");
         EXPECT_EQ(r.status, 202);
         EXPECT_EQ(r.body, "handled x");
       },
       {"fake server: scripted answer never asked for: POST /h (200)"}},
      // Computed and offered answers and unscripted paths are no script to keep to.
      {"handlers and unscripted paths",
       [](FakeServer& s) {
         s.On("GET", "/h", [](const LoggedRequest&) { return Reply{200, "h", {}}; });
         s.On("GET", "/unused", [](const LoggedRequest&) { return Reply{200, "u", {}}; });
         s.Always("GET", "/offered", 200, "o");
         s.Always("GET", "/twice", 201, "t");
         Call("GET", s.URL() + "/h");
         Call("GET", s.URL() + "/h");
         for (int i = 0; i < 2; ++i) EXPECT_EQ(Call("GET", s.URL() + "/twice").body, "t");
         // On FakeServer an unscripted path only gets a 404; it is not reported, and unused
         // handlers and Always answers are not reported either.
         EXPECT_EQ(Call("GET", s.URL() + "/elsewhere").status, 404);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailuresOf<FakeServer>(c.use), c.failures);
  }
}

TEST(FakeServer, MatchingRules) {
  FakeServer s;
  // Three path answers for /p: rows one, two and four of the table below use them up.
  for (int i = 0; i < 3; ++i) s.Script("GET", "/p", 200, "by path");
  // An exact-target script is taken before the path's queue, and once it is used that target falls
  // back to the path's answers, as row four shows.
  s.Script("GET", "/p?exact=1", 200, "by target");
  s.Script("*", "/any", 200, "any method");
  s.On("POST", "/h", [](const LoggedRequest& r) { return Reply{202, "handled " + r.body, {{"Content-Type", "text/plain"}}}; });
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/p", 200, "by path"},
      {"GET", "/p?other=2", 200, "by path"},
      {"GET", "/p?exact=1", 200, "by target"},
      {"GET", "/p?exact=1", 200, "by path"},  // the exact answer taken, the path's serves
      {"DELETE", "/any", 200, "any method"},
      {"POST", "/h", 202, "handled x"},
      {"POST", "/p", 404, R"({"error":"not scripted"})"},
      {"GET", "/p/deeper", 404, R"({"error":"not scripted"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Only POST rows carry a body, so the handler echoes "handled x".
    auto r = Call(c.method, s.URL() + c.target, c.method == "POST" ? "x" : "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // A handler's own headers reach the client; this call is a second use of the same handler.
  EXPECT_EQ(Call("POST", s.URL() + "/h", "x").Header("Content-Type"), "text/plain");
}

TEST(FakeServer, LogsEveryRequest) {
  FakeServer s;
  Call("PUT", s.URL() + "/a/b?x=1%202", "payload");
  // Waits until the server has recorded the request before reading the log.
  ASSERT_TRUE(s.WaitForRequests(1, std::chrono::seconds(1)));
  auto log = s.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].target, "/a/b?x=1%202");
  EXPECT_EQ(log[0].path, "/a/b");
  EXPECT_EQ(log[0].query, "x=1%202");
  EXPECT_EQ(log[0].body, "payload");
  // Header lookup ignores case; REMOTE_ADDR is not a header, so it comes back empty.
  EXPECT_EQ(log[0].Header("x-probe"), "p");
  EXPECT_EQ(log[0].Header("REMOTE_ADDR"), "");
  // Only one request was made, so waiting for two gives up after 50 ms and returns false.
  EXPECT_FALSE(s.WaitForRequests(2, std::chrono::milliseconds(50)));
}

// A request through the stub's transport, as the code under test sends it.
Result<httpclient::Response> Send(const HttpStub& s, httpclient::Request request) {
  // Uses the stub's transport rather than httpclient::Do, which is how the code under test reaches
  // the stub when handed that transport.
  return s.Transport()->Do(request);
}

httpclient::Response StubCall(const HttpStub& s, const std::string& method, const std::string& target,
                              std::string body = {}) {
  auto r = Send(s, {.method = method, .url = s.URL() + target, .headers = {{"X-Probe", "p"}}, .body = std::move(body)});
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : httpclient::Response{};
}

// The fake server's rules, and stricter: a request nothing was scripted for,
// or one to another address, fails the test too.
TEST(HttpStub, WhatWasScriptedIsWhatWasAskedFor) {
  struct Case {
    const char* name;
    std::function<void(HttpStub&)> use;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {"all used, in order",
       [](HttpStub& s) {
         s.Script("GET", "/a", 200, "1");
         s.Script("GET", "/a", 503, "2", {{"Retry-After", "1"}});
         EXPECT_EQ(StubCall(s, "GET", "/a").body, "1");
         auto second = StubCall(s, "GET", "/a");
         EXPECT_EQ(second.status, 503);
         EXPECT_EQ(second.body, "2");
         EXPECT_EQ(second.Header("Retry-After"), "1");
       },
       {}},
      {"one never asked for",
       [](HttpStub& s) {
         s.Script("GET", "/a", 200, "1");
         s.Script("GET", "/a", 500, "2");
         s.Script("POST", "/b", 201, "");
         StubCall(s, "GET", "/a");
       },
       {"http stub: scripted answer never asked for: GET /a (500)",
        "http stub: scripted answer never asked for: POST /b (201)"}},
      {"one request too many",
       [](HttpStub& s) {
         s.Script("GET", "/a", 200, "1");
         StubCall(s, "GET", "/a");
         auto r = StubCall(s, "GET", "/a?again=1");
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.body, R"({"error":"no scripted answer left"})");
       },
       {"http stub: request after its scripted answers were all taken: GET /a?again=1"}},
      {"handler over a script",
       [](HttpStub& s) {
         s.Script("POST", "/h", 200, "scripted");
         s.On("POST", "/h", [](const LoggedRequest& r) { return Reply{202, "handled " + r.body, {}}; });
         auto r = StubCall(s, "POST", "/h", "x");
         EXPECT_EQ(r.status, 202);
         EXPECT_EQ(r.body, "handled x");
       },
       {"http stub: scripted answer never asked for: POST /h (200)"}},
      {"handlers and offered answers, used or not",
       [](HttpStub& s) {
         s.On("GET", "/unused", [](const LoggedRequest&) { return Reply{200, "u", {}}; });
         s.Always("GET", "/offered", 200, "o");
         s.Always("*", "/twice", 201, "t");
         // An Always answer with method "*" serves any method any number of times and is not
         // reported when unused.
         for (int i = 0; i < 2; ++i) EXPECT_EQ(StubCall(s, "DELETE", "/twice").body, "t");
       },
       {}},
      {"a request nothing was scripted for",
       [](HttpStub& s) {
         s.Script("GET", "/p", 200, "by path");
         StubCall(s, "GET", "/p");
         // POST /p has no script for its method; FakeServer would answer 404 silently, but the
         // stub also fails the test.
         auto r = StubCall(s, "POST", "/p", "x");
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.body, R"({"error":"not scripted"})");
       },
       {"http stub: request nothing was scripted for: POST /p"}},
      {"a request to another address",
       [](HttpStub& s) {
         s.Always("GET", "/x", 200, "");
         // No method is set and it is logged as GET; the stub refuses an address that is not its
         // own as a refused connection and also reports it.
         auto r = Send(s, {.url = "http://127.0.0.1:8080/x"});
         ASSERT_FALSE(r.has_value());
         EXPECT_EQ(r.error().Message(), "GET \"http://127.0.0.1:8080/x\": connection refused");
       },
       {"http stub: request nothing was scripted for: GET http://127.0.0.1:8080/x (not the stub's address)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailuresOf<HttpStub>(c.use), c.failures);
  }
}

// Logged as a server would see the request; answered as the client would read it.
TEST(HttpStub, LogsAndAnswersAsTheWire) {
  HttpStub s;
  s.Always("*", "/a/b", 200, R"({"ok":true})");
  s.Always("GET", "/", 200, "root", {{"Content-Type", "text/plain"}, {"X-Id", "7"}});
  struct Case {
    httpclient::Request request;
    LoggedRequest logged;
  } cases[] = {
      {{.method = "PUT", .url = s.URL() + "/a/b?x=1%202#part", .headers = {{"X-Probe", "p"}}, .body = "payload"},
       {"PUT", "/a/b?x=1%202", "/a/b", "x=1%202", {{"X-Probe", "p"}}, "payload", "stub"}},
      {{.url = s.URL() + "?q=1"}, {"GET", "/?q=1", "/", "q=1", {}, "", "stub"}},
      {{.url = s.URL()}, {"GET", "/", "/", "", {}, "", "stub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    // The log accumulates across rows, so the count before each send lets the check pick out only
    // the newest entry.
    const std::size_t before = s.Requests().size();
    ASSERT_TRUE(Send(s, c.request).has_value());
    auto log = s.Requests();
    ASSERT_EQ(log.size(), before + 1);
    const LoggedRequest& got = log.back();
    EXPECT_EQ(got.method, c.logged.method);
    EXPECT_EQ(got.target, c.logged.target);
    EXPECT_EQ(got.path, c.logged.path);
    EXPECT_EQ(got.query, c.logged.query);
    EXPECT_EQ(got.headers, c.logged.headers);
    EXPECT_EQ(got.body, c.logged.body);
  }
  auto json = StubCall(s, "POST", "/a/b");
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  // No Content-Type was scripted for /a/b, yet the answer reads as application/json; the length 11
  // is the byte count of {"ok":true}.
  EXPECT_EQ(json.contentLength, 11u);
  auto plain = StubCall(s, "GET", "/");
  EXPECT_EQ(plain.Header("Content-Type"), "text/plain");
  EXPECT_EQ(plain.Header("X-Id"), "7");
  // A body limit cuts the answer as the real transport does; a sink takes the body instead.
  auto cut = Send(s, {.url = s.URL() + "/a/b", .maxBody = 4});
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->overLimit);
  EXPECT_EQ(cut->body, R"({"ok)");
  std::string sunk;
  // With a sink the chunks go to it and the response body stays empty.
  auto sink = Send(s, {.url = s.URL() + "/", .sink = [&](std::string_view chunk) {
                          sunk += chunk;
                          return true;
                        }});
  ASSERT_TRUE(sink.has_value());
  EXPECT_EQ(sink->body, "");
  EXPECT_EQ(sunk, "root");
  // A sink returning false stops the transfer, and the call fails with kErrAborted instead of
  // returning a partial response.
  auto stopped = Send(s, {.url = s.URL() + "/", .sink = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().Is(httpclient::kErrAborted));
}

TEST(FakeServer, StopsRightAfterStartAndWithoutRequests) {
  auto start = std::chrono::steady_clock::now();
  // Twenty servers built and destroyed back to back, none of which serves a request; stopping must
  // not wait on anything, or the five-second bound fails.
  for (int i = 0; i < 20; ++i) FakeServer s;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A connection the client keeps open ends with the server, not after an idle timeout.
TEST(FakeServer, StopsAtOnceWithAKeptConnection) {
  httpclient::Connections kept;
  // Held in an optional so the server can be destroyed at a measured moment while `kept` still
  // holds its connection open.
  std::optional<FakeServer> s(std::in_place);
  s->Script("GET", "/a", 200, "a");
  s->Script("GET", "/a", 200, "again");
  for (const char* body : {"a", "again"}) {
    auto r = httpclient::Do(httpclient::Request{.url = s->URL() + "/a"}, kept, kNoEnv);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->body, body);
  }
  // Both requests went over a single kept connection, which the reset below must close within 500
  // ms.
  EXPECT_EQ(s->Connections(), 1u);
  auto start = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

#ifndef _WIN32
// The child driver with POSIX children (sh, env, pwd) and signals.
TEST(RunBinary, StatusesAndStreams) {
  struct Case {
    std::string script;
    int status;
    std::string out, err;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"kill -TERM $$", 128 + 15, "", ""},
      {"kill -KILL $$", 128 + 9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = RunBinary("/bin/sh", {"-c", c.script}, {});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timedOut);
  }
}

// Both pipes and the input are larger than a pipe buffer: a serial drain would deadlock.
TEST(RunBinary, LargeInputAndOutputOnBothStreams) {
  // One MiB is echoed back by cat while 300000 bytes go to stderr, so the runner has to feed input
  // and read both pipes at the same time.
  std::string input(1 << 20, 'i');
  auto r = RunBinary("/bin/sh", {"-c", "cat; head -c 300000 /dev/zero >&2"}, {}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err.size(), 300000u);
  // A child that never reads its input must not take the test down with SIGPIPE.
  EXPECT_EQ(RunBinary("/bin/sh", {"-c", "exit 0"}, {}, input).status, 0);
}

TEST(RunBinary, CleanEnvironmentAndWorkingFolder) {
  TempDir dir;
  ::setenv("VEL_SUPPORT_LEAK", "1", 1);
  // The variable set in the test's own environment must not reach the child: env prints exactly
  // the one given variable.
  auto r = RunBinary("/usr/bin/env", {}, {{"ONLY", "this"}});
  ::unsetenv("VEL_SUPPORT_LEAK");
  EXPECT_EQ(r.out, "ONLY=this\n");
  // The last argument is the working folder; pwd prints it back.
  auto pwd = RunBinary("/bin/pwd", {}, {}, "", std::chrono::seconds(10), dir.Str());
  EXPECT_EQ(pwd.out, dir.Str() + "\n");
}

TEST(RunBinary, KilledWithItsChildrenAtTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  // The shell runs one sleep in the background and one in the foreground; at 300 ms both are
  // killed with SIGKILL, status 137, and the four-second bound shows the background sleep did not
  // keep the run alive.
  auto r = RunBinary("/bin/sh", {"-c", "sleep 30 & sleep 30"}, {{"PATH", "/usr/bin:/bin"}}, "",
                     std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(RunBinary, MissingProgram) {
  // A program that cannot be started reports 127, as a shell does, and names the path on stderr.
  auto r = RunBinary("/nonexistent/prog", {}, {});
  EXPECT_EQ(r.status, 127);
  EXPECT_THAT(r.err, HasSubstr("/nonexistent/prog"));
}

#endif

TEST(InProcess, CapturesStreamsExitEnvironmentAndClock) {
  InProcess p(EnvMap{{"VEL_PROFILE", "stage"}});
  p.input = "typed\n";
  // The clock is set to 1700000000 s and advanced by five minutes (300 s), so the context must
  // read 1700000300.
  const auto fixed = core::Clock::time_point(std::chrono::seconds(1700000000));
  p.SetNow(fixed);
  p.Advance(std::chrono::minutes(5));
  auto r = p.Run([&p] {
    const auto& ctx = p.Context();
    std::string line;
    std::getline(ctx.In(), line);
    // HOME is not in the given map, so it reads as empty and the output is exactly "got typed
    // stage".
    ctx.Out() << "got " << line << " " << ctx.Getenv("VEL_PROFILE") << ctx.Getenv("HOME");
    ctx.Err() << (ctx.Now().time_since_epoch() == std::chrono::seconds(1700000300) ? "clock ok" : "clock wrong");
    // core::Exit ends only the run, with status 4, and the test continues.
    core::Exit(4);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "got typed stage");
  EXPECT_EQ(r.err, "clock ok");

  // The same InProcess runs again with fresh streams and status 0; nothing from the first run
  // carries over.
  auto again = p.Run([&p] { p.Context().Out() << "second"; });
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "second");
}

#ifndef _WIN32
// Folder modes: Windows keeps only a read-only attribute on files.
TEST(TempDir, RemovedWithReadOnlyContent) {
  std::filesystem::path kept;
  {
    TempDir d;
    kept = d.Path();
    // The file is 0400, the inner folder 0500 and the outer folder 0, so removal has to restore
    // the folder modes before it can delete anything.
    WriteFile(d / "ro/inner/file.txt", "x", 0400);
    ::chmod((d / "ro/inner").c_str(), 0500);
    ::chmod((d / "ro").c_str(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

#endif

TEST(TempHome, PreparedFoldersAndEnvironment) {
  TempHome h;
  auto env = h.Env();
  EXPECT_EQ(env["HOME"], h.Home().string());
  EXPECT_EQ(env["XDG_CONFIG_HOME"], (h.Home() / ".config").string());
  EXPECT_EQ(env["XDG_CACHE_HOME"], (h.Home() / ".cache").string());
  EXPECT_EQ(env["TMPDIR"], (h.Home() / "tmp").string());
  EXPECT_EQ(env["VEL_CLI_DISABLE_AUTO_UPDATE"], "1");
  EXPECT_FALSE(env["PATH"].empty());
  // The constructor creates these folders, not only their names.
  for (const auto& dir : {h.ConfigDir(), h.CacheDir(), h.TmpDir()}) EXPECT_TRUE(std::filesystem::is_directory(dir));
}

#ifndef _WIN32
TEST(Files, ModesAreExactWhateverTheUmask) {
  TempDir d;
  // A umask of 077 would strip the group and other bits from a plain create; WriteFile must still
  // give 0644 and 0755.
  mode_t old = ::umask(077);
  WriteFile(d / "a/b.txt", "text", 0644);
  WriteFile(d / "x", "", 0755);
  ::umask(old);
  EXPECT_EQ(FileMode(d / "a/b.txt"), 0644);
  EXPECT_EQ(FileMode(d / "x"), 0755);
  EXPECT_EQ(ReadFile(d / "a/b.txt"), "text");
  // A missing file reports mode -1.
  EXPECT_EQ(FileMode(d / "missing"), -1);
}

#endif

TEST(RunnerStub, AnswersRegisteredCommandsInOrder) {
  InProcess ctx;
  auto r = ctx.Run([] {
    RunnerStub stub;
    stub.Register(R"(^git rev-parse --show-toplevel$)").Prints("/srv/app\n");
    // Two registrations of the unanchored ^git status pattern: the first call gets exit 128, and
    // the next, "status -s", gets "clean".
    stub.Register(R"(^git status)").PrintsErr("fatal: broken\n").Exits(128);
    stub.Register(R"(^git status)").Prints("clean\n");
    stub.Program("git", "/usr/bin/git");
    auto root = stub.Capture("/srv/app/src", "git", {"rev-parse", "--show-toplevel"});
    ASSERT_TRUE(root) << root.error().Message();
    EXPECT_EQ(*root, "/srv/app\n");
    // Two registrations of one pattern answer two calls, first one first.
    auto failed = stub.Capture("", "git", {"status"});
    ASSERT_FALSE(failed);
    // A failed command's message is "exit status N: " followed by its stderr.
    EXPECT_EQ(failed.error().Message(), "exit status 128: fatal: broken\n");
    EXPECT_EQ(failed.error().Status(), 128);
    EXPECT_TRUE(failed.error().Is(executil::kExitError));
    EXPECT_EQ(*stub.Capture("", "git", {"status", "-s"}), "clean\n");
    EXPECT_EQ(*stub.LookPath("git"), "/usr/bin/git");
    EXPECT_TRUE(stub.LookPath("sops").error().Is(executil::kNotFound));
    auto calls = stub.Calls();
    // Only the three Captures are recorded; LookPath lookups are not counted as calls.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].dir, "/srv/app/src");
  });
  EXPECT_EQ(r.status, 0);
}

TEST(RunnerStub, StreamsAndInteractiveRuns) {
  InProcess ctx;
  RunnerStub stub(ctx.Context());
  auto r = ctx.Run([&] {
    executil::Command merged{.name = "git", .args = {"pull"}, .err = executil::Stream::SameAsOut};
    stub.Register("^git pull$").Prints("out ").PrintsErr("err");
    // SameAsOut merges stderr into out, so the result reads "out err".
    EXPECT_EQ(stub.Run(merged)->out, "out err");
    // The console is the given context's streams; an interactive failure is passed on.
    stub.Register("^gradlew assembleDebug$").Prints("building\n").Exits(5).Inspect([](const executil::Command& c) {
      EXPECT_TRUE(c.killOnInterrupt);
      EXPECT_EQ(c.extraEnv, std::vector<std::string>{"ANDROID_SERIAL=emu"});
    });
    // Interactive prints to the given context's output, which is why "building\n" appears in r.out
    // after the run.
    auto built = stub.Interactive({}, "gradlew", {"assembleDebug"}, "", {"ANDROID_SERIAL=emu"});
    ASSERT_FALSE(built);
    EXPECT_EQ(executil::FailedChildStatus(built.error()), 5);
    stub.Register("^emulator -avd").KeepsRunning();
    auto emu = stub.Start({.name = "emulator", .args = {"-avd", "x"}});
    ASSERT_TRUE(emu);
    // A KeepsRunning command does not end by itself; a 1 ms wait times out until Kill, and Wait
    // then reports it stopped.
    EXPECT_FALSE((*emu)->WaitFor(std::chrono::milliseconds(1)));
    (*emu)->Kill();
    auto end = (*emu)->Wait();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->stopped);
    stub.Register("^xdg-open ").FailsToStart("fork/exec /usr/bin/xdg-open: permission denied");
    // FailsToStart makes Start return exactly the given message.
    EXPECT_EQ(stub.Start({.name = "xdg-open", .args = {"u"}}).error().Message(),
              "fork/exec /usr/bin/xdg-open: permission denied");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "building\n");
}

TEST(RunnerStub, UnexpectedCallFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        RunnerStub stub;
        stub.Register("^git fetch$");
        auto r = stub.Capture("", "git", {"push", "--force"});
        EXPECT_FALSE(r);
        (void)stub.Capture("", "git", {"fetch"});
      },
      "unexpected command: git push --force");
}

TEST(RunnerStub, UnusedExpectationFailsTheTest) {
  // An expectation still unused when the stub is destroyed is reported with its pattern.
  EXPECT_NONFATAL_FAILURE(
      {
        RunnerStub stub;
        stub.Register("^git fetch$");
        stub.Register("^git push$");
        (void)stub.Capture("", "git", {"fetch"});
      },
      "expected command never ran: ^git push$");
}

}  // namespace
}  // namespace vel::support
