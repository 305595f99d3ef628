/*
 * Pins the exact bytes each record write rule produces and the reading rules: lenient names and
 * nulls, strict types, FlexInt forms, and ProjectCloneRepository's path helper. Write tests encode
 * one representative record per rule and compare compact output byte for byte. Read tests decode
 * with json::Unmarshal and inspect members or re-encode them.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/record.h"
#include "velapi/records_account.h"
#include "velapi/records_computers.h"
#include "velapi/records_credentials.h"
#include "velapi/records_loadtests.h"
#include "velapi/records_organizations.h"
#include "velapi/records_projects.h"
#include "velapi/records_provisioning.h"
#include "velapi/records_workspaces.h"

namespace vel::velapi {
namespace {

// With no indent, the expected strings fit on one line.
std::string Compact(const json::Value& v) { return json::Write(v, {.indent = 0}); }

// A failed parse records a test failure and returns a default Value, so the test goes on instead
// of dereferencing an empty result.
json::Value ParseOrDie(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Each row is one representative record of a write rule (or a mix) and the
// exact bytes it must be written as.
TEST(RecordsWrite, ExactBytesPerRule) {
  // encode is a captureless lambda converted to a function pointer, which lets the table below be
  // static constexpr.
  struct Case {
    const char* name;
    json::Value (*encode)();
    const char* want;
  };
  static constexpr Case cases[] = {
      {"always: empty values written as empty", [] { return json::Encode(OrganizationInvitation{}); },
       R"({"id":"","email":"","role":""})"},
      {"always: absent list null, empty list []",
       [] {
         K6LoadTestsOverview o;
         // MarkNonNil turns the untouched runs list from absent, written as null, into empty,
         // written as []. scenarios stays absent.
         o.runs.MarkNonNil();
         return json::Encode(o);
       },
       R"({"scenarios":null,"runs":[]})"},
      {"skip empty: empty text, false, absent and empty list, absent object left out",
       [] {
         Organization org;
         // Only id is set. memberships, made non-nil but empty, is still left out, while slug,
         // name and the nullable description are written.
         org.id = "o1";
         org.memberships.MarkNonNil();
         return json::Encode(org);
       },
       R"({"id":"o1","slug":"","name":"","description":null})"},
      {"skip empty: present values written",
       [] {
         Organization org;
         org.id = "o1";
         org.description = "d";
         org.createdAt = "2024-01-01";
         // status is written here but was missing from the empty invitation in the first row, so
         // that member is skipped when empty.
         org.invitations.push_back(OrganizationInvitation{"i1", "a@b.c", "member", "pending"});
         return json::Encode(org);
       },
       R"({"id":"o1","slug":"","name":"","description":"d","invitations":[{"id":"i1","email":"a@b.c","role":"member","status":"pending"}],"createdAt":"2024-01-01"})"},
      {"nullable: absent null, present written",
       [] {
         EnsureNativeAppTokenResult r;
         // token is left absent and is written as null. patExists and action keep their defaults
         // and are still written.
         r.patName = "p";
         return json::Encode(r);
       },
       R"({"patName":"p","patExists":false,"action":"","token":null})"},
      {"optional: absent left out, present empty text and false written",
       [] {
         WorkspaceUpdateRequest r;
         // These optional members count as present once set, so empty text and false are written.
         r.name = "";
         r.vmStarted = false;
         return json::Encode(r);
       },
       R"({"name":"","vmStarted":false})"},
      {"optional: nothing present gives an empty object", [] { return json::Encode(ProjectUpdateRequest{}); },
       "{}"},
      {"flexible integer written as a number; nullable one absent",
       [] {
         PipelineStatus s;
         // The id is written as a bare number, although FlexInt also reads numeric text.
         s.id.value = 42;
         return json::Encode(s);
       },
       R"({"id":42,"status":"","ref":"","sha":"","webUrl":"","createdAt":"","updatedAt":"","finishedAt":""})"},
      {"sync with pipeline id and an absent file list",
       [] {
         GitlabSync s;
         // pipelineId holds a FlexInt and is written as 7. The nullable text members and the file
         // list stay null.
         s.pipelineId = FlexInt{7};
         return json::Encode(s);
       },
       R"({"branch":"","commitId":"","pipelineId":7,"pipelineWebUrl":null,"pipelineName":null,"projectRef":null,"filePath":null,"filePaths":null})"},
      {"always text map: none given is null",
       [] { return json::Encode(CredentialCreateRequest{"ssh", "s", "n", std::nullopt, std::nullopt}); },
       R"({"type":"ssh","slug":"s","name":"n","configuration":null})"},
      {"skip empty text map: written only when it has entries",
       [] {
         CredentialUpdateRequest empty;
         // The empty map is present but empty, so it is dropped, giving {}. std::map keeps keys
         // ordered, so a is written before z.
         empty.configuration = std::map<std::string, std::string>{};
         CredentialUpdateRequest one;
         one.configuration = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
         json::Value both = json::Value::Array();
         both.Push(json::Encode(empty));
         both.Push(json::Encode(one));
         return both;
       },
       R"([{},{"configuration":{"a":"2","z":"1"}}])"},
      {"generic object: keys sorted, numbers in shortest form, Sync never written",
       [] {
         CredentialMutationResult r;
         r.credential.id = "c1";
         r.credential.configuration = ParseOrDie(R"({"zeta":1.0,"alpha":{"b":2,"a":1e21},"mid":[3]})");
         // NumbersToDouble makes every parsed number a double, so 1.0 is written as 1 and 1e21 as
         // 1e+21. sync is set but no key for it appears in the expected output.
         json::NumbersToDouble(*r.credential.configuration);
         r.sync = GitlabSync{};
         return json::Encode(r);
       },
       R"({"credential":{"id":"c1","type":"","slug":"","name":"","description":null,"monitorEnabled":false,"configuration":{"alpha":{"a":1e+21,"b":2},"mid":[3],"zeta":1}}})"},
      {"load-test request: vus optional, confirmProd only when true",
       [] {
         StartK6LoadTestRequest r;
         r.environment = "dev";
         json::Value both = json::Value::Array();
         both.Push(json::Encode(r));
         // vus is optional, so 0 is written once set. confirmProd is absent in the first encoding
         // while false and is written once true.
         r.vus = 0;
         r.confirmProd = true;
         both.Push(json::Encode(r));
         return both;
       },
       R"([{"environment":"dev"},{"environment":"dev","vus":0,"confirmProd":true}])"},
      {"nested optional record and text escaping",
       [] {
         Project p;
         p.name = "a<b&c>";
         p.sshCredential = ProjectCredentialRef{"k1", "", "", ""};
         return json::Encode(p);
       },
       R"({"id":"","name":"a\u003cb\u0026c\u003e","slug":"","description":null,"iconUrl":null,"gitlabGroupId":null,"gitlabGroupPath":"","hostingMode":"","createdAt":"","sentryUrl":null,"phpmyadminUrl":null,"nonProdBaseDomain":null,"sshCredential":{"id":"k1"}})"},
  };
  for (const Case& c : cases) {
    // Rows are anonymous lambdas, so the name is printed to tell failures apart.
    EXPECT_EQ(Compact(c.encode()), c.want) << c.name;
  }
}

TEST(RecordsWrite, IndentedOutputKeepsDeclaredOrder) {
  ProjectMembershipAssignment a{"u1", "maintainer"};
  // Default Marshal output indents by two spaces, keeps declared member order and has no final
  // newline.
  EXPECT_EQ(json::Marshal(a), "{\n  \"userId\": \"u1\",\n  \"accessLevel\": \"maintainer\"\n}");
}

TEST(RecordsRead, Lenient) {
  // Exact name, case-insensitive name, unknown members, null for plain and nullable members.
  auto org = json::Unmarshal<Organization>(
      R"({"ID":"o1","Slug":"acme","name":null,"description":null,"unknown":{"x":[1,2]},"credentials":[{"id":"c1","TYPE":"ssh","monitorEnabled":true}]})");
  ASSERT_TRUE(org.has_value()) << org.error().Message();
  EXPECT_EQ(org->id, "o1");
  EXPECT_EQ(org->slug, "acme");
  EXPECT_EQ(org->name, "");
  EXPECT_FALSE(org->description.has_value());
  ASSERT_EQ(org->credentials.size(), 1u);
  EXPECT_EQ(org->credentials[0].type, "ssh");
  EXPECT_TRUE(org->credentials[0].monitorEnabled);
  EXPECT_TRUE(org->memberships.IsNil());

  // An exact match wins over a case-insensitive one.
  auto inv = json::Unmarshal<OrganizationInvitation>(R"({"Email":"wrong","email":"right"})");
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->email, "right");

  // An empty list stays distinct from an absent one.
  auto ws = json::Unmarshal<Workspace>(R"({"projectIds":[]})");
  ASSERT_TRUE(ws.has_value());
  EXPECT_FALSE(ws->projectIds.IsNil());
  EXPECT_EQ(Compact(json::Encode(ws->projectIds)), "[]");

  // A generic object keeps its content and is written sorted.
  auto cred = json::Unmarshal<OrganizationCredential>(R"({"configuration":{"sshUser":"root","port":22,"a":true}})");
  ASSERT_TRUE(cred.has_value());
  ASSERT_TRUE(cred->configuration.has_value());
  EXPECT_EQ(Compact(json::Encode(*cred)),
            R"({"id":"","type":"","slug":"","name":"","description":null,"monitorEnabled":false,"configuration":{"a":true,"port":22,"sshUser":"root"}})");
}

TEST(RecordsRead, WrongTypeFails) {
  struct Case {
    const char* name;
    bool (*decodes)();
  };
  // Reading is lenient about names and nulls but strict about types. Text for a yes/no, numeric
  // text for a plain integer (unlike FlexInt) and a number as a text map value all fail, even deep
  // inside a list.
  static constexpr Case cases[] = {
      {"number for text", [] { return json::Unmarshal<OrganizationCredential>(R"({"id":5})").has_value(); }},
      {"text for yes/no",
       [] { return json::Unmarshal<OrganizationCredential>(R"({"monitorEnabled":"true"})").has_value(); }},
      {"array for object",
       [] { return json::Unmarshal<OrganizationCredential>(R"({"configuration":[1]})").has_value(); }},
      {"object for list", [] { return json::Unmarshal<Organization>(R"({"credentials":{}})").has_value(); }},
      {"wrong type deep inside a list",
       [] { return json::Unmarshal<Organization>(R"({"memberships":[{"role":1}]})").has_value(); }},
      {"fraction for a plain integer",
       [] { return json::Unmarshal<K6LoadTestRun>(R"({"pipelineId":1.5})").has_value(); }},
      {"numeric text for a plain integer",
       [] { return json::Unmarshal<K6LoadTestRun>(R"({"pipelineId":"12"})").has_value(); }},
      {"number for a text map value",
       [] { return json::Unmarshal<CredentialUpdateRequest>(R"({"configuration":{"a":1}})").has_value(); }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.decodes()) << c.name;
}

TEST(FlexIntRead, Forms) {
  struct Case {
    const char* json;
    // start is the value before decoding, so the rows can show that null and empty text leave it
    // untouched.
    std::int64_t start;
    bool ok;
    std::int64_t want;
    const char* error;
  };
  // Quoted values are parsed as text, failing with "parsing ...: invalid syntax" or "value out of
  // range". Any other non-integer value, including a bare number past INT64_MAX, fails with
  // "invalid integer: " and its JSON text. INT64_MIN is accepted as text.
  const Case cases[] = {
      {"42", 0, true, 42, ""},
      {"-7", 0, true, -7, ""},
      {R"("42")", 0, true, 42, ""},
      {R"("-9223372036854775808")", 0, true, INT64_MIN, ""},
      {"null", 5, true, 5, ""},         // unchanged
      {R"("")", 5, true, 5, ""},        // unchanged
      {"9223372036854775807", 0, true, INT64_MAX, ""},
      {R"("4x2")", 0, false, 0, R"(parsing "4x2": invalid syntax)"},
      {R"("9223372036854775808")", 0, false, 0, R"(parsing "9223372036854775808": value out of range)"},
      {"true", 0, false, 0, "invalid integer: true"},
      {"1.5", 0, false, 0, "invalid integer: 1.5"},
      {"9223372036854775808", 0, false, 0, "invalid integer: 9223372036854775808"},
      {"[1]", 0, false, 0, "invalid integer: [1]"},
  };
  for (const Case& c : cases) {
    FlexInt v{c.start};
    auto parsed = json::Parse(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.json;
    auto r = JsonDecode(*parsed, v);
    EXPECT_EQ(r.has_value(), c.ok) << c.json;
    // The message is checked only when failure was expected and happened; a mismatched outcome is
    // already reported above.
    if (c.ok) {
      EXPECT_EQ(v.Int64(), c.want) << c.json;
    } else if (!r) {
      EXPECT_EQ(r.error().Message(), c.error) << c.json;
    }
  }
}

TEST(FlexIntRead, InsideRecords) {
  // Inside a record, FlexInt turns numeric text "123" into 123.
  auto s = json::Unmarshal<PipelineStatus>(R"({"id":"123","status":"running"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->id.Int64(), 123);

  // pipelineId is optional here: null leaves it empty and PipelineIDValue falls back to 0.
  auto sync = json::Unmarshal<GitlabSync>(R"({"pipelineId":null,"projectRef":"g/p"})");
  ASSERT_TRUE(sync.has_value());
  EXPECT_FALSE(sync->pipelineId.has_value());
  EXPECT_EQ(sync->PipelineIDValue(), 0);
  EXPECT_EQ(sync->ProjectRefValue(), "g/p");

  // A yes/no for pipelineId fails the whole record.
  auto bad = json::Unmarshal<PendingProvision>(R"({"pipelineId":true})");
  EXPECT_FALSE(bad.has_value());
}

TEST(ProjectCloneRepository, PathAndValidity) {
  struct Case {
    ProjectCloneRepository repo;
    const char* group;
    const char* want;
  };
  // gitlabPath wins when set. Otherwise name is appended to the group with a slash, or stands
  // alone when the group is empty.
  const Case cases[] = {
      {{.name = "app", .gitlabPath = "own/path"}, "grp", "own/path"},
      {{.name = "app"}, "grp/sub", "grp/sub/app"},
      {{.name = "app"}, "", "app"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.repo.GitlabRepositoryPath(c.group), c.want);
  // A default record, with no name, is invalid; a name alone makes it valid.
  EXPECT_TRUE(ProjectCloneRepository{.name = "x"}.IsValid());
  EXPECT_FALSE(ProjectCloneRepository{}.IsValid());
}

}  // namespace
}  // namespace vel::velapi
