/*
 * Turns optional second counts into the watch's poll interval and time limit, and serves the
 * status tools. A status call resolves a subject's setup status once. Watch hands
 * provisioning::Watch a resolver to call on each poll, together with the two durations. Both give
 * the provisioning code a cancel whose waits end early when the agent cancels the call, and the
 * project and workspace tools call the same status helper with a fixed subject.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mcp/tools.h"
#include "mcp/status_tools.h"
#include "provisioning/provisioning.h"

namespace vel::mcp {
namespace {

std::chrono::nanoseconds fromSeconds(std::int64_t seconds) {
  // The most whole seconds a nanosecond duration holds: about 9.2 billion, some 292 years.
  constexpr std::int64_t kMaxSeconds = std::chrono::nanoseconds::max().count() / 1'000'000'000;
  // Larger values clamp to the longest duration instead of overflowing in the conversion below.
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(seconds);
}

}  // namespace

std::chrono::nanoseconds watchInterval(const std::optional<std::int64_t>& seconds) {
  // Example: absent or -3 gives kDefaultInterval and 10 gives 10 seconds; the input's int64 fields
  // convert to an engaged optional, so 0 also takes the default.
  if (!seconds || *seconds <= 0) return provisioning::kDefaultInterval;
  return fromSeconds(*seconds);
}

std::chrono::nanoseconds watchTimeLimit(const std::optional<std::int64_t>& seconds) {
  if (!seconds || *seconds <= 0) return provisioning::kDefaultTimeLimit;
  return fromSeconds(*seconds);
}

namespace {

// The agent's cancellation wakes the watch's waits at once.
provisioning::Cancel::WaitFn callWait(const mcpserver::CallContext& ctx) {
  // Copies the token, so the wait function holds no reference to the call context.
  mcpserver::CancelToken token = ctx.token;
  return [token](std::chrono::nanoseconds d) { return token.WaitFor(d); };
}

mcpserver::CallResult status(const Deps& deps, const mcpserver::CallContext& ctx, std::string_view subject,
                             std::string_view entityId) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  auto resolved =
      provisioning::ResolveStatus(provisioning::Cancel(callWait(ctx)), *client, subject, entityId, deps.ctx);
  if (!resolved) return toolError(resolved.error());
  return toolSuccess(*resolved);
}

mcpserver::CallResult watch(const Deps& deps, const mcpserver::CallContext& call, const watchInput& in) {
  auto client = requireClient(deps);
  if (!client) return toolError(client.error());
  const velapi::Client& c = *client;
  // Called by Watch on each poll with that poll's cancel; it captures the client and the input by
  // reference, and both outlive Watch.
  auto resolve = [&](const provisioning::Cancel& step) {
    return provisioning::ResolveStatus(step, c, in.Subject, in.EntityID, deps.ctx);
  };
  // Waits and time on the clock of the context the server runs in.
  auto outcome = provisioning::Watch(provisioning::CancelOnClock(deps.ctx, callWait(call)), resolve,
                                     watchInterval(in.PollIntervalSeconds),
                                     watchTimeLimit(in.TimeoutSeconds));
  // An error ends the call; otherwise the outcome's status is returned.
  if (outcome.error) return toolError(*outcome.error);
  return toolSuccess(outcome.status);
}

}  // namespace

void registerStatusWatchTools(mcpserver::Server& server, const Deps& deps) {
  addTool<statusInput>(server, deps,
      "platform_status",
      "Get user-facing setup status for a project, workspace, organization, server, or access change. Never returns "
      "internal infrastructure terms.",
      [](const Deps& deps, const mcpserver::CallContext& ctx, const statusInput& in) {
        return status(deps, ctx, in.Subject, in.EntityID);
      });
  addTool<watchInput>(server, deps, "platform_watch",
                             "Block until setup finishes (default poll every 5s, timeout 30m). Use after "
                             "create/update/delete. Returns only user-facing status fields.",
                             watch);
  addTool<projectIDOnly>(server, deps,
      "platform_projects_status", "Convenience wrapper for platform_status with subject=project.",
      [](const Deps& deps, const mcpserver::CallContext& ctx, const projectIDOnly& in) {
        return status(deps, ctx, "project", in.ProjectID);
      });
  addTool<workspaceIDOnly>(server, deps, "platform_workspaces_status",
                                  "Convenience wrapper for platform_status with subject=workspace.",
                                  [](const Deps& deps, const mcpserver::CallContext& ctx, const workspaceIDOnly& in) {
                                    return status(deps, ctx, "workspace", in.WorkspaceID);
                                  });
}

}  // namespace vel::mcp
