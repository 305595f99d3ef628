/*
 * Drives the platform orgs commands, also reached as organizations, through the changetest
 * fixture. Each Case gives the arguments, the answers the in-memory backend returns, the exact
 * requests the command must send in order, and the expected status, standard output and standard
 * error. RunCases builds a fresh backend and home for every case, signed in with key k and
 * organization o1 unless asked not to, and ExpectCase compares all of it. Text reports go to
 * standard error behind the OK or error marker, while --json writes documents to standard output.
 */
#include <gtest/gtest.h>

#include "cmd/platform_change_fixture.h"

namespace vel::cmd::changetest {
namespace {


// Lists print tab-separated id, slug and name, so an empty slug leaves two tabs in a row. With
// --json, a description the answer lacks appears as null. get with no argument asks for the
// session organization o1 and counts the credentials and memberships arrays, an absent one
// counting 0. An API failure prints platform API HTTP with the status and the body trimmed of
// spaces and newline, and leaves standard output empty.
TEST(PlatformOrganizations, ReadCommands) {
  // Each case lists its name, the arguments, the answers, the requests to be sent, the status,
  // standard output, standard error, and whether that error is only a prefix. Arity errors need
  // the prefix flag because usage text follows them.
  RunCases({
      {"list prints tab-separated lines without header, an empty slug included",
       {"platform", "orgs", "list"},
       {{"GET", "/my/organizations", R"([{"id":"o1","slug":"acme","name":"Acme"},{"id":"o2","slug":"","name":"Beta"}])"}},
       {{"GET", "/my/organizations", ""}},
       0,
       "o1\tacme\tAcme\no2\t\tBeta\n",
       ""},
      {"list --json prints the records as received",
       {"platform", "organizations", "list", "--json"},
       {{"GET", "/my/organizations", R"([{"id":"o1","slug":"acme","name":"Acme","createdAt":"2024"}])"}},
       {{"GET", "/my/organizations", ""}},
       0,
       "[\n  {\n    \"id\": \"o1\",\n    \"slug\": \"acme\",\n    \"name\": \"Acme\",\n    \"description\": null,\n"
       "    \"createdAt\": \"2024\"\n  }\n]\n",
       ""},
      {"get without argument uses the session organization",
       {"platform", "orgs", "get"},
       {{"GET", "/my/organizations/o1",
         R"({"id":"o1","name":"Acme","credentials":[{"id":"c1"},{"id":"c2"}],"memberships":[{"id":"m1"}]})"}},
       {{"GET", "/my/organizations/o1", ""}},
       0,
       "Organization: Acme (o1)\nCredentials: 2, Members: 1\n",
       ""},
      {"get of an organization without credentials and members",
       {"platform", "orgs", "get", "o2"},
       {{"GET", "/my/organizations/o2", R"({"id":"o2","name":"Beta"})"}},
       {{"GET", "/my/organizations/o2", ""}},
       0,
       "Organization: Beta (o2)\nCredentials: 0, Members: 0\n",
       ""},
      {"get --json",
       {"platform", "orgs", "get", "o2", "--json"},
       {{"GET", "/my/organizations/o2", R"({"id":"o2","slug":"b","name":"Beta","description":"D"})"}},
       {{"GET", "/my/organizations/o2", ""}},
       0,
       "{\n  \"id\": \"o2\",\n  \"slug\": \"b\",\n  \"name\": \"Beta\",\n  \"description\": \"D\"\n}\n",
       ""},
      {"get takes at most one argument",
       {"platform", "orgs", "get", "a", "b"},
       {},
       {},
       1,
       "",
       "Error: accepts at most 1 arg(s), received 2\n",
       true},
      {"an API error ends the command with its text and nothing on standard output",
       {"platform", "orgs", "get", "o9"},
       {{"GET", "/my/organizations/o9", "  no such organization \n", 404}},
       {{"GET", "/my/organizations/o9", ""}},
       1,
       "",
       kErr + "platform API HTTP 404: no such organization\n"},
  });
}

// Changes send only the options given, so create with just --name posts {"name":"Acme"}. A create
// answer with a sync pipeline id gives a pending status; without sync the status is idle. In text,
// update and delete print only their OK line whatever the sync answer, naming the id asked for. In
// JSON, delete prints deleted, organizationId and a pending status with no label and the phase
// deleting.
TEST(PlatformOrganizations, Changes) {
  // This answer's sync pipeline id 5 makes the creation pending, labelled Acme, in the phase
  // creating. The --watch case reuses it: a zero interval and an unreadable timeout do not stop
  // the command. A single poll answering [] ends the watch, printing No active setup. once plain
  // and once behind the OK marker.
  const std::string created = R"({"organization":{"id":"o9","slug":"acme","name":"Acme"},"sync":{"pipelineId":5}})";
  RunCases({
      {"create sends only the name and prints the pending status line",
       {"platform", "orgs", "create", "--name", "Acme"},
       {{"POST", "/my/organizations/create-organization", created}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Acme"})"}},
       0,
       "",
       kOK + "Created organization Acme (o9).\nWe are preparing the update.\n"},
      {"create --json prints one document and no status line",
       {"platform", "orgs", "create", "--name", "Acme", "--slug", "acme", "--description", "D", "--json"},
       {{"POST", "/my/organizations/create-organization", R"({"organization":{"id":"o9","slug":"acme","name":"Acme"}})"}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Acme","slug":"acme","description":"D"})"}},
       0,
       "{\n  \"organization\": {\n    \"id\": \"o9\",\n    \"slug\": \"acme\",\n    \"name\": \"Acme\",\n"
       "    \"description\": null\n  },\n  \"provisioning\": " +
           IdleJSON("organization", "o9", "  ") + "\n}\n",
       ""},
      {"create --json of a pending change carries the label",
       {"platform", "orgs", "create", "--name", "Acme", "--json"},
       {{"POST", "/my/organizations/create-organization", created}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Acme"})"}},
       0,
       "{\n  \"organization\": {\n    \"id\": \"o9\",\n    \"slug\": \"acme\",\n    \"name\": \"Acme\",\n"
       "    \"description\": null\n  },\n  \"provisioning\": " +
           PendingJSON("organization", "o9", "Acme", "creating", "  ") + "\n}\n",
       ""},
      {"create --watch with a zero interval and an unreadable limit still follows the new organization",
       {"platform", "orgs", "create", "--name", "Acme", "--watch", "--interval", "0s", "--timeout", "soon"},
       {{"POST", "/my/organizations/create-organization", created}, {"GET", "/my/iac/pending-provisions", "[]"}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Acme"})"},
        {"GET", "/my/iac/pending-provisions", ""}},
       0,
       "",
       kOK + "Created organization Acme (o9).\nWe are preparing the update.\nNo active setup.\n" + kOK +
           "No active setup.\n"},
      {"update without argument or options sends an empty object and falls back to the requested id",
       {"platform", "orgs", "update"},
       {{"PATCH", "/my/organizations/o1/update-organization", "{}"}},
       {{"PATCH", "/my/organizations/o1/update-organization", "{}"}},
       0,
       "",
       kOK + "Updated organization o1.\n"},
      {"update of an argument with name and description",
       {"platform", "organizations", "update", "o2", "--name", "N", "--description", "D"},
       {{"PATCH", "/my/organizations/o2/update-organization", R"({"id":"o2","name":"N","sync":{"pipelineId":0}})"}},
       {{"PATCH", "/my/organizations/o2/update-organization", R"({"name":"N","description":"D"})"}},
       0,
       "",
       kOK + "Updated organization o2.\n"},
      {"delete prints only its OK line, also while pending",
       {"platform", "orgs", "delete", "o2", "--yes"},
       {{"DELETE", "/my/organizations/o2/delete-organization", R"({"sync":{"pipelineId":3}})"}},
       {{"DELETE", "/my/organizations/o2/delete-organization", ""}},
       0,
       "",
       kOK + "Deleted organization o2.\n"},
      {"delete --json prints its own object in key order",
       {"platform", "orgs", "delete", "o2", "--yes", "--json"},
       {{"DELETE", "/my/organizations/o2/delete-organization", R"({"sync":{"pipelineId":3}})"}},
       {{"DELETE", "/my/organizations/o2/delete-organization", ""}},
       0,
       "{\n  \"deleted\": true,\n  \"organizationId\": \"o2\",\n  \"provisioning\": " +
           PendingJSON("organization", "o2", "", "deleting", "  ") + "\n}\n",
       ""},
      {"delete takes exactly one argument",
       {"platform", "orgs", "delete", "--yes"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       true},
  });
}

