// End to end: the built binary as `vel mcp serve`, driven by the official
// TypeScript SDK client (tests/peers/mcp-client.mjs) against a fake backend.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "mcp/tools.h"
#include "support/support.h"

namespace vel::mcp {
namespace {

// Runs one end-to-end MCP session in which a Node script drives the built vel binary with the
// official TypeScript SDK client against a scripted fake backend, then prints a JSON report of
// every step. At, Text and IsError read that report and tolerate missing keys. RequestsByStep
// groups the backend's logged paths by the /__step/ marker requests that precede them, so each
// check can tell which tool call caused which backend traffic. The single test scripts the
// backend, runs the client, then checks protocol hygiene, the tool list, answer formatting,
// argument validation, refusals, cancellation, credentials and global options.
const json::Value& At(const json::Value& v, std::initializer_list<const char*> keys) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (const char* k : keys) {
    cur = cur->IsObject() ? cur->Find(k) : nullptr;
    if (cur == nullptr) return kNull;
  }
  return *cur;
}

// Returns the text of a result whose content holds exactly one item; otherwise it returns a marker
// string holding the whole step, so a failing EXPECT_EQ shows what came back instead of an empty
// string.
std::string Text(const json::Value& step) {
  const json::Value& content = At(step, {"result", "content"});
  if (!content.IsArray() || content.Size() != 1) return "<no single content: " + json::Write(step) + ">";
  return At(content.Items()[0], {"text"}).AsString();
}

// Only a boolean true counts; an absent result or a non-boolean isError reads as not an error.
bool IsError(const json::Value& step) {
  const json::Value& e = At(step, {"result", "isError"});
  return e.IsBool() && e.AsBool();
}

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = support::LookPath("node");
    if (node_.empty()) GTEST_SKIP() << "node is not on PATH";
    if (!std::filesystem::exists(support::TestsDir() / "node_modules" / "@modelcontextprotocol" / "sdk" / "package.json")) {
      GTEST_SKIP() << "tests/node_modules lacks @modelcontextprotocol/sdk (run npm ci in tests/)";
    }
    vel_ = support::VelBinary();
    ASSERT_FALSE(vel_.empty()) << "VEL_BINARY is not set; run the test through ctest";
  }

  // Requests by the step that caused them (the last /__step/ marker before them).
  std::map<std::string, std::vector<std::string>> RequestsByStep() const {
    // Requests before any marker go under start, and each marker creates its entry even when
    // empty, so later checks can assert that a step caused no traffic with steps[name].empty().
    // Only the path of each request is kept.
    std::map<std::string, std::vector<std::string>> by;
    std::string step = "start";
    for (const auto& r : backend_.Requests()) {
      if (r.path.rfind("/__step/", 0) == 0) {
        step = r.path.substr(8);
        by[step];
        continue;
      }
      by[step].push_back(r.path);
    }
    return by;
  }

  std::string node_, vel_;
  support::TempHome home_;
  support::FakeServer backend_;
};

// The name holds <, > and &, so the answer text can be checked for their escaping.
const char* kWhoamiUser = R"({"id":"u1","username":"ada","email":"ada@example.com","name":"Ada <Admin> & co","language":"en"})";

