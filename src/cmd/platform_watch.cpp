// platform watch: follow the setup of one entity.
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "cmd/platform_helpers.h"

namespace vel::cmd {
namespace {

// Entity flags are strings, so empty means not given. Interval and timeout stay text until
// runWatch parses them.
struct watchCmdOptions {
  std::string project, workspace, organization, server, gitlabAccess;
  std::string interval, timeout;
  bool asJSON = false;
};

struct watchTarget {
  std::string subject;
  std::string entityId;
};

// Exactly one entity option may be set; an option given as "" counts as not given.
Result<watchTarget> pickWatchTarget(const std::string& project, const std::string& workspace,
                                    const std::string& organization, const std::string& server,
                                    const std::string& gitlabAccess) {
  // The array ties each flag to its subject string. The loop visits all five even after a hit, so
  // every extra value is counted, not ignored.
  const std::array<std::pair<std::string_view, const std::string*>, 5> options{{
      {provisioning::kSubjectProject, &project},
      {provisioning::kSubjectWorkspace, &workspace},
      {provisioning::kSubjectOrganization, &organization},
      {provisioning::kSubjectServer, &server},
      {provisioning::kSubjectGitlabAccess, &gitlabAccess},
  }};
  watchTarget target;
  int given = 0;
  for (const auto& [subject, value] : options) {
    if (value->empty()) continue;
    ++given;
    target = {std::string(subject), *value};
  }
  // For example, --project p1 --server s1 gives a count of 2 and fails, and no flag at all gives 0
  // and fails as well.
  if (given != 1) {
    return Fail("exactly one of --project, --workspace, --organization, --server, --gitlab-access is required");
  }
  return target;
}

Result<void> runWatch(const Deps& deps, const watchCmdOptions& o) {
  // Decided before credentials are read, so a wrong call never reaches the backend.
  auto target = must(pickWatchTarget(o.project, o.workspace, o.organization, o.server, o.gitlabAccess));
  auto client = requirePlatformClient(deps);
  // Each flag text is parsed alongside its provisioning default, then both durations go to
  // watchEntity with the chosen subject and id.
  auto interval = parseDurationFlag(o.interval, provisioning::kDefaultInterval);
  auto timeout = parseDurationFlag(o.timeout, provisioning::kDefaultTimeLimit);
  return watchEntity(deps, *client, target.subject, target.entityId, interval, timeout, o.asJSON);
}

}  // namespace

std::unique_ptr<cli::Command> newPlatformWatchCmd(const Deps& deps) {
  auto c = std::make_unique<cli::Command>(
      "watch", "Wait until setup finishes for a project, workspace, organization, server, or access change");
  c->longHelp =
      "Polls the Velmora every 5s by default (same cadence as the web UI) until setup succeeds, fails, or times out. "
      "Output never mentions internal infrastructure terms.";
  auto o = std::make_shared<watchCmdOptions>();
  auto& f = c->Flags();
  f.String(&o->project, "project", "", "Project ID");
  f.String(&o->workspace, "workspace", "", "Workspace ID");
  f.String(&o->organization, "organization", "", "Organization ID");
  f.String(&o->server, "server", "", "Server credential ID");
  f.String(&o->gitlabAccess, "gitlab-access", "", "GitLab access entity ID");
  // These defaults are text; runWatch turns them into durations.
  f.String(&o->interval, "interval", "5s", "Poll interval (default 5s)");
  f.String(&o->timeout, "timeout", "30m", "Watch timeout (default 30m)");
  f.Bool(&o->asJSON, "json", false, "Print final status JSON");
  c->run = [&deps, o](cli::Command&, const cli::Args&) { return runWatch(deps, *o); };
  return c;
}

}  // namespace vel::cmd
