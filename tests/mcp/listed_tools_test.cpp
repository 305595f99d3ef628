// The organization, compliance, server, credential and computer tools as the
// official SDK client sees them from the built `vel mcp serve`
// (tests/peers/mcp-tools-catalog.mjs), against a fake backend.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/support.h"
#include "tool_fixture.h"
#include "mcpserver/protocol.h"

namespace vel::mcp::testing {
namespace {

using mcpserver::testing::Compact;

const json::Value& At(const json::Value& v, std::initializer_list<const char*> keys) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (const char* k : keys) {
    cur = cur->IsObject() ? cur->Find(k) : nullptr;
    if (cur == nullptr) return kNull;
  }
  return *cur;
}

struct ListedTool {
  const char* name;
  const char* description;
  const char* inputSchema;  // compact, members in the order the server sends them
};

#define VEL_SCHEMA(props, required) \
  R"({"type":"object",)" props required R"("additionalProperties":false})"
#define VEL_STR R"({"type":"string"})"
#define VEL_BOOL R"({"type":"boolean"})"
#define VEL_MAP R"({"type":"object","additionalProperties":{"type":"string"}})"

// In registration order.
const ListedTool kTools[] = {
    {"platform_organizations_list", "List organizations for the current user.", VEL_SCHEMA("", "")},
    {"platform_organizations_get", "Get organization details including credentials and members.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR "},", "")},
    {"platform_organizations_create", "Create an organization.",
     VEL_SCHEMA(R"("properties":{"name":)" VEL_STR R"(,"slug":)" VEL_STR R"(,"description":)" VEL_STR "},",
                R"("required":["name"],)")},
    {"platform_organizations_update", "Update an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR "},",
                "")},
    {"platform_organizations_delete", "Delete an organization. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["organizationId","confirm"],)")},
    {"platform_organizations_invite", "Invite a user to an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"email":)" VEL_STR R"(,"role":)" VEL_STR "},",
                R"("required":["email"],)")},
    {"platform_organizations_revoke_invite", "Revoke an invitation.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"invitationId":)" VEL_STR "},",
                R"("required":["invitationId"],)")},
    {"platform_organizations_update_member", "Update a member role.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"membershipId":)" VEL_STR R"(,"role":)" VEL_STR "},",
                R"("required":["membershipId","role"],)")},
    {"platform_organizations_remove_member", "Remove a member. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"membershipId":)" VEL_STR R"(,"confirm":)" VEL_BOOL
                "},",
                R"("required":["membershipId","confirm"],)")},
    {"platform_compliance_get_pack",
     "Get the public Velmora compliance pack (AVV/DPA summaries, TOMs, subprocessors, processing locations).",
     VEL_SCHEMA(R"("properties":{"locale":)" VEL_STR "},", "")},
    {"platform_compliance_get_organization",
     "Get compliance pack plus organization-specific processing summary (hosting, admins, active optional "
     "subprocessors).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"locale":)" VEL_STR "},", "")},
    {"platform_servers_list", "List servers (SSH/Hetzner/managed/Hostinger) in an organization.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR "},", "")},
    {"platform_servers_get", "Get server details.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR "},",
                R"("required":["serverId"],)")},
    {"platform_servers_create",
     "Create a server. configuration keys depend on type (e.g. sshHost/sshUser, managedServerTier).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR
                R"(,"type":{"type":"string","description":"one of: ssh, hetzner_server, managed_hetzner_server, hostinger_server"})"
                R"(,"slug":)" VEL_STR R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP
                "},",
                R"("required":["type","slug","name"],)")},
    {"platform_servers_update", "Update a server.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"name":)" VEL_STR
                R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP "},",
                R"("required":["serverId"],)")},
    {"platform_servers_delete", "Delete a server. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["serverId","confirm"],)")},
    {"platform_servers_monitoring", "Get server monitoring stats.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR "},",
                R"("required":["serverId"],)")},
    {"platform_servers_set_monitoring",
     "Enable or disable automatic Beszel monitoring for a server (enabled=true/false).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"serverId":)" VEL_STR R"(,"enabled":)" VEL_BOOL "},",
                R"("required":["serverId","enabled"],)")},
    {"platform_credentials_create",
     "Create a non-server credential (smtp, app_store, play_store, hetzner_cloud, hostinger_api, \u2026).",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"type":)" VEL_STR R"(,"slug":)" VEL_STR
                R"(,"name":)" VEL_STR R"(,"description":)" VEL_STR R"(,"configuration":)" VEL_MAP "},",
                R"("required":["type","slug","name"],)")},
    {"platform_credentials_sentry_projects",
     "List Sentry projects for a Sentry credential. Use the slug with repositories[].sentryProjectSlug and "
     "sentryUseExistingProject=true to attach an existing project, or omit the slug "
     "(sentryUseExistingProject=false) to auto-create via tenant IaC.",
     VEL_SCHEMA(R"("properties":{"organizationId":)" VEL_STR R"(,"credentialId":)" VEL_STR "},",
                R"("required":["credentialId"],)")},
    {"platform_computers_list", "List developer computers.", VEL_SCHEMA("", "")},
    {"platform_computers_get", "Get developer computer details.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR "},", R"("required":["computerId"],)")},
    {"platform_computers_update", "Update a developer computer.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR R"(,"displayName":)" VEL_STR
                R"(,"remoteDevEnabled":{"type":["boolean","null"]}},)",
                R"("required":["computerId"],)")},
    {"platform_computers_delete", "Delete a developer computer. Requires confirm=true.",
     VEL_SCHEMA(R"("properties":{"computerId":)" VEL_STR R"(,"confirm":)" VEL_BOOL "},",
                R"("required":["computerId","confirm"],)")},
};

