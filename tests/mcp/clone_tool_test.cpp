// The project clone as an agent runs it: through the SDK client against the
// built `vel mcp serve`, git cloning over HTTPS from git's own http-backend.
// While it runs, standard output carries protocol lines only.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/strings.h"
#include "encoding/encoding.h"
#include "json/value.h"
#include "sdk_catalog.h"
#include "support/git_server.h"
#include "support/support.h"

namespace vel::mcp::testing::clone_tool {
namespace {

namespace fs = std::filesystem;

// The fake git server expects this token as the Basic password of user oauth2, and the clone calls
// pass it. The badToken step checks that its own different token never shows in the error text.
const std::string kGitToken = "glpat-agent-Secret-3";

class CloneToolTest : public ListedToolsTest {
 protected:
  // Skips without git or openssl. Otherwise it seeds two bare repositories, serves them over
  // HTTPS, trusts the server's certificate through the test home's .gitconfig, and scripts the
  // backend replies.
  void SetUp() override {
    ListedToolsTest::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "no git";
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command";
    Seed("acme/shop/app.git", "README.md", "app\n");
    Seed("acme/shop/local-configuration.git", "settings.env", "A=1\n");
    git_ = std::make_unique<support::GitHTTPSServer>(
        remotes_.Path(), "Basic " + encoding::Base64Std("oauth2:" + kGitToken));
    ASSERT_EQ(git_->StartError(), "");
    support::WriteFile(home_.Home() / ".gitconfig",
                       "[http]\n\tsslCAInfo = " + git_->CertificateFile().string() + "\n");
    // Keeps the machine's system git config out, so only the .gitconfig written above applies.
    extraEnv_["GIT_CONFIG_NOSYSTEM"] = "1";
    for (int i = 0; i < 4; ++i) {
      backend_.Script("GET", "/my/projects", 200,
                      R"([{"id":"p1","name":"Shop","slug":"shop","organizationSlug":"acme","accessLevel":"owner"}])");
    }
    for (int i = 0; i < 3; ++i) {
      backend_.Script("GET", "/my/local-app/projects/p1/clone-repositories", 200,
                      R"({"gitlabGroupPath":"acme/shop","repositories":[{"name":"app","componentType":"app"},)"
                      R"({"name":"local-configuration"}]})");
      // webOrigin is the local git server's origin, so clones resolve to it.
      backend_.Script("GET", "/auth/gitlab/config", 200, R"({"webOrigin":")" + git_->Origin() + R"("})");
    }
  }

  // A fixed environment for the seeding commands: system paths only, the test home whose
  // .gitconfig trusts the server, and author and committer names so commits do not need machine
  // settings.
  support::EnvMap GitEnv() const {
    return {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.Home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.test"}, {"GIT_COMMITTER_NAME", "t"},
            {"GIT_COMMITTER_EMAIL", "t@example.test"}};
  }
  void Git(const std::vector<std::string>& args, const fs::path& dir) const {
    // A failing git command is reported with its standard error, but the test goes on.
    support::RunResult r = support::RunBinary("/usr/bin/git", args, GitEnv(), "", std::chrono::seconds(60), dir.string());
    EXPECT_EQ(r.status, 0) << "git " << core::Join(args, " ") << ": " << r.err;
  }
  // A commit of one file on the remote's main; the repository is made when missing.
  void Seed(const std::string& rel, const std::string& file, const std::string& content) const {
    const fs::path bare = remotes_ / rel;
    // The bare repository is made only when missing, so a second Seed on the same path adds a
    // commit on top of main.
    if (!fs::exists(bare)) {
      fs::create_directories(bare);
      Git({"init", "-q", "--bare", "-b", "main", bare.string()}, remotes_.Path());
    }
    support::TempDir work{"vel-seed-"};
    Git({"clone", "-q", bare.string(), work.Str()}, work.Path());
    Git({"checkout", "-q", "-B", "main"}, work.Path());
    support::WriteFile(work / file, content);
    Git({"add", "-A"}, work.Path());
    Git({"commit", "-q", "-m", "change"}, work.Path());
    Git({"push", "-q", "origin", "main"}, work.Path());
  }

