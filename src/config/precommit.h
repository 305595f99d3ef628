// The paths the platform generates and owns in a repository, which the
// pre-commit gate keeps commits from touching unless the repository's
// configuration names its own list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel::config {

// Glob patterns over "/"-separated paths relative to the top level, for the
// repository's category and tech stack (compared exactly).
std::vector<std::string> DefaultProtectedGlobs(std::string_view category, std::string_view techStack);
// The patterns without every entry that is exactly ".velmora/**", in their order.
std::vector<std::string> WithoutVelmoraGlob(const std::vector<std::string>& patterns);

}  // namespace vel::config