// With --json the watch adds the final status as a second document; the per-poll
// messages and the OK line stay off standard error.
TEST(PlatformOrganizations, CreateJSONWithWatchPrintsTwoDocuments) {
  // The first document is the creation with its pending status indented inside it. The second is
  // the idle status from the poll, printed at top level with no indent. Standard error stays
  // empty.
  RunCases({
      {"create --json --watch",
       {"platform", "orgs", "create", "--name", "Acme", "--json", "--watch"},
       {{"POST", "/my/organizations/create-organization",
         R"({"organization":{"id":"o9","slug":"acme","name":"Acme"},"sync":{"pipelineId":5}})"},
        {"GET", "/my/iac/pending-provisions", "[]"}},
       {{"POST", "/my/organizations/create-organization", R"({"name":"Acme"})"},
        {"GET", "/my/iac/pending-provisions", ""}},
       0,
       "{\n  \"organization\": {\n    \"id\": \"o9\",\n    \"slug\": \"acme\",\n    \"name\": \"Acme\",\n"
       "    \"description\": null\n  },\n  \"provisioning\": " +
           PendingJSON("organization", "o9", "Acme", "creating", "  ") + "\n}\n" +
           IdleJSON("organization", "o9", "") + "\n",
       ""},
  });
}

// invite targets the session organization unless --organization-id names another, and leaves role
// out of the body when --role is absent. revoke-invite and update-member act without confirmation
// and reject --yes as an unknown flag, while remove-member takes it. update-member succeeds on an
// empty answer, and its OK line names the member id from the arguments.
TEST(PlatformOrganizations, MembersAndInvitations) {
  RunCases({
      {"invite into the session organization without a role",
       {"platform", "orgs", "invite", "--email", "a@b.c"},
       {{"POST", "/my/organizations/o1/invitations/create-invitation", R"({"id":"i1","email":"a@b.c","role":"member"})"}},
       {{"POST", "/my/organizations/o1/invitations/create-invitation", R"({"email":"a@b.c"})"}},
       0,
       "",
       kOK + "Invitation created for a@b.c.\n"},
      {"invite into another organization with a role, as JSON",
       {"platform", "orgs", "invite", "--email", "a@b.c", "--role", "admin", "--organization-id", "o7", "--json"},
       {{"POST", "/my/organizations/o7/invitations/create-invitation",
         R"({"id":"i1","email":"a@b.c","role":"admin","status":"pending"})"}},
       {{"POST", "/my/organizations/o7/invitations/create-invitation", R"({"email":"a@b.c","role":"admin"})"}},
       0,
       "{\n  \"id\": \"i1\",\n  \"email\": \"a@b.c\",\n  \"role\": \"admin\",\n  \"status\": \"pending\"\n}\n",
       ""},
      {"revoke-invite needs no confirmation",
       {"platform", "orgs", "revoke-invite", "i1"},
       {{"DELETE", "/my/organizations/o1/invitations/i1/revoke-invitation", ""}},
       {{"DELETE", "/my/organizations/o1/invitations/i1/revoke-invitation", ""}},
       0,
       "",
       kOK + "Revoked invitation i1.\n"},
      {"update-member in the given organization",
       {"platform", "orgs", "update-member", "m1", "--role", "owner", "--organization-id", "o3"},
       {{"PATCH", "/my/organizations/o3/members/m1/update-role", ""}},
       {{"PATCH", "/my/organizations/o3/members/m1/update-role", R"({"role":"owner"})"}},
       0,
       "",
       kOK + "Updated member m1.\n"},
      {"remove-member with --yes",
       {"platform", "orgs", "remove-member", "m1", "--yes"},
       {{"DELETE", "/my/organizations/o1/members/m1/remove-member", ""}},
       {{"DELETE", "/my/organizations/o1/members/m1/remove-member", ""}},
       0,
       "",
       kOK + "Removed member m1.\n"},
      {"revoke-invite has no --yes option",
       {"platform", "orgs", "revoke-invite", "i1", "--yes"},
       {},
       {},
       1,
       "",
       "Error: unknown flag: --yes\n",
       true},
      {"update-member has no --yes option either",
       {"platform", "orgs", "update-member", "m1", "--role", "admin", "--yes"},
       {},
       {},
       1,
       "",
       "Error: unknown flag: --yes\n",
       true},
  });
}

