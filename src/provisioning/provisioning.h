// The user-facing state of the platform's setup pipeline for one entity: derived
// from a change's synchronisation record, resolved afresh from the backend, and
// followed until the setup is over.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "json/record.h"
#include "velapi/client.h"
#include "velapi/records_provisioning.h"

namespace vel::provisioning {

// What a status is about, as the caller names it; any text is accepted.
using Subject = std::string;
// "idle", "pending", "running", "succeeded" or "failed".
using State = std::string;
// "none", "creating", "updating" or "deleting".
using Phase = std::string;

inline constexpr std::string_view kSubjectProject = "project";
inline constexpr std::string_view kSubjectWorkspace = "workspace";
inline constexpr std::string_view kSubjectOrganization = "organization";
inline constexpr std::string_view kSubjectServer = "server";
inline constexpr std::string_view kSubjectGitlabAccess = "gitlab_access";

inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStatePending = "pending";
inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStateSucceeded = "succeeded";
inline constexpr std::string_view kStateFailed = "failed";

inline constexpr std::string_view kPhaseNone = "none";
inline constexpr std::string_view kPhaseCreating = "creating";
inline constexpr std::string_view kPhaseUpdating = "updating";
inline constexpr std::string_view kPhaseDeleting = "deleting";

// updatedAt: the backend's time text as it came, or the current UTC time.
#define VEL_PROVISIONING_STATUS_MEMBERS(X) \
  X(Subject, subject, Always)              \
  X(std::string, entityId, Always)         \
  X(std::string, entityLabel, SkipEmpty)   \
  X(State, state, Always)                  \
  X(Phase, phase, Always)                  \
  X(std::string, message, Always)          \
  X(std::string, updatedAt, SkipEmpty)
struct Status {
  VEL_JSON_MEMBERS(VEL_PROVISIONING_STATUS_MEMBERS)

  friend bool operator==(const Status&, const Status&) = default;
};
VEL_JSON_RECORD(Status, VEL_PROVISIONING_STATUS_MEMBERS)

// Succeeded, failed and idle end a watch.
bool IsTerminal(std::string_view state);

// The subject name the backend's pending provisions use; none for a subject
// the backend does not track (such a status is always idle).
std::optional<std::string> ToAPISubject(std::string_view subject);

// Deletion wins over edit; neither is a creation.
Phase PhaseFromFlags(bool isEdit, bool isDeletion);

// now: the caller's current time (its context's clock), the updatedAt of a
// status that brings no time of its own.
// State and message from a raw pipeline status; updatedAt is time, or now when time is empty.
Status MapRawStatus(std::string_view subject, std::string_view entityId, std::string_view label, std::string_view phase,
                    std::string_view rawStatus, std::string_view time, core::Clock::time_point now);
Status IdleStatus(std::string_view subject, std::string_view entityId, core::Clock::time_point now);
// Pending in the given phase with a pipeline, idle without one.
Status FromSync(std::string_view subject, std::string_view entityId, std::string_view label, std::string_view phase,
                bool hasPipeline, core::Clock::time_point now);
// The status right after a change, from its synchronisation record alone: a
// pipeline id above 0 means the setup has started.
Status StatusFromSync(std::string_view subject, std::string_view entityId, std::string_view label,
                      std::string_view phase, const std::optional<velapi::GitlabSync>& sync,
                      core::Clock::time_point now);
Status StatusFromSync(std::string_view subject, std::string_view entityId, std::string_view label,
                      std::string_view phase, const velapi::GitlabSync& sync, core::Clock::time_point now);

// Identity codes of the errors a watch ends with.
inline constexpr std::string_view kTimedOutCode = "provisioning.timed_out";
inline constexpr std::string_view kSetupFailedCode = "provisioning.setup_failed";
inline constexpr std::string_view kCanceledCode = "provisioning.cancelled";
inline constexpr std::string_view kDeadlineExceededCode = "provisioning.deadline_passed";

// The caller's side of a watch: whether it has given up, how to wait until it
// does, and the steady time for intervals and deadlines, all on the clock of
// the invocation's context (CancelOnClock). The command line never gives up;
// the tool server plugs in its call's cancellation so that a cancelled call
// wakes the wait at once. The default (a single resolution) reads no time and
// never waits.
class Cancel {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Waits for up to d; returns true as soon as the caller has given up (at
  // once when it already has), false when the time passed.
  using WaitFn = std::function<bool(std::chrono::nanoseconds)>;
  using NowFn = std::function<TimePoint()>;

  Cancel() = default;
  explicit Cancel(WaitFn wait, NowFn now = {});

  TimePoint Now() const;
  // Given up, or past the deadline.
  bool Cancelled() const;
  // Waits for up to d, no longer than to the deadline; true when given up or past the deadline.
  bool WaitFor(std::chrono::nanoseconds d) const;
  std::optional<TimePoint> Deadline() const { return deadline_; }
  // The same source with a deadline; an earlier deadline already set stays.
  Cancel WithDeadline(TimePoint deadline) const;
  // "deadline passed" past the deadline, else "cancelled"
  // once given up, else none.
  std::optional<Error> Err() const;

 private:
  bool sourceCancelled() const;

  WaitFn wait_;
  NowFn now_;
  std::optional<TimePoint> deadline_;
};

// The caller's side of a watch on ctx's clock: the watch reads the time from
// ctx.Steady() and waits with ctx.Wait, to which `wait` (the caller's own
// wait, ended early when it gives up) is handed. A fake clock (a test's) moves
// on at once and asks `wait` only whether the caller has given up.
Cancel CancelOnClock(const core::Context& ctx, Cancel::WaitFn wait = {});

// The current status from the backend: the first matching pending provision
// with its pipeline, else for a project the pipeline of its last
// synchronisation while that is unfinished or failed, else idle. Only the
// listing of pending provisions can fail; `cancel` is not consulted. A status
// without a time of its own is stamped on clock's.
Result<Status> ResolveStatus(const Cancel& cancel, const velapi::Client& client, std::string_view subject,
                             std::string_view entityId, const core::Context& clock);

using ResolveFn = std::function<Result<Status>(const Cancel&)>;
using UpdateFn = std::function<void(const Status&)>;

struct WatchResult {
  // The last status a resolution returned; empty when the first one failed.
  Status status;
  std::optional<Error> error;
};

inline constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::seconds(5);
inline constexpr std::chrono::nanoseconds kDefaultTimeLimit = std::chrono::minutes(30);

// Resolves at once, then on every tick of the interval, until the state is
// final, the time limit passes or ctx gives up. A tick that falls due during a
// resolution waits; further ones are dropped. Intervals and time limits below
// one nanosecond take the defaults. A failed setup ends with an error whose
// text is the status message. onUpdate, when set, sees every resolved status.
WatchResult Watch(const Cancel& ctx, const ResolveFn& resolve, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds timeLimit, const UpdateFn& onUpdate = {});

}  // namespace vel::provisioning
