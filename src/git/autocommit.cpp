/*
 * Commits and pushes every change of a repository in one step. AutoCommit drives it: repository
 * root and branch, an early success when git status or the staged list is empty, add -A, the
 * caller's gate, the commit and a report of its hash and subject. resolveUpstream picks the push
 * target. When the first push fails, syncWithRemote fetches and merges with a plain pull, and the
 * push is tried once more. Unmerged files after that pull become a kMergeConflict error that lists
 * them.
 */
#include <chrono>

#include "core/context.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "git/git.h"
#include "output/output.h"
#include "repo/repo.h"

namespace vel::git {
namespace {

// Where auto-commit pushes.
struct upstream {
  // The text before the first "/" of the tracked upstream, or "origin".
  std::string remote;
  std::string ref;
  bool tracked = false;    // the branch has a configured upstream
  bool setOnPush = false;  // no upstream yet; the push sets it
  // remote/ref, shown in the push progress line.
  std::string display;
};

// File names from git with -z, so names outside ASCII come as they are; git's
// standard error is kept apart from the list and only shown on failure.
Result<std::vector<std::string>> listNames(executil::Runner& runner, const std::string& root,
                                           std::vector<std::string> args) {
  // With -z git ends each name with a NUL instead of quoting unusual ones; "a\0b\0" splits into
  // "a", "b" and an empty piece, which is dropped.
  args.push_back("-z");
  executil::Command cmd;
  cmd.name = "git";
  cmd.args = std::move(args);
  cmd.dir = root;
  auto end = runner.Run(cmd);
  if (!end) return std::unexpected(end.error());
  if (!end->Ok()) {
    Error exit = end->ExitError();
    // Standard error goes first, then output, trimmed; the text also becomes the error's Detail
    // and the exit status is kept.
    std::string text = core::TrimSpace(end->err + end->out);
    if (text.empty()) return Fail(exit);
    return Fail(Error(exit.Message() + ": " + text, executil::kExitError).WithStatus(exit.Status()).WithDetail(text));
  }
  std::vector<std::string> names;
  for (auto& n : core::Split(end->out, std::string_view("\0", 1))) {
    if (!n.empty()) names.push_back(std::move(n));
  }
  return names;
}

Error formatMergeConflictError(const std::vector<std::string>& files) {
  std::string text = "merge conflicts detected; resolve these files manually:\n";
  for (const auto& f : files) text += "  - " + f + "\n";
  text += "\nAfter resolving conflicts, run: git add <files> && git commit";
  return Error(std::move(text), kMergeConflict);
}

Result<upstream> resolveUpstream(executil::Runner& runner, const std::string& root, const std::string& branch) {
  // @{u} prints e.g. "origin/feature/x", and the first slash splits it into remote "origin" and
  // ref "feature/x"; a failing lookup or text without a usable slash falls through to origin.
  if (auto u = Run(runner, root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}); u && !u->empty()) {
    std::size_t slash = u->find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < u->size()) {
      upstream up{u->substr(0, slash), u->substr(slash + 1), true, false, ""};
      up.display = up.remote + "/" + up.ref;
      return up;
    }
  }
  auto remotes = Run(runner, root, {"remote"});
  if (!remotes) return Fail(Errorf("could not list git remotes: %w", remotes.error()));
  for (const auto& name : core::Fields(*remotes)) {
    // Only a remote named exactly origin qualifies, with the local branch name as ref.
    if (name == "origin") return upstream{"origin", branch, false, true, "origin/" + branch};
  }
  return Fail(Sprintf("no upstream configured and remote %q not found", std::string("origin")));
}

Result<std::string> push(executil::Runner& runner, const std::string& root, const upstream& up) {
  // Without a tracked upstream, -u records origin/<branch> so later runs take the plain push.
  if (up.tracked) return Run(runner, root, {"push"});
  return Run(runner, root, {"push", "-u", up.remote, up.ref});
}

Result<void> syncWithRemote(executil::Runner& runner, const std::string& root, const upstream& up) {
  if (auto f = Run(runner, root, {"fetch", up.remote}); !f) return Fail(Errorf("git fetch failed: %w", f.error()));
  // --no-rebase makes the pull a merge, so conflicts leave unmerged files rather than a stopped
  // rebase.
  auto pulled = up.tracked ? Run(runner, root, {"pull", "--no-rebase"})
                           : Run(runner, root, {"pull", "--no-rebase", up.remote, up.ref});
  if (pulled) return {};
  // Unmerged files (filter U) turn the pull failure into the conflict error; when the listing
  // fails or finds none, the pull's own error is returned.
  if (auto conflicts = listNames(runner, root, {"diff", "--name-only", "--diff-filter=U"});
      conflicts && !conflicts->empty()) {
    return Fail(formatMergeConflictError(*conflicts));
  }
  return Fail(Errorf("git pull failed: %w", pulled.error()));
}

