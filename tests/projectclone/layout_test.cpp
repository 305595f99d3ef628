// Where a project's repositories lie locally and on GitLab.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "projectclone/projectclone.h"
#include "support/support.h"
#include "velapi/records_projects.h"

namespace vel::projectclone {
namespace {

velapi::ProjectCloneRepository Repo(std::string name, std::string componentType, std::string techStack,
                                    std::string scope, std::string gitlabPath) {
  velapi::ProjectCloneRepository r;
  r.name = std::move(name);
  r.componentType = std::move(componentType);
  r.techStack = std::move(techStack);
  r.readAccessScope = std::move(scope);
  r.gitlabPath = std::move(gitlabPath);
  return r;
}

TEST(Layout, RepositoryFolders) {
  struct Case {
    const char* name;
    velapi::ProjectCloneRepository repo;
    std::string want;
  };
  const Case cases[] = {
      {"an app at its name", Repo("shop-app", "app", "flutter", "project", "acme/shop/shop-app"), "shop-app"},
      {"separators in a name become dashes", Repo(" web/admin\\x ", "", "", "", ""), "web-admin-x"},
      {"public docker package", Repo("base image", "package", "docker-image", "public", ""),
       "packages/open-source/docker/base image"},
      {"category from the GitLab path", Repo("ui", "package", "", "", "acme/packages/npm/ui"), "packages/project/npm/ui"},
      {"no packages segment: misc", Repo("ui", "package", "", "", "acme/libs/ui"), "packages/project/misc/ui"},
      {"packages as the last segment: misc", Repo("ui", "package", "", "", "acme/packages"), "packages/project/misc/ui"},
      {"a /packages/ path makes a package", Repo("lib", "app", "go", "", "acme/packages/go/lib"),
       "packages/project/go/lib"},
      {"scope by the first path segment", Repo("x", "package", "pypi", "", "Open-Source-Hub/packages/pypi/x"),
       "packages/open-source/pypi/x"},
      {"internal share by path", Repo("x", "package", "npm", "weird", "internal-share/x"),
       "packages/internal-share/npm/x"},
      {"system scope", Repo("x", "package", "terraform-module", "system", ""),
       "packages/internal-share/terraform-modules/x"},
      {"scope trimmed and lower-cased", Repo("x", "package", "terraform-provider", " Organisation ", ""),
       "packages/organization/terraform-provider/x"},
      {"organization scope", Repo("x", "package", "dart-package", "organization", ""),
       "packages/organization/dart-package/x"},
      {"another tech stack as a safe segment", Repo("x", "package", "vscode/plugin", "project", ""),
       "packages/project/vscode-plugin/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LocalRepositoryRelativePath(c.repo);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Names from the backend that would leave the project folder, name another
// drive or hide control characters are refused.
TEST(Layout, UnusableNamesRefused) {
  struct Case {
    const char* name;
    velapi::ProjectCloneRepository repo;
    std::string error;
  };
  const Case cases[] = {
      {"dot dot", Repo("..", "", "", "", ""), "repository name \"..\" is not a usable folder name"},
      {"dot", Repo(" . ", "", "", "", ""), "repository name \" . \" is not a usable folder name"},
      {"blank", Repo("   ", "", "", "", ""), "repository name \"   \" is not a usable folder name"},
      {"drive prefix", Repo("C:evil", "", "", "", ""), "repository name \"C:evil\" is not a usable folder name"},
      {"control character", Repo("a\nb", "", "", "", ""), "repository name \"a\\nb\" is not a usable folder name"},
      {"tech stack climbing out", Repo("x", "package", "..", "", ""),
       "package category \"..\" is not a usable folder name"},
      {"path segment climbing out", Repo("x", "package", "", "", "acme/packages/../x"),
       "package category \"..\" is not a usable folder name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LocalRepositoryRelativePath(c.repo);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().Message(), c.error);
  }
  for (std::string ok : {"a..b", "...", "-", "web app"}) {
    auto got = checkedSegment(ok, "name");
    EXPECT_TRUE(got) << ok;
  }
}

TEST(Layout, WorkspacePath) {
  struct Case {
    const char* name;
    std::string root, org, project;
    bool flat;
    std::string want;  // "!" + error
  };
  const Case cases[] = {
      {"root, organization, project", "/w", "acme", "shop", false, "/w/acme/shop"},
      {"flat layout ignores the organization", "/w", "acme", "shop", true, "/w/shop"},
      {"parts trimmed", " /w ", " acme ", " shop ", false, "/w/acme/shop"},
      {"no organization", "/w", "  ", "shop", false, "/w/shop"},
      {"separators in a slug", "/w", "a/b", "c\\d", false, "/w/a-b/c-d"},
      {"no project slug", "/w", "acme", "", false, "!project slug \"\" is not a usable folder name"},
      {"project slug climbing out", "/w", "acme", "..", false, "!project slug \"..\" is not a usable folder name"},
      {"organization slug climbing out", "/w", "..", "shop", false,
       "!organization slug \"..\" is not a usable folder name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = WorkspacePath(c.root, c.org, c.project, c.flat);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      std::string want = c.want;
      if (platform::IsWindows()) std::replace(want.begin(), want.end(), '/', '\\');
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(Layout, DefaultWorkspaceRoot) {
  support::TempHome home;
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::string want;
  };
  const std::string documents = (home.Home() / "Documents" / "velmora").string();
  const Case cases[] = {
      {"from the environment, trimmed", " /work/ws ", "/work/ws"},
      {"blank environment: Documents", "   ", documents},
      {"no environment: Documents", std::nullopt, documents},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::InProcess proc(home.Env());
    if (c.env) proc.env["VEL_WORKSPACE_ROOT"] = *c.env;
    proc.Run([&] {
      Machine machine;
      machine.lookupEnv = proc.Context().lookupEnv;
      auto got = DefaultWorkspaceRoot(machine);
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    });
  }
}

TEST(Layout, GitlabAddresses) {
  struct Case {
    std::string origin, want;
  };
  const Case hosts[] = {
      {"https://gitlab.example.com:8443/", "gitlab.example.com:8443"},
      {"  http://git.local/group/x  ", "git.local"},
      {"gitlab.example.com", "gitlab.example.com"},
  };
  for (const auto& c : hosts) {
    auto got = GitlabHost(c.origin);
    ASSERT_TRUE(got) << c.origin;
    EXPECT_EQ(*got, c.want);
  }
  for (std::string missing : {"", "   ", "https://", "https:///x"}) {
    auto got = GitlabHost(missing);
    ASSERT_FALSE(got) << missing;
    EXPECT_EQ(got.error().Message(), "gitlab web origin is missing");
  }

  EXPECT_EQ(ResolveGitlabGroupPath(" acme/shop ", "o", "p"), "acme/shop");
  EXPECT_EQ(ResolveGitlabGroupPath("", " o ", "p"), "orgs-local/o/p");
  EXPECT_EQ(ResolveGitlabGroupPath(" ", "", "p"), "");
  EXPECT_EQ(ResolveGitlabGroupPath("", "o", ""), "");

  EXPECT_EQ(CloneURL("git.local:8443", "acme/shop/app"), "https://git.local:8443/acme/shop/app.git");
  velapi::ProjectCloneRepository r = Repo("app", "", "", "", "");
  EXPECT_EQ(r.GitlabRepositoryPath("acme/shop"), "acme/shop/app");
  EXPECT_EQ(r.GitlabRepositoryPath(""), "app");
  r.gitlabPath = "elsewhere/app";
  EXPECT_EQ(r.GitlabRepositoryPath("acme/shop"), "elsewhere/app");
}

}  // namespace
}  // namespace vel::projectclone
