/*
 * Checks the pure helpers behind a provisioning status. They cover raw pipeline text to state and
 * message, public subjects to API subjects, edit and deletion flags to a phase, which states are
 * final, the fallback from a last synchronisation, and the JSON form. Every call gets FixedNow, so
 * missing times can be compared with kFixedNowText.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/record.h"
#include "provisioning/provisioning.h"
#include "provisioning/fixed_time.h"

namespace vel::provisioning {
namespace {

using testing::FixedNow;
using testing::kFixedNowText;

// Raw text is trimmed and compared ignoring case, and unknown or blank text is idle. Running
// messages depend on phase first: creating and deleting name the subject, otherwise it is "Your …
// is being updated.". Success messages depend on subject and phase, with organization updating
// falling back to "Setup finished.".
TEST(MapRawStatus, StateAndMessageTable) {
  struct Case {
    const char* raw;
    const char* subject;
    const char* phase;
    const char* state;
    const char* message;
  };
  const Case cases[] = {
      {"", "project", "creating", "idle", "No active setup."},
      {"  ", "project", "creating", "idle", "No active setup."},
      {"Unknown", "server", "updating", "idle", "No active setup."},
      {"created", "project", "creating", "pending", "We are preparing the update."},
      {"pending", "project", "creating", "pending", "We are preparing the update."},
      {"waiting", "project", "creating", "pending", "We are preparing the update."},
      {"preparing", "project", "creating", "pending", "We are preparing the update."},
      {"scheduled", "project", "creating", "pending", "We are preparing the update."},
      {"WAITING_FOR_RESOURCE", "project", "creating", "pending", "We are preparing the update."},
      {"manual", "project", "creating", "pending", "We are preparing the update."},
      // Only these two non-ASCII letters lower-case to ASCII.
      {"PEND\u0130NG", "project", "creating", "pending", "We are preparing the update."},
      {"running", "workspace", "creating", "running", "Creating workspace\u2026"},
      {"running", "organization", "deleting", "running", "Deleting organization\u2026"},
      {"running", "gitlab_access", "updating", "running", "Your access is being updated."},
      {"running", "project", "none", "running", "Your project is being updated."},
      {"skipped", "server", "updating", "running", "Your server is being updated."},
      {"success", "server", "creating", "succeeded", "Server created."},
      {" Success\t", "gitlab_access", "creating", "succeeded", "Access created."},
      {"success", "workspace", "deleting", "succeeded", "Workspace deleted."},
      {"success", "organization", "updating", "succeeded", "Setup finished."},
      // Subjects outside the table read as "project".
      {"success", "credential", "creating", "succeeded", "Project created."},
      {"running", "Server", "deleting", "running", "Deleting project\u2026"},
      {"failed", "project", "creating", "failed", "Setup failed."},
      {"canceled", "project", "creating", "failed", "Setup failed."},
      {"CANCELLED", "project", "creating", "failed", "Setup failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " / " + c.subject + " / " + c.phase);
    // The given time is passed through verbatim, offset and fraction included, and subject, id and
    // label are copied unchanged whatever the state.
    Status s = MapRawStatus(c.subject, "e1", "Label", c.phase, c.raw, "2025-01-02T03:04:05.123+01:00", FixedNow());
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.subject, c.subject);
    EXPECT_EQ(s.entityId, "e1");
    EXPECT_EQ(s.entityLabel, "Label");
    EXPECT_EQ(s.updatedAt, "2025-01-02T03:04:05.123+01:00");
  }
}

// An empty time becomes now in UTC, cut to whole seconds: 05:06:07.5 prints as 05:06:07Z.
TEST(MapRawStatus, EmptyTimeIsNowInUTCWholeSeconds) {
  EXPECT_EQ(MapRawStatus("project", "p", "", "creating", "running", "", FixedNow()).updatedAt, kFixedNowText);
  EXPECT_EQ(IdleStatus("project", "p", FixedNow()).updatedAt, kFixedNowText);
}

// Only five public subjects map, and matching is case sensitive, so Server and the empty string
// have no API subject.
TEST(Subjects, APISubjectTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"server", "infrastructure"}, {"project", "project"},         {"workspace", "workspace"},
      {"organization", "organization"}, {"gitlab_access", "gitlabUser"}, {"credential", std::nullopt},
      {"Server", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& [subject, api] : cases) EXPECT_EQ(ToAPISubject(subject), api) << subject;
}

// The first flag marks an edit, the second a deletion; deletion wins when both are set.
TEST(Phases, FromFlags) {
  EXPECT_EQ(PhaseFromFlags(false, false), "creating");
  EXPECT_EQ(PhaseFromFlags(true, false), "updating");
  EXPECT_EQ(PhaseFromFlags(false, true), "deleting");
  EXPECT_EQ(PhaseFromFlags(true, true), "deleting");
}

// Comparison is exact: Idle and the empty state are not final.
TEST(States, FinalOnes) {
  for (const char* s : {"succeeded", "failed", "idle"}) EXPECT_TRUE(IsTerminal(s)) << s;
  for (const char* s : {"pending", "running", "", "Idle"}) EXPECT_FALSE(IsTerminal(s)) << s;
}

// Only a positive pipeline id makes the sync pending, keeping the given phase and label. Otherwise
// the status is idle with phase none and no label; both cases stamp now.
TEST(StatusFromSync, PipelineIdDecidesBetweenPendingAndIdle) {
  struct Case {
    const char* name;
    std::optional<velapi::GitlabSync> sync;
    const char* state;
    const char* phase;
    const char* message;
  };
  // A sync record that differs only in its pipeline id.
  auto withPipeline = [](std::optional<velapi::FlexInt> id) {
    velapi::GitlabSync s;
    s.pipelineId = id;
    return s;
  };
  const Case cases[] = {
      {"no record", std::nullopt, "idle", "none", "No active setup."},
      {"null pipeline id", withPipeline(std::nullopt), "idle", "none", "No active setup."},
      {"pipeline id 0", withPipeline(velapi::FlexInt{0}), "idle", "none", "No active setup."},
      {"negative pipeline id", withPipeline(velapi::FlexInt{-3}), "idle", "none", "No active setup."},
      {"pipeline 7", withPipeline(velapi::FlexInt{7}), "pending", "deleting", "We are preparing the update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = StatusFromSync("workspace", "w1", "Desk", "deleting", c.sync, FixedNow());
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.entityId, "w1");
    EXPECT_EQ(s.entityLabel, std::string(c.state) == "idle" ? "" : "Desk");
    EXPECT_EQ(s.updatedAt, kFixedNowText);
  }
  // The plain record of project and workspace changes.
  EXPECT_EQ(StatusFromSync("project", "p", "", "creating", withPipeline(velapi::FlexInt{1}), FixedNow()).state,
            "pending");
  // A default record has no pipeline id and so reads as idle.
  EXPECT_EQ(StatusFromSync("project", "p", "", "creating", velapi::GitlabSync{}, FixedNow()).state, "idle");
}

// Members appear in declaration order. entityLabel and updatedAt are left out when empty, while an
// empty entityId is still written.
TEST(StatusJSON, DeclaredOrderAndEmptyMembersLeftOut) {
  Status full{"server", "s1", "Box", "running", "creating", "Creating server\u2026", "2025-01-01T00:00:00Z"};
  EXPECT_EQ(json::Marshal(full, json::WriteOptions{0}),
            R"({"subject":"server","entityId":"s1","entityLabel":"Box","state":"running","phase":"creating",)"
            "\"message\":\"Creating server\u2026\",\"updatedAt\":\"2025-01-01T00:00:00Z\"}");
  Status bare{"project", "", "", "idle", "none", "No active setup.", ""};
  EXPECT_EQ(json::Marshal(bare, json::WriteOptions{0}),
            R"({"subject":"project","entityId":"","state":"idle","phase":"none","message":"No active setup."})");
}

}  // namespace
}  // namespace vel::provisioning
