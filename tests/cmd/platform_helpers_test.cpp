// The platform commands' shared helpers, called directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "auth/credentials.h"
#include "cmd/platform_helpers.h"
#include "core/context.h"
#include "json/value.h"
#include "platform_change_fixture.h"
#include "support/credentials.h"
#include "support/support.h"

// A namespace of its own: the names of the platform command tests stay theirs.
namespace vel::cmd::helperstest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The fixed clock of every run, as idle statuses carry it.
const std::string kNow = "2024-01-02T03:04:05Z";

// Each text either parses to a positive duration or yields the fallback, never an error. Units add
// up (1m30s is 60 + 30 = 90 seconds), a fraction scales its unit (1.5h is 90 minutes), a leading
// plus is allowed, and both "us" and the micro sign mean microseconds. Zero, a minus sign, a bare
// number, surrounding spaces, the unknown unit d and plain words all give the fallback.
TEST(PlatformHelpers, ParseDurationFlag) {
  // No parsable text in the table yields 42 seconds, so a fallback case cannot pass by matching a
  // parsed value.
  const auto fallback = std::chrono::nanoseconds(42s);
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  };
  const Case cases[] = {
      {"5s", 5s},
      {"1m30s", 90s},
      {"1.5h", 90min},
      {"100ms", 100ms},
      {"1h", 1h},
      {"+2us", 2us},
      {"3\u00b5s", 3us},
      {"", fallback},
      {"5", fallback},
      {"0s", fallback},
      {"0", fallback},
      {"-5s", fallback},
      {" 5s", fallback},
      {"5s ", fallback},
      {"5d", fallback},
      {"abc", fallback},
  };
  for (const auto& c : cases) {
    // The text is quoted in the failure message so an empty or space-padded input stays visible.
    EXPECT_EQ(parseDurationFlag(c.text, fallback), c.want) << '"' << c.text << '"';
  }
}

