#include <string>
#include <string_view>

#include "core/context.h"
#include "core/fold.h"
#include "core/strings.h"
#include "provisioning/internal.h"
#include "provisioning/provisioning.h"

namespace vel::provisioning {
namespace {

std::string_view firstNonEmpty(std::string_view a, std::string_view b) {
  if (!core::IsBlank(a)) return a;
  if (!core::IsBlank(b)) return b;
  return {};
}

// A project whose last synchronisation's pipeline is still going or failed;
// every other outcome, errors included, is idle.
Status lastSyncStatus(const velapi::Client& client, std::string_view subject, std::string_view entityId,
                      const core::Context& clock) {
  auto sync = client.GetProjectLastSync(entityId);
  if (!sync || sync->PipelineIDValue() <= 0) return IdleStatus(subject, entityId, clock.Now());
  auto pipeline = client.GetPipelineStatus(sync->PipelineIDValue(), sync->ProjectRefValue());
  if (!pipeline) return IdleStatus(subject, entityId, clock.Now());
  Status s = MapRawStatus(subject, entityId, "", kPhaseUpdating, pipeline->status, pipeline->updatedAt, clock.Now());
  if (s.state == kStateRunning || s.state == kStatePending || s.state == kStateFailed) return s;
  return IdleStatus(subject, entityId, clock.Now());
}

}  // namespace

namespace detail {

bool matchesPending(std::string_view apiSubject, std::string_view entityId, const velapi::PendingProvision& p) {
  if (p.subject != apiSubject) return false;
  if (p.entityId == entityId) return true;
  // A server's setup may be filed under its credential, a workspace's under the workspace.
  if (apiSubject == "infrastructure" && p.credentialId && *p.credentialId == entityId) return true;
  if (apiSubject == "workspace" && p.workspaceId && *p.workspaceId == entityId) return true;
  return core::EqualFold(p.uiAnchorId, entityId);
}

}  // namespace detail

Result<Status> ResolveStatus(const Cancel& /*cancel*/, const velapi::Client& client, std::string_view subject,
                             std::string_view entityId, const core::Context& clock) {
  auto apiSubject = ToAPISubject(subject);
  if (!apiSubject) return IdleStatus(subject, entityId, clock.Now());

  auto pending = client.ListPendingProvisions();
  if (!pending) return std::unexpected(pending.error());
  for (const velapi::PendingProvision& p : *pending) {
    if (!detail::matchesPending(*apiSubject, entityId, p)) continue;
    Phase phase = PhaseFromFlags(p.isEdit, p.isDeletion);
    if (p.pipelineId.Int64() > 0) {
      // A failed lookup still leaves a setup under way, reported as pending.
      if (auto pipeline = client.GetPipelineStatus(p.pipelineId.Int64(), p.projectRef)) {
        return MapRawStatus(subject, entityId, p.entityLabel, phase, pipeline->status,
                            firstNonEmpty(pipeline->updatedAt, p.startedAt), clock.Now());
      }
    }
    return MapRawStatus(subject, entityId, p.entityLabel, phase, "pending", p.startedAt, clock.Now());
  }

  if (subject == kSubjectProject) return lastSyncStatus(client, subject, entityId, clock);
  return IdleStatus(subject, entityId, clock.Now());
}

}  // namespace vel::provisioning
