// The per-user credentials file, the stage profiles and the credentials of one command.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fsutil.h"
#include "json/record.h"

namespace vel::core {
struct Context;
}

namespace vel::auth {

extern const std::string DefaultBackendURL;

inline constexpr const char* kCredentialsFile = "gitops-sops-credentials.json";
inline constexpr const char* kProfilesFile = "profiles.json";
// The outcome of a refresh, kept before either state file changes (see keepRefresh).
inline constexpr const char* kRefreshFile = "token-refresh.json";

// Where a resolved record's tokens were stored, and which other stored records
// held the same refresh token when it was read: the copies of one sign-in,
// which a refresh moves together. Not part of the file.
struct CredentialSource {
  enum class Kind { None, File, Profile };
  Kind kind = Kind::None;
  std::string profile;
  bool fileCopy = false;
  std::vector<std::string> profileCopies;
};

// One sign-in's members, as the credentials file (the first rule) and a stage profile (the
// second) write them: the file always names its backend and organization.
#define VEL_AUTH_SIGNIN_MEMBERS(X, RULE)                          \
  X(std::string, backendUrl, RULE(Always, SkipEmpty))             \
  X(std::string, accessToken, SkipEmpty)                          \
  X(std::string, refreshToken, SkipEmpty)                         \
  X(std::string, apiKey, SkipEmpty)                               \
  X(std::string, organizationId, RULE(Always, SkipEmpty))         \
  X(std::string, organizationSlug, RULE(Always, SkipEmpty))       \
  X(std::string, openbaoAddr, SkipEmpty)                          \
  X(std::string, openbaoToken, SkipEmpty)                         \
  X(std::string, openbaoNamespace, SkipEmpty)                     \
  X(std::string, tokenExpiresAt, SkipEmpty)
#define VEL_AUTH_FILE_RULE_(file, profile) file
#define VEL_AUTH_PROFILE_RULE_(file, profile) profile
#define VEL_AUTH_CREDENTIALS_MEMBERS(X) VEL_AUTH_SIGNIN_MEMBERS(X, VEL_AUTH_FILE_RULE_)
#define VEL_AUTH_PROFILE_MEMBERS(X) VEL_AUTH_SIGNIN_MEMBERS(X, VEL_AUTH_PROFILE_RULE_)

struct StoredCredentials {
  VEL_JSON_MEMBERS(VEL_AUTH_CREDENTIALS_MEMBERS)

  CredentialSource source;  // not written
};
VEL_JSON_RECORD(StoredCredentials, VEL_AUTH_CREDENTIALS_MEMBERS)

struct Profile {
  VEL_JSON_MEMBERS(VEL_AUTH_PROFILE_MEMBERS)
};
VEL_JSON_RECORD(Profile, VEL_AUTH_PROFILE_MEMBERS)

#define VEL_AUTH_PROFILE_STORE_MEMBERS(X)  \
  X(std::string, activeProfile, SkipEmpty) \
  X(json::Map<Profile>, profiles, Always)
struct ProfileStore {
  VEL_JSON_MEMBERS(VEL_AUTH_PROFILE_STORE_MEMBERS)
};
VEL_JSON_RECORD(ProfileStore, VEL_AUTH_PROFILE_STORE_MEMBERS)

// The root's global options of one invocation, trimmed.
struct CommandOverrides {
  std::string Profile;
  std::string BackendURL;
  std::string OrganizationID;
  std::string OrganizationSlug;
  std::string APIKey;
};

Profile ProfileFromCredentials(const StoredCredentials& c);
StoredCredentials CredentialsFromProfile(const Profile& p);

// Every change of the credentials file or the profiles file happens while
// this is held: one lock across all processes of the user (a lock file beside
// the two files, in the configuration folder of dirs) and all threads of this
// one. Whoever holds it re-reads what it changes, so concurrent sign-ins and
// refreshes lose nothing. A thread that already holds it may take it again.
class StateLock {
 public:
  StateLock(StateLock&& other) noexcept : held_(other.held_) { other.held_ = false; }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  StateLock& operator=(StateLock&&) = delete;
  ~StateLock();

