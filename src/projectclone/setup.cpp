// The cloned project made ready to work in: the shared pre-commit hook in
// every repository, and the entries of local-configuration linked into the
// project folder's top level.
#include <algorithm>

#include "core/filepath.h"
#include "core/format.h"
#include "core/strings.h"
#include "executil/executil.h"
#include "git/git.h"
#include "platform/platform.h"
#include "projectclone/internal.h"
#include "projectclone/links.h"
#include "projectclone/projectclone.h"

namespace vel::projectclone {

namespace {

constexpr const char* kLocalConfiguration = "local-configuration";
// Never linked: the folder's own git data, and the scripts that once were linked.
const char* const kNeverLinked[] = {".git", "scripts"};
// Links of earlier setups that are removed before linking.
const char* const kObsolete[] = {"scripts"};

struct Linker {
  const LinkOps& ops;
  bool windows;
  const Progress& progress;

  std::string join(std::initializer_list<std::string_view> parts) const {
    return core::JoinPaths(core::HostPathStyle(), parts);
  }

  // Whether the place is free for a new link. Only what an earlier setup can
  // have made there is removed: links, junctions, an empty folder, a hard
  // link of the entry itself.
  ::vel::Result<bool> removeExistingConfigurationLink(const std::string& link, const std::string& target) const {
    auto kind = ops.Lstat(link);
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
      case EntryKind::Missing:
        return true;
      case EntryKind::Symlink:
      case EntryKind::Reparse:
        if (auto r = ops.RemoveLink(link); !r) return std::unexpected(r.error());
        return true;
      case EntryKind::Folder:
        return ops.RemoveEmptyFolder(link);
      case EntryKind::File:
        if (!ops.SameFile(link, target)) return false;
        if (auto r = ops.RemoveFile(link); !r) return std::unexpected(r.error());
        return true;
    }
    return false;
  }

  // Junctions and hard links need no privilege on Windows; symbolic links
  // are the fallback.
  ::vel::Result<void> createWindowsConfigurationLink(const std::string& link, const std::string& target,
                                                     bool folder) const {
    if (folder) {
      if (ops.Junction(link, target) || ops.Symlink(link, target, true)) return {};
      return Fail(Sprintf("directory link could not be created for %s", link));
    }
    if (ops.HardLink(link, target) || ops.Symlink(link, target, false)) return {};
    return Fail(Sprintf("file link could not be created for %s", link));
  }

  // False when the place holds something that is no earlier link.
  ::vel::Result<bool> createProjectConfigurationLink(const std::string& projectFolder, const std::string& name,
                                                     bool folder) const {
    const std::string link = join({projectFolder, name});
    const std::string target = join({projectFolder, kLocalConfiguration, name});
    auto free = removeExistingConfigurationLink(link, target);
    if (!free) return std::unexpected(free.error());
    if (!*free) return false;
    if (windows) {
      if (auto r = createWindowsConfigurationLink(link, target, folder); !r) return std::unexpected(r.error());
      return true;
    }
    if (auto r = ops.Symlink(link, target, folder); !r) {
      return Fail(Errorf("link could not be created for %s: %w", link, r.error()));
    }
    return true;
  }

  void removeObsoleteProjectConfigurationLinks(const std::string& projectFolder) const {
    for (const char* name : kObsolete) {
      const std::string path = join({projectFolder, name});
      auto kind = ops.Lstat(path);
      if (!kind || *kind != EntryKind::Symlink) continue;
      if (auto r = ops.RemoveLink(path); !r) {
        progress(Sprintf("Veralteter Link %s konnte nicht entfernt werden: %v", name, r.error()));
      } else {
        progress(std::string("Entfernt: veralteter Link ") + name);
      }
    }
  }

  ::vel::Result<void> linkLocalConfigurationEntries(const std::string& projectFolder) const {
    const std::string source = join({projectFolder, kLocalConfiguration});
    auto kind = ops.Stat(source);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == EntryKind::Missing) {
      progress("local-configuration nicht gefunden \u2013 Links werden \u00fcbersprungen.");
      return {};
    }
    if (*kind != EntryKind::Folder) return Fail(Sprintf("%s is not a directory", source));
    removeObsoleteProjectConfigurationLinks(projectFolder);
    auto entries = ops.List(source);
    if (!entries) return std::unexpected(entries.error());
    std::stable_sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) {
      return core::ToLowerASCII(a.name) < core::ToLowerASCII(b.name);
    });
    const char sep = windows ? '\\' : '/';
    int linked = 0;
    for (const DirEntry& e : *entries) {
      if (e.name.empty() || std::find(std::begin(kNeverLinked), std::end(kNeverLinked), e.name) != std::end(kNeverLinked)) {
        continue;
      }
      auto made = createProjectConfigurationLink(projectFolder, e.name, e.folder);
      if (!made) return std::unexpected(made.error());
      if (!*made) return Fail(Sprintf("%s existiert bereits und ist kein Link", join({projectFolder, e.name})));
      progress(Sprintf("OK %s -> %s%s%s", e.name, kLocalConfiguration, std::string(1, sep), e.name));
      ++linked;
    }
    if (linked == 0) progress("Keine Eintr\u00e4ge in local-configuration gefunden.");
    return {};
  }
};

}  // namespace

std::pair<std::vector<std::string>, std::optional<Error>> SetupProject(const std::string& projectFolder,
                                                                       const std::vector<RepositoryResult>& repos,
                                                                       Progress progress, const Machine& machine) {
  if (!progress) progress = [](const std::string&) {};
  executil::Runner& runner = machine.runner != nullptr ? *machine.runner : executil::SystemRunner();
  HooksPathFunc hooks = machine.configureHooksPath;
  if (!hooks) {
    hooks = [&runner, dirs = machine.Dirs()](const std::string& folder) {
      return git::ConfigureRepoHooksPath(runner, folder, dirs);
    };
  }
  std::vector<std::string> warnings;

  progress("Richte Git Pre-Commit Hooks ein...");
  for (const RepositoryResult& r : repos) {
    if (r.Action == kSkipped) continue;
    const std::string folder = core::JoinPaths(core::HostPathStyle(), {projectFolder, r.Path});
    // Only a repository of its own: never the hooks of an enclosing one.
    if (!internal::IsRepositoryRoot(runner, folder)) continue;
    if (auto set = hooks(folder); !set) warnings.push_back(Sprintf("%s: hooks: %v", r.Path, set.error()));
  }

  progress("Richte lokale Konfigurations-Links ein...");
  Linker linker{machine.links != nullptr ? *machine.links : SystemLinkOps(),
                machine.windows.value_or(platform::IsWindows()), progress};
  if (auto r = linker.linkLocalConfigurationEntries(projectFolder); !r) return {warnings, r.error()};
  return {warnings, std::nullopt};
}

}  // namespace vel::projectclone
