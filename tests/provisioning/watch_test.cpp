/*
 * Checks Watch, which resolves a status repeatedly on a fixed interval until it reaches a final
 * state, fails, is cancelled or hits its time limit, and checks the Cancel context it runs in.
 * FakeClock supplies a Cancel whose waits advance a simulated steady clock instead of sleeping, so
 * timings can be checked exactly. Scripted resolvers record when each call started and how long it
 * took. WatchBackendTest drives the same loop through ResolveStatus and a FakeServer, and one test
 * cancels a genuinely waiting thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/credentials.h"
#include "provisioning/fixed_time.h"
#include "provisioning/provisioning.h"
#include "support/credentials.h"
#include "support/fake_server.h"
#include "support/http_stub.h"
#include "velapi/client.h"

namespace vel::provisioning {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = Cancel::TimePoint;

// A steady clock that moves only when the watch waits or a resolution takes time.
struct FakeClock {
  // Simulated steady time starting at the epoch; only waits and scripted durations move it.
  TimePoint now{};
  // When set, a wait that reaches this instant stops there and reports cancellation.
  std::optional<TimePoint> cancelAt;

  // The wait function returns true when cut short by cancelAt, moving now forward to it but never
  // back. A full wait advances now by d and returns false. Both lambdas capture this, so the
  // FakeClock must outlive the context.
  Cancel Context() {
    return Cancel(
        [this](nanoseconds d) {
          if (cancelAt && now + d >= *cancelAt) {
            if (now < *cancelAt) now = *cancelAt;
            return true;
          }
          now += d;
          return false;
        },
        [this] { return now; });
  }
  // Truncated to whole seconds for comparison with the tables.
  seconds Elapsed() const { return std::chrono::duration_cast<seconds>(now - TimePoint{}); }
};

// One scripted resolution: the state it returns (or an error) and how long it takes.
struct Step {
  const char* state;  // nullptr: the resolution fails
  // Simulated time the call consumes before it returns.
  seconds takes = 0s;
};

// updatedAt holds the call number, so a returned status shows which resolution produced it.
Status Running(int n) {
  return Status{"project", "p1", "", "running", "updating", "Your project is being updated.", std::to_string(n)};
}

// An interval of 0 means 5 s, and a zero or negative limit means 30 minutes. Ticks stay on the
// grid from the start: after the 35 s call ending at 45 s, one catch-up call runs at once and the
// next at 50 s, not 55 s. A tick landing on the deadline is not run, and a call that overruns the
// deadline ends the watch when it returns.
TEST(Watch, ScriptedResolutions) {
  struct Case {
    const char* name;
    nanoseconds interval;
    nanoseconds limit;
    std::vector<Step> steps;  // the last one repeats
    std::optional<seconds> cancelAt;
    std::vector<seconds> calls;  // when each resolution started
    const char* state;           // of the returned status; "" for the empty status
    std::optional<std::string> error;
    seconds ends;
  };
  const Case cases[] = {
      {"first resolution already idle", 10s, 60s, {{"idle"}}, {}, {0s}, "idle", {}, 0s},
      {"running, running, success on the default interval", 0s, 0s, {{"running"}, {"running"}, {"succeeded"}}, {},
       {0s, 5s, 10s}, "succeeded", {}, 10s},
      {"failure ends with its message", 10s, 60s, {{"pending"}, {"failed"}}, {}, {0s, 10s}, "failed",
       "Setup failed.", 10s},
      {"always running until the time limit", 10s, 35s, {{"running"}}, {}, {0s, 10s, 20s, 30s}, "running",
       "timed out waiting for setup to finish", 35s},
      {"default time limit of 30 minutes", 0s, -1s, {{"running"}}, {}, {}, "running",
       "timed out waiting for setup to finish", 1800s},
      {"deadline and tick together: the deadline wins", 10s, 30s, {{"running"}}, {}, {0s, 10s, 20s}, "running",
       "timed out waiting for setup to finish", 30s},
      {"first resolution fails", 10s, 60s, {{nullptr}}, {}, {0s}, "", "backend down", 0s},
      {"a later resolution fails: last good status kept", 10s, 60s, {{"running"}, {"running"}, {nullptr}}, {},
       {0s, 10s, 20s}, "running", "backend down", 20s},
      {"cancelled between ticks", 5s, 60s, {{"running"}}, 12s, {0s, 5s, 10s}, "running", "cancelled", 12s},
      {"ticks during a slow resolution do not queue", 10s, 55s, {{"running"}, {"running", 35s}, {"running"}}, {},
       {0s, 10s, 45s, 50s}, "running", "timed out waiting for setup to finish", 55s},
      {"a resolution that overruns the deadline ends the watch after it", 10s, 20s,
       {{"running"}, {"running", 30s}, {"running"}}, {}, {0s, 10s}, "running",
       "timed out waiting for setup to finish", 40s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    if (c.cancelAt) clock.cancelAt = TimePoint{} + *c.cancelAt;
    std::vector<seconds> calls;
    std::vector<Status> updates;
    std::vector<Status> returned;
    ResolveFn resolve = [&](const Cancel&) -> Result<Status> {
      // Clamps to the last step, so it repeats for every later call.
      const Step& step = c.steps[std::min(calls.size(), c.steps.size() - 1)];
      // The start time is recorded before the scripted duration passes.
      calls.push_back(clock.Elapsed());
      clock.now += step.takes;
      // A failed resolution is not added to returned, so the update check below also proves
      // failures are never reported.
      if (step.state == nullptr) return Fail("backend down");
      Status s = Running(static_cast<int>(calls.size()));
      s.state = step.state;
      // Watch ends on a failed state with the status message as its error, so the scripted failure
      // carries one.
      if (s.state == "failed") s.message = "Setup failed.";
      returned.push_back(s);
      return s;
    };
    WatchResult r = Watch(clock.Context(), resolve, c.interval, c.limit, [&](const Status& s) { updates.push_back(s); });

    // The 30-minute case leaves calls empty; its count is checked in its own test.
    if (!c.calls.empty()) {
      EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(updates, returned);  // every resolved status, in order
    if (std::string(c.state).empty()) {
      // When no resolution succeeded, the watch returns an empty status.
      EXPECT_EQ(r.status, Status{});
    } else {
      ASSERT_FALSE(returned.empty());
      EXPECT_EQ(r.status, returned.back());
      EXPECT_EQ(r.status.state, c.state);
    }
    ASSERT_EQ(r.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(r.error->Message(), *c.error);
    }
    // The final clock shows when the watch stopped, including any overrun past the deadline.
    EXPECT_EQ(clock.Elapsed(), c.ends);
  }
}

// Calls at 0, 5, …, 1795 s make 360; the tick at 1800 s loses to the deadline. The returned status
// is from the last call.
TEST(Watch, DefaultTimeLimitPollsEveryFiveSeconds) {
  FakeClock clock;
  int calls = 0;
  WatchResult r = Watch(clock.Context(), [&](const Cancel&) -> Result<Status> { return Running(++calls); }, 0s, 0s);
  // At 0 s and on every tick before the 30-minute deadline.
  EXPECT_EQ(calls, 360);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->Is(kTimedOutCode));
  EXPECT_EQ(r.status.updatedAt, "360");
}

// The failing call's error comes back with its code and HTTP status intact. A null resolver fails
// before any call, and cancellation reports kCanceledCode.
TEST(Watch, ErrorsKeepTheirIdentity) {
  FakeClock clock;
  Error api = Error("platform API HTTP 500: x", "velapi.api_error").WithStatus(500);
  int calls = 0;
  WatchResult failed = Watch(clock.Context(),
                             [&](const Cancel&) -> Result<Status> {
                               if (++calls == 2) return Fail(api);
                               return Running(calls);
                             },
                             1s, 1h);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.error->Is("velapi.api_error"));
  EXPECT_EQ(failed.error->Status(), 500);

  WatchResult none = Watch(clock.Context(), nullptr, 1s, 1h);
  ASSERT_TRUE(none.error.has_value());
  EXPECT_EQ(none.error->Message(), "resolve function is required");
  EXPECT_EQ(none.status, Status{});

  // The clock has moved on during the first watch, so cancellation is set relative to its current
  // time. The 1 h interval means the watch is waiting when it comes.
  clock.cancelAt = clock.now + 3s;
  WatchResult cancelled = Watch(clock.Context(), [&](const Cancel&) -> Result<Status> { return Running(0); }, 1h, 2h);
  ASSERT_TRUE(cancelled.error.has_value());
  EXPECT_TRUE(cancelled.error->Is(kCanceledCode));
}

// The clock starts at 100 s, so with a 30 s limit both calls see a deadline of 130 s. The limit
// counts from when Watch starts, and each resolution gets a context carrying it.
TEST(Watch, ResolutionsSeeTheDeadline) {
  FakeClock clock;
  clock.now += 100s;
  std::vector<std::optional<TimePoint>> deadlines;
  std::vector<bool> expired;
  int calls = 0;
  Watch(clock.Context(),
        [&](const Cancel& ctx) -> Result<Status> {
          deadlines.push_back(ctx.Deadline());
          if (++calls == 2) clock.now += 60s;  // overrun, so the context is past its deadline
          expired.push_back(ctx.Cancelled());
          return Running(calls);
        },
        10s, 30s);
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_EQ(deadlines[0], TimePoint{} + 130s);
  EXPECT_EQ(deadlines[1], TimePoint{} + 130s);
  // The second call's context reports cancellation once the time passes the deadline, and the
  // watch makes no further call.
  EXPECT_EQ(expired, (std::vector<bool>{false, true}));
}

// WithDeadline never extends an inherited deadline. WaitFor returns true when cut short, advancing
// the clock only up to the deadline. The deadline belongs to the derived context, so the
// background stays live.
TEST(Cancel, DeadlineAndCancellation) {
  FakeClock clock;
  Cancel background = clock.Context();
  EXPECT_FALSE(background.Err().has_value());

  Cancel limited = background.WithDeadline(TimePoint{} + 10s);
  EXPECT_EQ(limited.WithDeadline(TimePoint{} + 20s).Deadline(), TimePoint{} + 10s);  // the earlier one stays
  EXPECT_FALSE(limited.WaitFor(4s));
  EXPECT_EQ(clock.Elapsed(), 4s);
  EXPECT_TRUE(limited.WaitFor(1h));  // cut short at the deadline
  EXPECT_EQ(clock.Elapsed(), 10s);
  ASSERT_TRUE(limited.Err().has_value());
  EXPECT_EQ(limited.Err()->Message(), "deadline passed");
  EXPECT_FALSE(background.Cancelled());

  // Setting cancelAt to the current instant makes the background report cancellation without any
  // further time passing.
  clock.cancelAt = clock.now;
  ASSERT_TRUE(background.Err().has_value());
  EXPECT_EQ(background.Err()->Message(), "cancelled");
}

// Against the backend: a real client, scripted pipeline answers, millisecond ticks of the fake clock.
class WatchBackendTest : public ::testing::Test {
 protected:
  // A real client against the fake server, rebuilt for each test.
  void SetUp() override {
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = server.URL();
    creds->apiKey = "k";
    client = std::make_unique<velapi::Client>(velapi::NewClient(creds, support::SessionOver()));
  }
  // The listing each of n resolutions asks for first.
  void Listings(int n) {
    // Scripts are answered in order, one listing per resolution, so n scripts allow n polls.
    for (int i = 0; i < n; ++i) {
      server.Script("GET", "/my/iac/pending-provisions", 200,
                    R"([{"subject":"project","entityId":"p1","entityLabel":"Shop","pipelineId":42,"startedAt":"S"}])");
    }
  }
  ResolveFn Resolver() {
    // Cancellation and deadlines come from the watch's context; status times come from the fixed
    // clock.
    return [this](const Cancel& ctx) { return ResolveStatus(ctx, *client, "project", "p1", fixed.Context()); };
  }
  std::vector<std::string> Messages(const std::vector<Status>& updates) {
    std::vector<std::string> out;
    for (const Status& s : updates) out.push_back(s.state + ": " + s.message);
    return out;
  }

  testing::FixedTime fixed;
  FakeClock clock;
  support::FakeServer server;
  std::unique_ptr<velapi::Client> client;
};

// Polls run at 0, 5 and 10 ms. Without isEdit the messages are the creating ones, and the label
// comes from the listing. The time is S from startedAt because the pipeline gives none.
TEST_F(WatchBackendTest, RunningRunningSuccess) {
  Listings(3);
  for (const char* status : {"running", "running", "success"}) {
    server.Script("GET", "/my/iac-pipelines/42", 200, std::string(R"({"status":")") + status + R"("})");
  }
  std::vector<Status> updates;
  WatchResult r = Watch(clock.Context(), Resolver(), 5ms, 30s, [&](const Status& s) { updates.push_back(s); });
  EXPECT_FALSE(r.error.has_value()) << r.error->Message();
  EXPECT_EQ(Messages(updates), (std::vector<std::string>{"running: Creating project\u2026",
                                                          "running: Creating project\u2026",
                                                          "succeeded: Project created."}));
  EXPECT_EQ(r.status.entityLabel, "Shop");
  EXPECT_EQ(r.status.updatedAt, "S");
  EXPECT_EQ(clock.now - TimePoint{}, 10ms);
}

// A canceled pipeline maps to failed, and the watch error is the status message.
TEST_F(WatchBackendTest, FailedPipeline) {
  Listings(2);
  server.Script("GET", "/my/iac-pipelines/42", 200, R"({"status":"running"})");
  server.Script("GET", "/my/iac-pipelines/42", 200, R"({"status":"canceled"})");
  WatchResult r = Watch(clock.Context(), Resolver(), 5ms, 30s);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Message(), "Setup failed.");
  EXPECT_EQ(r.status.state, "failed");
  EXPECT_EQ(r.status.phase, "creating");
}

TEST_F(WatchBackendTest, AlwaysRunningTimesOut) {
  // Resolved at 0 ms and on every tick before the deadline at 120 ms, which wins over the tick there.
  Listings(12);
  for (int i = 0; i < 12; ++i) {
    server.Script("GET", "/my/iac-pipelines/42", 200, R"({"status":"running","updatedAt":"U"})");
  }
  WatchResult r = Watch(clock.Context(), Resolver(), 10ms, 120ms);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Message(), "timed out waiting for setup to finish");
  EXPECT_EQ(r.status.state, "running");
  EXPECT_EQ(r.status.updatedAt, "U");
  EXPECT_EQ(clock.now - TimePoint{}, 120ms);
  EXPECT_EQ(server.Requests().size(), 24u);  // listing and pipeline each time
}

// A cancellation like the tool server's: a flag with a condition variable, set from another thread.
TEST_F(WatchBackendTest, CancellationWakesTheWait) {
  Listings(1);
  server.Script("GET", "/my/iac-pipelines/42", 200, R"({"status":"running"})");
  struct Token {
    std::mutex mu;
    std::condition_variable cv;
    bool waiting = false;  // a wait for the next poll is under way
    bool cancelled = false;
  };
  // Shared, so both the Cancel's wait function and the thread keep the token alive.
  auto token = std::make_shared<Token>();
  // Only a positive wait marks waiting and wakes the canceller. wait_for with the predicate
  // returns true as soon as cancelled is set, which cuts the wait short.
  Cancel ctx([token](nanoseconds d) {
    std::unique_lock<std::mutex> lock(token->mu);
    if (d > nanoseconds::zero()) {
      token->waiting = true;
      token->cv.notify_all();
    }
    return token->cv.wait_for(lock, d, [&] { return token->cancelled; });
  });
  // Blocks until the watch is inside a wait, then cancels it from this thread.
  std::thread canceller([token] {
    std::unique_lock<std::mutex> lock(token->mu);
    token->cv.wait(lock, [&] { return token->waiting; });
    token->cancelled = true;
    token->cv.notify_all();
  });
  auto start = std::chrono::steady_clock::now();
  WatchResult r = Watch(ctx, Resolver(), 1h, 2h);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before any ASSERT can return early, since destroying a joinable std::thread terminates
  // the program.
  canceller.join();
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Message(), "cancelled");
  EXPECT_EQ(r.status.state, "running");
  EXPECT_EQ(server.Requests().size(), 2u);  // the first poll only
  // Far below the 1 h interval, so the wait must have been woken rather than run out.
  EXPECT_LT(took, 30s);
}

}  // namespace
}  // namespace vel::provisioning
