/*
 * Cancel pairs an injected wait function with a clock function and an optional deadline. The wait
 * function is asked to wait a span and returns true once cancelled; a zero span polls it without
 * blocking. WithDeadline copies a Cancel and only ever tightens its deadline, and CancelOnClock
 * builds one on a core::Context clock. Watch calls resolve once, then again on a fixed interval
 * grid until the state is terminal or the time limit runs out, passing each status to onUpdate and
 * turning timeout, cancellation and a failed state into coded errors.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "core/context.h"
#include "provisioning/provisioning.h"

namespace vel::provisioning {
namespace {

using std::chrono::nanoseconds;
using TimePoint = Cancel::TimePoint;

// t + d, held at the clock's end instead of wrapping around.
TimePoint addSaturated(TimePoint t, nanoseconds d) {
  // A zero or negative d leaves t unchanged. The next check compares against max minus d, so the
  // sum itself never overflows: with t five ticks below max and d ten ticks, the result is max.
  if (d <= nanoseconds::zero()) return t;
  if (t.time_since_epoch() > TimePoint::max().time_since_epoch() - d) return TimePoint::max();
  return t + d;
}

}  // namespace

Cancel::Cancel(WaitFn wait, NowFn now) : wait_(std::move(wait)), now_(std::move(now)) {}

// Without a clock function, time stands still at the default TimePoint, so a deadline is never
// reached by waiting.
TimePoint Cancel::Now() const { return now_ ? now_() : TimePoint{}; }

// A zero-length wait is a non-blocking poll; with no wait function the source is never cancelled.
bool Cancel::sourceCancelled() const { return wait_ && wait_(nanoseconds::zero()); }

bool Cancel::Cancelled() const {
  // The deadline is checked before the source, so a passed deadline wins even when the source is
  // also cancelled.
  if (deadline_ && Now() >= *deadline_) return true;
  return sourceCancelled();
}

bool Cancel::WaitFor(nanoseconds d) const {
  if (deadline_) {
    // The wait is clipped to the time left so it returns at the deadline: asked for 5s with 2s
    // left, it waits 2s.
    nanoseconds left = *deadline_ - Now();
    if (left <= nanoseconds::zero()) return true;
    d = std::min(d, left);
  }
  // Negative spans reach wait_ as zero, i.e. as a poll.
  if (d < nanoseconds::zero()) d = nanoseconds::zero();
  if (wait_ && wait_(d)) return true;
  // A wait that ended without cancellation still reports true when the deadline passed meanwhile.
  return deadline_ && Now() >= *deadline_;
}

// ctx is captured by reference, so the returned Cancel must not outlive ctx. The optional wait is
// converted to the core clock's duration and handed to ctx.Wait as its wake function.
Cancel CancelOnClock(const core::Context& ctx, Cancel::WaitFn wait) {
  std::function<bool(core::Clock::duration)> wake;
  if (wait) {
    wake = [wait](core::Clock::duration d) { return wait(std::chrono::duration_cast<nanoseconds>(d)); };
  }
  return Cancel(
      [&ctx, wake](nanoseconds d) { return ctx.Wait(std::chrono::duration_cast<core::Clock::duration>(d), wake); },
      [&ctx] { return ctx.Steady(); });
}

// Keeps the earlier of the two deadlines; the copy shares this one's wait and clock functions.
Cancel Cancel::WithDeadline(TimePoint deadline) const {
  Cancel c = *this;
  if (!c.deadline_ || deadline < *c.deadline_) c.deadline_ = deadline;
  return c;
}

// Same order as Cancelled: a passed deadline is reported before source cancellation.
std::optional<Error> Cancel::Err() const {
  if (deadline_ && Now() >= *deadline_) {
    return Error("deadline passed", std::string(kDeadlineExceededCode));
  }
  if (sourceCancelled()) return Error("cancelled", std::string(kCanceledCode));
  return std::nullopt;
}

WatchResult Watch(const Cancel& ctx, const ResolveFn& resolve, nanoseconds interval, nanoseconds timeLimit,
                  const UpdateFn& onUpdate) {
  if (!resolve) return {Status{}, Error("resolve function is required")};
  // Zero or negative interval and time limit fall back to the defaults.
  if (interval < nanoseconds(1)) interval = kDefaultInterval;
  if (timeLimit < nanoseconds(1)) timeLimit = kDefaultTimeLimit;

  // Saturating, so a huge time limit does not wrap around to a deadline in the past.
  const TimePoint deadline = addSaturated(ctx.Now(), timeLimit);
  // resolve gets the limited Cancel so it can stop at the watch deadline too; the loop itself
  // waits on ctx and checks the deadline explicitly.
  const Cancel limited = ctx.WithDeadline(deadline);
  auto timedOut = [](Status last) {
    return WatchResult{std::move(last),
                       Error("timed out waiting for setup to finish", std::string(kTimedOutCode))};
  };
  auto givenUp = [&](Status last) {
    // Reads ctx, not limited, so the watch's own deadline is reported by timedOut instead. The
    // plain cancelled error covers a wait that reported cancellation while Err finds none.
    return WatchResult{std::move(last), ctx.Err().value_or(Error("cancelled", std::string(kCanceledCode)))};
  };

  auto first = resolve(limited);
  // A failing first resolution returns an empty status, not a partial one.
  if (!first) return {Status{}, first.error()};
  Status last = std::move(*first);
  if (onUpdate) onUpdate(last);

  // Ticks lie on a grid from here; one that falls due during a resolution is
  // taken right after it, the ones after it are dropped.
  TimePoint nextTick = addSaturated(ctx.Now(), interval);
  while (!IsTerminal(last.state)) {
    // The deadline is seen only between resolutions: a request that hangs keeps the watch waiting.
    TimePoint now = ctx.Now();
    if (now >= deadline) return timedOut(std::move(last));
    if (now < nextTick) {
      // The wait never passes the deadline; true means ctx was cancelled or its own deadline
      // passed.
      if (ctx.WaitFor(std::min(nextTick, deadline) - now)) return givenUp(std::move(last));
      now = ctx.Now();
      if (now >= deadline) return timedOut(std::move(last));
      // An early wake with no cancellation starts the loop again, rechecking the deadline.
      if (now < nextTick) continue;  // woke early
    } else if (ctx.Cancelled()) {
      return givenUp(std::move(last));
    }
    // With interval 10s, nextTick T and now T+25s: late is 25s, 25s/10s is 2, so nextTick becomes
    // T+30s and the ticks at T+10s and T+20s are dropped.
    nanoseconds late = now - nextTick;
    nextTick = addSaturated(nextTick, interval * (late / interval + 1));

    auto next = resolve(limited);
    // A failed resolution returns its error together with the last good status.
    if (!next) return {std::move(last), next.error()};
    last = std::move(*next);
    if (onUpdate) onUpdate(last);
  }

  // A terminal failed state becomes a setup-failed error carrying the status message, and the
  // status is still returned.
  if (last.state == kStateFailed) {
    Error failed(last.message, std::string(kSetupFailedCode));
    return {std::move(last), std::move(failed)};
  }
  return {std::move(last), std::nullopt};
}

}  // namespace vel::provisioning
