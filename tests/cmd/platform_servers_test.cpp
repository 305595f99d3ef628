/*
 * Tests the `platform servers` and `platform credentials` commands against a scripted backend.
 * Listing splits one organization's credentials into server types and everything else. The tests
 * also cover the bodies that create, update, delete, set-monitoring and rotate-root send, their
 * text and `--json` output, and which argument checks answer before the login check. Most tests
 * hand RunCases a list of cases, each pairing arguments with scripted backend answers, the
 * requests it expects to see, an exit status, stdout and stderr. The last test runs the built
 * binary directly.
 */
#include <gtest/gtest.h>

#include "cmd/platform_change_fixture.h"

namespace vel::cmd::changetest {
namespace {


// One organization holding servers and other credentials, interleaved.
const char* kMixedOrg =
    R"({"id":"o1","name":"Acme","credentials":[)"
    R"({"id":"s1","type":"ssh","slug":"web","name":"Web"},)"
    R"({"id":"c1","type":"smtp","slug":"mail","name":"Mail"},)"
    R"({"id":"s2","type":"managed_hetzner_server","slug":"db","name":"DB"},)"
    R"({"id":"c2","type":"hetzner_cloud","slug":"cloud","name":"Cloud"},)"
    R"({"id":"s3","type":"hostinger_server","slug":"h","name":"H"}]})";

// kMixedOrg interleaves both kinds, so these cases prove the split keeps the backend's order on
// each side. They also show that `hetzner_cloud` counts as a credential, not a server, despite its
// name. An empty side prints `null` rather than `[]`, even when the organization has no
// `credentials` member at all.
TEST(PlatformServers, ListsSplitTheCredentialsByType) {
  // Cases without `--organization-id` go to `o1`, and `--organization-id o5` moves the request
  // path with it. In the declared-order case, the record fields come out as id, type, slug, name,
  // description, monitorEnabled, configuration. A missing description becomes null and
  // monitorEnabled becomes false. Configuration keys are sorted, so input `b,a` prints as `a,b`.
  RunCases({
      {"servers list shows the server types in the backend's order",
       {"platform", "servers", "list"},
       {{"GET", "/my/organizations/o1", kMixedOrg}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "s1\tssh\tweb\tWeb\ns2\tmanaged_hetzner_server\tdb\tDB\ns3\thostinger_server\th\tH\n",
       ""},
      {"credentials list shows the rest",
       {"platform", "credentials", "list"},
       {{"GET", "/my/organizations/o1", kMixedOrg}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "c1\tsmtp\tmail\tMail\nc2\thetzner_cloud\tcloud\tCloud\n",
       ""},
      {"servers list --json without servers prints null",
       {"platform", "servers", "list", "--json"},
       {{"GET", "/my/organizations/o1", R"({"id":"o1","credentials":[{"id":"c1","type":"smtp"}]})"}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "null\n",
       ""},
      {"credentials list --json with only servers prints null",
       {"platform", "credentials", "list", "--json"},
       {{"GET", "/my/organizations/o1", R"({"id":"o1","credentials":[{"id":"s1","type":"ssh"}]})"}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "null\n",
       ""},
      {"credentials list --json of an organization without credentials prints null",
       {"platform", "credentials", "list", "--json", "--organization-id", "o5"},
       {{"GET", "/my/organizations/o5", R"({"id":"o5"})"}},
       {{"GET", "/my/organizations/o5", ""}},
       0,
       "null\n",
       ""},
      {"credentials list --json writes the records in declared order",
       {"platform", "credentials", "list", "--json"},
       {{"GET", "/my/organizations/o1",
         R"({"credentials":[{"configuration":{"b":2,"a":"x"},"name":"Mail","type":"smtp","id":"c1","slug":"mail"}]})"}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "[\n  {\n    \"id\": \"c1\",\n    \"type\": \"smtp\",\n    \"slug\": \"mail\",\n    \"name\": \"Mail\",\n"
       "    \"description\": null,\n    \"monitorEnabled\": false,\n    \"configuration\": {\n      \"a\": \"x\",\n"
       "      \"b\": 2\n    }\n  }\n]\n",
       ""},
      {"servers get of a server",
       {"platform", "servers", "get", "s2"},
       {{"GET", "/my/organizations/o1", kMixedOrg}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "Server: DB (s2)\nType: managed_hetzner_server\n",
       ""},
      {"servers get of a credential that is no server",
       {"platform", "servers", "get", "c1"},
       {{"GET", "/my/organizations/o1", kMixedOrg}},
       {{"GET", "/my/organizations/o1", ""}},
       1,
       "",
       kErr + "server \"c1\" not found\n"},
      {"sentry-projects prints slug, name and platform, empty when missing",
       {"platform", "credentials", "sentry-projects", "c3", "--organization-id", "o2"},
       {{"GET", "/my/organizations/o2/credentials/c3/sentry/projects",
         R"({"projects":[{"slug":"web","name":"Web","platform":"javascript"},{"slug":"api","name":"API"}]})"}},
       {{"GET", "/my/organizations/o2/credentials/c3/sentry/projects", ""}},
       0,
       "web\tWeb\tjavascript\napi\tAPI\t\n",
       ""},
      {"monitoring always prints the answer as JSON with sorted keys",
       {"platform", "servers", "monitoring", "s1"},
       {{"GET", "/my/organizations/o1/credentials/s1/monitoring-stats", R"({"cpu":12.5,"agent":{"up":true},"disk":80})"}},
       {{"GET", "/my/organizations/o1/credentials/s1/monitoring-stats", ""}},
       0,
       "{\n  \"agent\": {\n    \"up\": true\n  },\n  \"cpu\": 12.5,\n  \"disk\": 80\n}\n",
       ""},
  });
}

// Covers server and credential creation, with the configuration coming from no option, inline JSON
// or a file, plus the validation errors each path can raise.
TEST(PlatformServers, CreateAndConfiguration) {
  // The temporary directory stays alive for the whole RunCases call, so the configuration file
  // still exists when the file-based cases read it.
  support::TempDir dir;
  // The value `from-file` differs from every inline value, so the request body shows which source
  // was used.
  support::WriteFile(dir / "config.json", R"({"sshHost":"from-file"})");
  const std::string file = (dir / "config.json").string();
  // Nothing is ever written to this path, so opening it fails with the platform's file-not-found
  // text.
  const std::string missing = (dir / "missing.json").string();
  // Both `servers create` and `credentials create` for organization o1 post to this one endpoint.
  const std::string path = "/my/organizations/o1/credentials/create-credential";
  // The `sync.pipelineId` in this answer adds "We are preparing the update." and a pending
  // provisioning block. The inline case answers without `sync`, and its output stops after the
  // "Created" line.
  const std::string answer = R"({"credential":{"id":"s9","type":"ssh","slug":"web","name":"Web"},"sync":{"pipelineId":4}})";
  // These arguments supply all three required options, so each case only adds what it tests.
  const std::vector<std::string> base = {"platform", "servers", "create", "--type", "ssh", "--slug", "web", "--name", "Web"};
  // `base` is taken by value into `argv` and extended there, so every case gets its own list and
  // `base` itself never changes.
  auto with = [&](std::vector<std::string> extra) {
    auto argv = base;
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  // The request body sorts configuration keys (sshUser, sshHost is sent as sshHost, sshUser) and
  // adds description only when it is given. Configuration values must be texts and the top level
  // must be an object. With `--json`, top-level keys come out sorted: provisioning before server,
  // credential before provisioning. The credentials case shows a flat answer without a
  // `credential` wrapper is still read. With no `sync` in that answer, provisioning stays idle.
  RunCases({
      {"without configuration an empty object is sent",
       base,
       {{"POST", path, answer}},
       {{"POST", path, R"({"type":"ssh","slug":"web","name":"Web","configuration":{}})"}},
       0,
       "",
       kOK + "Created server Web (s9).\nWe are preparing the update.\n"},
      {"inline configuration and description",
       with({"--configuration-json", R"({"sshUser":"root","sshHost":"h"})", "--description", "D"}),
       {{"POST", path, R"({"credential":{"id":"s9","type":"ssh","slug":"web","name":"Web"}})"}},
       {{"POST", path,
         R"({"type":"ssh","slug":"web","name":"Web","description":"D","configuration":{"sshHost":"h","sshUser":"root"}})"}},
       0,
       "",
       kOK + "Created server Web (s9).\n"},
      {"the file wins over inline JSON, which is not even read",
       with({"--configuration-json", "not json", "--configuration-file", file}),
       {{"POST", path, answer}},
       {{"POST", path, R"({"type":"ssh","slug":"web","name":"Web","configuration":{"sshHost":"from-file"}})"}},
       0,
       "",
       kOK + "Created server Web (s9).\nWe are preparing the update.\n"},
      {"a missing file reports the file system's message",
       with({"--configuration-file", missing}),
       {},
       {},
       1,
       "",
       kErr + "open " + missing + ": " + support::FileNotFoundText() + "\n"},
      {"a value that is not a text",
       with({"--configuration-json", R"({"sshPort":22})"}),
       {},
       {},
       1,
       "",
       kErr + "configuration JSON: member \"sshPort\" holds a number where a text is expected\n"},
      {"text that is not JSON",
       with({"--configuration-json", "{nope"}),
       {},
       {},
       1,
       "",
       kErr + "configuration JSON: invalid JSON at line 1, column 2: 'n' where a member name in double quotes should "
              "begin\n"},
      {"an array is no object of texts",
       with({"--configuration-json", R"(["a"])"}),
       {},
       {},
       1,
       "",
       kErr + "configuration JSON: found a list where an object of texts is expected\n"},
      {"--json prints the record under server",
       with({"--json"}),
       {{"POST", path, answer}},
       {{"POST", path, R"({"type":"ssh","slug":"web","name":"Web","configuration":{}})"}},
       0,
       "{\n  \"provisioning\": " + PendingJSON("server", "s9", "Web", "creating", "  ") +
           ",\n  \"server\": {\n    \"id\": \"s9\",\n    \"type\": \"ssh\",\n    \"slug\": \"web\",\n"
           "    \"name\": \"Web\",\n    \"description\": null,\n    \"monitorEnabled\": false\n  }\n}\n",
       ""},
      {"a type that is not a server type",
       {"platform", "servers", "create", "--type", "smtp", "--slug", "m", "--name", "M"},
       {},
       {},
       1,
       "",
       kErr + "unsupported server type \"smtp\" (use ssh, hetzner_server, managed_hetzner_server, hostinger_server)\n"},
      {"servers create requires type, slug and name",
       {"platform", "servers", "create", "--type", "ssh", "--name", "Web"},
       {},
       {},
       1,
       "",
       kErr + "--type, --slug, and --name are required\n"},
      {"credentials create refuses a server type with literal backticks",
       {"platform", "credentials", "create", "--type", "ssh", "--slug", "web", "--name", "Web"},
       {},
       {},
       1,
       "",
       kErr + "use `vel platform servers create` for server types\n"},
      {"credentials create requires type, slug and name",
       {"platform", "credentials", "create", "--slug", "m"},
       {},
       {},
       1,
       "",
       kErr + "--type, --slug, and --name are required\n"},
      {"credentials create --json prints the record under credential",
       {"platform", "credentials", "create", "--type", "smtp", "--slug", "mail", "--name", "Mail", "--json",
        "--organization-id", "o2"},
       {{"POST", "/my/organizations/o2/credentials/create-credential",
         R"({"id":"c9","type":"smtp","slug":"mail","name":"Mail"})"}},
       {{"POST", "/my/organizations/o2/credentials/create-credential",
         R"({"type":"smtp","slug":"mail","name":"Mail","configuration":{}})"}},
       0,
       "{\n  \"credential\": {\n    \"id\": \"c9\",\n    \"type\": \"smtp\",\n    \"slug\": \"mail\",\n"
       "    \"name\": \"Mail\",\n    \"description\": null,\n    \"monitorEnabled\": false\n  },\n"
       "  \"provisioning\": " +
           IdleJSON("server", "c9", "  ") + "\n}\n",
       ""},
  });
}

// Creation answers with pipeline 11. The pending-provisions entry has a different subject and
// entityId and matches only through credentialId c9. The watch then polls pipeline 11 until it
// reports success. The 1ms interval keeps the polling fast.
TEST(PlatformServers, CredentialsCreateWatchFollowsTheServerSubject) {
  // The pending provision names the credential only through credentialId, which
  // matches for the backend subject of servers alone.
  RunCases({
      {"credentials create --watch",
       {"platform", "credentials", "create", "--type", "smtp", "--slug", "mail", "--name", "Mail", "--watch",
        "--interval", "1ms"},
       {{"POST", "/my/organizations/o1/credentials/create-credential",
         R"({"credential":{"id":"c9","type":"smtp","slug":"mail","name":"Mail"},"sync":{"pipelineId":11}})"},
        {"GET", "/my/iac/pending-provisions",
         R"([{"subject":"infrastructure","entityId":"other","credentialId":"c9","pipelineId":11}])"},
        {"GET", "/my/iac-pipelines/11", R"({"id":11,"status":"success"})"}},
       {{"POST", "/my/organizations/o1/credentials/create-credential",
         R"({"type":"smtp","slug":"mail","name":"Mail","configuration":{}})"},
        {"GET", "/my/iac/pending-provisions", ""},
        {"GET", "/my/iac-pipelines/11", ""}},
       0,
       "",
       kOK + "Created credential Mail (c9).\nWe are preparing the update.\nServer created.\n" + kOK +
           "Server created.\n"},
  });
}

// Covers update, delete, set-monitoring and rotate-root, including how ids and names are filled in
// when the backend's answer leaves them out.
TEST(PlatformServers, UpdateDeleteMonitoringAndRotation) {
  // Both `servers update s1` and `set-monitoring s1` patch this endpoint.
  const std::string update = "/my/organizations/o1/credentials/s1/update-credential";
  // A `{}` answer still reports the id from the arguments. For `credentials update --json`, an
  // answer without id, type or slug yields id c1 from the arguments and empty texts for type and
  // slug. Delete with `sync` shows a pending "deleting" block with an empty name, while an empty
  // delete answer stays idle. set-monitoring sends `monitorEnabled` as the text "true" or "false"
  // inside configuration, and its message follows the flag, not the answer. rotate-root reports
  // `s1` even though the answer says `s1-new`, `--kind` is matched case-sensitively, and the JSON
  // server id also comes from the argument.
  RunCases({
      {"update without options sends an empty object and keeps the requested id",
       {"platform", "servers", "update", "s1"},
       {{"PATCH", update, "{}"}},
       {{"PATCH", update, "{}"}},
       0,
       "",
       kOK + "Updated server s1.\n"},
      {"update with name and configuration",
       {"platform", "servers", "update", "s1", "--name", "N", "--configuration-json", R"({"k":"v"})"},
       {{"PATCH", update, R"({"credential":{"id":"s1","name":"N"},"sync":{"pipelineId":2}})"}},
       {{"PATCH", update, R"({"name":"N","configuration":{"k":"v"}})"}},
       0,
       "",
       kOK + "Updated server s1.\nWe are preparing the update.\n"},
      {"credentials update with a description, as JSON",
       {"platform", "credentials", "update", "c1", "--description", "D", "--json"},
       {{"PATCH", "/my/organizations/o1/credentials/c1/update-credential", R"({"credential":{"name":"Mail"}})"}},
       {{"PATCH", "/my/organizations/o1/credentials/c1/update-credential", R"({"description":"D"})"}},
       0,
       "{\n  \"credential\": {\n    \"id\": \"c1\",\n    \"type\": \"\",\n    \"slug\": \"\",\n"
       "    \"name\": \"Mail\",\n    \"description\": null,\n    \"monitorEnabled\": false\n  },\n"
       "  \"provisioning\": " +
           IdleJSON("server", "c1", "  ") + "\n}\n",
       ""},
      {"credentials update with a missing configuration file",
       {"platform", "credentials", "update", "c1", "--configuration-file", "/nonexistent/c.json"},
       {},
       {},
       1,
       "",
       kErr + "open /nonexistent/c.json: " + support::FolderNotFoundText() + "\n"},
      {"servers delete",
       {"platform", "servers", "delete", "s1", "--yes"},
       {{"DELETE", "/my/organizations/o1/credentials/s1/delete-credential", R"({"sync":{"pipelineId":9}})"}},
       {{"DELETE", "/my/organizations/o1/credentials/s1/delete-credential", ""}},
       0,
       "",
       kOK + "Deleted server s1.\n"},
      {"servers delete --json",
       {"platform", "servers", "delete", "s1", "--yes", "--json"},
       {{"DELETE", "/my/organizations/o1/credentials/s1/delete-credential", R"({"sync":{"pipelineId":9}})"}},
       {{"DELETE", "/my/organizations/o1/credentials/s1/delete-credential", ""}},
       0,
       "{\n  \"deleted\": true,\n  \"provisioning\": " + PendingJSON("server", "s1", "", "deleting", "  ") +
           ",\n  \"serverId\": \"s1\"\n}\n",
       ""},
      {"credentials delete --json",
       {"platform", "credentials", "delete", "c1", "--yes", "--json", "--organization-id", "o4"},
       {{"DELETE", "/my/organizations/o4/credentials/c1/delete-credential", ""}},
       {{"DELETE", "/my/organizations/o4/credentials/c1/delete-credential", ""}},
       0,
       "{\n  \"credentialId\": \"c1\",\n  \"deleted\": true,\n  \"provisioning\": " + IdleJSON("server", "c1", "  ") +
           "\n}\n",
       ""},
      {"set-monitoring --enabled alone means true",
       {"platform", "servers", "set-monitoring", "s1", "--enabled"},
       {{"PATCH", update, R"({"credential":{"id":"s1","name":"Web","monitorEnabled":true}})"}},
       {{"PATCH", update, R"({"configuration":{"monitorEnabled":"true"}})"}},
       0,
       "",
       kOK + "Enabled monitoring for server s1.\n"},
      {"set-monitoring --enabled=false disables",
       {"platform", "servers", "set-monitoring", "s1", "--enabled=false"},
       {{"PATCH", update, "{}"}},
       {{"PATCH", update, R"({"configuration":{"monitorEnabled":"false"}})"}},
       0,
       "",
       kOK + "Disabled monitoring for server s1.\n"},
      {"set-monitoring: a separate word after --enabled is an argument",
       {"platform", "servers", "set-monitoring", "s1", "--enabled", "false"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 2\n",
       true},
      {"rotate-root defaults to the managed rotation; message names the argument",
       {"platform", "servers", "rotate-root", "s1"},
       {{"POST", "/my/organizations/o1/credentials/s1/managed-server/rotate-root-password",
         R"({"credential":{"id":"s1-new","name":"Web"},"sync":{"pipelineId":1}})"}},
       {{"POST", "/my/organizations/o1/credentials/s1/managed-server/rotate-root-password", "{}"}},
       0,
       "",
       kOK + "Rotated root password for server s1.\nWe are preparing the update.\n"},
      {"rotate-root --kind hetzner, as JSON with the result's id",
       {"platform", "servers", "rotate-root", "s1", "--kind", "hetzner", "--json"},
       {{"POST", "/my/organizations/o1/credentials/s1/hetzner-cloud-server/rotate-root-password",
         R"({"credential":{"name":"Web"},"sync":{"pipelineId":1}})"}},
       {{"POST", "/my/organizations/o1/credentials/s1/hetzner-cloud-server/rotate-root-password", "{}"}},
       0,
       "{\n  \"provisioning\": " + PendingJSON("server", "s1", "Web", "updating", "  ") +
           ",\n  \"server\": {\n    \"id\": \"s1\",\n    \"type\": \"\",\n    \"slug\": \"\",\n"
           "    \"name\": \"Web\",\n    \"description\": null,\n    \"monitorEnabled\": false\n  }\n}\n",
       ""},
      {"rotate-root with a capitalised kind",
       {"platform", "servers", "rotate-root", "s1", "--kind", "Hetzner"},
       {},
       {},
       1,
       "",
       kErr + "--kind must be managed or hetzner\n"},
      {"monitoring has no --json option",
       {"platform", "servers", "monitoring", "s1", "--json"},
       {},
       {},
       1,
       "",
       "Error: unknown flag: --json\n",
       true},
  });
}

// Without login, only the `--yes` confirmation and a missing `--enabled` fail on their own.
// Missing options, a bad type, bad configuration JSON and a bad `--kind` all report the login
// error instead, so those checks run after credentials are resolved.
TEST(PlatformServers, WhichChecksRunBeforeCredentials) {
  // The em dash is part of the expected message text, written as a Unicode escape.
  const std::string notLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";
  // Signed out: the confirmation and --enabled checks still answer first; every
  // other check waits for the credentials.
  RunCases(
      {
          {"servers delete", {"platform", "servers", "delete", "s1"}, {}, {}, 1, "",
           kErr + "refusing to delete server without --yes\n"},
          {"credentials delete", {"platform", "credentials", "delete", "c1"}, {}, {}, 1, "",
           kErr + "refusing to delete credential without --yes\n"},
          {"set-monitoring", {"platform", "servers", "set-monitoring", "s1"}, {}, {}, 1, "",
           kErr + "--enabled is required (true or false)\n"},
          {"servers create without options", {"platform", "servers", "create"}, {}, {}, 1, "", notLoggedIn},
          {"servers create with a wrong type", {"platform", "servers", "create", "--type", "x", "--slug", "s", "--name", "n"},
           {}, {}, 1, "", notLoggedIn},
          {"credentials create with a server type",
           {"platform", "credentials", "create", "--type", "ssh", "--slug", "s", "--name", "n"}, {}, {}, 1, "",
           notLoggedIn},
          {"bad configuration", {"platform", "servers", "update", "s1", "--configuration-json", "[1]"}, {}, {}, 1, "",
           notLoggedIn},
          {"rotate-root with a wrong kind", {"platform", "servers", "rotate-root", "s1", "--kind", "x"}, {}, {}, 1, "",
           notLoggedIn},
          {"set-monitoring with --enabled", {"platform", "servers", "set-monitoring", "s1", "--enabled"}, {}, {}, 1, "",
           notLoggedIn},
      },
      false);
}

// A request reaching the backend with the right bearer token proves the root command's hook
// handled `--api-key` before set-monitoring's own hook ran.
TEST(PlatformServers, SetMonitoringKeepsTheRootHook) {
  // Only the global --api-key signs in here, so a request with it shows that the
  // root's hook ran before set-monitoring's own one.
  Backend backend(false);
  // The organization comes only from the environment, which is what fixes the `o1` request path.
  backend.proc.env["VEL_ORG_ID"] = "o1";
  // The key is passed with surrounding spaces, so the header check below also shows that it is
  // trimmed.
  Case c{"set-monitoring with --api-key",
         {"--api-key", " k2 ", "platform", "servers", "set-monitoring", "s1", "--enabled=true"},
         {{"PATCH", "/my/organizations/o1/credentials/s1/update-credential", "{}"}},
         {{"PATCH", "/my/organizations/o1/credentials/s1/update-credential", R"({"configuration":{"monitorEnabled":"true"}})"}},
         0,
         "",
         kOK + "Enabled monitoring for server s1.\n"};
  // ExpectCase runs the case against this prepared backend instead of a fresh one, which keeps the
  // request log available afterwards.
  ExpectCase(c, backend);
  // The log holds every request the fake server received during the case.
  auto log = backend.server.Requests();
  // Exactly one request: the PATCH, with no extra lookups before it.
  ASSERT_EQ(log.size(), 1u);
  // " k2 " arrives as `Bearer k2`, so surrounding spaces are stripped before the key is used.
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer k2");
}

// Through the binary: credentials without a server list as null, not [].
TEST(PlatformServers, BinaryPrintsNullForAnOrganizationWithoutServers) {
  // The test needs a path to the built executable and is skipped when none is configured.
  if (support::VelBinary().empty()) GTEST_SKIP() << "VEL_BINARY not set";
  support::FakeServer server;
  // A separate home directory keeps any stored login or configuration on the machine out of the
  // run.
  support::TempHome home;
  // The organization holds only an smtp credential, so the server list is empty.
  server.Script("GET", "/my/organizations/o1", 200, R"({"id":"o1","credentials":[{"id":"c1","type":"smtp"}]})");
  // The backend URL, API key and organization all come from the environment, so the command needs
  // no flags or files to sign in.
  auto r = support::RunVel({"platform", "servers", "list", "--json"}, home,
                           {{"VEL_BACKEND_URL", server.URL()}, {"VEL_API_KEY", "k"}, {"VEL_ORG_ID", "o1"}});
  // On failure, stderr is printed to help explain the status.
  EXPECT_EQ(r.status, 0) << r.err;
  // The binary must print `null`, not `[]`, matching the in-process list cases.
  EXPECT_EQ(r.out, "null\n");
  // A successful empty listing writes nothing to stderr.
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vel::cmd::changetest
