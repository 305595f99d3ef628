// Pieces of the package that its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/tools.h"

namespace vel::tools {

// The steps of the sops installer.
std::string installPlanDescription(const executil::Host& h);
// The release asset of this system ("sops-v3.9.4.exe", "sops-v3.9.4.linux.amd64", ...).
std::string sopsAssetName(const executil::Host& h, std::string_view version);
// VEL_SOPS_RELEASE_BASE_URL (default the project's release downloads), "/v<version>/", the asset.
std::string sopsReleaseURL(const executil::Host& h, std::string_view version);
// VEL_SOPS_SHA256 when not blank, else the digest published for the asset.
Result<std::string> expectedSopsDigest(const executil::Host& h, std::string_view asset);

}  // namespace vel::tools
