// Server and credential tools: what each call sends and what the agent gets
// back; listing and reading keep to the server types, the changes and the
// statistics go to the credential the id names without looking at its type.
#include "tool_fixture.h"

namespace vel::mcp::testing {
namespace {

using ServerToolsTest = ToolFixture;

// An organization with one server and one SMTP credential.
const char* kOrg1 =
    R"({"id":"org-1","slug":"acme","name":"Acme","credentials":[)"
    R"({"id":"srv-1","type":"ssh","slug":"web","name":"Web","monitorEnabled":true,"configuration":{"sshUser":"deploy","sshHost":"10.0.0.1"}},)"
    R"({"id":"smtp-1","type":"smtp","slug":"mail","name":"Mail"}]})";
// The organization lookup that list and get both make: the scripted reply, and the GET with no
// body that the backend must see. A call that names no organizationId falls back to org-1, which
// the fixture puts in VEL_ORG_ID.
const Scripted kOrg1Reply{"GET", "/my/organizations/org-1", 200, kOrg1};
const Sent kOrg1Lookup{"GET", "/my/organizations/org-1", ""};

// The server as list and get answer it. The reply's srv-1 gains "description":null and keeps
// monitorEnabled. Its configuration keys come out sorted (sshHost before sshUser) even though the
// reply lists sshUser first, and the answer text must match this order exactly.
const std::string kSrv1 =
    R"({"id":"srv-1","type":"ssh","slug":"web","name":"Web","description":null,"monitorEnabled":true,)"
    R"("configuration":{"sshHost":"10.0.0.1","sshUser":"deploy"}})";

// The provisioning status expected when the backend's reply carries a sync object: state pending,
// the given phase ("creating", "updating" or "deleting") and updatedAt from the fixture's fixed
// clock kNow. For example, pending("srv-2", "DB", "creating") is what a create answered with
// pipeline 11 reports.
std::string pending(const std::string& id, const std::string& label, const std::string& phase) {
  return R"({"subject":"server","entityId":")" + id + R"(","entityLabel":")" + label +
         R"(","state":"pending","phase":")" + phase + R"(","message":"We are preparing the update.","updatedAt":")" +
         kNow + R"("})";
}

// The status expected when the reply has no sync or has "sync":null, as after the create of srv-3
// or the delete of srv-1: state idle, phase none and no entityLabel.
std::string idle(const std::string& id) {
  return R"({"subject":"server","entityId":")" + id +
         R"(","state":"idle","phase":"none","message":"No active setup.","updatedAt":")" + kNow + R"("})";
}

TEST_F(ServerToolsTest, ReadToolsAnswerTheServersOfTheOrganization) {
  // List and get fetch the whole organization and pick from its credentials. So the SMTP
  // credential is dropped from the list, and a get of smtp-1 fails after that one lookup. An
  // organization with no server lists as null, not as an empty array. Monitoring and Sentry
  // projects go straight to the credential's path with no lookup, and 12.50 comes back as 12.5
  // because the reply is parsed and encoded again.
  RunCases({
      {"list keeps only server types", "platform_servers_list", "{}", {kOrg1Reply}, {kOrg1Lookup}, false,
       "[" + kSrv1 + "]"},
      {"list of an organization without servers is null", "platform_servers_list", R"({"organizationId":"org-3"})",
       {{"GET", "/my/organizations/org-3", 200,
         R"({"id":"org-3","slug":"c","name":"C","credentials":[{"id":"smtp-3","type":"smtp","slug":"m","name":"M"}]})"}},
       {{"GET", "/my/organizations/org-3", ""}},
       false,
       "null"},
      {"get", "platform_servers_get", R"({"serverId":"srv-1"})", {kOrg1Reply}, {kOrg1Lookup}, false, kSrv1},
      {"get of a credential that is no server", "platform_servers_get", R"({"serverId":"smtp-1"})", {kOrg1Reply},
       {kOrg1Lookup}, true, R"(server "smtp-1" not found)"},
      {"monitoring statistics as received", "platform_servers_monitoring", R"({"serverId":"srv-1"})",
       {{"GET", "/my/organizations/org-1/credentials/srv-1/monitoring-stats", 200,
         R"({"cpu":{"percent":12.50},"uptime":3600})"}},
       {{"GET", "/my/organizations/org-1/credentials/srv-1/monitoring-stats", ""}},
       false,
       R"({"cpu":{"percent":12.5},"uptime":3600})"},
      {"sentry projects under one key", "platform_credentials_sentry_projects", R"({"credentialId":"sen-1"})",
       {{"GET", "/my/organizations/org-1/credentials/sen-1/sentry/projects", 200,
         R"({"projects":[{"slug":"web","name":"Web","platform":"javascript"},{"slug":"api","name":"API"}]})"}},
       {{"GET", "/my/organizations/org-1/credentials/sen-1/sentry/projects", ""}},
       false,
       R"({"projects":[{"slug":"web","name":"Web","platform":"javascript"},{"slug":"api","name":"API"}]})"},
  });
}

