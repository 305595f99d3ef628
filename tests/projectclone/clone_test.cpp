// The project clone against a fake backend with git answered by the runner
// stub: the order of the steps, what git is given, and where the clone stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "encoding/encoding.h"
#include "json/record.h"
#include "projectclone/projectclone.h"
#include "support/credentials.h"
#include "support/support.h"
#include "velapi/client.h"
#include "velapi/records_projects.h"

namespace vel::projectclone {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "tok-s3cret";
const std::string kBasic = encoding::Base64Std("oauth2:" + kToken);
const std::string kHost = "git.example.test:8443";
const std::string kPayload = R"({"gitlabGroupPath": "acme/shop", "repositories": [
  {"name": "app", "componentType": "app", "techStack": "flutter"},
  {"name": ""},
  {"name": "ui", "componentType": "package", "techStack": "npm", "gitlabPath": "acme/packages/npm/ui"},
  {"name": "api"}
]})";

std::string Url(const std::string& path) { return "https://" + kHost + "/" + path + ".git"; }

// Checks a git run's environment: the header for the network runs only,
// never a prompt, and the token in no argument.
void ExpectGitRun(const executil::Command& cmd, bool network) {
  auto has = [&](const std::string& entry) {
    return std::find(cmd.extraEnv.begin(), cmd.extraEnv.end(), entry) != cmd.extraEnv.end();
  };
  EXPECT_TRUE(has("GIT_TERMINAL_PROMPT=0"));
  EXPECT_EQ(cmd.in, executil::Stream::Null);
  EXPECT_FALSE(cmd.input.has_value());
  EXPECT_EQ(has("GIT_CONFIG_VALUE_0=Authorization: Basic " + kBasic), network) << cmd.Line();
  EXPECT_EQ(has("GIT_CONFIG_KEY_0=http.https://" + kHost + "/.extraHeader"), network);
  for (const auto& a : cmd.args) EXPECT_EQ(a.find(kToken), std::string::npos) << a;
}

// A signed-in client on a fake backend, a workspace root and the runner stub.
struct Env {
  Env() : proc(home.Env()) {
    proc.env["VEL_WORKSPACE_ROOT"] = root.Str();
    auto creds = std::make_shared<auth::StoredCredentials>();
    creds->backendUrl = server.URL();
    creds->apiKey = "k";
    creds->organizationId = "o1";
    creds->organizationSlug = "acme";
    client = std::make_unique<velapi::Client>(creds, support::SessionOver());
    project.id = "p1";
    project.name = "Shop";
    project.slug = "shop";
    project.accessLevel = "maintainer";
  }

  std::string Folder(const std::string& rel = "") const {
    fs::path p = root.Path() / "acme" / "shop";
    return rel.empty() ? p.string() : (p / rel).string();
  }
  // A repository that is present: git names the folder as its own top level.
  void Present(const std::string& rel) {
    fs::create_directories(Folder(rel));
    stub.Register("^git rev-parse --show-toplevel$").Prints(Folder(rel) + "\n").Inspect([this, rel](const auto& c) {
      EXPECT_EQ(c.dir, Folder(rel));
    });
  }
  void Cloned(const std::string& gitlabPath, const std::string& rel) {
    stub.Register("^git clone -b main -- " + Url(gitlabPath) + " " + rel + "$").Inspect([this](const auto& c) {
      EXPECT_EQ(c.dir, Folder());
      ExpectGitRun(c, true);
    });
  }