TEST_F(SdkTest, AgentSessionAgainstTheFakeBackend) {
  // Both replies are scripted twice, so two calls in the session can read the user.
  for (int i = 0; i < 2; ++i) {
    backend_.Script("GET", "/auth/me", 200, kWhoamiUser);
    backend_.Script("GET", "/my/account/profile", 200, R"({"id":"u1","is_system_admin":true})");
  }
  // The cancelled watch polls as often as the real clock lets it before the cancellation.
  backend_.Always("GET", "/my/iac/pending-provisions", 200, R"([
    {"subject":"project","entityId":"p1","entityLabel":"Shop","pipelineId":11,"projectRef":"grp/shop","isEdit":true},
    {"subject":"workspace","entityId":"w1","pipelineId":12,"projectRef":"grp/ws","startedAt":"2025-01-01T00:00:00Z"},
    {"subject":"workspace","entityId":"w-watch","pipelineId":13,"projectRef":"grp/ws"},
    {"subject":"workspace","entityId":"w-cancel","pipelineId":14,"projectRef":"grp/ws"}])");
  backend_.Script("GET", "/my/iac-pipelines/11", 200, R"({"id":11,"status":"running","updatedAt":"2025-01-02T03:04:05Z"})");
  // Pipeline 12 has an empty updatedAt; the workspacesStatus case expects it as pending and
  // creating.
  backend_.Script("GET", "/my/iac-pipelines/12", 200, R"({"id":12,"status":"created","updatedAt":""})");
  // Pipeline 13 answers running, then success, so the watch step must poll it twice before
  // reporting succeeded, which the count check below relies on.
  backend_.Script("GET", "/my/iac-pipelines/13", 200, R"({"id":13,"status":"running","updatedAt":"2025-01-02T03:04:05Z"})");
  backend_.Script("GET", "/my/iac-pipelines/13", 200, R"({"id":13,"status":"success","updatedAt":"2025-01-02T03:05:00Z"})");
  // Pipeline 14 stays running on every poll, so the cancelled watch can never finish by itself.
  backend_.Always("GET", "/my/iac-pipelines/14", 200, R"({"id":14,"status":"running","updatedAt":"2025-01-02T03:04:05Z"})");
  // Used by projectsStatus: my-slug is absent from the pending list, so the status falls back to
  // the project's last sync.
  backend_.Script("GET", "/my/projects/my-slug/iac/last-sync", 200, R"({"branch":"main","commitId":"abc"})");

  support::EnvMap env = home_.Env();
  env["VEL_BACKEND_URL"] = backend_.URL();
  env["VEL_API_KEY"] = "agent-key";
  env["VEL_ORG_ID"] = "org-1";
  env["VEL_ORG_SLUG"] = "acme";
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  support::RunResult run = support::RunBinary(
      node_, {(support::TestsDir() / "peers" / "mcp-client.mjs").string(), vel_, backend_.URL()}, env, "",
      std::chrono::seconds(120), support::TestsDir().string());
  // Failures here are fatal because every later check reads the parsed report.
  ASSERT_FALSE(run.timedOut) << run.err;
  ASSERT_EQ(run.status, 0) << run.err;
  auto parsed = json::Parse(run.out);
  ASSERT_TRUE(parsed.has_value()) << run.out << "\n" << run.err;
  const json::Value& out = *parsed;
  // Computed after the run, so it sees every request logged during the session.
  auto steps = RequestsByStep();

  // The session itself: clean protocol on stdout, no sanitizer findings, status 0 at the end of input.
  EXPECT_TRUE(At(out, {"listError"}).IsNull()) << json::Write(At(out, {"listError"}));
  EXPECT_EQ(At(out, {"clientErrors"}).Size(), 0u) << json::Write(At(out, {"clientErrors"}));
  // Compared through json::Write, so a missing exitCode, written as null, fails instead of
  // matching.
  EXPECT_EQ(json::Write(At(out, {"exitCode"})), "0");
  const std::string& stderrText = At(out, {"stderr"}).AsString();
  for (const char* marker : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(stderrText.find(marker), std::string::npos) << stderrText;
  }
  EXPECT_EQ(At(out, {"serverVersion", "name"}).AsString(), "velmora");
  EXPECT_EQ(At(out, {"serverVersion", "version"}).AsString(), VEL_RELEASE_VERSION);
  EXPECT_EQ(At(out, {"instructions"}).AsString(), kInstructions);

  // tools/list: accepted by the SDK, in registration order, without output schemas.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"platform_whoami", "Show the current Velmora user, organization context, and system-admin flag."},
      {"platform_status",
       "Get user-facing setup status for a project, workspace, organization, server, or access change. Never "
       "returns internal infrastructure terms."},
      {"platform_watch",
       "Block until setup finishes (default poll every 5s, timeout 30m). Use after create/update/delete. Returns "
       "only user-facing status fields."},
      {"platform_projects_status", "Convenience wrapper for platform_status with subject=project."},
      {"platform_workspaces_status", "Convenience wrapper for platform_status with subject=workspace."},
  };
  std::map<std::string, std::string> listed;
  // Every listed tool needs the platform_ prefix, an object input schema, and neither outputSchema
  // nor annotations. The listed map keeps descriptions by name, so a wanted tool missing from the
  // list compares against an empty string and fails.
  for (const json::Value& t : At(out, {"tools"}).Items()) {
    const std::string& name = At(t, {"name"}).AsString();
    EXPECT_EQ(name.rfind("platform_", 0), 0u) << name;
    EXPECT_EQ(t.Find("outputSchema"), nullptr) << name;
    EXPECT_EQ(t.Find("annotations"), nullptr) << name;
    EXPECT_EQ(At(t, {"inputSchema", "type"}).AsString(), "object") << name;
    listed[name] = At(t, {"description"}).AsString();
  }
  for (const auto& [name, description] : want) EXPECT_EQ(listed[name], description) << name;

  // Answers: two-space indented text without final newline, map keys sorted,
  // records in their own order, <, > and & escaped; the same value as structured content.
  const json::Value& whoami = At(out, {"steps", "whoami"});
  EXPECT_FALSE(IsError(whoami));
  EXPECT_EQ(Text(whoami), "{\n"
                          "  \"backendUrl\": \"" + backend_.URL() + "\",\n"
                          "  \"isSystemAdmin\": true,\n"
                          "  \"organization\": {\n"
                          "    \"id\": \"org-1\",\n"
                          "    \"slug\": \"acme\"\n"
                          "  },\n"
                          "  \"user\": {\n"
                          "    \"id\": \"u1\",\n"
                          "    \"username\": \"ada\",\n"
                          "    \"email\": \"ada@example.com\",\n"
                          "    \"name\": \"Ada \\u003cAdmin\\u003e \\u0026 co\",\n"
                          "    \"language\": \"en\"\n"
                          "  }\n"
                          "}");
  // Parsing the text back and comparing it with structuredContent shows that both carry the same
  // value, escapes included.
  auto whoamiText = json::Parse(Text(whoami));
  ASSERT_TRUE(whoamiText.has_value());
  EXPECT_EQ(At(whoami, {"result", "structuredContent"}), *whoamiText);

  struct StatusCase {
    const char* step;
    const char* subject;
    const char* entityId;
    const char* state;
    const char* phase;
    const char* message;
  };
  // statusOther, for a computer, must answer idle without touching the backend, as checked below.
  // projectsStatus reads pending provisions and then last-sync.
  const StatusCase statuses[] = {
      {"status", "project", "p1", "running", "updating", "Your project is being updated."},
      {"statusOther", "computer", "c1", "idle", "none", "No active setup."},
      {"projectsStatus", "project", "my-slug", "idle", "none", "No active setup."},
      {"workspacesStatus", "workspace", "w1", "pending", "creating", "We are preparing the update."},
      {"watch", "workspace", "w-watch", "succeeded", "creating", "Workspace created."},
  };
  for (const StatusCase& c : statuses) {
    SCOPED_TRACE(c.step);
    const json::Value& step = At(out, {"steps", c.step});
    EXPECT_FALSE(IsError(step)) << Text(step);
    const json::Value& s = At(step, {"result", "structuredContent"});
    EXPECT_EQ(At(s, {"subject"}).AsString(), c.subject);
    EXPECT_EQ(At(s, {"entityId"}).AsString(), c.entityId);
    EXPECT_EQ(At(s, {"state"}).AsString(), c.state);
    EXPECT_EQ(At(s, {"phase"}).AsString(), c.phase);
    EXPECT_EQ(At(s, {"message"}).AsString(), c.message);
  }
  EXPECT_TRUE(steps["statusOther"].empty());
  EXPECT_EQ(steps["projectsStatus"],
            (std::vector<std::string>{"/my/iac/pending-provisions", "/my/projects/my-slug/iac/last-sync"}));
  // Two polls of pipeline 13 match its two scripted replies, running and then success.
  EXPECT_EQ(std::count(steps["watch"].begin(), steps["watch"].end(), "/my/iac-pipelines/13"), 2);

  // Refused by the schema before the handler runs: nothing reaches the backend.
  for (const char* step : {"undeclaredKey", "missingKey"}) {
    const json::Value& r = At(out, {"steps", step});
    EXPECT_TRUE(IsError(r)) << step;
    EXPECT_EQ(Text(r).rfind("validating \"arguments\": ", 0), 0u) << Text(r);
    EXPECT_TRUE(At(r, {"result", "structuredContent"}).IsNull()) << step;
    EXPECT_TRUE(steps[step].empty()) << step;
  }

  // Destructive tools present in this build refuse without confirm=true, before credentials or requests.
  const std::map<std::string, std::string> actions = {
      {"platform_workspaces_delete", "delete workspace"},
      {"platform_projects_delete", "delete project"},
      {"platform_projects_load_tests_delete", "delete load test"},
      {"platform_organizations_delete", "delete organization"},
      {"platform_organizations_remove_member", "remove member"},
      {"platform_servers_delete", "delete server"},
      {"platform_computers_delete", "delete computer"}};
  // Each member of the refusal step is keyed by tool name; actions.at throws for a name not in the
  // map, which fails the test.
  for (const auto& [tool, r] : At(out, {"steps", "refusal"}).Members()) {
    EXPECT_TRUE(IsError(r)) << tool;
    EXPECT_EQ(Text(r), "refusing to " + actions.at(tool) + " without confirm=true") << tool;
  }
  EXPECT_TRUE(steps["refusal"].empty());

  // A cancelled watch: the SDK call is aborted, the polling stops, the server goes on.
  EXPECT_FALSE(At(out, {"steps", "cancelledWatch", "thrown"}).IsNull())
      << json::Write(At(out, {"steps", "cancelledWatch"}));
  auto& polled = steps["cancelledWatch"];
  // At least two polls of the always-running pipeline 14 show the watch was polling before the
  // abort. An afterWait entry shows the script reached that marker, an empty afterCancel shows
  // polling stopped, and the ping shows the server still answers.
  EXPECT_GE(std::count(polled.begin(), polled.end(), "/my/iac-pipelines/14"), 2) << polled.size();
  EXPECT_TRUE(steps.contains("afterWait"));
  EXPECT_TRUE(steps["afterCancel"].empty()) << steps["afterCancel"].size() << " requests after the cancellation";
  EXPECT_EQ(json::Write(At(out, {"pingAfterCancel"})), "true");

  // Credentials are resolved per call: a server without any answers with the sign-in message.
  const json::Value& loggedOut = At(out, {"steps", "notLoggedIn"});
  EXPECT_TRUE(IsError(loggedOut));
  EXPECT_EQ(Text(loggedOut), "not logged in \u2014 run: vel login or vel login --api-key <key>");
  EXPECT_TRUE(steps["notLoggedIn"].empty());
  // The separate server without credentials must still exit 0 once its client closes.
  EXPECT_EQ(json::Write(At(out, {"notLoggedInClose", "exitCode"})), "0");

  // The root's options given to `vel mcp serve` hold for every call (trimmed, as the pre-run hook stores them).
  const json::Value& flagged = At(out, {"steps", "globalOptions"});
  EXPECT_FALSE(IsError(flagged)) << Text(flagged);
  // Compared compactly with indent 0; the expected id and slug differ from VEL_ORG_ID and
  // VEL_ORG_SLUG, so they must come from the options given to the serve command.
  EXPECT_EQ(json::Write(At(flagged, {"result", "structuredContent", "organization"}), {.indent = 0}),
            R"({"id":"org-flag","slug":"flagged"})");
  EXPECT_EQ(json::Write(At(out, {"globalOptionsClose", "exitCode"})), "0");
}

}  // namespace
}  // namespace vel::mcp