// Each refused case scripts nothing and expects an empty log, so any request, even the
// organization lookup, would fail it.
TEST_F(ServerToolsTest, CreateToolsCheckTheTypeBeforeAnyRequest) {
  // A create reply with a sync object, so the answer's provisioning turns pending in phase
  // creating, labelled with the new credential's name.
  const char* created = R"({"credential":{"id":"srv-2","type":"ssh","slug":"db","name":"DB"},)"
                        R"("sync":{"branch":"main","commitId":"c","pipelineId":11}})";
  // The POST body drops an empty description, sends a missing configuration as {} and writes
  // configuration keys sorted (location before managedServerTier). The answer fills in description
  // null and monitorEnabled false when the reply has neither. Its top-level keys are alphabetical,
  // so the credential tool answers credential before provisioning and the server tool answers
  // provisioning before server. A refused type is quoted with JSON escapes.
  RunCases({
      {"server without configuration sends an empty object", "platform_servers_create",
       R"({"type":"ssh","slug":"db","name":"DB","description":""})",
       {{"POST", "/my/organizations/org-1/credentials/create-credential", 201, created}},
       {{"POST", "/my/organizations/org-1/credentials/create-credential",
         R"({"type":"ssh","slug":"db","name":"DB","configuration":{}})"}},
       false,
       R"({"provisioning":)" + pending("srv-2", "DB", "creating") +
           R"(,"server":{"id":"srv-2","type":"ssh","slug":"db","name":"DB","description":null,"monitorEnabled":false}})"},
      {"server with everything", "platform_servers_create",
       R"({"organizationId":"org-2","type":"managed_hetzner_server","slug":"db","name":"DB","description":"Main",)"
       R"("configuration":{"managedServerTier":"cx22","location":"fsn1"}})",
       {{"POST", "/my/organizations/org-2/credentials/create-credential", 201,
         R"({"credential":{"id":"srv-3","type":"managed_hetzner_server","slug":"db","name":"DB","description":"Main"}})"}},
       {{"POST", "/my/organizations/org-2/credentials/create-credential",
         R"({"type":"managed_hetzner_server","slug":"db","name":"DB","description":"Main",)"
         R"("configuration":{"location":"fsn1","managedServerTier":"cx22"}})"}},
       false,
       R"({"provisioning":)" + idle("srv-3") +
           R"(,"server":{"id":"srv-3","type":"managed_hetzner_server","slug":"db","name":"DB","description":"Main",)"
           R"("monitorEnabled":false}})"},
      {"server tool refuses another type", "platform_servers_create", R"({"type":"smtp","slug":"m","name":"M"})", {},
       {}, true, R"(unsupported server type "smtp")"},
      {"the refused type is quoted with escapes", "platform_servers_create",
       R"({"type":"SSH \"x\"","slug":"m","name":"M"})", {}, {}, true, R"(unsupported server type "SSH \"x\"")"},
      {"credential of another type", "platform_credentials_create",
       R"({"type":"smtp","slug":"mail","name":"Mail","configuration":{"host":"smtp.example.com"}})",
       {{"POST", "/my/organizations/org-1/credentials/create-credential", 201,
         R"({"credential":{"id":"smtp-2","type":"smtp","slug":"mail","name":"Mail"},"sync":{"branch":"main","commitId":"c","pipelineId":4}})"}},
       {{"POST", "/my/organizations/org-1/credentials/create-credential",
         R"({"type":"smtp","slug":"mail","name":"Mail","configuration":{"host":"smtp.example.com"}})"}},
       false,
       R"({"credential":{"id":"smtp-2","type":"smtp","slug":"mail","name":"Mail","description":null,)"
       R"("monitorEnabled":false},"provisioning":)" +
           pending("smtp-2", "Mail", "creating") + "}"},
      {"credential tool refuses a server type", "platform_credentials_create",
       R"({"type":"ssh","slug":"web","name":"Web"})", {}, {}, true, "use platform_servers_create for server types"},
  });
}

