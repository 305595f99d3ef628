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
// "OpenBao address not configured — run: vel secrets login"
inline constexpr const char* kNoOpenbaoAddr = "secrets.no_openbao_addr";
Error ErrNoOpenbaoAddr();
// The session's address, else VAULT_ADDR of the environment, else the stored
// one; trimmed, one trailing "/" removed.
Result<std::string> openbaoAddrForSops(const executil::Host& h, const auth::CredentialStore& store,
                                       const Session& vault);
// The server sops may be pointed at (openbaoAddrForSops); none when there is
// neither a session nor any address, so sops runs with the caller's own
// environment and the tool adds no token.
Result<std::optional<std::string>> chosenOpenbaoServer(const executil::Host& h, const auth::CredentialStore& store,
                                                       const Session& vault);
// Whether a URI (or address) leads to the OpenBao server at addr: the same
// scheme and host (any case) and a path at or below addr's.
bool SameOpenbaoServer(std::string_view uri, std::string_view addr);

// From the parsed documents, aliases and merge keys followed, in every form
// sops reads: the values of every hc_vault_transit_uri and hc_vault (key
// groups) key, split at ",", trimmed.
Result<std::vector<std::string>> ConfigVaultURIs(std::string_view text);
// The vault_address values below a "sops" key (its hc_vault entries and key groups).
Result<std::vector<std::string>> MetadataVaultAddresses(std::string_view text);
// Refuse unless every server the configuration (or a SOPS file's metadata)
// names is the one at addr; `where` names the file in the message. A
// document that cannot be read is refused too.
Result<void> CheckConfigServers(std::string_view text, std::string_view where, std::string_view addr);
Result<void> CheckMetadataServers(std::string_view text, std::string_view where, std::string_view addr);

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
Result<SopsConfig> resolveSopsConfigPath(const executil::Host& h, const auth::CredentialStore& store,
                                         const Session& vault, const std::string& root);

// --- runs (sops.cpp)

struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::string dir;  // the sops root
  std::vector<std::string> env;  // the session's VAULT_ variables
  SopsConfig config;
};
Result<Invocation> prepareSopsInvocation(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                         const std::string& path, const std::vector<std::string>& flags);
// sops --encrypt --in-place ("encrypt %s: %w") for a caller that keeps the
// file's earlier bytes, and their journal, itself.
Result<void> encryptInPlaceKept(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                const std::string& path);
// Writes the plaintext over the file and has sops encrypt it; the file's
// earlier bytes are journaled first and put back when either step fails or
// is stopped. An encryption failure reads "<failure> <base name>: <cause>"
// (the cause alone when failure is empty).
Result<void> encryptPlaintextOver(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                  const std::string& path, std::string earlier, std::string_view plaintext,
                                  std::string_view failure);
// Absolute, cleaned.
Result<std::string> absolutePath(const core::Context& ctx, const std::string& path);
// Standard output collected; a failure reads as sops's trimmed standard error.
Result<std::string> runSopsOutput(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                                  const std::string& path, const std::vector<std::string>& flags);
// The console attached; the run's error unchanged.
Result<void> runSopsOnFile(executil::Host& h, const auth::CredentialStore& store, const Session& vault,
                           const std::string& path, const std::vector<std::string>& flags);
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
long long CurrentPid();
// The process has ended (or never was); a live process of another user counts as alive.
bool ProcessGone(long long pid);
// A folder of the user's own: a real folder (no link), the user's, and not
// writable by anyone else (on Windows: a folder that is no link).
Result<void> CheckOwnFolder(const std::string& path);