#undef VEL_SCHEMA
#undef VEL_STR
#undef VEL_BOOL
#undef VEL_MAP

class ListedToolsTest : public ::testing::Test {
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

  // Runs the plan; the printed document, or null after a failure.
  json::Value RunPlan(const std::string& plan) {
    support::EnvMap env = home_.Env();
    env["VEL_BACKEND_URL"] = backend_.URL();
    env["VEL_API_KEY"] = "agent-key";
    env["VEL_ORG_ID"] = "org-1";
    env["VEL_ORG_SLUG"] = "acme";
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
    std::string script = (support::TestsDir() / "peers" / "mcp-tools-catalog.mjs").string();
    support::RunResult run = support::RunBinary(node_, {script, vel_, backend_.URL(), plan}, env, "",
                                                std::chrono::seconds(120), support::TestsDir().string());
    EXPECT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    auto parsed = json::Parse(run.out);
    EXPECT_TRUE(parsed.has_value()) << run.out << "\n" << run.err;
    if (!parsed) return json::Value();
    for (const json::Value& s : At(*parsed, {"sessions"}).Items()) {
      EXPECT_EQ(Compact(At(s, {"exitCode"})), "0");
      EXPECT_EQ(At(s, {"clientErrors"}).Size(), 0u) << Compact(At(s, {"clientErrors"}));
      const std::string& err = At(s, {"stderr"}).AsString();
      for (const char* marker : {"Sanitizer", "runtime error:"}) {
        EXPECT_EQ(err.find(marker), std::string::npos) << err;
      }
    }
    return *parsed;
  }

  // The requests each step caused (those after its /__step/ marker).
  std::map<std::string, std::vector<Sent>> RequestsByStep() const {
    std::map<std::string, std::vector<Sent>> by;
    std::string step = "start";
    for (const auto& r : backend_.Requests()) {
      if (r.path.rfind("/__step/", 0) == 0) {
        step = r.path.substr(8);
        by[step];
        continue;
      }
      by[step].push_back({r.method, r.target, r.body});
    }
    return by;
  }

  std::string node_, vel_;
  support::TempHome home_;
  support::FakeServer backend_;
};