// One request each, straight to the credential: no organization is fetched
// and the credential's type is not looked at.
TEST_F(ServerToolsTest, ChangesGoStraightToTheCredential) {
  // The update reply with a sync object, so each srv-1 change answered with it reports pending in
  // phase updating. The label "Web 2" comes from the reply, since the configuration case passes no
  // name.
  const char* updated = R"({"credential":{"id":"srv-1","type":"ssh","slug":"web","name":"Web 2","monitorEnabled":false},)"
                        R"("sync":{"branch":"main","commitId":"c","pipelineId":12}})";
  // The server part of those answers: the reply has no configuration, so none appears, while
  // description is filled in as null.
  const std::string updatedSrv1 =
      R"({"id":"srv-1","type":"ssh","slug":"web","name":"Web 2","description":null,"monitorEnabled":false})";
  // An expected request with an empty body; withBody sets the body each case sends. Its target has
  // no query, so it doubles as the path the reply is scripted under.
  const Sent update{"PATCH", "/my/organizations/org-1/credentials/srv-1/update-credential", ""};
  const Sent smtpUpdate{"PATCH", "/my/organizations/org-1/credentials/smtp-1/update-credential", ""};
  // The smtp-1 reply carries no sync, so the changes to the SMTP credential report idle.
  const char* updatedSmtp = R"({"credential":{"id":"smtp-1","type":"smtp","slug":"mail","name":"X"}})";
  const std::string smtp1 = R"({"id":"smtp-1","type":"smtp","slug":"mail","name":"X","description":null,)"
                            R"("monitorEnabled":false})";
  // Takes the Sent by value, so setting the body changes a copy and update and smtpUpdate stay
  // empty for the next case.
  auto withBody = [](Sent s, const char* body) {
    s.body = body;
    return s;
  };
  // The PATCH body carries only the fields given, so an empty description is dropped.
  // set_monitoring sends enabled as the string "true" or "false" inside configuration and echoes
  // it as the answer's enabled. A delete answers deleted true and its serverId even when the reply
  // has only a sync; with a sync, its pending status has no entityLabel. The 404 body " credential
  // not found\n" reaches the agent trimmed, after the status.
  RunCases({
      {"update", "platform_servers_update", R"({"serverId":"srv-1","name":"Web 2","description":""})",
       {{"PATCH", update.target, 200, updated}},
       {withBody(update, R"({"name":"Web 2"})")},
       false,
       R"({"provisioning":)" + pending("srv-1", "Web 2", "updating") + R"(,"server":)" + updatedSrv1 + "}"},
      {"update passes configuration on", "platform_servers_update",
       R"({"serverId":"srv-1","configuration":{"sshUser":"root"}})",
       {{"PATCH", update.target, 200, updated}},
       {withBody(update, R"({"configuration":{"sshUser":"root"}})")},
       false,
       R"({"provisioning":)" + pending("srv-1", "Web 2", "updating") + R"(,"server":)" + updatedSrv1 + "}"},
      {"set monitoring off answers enabled false", "platform_servers_set_monitoring",
       R"({"serverId":"srv-1","enabled":false})",
       {{"PATCH", update.target, 200, updated}},
       {withBody(update, R"({"configuration":{"monitorEnabled":"false"}})")},
       false,
       R"({"enabled":false,"provisioning":)" + pending("srv-1", "Web 2", "updating") + R"(,"server":)" +
           updatedSrv1 + "}"},
      {"delete", "platform_servers_delete", R"({"serverId":"srv-1","confirm":true})",
       {{"DELETE", "/my/organizations/org-1/credentials/srv-1/delete-credential", 200,
         R"({"deleted":true,"credentialId":"srv-1","sync":null})"}},
       {{"DELETE", "/my/organizations/org-1/credentials/srv-1/delete-credential", ""}},
       false,
       R"({"deleted":true,"provisioning":)" + idle("srv-1") + R"(,"serverId":"srv-1"})"},
      {"delete in a named organization", "platform_servers_delete",
       R"({"organizationId":"org-2","serverId":"srv-9","confirm":true})",
       {{"DELETE", "/my/organizations/org-2/credentials/srv-9/delete-credential", 200,
         R"({"sync":{"branch":"main","commitId":"c","pipelineId":2}})"}},
       {{"DELETE", "/my/organizations/org-2/credentials/srv-9/delete-credential", ""}},
       false,
       std::string(R"({"deleted":true,"provisioning":{"subject":"server","entityId":"srv-9","state":"pending",)"
                   R"("phase":"deleting","message":"We are preparing the update.","updatedAt":")") +
           kNow + R"("},"serverId":"srv-9"})"},
      // An SMTP credential of the organization is reached like a server.
      {"update of a non-server", "platform_servers_update", R"({"serverId":"smtp-1","name":"X"})",
       {{"PATCH", smtpUpdate.target, 200, updatedSmtp}},
       {withBody(smtpUpdate, R"({"name":"X"})")},
       false,
       R"({"provisioning":)" + idle("smtp-1") + R"(,"server":)" + smtp1 + "}"},
      {"delete of a non-server", "platform_servers_delete", R"({"serverId":"smtp-1","confirm":true})",
       {{"DELETE", "/my/organizations/org-1/credentials/smtp-1/delete-credential", 200, R"({"deleted":true})"}},
       {{"DELETE", "/my/organizations/org-1/credentials/smtp-1/delete-credential", ""}},
       false,
       R"({"deleted":true,"provisioning":)" + idle("smtp-1") + R"(,"serverId":"smtp-1"})"},
      {"monitoring of a non-server", "platform_servers_monitoring", R"({"serverId":"smtp-1"})",
       {{"GET", "/my/organizations/org-1/credentials/smtp-1/monitoring-stats", 200, "{}"}},
       {{"GET", "/my/organizations/org-1/credentials/smtp-1/monitoring-stats", ""}},
       false,
       "{}"},
      {"set monitoring of a non-server", "platform_servers_set_monitoring", R"({"serverId":"smtp-1","enabled":true})",
       {{"PATCH", smtpUpdate.target, 200, updatedSmtp}},
       {withBody(smtpUpdate, R"({"configuration":{"monitorEnabled":"true"}})")},
       false,
       R"({"enabled":true,"provisioning":)" + idle("smtp-1") + R"(,"server":)" + smtp1 + "}"},
      // What the id names is the backend's to judge.
      {"the backend refuses the id", "platform_servers_delete", R"({"serverId":"srv-404","confirm":true})",
       {{"DELETE", "/my/organizations/org-1/credentials/srv-404/delete-credential", 404, " credential not found\n"}},
       {{"DELETE", "/my/organizations/org-1/credentials/srv-404/delete-credential", ""}},
       true,
       "platform API HTTP 404: credential not found"},
  });
}

