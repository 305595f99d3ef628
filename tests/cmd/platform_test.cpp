// The platform group's own commands (computers, watch), driven through the real
// root command against a fake backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "cmd/platform_helpers.h"
#include "cmd/root.h"
#include "core/context.h"
#include "json/value.h"
#include "platform_change_fixture.h"
#include "support/support.h"

namespace vel::cmd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The error each backend-bound command prints when the run has no credentials; every case
// expecting it also expects no request, so the sign-in check comes before any network use.
const std::string kNotLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";
// Listing path of organization o1, the organization of the run; both list and get read it, since
// get has no path of its own and searches this list for its id.
const std::string kComputers = "/my/organizations/o1/computers";
// The provisioning list that watch reads first on every poll to learn whether the entity has a
// setup in progress.
const std::string kPending = "/my/iac/pending-provisions";
// The fixed clock of every run, as idle statuses carry it.
const std::string kNow = "2024-01-02T03:04:05Z";

using changetest::Answer;
using changetest::Backend;
using changetest::Case;
using changetest::Sent;

// Every request of these cases carries the signed-in user's API key.
void RunCases(const std::vector<Case>& cases, bool signedIn = true) {
  // Each case gets a fresh Backend, so answers queued and requests recorded for one case never
  // leak into the next.
  for (const auto& c : cases) {
    // Names the case in any failure, since all cases share one test body.
    SCOPED_TRACE(c.name);
    Backend backend(signedIn);
    changetest::ExpectCase(c, backend);
    // Every request the command sent must carry the key k as a bearer token; with signedIn false
    // the cases expect no requests, so this loop then has nothing to check.
    for (const auto& request : backend.server.Requests()) EXPECT_EQ(request.Header("Authorization"), "Bearer k");
  }
}

// A computer record as printJSON writes it, indented by `in`.
std::string ComputerJSON(const std::string& id, const std::string& name, const std::string& host, bool remoteDev,
                         const std::string& in) {
  // Builds the expected pretty-printed record with every declared field in declared order; fields
  // the answer left out appear at their defaults, empty strings, null for the optional ones and
  // false for the flags, and organizationId is always o1. `in` prefixes every line so the same
  // record fits at the top level ("") or inside a list ("  "); no newline follows the closing
  // brace, so the caller adds ",\n" between elements or "\n" at the end.
  return in + "{\n" + in + "  \"id\": \"" + id + "\",\n" + in + "  \"organizationId\": \"o1\",\n" + in +
         "  \"userId\": \"\",\n" + in + "  \"deviceId\": \"\",\n" + in + "  \"randomHostname\": \"\",\n" + in +
         "  \"displayName\": \"" + name + "\",\n" + in + "  \"publicHostname\": \"" + host + "\",\n" + in +
         "  \"overviewUrl\": \"\",\n" + in + "  \"tailscaleIp\": null,\n" + in + "  \"remoteDevEnabled\": " +
         (remoteDev ? "true" : "false") + ",\n" + in + "  \"platformAppVersion\": null,\n" + in +
         "  \"operatingSystem\": null,\n" + in + "  \"agentHealthy\": false,\n" + in +
         "  \"agentLastSeenAt\": null,\n" + in + "  \"assigneeName\": \"\",\n" + in + "  \"assigneeEmail\": \"\",\n" +
         in + "  \"assigneeUsername\": \"\",\n" + in + "  \"canAccess\": false,\n" + in + "  \"createdAt\": \"\"\n" +
         in + "}";
}

// Two records: c1 with name, host and remoteDevEnabled set, c2 with empty name and host and no
// remoteDevEnabled, so its text line is "c2\t\t" and its JSON shows remoteDevEnabled false.
const std::string kTwoComputers =
    R"({"computers":[{"id":"c1","organizationId":"o1","displayName":"Box","publicHostname":"box.example","remoteDevEnabled":true},)"
    R"({"id":"c2","organizationId":"o1","displayName":"","publicHostname":""}]})";