// The option checks come before the credentials: the same refusals with and without a sign-in.
TEST(PlatformOrganizations, RefusalsComeBeforeCredentials) {
  // None of these sends a request: each stops at a missing required option or a missing --yes.
  const std::vector<Case> refusals = {
      {"create without --name", {"platform", "orgs", "create"}, {}, {}, 1, "", kErr + "--name is required\n"},
      {"delete without --yes",
       {"platform", "orgs", "delete", "o2"},
       {},
       {},
       1,
       "",
       kErr + "refusing to delete organization without --yes\n"},
      {"invite without --email",
       {"platform", "orgs", "invite", "--role", "admin"},
       {},
       {},
       1,
       "",
       kErr + "--email is required\n"},
      {"update-member without --role",
       {"platform", "orgs", "update-member", "m1"},
       {},
       {},
       1,
       "",
       kErr + "--role is required\n"},
      {"remove-member without --yes",
       {"platform", "orgs", "remove-member", "m1"},
       {},
       {},
       1,
       "",
       kErr + "refusing to remove member without --yes\n"},
  };
  // The same table runs signed in and signed out; identical output both times shows the option
  // checks come before credentials are consulted.
  RunCases(refusals, true);
  RunCases(refusals, false);

  // Once the options pass, a signed-out run stops at the credentials with this line and still
  // sends nothing. The delete case with --yes shows confirmation is passed before that point.
  const std::string notLoggedIn = kErr + "not logged in \u2014 run: vel login or vel login --api-key <key>\n";
  RunCases(
      {
          {"list", {"platform", "orgs", "list"}, {}, {}, 1, "", notLoggedIn},
          {"revoke-invite", {"platform", "orgs", "revoke-invite", "i1"}, {}, {}, 1, "", notLoggedIn},
          {"delete with --yes", {"platform", "orgs", "delete", "o2", "--yes"}, {}, {}, 1, "", notLoggedIn},
      },
      false);
}

