/*
 * Reads the run-local file under a repository root and decodes it into RunLocal, with error texts
 * that name the file by its relative path.
 */
#include "config/runlocal.h"

#include "core/format.h"
#include "core/fsutil.h"
#include "json/record_impl.h"

namespace vel::config {

VEL_JSON_CODEC(Ports)
VEL_JSON_CODEC(WhitelabelConfig)
VEL_JSON_CODEC(MobileConfig)
VEL_JSON_CODEC(BackendConfig)
VEL_JSON_CODEC(PrecommitConfig)
VEL_JSON_CODEC(ExpoConfig)
VEL_JSON_CODEC(RunLocal)

Result<RunLocal> LoadRunLocal(std::string_view root) {
  std::string path = core::JoinPath(core::JoinPath(root, ".velmora"), "run-local.json");
  auto data = core::ReadFile(path);
  if (!data) {
    // A missing file gets its own message that names what to do; any other read failure is passed
    // on as the cause of a "read" error.
    if (data.error().Is(core::kNotExist)) {
      return Fail(Sprintf("missing %s \u2014 re-deploy the Velmora project or run terraform apply", kRunLocalPath));
    }
    return Fail(Errorf("read %s: %w", kRunLocalPath, data.error()));
  }
  auto rl = json::Unmarshal<RunLocal>(*data);
  if (!rl) return Fail(Errorf("parse %s: %w", kRunLocalPath, rl.error()));
  if (rl->version == 0) rl->version = 1;
  return rl;
}

}  // namespace vel::config