// The update answer's id c7 differs from the c1 argument, which lets the cases tell which id the
// OK line names; it also lacks remoteDevEnabled, so its JSON shows false.
const std::string kUpdated = R"({"computer":{"id":"c7","organizationId":"o1","displayName":"New","publicHostname":"n.example"}})";

// Each case lists, in order, its name, the arguments, the answers the backend holds (method, path,
// body and an optional HTTP status), the requests expected to be sent (method, path, body), the
// exit status, standard output and standard error. With --json a missing list prints null while an
// empty one prints [], and an error body such as "  no access \n" appears trimmed in the message.
TEST(PlatformComputers, ReadCommands) {
  // A braced list has no type for argument-dependent lookup, so this unqualified call reaches this
  // file's RunCases, with its key check, without the qualification the named vector in the
  // control-character test needs.
  RunCases({
      {"list: one tab-separated line per computer, no header",
       {"platform", "computers", "list"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       0,
       "c1\tBox\tbox.example\nc2\t\t\n",
       ""},
      {"list ignores extra arguments",
       {"platform", "computers", "list", "extra"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       0,
       "c1\tBox\tbox.example\nc2\t\t\n",
       ""},
      {"list of none prints nothing",
       {"platform", "computers", "list"},
       {{"GET", kComputers, R"({"computers":[]})"}},
       {{"GET", kComputers, ""}},
       0,
       "",
       ""},
      {"list --json of an empty list",
       {"platform", "computers", "list", "--json"},
       {{"GET", kComputers, R"({"computers":[]})"}},
       {{"GET", kComputers, ""}},
       0,
       "[]\n",
       ""},
      {"list --json of an answer without a list",
       {"platform", "computers", "list", "--json"},
       {{"GET", kComputers, "{}"}},
       {{"GET", kComputers, ""}},
       0,
       "null\n",
       ""},
      {"list --json writes whole records in declared order",
       {"platform", "computers", "list", "--json"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       0,
       "[\n" + ComputerJSON("c1", "Box", "box.example", true, "  ") + ",\n" + ComputerJSON("c2", "", "", false, "  ") +
           "\n]\n",
       ""},
      {"get finds the computer in the organization's list",
       {"platform", "computers", "get", "c1"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       0,
       "Computer: Box (c1)\nHostname: box.example\n",
       ""},
      {"get --json",
       {"platform", "computers", "get", "c2", "--json"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       0,
       ComputerJSON("c2", "", "", false, "") + "\n",
       ""},
      {"get of an unknown id",
       {"platform", "computers", "get", "c9"},
       {{"GET", kComputers, kTwoComputers}},
       {{"GET", kComputers, ""}},
       1,
       "",
       kErr + "computer \"c9\" not found\n"},
      {"list: an API error ends with its text",
       {"platform", "computers", "list"},
       {{"GET", kComputers, "  no access \n", 403}},
       {{"GET", kComputers, ""}},
       1,
       "",
       kErr + "platform API HTTP 403: no access\n"},
      {"get without an argument is refused by the parser",
       {"platform", "computers", "get"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       true},
  });
}

// Update sends only what its options set: displayName only when non-empty, and remoteDevEnabled
// only when --set-remote-dev-enabled is given, taking its value from --remote-dev-enabled, so that
// flag alone sends {} and --set-remote-dev-enabled alone sends false. Its OK line names the id
// from the answer, while delete names its argument.
TEST(PlatformComputers, ChangeCommands) {
  // Update path for id c1; an id such as a/b is percent-escaped to a%2Fb inside it, as one case
  // checks.
  const std::string update = "/my/computers/c1/update-computer";
  RunCases({
      {"update names the id of the answer, not the argument",
       {"platform", "computers", "update", "c1", "--display-name", "New"},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, R"({"displayName":"New"})"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update --remote-dev-enabled alone sends nothing to change",
       {"platform", "computers", "update", "c1", "--remote-dev-enabled"},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update --set-remote-dev-enabled alone turns it off",
       {"platform", "computers", "update", "c1", "--set-remote-dev-enabled"},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, R"({"remoteDevEnabled":false})"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update with both options turns it on, with the name",
       {"platform", "computers", "update", "c1", "--set-remote-dev-enabled", "--remote-dev-enabled", "--display-name",
        "N"},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, R"({"displayName":"N","remoteDevEnabled":true})"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update with an empty --display-name sends no name",
       {"platform", "computers", "update", "c1", "--display-name", ""},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update --json prints the answer's record and no OK line",
       {"platform", "computers", "update", "c1", "--json"},
       {{"PATCH", update, kUpdated}},
       {{"PATCH", update, "{}"}},
       0,
       ComputerJSON("c7", "New", "n.example", false, "") + "\n",
       ""},
      {"update escapes the id in the path",
       {"platform", "computers", "update", "a/b"},
       {{"PATCH", "/my/computers/a%2Fb/update-computer", kUpdated}},
       {{"PATCH", "/my/computers/a%2Fb/update-computer", "{}"}},
       0,
       "",
       kOK + "Updated computer c7.\n"},
      {"update: an API error ends with its text",
       {"platform", "computers", "update", "c1"},
       {{"PATCH", update, "bad", 400}},
       {{"PATCH", update, "{}"}},
       1,
       "",
       kErr + "platform API HTTP 400: bad\n"},
      {"delete --yes names the argument",
       {"platform", "computers", "delete", "c1", "--yes"},
       {{"DELETE", "/my/computers/c1", R"({"ok":true})"}},
       {{"DELETE", "/my/computers/c1", ""}},
       0,
       "",
       kOK + "Deleted computer c1.\n"},
      {"delete: an API error ends with its text",
       {"platform", "computers", "delete", "c1", "--yes"},
       {{"DELETE", "/my/computers/c1", "gone", 404}},
       {{"DELETE", "/my/computers/c1", ""}},
       1,
       "",
       kErr + "platform API HTTP 404: gone\n"},
  });
}

// Without any credentials: the checks that need no backend come first, the rest stop at the sign-in.
TEST(PlatformCommands, RefusalsBeforeCredentials) {
  // The watch refusal for zero or more than one entity option; an empty value counts as not given,
  // so --project "" with --workspace= counts zero and is refused even with --json.
  const std::string exactlyOne =
      kErr + "exactly one of --project, --workspace, --organization, --server, --gitlab-access is required\n";
  // Runs without credentials and expects no request in any case: delete without --yes and watch's
  // entity count are refused before the sign-in check, while list, update with no options, delete
  // with --yes and a well-formed watch stop at it.
  RunCases(
      {
          {"delete without --yes", {"platform", "computers", "delete", "c1"}, {}, {}, 1, "",
           kErr + "refusing to delete computer without --yes\n"},
          {"delete with --yes reaches the sign-in", {"platform", "computers", "delete", "c1", "--yes"}, {}, {}, 1, "",
           kNotLoggedIn},
          {"list", {"platform", "computers", "list"}, {}, {}, 1, "", kNotLoggedIn},
          {"update", {"platform", "computers", "update", "c1"}, {}, {}, 1, "", kNotLoggedIn},
          {"watch without an entity", {"platform", "watch"}, {}, {}, 1, "", exactlyOne},
          {"watch with two entities", {"platform", "watch", "--project", "p1", "--server", "s1"}, {}, {}, 1, "",
           exactlyOne},
          {"watch with only empty entities", {"platform", "watch", "--project", "", "--workspace=", "--json"}, {}, {},
           1, "", exactlyOne},
          {"watch of one entity reaches the sign-in", {"platform", "watch", "--server", "s1"}, {}, {}, 1, "",
           kNotLoggedIn},
      },
      /*signedIn=*/false);
}

// Names from the backend reach a terminal: the text listings and the status
// lines show their control characters escaped, --json keeps its own escapes.
TEST(PlatformCommands, ControlCharactersOfBackendNamesShowEscaped) {
  // Builds one group of cases per entry of the shared control-character table, each entry giving a
  // label, the text as it appears in a JSON body and the text as it must be shown.
  std::vector<Case> cases;
  for (const auto& n : support::kControlledTexts) {
    // Prefixed to each case name so a failure names both the table entry and the command.
    const std::string what = std::string(n.what) + ": ";
    const std::string json = n.json, shown = n.shown;
    // The project listing prints id, slug and name tab-separated; only the name comes from the
    // table, so only it may differ from its raw form.
    cases.push_back({what + "projects list", {"platform", "projects", "list"},
                     {{"GET", "/my/projects", R"([{"id":"p1","slug":"shop","name":")" + json + R"("}])"}},
                     {{"GET", "/my/projects", ""}}, 0, "p1\tshop\t" + shown + "\n", ""});
    // The organization listing, reached as orgs, follows the same layout and the same rule.
    cases.push_back({what + "organizations list", {"platform", "orgs", "list"},
                     {{"GET", "/my/organizations", R"([{"id":"o1","slug":"acme","name":")" + json + R"("}])"}},
                     {{"GET", "/my/organizations", ""}}, 0, "o1\tacme\t" + shown + "\n", ""});
    // get without an id reads organization o1 of the run; credentials and members, absent from the
    // answer, print as 0.
    cases.push_back({what + "organization get", {"platform", "orgs", "get"},
                     {{"GET", "/my/organizations/o1", R"({"id":"o1","name":")" + json + R"("})"}},
                     {{"GET", "/my/organizations/o1", ""}}, 0,
                     "Organization: " + shown + " (o1)\nCredentials: 0, Members: 0\n", ""});
    // The status line after a create names the organization from the answer, not the --name sent,
    // so both the escaped name and the id o9 come from the body.
    cases.push_back({what + "the status line of a change", {"platform", "orgs", "create", "--name", "x"},
                     {{"POST", "/my/organizations/create-organization",
                       R"({"organization":{"id":"o9","name":")" + json + R"("}})"}},
                     {{"POST", "/my/organizations/create-organization", R"({"name":"x"})"}}, 0, "",
                     kOK + "Created organization " + shown + " (o9).\n"});
  }
  // JSON escapes C0 itself and passes DEL and C1 as they are.
  cases.push_back({"--json stays as it was", {"platform", "orgs", "list", "--json"},
                   {{"GET", "/my/organizations", R"([{"id":"o1","name":"\u001b[2J\u007f\u009b"}])"}},
                   {{"GET", "/my/organizations", ""}}, 0,
                   "[\n  {\n    \"id\": \"o1\",\n    \"slug\": \"\",\n    \"name\": \"\\u001b[2J\x7f\u009b\",\n"
                   "    \"description\": null\n  }\n]\n",
                   ""});
  cmd::RunCases(cases);  // this file's, which also checks the key (not changetest's, found by the argument)
}

// A provisioning status as printJSON writes it at the top level.
std::string StatusJSON(const std::string& subject, const std::string& entity, const std::string& label,
                       const std::string& state, const std::string& phase, const std::string& message,
                       const std::string& updatedAt) {
  // Starts the expected top-level status; subject and entityId are always written, even when
  // empty, as the failed-resolution case shows.
  std::string s = "{\n  \"subject\": \"" + subject + "\",\n  \"entityId\": \"" + entity + "\",\n";
  // entityLabel is left out entirely when empty, so an unlabelled status has no such line rather
  // than an empty string.
  if (!label.empty()) s += "  \"entityLabel\": \"" + label + "\",\n";
  // state, phase and message are always present; message gets no trailing comma yet, since
  // updatedAt may follow.
  s += "  \"state\": \"" + state + "\",\n  \"phase\": \"" + phase + "\",\n  \"message\": \"" + message + "\"";
  // updatedAt is added only when given: StatusJSON("workspace", "w1", "", "idle", "none", "No
  // active setup.", kNow) has it, the all-empty status does not.
  if (!updatedAt.empty()) s += ",\n  \"updatedAt\": \"" + updatedAt + "\"";
  // Ends with the closing brace and the newline printJSON writes after a document.
  return s + "\n}\n";
}

// A server setup found through credentialId s1, though its entityId is x; isEdit gives the
// updating phase, and pipelineId 4 with projectRef infra gives the pipeline request
// /my/iac-pipelines/4?projectRef=infra.
const std::string kServerProvision =
    R"([{"subject":"infrastructure","entityId":"x","credentialId":"s1","entityLabel":"Box","isEdit":true,"pipelineId":4,"projectRef":"infra","startedAt":"2024-05-06T07:00:00Z"}])";
// A project setup without isEdit, so its phase is creating; projectRef g/shop is escaped to
// g%2Fshop in the query, and startedAt becomes the status's updatedAt when the pipeline answer
// carries none.
const std::string kProjectProvision =
    R"([{"subject":"project","entityId":"p1","entityLabel":"Shop","pipelineId":4,"projectRef":"g/shop","startedAt":"2024-05-06T07:00:00Z"}])";
// An access setup with no pipelineId, so watch never asks for a pipeline and reports "We are
// preparing the update." on each poll.
const std::string kAccessProvision =
    R"([{"subject":"gitlabUser","entityId":"a1","startedAt":"2024-05-06T07:00:00Z"}])";

// Each poll reads the pending list and, when the matched setup has a pipeline, that pipeline;
// answers for one path are served in the order listed, whatever requests fall between them, which
// is why answers and expected requests are ordered differently. Text mode prints each poll's
// message on standard error and ends with an OK or error line; --json prints only the final status
// on standard output.
TEST(PlatformWatch, FollowsTheSetup) {
  // Pipeline 4, the one every setup constant above names.
  const std::string pipe = "/my/iac-pipelines/4";
  // The pipeline's updatedAt, which the --json status of a followed server setup carries instead
  // of startedAt.
  const std::string at = "2024-05-06T07:08:09Z";
  RunCases({
      {"already idle: the message once plain, once as OK line, no waiting",
       {"platform", "watch", "--server", "s1", "--interval", "1h"},
       {{"GET", kPending, "[]"}},
       {{"GET", kPending, ""}},
       0,
       "",
       "No active setup.\n" + kOK + "No active setup.\n"},
      {"gitlab access is followed under the backend's subject name until it is idle",
       {"platform", "watch", "--gitlab-access", "a1", "--interval", "1ms"},
       {{"GET", kPending, kAccessProvision}, {"GET", kPending, "[]"}},
       {{"GET", kPending, ""}, {"GET", kPending, ""}},
       0,
       "",
       "We are preparing the update.\nNo active setup.\n" + kOK + "No active setup.\n"},
      {"a server matched by its credential id, running then succeeded",
       {"platform", "watch", "--server", "s1", "--interval", "1ms"},
       {{"GET", kPending, kServerProvision},
        {"GET", kPending, kServerProvision},
        {"GET", pipe, R"({"id":4,"status":"running","updatedAt":"2024-05-06T07:08:09Z"})"},
        {"GET", pipe, R"({"id":4,"status":" Success ","updatedAt":"2024-05-06T07:08:09Z"})"}},
       {{"GET", kPending, ""},
        {"GET", pipe + "?projectRef=infra", ""},
        {"GET", kPending, ""},
        {"GET", pipe + "?projectRef=infra", ""}},
       0,
       "",
       "Your server is being updated.\nSetup finished.\n" + kOK + "Setup finished.\n"},
      {"--json prints only the final status",
       {"platform", "watch", "--server", "s1", "--interval", "1ms", "--json"},
       {{"GET", kPending, kServerProvision},
        {"GET", kPending, kServerProvision},
        {"GET", pipe, R"({"id":4,"status":"running","updatedAt":"2024-05-06T07:08:09Z"})"},
        {"GET", pipe, R"({"id":4,"status":"success","updatedAt":"2024-05-06T07:08:09Z"})"}},
       {{"GET", kPending, ""},
        {"GET", pipe + "?projectRef=infra", ""},
        {"GET", kPending, ""},
        {"GET", pipe + "?projectRef=infra", ""}},
       0,
       StatusJSON("server", "s1", "Box", "succeeded", "updating", "Setup finished.", at),
       ""},
      {"--json of an idle entity",
       {"platform", "watch", "--workspace", "w1", "--json"},
       {{"GET", kPending, "[]"}},
       {{"GET", kPending, ""}},
       0,
       StatusJSON("workspace", "w1", "", "idle", "none", "No active setup.", kNow),
       ""},
      {"a failed setup ends with its message",
       {"platform", "watch", "--project", "p1"},
       {{"GET", kPending, kProjectProvision}, {"GET", pipe, R"({"id":4,"status":"failed"})"}},
       {{"GET", kPending, ""}, {"GET", pipe + "?projectRef=g%2Fshop", ""}},
       1,
       "",
       "Setup failed.\n" + kErr + "Setup failed.\n"},
      {"--json: a failed setup prints its status before the error",
       {"platform", "watch", "--project", "p1", "--json"},
       {{"GET", kPending, kProjectProvision}, {"GET", pipe, R"({"id":4,"status":"canceled"})"}},
       {{"GET", kPending, ""}, {"GET", pipe + "?projectRef=g%2Fshop", ""}},
       1,
       StatusJSON("project", "p1", "Shop", "failed", "creating", "Setup failed.", "2024-05-06T07:00:00Z"),
       kErr + "Setup failed.\n"},
      {"--json: a first resolution that fails prints the empty status",
       {"platform", "watch", "--organization", "o9", "--json"},
       {{"GET", kPending, "boom", 500}},
       {{"GET", kPending, ""}},
       1,
       StatusJSON("", "", "", "", "", "", ""),
       kErr + "platform API HTTP 500: boom\n"},
      {"an empty entity option counts as not given",
       {"platform", "watch", "--project", "", "--organization", "o9", "--interval", "1ms"},
       {{"GET", kPending, R"([{"subject":"organization","entityId":"o9","isDeletion":true,"isEdit":true}])"},
        {"GET", kPending, "[]"}},
       {{"GET", kPending, ""}, {"GET", kPending, ""}},
       0,
       "",
       "We are preparing the update.\nNo active setup.\n" + kOK + "No active setup.\n",
       false},
  });
}

// The watch runs on the run's clock, which its pauses move on without waiting:
// every poll, the deadline and the time it took are exact.
TEST(PlatformWatch, TimeLimit) {
  // A fresh backend whose answers never run out: the setup stays pending and its pipeline stays
  // running, so only the timeout can end the watch.
  Backend backend;
  backend.server.Always("GET", kPending, 200, kProjectProvision);
  backend.server.Always("GET", "/my/iac-pipelines/4", 200,
                        R"({"id":4,"status":"running","updatedAt":"2024-05-06T07:08:09Z"})");
  // Read from the run's clock, the same one the watch's pauses advance.
  const auto start = backend.proc.Context().Now();
  // With a 5 s interval and a one-minute limit, polls fall at 0, 5, …, 55 s, twelve in all.
  auto r = backend.Run({"platform", "watch", "--project", "p1", "--interval", "5s", "--timeout", "1m", "--json"});
  EXPECT_EQ(r.status, 1);
  // On timeout the last status is still printed: running, in the creating phase since the setup
  // has no isEdit.
  EXPECT_EQ(r.out, StatusJSON("project", "p1", "Shop", "running", "creating", "Creating project\u2026",
                              "2024-05-06T07:08:09Z"));
  // Exit status 1 with the timeout message rather than a setup message.
  EXPECT_EQ(r.err, kErr + "timed out waiting for setup to finish\n");
  // Resolved at once and on every tick before the deadline, which wins over the tick at one minute.
  std::vector<std::string> want;
  // Twelve rounds, each the pending list followed by the pipeline with its escaped projectRef.
  for (int i = 0; i < 12; ++i) {
    want.push_back(kPending);
    want.push_back("/my/iac-pipelines/4?projectRef=g%2Fshop");
  }
  std::vector<std::string> got;
  for (const auto& request : backend.server.Requests()) got.push_back(request.target);
  EXPECT_EQ(got, want);
  // Exactly one minute passed: the last pause ends at the deadline rather than at the next tick.
  EXPECT_EQ(backend.proc.Context().Now() - start, 1min);
}

// The polls of one watch share one connection to the backend.
TEST(PlatformWatch, PollsOverOneConnection) {
  // A backend on a real loopback socket, so the number of connections it reports is real.
  changetest::LoopbackBackend backend;
  backend.server.Always("GET", kPending, 200, kProjectProvision);
  backend.server.Always("GET", "/my/iac-pipelines/4", 200,
                        R"({"id":4,"status":"running","updatedAt":"2024-05-06T07:08:09Z"})");
  // A 10 ms interval within 200 ms gives polls at 0, 10, …, 190 ms.
  auto r = backend.Run({"platform", "watch", "--project", "p1", "--interval", "10ms", "--timeout", "200ms", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(backend.server.Requests().size(), 40u);  // twenty rounds of two requests
  // A single connection means the client keeps it open between polls instead of reconnecting.
  EXPECT_EQ(backend.server.Connections(), 1u);
}

// An unusable interval falls back to 5 s: polls at 0, 5 and 10 s within a limit of 12 s.
TEST(PlatformWatch, UnusableIntervalPollsEveryFiveSeconds) {
  // Zero, negative, unit-less and empty intervals all fall back to five seconds.
  for (const std::string interval : {"0s", "-5s", "5", ""}) {
    SCOPED_TRACE(interval);
    Backend backend;
    backend.server.Always("GET", kPending, 200, kAccessProvision);
    const auto start = backend.proc.Context().Now();
    // Without --json every poll prints its message on standard error.
    auto r = backend.Run({"platform", "watch", "--gitlab-access", "a1", "--interval", interval, "--timeout", "12s"});
    EXPECT_EQ(r.status, 1);
    const std::string poll = "We are preparing the update.\n";
    // Three polls, at 0, 5 and 10 s, each repeat the message; the next would fall at 15 s, past
    // the 12 s limit.
    EXPECT_EQ(r.err, poll + poll + poll + kErr + "timed out waiting for setup to finish\n");
    // One request per poll, since the access setup has no pipeline to ask.
    EXPECT_EQ(backend.server.Requests().size(), 3u);
    // The clock ends exactly at the limit, so the final pause is cut short at 12 s.
    EXPECT_EQ(backend.proc.Context().Now() - start, 12s);
  }
}

// Through the built binary: the real process exit and the real streams.
TEST(PlatformBinary, ComputersAndWatch) {
  // Runs only when the environment names the built binary; otherwise the test is skipped, not
  // failed.
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY not set";
  // Gives the binary a home directory of its own for this test.
  support::TempHome home;
  support::FakeServer server;
  server.Script("GET", kComputers, 200, kTwoComputers);
  server.Script("GET", kPending, 200, "[]");
  // The environment supplies the backend, key and organization that the in-process tests get from
  // the fixture; o1 matches the listing path.
  const support::EnvMap env{{"VEL_BACKEND_URL", server.URL()}, {"VEL_API_KEY", "k"}, {"VEL_ORG_ID", "o1"}};

  auto list = support::RunVel({"platform", "computers", "list"}, home, env);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "c1\tBox\tbox.example\nc2\t\t\n");

  // The refusal comes from the real process with exit status 1 and sends no request.
  auto refused = support::RunVel({"platform", "computers", "delete", "c1"}, home, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, kErr + "refusing to delete computer without --yes\n");

  // A project with nothing pending ends at once with status 0 and its status on standard output.
  auto watch = support::RunVel({"platform", "watch", "--project", "p1", "--json"}, home, env);
  EXPECT_EQ(watch.status, 0);
  EXPECT_THAT(watch.out, StartsWith("{\n  \"subject\": \"project\",\n  \"entityId\": \"p1\",\n"));
  EXPECT_EQ(watch.err, "");
  // The project path looks at the last synchronisation when nothing is pending.
  ASSERT_EQ(server.Requests().size(), 3u);
  // The third request follows the listing and the pending list; the refused delete added none.
  EXPECT_EQ(server.Requests()[2].target, "/my/projects/p1/iac/last-sync");
}

}  // namespace
}  // namespace vel::cmd
