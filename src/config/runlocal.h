// The repository's platform-generated settings, .velmora/run-local.json.
// Only read by the tool; the platform writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/record.h"

namespace vel::config {

// The file, relative to the repository root, as error texts name it.
inline constexpr std::string_view kRunLocalPath = ".velmora/run-local.json";

// Local ports; 0 means "not configured" (stride 0 means 20, mobileSlots 0 means 4).
struct Ports {
  int web = 0;
  int appPortBase = 0;
  int stride = 0;
  int mobileSlots = 0;
  int backendApi = 0;
  int homepage = 0;
};
VEL_JSON_FIELDS(Ports, VEL_FIELD("web", web, Always), VEL_FIELD("appPortBase", appPortBase, Always),
                VEL_FIELD("stride", stride, Always), VEL_FIELD("mobileSlots", mobileSlots, Always),
                VEL_FIELD("backendApi", backendApi, Always), VEL_FIELD("homepage", homepage, Always))

struct WhitelabelConfig {
  bool enabled = false;
  bool perVariant = false;
};
VEL_JSON_FIELDS(WhitelabelConfig, VEL_FIELD("enabled", enabled, Always), VEL_FIELD("perVariant", perVariant, Always))

struct MobileConfig {
  std::string defaultTarget;
  json::List<std::string> targets;
  bool hasIos = false;
  bool hasAndroid = false;
  bool hasMacos = false;
  bool hasWindows = false;
  bool hasLinux = false;
  bool hasWeb = false;
};
VEL_JSON_FIELDS(MobileConfig, VEL_FIELD("defaultTarget", defaultTarget, Always), VEL_FIELD("targets", targets, Always),
                VEL_FIELD("hasIos", hasIos, Always), VEL_FIELD("hasAndroid", hasAndroid, Always),
                VEL_FIELD("hasMacos", hasMacos, Always), VEL_FIELD("hasWindows", hasWindows, Always),
                VEL_FIELD("hasLinux", hasLinux, Always), VEL_FIELD("hasWeb", hasWeb, Always))

struct BackendConfig {
  std::string projectName;
  bool needsDocker = false;
};
VEL_JSON_FIELDS(BackendConfig, VEL_FIELD("projectName", projectName, Always),
                VEL_FIELD("needsDocker", needsDocker, Always))

struct PrecommitConfig {
  json::List<std::string> protectedGlobs;
};
VEL_JSON_FIELDS(PrecommitConfig, VEL_FIELD("protectedGlobs", protectedGlobs, Always))

struct ExpoConfig {
  bool firebaseEnabled = false;
  bool hasIos = false;
  bool hasAndroid = false;
  bool hasWeb = false;
};
VEL_JSON_FIELDS(ExpoConfig, VEL_FIELD("firebaseEnabled", firebaseEnabled, Always), VEL_FIELD("hasIos", hasIos, Always),
                VEL_FIELD("hasAndroid", hasAndroid, Always), VEL_FIELD("hasWeb", hasWeb, Always))

struct RunLocal {
  int version = 0;
  std::string projectId;
  std::string repoId;
  std::string displayName;
  std::string category;
  std::string techStack;
  Ports ports;
  WhitelabelConfig whitelabel;
  std::optional<MobileConfig> mobile;
  std::optional<BackendConfig> backend;
  json::List<std::string> envFiles;
  PrecommitConfig precommit;
  std::optional<ExpoConfig> expo;
};
VEL_JSON_FIELDS(RunLocal, VEL_FIELD("version", version, Always), VEL_FIELD("projectId", projectId, Always),
                VEL_FIELD("repoId", repoId, Always), VEL_FIELD("displayName", displayName, Always),
                VEL_FIELD("category", category, Always), VEL_FIELD("techStack", techStack, Always),
                VEL_FIELD("ports", ports, Always), VEL_FIELD("whitelabel", whitelabel, Always),
                VEL_FIELD("mobile", mobile, Nullable), VEL_FIELD("backend", backend, Nullable),
                VEL_FIELD("envFiles", envFiles, Always), VEL_FIELD("precommit", precommit, Always),
                VEL_FIELD("expo", expo, Nullable))

// Reads <root>/.velmora/run-local.json. A version of 0 (or none) reads as 1.
Result<RunLocal> LoadRunLocal(std::string_view root);

}  // namespace vel::config
