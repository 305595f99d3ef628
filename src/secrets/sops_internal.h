// Inside the sops driver: the pieces the operations are built from, open to
// the package's tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/privdir.h"
#include "secrets/sops.h"

namespace vel::yaml {
struct Node;
}

namespace vel::secrets::internal {

inline constexpr const char* kTransitKeyPath = "/v1/transit/keys/gitops-sops";

// --- configuration (sops_config.cpp)

// The URIs of the hc_vault_transit_uri lines, in order (also "- hc_vault_transit_uri:" list items).
std::vector<std::string> TransitURIs(std::string_view text);
// Empty after trimming, beginning with "/" or without "://".
bool transitURINeedsPatch(std::string_view uri);
// Every hc_vault_transit_uri line pointed at addr + the transit key path.
Result<std::string> patchSopsConfigContent(std::string_view text, std::string_view addr);
// The session's address, else VAULT_ADDR of the environment, else the stored
// one; trimmed, one trailing "/" removed.
Result<std::string> openbaoAddrForSops(const executil::Host& h, const Session& vault);
// Whether a URI (or address) leads to the OpenBao server at addr: the same
// scheme and host (any case) and a path at or below addr's.
bool SameOpenbaoServer(std::string_view uri, std::string_view addr);
// The vault_address values named anywhere in a SOPS file's text.
std::vector<std::string> VaultAddressesIn(std::string_view text);

// The configuration one sops run gets: the repository's .sops.yaml, or a
// patched copy made for this run alone and removed with this object.
class SopsConfig {
 public:
  SopsConfig() = default;
  SopsConfig(std::string path, bool owned) : path_(std::move(path)), owned_(owned) {}
  ~SopsConfig();
  SopsConfig(SopsConfig&& o) noexcept;
  SopsConfig& operator=(SopsConfig&& o) noexcept;
  SopsConfig(const SopsConfig&) = delete;
  SopsConfig& operator=(const SopsConfig&) = delete;

  const std::string& Path() const { return path_; }
  bool IsCopy() const { return owned_; }

 private:
  std::string path_;
  bool owned_ = false;
};
// The sops root's base name with every blank replaced by "_".
std::string ConfigCopyName(std::string_view root);
Result<SopsConfig> resolveSopsConfigPath(const executil::Host& h, const Session& vault, const std::string& root);

// --- runs (sops.cpp)

struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::string dir;  // the sops root
  std::vector<std::string> env;  // the session's VAULT_ variables
  SopsConfig config;
};
Result<Invocation> prepareSopsInvocation(executil::Host& h, const Session& vault, const std::string& path,
                                         const std::vector<std::string>& flags);
// Standard output collected; a failure reads as sops's trimmed standard error.
Result<std::string> runSopsOutput(executil::Host& h, const Session& vault, const std::string& path,
                                  const std::vector<std::string>& flags);
// The console attached; the run's error unchanged.
Result<void> runSopsOnFile(executil::Host& h, const Session& vault, const std::string& path,
                           const std::vector<std::string>& flags);
// EDITOR, else VISUAL (values without a word count as unset), else nano when
// it is on PATH, else vi; split at white space.
std::vector<std::string> editorCommand(const executil::Host& h);

// --- private folders (core/privdir.h)

// A new folder named prefix + a random part inside parent, mode 0700, made
// so that no existing folder is ever taken over.
using core::MakePrivateDir;
// Removes the folder and everything in it; errors are ignored.
using core::RemoveTree;
// Writes the exact bytes back; on failure the error names the path loudly.
Result<void> RestoreBytes(const std::string& path, std::string_view bytes);

// --- plaintext repair (sops_fix.cpp)

bool IsSecretFieldName(std::string_view key);

// One step of a field path: a mapping key, or a sequence item's position.
struct PathStep {
  std::string key;
  std::optional<std::size_t> index;
  bool operator==(const PathStep&) const = default;
};
using FieldPath = std::vector<PathStep>;
// The steps joined with "." (items as "[i]").
std::string DisplayPath(const FieldPath& path);
using FieldTable = std::vector<std::pair<FieldPath, std::string>>;

void removeAllSecretFields(yaml::Node* node, const FieldPath& path, FieldTable& table);
void setYAMLPath(yaml::Node& root, const FieldPath& path, const std::string& text);
// Encrypted values outside the secret fields and the sops block, which the
// repair would drop with the metadata: the display path of the first one.
std::optional<std::string> StrayEncryptedValue(const yaml::Node& root);

}  // namespace vel::secrets::internal