TEST_F(ListedToolsTest, ToolsAreListedInOrderWithTheirSchemas) {
  json::Value out = RunPlan(R"({"calls":[],"bareCalls":[]})");
  EXPECT_TRUE(At(out, {"listError"}).IsNull()) << Compact(At(out, {"listError"}));
  const std::vector<json::Value>& tools = At(out, {"tools"}).Items();
  std::vector<std::string> names;
  for (const json::Value& t : tools) names.push_back(At(t, {"name"}).AsString());

  // One run, in registration order, straight before the status tools.
  auto first = std::find(names.begin(), names.end(), kTools[0].name);
  ASSERT_NE(first, names.end());
  const std::size_t start = static_cast<std::size_t>(first - names.begin());
  ASSERT_LE(start + std::size(kTools), tools.size());
  for (std::size_t i = 0; i < std::size(kTools); ++i) {
    const ListedTool& want = kTools[i];
    const json::Value& got = tools[start + i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(At(got, {"name"}).AsString(), want.name);
    EXPECT_EQ(At(got, {"description"}).AsString(), want.description);
    EXPECT_EQ(Compact(At(got, {"inputSchema"})), want.inputSchema);
    for (const char* absent : {"outputSchema", "annotations", "title"}) EXPECT_EQ(got.Find(absent), nullptr) << absent;
  }
  ASSERT_LT(start + std::size(kTools), names.size());
  EXPECT_EQ(names[start + std::size(kTools)], "platform_status");
  EXPECT_TRUE(RequestsByStep()["list"].empty());
}

TEST_F(ListedToolsTest, CallsThroughTheSDK) {
  const char* org = R"({"id":"org-1","slug":"acme","name":"Acme","credentials":[)"
                    R"({"id":"srv-1","type":"ssh","slug":"web","name":"Web"},{"id":"smtp-1","type":"smtp","slug":"m","name":"M"}]})";
  backend_.Script("GET", "/my/organizations/org-1", 200, org);
  backend_.Script("PATCH", "/my/organizations/org-1/credentials/srv-1/update-credential", 200,
                  R"({"credential":{"id":"srv-1","type":"ssh","slug":"web","name":"Web"},"sync":{"branch":"main","commitId":"c","pipelineId":5}})");
  json::Value out = RunPlan(R"({"calls":[)"
                            R"(["serversList","platform_servers_list",{}],)"
                            R"(["setMonitoring","platform_servers_set_monitoring",{"serverId":"srv-1","enabled":false}],)"
                            R"(["deleteSmtp","platform_servers_delete",{"serverId":"smtp-1","confirm":true}],)"
                            R"(["createSmtpServer","platform_servers_create",{"type":"smtp","slug":"m","name":"M"}],)"
                            R"(["emptyOrg","platform_organizations_delete",{"organizationId":"","confirm":true}]],)"
                            R"("bareCalls":[)"
                            R"(["refuseOrg","platform_organizations_delete",{"organizationId":"org-1","confirm":false}],)"
                            R"(["refuseMember","platform_organizations_remove_member",{"membershipId":"m-1","confirm":false}],)"
                            R"(["refuseServer","platform_servers_delete",{"serverId":"srv-1","confirm":false}],)"
                            R"(["refuseComputer","platform_computers_delete",{"computerId":"c-1","confirm":false}]]})");
  auto steps = RequestsByStep();
  auto text = [&](const char* step) {
    const json::Value& content = At(out, {"steps", step, "result", "content"});
    if (!content.IsArray() || content.Size() != 1) {
      return "<no single content: " + Compact(At(out, {"steps", step})) + ">";
    }
    return At(content.Items()[0], {"text"}).AsString();
  };
  auto isError = [&](const char* step) { return Compact(At(out, {"steps", step, "result", "isError"})) == "true"; };
  const Sent lookup{"GET", "/my/organizations/org-1", ""};

  // A list answers as text only: the SDK accepts no array as structured content.
  EXPECT_FALSE(isError("serversList"));
  const char* servers =
      R"([{"id":"srv-1","type":"ssh","slug":"web","name":"Web","description":null,"monitorEnabled":false}])";
  EXPECT_EQ(text("serversList"), answerText(MustParse(servers)));
  EXPECT_TRUE(At(out, {"steps", "serversList", "result", "structuredContent"}).IsNull());
  EXPECT_EQ(steps["serversList"], std::vector<Sent>{lookup});

  EXPECT_FALSE(isError("setMonitoring")) << text("setMonitoring");
  const json::Value& structured = At(out, {"steps", "setMonitoring", "result", "structuredContent"});
  EXPECT_EQ(Compact(At(structured, {"enabled"})), "false");
  EXPECT_EQ(At(structured, {"provisioning", "phase"}).AsString(), "updating");
  EXPECT_EQ(At(structured, {"server", "id"}).AsString(), "srv-1");
  EXPECT_EQ(MustParse(text("setMonitoring")), structured);
  EXPECT_EQ(steps["setMonitoring"],
            (std::vector<Sent>{lookup,
                               {"PATCH", "/my/organizations/org-1/credentials/srv-1/update-credential",
                                R"({"configuration":{"monitorEnabled":"false"}})"}}));

  struct Refused {
    const char* step;
    std::string text;
    std::vector<Sent> sent;
  };
  const Refused refused[] = {
      {"deleteSmtp", R"(server "smtp-1" not found)", {lookup}},
      {"createSmtpServer", R"(unsupported server type "smtp")", {}},
      {"emptyOrg", "organizationId must not be empty or blank", {}},
      {"refuseOrg", "refusing to delete organization without confirm=true", {}},
      {"refuseMember", "refusing to remove member without confirm=true", {}},
      {"refuseServer", "refusing to delete server without confirm=true", {}},
      {"refuseComputer", "refusing to delete computer without confirm=true", {}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.step);
    EXPECT_TRUE(isError(r.step));
    EXPECT_EQ(text(r.step), r.text);
    EXPECT_TRUE(At(out, {"steps", r.step, "result", "structuredContent"}).IsNull());
    EXPECT_EQ(steps[r.step], r.sent);
  }
}

}  // namespace
}  // namespace vel::mcp::testing
