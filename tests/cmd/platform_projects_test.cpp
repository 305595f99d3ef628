// platform projects driven through the real root command against a fake backend:
// reading and creating projects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/platform_projects_fixture.h"
#include "json/record.h"
#include "json/record_impl.h"
#include "support/support.h"
#include "velapi/records_computers.h"
#include "velapi/records_projects.h"
#include "velapi/records_workspaces.h"

namespace vel::cmd::projectstest {
namespace {

// How the client names the request whose answer did not read.
std::string answered(const std::string& path) { return "Get \"http://127.0.0.1:9" + path + "\": "; }

// Covers the text output of list, get and status, plus the argument and sign-in errors. list asks
// /my/projects, while get searches the current organization's list (o1) and reports an unknown id
// as not found. status asks for pending provisions first and then the project's last sync; an
// empty list plus an empty object means idle.
TEST(PlatformProjects, ReadCommands) {
  // p1 has two repositories, which get prints as "Repositories: 2"; p2 has none, which shows that
  // list needs only id, slug and name.
  const std::string projects =
      R"([{"id":"p1","slug":"shop","name":"Shop","repositories":[{"type":"app","techStack":"flutter","name":"A"},)"
      R"({"type":"backend","techStack":"nestjs","name":"B"}]},{"id":"p2","slug":"blog","name":"Blog"}])";
  // The last two cases send nothing. An argument count error comes from the parser, with the usage
  // after its Error line, and a signed-out list stops before any request.
  runCases({
      {"list prints id, slug and name per project",
       {"platform", "projects", "list"},
       {{"GET", "/my/projects", projects}},
       {{"GET", "/my/projects"}},
       0,
       "p1\tshop\tShop\np2\tblog\tBlog\n",
       ""},
      {"get looks in the current organization and counts repositories",
       {"platform", "projects", "get", "p1"},
       {{"GET", "/my/organizations/o1/projects", projects}},
       {{"GET", "/my/organizations/o1/projects"}},
       0,
       "Project: Shop (p1)\nSlug: shop\nRepositories: 2\n",
       ""},
      {"get of an unknown id",
       {"platform", "projects", "get", "p9"},
       {{"GET", "/my/organizations/o1/projects", projects}},
       {{"GET", "/my/organizations/o1/projects"}},
       1,
       "",
       kErr + "project \"p9\" not found\n"},
      {"status of a project without setup is idle, tab separated",
       {"platform", "projects", "status", "p1"},
       {{"GET", "/my/iac/pending-provisions", "[]"}, {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "idle\tnone\tNo active setup.\n",
       ""},
      {"status --json prints the status record",
       {"platform", "projects", "status", "p1", "--json"},
       {{"GET", "/my/iac/pending-provisions", "[]"}, {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"GET", "/my/iac/pending-provisions"}, {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       idleJSON("p1", "") + "\n",
       ""},
      {"get needs exactly one argument",
       {"platform", "projects", "get"},
       {},
       {},
       1,
       "",
       "Error: accepts 1 arg(s), received 0\n",
       {},
       true,
       true},
      {"list without any sign-in",
       {"platform", "projects", "list"},
       {},
       {},
       1,
       "",
       kNotLoggedIn,
       {},
       false},
  });
}

// The list is written as it is read, so a long answer is never held as
// records; what comes out is still one document, or nothing on an error.
TEST(PlatformProjects, ListWrittenAsRead) {
  // Both elements print as kShopJSON. The first carries an unknown nested member that is dropped;
  // the second names id and name only ignoring case. Members absent from the answer come out as
  // null or an empty text.
  const std::string twoShops =
      R"([{"id":"p1","name":"Shop","slug":"shop","zzz":{"a":[1,{"b":null}]}},{"ID":"p1","Name":"Shop","slug":"shop"}])";
  // The first project is good and the second has a numeric id. The expected out is empty, so the
  // first project's line must not reach standard output when a later element fails.
  const std::string wrongSecond = R"([{"id":"p1","slug":"a","name":"A"},{"id":2}])";
  const std::string brokenEnd = R"([{"id":"p1","slug":"a","name":"A"},{"id":"p2"})";
  auto list = [](std::vector<std::string> extra) {
    std::vector<std::string> args = {"platform", "projects", "list"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // null and an empty answer both print "null" under --json, and null as text prints nothing; " [
  // ] " prints "[]".
  runCases({
      {"--json: one document of every project", list({"--json"}), {{"GET", "/my/projects", twoShops}},
       {{"GET", "/my/projects"}}, 0, "[\n  " + kShopJSON + ",\n  " + kShopJSON + "\n]\n", ""},
      {"--json of null", list({"--json"}), {{"GET", "/my/projects", "null"}}, {{"GET", "/my/projects"}}, 0, "null\n", ""},
      {"--json of an empty answer", list({"--json"}), {{"GET", "/my/projects", ""}}, {{"GET", "/my/projects"}}, 0,
       "null\n", ""},
      {"--json of an empty list", list({"--json"}), {{"GET", "/my/projects", " [ ] "}}, {{"GET", "/my/projects"}}, 0,
       "[]\n", ""},
      {"text of null", list({}), {{"GET", "/my/projects", "null"}}, {{"GET", "/my/projects"}}, 0, "", ""},
      {"a wrong type in a later project: nothing printed", list({}), {{"GET", "/my/projects", wrongSecond}},
       {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": member \"id\" holds a number where a text is expected\n"},
      {"--json, the same", list({"--json"}), {{"GET", "/my/projects", wrongSecond}}, {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": member \"id\" holds a number where a text is expected\n"},
      {"an answer cut short: nothing printed", list({}), {{"GET", "/my/projects", brokenEnd}},
       {{"GET", "/my/projects"}}, 1, "",
       kErr + "Get \"http://127.0.0.1:9/my/projects\": JSON cut short at line 1, column 47: the document is not "
              "complete\n"},
  });
}

// The text list reads only the three members it shows: for those it must
// print and fail exactly as the full project records would, whatever the
// letter case, order, repetition or type of the members around them.
TEST(PlatformProjects, TextListAsTheFullRecords) {
  // Each body bends one rule around the three shown members, and its comment names the rule. No
  // expected output is written here: it is derived below from the full decoder.
  const std::string bodies[] = {
      R"([{"ID":"p1","Slug":"shop","NAME":"Shop"}])",                         // names only ignoring case
      R"([{"id":"a","ID":"b","slug":"s","Name":"n","name":"m"}])",            // an exact name beside a folded one
      R"([{"ID":"b","id":"a","slug":"s"}])",                                  // the folded one first
      R"([{"id":"a","slug":"s","id":"b"}])",                                  // a member given twice
      R"([{"id":"p1","name":"Shop","repositories":[{"NAME":"x"}]},{"id":"p2"}])",  // a missing slug
      R"([{"id":null,"slug":"s","name":null}])",                              // null leaves the member empty
      R"([null,{"id":"p2","slug":"b","name":"B"}])",                          // a null project
      R"([{"id":"p1","slug":["shop"],"name":"Shop"}])",                       // a wrong type of a shown member
      R"([{"id":"p1","repositories":[],"Slug":7}])",                          // the same, named ignoring case
      R"([{"id":"p1"},5])",                                                   // a project that is no object
      R"({"id":"p1"})",                                                       // an answer that is no list
      R"([{"id":"p1","zzz":tru}])",                                           // malformed in a skipped member
      R"([{"id":"p1","repositories":[{"a":1},]}])",                           // a trailing comma, deep inside
      R"([{"id":"p1"}] [])",                                                  // something after the list
      R"([{"id":"p1","name":"\ud800x"}])",                                   // a lone surrogate, repaired
      "null",
  };
  std::vector<Case> cases;
  for (const std::string& body : bodies) {
    // The body is also the case name. Status 0 and an empty out and err start as the defaults, and
    // the decode below fills them in.
    Case c{body, {"platform", "projects", "list"}, {{"GET", "/my/projects", body}}, {{"GET", "/my/projects"}}};
    // The reference is a full decode into velapi::Project records. On success it gives one id,
    // slug and name line per project; on failure it gives status 1 and the decoder's own message
    // after the request prefix from answered. The text list must therefore agree with the full
    // decoder case by case.
    auto full = json::Unmarshal<json::List<velapi::Project>>(body);
    if (full) {
      for (const velapi::Project& p : *full) c.out += p.id + "\t" + p.slug + "\t" + p.name + "\n";
    } else {
      c.status = 1;
      c.err = kErr + answered("/my/projects") + full.error().Message() + "\n";
    }
    cases.push_back(c);
  }
  runCases(cases);
}

// The computers answer as the client reads it for --json, every member decoded.
#define VEL_TEST_COMPUTERS_ENVELOPE_MEMBERS(X) X(json::List<velapi::Computer>, computers, Always)
// The computers list answer is an object around the list, so the reference decode goes through
// this record with one member.
struct ComputersEnvelope {
  VEL_JSON_MEMBERS(VEL_TEST_COMPUTERS_ENVELOPE_MEMBERS)
};
// These macros make the record readable by json::Unmarshal, which decodes the computers bodies
// below.
VEL_JSON_RECORD(ComputersEnvelope, VEL_TEST_COMPUTERS_ENVELOPE_MEMBERS)
VEL_JSON_CODEC(ComputersEnvelope)

// The same for the other text lists that show a few members of large records.
TEST(PlatformProjects, OtherTextListsAsTheFullRecords) {
  // Workspace answers: names matched only ignoring case, repeated members, wrong types of shown
  // members, an element that is a text, a trailing comma, an object in place of the list, and
  // null.
  const std::string workspaces[] = {
      R"([{"ID":"w1","Name":"Dev","FLAVOR":"node","scope":"org","tools":[{"x":1}]}])",
      R"([{"id":"w1","name":"a","Name":"b","flavor":"f","scope":"s","scope":"t"}])",
      R"([{"id":"w1","flavor":true}])",
      R"([{"id":"w1","Scope":{"a":1}}])",
      R"([{"id":"w1"},"w2"])",
      R"([{"id":"w1","ports":[1,2,}])",
      R"({"workspaces":[]})",
      "null",
  };
  // Computer answers: the envelope with a folded and an exact name side by side, a wrong type, a
  // list as an element, computers as an object, a bare list, and a null list.
  const std::string computers[] = {
      R"({"computers":[{"ID":"c1","DisplayName":"Box","publichostname":"box.example","gpu":{"n":2}}]})",
      R"({"Computers":[{"id":"c1","displayName":"a","displayName":"b"}],"computers":[{"id":"c2"}]})",
      R"({"computers":[{"id":"c1","publicHostname":5}]})",
      R"({"computers":[{"id":"c1"},[]]})",
      R"({"computers":{"id":"c1"}})",
      R"({"computers":[{"id":"c1","tags":[tru]}]})",
      R"([{"id":"c1"}])",
      R"({"computers":null})",
  };
  std::vector<Case> cases;
  for (const std::string& body : workspaces) {
    // Same scheme as the projects test: the expected lines or error come from a full decode of
    // each body.
    Case c{body, {"platform", "workspaces", "list"}, {{"GET", "/my/workspaces", body}}, {{"GET", "/my/workspaces"}}};
    auto full = json::Unmarshal<json::List<velapi::Workspace>>(body);
    if (full) {
      // A workspace line shows id, name, flavor and scope, tab-separated.
      for (const auto& w : *full) c.out += w.id + "\t" + w.name + "\t" + w.flavor + "\t" + w.scope + "\n";
    } else {
      c.status = 1;
      c.err = kErr + answered("/my/workspaces") + full.error().Message() + "\n";
    }
    cases.push_back(c);
  }
  // Computers are listed under the current organization, o1.
  const std::string computersPath = "/my/organizations/o1/computers";
  for (const std::string& body : computers) {
    Case c{body, {"platform", "computers", "list"}, {{"GET", computersPath, body}}, {{"GET", computersPath}}};
    auto full = json::Unmarshal<ComputersEnvelope>(body);
    if (full) {
      // A computer line shows id, display name and public host name.
      for (const auto& m : full->computers) c.out += m.id + "\t" + m.displayName + "\t" + m.publicHostname + "\n";
    } else {
      c.status = 1;
      c.err = kErr + answered(computersPath) + full.error().Message() + "\n";
    }
    cases.push_back(c);
  }
  runCases(cases);
}

// A member that the text list does not show is stepped over, but its type is
// still looked at as the full record looks at it: the text list refuses what
// --json refuses, with the same error, and prints nothing.
TEST(PlatformProjects, TextListStepsOverMembersItDoesNotShow) {
  // The three shown members are valid. repositories holds a text and Description, matched ignoring
  // case, holds a number, so only members that the text list skips are wrong.
  const std::string body = R"([{"id":"p1","slug":"shop","name":"Shop","repositories":"none","Description":5}])";
  auto full = json::Unmarshal<json::List<velapi::Project>>(body);
  // The full decoder must refuse this body; otherwise the test would not be checking a refusal.
  ASSERT_FALSE(full);
  // Text and --json must fail with the same message, and the text run prints nothing.
  runCases({
      {"text", {"platform", "projects", "list"}, {{"GET", "/my/projects", body}}, {{"GET", "/my/projects"}}, 1,
       "", kErr + answered("/my/projects") + full.error().Message() + "\n"},
      {"--json", {"platform", "projects", "list", "--json"}, {{"GET", "/my/projects", body}}, {{"GET", "/my/projects"}},
       1, "", kErr + answered("/my/projects") + full.error().Message() + "\n"},
  });
}

// Every text list that shows a few members of large records against its
// --json on the same answers: members of every kind the records have, the
// wrong kind at the top, in nested records and lists, null where it is
// allowed, names only ignoring case, repeated names and unknown members. The
// two agree case by case: both print, or both refuse with the same error,
// and then the text list prints nothing (the element before is a good one).
TEST(PlatformProjects, TextListsRefuseWhatJSONRefuses) {
  // Each entry is spliced into the second element, after its id and name. The entries touch
  // members of all three record kinds, so most of them are unknown to two of the lists. 41 entries
  // against 3 listings make 123 text and --json pairs.
  const std::string members[] = {
      R"("createdAt":0)", R"("CreatedAt":0)", R"("createdAt":null)", R"("createdAt":0,"createdAt":"x")",
      R"("createdAt":"x","createdAt":0)", R"("repositories":5)", R"("repositories":{})",
      R"("repositories":[{"name":"web","webEnabled":"yes"}])", R"("repositories":[{"NAME":1}])",
      R"("repositories":[null,{"redirectDomains":[1]}])", R"("repositories":[{"name":"web","extra":{"x":[1e400]}}])",
      R"("projectMembers":[{"userId":2}])", R"("projectMembers":"none")", R"("sshCredential":{"id":7})",
      R"("smtpCredential":[])", R"("devSshCredential":{"ID":"c1","name":null})", R"("whitelabelVariantSchema":[1])",
      R"("whitelabelVariantSchema":{"a":{"b":1e400}})", R"("whitelabelVariantSchema":{"a":{"b":1.5e300}})",
      R"("whitelabelVariants":[1])", R"("whitelabelVariants":[{"a":-1e400}])", R"("whitelabelVariants":[null,{}])",
      R"("useCustomNonProdDomain":"no")", R"("deferTerraformUserAccess":null)",
      R"("description":null,"iconUrl":null,"repositories":null,"sshCredential":null,"whitelabelVariants":null)",
      R"("legacy":{"x":[1,"a",null,1e400]},"n":-1.5e3,"m":[{"createdAt":0}])", R"("desktopPort":1.5)",
      R"("desktopPort":8080)", R"("desktopPort":"8080")", R"("desktopPort":99999999999999999999)",
      R"("DesktopPort":-1e2)", R"("vmStarted":"yes")", R"("projectIds":[1])", R"("projectIds":"p")",
      R"("projectIds":null,"randomHostname":null)", R"("remoteDevEnabled":"no")", R"("tailscaleIp":5)",
      R"("agentHealthy":null,"canAccess":false)", R"("canAccess":1)", R"("ID":5)", R"("slug":"a","Slug":5,"name":"b","NAME":[])",
  };
  // One listing command and the path it requests.
  struct Listing {
    std::vector<std::string> argv;
    std::string path, before, after;  // the answer around its elements
  };
  // Projects and workspaces answer a bare list; computers wrap the list in an object.
  const Listing listings[] = {
      {{"platform", "projects", "list"}, "/my/projects", "[", "]"},
      {{"platform", "workspaces", "list"}, "/my/workspaces", "[", "]"},
      {{"platform", "computers", "list"}, "/my/organizations/o1/computers", R"({"computers":[)", "]}"},
  };
  // The first element holds every member that the three text lists show, so it prints under each
  // of them.
  const std::string good = R"({"id":"x0","name":"N","slug":"s","flavor":"f","scope":"g","displayName":"D"})";
  // Counted for the final checks, which show that the table reaches both outcomes.
  int refused = 0, printed = 0;
  for (const Listing& l : listings) {
    for (const std::string& m : members) {
      // For example, for projects and "desktopPort":1.5 the body is
      // [good,{"id":"x1","name":"M","desktopPort":1.5}].
      const std::string body = l.before + good + R"(,{"id":"x1","name":"M",)" + m + "}" + l.after;
      SCOPED_TRACE(l.path + " " + body);
      // Each run gets a new backend that serves the one answer, so both runs see the same body and
      // keep separate request logs.
      auto run = [&](bool asJSON) {
        changetest::Backend b;
        b.Serve({{"GET", l.path, body}});
        std::vector<std::string> argv = l.argv;
        if (asJSON) argv.push_back("--json");
        return b.Run(argv);
      };
      const auto text = run(false), json = run(true);
      // A status disagreement ends the test at once and shows both error texts.
      ASSERT_EQ(text.status, json.status) << text.err << json.err;
      // Refused: the text run prints nothing even though x0 was good, both errors match, and each
      // names a member after the request prefix.
      if (json.status != 0) {
        ++refused;
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, json.err);
        EXPECT_TRUE(json.err.starts_with(kErr + answered(l.path) + "member ")) << json.err;
      } else {
        // Printed: the x0 line comes first and an x1 line follows.
        ++printed;
        EXPECT_EQ(text.err, "");
        EXPECT_TRUE(text.out.starts_with("x0\t") && text.out.find("\nx1\t") != std::string::npos) << text.out;
      }
    }
  }
  // The table tries both sides.
  EXPECT_GT(refused, 30);
  // With 123 pairs, both counts above 30 show that the members table is neither all good nor all
  // bad.
  EXPECT_GT(printed, 30);
}

// Create builds its request from options or from a --from-json file. The cases show the rules: the
// name is sent untrimmed and the hosting mode unchecked. Given memberships are sent as they are;
// otherwise GET /auth/me comes first and the user is added as maintainer. --from-json replaces the
// name argument and every option, credentials are checked before options, and a membership without
// accessLevel is sent with an empty one.
TEST(PlatformProjects, Create) {
  // A pending create adds a "preparing" line. --watch polls pending provisions and the last sync
  // until idle, printing the idle message and then an OK line, and a failed pipeline 7 ends with
  // status 1 although the project exists. --json prints the create document with its provisioning
  // record, and with --watch the final status record follows it.
  runCases({
      {"options build the request; given memberships are sent unchanged and nobody is looked up",
       {"platform", "projects", "create", " Shop ", "--slug", "shop", "--description", "D", "--hosting-mode", "weird",
        "--repositories-json", R"([{"type":"app","techStack":"flutter","name":"A","iosEnabled":false}])",
        "--memberships-json", R"([{"userId":"u7","accessLevel":"developer"}])"},
       {{"POST", kCreatePath, kCreatedIdle}},
       {{"POST", kCreatePath,
         R"({"slug":"shop","name":" Shop ","description":"D","hostingMode":"weird",)"
         R"("repositories":[{"type":"app","techStack":"flutter","name":"A","iosEnabled":false}],)"
         R"("memberships":[{"userId":"u7","accessLevel":"developer"}]})"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n"},
      {"a bare name gets the current user as maintainer and a pending status line",
       {"platform", "projects", "create", "Shop"},
       {{"GET", "/auth/me", kMe}, {"POST", kCreatePath, kCreatedPending}},
       {{"GET", "/auth/me"}, {"POST", kCreatePath, R"({"name":"Shop",)" + kMaintainer + "}"}},
       0,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\n"},
      {"--from-json ignores the name argument and every other option",
       {"platform", "projects", "create", "Other", "--from-json", "{dir}/p.json", "--slug", "x", "--memberships-json",
        "not json"},
       {{"GET", "/auth/me", kMe}, {"POST", kCreatePath, kCreatedIdle}},
       {{"GET", "/auth/me"}, {"POST", kCreatePath, R"({"slug":"shop","name":"Shop",)" + kMaintainer + "}"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n",
       {{"p.json", R"({"slug":"shop","name":"Shop"})"}}},
      {"a file with memberships makes no current-user request",
       {"platform", "projects", "create", "--from-json", "{dir}/p.json"},
       {{"POST", kCreatePath, kCreatedIdle}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u2","accessLevel":"owner"}]})"}},
       0,
       "",
       kOK + "Created project Shop (p1).\n",
       {{"p.json", R"({"name":"Shop","memberships":[{"userId":"u2","accessLevel":"owner"}]})"}}},
      {"a file without a name",
       {"platform", "projects", "create", "Shop", "--from-json", "{dir}/p.json"},
       {},
       {},
       1,
       "",
       kErr + "project JSON requires name\n",
       {{"p.json", R"({"slug":"shop"})"}}},
      {"a file that cannot be read",
       {"platform", "projects", "create", "--from-json", "{dir}/missing.json"},
       {},
       {},
       1,
       "",
       kErr + "open {dir}/missing.json: " + support::FileNotFoundText() + "\n"},
      {"no name and no file",
       {"platform", "projects", "create"},
       {},
       {},
       1,
       "",
       kErr + "name argument or --from-json is required\n"},
      {"credentials are checked before the options",
       {"platform", "projects", "create"},
       {},
       {},
       1,
       "",
       kNotLoggedIn,
       {},
       false},
      {"unreadable repositories option",
       {"platform", "projects", "create", "Shop", "--repositories-json", "{"},
       {},
       {},
       1,
       "",
       kErr + "repositories-json: JSON cut short at line 1, column 2: the document is not complete\n"},
      {"unreadable memberships option",
       {"platform", "projects", "create", "Shop", "--memberships-json", "{}"},
       {},
       {},
       1,
       "",
       kErr + "memberships-json: ",
       {},
       true,
       true},
      {"a failing current-user lookup ends the command before anything is created",
       {"platform", "projects", "create", "Shop"},
       {{"GET", "/auth/me", "nope", 500}},
       {{"GET", "/auth/me"}},
       1,
       "",
       kErr,
       {},
       true,
       true},
      {"--json prints one document and nothing on standard error",
       {"platform", "projects", "create", "Shop", "--json", "--memberships-json", R"([{"userId":"u1","accessLevel":"x"}])"},
       {{"POST", kCreatePath, kCreatedPending}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":"x"}]})"}},
       0,
       "{\n  \"project\": " + kShopJSON + ",\n  \"provisioning\": " +
           statusJSON("p1", "Shop", "pending", "creating", "We are preparing the update.", "  ") + "\n}\n",
       ""},
      {"--watch follows the new project until it is idle",
       {"platform", "projects", "create", "Shop", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedPending},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\nNo active setup.\n" + kOK +
           "No active setup.\n"},
      {"--json --watch prints the change and then the final status",
       {"platform", "projects", "create", "Shop", "--json", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedIdle},
        {"GET", "/my/iac/pending-provisions", "[]"},
        {"GET", "/my/projects/p1/iac/last-sync", "{}"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/projects/p1/iac/last-sync"}},
       0,
       "{\n  \"project\": " + kShopJSON + ",\n  \"provisioning\": " + idleJSON("p1", "  ") + "\n}\n" +
           idleJSON("p1", "") + "\n",
       ""},
      {"a failed setup ends with status 1 after the project was created",
       {"platform", "projects", "create", "Shop", "--watch", "--memberships-json", "[{\"userId\":\"u1\"}]"},
       {{"POST", kCreatePath, kCreatedPending},
        {"GET", "/my/iac/pending-provisions", R"([{"subject":"project","entityId":"p1","pipelineId":7}])"},
        {"GET", "/my/iac-pipelines/7", R"({"id":7,"status":"failed"})"}},
       {{"POST", kCreatePath, R"({"name":"Shop","memberships":[{"userId":"u1","accessLevel":""}]})"},
        {"GET", "/my/iac/pending-provisions"},
        {"GET", "/my/iac-pipelines/7"}},
       1,
       "",
       kOK + "Created project Shop (p1).\nWe are preparing the update.\nSetup failed.\n" + kErr + "Setup failed.\n"},
  });
}

}  // namespace
}  // namespace vel::cmd::projectstest