  support::TempDir remotes_{"vel-remotes-"};
  support::TempDir workspace_{"vel-ws-"};
  std::unique_ptr<support::GitHTTPSServer> git_;
};

TEST_F(CloneToolTest, ClonesThenUpdatesWithOnlyProtocolOnStandardOutput) {
  // The second clone comes after a change on the remote, which git's pull reports on its standard output.
  backend_.On("GET", "/__step/update", [this](const support::LoggedRequest&) {
    Seed("acme/shop/app.git", "CHANGELOG.md", "new\n");
    return support::Reply{404, "", {}};
  });
  // Writing the path as a JSON value quotes and escapes it for use inside the argument text.
  const std::string root = json::Write(json::Value(workspace_.Str()));
  const std::string clone = R"({"projectRef":"acme/shop","workspaceRoot":)" + root + R"(,"gitToken":")" + kGitToken +
                            R"("})";
  // Five calls run by name. The same arguments twice make the second an update of the existing
  // clones. badToken refers to the project by id with a flat layout and a wrong token, unknown
  // names a project that is not listed, and afterwards checks the server still answers after the
  // failures.
  json::Value out = RunPlan(R"({"calls":[)"
                            R"(["clone","platform_projects_clone",)" + clone + "],"
                            R"(["update","platform_projects_clone",)" + clone + "],"
                            R"(["badToken","platform_projects_clone",{"projectRef":"p1","workspaceRoot":)" + root +
                            R"(,"flatLayout":true,"gitToken":"glpat-wrong"}],)"
                            R"(["unknown","platform_projects_clone",{"projectRef":"acme/none"}],)"
                            R"(["afterwards","platform_projects_demo_json",{"minimal":true}]]})");
  auto result = [&](const char* step) -> const json::Value& { return At(out, {"steps", step, "result"}); };
  auto text = [&](const char* step) {
    const json::Value& content = At(result(step), {"content"});
    // Returns a marker instead of failing when content is not exactly one item, so expectations
    // print the whole result.
    if (!content.IsArray() || content.Size() != 1) return "<no single content: " + Compact(result(step)) + ">";
    return At(content.Items()[0], {"text"}).AsString();
  };
  // The clone lands under the workspace at the projectRef's path.
  const std::string project = (workspace_.Path() / "acme" / "shop").string();
  auto answer = [&](const char* action) {
    return R"({"projectPath":)" + json::Write(json::Value(project)) + R"(,"repositories":[)" +
           R"({"name":"app","path":"app","action":")" + action + R"("},)" +
           R"({"name":"local-configuration","path":"local-configuration","action":")" + action + R"("}]})";
  };

  for (const auto& [step, action] : {std::pair{"clone", "cloned"}, std::pair{"update", "updated"}}) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(At(result(step), {"isError"}).IsNull()) << text(step);
    EXPECT_EQ(Compact(At(result(step), {"structuredContent"})), answer(action));
    EXPECT_EQ(text(step), answerText(MustParse(answer(action))));
  }
  // CHANGELOG.md exists only if the update step pulled the commit pushed by the /__step/update
  // handler.
  EXPECT_EQ(support::ReadFile(fs::path(project) / "app" / "CHANGELOG.md"), "new\n");
  EXPECT_EQ(support::ReadFile(fs::path(project) / "settings.env"), "A=1\n");

  // A repository that fails ends the call with the error alone, the token not in it.
  EXPECT_EQ(Compact(At(result("badToken"), {"isError"})), "true");
  EXPECT_TRUE(text("badToken").starts_with("app: clone: exit status 128: ")) << text("badToken");
  EXPECT_EQ(text("badToken").find("glpat-wrong"), std::string::npos) << text("badToken");
  EXPECT_TRUE(At(result("badToken"), {"structuredContent"}).IsNull());
  EXPECT_EQ(text("unknown"), R"(project "acme/none" not found)");
  EXPECT_TRUE(At(result("afterwards"), {"isError"}).IsNull()) << text("afterwards");

  // Every line the server wrote is a protocol message (git's words appear only
  // inside the failed call's answer), and its standard error holds none of git's output.
  const json::Value& session = At(out, {"sessions"}).Items().at(0);
  const std::string& stdoutText = At(session, {"stdout"}).AsString();
  std::size_t lines = 0;
  // Each non-empty line must parse as JSON and carry jsonrpc "2.0", so no child output leaked onto
  // standard output.
  for (const std::string& line : core::Split(stdoutText, "\n")) {
    if (line.empty()) continue;
    ++lines;
    auto parsed = json::Parse(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ(Compact(At(*parsed, {"jsonrpc"})), R"("2.0")") << line;
  }
  EXPECT_GE(lines, 7u);  // the answers to initialize, the list and the five calls
  const std::string& stderrText = At(session, {"stderr"}).AsString();
  // Phrases git prints while cloning, pulling, checking out or failing; none may appear on the
  // server's standard error either.
  for (const char* gitSays : {"Cloning into", "Fast-forward", "Already on", "Updating ", "fatal:"}) {
    EXPECT_EQ(stderrText.find(gitSays), std::string::npos) << gitSays;
  }
}

}  // namespace
}  // namespace vel::mcp::testing::clone_tool
