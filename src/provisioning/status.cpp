#include <cstddef>
#include <string>
#include <utility>
#include <string_view>

#include "core/strings.h"
#include "json/record_impl.h"
#include "provisioning/internal.h"
#include "provisioning/provisioning.h"
#include "timeutil/timeutil.h"

namespace vel::provisioning {

VEL_JSON_CODEC(Status)

namespace {

struct Mapped {
  std::string_view state;
  std::string message;
};

std::string runningMessage(std::string_view subject, std::string_view phase) {
  std::string word = detail::subjectLabel(subject);
  if (phase == kPhaseCreating) return "Creating " + word + "\u2026";
  if (phase == kPhaseDeleting) return "Deleting " + word + "\u2026";
  return "Your " + word + " is being updated.";
}

std::string successMessage(std::string_view subject, std::string_view phase) {
  std::string word = detail::subjectLabel(subject);
  word[0] = static_cast<char>(word[0] - 'a' + 'A');  // every label is lower-case ASCII
  if (phase == kPhaseCreating) return word + " created.";
  if (phase == kPhaseDeleting) return word + " deleted.";
  return "Setup finished.";
}

// Lower case as far as the keywords can tell: beyond ASCII only U+0130 and
// U+212A have ASCII lower-case forms ("i", "k").
std::string lowerKeyword(std::string_view raw) {
  std::string s = core::ToLowerASCII(raw);
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"\u0130", "i"}, {"\u212A", "k"}}) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

Mapped mapRaw(std::string_view raw, std::string_view subject, std::string_view phase) {
  std::string s = lowerKeyword(core::TrimSpace(raw));
  if (s.empty() || s == "unknown") return {kStateIdle, "No active setup."};
  for (std::string_view waiting :
       {"created", "pending", "waiting", "preparing", "scheduled", "waiting_for_resource", "manual"}) {
    if (s == waiting) return {kStatePending, "We are preparing the update."};
  }
  if (s == "success") return {kStateSucceeded, successMessage(subject, phase)};
  if (s == "failed" || s == "canceled" || s == "cancelled") return {kStateFailed, "Setup failed."};
  // "running" and every status the platform may add later.
  return {kStateRunning, runningMessage(subject, phase)};
}

}  // namespace

namespace detail {

std::string subjectLabel(std::string_view subject) {
  if (subject == kSubjectServer) return "server";
  if (subject == kSubjectWorkspace) return "workspace";
  if (subject == kSubjectOrganization) return "organization";
  if (subject == kSubjectGitlabAccess) return "access";
  return "project";
}

}  // namespace detail

bool IsTerminal(std::string_view state) {
  return state == kStateSucceeded || state == kStateFailed || state == kStateIdle;
}

std::optional<std::string> ToAPISubject(std::string_view subject) {
  if (subject == kSubjectServer) return "infrastructure";
  if (subject == kSubjectProject) return "project";
  if (subject == kSubjectWorkspace) return "workspace";
  if (subject == kSubjectOrganization) return "organization";
  if (subject == kSubjectGitlabAccess) return "gitlabUser";
  return std::nullopt;
}

Phase PhaseFromFlags(bool isEdit, bool isDeletion) {
  if (isDeletion) return Phase(kPhaseDeleting);
  if (isEdit) return Phase(kPhaseUpdating);
  return Phase(kPhaseCreating);
}

Status MapRawStatus(std::string_view subject, std::string_view entityId, std::string_view label, std::string_view phase,
                    std::string_view rawStatus, std::string_view time, core::Clock::time_point now) {
  Mapped m = mapRaw(rawStatus, subject, phase);
  Status s;
  s.subject = subject;
  s.entityId = entityId;
  s.entityLabel = label;
  s.state = m.state;
  s.phase = phase;
  s.message = std::move(m.message);
  s.updatedAt = time.empty() ? timeutil::FormatRFC3339UTC(now) : std::string(time);
  return s;
}

Status IdleStatus(std::string_view subject, std::string_view entityId, core::Clock::time_point now) {
  Status s;
  s.subject = subject;
  s.entityId = entityId;
  s.state = kStateIdle;
  s.phase = kPhaseNone;
  s.message = "No active setup.";
  s.updatedAt = timeutil::FormatRFC3339UTC(now);
  return s;
}

Status FromSync(std::string_view subject, std::string_view entityId, std::string_view label, std::string_view phase,
                bool hasPipeline, core::Clock::time_point now) {
  if (!hasPipeline) return IdleStatus(subject, entityId, now);
  return MapRawStatus(subject, entityId, label, phase, "pending", "", now);
}

Status StatusFromSync(std::string_view subject, std::string_view entityId, std::string_view label,
                      std::string_view phase, const velapi::GitlabSync& sync, core::Clock::time_point now) {
  return FromSync(subject, entityId, label, phase, sync.PipelineIDValue() > 0, now);
}

Status StatusFromSync(std::string_view subject, std::string_view entityId, std::string_view label,
                      std::string_view phase, const std::optional<velapi::GitlabSync>& sync,
                      core::Clock::time_point now) {
  if (!sync) return IdleStatus(subject, entityId, now);
  return StatusFromSync(subject, entityId, label, phase, *sync, now);
}

}  // namespace vel::provisioning
