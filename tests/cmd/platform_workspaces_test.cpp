/*
 * Exercises the workspace commands (list, get, status, create, update and delete) and the loss of
 * an answer on a reused connection, through the change fixture. Most cases go through RunCases,
 * each naming the answers its fake backend holds and the requests, exit status, standard output
 * and standard error expected; a few tests drive a Backend or LoopbackBackend directly to check
 * JSON documents or connections. IdleJSON and PendingJSON build the expected provisioning
 * statuses; create and update add "We are preparing the update." when their answer carries a sync
 * pipeline, and --watch then polls the pending list as platform watch does.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "cmd/platform_change_fixture.h"

namespace vel::cmd::changetest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Create path under organization o1, the organization of the run.
const std::string kCreate = "/my/organizations/o1/workspaces/create-workspace";
// Current-user answer; its id u1 becomes the userId of a create given no --user-id.
const std::string kMe = R"({"id":"u1","username":"ann","email":"a@b.c","name":"Ann"})";
// A create answer with a sync pipeline, which makes create add the preparing line and, with
// --json, a pending provisioning status.
const std::string kCreated = R"({"workspace":{"id":"w9","name":"Dev box"},"sync":{"pipelineId":8}})";

// get reads the whole list, finds the id, then asks for that workspace's connection; an unknown id
// fails before the second request, and a failed connection request leaves standard output empty,
// so nothing prints until both answers are in. status matches a setup by workspaceId, here w1
// though entityId is x, and prints state, phase and message tab-separated.
TEST(PlatformWorkspaces, ReadCommands) {
  RunCases({
      {"list prints id, name, flavor and scope without header",
       {"platform", "workspaces", "list"},
       {{"GET", "/my/workspaces",
         R"([{"id":"w1","name":"Dev","flavor":"ubuntu","scope":"project"},{"id":"w2","name":"Win","flavor":"windows","scope":"user"}])"}},
       {{"GET", "/my/workspaces", ""}},
       0,
       "w1\tDev\tubuntu\tproject\nw2\tWin\twindows\tuser\n",
       ""},
      {"list --json of an empty body prints null",
       {"platform", "workspaces", "list", "--json"},
       {{"GET", "/my/workspaces", ""}},
       {{"GET", "/my/workspaces", ""}},
       0,
       "null\n",
       ""},
      {"get prints the workspace and then its connection",
       {"platform", "workspaces", "get", "w2"},
       {{"GET", "/my/workspaces",
         R"([{"id":"w1","name":"Dev"},{"id":"w2","name":"Win","flavor":"windows","scope":"user","vmStarted":true}])"},
        {"GET", "/my/workspaces/w2/connection", R"({"workspaceId":"w2","protocol":"rdp","port":3389,"ready":true})"}},
       {{"GET", "/my/workspaces", ""}, {"GET", "/my/workspaces/w2/connection", ""}},
       0,
       "Workspace: Win (w2)\nFlavor: windows, Scope: user, VM started: true\nConnection ready: true, port: 3389\n",
       ""},
      {"get of an unknown id never asks for a connection",
       {"platform", "workspaces", "get", "w3"},
       {{"GET", "/my/workspaces", R"([{"id":"w1"}])"}},
       {{"GET", "/my/workspaces", ""}},
       1,
       "",
       kErr + "workspace \"w3\" not found\n"},
      {"get: a failed connection request prints nothing on standard output",
       {"platform", "workspaces", "get", "w1"},
       {{"GET", "/my/workspaces", R"([{"id":"w1"}])"}, {"GET", "/my/workspaces/w1/connection", "down", 502}},
       {{"GET", "/my/workspaces", ""}, {"GET", "/my/workspaces/w1/connection", ""}},
       1,
       "",
       kErr + "platform API HTTP 502: down\n"},
      {"status of a workspace without pending setup",
       {"platform", "workspaces", "status", "w1"},
       {{"GET", "/my/iac/pending-provisions", "[]"}},
       {{"GET", "/my/iac/pending-provisions", ""}},
       0,
       "idle\tnone\tNo active setup.\n",
       ""},
      {"status of a running setup matched by workspaceId",
       {"platform", "workspaces", "status", "w1"},
       {{"GET", "/my/iac/pending-provisions",
         R"([{"subject":"workspace","entityId":"x","workspaceId":"w1","isEdit":true,"pipelineId":4,"projectRef":"p"}])"},
        {"GET", "/my/iac-pipelines/4", R"({"id":4,"status":"running","updatedAt":"2024-05-06T07:08:09Z"})"}},
       {{"GET", "/my/iac/pending-provisions", ""}, {"GET", "/my/iac-pipelines/4?projectRef=p", ""}},
       0,
       "running\tupdating\tYour workspace is being updated.\n",
       ""},
      {"status --json",
       {"platform", "workspaces", "status", "w1", "--json"},
       {{"GET", "/my/iac/pending-provisions", "[]"}},
       {{"GET", "/my/iac/pending-provisions", ""}},
       0,
       IdleJSON("workspace", "w1", "") + "\n",
       ""},
      {"status takes exactly one argument",
       {"platform", "workspaces", "status"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       true},
  });
}

// With --json, get wraps both answers in one object, connection first and then workspace, the
// reverse of the text output; the workspace record shows its declared fields, such as an empty
// slug.
TEST(PlatformWorkspaces, GetJSONHoldsConnectionThenWorkspace) {
  Backend backend;
  backend.Serve({{"GET", "/my/workspaces", R"([{"id":"w1","name":"Dev"}])"},
                 {"GET", "/my/workspaces/w1/connection", R"({"workspaceId":"w1","port":22})"}});
  auto r = backend.Run({"platform", "workspaces", "get", "w1", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("{\n  \"connection\": {\n    \"workspaceId\": \"w1\",\n"));
  EXPECT_THAT(r.out, HasSubstr("    \"port\": 22,\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  },\n  \"workspace\": {\n    \"id\": \"w1\",\n    \"slug\": \"\",\n    \"name\": \"Dev\",\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  }\n}\n"));
}

// Without --user-id, create first asks auth/me and sends its id, and a failed lookup ends with an
// auth/me error and no POST. The flavor defaults to ubuntu, but an explicitly empty one is still
// sent; the body keeps a fixed key order whatever the order of the options, and each --project-ids
// value stays whole. An answer without sync gives only the OK line.
TEST(PlatformWorkspaces, Create) {
  RunCases({
      {"without options: the current user, the default flavor and nothing else",
       {"platform", "workspaces", "create"},
       {{"GET", "/auth/me", kMe}, {"POST", kCreate, kCreated}},
       {{"GET", "/auth/me", ""}, {"POST", kCreate, R"({"userId":"u1","flavor":"ubuntu"})"}},
       0,
       "",
       kOK + "Created workspace Dev box (w9).\nWe are preparing the update.\n"},
      {"with --user-id no current-user request; an empty flavor is still sent",
       {"platform", "workspaces", "create", "--user-id", "u2", "--flavor", ""},
       {{"POST", kCreate, R"({"workspace":{"id":"w9","name":"Dev box"}})"}},
       {{"POST", kCreate, R"({"userId":"u2","flavor":""})"}},
       0,
       "",
       kOK + "Created workspace Dev box (w9).\n"},
      {"--project-ids repeats and is never split at commas",
       {"platform", "workspaces", "create", "--user-id", "u2", "--scope", "user", "--project-ids", "a",
        "--project-ids", "b,c", "--project-id", "p1", "--description", "D", "--flavor", "macos"},
       {{"POST", kCreate, kCreated}},
       {{"POST", kCreate,
         R"({"projectId":"p1","userId":"u2","flavor":"macos","scope":"user","projectIds":["a","b,c"],"description":"D"})"}},
       0,
       "",
       kOK + "Created workspace Dev box (w9).\nWe are preparing the update.\n"},
      {"a failed current-user lookup stops before the create request",
       {"platform", "workspaces", "create"},
       {{"GET", "/auth/me", "nope", 500}},
       {{"GET", "/auth/me", ""}},
       1,
       "",
       kErr + "auth/me HTTP 500: nope\n"},
      {"--watch follows the new workspace",
       {"platform", "workspaces", "create", "--user-id", "u2", "--watch", "--interval", "1ms"},
       {{"POST", kCreate, kCreated}, {"GET", "/my/iac/pending-provisions", "[]"}},
       {{"POST", kCreate, R"({"userId":"u2","flavor":"ubuntu"})"}, {"GET", "/my/iac/pending-provisions", ""}},
       0,
       "",
       kOK + "Created workspace Dev box (w9).\nWe are preparing the update.\nNo active setup.\n" + kOK +
           "No active setup.\n"},
  });
}

// A backend that acts on a request and closes without answering, once per
// request, where the request follows a GET on the connection that GET left
// open: the create's POST (after the current-user lookup) reaches it once and
// ends with an error naming the request; a GET (the connection after the
// workspace list) is sent again and answered.
TEST(PlatformWorkspaces, ARequestWhoseAnswerIsLostIsSentAgainOnlyWhenItIsAGet) {
  // One scripted request of a case and what the backend must have seen of it.
  struct Step {
    std::string method, path, body;
    bool dropped;  // its first request gets no answer
    std::size_t sent;  // how often the backend saw it
  };
  // A local case type, separate from the fixture's Case, since these runs need a loopback backend
  // and per-request drops.
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<Step> steps;
    std::string lost;  // the error's start; empty: success
  };
  // The connection request of get, which follows the list GET on the connection that GET left
  // open.
  const std::string connection = "/my/workspaces/w1/connection";
  // In the first case the dropped POST is seen once and the command fails; in the second the
  // dropped GET is seen twice, sent again after the loss, and the command succeeds.
  const Case cases[] = {
      {"create after the current user",
       {"platform", "workspaces", "create"},
       {{"GET", "/auth/me", kMe, false, 1}, {"POST", kCreate, kCreated, true, 1}},
       "Post \"" + kCreate},
      {"the connection after the list",
       {"platform", "workspaces", "get", "w1"},
       {{"GET", "/my/workspaces", R"([{"id":"w1","name":"Dev"}])", false, 1},
        {"GET", connection, R"({"workspaceId":"w1","port":22})", true, 2}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own loopback backend, so the drop of one case cannot reach the other.
    LoopbackBackend backend;
    for (const Step& step : c.steps) {
      // DropFirst leaves the first request to this path unanswered and answers the later ones;
      // Script answers normally.
      if (step.dropped) {
        backend.server.DropFirst(step.method, step.path, 200, step.body);
      } else {
        backend.server.Script(step.method, step.path, 200, step.body);
      }
    }
    auto r = backend.Run(c.argv);
    // Counts each step's requests by path alone; the paths within one case differ, so the method
    // adds nothing.
    for (const Step& step : c.steps) {
      std::size_t seen = 0;
      for (const auto& req : backend.server.Requests()) seen += req.path == step.path ? 1 : 0;
      EXPECT_EQ(seen, step.sent) << step.method << " " << step.path;
    }
    // An empty lost marks a case that must succeed despite the drop.
    if (c.lost.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // A lost answer leaves standard output empty, the OK line included.
    EXPECT_EQ(r.out, "");
    // The address in full: "Post \"http://127.0.0.1:<port>/my/...\": <reason>".
    const std::string named = kErr + c.lost.substr(0, 6) + backend.server.URL() + c.lost.substr(6) + "\": ";
    EXPECT_THAT(r.err, StartsWith(named));
  }
}

// With --json and --watch, create prints two documents: its own answer with a pending status, then
// the final status of the watch.
TEST(PlatformWorkspaces, CreateJSONWithWatchPrintsTwoDocuments) {
  Backend backend;
  backend.Serve({{"POST", kCreate, kCreated}, {"GET", "/my/iac/pending-provisions", "[]"}});
  auto r = backend.Run({"platform", "workspaces", "create", "--user-id", "u2", "--json", "--watch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The first document opens with the pending status of the new workspace, labelled with the
  // answer's name, in the creating phase and indented two spaces, before the workspace record.
  const std::string first = "{\n  \"provisioning\": " + PendingJSON("workspace", "w9", "Dev box", "creating", "  ") +
                            ",\n  \"workspace\": {\n    \"id\": \"w9\",\n";
  EXPECT_THAT(r.out, StartsWith(first));
  // The first document closes and the idle status of w9 follows at once, with nothing between.
  EXPECT_THAT(r.out, HasSubstr("\n  }\n}\n" + IdleJSON("workspace", "w9", "") + "\n"));
  // The idle status is the very end of the output, with no third document or trailing text.
  EXPECT_THAT(r.out, ::testing::EndsWith("}\n}\n" + IdleJSON("workspace", "w9", "") + "\n"));
}

// Update sends only what is set: desktopPort only when positive, and vmStarted only with
// --set-vm-started, taking its value from --vm-started. When the answer has no id the OK line
// names the argument w1; a sync pipeline adds the preparing line for update but not for delete.
// Delete --json reports deleted, an idle status when sync is null, and the argument as
// workspaceId.
TEST(PlatformWorkspaces, UpdateAndDelete) {
  const std::string update = "/my/workspaces/w1/update-workspace";
  RunCases({
      {"no options: an empty object; an answer without id names the argument",
       {"platform", "workspaces", "update", "w1"},
       {{"PATCH", update, R"({"workspace":{"name":"Dev"}})"}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated workspace w1.\n"},
      {"port 0 and --vm-started without --set-vm-started send nothing",
       {"platform", "workspaces", "update", "w1", "--desktop-port", "0", "--vm-started"},
       {{"PATCH", update, R"({"workspace":{"id":"w1"}})"}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated workspace w1.\n"},
      {"a negative port sends nothing",
       {"platform", "workspaces", "update", "w1", "--desktop-port", "-5"},
       {{"PATCH", update, R"({"workspace":{"id":"w1"}})"}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated workspace w1.\n"},
      {"--set-vm-started alone asks for a stopped VM",
       {"platform", "workspaces", "update", "w1", "--set-vm-started"},
       {{"PATCH", update, R"({"workspace":{"id":"w1"},"sync":{"pipelineId":3}})"}},
       {{"PATCH", update, R"({"vmStarted":false})"}},
       0,
       "",
       kOK + "Updated workspace w1.\nWe are preparing the update.\n"},
      {"every option",
       {"platform", "workspaces", "update", "w1", "--name", "N", "--description", "D", "--desktop-port", "3390",
        "--vm-started", "--set-vm-started"},
       {{"PATCH", update, R"({"workspace":{"id":"w1"}})"}},
       {{"PATCH", update, R"({"name":"N","description":"D","desktopPort":3390,"vmStarted":true})"}},
       0,
       "",
       kOK + "Updated workspace w1.\n"},
      {"delete without --yes",
       {"platform", "workspaces", "delete", "w1"},
       {},
       {},
       1,
       "",
       kErr + "refusing to delete workspace without --yes\n"},
      {"delete prints only its OK line",
       {"platform", "workspaces", "delete", "w1", "--yes"},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", R"({"sync":{"pipelineId":3}})"}},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", ""}},
       0,
       "",
       kOK + "Deleted workspace w1.\n"},
      {"delete --json",
       {"platform", "workspaces", "delete", "w1", "--yes", "--json"},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", R"({"sync":null})"}},
       {{"DELETE", "/my/workspaces/w1/delete-workspace", ""}},
       0,
       "{\n  \"deleted\": true,\n  \"provisioning\": " + IdleJSON("workspace", "w1", "  ") +
           ",\n  \"workspaceId\": \"w1\"\n}\n",
       ""},
  });
}

// The answer has a name but no id, so the argument w1 fills both the workspace record's id and the
// pending status's entity, while the label Dev comes from the answer.
TEST(PlatformWorkspaces, UpdateJSONCarriesTheFallbackIdInRecordAndStatus) {
  Backend backend;
  backend.Serve({{"PATCH", "/my/workspaces/w1/update-workspace", R"({"workspace":{"name":"Dev"},"sync":{"pipelineId":3}})"}});
  auto r = backend.Run({"platform", "workspaces", "update", "w1", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("{\n  \"provisioning\": " + PendingJSON("workspace", "w1", "Dev", "updating", "  ") +
                                ",\n  \"workspace\": {\n    \"id\": \"w1\",\n    \"slug\": \"\",\n    \"name\": \"Dev\",\n"));
}

// Of the workspace commands here, only delete without --yes is refused before the sign-in check;
// create, status and delete with --yes stop at it.
TEST(PlatformWorkspaces, OnlyDeleteRefusesBeforeCredentials) {
  // Same text as the other test file's constant, defined here for this namespace.
  const std::string notLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";
  // false runs the cases without credentials, and none of them expects a request.
  RunCases(
      {
          {"delete without --yes", {"platform", "workspaces", "delete", "w1"}, {}, {}, 1, "",
           kErr + "refusing to delete workspace without --yes\n"},
          {"delete with --yes", {"platform", "workspaces", "delete", "w1", "--yes"}, {}, {}, 1, "", notLoggedIn},
          {"create", {"platform", "workspaces", "create"}, {}, {}, 1, "", notLoggedIn},
          {"status", {"platform", "workspaces", "status", "w1"}, {}, {}, 1, "", notLoggedIn},
      },
      false);
}

}  // namespace
}  // namespace vel::cmd::changetest
