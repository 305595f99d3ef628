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
#define VEL_CONFIG_PORTS_MEMBERS(X) \
  X(int, web, Always)               \
  X(int, appPortBase, Always)       \
  X(int, stride, Always)            \
  X(int, mobileSlots, Always)       \
  X(int, backendApi, Always)        \
  X(int, homepage, Always)
// Each record below passes one member list to both VEL_JSON_MEMBERS and VEL_JSON_RECORD, so a
// member added to the list lands in the fields and in the record description together.
struct Ports {
  VEL_JSON_MEMBERS(VEL_CONFIG_PORTS_MEMBERS)
};
// Takes the same list as the struct above, so the fields and their JSON description cannot drift
// apart.
VEL_JSON_RECORD(Ports, VEL_CONFIG_PORTS_MEMBERS)

#define VEL_CONFIG_WHITELABEL_CONFIG_MEMBERS(X) \
  X(bool, enabled, Always)                      \
  X(bool, perVariant, Always)
struct WhitelabelConfig {
  // Two flags: whether whitelabelling is on, and whether it is per variant.
  VEL_JSON_MEMBERS(VEL_CONFIG_WHITELABEL_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(WhitelabelConfig, VEL_CONFIG_WHITELABEL_CONFIG_MEMBERS)

#define VEL_CONFIG_MOBILE_CONFIG_MEMBERS(X)   \
  X(std::string, defaultTarget, Always)       \
  X(json::List<std::string>, targets, Always) \
  X(bool, hasIos, Always)                     \
  X(bool, hasAndroid, Always)                 \
  X(bool, hasMacos, Always)                   \
  X(bool, hasWindows, Always)                 \
  X(bool, hasLinux, Always)                   \
  X(bool, hasWeb, Always)
struct MobileConfig {
  // The default target, the list of targets, and one flag for each platform the mobile project
  // has.
  VEL_JSON_MEMBERS(VEL_CONFIG_MOBILE_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(MobileConfig, VEL_CONFIG_MOBILE_CONFIG_MEMBERS)

#define VEL_CONFIG_BACKEND_CONFIG_MEMBERS(X) \
  X(std::string, projectName, Always)        \
  X(bool, needsDocker, Always)
struct BackendConfig {
  // The backend's project name and whether it needs Docker.
  VEL_JSON_MEMBERS(VEL_CONFIG_BACKEND_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(BackendConfig, VEL_CONFIG_BACKEND_CONFIG_MEMBERS)

#define VEL_CONFIG_PRECOMMIT_CONFIG_MEMBERS(X)       \
  X(json::List<std::string>, protectedGlobs, Always)
struct PrecommitConfig {
  // protectedGlobs is the repository's own list, which the pre-commit gate uses instead of
  // DefaultProtectedGlobs when the configuration names one.
  VEL_JSON_MEMBERS(VEL_CONFIG_PRECOMMIT_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(PrecommitConfig, VEL_CONFIG_PRECOMMIT_CONFIG_MEMBERS)

#define VEL_CONFIG_EXPO_CONFIG_MEMBERS(X) \
  X(bool, firebaseEnabled, Always)        \
  X(bool, hasIos, Always)                 \
  X(bool, hasAndroid, Always)             \
  X(bool, hasWeb, Always)
struct ExpoConfig {
  // Whether Firebase is enabled, and which of the three platforms the Expo project has.
  VEL_JSON_MEMBERS(VEL_CONFIG_EXPO_CONFIG_MEMBERS)
};
VEL_JSON_RECORD(ExpoConfig, VEL_CONFIG_EXPO_CONFIG_MEMBERS)

#define VEL_CONFIG_RUN_LOCAL_MEMBERS(X)              \
  X(int, version, Always)                            \
  X(std::string, projectId, Always)                  \
  X(std::string, repoId, Always)                     \
  X(std::string, displayName, Always)                \
  X(std::string, category, Always)                   \
  X(std::string, techStack, Always)                  \
  X(Ports, ports, Always)                            \
  X(WhitelabelConfig, whitelabel, Always)            \
  X(std::optional<MobileConfig>, mobile, Nullable)   \
  X(std::optional<BackendConfig>, backend, Nullable) \
  X(json::List<std::string>, envFiles, Always)       \
  X(PrecommitConfig, precommit, Always)              \
  X(std::optional<ExpoConfig>, expo, Nullable)
struct RunLocal {
  // mobile, backend and expo are std::optional and marked Nullable, so a file can carry any of
  // these sections or none; ports, whitelabel and precommit are plain values.
  VEL_JSON_MEMBERS(VEL_CONFIG_RUN_LOCAL_MEMBERS)
};
// Describes RunLocal for JSON with the same member list as its fields; LoadRunLocal decodes
// through it.
VEL_JSON_RECORD(RunLocal, VEL_CONFIG_RUN_LOCAL_MEMBERS)

// Reads <root>/.velmora/run-local.json. A version of 0 (or none) reads as 1.
Result<RunLocal> LoadRunLocal(std::string_view root);

}  // namespace vel::config