Result<void> commit(executil::Runner& runner, const std::string& root, const std::string& message) {
  std::vector<std::string> args = {"commit", "-m"};
  // Split at the first blank line: "chore: x\n\n- a\n- b" gives subject "chore: x" and body "-
  // a\n- b" as two -m, which git joins with a blank line; without a blank line the whole message
  // is the subject.
  std::size_t cut = message.find("\n\n");
  std::string subject = core::TrimSpace(message.substr(0, cut));
  std::string body = cut == std::string::npos ? "" : core::TrimSpace(message.substr(cut + 2));
  args.push_back(subject);
  if (!body.empty()) args.insert(args.end(), {"-m", body});
  if (auto c = Run(runner, root, args); !c) return Fail(Errorf("git commit failed: %w", c.error()));
  return {};
}

}  // namespace

std::string defaultCommitMessage(const std::vector<std::string>& staged, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Floored to the minute, then to the day; the rest within the day gives hours and minutes, in
  // UTC since system_clock days start at midnight UTC, so 09:07:59 gives 09:07.
  auto minutes = floor<std::chrono::minutes>(now);
  auto day = floor<days>(minutes);
  year_month_day ymd{day};
  hh_mm_ss hm{minutes - day};
  std::string when = Sprintf("%04d-%02d-%02d %02d:%02d UTC", static_cast<int>(ymd.year()),
                             static_cast<int>(static_cast<unsigned>(ymd.month())),
                             static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hm.hours().count()),
                             static_cast<int>(hm.minutes().count()));
  if (staged.size() == 1) return Sprintf("chore: update %s (%s)", staged[0], when);
  std::string text = Sprintf("chore: auto-commit (%s)\n\n", when);
  for (const auto& f : staged) text += "- " + f + "\n";
  // Drops the newline after the last list item; AutoCommit calls this only with at least one
  // staged file.
  text.pop_back();
  return text;
}

Result<void> AutoCommit(const AutoCommitDeps& deps, std::string_view folder, std::string_view message) {
  executil::Runner& runner = deps.runner;
  std::string dir(folder);
  if (dir.empty()) {
    auto cwd = deps.ctx.Getwd();
    if (!cwd) return std::unexpected(cwd.error());
    dir = *cwd;
  }
  auto root = repo::GitRoot(runner, dir);
  if (!root) return std::unexpected(root.error());

  auto branch = Run(runner, *root, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return Fail(Errorf("could not determine current branch: %w", branch.error()));
  // rev-parse prints "HEAD" when detached; stopping here leaves nothing staged.
  if (*branch == "HEAD") return Fail("detached HEAD: checkout a branch before auto-commit");
  output::Info(deps.ctx.Err(), "Branch: %s", *branch);

  auto status = Run(runner, *root, {"status", "--porcelain"});
  if (!status) return Fail(Errorf("git status failed: %w", status.error()));
  // Empty porcelain output means no change at all, untracked files included, so nothing is staged
  // or committed.
  if (status->empty()) {
    output::Info(deps.ctx.Err(), "No changes to commit.");
    return {};
  }

  output::Info(deps.ctx.Err(), "Staging all changes...");
  if (auto added = Run(runner, *root, {"add", "-A"}); !added) return Fail(Errorf("git add failed: %w", added.error()));
  auto staged = listNames(runner, *root, {"diff", "--cached", "--name-only"});
  if (!staged) return Fail(Errorf("git diff --cached failed: %w", staged.error()));
  // Checked again on what add -A actually staged; nothing staged also ends in success without a
  // commit.
  if (staged->empty()) {
    output::Info(deps.ctx.Err(), "No changes to commit.");
    return {};
  }

  auto ctx = repo::Detect(runner, *root);
  if (!ctx) return std::unexpected(ctx.error());
  auto gate = deps.check(*ctx);
  if (!gate) return std::unexpected(gate.error());
  // A non-zero gate stops before committing, with the changes left staged.
  if (*gate != 0) return Fail("pre-commit check failed");

  std::string text = core::TrimSpace(message);
  if (text.empty()) text = defaultCommitMessage(*staged, deps.ctx.Now());
  if (auto c = commit(runner, *root, text); !c) return c;

  // Short hash, a tab and the subject; the tab separates them for the success line.
  auto log = Run(runner, *root, {"log", "-1", "--pretty=format:%h\t%s"});
  if (!log) return std::unexpected(log.error());
  std::size_t tab = log->find('\t');
  if (tab == std::string::npos) return Fail(Sprintf("unexpected git log output: %q", *log));
  output::OK(deps.ctx.Err(), "Commit created: %s %s", log->substr(0, tab), log->substr(tab + 1));

  auto up = resolveUpstream(runner, *root, *branch);
  if (!up) return std::unexpected(up.error());
  output::Info(deps.ctx.Err(), "Pushing to %s...", up->display);
  // The first push's error is not shown; any failure takes the fetch-and-merge path.
  if (push(runner, *root, *up)) {
    output::OK(deps.ctx.Err(), "Push successful");
    return {};
  }
  output::Warn(deps.ctx.Err(), "Push failed. Fetching and merging remote changes...");
  if (auto synced = syncWithRemote(runner, *root, *up); !synced) return synced;
  output::Info(deps.ctx.Err(), "Retrying push...");
  // Only one retry follows the merge.
  if (auto again = push(runner, *root, *up); !again) return Fail(Errorf("push failed after merge: %w", again.error()));
  output::OK(deps.ctx.Err(), "Push successful after merge");
  return {};
}

}  // namespace vel::git