// An API-key sign-in with only a slug stores no organization id: every
// command that needs one says how to sign in with it, and sends nothing.
TEST(PlatformOrganizations, EmptyOrganizationIdNamesTheWayOut) {
  // The message for a signed-in key whose organization id is empty; it names the login options
  // that store one.
  const std::string wayOut = kErr + "organization id is empty \u2014 run: vel login --api-key <key> --org-id <id>\n";
  const Case cases[] = {
      {"organization of the session", {"platform", "orgs", "get"}, {}, {}, 1, "", wayOut},
      {"invitation into the session's organization", {"platform", "orgs", "invite", "--email", "a@b.c"}, {}, {}, 1,
       "", wayOut},
      {"servers of the session's organization", {"platform", "servers", "list"}, {}, {}, 1, "", wayOut},
      {"computers of the session's organization", {"platform", "computers", "list"}, {}, {}, 1, "", wayOut},
      // Another empty id is no sign-in matter.
      {"an empty invitation id of a named organization",
       {"platform", "orgs", "revoke-invite", "", "--organization-id", "o2"},
       {},
       {},
       1,
       "",
       kErr + "invitation id is empty\n"},
  };
  // Each case starts from a fresh signed-in backend, then drops VEL_ORG_ID and sets only a slug,
  // so the key is present but the organization id is empty. Listing servers or computers gives the
  // same message. With an organization named, an empty invitation id is reported as itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend backend;
    backend.proc.env.erase("VEL_ORG_ID");
    backend.proc.env["VEL_ORG_SLUG"] = "acme";
    ExpectCase(c, backend);
  }
}

}  // namespace
}  // namespace vel::cmd::changetest
