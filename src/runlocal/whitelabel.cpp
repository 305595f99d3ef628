/*
 * Runs a repository's white-label bash scripts for one variation. ApplyWhitelabelScripts validates
 * the id, exports it with the root and tech stack into the host environment, then picks which
 * scripts to run according to whether the generated-content script exists. runScript treats an
 * absent path as success and runs anything present with bash in the root.
 */
#include "core/fileview.h"
#include "executil/host.h"
#include "output/output.h"
#include "runlocal/runlocal.h"
#include "whitelabel/whitelabel.h"

namespace vel::runlocal {
namespace {

Result<void> runScript(executil::Host& host, const std::string& root, const std::string& script,
                       const std::string& variation) {
  // A missing script is a success. A directory at the path also passes this check and is handed to
  // bash.
  if (!host.Files().IsFile(script) && !host.Files().IsDir(script)) return {};
  output::Info(host.Console(), "Running %s", script);
  return host.Interactive({}, "bash", {script, variation}, root, {});
}

}  // namespace

Result<void> ApplyWhitelabelScripts(executil::Host& host, const std::string& root, const std::string& variation,
                                    const std::string& techStack) {
  // The scripts build paths from the id: only a single path segment goes to them.
  if (auto valid = whitelabel::ValidateVariantID(variation); !valid) return valid;
  host.Env().Setenv("VARIATION_ID", variation);
  host.Env().Setenv("REPO_ROOT", root);
  if (!techStack.empty()) host.Env().Setenv("TECH_STACK", techStack);

  const std::string create = host.Join({root, "dev-scripts", "create-whitelabel-variation.sh"});
  const std::string generated = host.Join({root, "dev-scripts", "copy-whitelabel-content-generated.sh"});
  const std::string custom = host.Join({root, "dev-scripts", "custom", "copy-whitelabel-content-custom.sh"});
  // Without the generated script, only the create script runs and the custom one is skipped. With
  // it, the generated script runs and then the custom one, and the create script is not run.
  if (!host.Files().IsFile(generated) && !host.Files().IsDir(generated)) {
    return runScript(host, root, create, variation);
  }
  if (auto r = runScript(host, root, generated, variation); !r) return r;
  return runScript(host, root, custom, variation);
}

}  // namespace vel::runlocal
