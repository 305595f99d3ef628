/*
 * Builds the default protected-glob list for a repository's category and tech stack, and removes
 * the .velmora glob from a list.
 */
#include "config/precommit.h"

#include <algorithm>

namespace vel::config {

std::vector<std::string> DefaultProtectedGlobs(std::string_view category, std::string_view techStack) {
  // Gitops repositories get only these three globs and none of the env files.
  if (category == "gitops") return {".gitlab-ci.yml", ".velmora/**", ".sops.yaml"};
  std::vector<std::string> globs = {
      ".gitlab-ci.yml",           ".velmora/**",           "env/*.generated.env",   "env/local.generated.env",
      "env/shared.generated.env", "env/dev.generated.env", "env/prod.generated.env",
  };
  // Only apps on react-native-expo or flutter add the Firebase files: ("apps", "flutter") gives 10
  // globs, while ("apps", "react") keeps the 7 above.
  if (category == "apps" && (techStack == "react-native-expo" || techStack == "flutter")) {
    globs.insert(globs.end(), {"GoogleService-Info.plist", "google-services.json", "assets/firebase/**"});
  }
  return globs;
}

std::vector<std::string> WithoutVelmoraGlob(const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  // copy_if keeps the order and drops every exact match; an empty input gives an empty list.
  std::copy_if(patterns.begin(), patterns.end(), std::back_inserter(kept),
               [](const std::string& p) { return p != ".velmora/**"; });
  return kept;
}

}  // namespace vel::config
