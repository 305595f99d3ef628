// One local run: the env stage, the repository lines, the variation, the
// tool versions, and the runner of the tech stack.
#include <string>
#include <vector>

#include "config/runlocal.h"
#include "core/format.h"
#include "executil/host.h"
#include "nativeandroid/nativeandroid.h"
#include "output/output.h"
#include "repo/repo.h"
#include "runlocal/native_whitelabel.h"
#include "runlocal/runlocal.h"
#include "whitelabel/whitelabel.h"

namespace vel::runlocal {
namespace {

// Only ports above zero are printed. The mobile default target is printed only when there is a
// mobile block.
void logRepoContext(std::ostream& err, const config::RunLocal& c) {
  output::Info(err, "Repository: %s (%s)", c.displayName, c.repoId);
  output::Info(err, "Category: %s | Tech stack: %s | Project: %s", c.category, c.techStack, c.projectId);
  if (c.ports.backendApi > 0) output::Info(err, "Backend API port: %d", c.ports.backendApi);
  if (c.ports.web > 0) output::Info(err, "Web port: %d", c.ports.web);
  if (c.ports.homepage > 0) output::Info(err, "Homepage port: %d", c.ports.homepage);
  if (c.mobile) output::Info(err, "Mobile default target: %s", c.mobile->defaultTarget);
}

// A refusal ends the tool with status 1, like an argument error.
Result<void> validateVariationArg(const config::RunLocal& c, const std::string& variation) {
  // An empty variation always passes, even in a non-whitelabel repository. The enabled check comes
  // before the per-variant check, so a non-whitelabel repository always gets the first message.
  if (variation.empty()) return {};
  if (!c.whitelabel.enabled) return Fail(bootstrap::FatalError("--variation is not available in non-whitelabel projects"));
  if (!c.whitelabel.perVariant) return Fail(bootstrap::FatalError("--variation is only allowed in per-variant repositories"));
  return {};
}

// The steps run in order: the scripts (which also validate the id and export it), then the local
// white-label copy, then the native step. The first failure stops the rest. repository is mutable
// only for applyNativeWhitelabel.
Result<void> handleWhitelabel(Machine& m, repo::Context& repository, const std::string& variation) {
  output::Info(m.Host().Console(), "Applying whitelabel variation %s...", variation);
  const std::string& stack = repository.Config.techStack;
  if (auto r = ApplyWhitelabelScripts(m.Host(), repository.Root, variation, stack); !r) return r;
  if (auto r = whitelabel::ApplyLocal(repository.Root, variation, stack, m.Host().Console()); !r) return r;
  return applyNativeWhitelabel(m.Host(), repository, variation);
}

// The stack is matched by exact string. native-ios needs nothing but the request, because it only
// refuses. native-android receives the device preparation and the root instead of the whole
// Machine.
Result<void> dispatch(Machine& m, repo::Context& repository, const RunRequest& request) {
  const std::string& stack = repository.Config.techStack;
  if (stack == "hugo") return runHugo(m, repository, request);
  if (stack == "astro") return runAstro(m, repository, request);
  if (stack == "nestjs") return runNestJS(m, repository, request);
  if (stack == "nextjs") return runNextJS(m, repository, request);
  if (stack == "fastapi") return runFastAPI(m, repository, request);
  if (stack == "flutter") return runFlutter(m, repository, request);
  if (stack == "laravel") return runLaravel(m, repository, request);
  if (stack == "native-ios") return runNativeIOS(request);
  if (stack == "native-android") return nativeandroid::runNativeAndroid(m.prep, repository.Root, stack, request);
  if (stack == "react-native-expo") return runExpo(m, repository, request);
  return Fail(Sprintf("unsupported tech stack: %s", stack));
}

}  // namespace

Result<void> Run(Machine& m, repo::Context& repository, RunRequest request) {
  // An empty Env means the "local" stage. Env files are resolved before anything is logged, so a
  // bad stage fails silently apart from its error.
  const std::string stage = request.Env.empty() ? "local" : request.Env;
  auto files = ResolveEnvFiles(stage, repository.Config.envFiles);
  if (!files) return Fail(files.error());
  logRepoContext(m.Host().Console(), repository.Config);
  output::Info(m.Host().Console(), "Environment: %s", stage);
  // Variation validation comes after the repository lines are logged, and the white-label step
  // runs before the tool versions are checked.
  if (auto ok = validateVariationArg(repository.Config, request.Variation); !ok) return ok;
  if (!request.Variation.empty()) {
    if (auto r = handleWhitelabel(m, repository, request.Variation); !r) return r;
  }
  if (auto r = bootstrap::EnsureToolVersions(m.ws, repository.Root); !r) return r;
  // request is a copy, and it is filled in here so runners see the resolved stage (for example
  // "local" rather than empty) and its files.
  request.Env = stage;
  request.EnvFiles = *files;
  return dispatch(m, repository, request);
}

}  // namespace vel::runlocal