TEST_F(ServerToolsTest, EmptyOrBlankPathIdsAreRefusedBeforeAnyRequest) {
  // Blank is refused like empty: two spaces and a lone newline get the same message as "". No case
  // scripts the backend and each expects an empty log, so the check must come before any request,
  // the organization lookup included.
  RunCases({
      {"update", "platform_servers_update", R"({"serverId":""})", {}, {}, true, "serverId must not be empty or blank"},
      {"delete", "platform_servers_delete", R"({"serverId":"  ","confirm":true})", {}, {}, true,
       "serverId must not be empty or blank"},
      {"monitoring", "platform_servers_monitoring", R"({"serverId":""})", {}, {}, true,
       "serverId must not be empty or blank"},
      {"set monitoring", "platform_servers_set_monitoring", R"({"serverId":"\n","enabled":true})", {}, {}, true,
       "serverId must not be empty or blank"},
      {"sentry projects", "platform_credentials_sentry_projects", R"({"credentialId":""})", {}, {}, true,
       "credentialId must not be empty or blank"},
  });
}

TEST_F(ServerToolsTest, SchemaRefusesWrongConfigurationAndMissingKeys) {
  // Never scripted: at the end its log must still be empty, which shows every refusal came from
  // validating the arguments.
  support::HttpStub backend;
  // All four calls share one server, and each still gets its own answer after earlier refusals.
  WithServer(backend, [&](auto& d) {
    // Refused in turn: a number as a configuration value, a configuration that is a string rather
    // than an object, and a missing slug.
    for (const char* args : {R"({"type":"ssh","slug":"a","name":"A","configuration":{"port":22}})",
                             R"({"type":"ssh","slug":"a","name":"A","configuration":"x"})",
                             R"({"type":"ssh","name":"A"})"}) {
      Answer a = Call(d, "platform_servers_create", args);
      EXPECT_TRUE(a.isError) << args;
      // rfind with a start of 0 can only match at the front, so this checks that the message
      // begins with the validation prefix.
      EXPECT_EQ(a.text.rfind("validating \"arguments\": ", 0), 0u) << a.text;
    }
    // enabled is required, so a set_monitoring call without it is refused the same way.
    Answer a = Call(d, "platform_servers_set_monitoring", R"({"serverId":"srv-1"})");
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text.rfind("validating \"arguments\": ", 0), 0u) << a.text;
  });
  EXPECT_TRUE(Log(backend).empty());
}

}  // namespace
}  // namespace vel::mcp::testing
