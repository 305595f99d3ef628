// The native white-label working copy: the repository mirrored into a
// temporary folder per repository and variation, the variant applied there,
// and the run's root swapped for it, so the checkout keeps its own ids,
// names and icons.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/filepath.h"
#include "core/format.h"
#include "core/fspath.h"
#include "core/fsutil.h"
#include "core/privdir.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "executil/host.h"
#include "nativeandroid/nativeandroid.h"
#include "output/output.h"
#include "runlocal/native_whitelabel.h"
#include "whitelabel/files.h"
#include "whitelabel/whitelabel.h"

namespace vel::runlocal {
namespace {

namespace fs = std::filesystem;
namespace files = whitelabel::files;

// PerUserName turns this into a name of the user's own.
constexpr const char* kWorkdirFolder = "vel-native-whitelabel";

// The user's own folder of working copies in the shared temporary folder.
std::string nativeWhitelabelBase(const core::DirEnv& dirs) {
  return files::Join(core::TempDirFor(dirs), core::PerUserName(kWorkdirFolder));
}

// The working copy folder and every folder on the way to it from the
// temporary folder, each the user's alone (so nothing below can be planted by
// another user) and none a link.
Result<void> makeNativeWorkdir(const std::string& base, const std::string& workdir) {
  // workdir must lie lexically below base; an empty relation or one starting with ".." is refused
  // before any folder is made.
  const fs::path rel = core::FsPath(workdir).lexically_relative(core::FsPath(base));
  if (rel.empty() || *rel.begin() == "..") return Fail(Sprintf("working copy %s is not inside %s", workdir, base));
  if (auto r = core::EnsurePrivateDir(base); !r) return r;
  std::string dir = base;
  // Each folder on the way is made private one by one, so the hash folder between base and the
  // variation folder is covered too.
  for (const auto& part : rel) {
    if (part == ".") continue;
    dir = files::Join(dir, core::PathText(part));
    if (auto r = core::EnsurePrivateDir(dir); !r) return r;
  }
  return {};
}

// A link where the copy makes a folder is removed first, so nothing is
// written through it (files are replaced the same way when written).
Result<void> removeLinkAt(const std::string& path) {
  std::error_code ec;
  // A missing path, or one whose status cannot be read, counts as no link and is left alone.
  if (!fs::is_symlink(fs::symlink_status(core::FsPath(path), ec))) return {};
  fs::remove(core::FsPath(path), ec);
  if (ec) return Fail(files::PathError("remove", path, ec));
  return {};
}

std::vector<std::string> nativeCopyExcludes(std::string_view techStack) {
  std::vector<std::string> out{".git", ".git/**", ".pipeline-lib", ".pipeline-lib/**", "generated-*",
                               ".velmora/variants", ".velmora/variants/**"};
  if (techStack == "native-ios") {
    out.insert(out.end(), {"ios/builds", "ios/builds/**", "ios/DerivedData", "ios/DerivedData/**", "ios/Pods",
                           "ios/Pods/**"});
  } else if (techStack == "native-android") {
    out.insert(out.end(), {"android/.gradle", "android/.gradle/**", "android/build", "android/build/**",
                           "android/app/build", "android/app/build/**"});
  }
  return out;
}

// Exclusions hold from the root only; generated-* at any depth.
std::function<bool(const std::string&)> nativeCopySkipFunc(std::string_view techStack) {
  std::vector<std::string> prefixes;
  for (auto p : nativeCopyExcludes(techStack)) {
    if (p.ends_with("/**")) p.resize(p.size() - 3);
    if (p.find('*') == std::string::npos) prefixes.push_back(p);
  }
  return [prefixes](const std::string& rel) {
    const auto slash = rel.rfind('/');
    // Any entry whose base name starts with "generated-" is skipped, at any depth.
    if (std::string_view(rel).substr(slash == std::string::npos ? 0 : slash + 1).starts_with("generated-")) {
      return true;
    }
    for (const auto& p : prefixes) {
      // The match ends on a path boundary: ".git" skips ".git/config" but not ".github".
      if (rel == p || rel.starts_with(p + "/")) return true;
    }
    return false;
  };
}

// Whether path, links resolved, lies below folder (links resolved too).
bool resolvesBelow(const std::string& folder, const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists, so a link cannot make an
  // outside folder look inside.
  const fs::path base = fs::weakly_canonical(core::FsPath(folder), ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(core::FsPath(path), ec);
  if (ec) return false;
  auto rel = target.lexically_relative(base);
  // folder itself ("." relative) does not count as below it.
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

std::string xcodeDestination(const std::string& workdir, std::string_view file) {
  auto project = discoverIOSProject(workdir);
  // An empty string means no destination, and callers skip it.
  if (!project || project->Scheme.empty()) return "";
  return files::Join(files::Join(project->Dir, project->Scheme), file);
}

}  // namespace

std::string nativeWhitelabelWorkdir(const core::DirEnv& dirs, const std::string& root, const std::string& variation) {
  // The same root and variation always give the same folder, so a working copy is reused between
  // runs. When hashing fails, a fixed fallback name is used for every root.
  auto digest = encoding::SHA256Hex(root);
  const std::string hash = digest ? digest->substr(0, 16) : std::string(16, '0');
  return files::Join(files::Join(nativeWhitelabelBase(dirs), hash), variation);
}

Result<void> copyTree(const std::string& source, const std::string& destination,
                      const std::function<bool(const std::string&)>& skip) {
  // top is cleaned so the root entry can be recognised by comparing e.path with it.
  const std::string top = core::CleanPath(core::HostPathStyle(), source);
  return files::Walk(top, [&](const files::Entry& e) -> Result<files::Step> {
    if (e.path == top) {
      // The root entry only creates destination; nothing is copied for it.
      if (auto r = files::MkdirAll(destination); !r) return Fail(r.error());
      return files::Step::Continue;
    }
    std::error_code ec;
    const std::string rel = core::GenericPathText(core::FsPath(e.path).lexically_relative(core::FsPath(top)));
    if (rel.empty() || rel.starts_with("..")) return Fail(Sprintf("rel %s: not below %s", e.path, top));
    // A skipped folder is not descended into; a skipped file is simply not copied.
    if (skip && skip(rel)) return e.kind == files::Kind::Dir ? files::Step::SkipDir : files::Step::Continue;
    const std::string target = files::Join(destination, rel);
    if (e.kind == files::Kind::Dir) {
      // A link in the way is removed before MkdirAll, so the folder is not made through it
      // somewhere else.
      if (auto r = removeLinkAt(target); !r) return Fail(r.error());
      if (auto r = files::MkdirAll(target); !r) return Fail(r.error());
    } else if (e.kind == files::Kind::Link) {
      // The link text is copied verbatim, relative or absolute, and never resolved. A removal
      // error at target is ignored, and create_symlink reports any conflict.
      const fs::path link = fs::read_symlink(core::FsPath(e.path), ec);
      if (ec) return Fail(files::PathError("readlink", e.path, ec));
      fs::remove(core::FsPath(target), ec);
      fs::create_symlink(link, core::FsPath(target), ec);
      if (ec) return Fail(files::PathError("symlink", target, ec));
    } else if (auto r = whitelabel::CopyFile(e.path, target); !r) {
      return Fail(r.error());
    }
    return files::Step::Continue;
  });
}

Result<void> copyNativeWorkdir(executil::Host& h, const std::string& root, const std::string& workdir,
                               const std::string& techStack) {
  const std::string base = nativeWhitelabelBase(h.Dirs());
  // The private folders are made before either copy path runs.
  if (auto r = makeNativeWorkdir(base, workdir); !r) return r;
  auto rsync = h.Find("rsync");
  // Without rsync, the fallback copy adds and overwrites but never deletes stale files in the
  // working copy.
  if (!rsync) return copyTree(root, workdir, nativeCopySkipFunc(techStack));
  // --delete removes files: only ever inside our own working copies.
  if (!resolvesBelow(base, workdir)) return Fail(Sprintf("working copy %s is not inside %s", workdir, base));
  const std::string sep(1, core::PathSeparator(core::HostPathStyle()));
  executil::Command cmd{.name = *rsync, .args = {"-a", "--delete"}};
  for (const auto& p : nativeCopyExcludes(techStack)) cmd.args.insert(cmd.args.end(), {"--exclude", p});
  // The trailing separators make rsync copy root's contents into workdir instead of making a
  // subfolder inside it.
  cmd.args.push_back(core::CleanPath(core::HostPathStyle(), root) + sep);
  cmd.args.push_back(core::CleanPath(core::HostPathStyle(), workdir) + sep);
  // stderr is merged into out so a failure message carries rsync's own output.
  cmd.err = executil::Stream::SameAsOut;
  auto done = h.Run(cmd);
  // When the command cannot be run at all, there is no output to add.
  if (!done) return Fail(Errorf("rsync: %w (%s)", done.error(), std::string()));
  if (!done->Ok()) return Fail(Errorf("rsync: %w (%s)", done->ExitError(), core::TrimSpace(done->out)));
  return {};
}

Result<iosProject> discoverIOSProject(const std::string& root) {
  std::vector<std::string> workspaces, projects;
  // ios is searched before root, so its finds come first and win front(); the root walk may list
  // the same bundles again after them.
  for (const std::string& dir : {files::Join(root, "ios"), root}) {
    if (!files::IsDir(dir)) continue;
    auto walked = files::Walk(dir, [&](const files::Entry& e) -> Result<files::Step> {
      const bool ws = e.name.ends_with(".xcworkspace"), proj = e.name.ends_with(".xcodeproj");
      if (!ws && !proj) return files::Step::Continue;
      const std::string rel = core::GenericPathText(core::FsPath(e.path).lexically_relative(core::FsPath(dir)));
      // Only bundles at most one slash deep count: "ios/App.xcodeproj" seen from root is kept,
      // "a/b/App.xcodeproj" is not.
      if (std::count(rel.begin(), rel.end(), '/') > 1) return files::Step::Continue;
      // Workspaces inside a project bundle, such as its project.xcworkspace, are not counted.
      if (ws && rel.find(".xcodeproj/") == std::string::npos) workspaces.push_back(e.path);
      if (proj) projects.push_back(e.path);
      return files::Step::Continue;
    });
    if (!walked) return Fail(walked.error());
  }
  iosProject out;
  std::string chosen;
  if (!workspaces.empty()) {
    chosen = out.Workspace = workspaces.front();
  } else if (!projects.empty()) {
    chosen = out.Project = projects.front();
  } else {
    return Fail("no Xcode project found (expected ios/*.xcodeproj or ios/*.xcworkspace)");
  }
  out.Dir = files::Parent(chosen);
  std::string base = core::PathBase(core::HostPathStyle(), chosen);
  // The extension is cut at the last dot: "App.xcworkspace" gives scheme "App"; a name that is
  // only ".xcodeproj" gives an empty scheme and fails below.
  base = base.substr(0, base.rfind('.'));
  out.Scheme = base;
  if (out.Scheme.empty()) return Fail("could not determine Xcode scheme");
  return out;
}

Result<void> writeGeneratedAppJSON(const std::string& destination, const std::string& variantJSON) {
  // variant.json is copied byte for byte as the generated app.json.
  return whitelabel::CopyFile(variantJSON, destination);
}

std::vector<std::string> nativeAppJSONDestinations(executil::Host& h, const std::string& workdir,
                                                   const std::string& techStack) {
  // The generated copy inside the working copy is always listed first.
  std::vector<std::string> out{files::Join(workdir, ".velmora/generated/app.json")};
  if (techStack == "native-android") {
    // The Android assets copy is listed only when a Gradle folder is found; iOS gets <project
    // folder>/<scheme>/app.json when a project is discovered.
    if (auto dir = nativeandroid::findAndroidGradleDir(h, workdir)) {
      out.push_back(files::Join(*dir, "app/src/main/assets/app.json"));
    }
  } else if (techStack == "native-ios") {
    if (auto dest = xcodeDestination(workdir, "app.json"); !dest.empty()) out.push_back(dest);
  }
  return out;
}

Result<void> copyGeneratedAppJSONIntoNativeResources(executil::Host& h, const std::string& workdir,
                                                     const std::string& generated, const std::string& techStack) {
  for (const auto& dest : nativeAppJSONDestinations(h, workdir, techStack)) {
    // The source is skipped, so the file is never copied onto itself.
    if (dest == generated) continue;
    if (auto r = whitelabel::CopyFile(generated, dest); !r) return r;
  }
  return {};
}

Result<void> copyVariantAssets(executil::Host& h, const std::string& workdir, const std::string& variantFolder,
                               const std::string& techStack) {
  const std::string assets = files::Join(variantFolder, "assets");
  // A variant without an assets folder copies nothing.
  if (!files::IsDir(assets)) return {};
  std::string dest;
  if (techStack == "native-android") {
    if (auto dir = nativeandroid::findAndroidGradleDir(h, workdir)) dest = files::Join(*dir, "app/src/main/assets");
  } else if (techStack == "native-ios") {
    dest = xcodeDestination(workdir, "assets");
  }
  if (dest.empty()) return {};
  // The assets go into the app: none that a link brings in from outside the variant.
  return copyTree(assets, dest, [&](const std::string& rel) {
    const std::string path = files::Join(assets, rel);
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(core::FsPath(path), ec)) &&
           !whitelabel::ReadableInsideVariant(variantFolder, path, h.Console());
  });
}

Result<void> applyGenericNativeVariant(executil::Host& h, const std::string& workdir, const std::string& variantFolder,
                                       const whitelabel::Variant& variant, const std::string& techStack) {
  const std::string name = variant.DisplayName();
  const std::string generated = files::Join(workdir, ".velmora/generated/app.json");
  // The generated app.json is written first because the next step copies from it.
  if (auto r = writeGeneratedAppJSON(generated, files::Join(variantFolder, "variant.json")); !r) return r;
  if (auto r = copyGeneratedAppJSONIntoNativeResources(h, workdir, generated, techStack); !r) return r;
  if (auto r = copyVariantAssets(h, workdir, variantFolder, techStack); !r) return r;
  const json::Value merged = variant.Merged();
  if (techStack == "native-ios") {
    if (auto r = whitelabel::PatchIOSBundleIDs(workdir, whitelabel::StringField(merged, {"ios_bundle_id"})); !r) {
      return r;
    }
    return whitelabel::PatchIOSDisplayName(workdir, name);
  }
  if (techStack == "native-android") {
    auto r = whitelabel::PatchAndroidIdentifiers(workdir, whitelabel::StringField(merged, {"android_bundle_id"}), name);
    if (!r) return r;
    // Icons are seeded only for Android.
    auto seeded = whitelabel::SeedIcons(workdir, variantFolder, "", h.Console());
    if (!seeded) return Fail(seeded.error());
  }
  return {};
}

Result<void> applyNativeWhitelabel(executil::Host& h, repo::Context& ctx, const std::string& variation) {
  const std::string stack = ctx.Config.techStack;
  // Other stacks return at once, leaving ctx untouched.
  if (stack != "native-android" && stack != "native-ios") return {};
  // Validates the id before any path is made from it.
  auto folder = whitelabel::ResolveVariantDir(ctx.Root, variation, h.Console());
  if (!folder) return Fail(folder.error());
  auto variant = whitelabel::LoadVariant(files::Join(*folder, "variant.json"));
  if (!variant) return Fail(variant.error());
  const std::string variantJSON = files::Join(*folder, "variant.json");
  // Written into the checkout before the copy, so the copy carries it along, since only
  // .velmora/variants is excluded.
  if (auto r = writeGeneratedAppJSON(files::Join(ctx.Root, ".velmora/generated/app.json"), variantJSON); !r) return r;
  output::Info(h.Console(), "Generated %s", ".velmora/generated/app.json");

  const std::string workdir = nativeWhitelabelWorkdir(h.Dirs(), ctx.Root, variation);
  output::Info(h.Console(), "Native %s Whitelabel \u2014 workdir %s", stack, workdir);
  // The copy is taken from ctx.Root while it is still the checkout.
  if (auto r = copyNativeWorkdir(h, ctx.Root, workdir, stack); !r) {
    return Fail(Errorf("copy native workdir: %w", r.error()));
  }
  if (auto r = applyGenericNativeVariant(h, workdir, *folder, *variant, stack); !r) return r;
  // Root is swapped only after every step has succeeded; each early return leaves it as the
  // checkout.
  ctx.Root = workdir;

  // The bundle id is only reported here, and nothing is printed when the field is empty.
  const json::Value merged = variant->Merged();
  if (stack == "native-ios") {
    if (auto id = whitelabel::StringField(merged, {"ios_bundle_id"}); !id.empty()) output::Info(h.Console(),
                                                                                                "iOS Bundle-ID: %s",
                                                                                                id);
  } else if (auto id = whitelabel::StringField(merged, {"android_bundle_id"}); !id.empty()) {
    output::Info(h.Console(), "Android applicationId: %s", id);
  }
  output::Info(h.Console(), "Native Whitelabel-Variation %s angewendet.", variation);
  return {};
}

}  // namespace vel::runlocal