 private:
  friend Result<StateLock> LockStateFiles(const core::DirEnv& dirs);
  StateLock() = default;
  bool held_ = true;
};
inline constexpr const char* kStateLockFile = "state.lock";
Result<StateLock> LockStateFiles(const core::DirEnv& dirs);

// Credentials file, in the configuration folder of dirs.
Result<std::string> credentialsPath(const core::DirEnv& dirs);
// Missing file: nullopt without error.
Result<std::optional<StoredCredentials>> LoadCredentials(const core::DirEnv& dirs);
Result<void> SaveCredentials(const core::DirEnv& dirs, const StoredCredentials& record);
Result<void> ClearCredentials(const core::DirEnv& dirs);

// The state files as the code that reads or writes them is given them: the
// folders of the invocation (its profiles file and the state lock are always
// there) and the credentials file's operations, by default the file's own
// above in the same folder; a test gives one in memory. The sign-in, the
// refresh, logout and the secrets session all take the caller's.
struct CredentialStore {
  explicit CredentialStore(core::DirEnv folders);

  core::DirEnv dirs;
  std::function<Result<std::optional<StoredCredentials>>()> load;
  std::function<Result<void>(const StoredCredentials&)> save;
  std::function<Result<void>()> clear;
};
Result<void> ClearSession(const CredentialStore& store);

// Profiles file, beside the credentials file.
Result<std::string> ProfilesPath(const core::DirEnv& dirs);
Result<ProfileStore> LoadProfiles(const core::DirEnv& dirs);
Result<void> SaveProfiles(const core::DirEnv& dirs, const ProfileStore* store);
Result<void> SaveProfile(const core::DirEnv& dirs, std::string name, const StoredCredentials& record);
// The profiles file written as given, without folding in a kept refresh.
Result<void> writeProfiles(const core::DirEnv& dirs, const ProfileStore& store);

// A refresh that rotated the refresh token `spent` into the pair of
// `renewed` is made durable in one step, before either state file changes:
// a record beside them, which every load applies to a copy that still holds
// the spent token, and which the next save of either file folds into both and
// removes. A kill between the saves of a refresh thus leaves no copy that
// presents a spent token. Called under the state lock; an earlier record is
// folded in first.
Result<void> keepRefresh(const core::DirEnv& dirs, const std::string& spent, const StoredCredentials& renewed);
// Removes the record once every copy holds the pair.
void forgetRefresh(const core::DirEnv& dirs);

// A state file's place (credentials, profiles, the kept refresh) that holds
// something other than a regular file or nothing, a link's target included,
// is refused by name with the way out. Checked before a change that cannot
// be taken back (a refresh spends its token) and before the first of two saves.
Result<void> checkStateFiles(const core::DirEnv& dirs);

// The two saves of a sign-in (the profile `profile`, made active, and the
// credentials file through store) as one change: under the state lock, after
// checkStateFiles, and when the second save fails the first is put back, so a
// sign-in that reports failure leaves both files as they were.
enum class SignInOrder { CredentialsFirst, ProfileFirst };
Result<void> saveSignIn(const CredentialStore& store, const std::string& profile, const StoredCredentials& record,
                        SignInOrder order);

// Makes the profile active and writes it to store as the credentials file.
Result<StoredCredentials> UseProfile(std::string name, const CredentialStore& store);

// Command credentials: the stored sign-in with the root's global options and
// the environment's VEL_* variables over it.
// The credentials file is read through store.
Result<StoredCredentials> ResolveCommandCredentials(const CommandOverrides& options, const core::Context& env,
                                                    const CredentialStore& store);
Result<std::optional<StoredCredentials>> loadCredentialsBase(const std::string& profileName,
                                                             const CredentialStore& store);
// Notes in record.source the other stored records that hold the record's
// refresh token; unreadable files are passed over.
void NoteCopies(StoredCredentials& record, const CredentialStore& store);
void applyOverrides(StoredCredentials& record, const std::string& profile, const std::string& backendURL,
                    const std::string& organizationID, const std::string& organizationSlug, const std::string& apiKey);
void applyEnvOverrides(StoredCredentials& record, const core::Context& env);
// The variables applyEnvOverrides reads, each with the member it replaces.
struct EnvOverride {
  const char* name;
  std::string StoredCredentials::*member;
};
inline constexpr EnvOverride kEnvOverrides[] = {
    {"VEL_BACKEND_URL", &StoredCredentials::backendUrl},
    {"VEL_ORG_ID", &StoredCredentials::organizationId},
    {"VEL_ORG_SLUG", &StoredCredentials::organizationSlug},
    {"VEL_API_KEY", &StoredCredentials::apiKey},
};

std::string stringsTrimRight(std::string_view s);
std::string AuthToken(const StoredCredentials* record);
bool UsesAPIKey(const StoredCredentials* record);
inline std::string AuthToken(const StoredCredentials& r) { return AuthToken(&r); }
inline bool UsesAPIKey(const StoredCredentials& r) { return UsesAPIKey(&r); }

}  // namespace vel::auth