  // The backend's answers, given when the clone runs.
  struct Answer {
    int status;
    std::string body;
  };
  Answer repositories{200, kPayload};
  Answer gitlabConfig{200, R"({"webOrigin": "https://)" + kHost + R"(/"})"};
  Answer nativeApp{200, R"({"token": ")" + kToken + R"("})"};
  // Offered to every case; each counts the requests it expects.
  void Serve() {
    server.Always("GET", "/my/local-app/projects/p1/clone-repositories", repositories.status, repositories.body);
    server.Always("GET", "/auth/gitlab/config", gitlabConfig.status, gitlabConfig.body);
    server.Always("POST", "/my/gitlab-tokens/ensure-native-app", nativeApp.status, nativeApp.body);
  }

  struct Outcome {
    Result result;
    std::optional<Error> error;
    std::vector<std::string> lines;
  };
  Outcome Run(const velapi::Project* p, bool skipSetup = true, std::string token = "") {
    Outcome o;
    Serve();
    Machine m;
    m.runner = &stub;
    m.lookupEnv = proc.Context().lookupEnv;
    m.hostname = [] { return ::vel::Result<std::string>("dev-box"); };
    m.configureHooksPath = [](const std::string&) -> ::vel::Result<void> { return {}; };
    proc.Run([&] {
      auto [result, err] = CloneProject(*client, p, "", false, token, skipSetup,
                                        [&o](const std::string& l) { o.lines.push_back(l); }, m);
      o.result = result;
      o.error = err;
    });
    return o;
  }

  support::TempHome home;
  support::InProcess proc;
  support::TempDir root{"vel-ws-"};
  support::FakeServer server;
  support::RunnerStub stub;
  std::unique_ptr<velapi::Client> client;
  velapi::Project project;
};

std::vector<std::string> Actions(const Result& r) {
  std::vector<std::string> out;
  for (const auto& repo : r.Repositories) {
    out.push_back(repo.Name + " " + repo.Path + " " + repo.Action + (repo.Reason.empty() ? "" : " (" + repo.Reason + ")"));
  }
  return out;
}

TEST(Clone, NewRepositoriesAreClonedInOrder) {
  Env e;
  e.Cloned("acme/shop/app", "app");
  e.Cloned("acme/packages/npm/ui", "packages/project/npm/ui");
  e.Cloned("acme/shop/api", "api");
  Env::Outcome o = e.Run(&e.project);
  ASSERT_FALSE(o.error) << o.error->Message();
  EXPECT_EQ(o.result.ProjectPath, e.Folder());
  EXPECT_EQ(Actions(o.result), (std::vector<std::string>{"app app cloned", "ui packages/project/npm/ui cloned",
                                                          "api api cloned"}));
  EXPECT_EQ(o.lines, (std::vector<std::string>{"Klonen: acme/shop/app -> app",
                                               "Klonen: acme/packages/npm/ui -> packages/project/npm/ui",
                                               "Klonen: acme/shop/api -> api"}));
  EXPECT_TRUE(fs::is_directory(e.Folder("packages/project/npm")));
  auto log = e.server.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].target, "/my/local-app/projects/p1/clone-repositories");
  EXPECT_EQ(log[1].target, "/auth/gitlab/config");
  EXPECT_EQ(log[2].target, "/my/gitlab-tokens/ensure-native-app");
  EXPECT_EQ(log[2].body, R"({"hostname":"dev-box","hasLocalToken":false})");
}

TEST(Clone, PresentRepositoriesUpdatedOrSkipped) {
  Env e;
  e.Present("app");
  e.stub.Register("^git status --porcelain --untracked-files=no$").Prints("\n");
  for (const char* step : {"remote set-url -- origin " /* url follows */, "fetch origin$", "checkout main$",
                           "pull --ff-only origin main$"}) {
    std::string s = step;
    bool network = s.starts_with("fetch") || s.starts_with("pull");
    std::string pattern = "^git " + (s.starts_with("remote") ? s + Url("acme/shop/app") + "$" : s);
    e.stub.Register(pattern).Inspect([&e, network](const auto& c) {
      EXPECT_EQ(c.dir, e.Folder("app"));
      ExpectGitRun(c, network);
    });
  }
  e.Present("packages/project/npm/ui");
  e.stub.Register("^git status --porcelain --untracked-files=no$").Prints(" M lib.js\n");
  // A folder inside an enclosing repository is not a clone of its own.
  fs::create_directories(e.Folder("api"));
  e.stub.Register("^git rev-parse --show-toplevel$").Prints(e.Folder() + "\n");
  e.Cloned("acme/shop/api", "api");

  Env::Outcome o = e.Run(&e.project);
  ASSERT_FALSE(o.error) << o.error->Message();
  EXPECT_EQ(Actions(o.result), (std::vector<std::string>{"app app updated",
                                                          "ui packages/project/npm/ui skipped (local changes)",
                                                          "api api cloned"}));
  EXPECT_EQ(o.lines, (std::vector<std::string>{"Aktualisiere: app",
                                               "\u00dcbersprungen (lokale \u00c4nderungen): packages/project/npm/ui",
                                               "Klonen: acme/shop/api -> api"}));
}