// Who wrote a journal, so that a process that took over its id later is not
// taken for it: the process id, its start time and, on Linux, the boot's id
// and the pid namespace (on Windows the creation time alone tells processes apart).
struct ProcessIdentity {
  long long pid = 0;
  std::string start, boot, ns;
};
ProcessIdentity SelfIdentity();
// The identity of the process with that id, as this process sees it; nullopt when it has ended.
std::optional<ProcessIdentity> IdentityOf(long long pid);
// Running: that very process still runs. Ended: it ended (its id may now be
// another's, or the system was started again). Unknown: it ran in another pid
// namespace, where its id means nothing here.
enum class OwnerState { Running, Ended, Unknown };
OwnerState StateOf(const ProcessIdentity& owner);
// For a journal without an identity: the process with that id runs and was
// started no later than the journal was written (seconds since 1970).
bool RunsSince(long long pid, long long writtenAt);
// The path is a symbolic link (a junction or other reparse point on Windows); not followed.
bool IsLinkEntry(const std::string& path);
// Which file the path names, not followed: its device and inode with its
// birth time where the file system keeps one (on Windows the volume's serial
// and the file's index). A file rewritten in place keeps it; one put there
// anew (a checkout, a pull, a rename over it) gets another. Empty when unknown.
std::string FileIdentity(const std::string& path);
// The command that deletes the file, for the developer to run in their shell.
std::string RemoveCommand(const std::string& path);
// The first symbolic link on the way from the file up to the repository's top
// level (the nearest folder holding .git that is no link), the file itself
// included; outside a repository up to the sops root. Links above that are
// the developer's own layout. nullopt when there is none.
std::optional<std::string> LinkOnSecretsPath(const core::Context& ctx, const std::string& path);

// --- what a stopped run leaves (recovery.cpp)

// The decrypted copies' folders in the temporary folder: the prefix, the
// owner's process id, "-", then a random part.
inline constexpr const char* kDecryptedPrefix = "vel-sops-decrypt-";
std::string DecryptedCopyPrefix();
// "<user cache folder of dirs>/vel/sops-journal", made 0700 and checked as the user's own.
Result<std::string> JournalDir(const core::DirEnv& dirs, bool create);

// The earlier bytes of a secrets file, kept in the journal folder (0600)
// before the file is rewritten with plaintext or handed to sops, so that a
// run killed before it could put them back has them put back by the next
// one. The journal goes when this object does, unless a Restore failed.
class FileJournal {
 public:
  FileJournal() = default;
  ~FileJournal();
  FileJournal(FileJournal&& o) noexcept;
  FileJournal& operator=(FileJournal&& o) noexcept;
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;

  // The journal goes to the journal folder of dirs. left: what the run is
  // about to leave in the file (the plaintext it writes; by default the bytes
  // themselves, which sops is handed as they are), kept as a digest.
  static Result<FileJournal> Begin(const core::Context& ctx, const core::DirEnv& dirs, const std::string& path,
                                   std::string bytes,
                                   std::optional<std::string_view> left = std::nullopt);
  // The earlier bytes written back; when that fails the journal stays for the next run.
  Result<void> Restore();
  const std::string& Bytes() const { return bytes_; }

 private:
  FileJournal(std::string journal, std::string path, std::string bytes)
      : journal_(std::move(journal)), path_(std::move(path)), bytes_(std::move(bytes)) {}
  void Drop();
  std::string journal_, path_, bytes_;
};
// The journal file's content: header lines (the path, the digest of what the
// run leaves in the file, the earlier bytes' length and digest, the owner),
// a blank line, the earlier bytes.
// file: the secrets file's FileIdentity when the run began.
std::string EncodeJournal(std::string_view path, std::string_view bytes, std::string_view left,
                          const ProcessIdentity& owner, std::string_view file = {});
// A journal read back. version 1: the earlier format (a header line with the
// lengths, the path, the bytes), without digest or owner.
struct JournalRecord {
  int version = 2;
  std::string path;
  std::optional<std::string> earlier;  // nullopt: the header is whole, the bytes are not
  std::string leftDigest;              // hexadecimal SHA-256; empty in version 1
  std::optional<ProcessIdentity> owner;
  std::string file;  // FileIdentity of the secrets file; empty when not recorded
};
// nullopt when not even the header can be read.
std::optional<JournalRecord> ReadJournal(std::string_view text);
// The path and the earlier bytes of a whole journal; nullopt for anything else.
std::optional<std::pair<std::string, std::string>> DecodeJournal(std::string_view text);
// sops's unfinished write: empty, or encrypted values without the complete
// metadata block that sops writes last.
bool IsUnfinishedSopsWrite(std::string_view text);
// A document sops wrote whole: its metadata block with the MAC and version,
// and the final line break.
bool IsWholeSopsWrite(std::string_view text);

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