// printMutationValue reports a change either as text on standard error or as one JSON document on
// standard output. In text, the OK line comes first and the status message follows only when the
// state is not idle. In JSON, the record sits under the given key and the status under
// "provisioning", with those two keys in alphabetical order.
TEST(PlatformHelpers, PrintMutation) {
  // Fields in order: subject, entity id, an empty third field, state, phase, message and time; the
  // JSON cases below carry no entityLabel.
  provisioning::Status pending{"workspace", "w1", "", "pending", "creating", "We are preparing the update.", kNow};
  // running differs from pending only in state and message, so its text case shows the status's
  // own message is printed, not a fixed sentence.
  provisioning::Status running = pending;
  running.state = "running";
  running.message = "Creating workspace\u2026";
  // Used with the key project, yet the text OK line still reads Created workspace x1., taken from
  // the argument rather than the key.
  provisioning::Status idle{"project", "p1", "", "idle", "none", "No active setup.", kNow};
  json::Value record = json::Value::Object();
  // Inserted name before id: the JSON cases keep this order inside the record while the outer keys
  // are sorted.
  record.Set("name", "N");  // declared order, not sorted, inside the record
  record.Set("id", "x1");

  struct Case {
    std::string name;
    bool asJSON;
    std::string key;
    provisioning::Status status;
    std::string out, err;
  };
  const Case cases[] = {
      {"pending: OK line and the status message", false, "workspace", pending, "",
       kOK + "Created workspace x1.\nWe are preparing the update.\n"},
      {"running: OK line and the status message", false, "workspace", running, "",
       kOK + "Created workspace x1.\nCreating workspace\u2026\n"},
      {"idle: the OK line alone", false, "project", idle, "", kOK + "Created workspace x1.\n"},
      {"JSON: provisioning sorts before workspace", true, "workspace", pending,
       "{\n  \"provisioning\": {\n    \"subject\": \"workspace\",\n    \"entityId\": \"w1\",\n"
       "    \"state\": \"pending\",\n    \"phase\": \"creating\",\n"
       "    \"message\": \"We are preparing the update.\",\n    \"updatedAt\": \"" +
           kNow + "\"\n  },\n  \"workspace\": {\n    \"name\": \"N\",\n    \"id\": \"x1\"\n  }\n}\n",
       ""},
      {"JSON: project sorts before provisioning", true, "project", idle,
       "{\n  \"project\": {\n    \"name\": \"N\",\n    \"id\": \"x1\"\n  },\n  \"provisioning\": {\n"
       "    \"subject\": \"project\",\n    \"entityId\": \"p1\",\n    \"state\": \"idle\",\n"
       "    \"phase\": \"none\",\n    \"message\": \"No active setup.\",\n    \"updatedAt\": \"" +
           kNow + "\"\n  }\n}\n",
       ""},
  };
  support::InProcess proc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deps come from this run's context, so what the helper prints lands in the streams the run
    // captures.
    auto r = proc.Run([&] {
      // A "%" in the message is text, not a format.
      ASSERT_TRUE(printMutationValue(DefaultDeps(proc.Context()), c.asJSON, c.key, record, "Created workspace x1.",
                                     c.status));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Outside the table, an idle status limits the text to the OK line, so the message is checked
  // exactly as given.
  auto r = proc.Run([&] {
    ASSERT_TRUE(printMutationValue(DefaultDeps(proc.Context()), false, "project", record, "100% done", idle));
  });
  EXPECT_EQ(r.err, kOK + "100% done\n");
}

// The client takes its credentials (key k, organization o1) and its session straight from the
// stub, needing no credentials file or environment variable.
std::shared_ptr<velapi::Client> ClientFor(const support::HttpStub& server) {
  auto creds = std::make_shared<auth::StoredCredentials>();
  creds->backendUrl = server.URL();
  creds->apiKey = "k";
  creds->organizationId = "o1";
  return std::make_shared<velapi::Client>(velapi::NewClient(creds, support::SessionOver(server.Transport())));
}

// Three cases, each with its own stub. A given list comes back unchanged with no request. An empty
// list asks /auth/me and makes the signed-in user a maintainer. A failing /auth/me ends in an
// error carrying the response body.
TEST(PlatformHelpers, EnsureProjectMemberships) {
  support::TempHome home;
  support::InProcess proc(home.Env());
  {
    support::HttpStub server;
    json::List<velapi::ProjectMembershipAssignment> given(
        std::vector<velapi::ProjectMembershipAssignment>{{"u7", "developer"}});
    Result<json::List<velapi::ProjectMembershipAssignment>> got;
    proc.Run([&] { got = EnsureProjectMemberships(*ClientFor(server), given); });
    ASSERT_TRUE(got) << got.error().Message();
    // Written compact so the result compares against one line; each member comes out as userId
    // then accessLevel.
    EXPECT_EQ(json::Write(json::Encode(*got), {0, false}), R"([{"userId":"u7","accessLevel":"developer"}])");
    EXPECT_TRUE(server.Requests().empty());
  }
  {
    support::HttpStub server;
    server.Script("GET", "/auth/me", 200, R"({"id":"u1","username":"ann","email":"a@b.c","name":"Ann"})");
    Result<json::List<velapi::ProjectMembershipAssignment>> got;
    proc.Run([&] { got = EnsureProjectMemberships(*ClientFor(server), {}); });
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(json::Write(json::Encode(*got), {0, false}), R"([{"userId":"u1","accessLevel":"maintainer"}])");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The Bearer header carries the key set in ClientFor, so the request went through that client.
    EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer k");
  }
  {
    support::HttpStub server;
    // A 500 answer whose body, down, must reach the error message.
    server.Script("GET", "/auth/me", 500, "down");
    Result<json::List<velapi::ProjectMembershipAssignment>> got;
    proc.Run([&] { got = EnsureProjectMemberships(*ClientFor(server), {}); });
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Message(), HasSubstr("down"));
  }
}

// The create loader needs name but accepts one made only of spaces. Every parse failure is
// prefixed with the file's path. A missing file reads open, then the path, then the text from
// support::FileNotFoundText.
TEST(PlatformHelpers, LoadProjectJSON) {
  support::TempDir dir;
  // Writes the file and returns its full path, so each case's file already holds its text when the
  // table is built.
  auto write = [&](const std::string& name, const std::string& text) {
    support::WriteFile(dir / name, text);
    return (dir / name).string();
  };
  struct Case {
    std::string name;
    std::string path;
    std::string err;  // "" for success
  };
  const Case creates[] = {
      {"slug without name", write("slug.json", R"({"slug":"shop"})"), "project JSON requires name"},
      {"blank name counts", write("blank.json", R"({"name":"  "})"), ""},
      {"JSON cut short", write("bad.json", "{"),
       (dir / "bad.json").string() + ": JSON cut short at line 1, column 2: the document is not complete"},
      {"not JSON", write("text.json", "name: Shop\n"),
       (dir / "text.json").string() + ": not JSON: the file starts with "
                                      "'n': name: Shop (11 bytes)"},
      {"a wrong type", write("type.json", "{\n  \"name\": 5\n}"),
       (dir / "type.json").string() + ": member \"name\" holds a number where a text is expected"},
      {"missing file", (dir / "none.json").string(),
       "open " + (dir / "none.json").string() + ": " + support::FileNotFoundText()},
  };
  // An empty expected text means the file must load; any other must equal the whole error message.
  for (const auto& c : creates) {
    SCOPED_TRACE(c.name);
    auto got = loadProjectCreateFromJSON(c.path);
    if (c.err.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }

  auto full = loadProjectCreateFromJSON(write(
      "full.json", R"({"name":"Shop","slug":"shop","memberships":[{"userId":"u2","accessLevel":"owner"}]})"));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->name, "Shop");
  EXPECT_EQ(full->slug, std::optional<std::string>("shop"));
  ASSERT_EQ(full->memberships.size(), 1u);
  EXPECT_EQ(full->memberships[0].userId, "u2");

  // An update has no required member.
  auto update = loadProjectUpdateFromJSON(write("update.json", R"({"description":"d"})"));
  ASSERT_TRUE(update) << update.error().Message();
  EXPECT_FALSE(update->name);
  EXPECT_EQ(update->description, std::optional<std::string>("d"));
  // The update loader reports a cut-short document in the same words as the create loader.
  auto badUpdate = loadProjectUpdateFromJSON(write("bad-update.json", "{"));
  ASSERT_FALSE(badUpdate);
  EXPECT_EQ(badUpdate.error().Message(),
            (dir / "bad-update.json").string() + ": JSON cut short at line 1, column 2: the document is not complete");
}

}  // namespace
}  // namespace vel::cmd::helperstest