TEST(Clone, FirstFailureStopsWithThePartialResult) {
  struct Case {
    const char* name;
    std::function<void(Env&)> script;
    std::vector<std::string> done;
    std::string error;
  };
  const std::string leak = "fatal: Authentication failed for 'https://oauth2:" + kToken + "@" + kHost +
                           "' (Authorization: Basic " + kBasic + ")";
  const Case cases[] = {
      {"clone failure, token scrubbed",
       [&](Env& t) {
         t.Cloned("acme/shop/app", "app");
         t.stub.Register("^git clone .* packages/project/npm/ui$").PrintsErr(leak + "\n").Exits(128);
       },
       {"app app cloned"},
       "packages/project/npm/ui: clone: exit status 128: fatal: Authentication failed for 'https://oauth2:***@" + kHost +
           "' (Authorization: Basic ***)"},
      {"fetch failure",
       [&](Env& t) {
         t.Present("app");
         t.stub.Register("^git status").Prints("");
         t.stub.Register("^git remote set-url");
         t.stub.Register("^git fetch origin$").PrintsErr("fatal: unable to access\n").Exits(1);
       },
       {},
       "app: fetch: exit status 1: fatal: unable to access"},
      {"pull that cannot fast-forward",
       [&](Env& t) {
         t.Present("app");
         t.stub.Register("^git status").Prints("");
         t.stub.Register("^git remote set-url");
         t.stub.Register("^git fetch origin$");
         t.stub.Register("^git checkout main$");
         t.stub.Register("^git pull").PrintsErr("fatal: Not possible to fast-forward, aborting.\n").Exits(128);
       },
       {},
       "app: pull: exit status 128: fatal: Not possible to fast-forward, aborting."},
      {"status failure",
       [&](Env& t) {
         t.Present("app");
         t.stub.Register("^git status").Exits(128);
       },
       {},
       "app: check local changes: exit status 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<Env>();
    c.script(*t);
    Env::Outcome o = t->Run(&t->project);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->Message(), c.error);
    EXPECT_EQ(Actions(o.result), c.done);
    EXPECT_EQ(o.result.ProjectPath, t->Folder());
  }
}

TEST(Clone, FailuresBeforeAnyGit) {
  struct Case {
    const char* name;
    std::function<void(Env&)> prepare;
    bool noProject;
    std::string error;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no project", nullptr, true, "project is required", 0},
      {"not a member", [](Env& t) { t.project.accessLevel = "  "; }, false,
       "you are not assigned to project \"Shop\"", 0},
      {"a project slug that climbs out", [](Env& t) { t.project.slug = ".."; }, false,
       "project slug \"..\" is not a usable folder name", 0},
      {"no repositories",
       [](Env& t) { t.repositories = {200, R"({"repositories": []})"}; },
       false, "no repositories configured for project \"Shop\"", 1},
      {"repositories not readable",
       [](Env& t) { t.repositories = {403, "no"}; }, false,
       "fetch clone repositories: ", 1},
      {"gitlab configuration not readable",
       [](Env& t) { t.gitlabConfig = {500, "down"}; }, false, "fetch gitlab config: ",
       2},
      {"no web origin", [](Env& t) { t.gitlabConfig = {200, R"({"webOrigin": " "})"}; },
       false, "gitlab web origin is missing", 2},
      {"no token anywhere",
       [](Env& t) { t.nativeApp = {200, R"({"token": null})"}; },
       false, "no git access token available; configure git credentials in the platform app or pass --git-token", 3},
      {"a repository name that climbs out",
       [](Env& t) {
         t.repositories = {200, R"({"repositories": [{"name": " .. "}]})"};
       },
       false, "repository name \" .. \" is not a usable folder name", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<Env>();
    if (c.prepare) c.prepare(*t);
    Env::Outcome o = t->Run(c.noProject ? nullptr : &t->project);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->Message().substr(0, c.error.size()), c.error) << o.error->Message();
    EXPECT_TRUE(o.result.Repositories.IsNil());
    EXPECT_EQ(t->server.Requests().size(), c.requests);
  }
}

