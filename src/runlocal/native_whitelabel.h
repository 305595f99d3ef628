// The working copy of a native app's white-label run: the repository
// mirrored into <temp>/vel-native-whitelabel-<uid>/<hash>/<variation> (a
// folder of the user's alone, kept between runs), the variant applied there,
// and the run's root swapped for it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "repo/repo.h"

namespace vel::core {
struct DirEnv;
}
namespace vel::executil {
class Host;
}
namespace vel::whitelabel {
struct Variant;
}

namespace vel::runlocal {

// For "native-android" and "native-ios" (nothing for other stacks): the
// generated app.json in the checkout, the copy, the variant applied to it,
// and ctx.Root the copy. On failure the root stays the checkout.
Result<void> applyNativeWhitelabel(executil::Host& h, repo::Context& ctx, const std::string& variation);

// The first 16 hex digits of the root's SHA-256 name the repository's folder,
// in the temporary folder of dirs.
std::string nativeWhitelabelWorkdir(const core::DirEnv& dirs, const std::string& root, const std::string& variation);
// Makes the working copy's folders below the temporary folder of h's
// environment (each the user's alone, none a link; else refused), then
// rsync -a --delete when it is on PATH, else a copy that only adds and overwrites.
Result<void> copyNativeWorkdir(executil::Host& h, const std::string& root, const std::string& workdir,
                               const std::string& techStack);
// skip gets the path relative to source with forward slashes; links are
// recreated with their own text, and a link below destination where a folder
// goes is replaced, not written through.
Result<void> copyTree(const std::string& source, const std::string& destination,
                      const std::function<bool(const std::string&)>& skip);

struct iosProject {
  std::string Dir;
  std::string Workspace;  // empty when a project bundle was chosen
  std::string Project;    // empty when a workspace was chosen
  std::string Scheme;
};
// The first workspace, else project bundle, at most one level below ios, then root.
Result<iosProject> discoverIOSProject(const std::string& root);

Result<void> applyGenericNativeVariant(executil::Host& h, const std::string& workdir, const std::string& variantFolder,
                                       const whitelabel::Variant& variant, const std::string& techStack);
Result<void> writeGeneratedAppJSON(const std::string& destination, const std::string& variantJSON);
std::vector<std::string> nativeAppJSONDestinations(executil::Host& h, const std::string& workdir,
                                                   const std::string& techStack);
Result<void> copyGeneratedAppJSONIntoNativeResources(executil::Host& h, const std::string& workdir,
                                                     const std::string& generated, const std::string& techStack);
Result<void> copyVariantAssets(executil::Host& h, const std::string& workdir, const std::string& variantFolder,
                               const std::string& techStack);

}  // namespace vel::runlocal