TEST(Clone, SetupRunsAfterTheRepositoriesUnlessSkipped) {
  Env e;
  e.Cloned("acme/shop/app", "app");
  e.Cloned("acme/packages/npm/ui", "packages/project/npm/ui");
  e.Cloned("acme/shop/api", "api");
  Env::Outcome o = e.Run(&e.project, false);
  ASSERT_FALSE(o.error) << o.error->Message();
  ASSERT_EQ(o.lines.size(), 6u);
  EXPECT_EQ(o.lines[3], "Richte Git Pre-Commit Hooks ein...");
  EXPECT_EQ(o.lines[5], "local-configuration nicht gefunden \u2013 Links werden \u00fcbersprungen.");
}

// ---- the access token ----

TEST(Clone, TokenOrder) {
  struct Case {
    const char* name;
    std::string explicitToken, env, file;
    std::string want;
    bool asksBackend;
  };
  const Case cases[] = {
      {"the option, trimmed", " opt ", "env", "https://oauth2:file@" + kHost + "\n", "opt", false},
      {"the environment next", " ", " env ", "https://oauth2:file@" + kHost + "\n", "env", false},
      {"the store's line for the host",
       "", "",
       "https://oauth2:other@other.example.test\n"
       "https://oauth2:noport@git.example.test\n"
       "https://oauth2@" + kHost + "\n"
       "https://oauth2:%20%20@" + kHost + "\n"
       "not a line\n"
       "  https://oauth2:tok%252B1@" + kHost + "/  \n"
       "https://oauth2:later@" + kHost + "\n",
       "tok+1", false},
      {"the backend when the store has none", "", "", "https://oauth2:x@other.example.test\n", kToken, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<Env>();
    const std::string store = t->home.Home().string() + "/.config/velmora/workspace-git-credentials";
    if (!c.env.empty()) t->proc.env["VEL_GIT_TOKEN"] = c.env;
    support::WriteFile(store, c.file);
    t->Serve();
    std::string got;
    Machine m;
    m.lookupEnv = t->proc.Context().lookupEnv;
    m.hostname = [] { return ::vel::Result<std::string>("dev-box"); };
    t->proc.Run([&] {
      auto r = ResolveGitAccessToken(*t->client, "https://" + kHost, c.explicitToken, m);
      ASSERT_TRUE(r) << r.error().Message();
      got = *r;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(t->server.Requests().size(), c.asksBackend ? 1u : 0u);
    fs::remove(store);
  }
}

TEST(Clone, TokenStoreErrors) {
  Env e;
  std::string store = e.home.Home().string() + "/.config/velmora/workspace-git-credentials";
  fs::create_directories(store);  // a folder where the file should be
  e.proc.Run([&] {
    EXPECT_FALSE(LoadLocalGitAccessToken("https://" + kHost, core::DirEnvOf(e.proc.Context())));
    fs::remove(store);
    auto none = LoadLocalGitAccessToken("https://" + kHost, core::DirEnvOf(e.proc.Context()));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    support::WriteFile(store, "https://oauth2:x@h\n");
    auto noOrigin = LoadLocalGitAccessToken(" ", core::DirEnvOf(e.proc.Context()));
    ASSERT_FALSE(noOrigin);
    EXPECT_EQ(noOrigin.error().Message(), "gitlab web origin is missing");
  });
}

}  // namespace
}  // namespace vel::projectclone
