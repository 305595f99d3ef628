#include "auth/credentials.h"

#include <mutex>
#include <set>
#include <vector>

#include "core/buildinfo.h"
#include "core/context.h"
#include "core/filelock.h"
#include "core/format.h"
#include "core/fsutil.h"
#include "core/strings.h"
#include "encoding/encoding.h"
#include "json/record_impl.h"

namespace vel::auth {

// The kept outcome of a refresh: the digest of the refresh token it spent
// and the pair it got.
#define VEL_AUTH_KEPT_REFRESH_MEMBERS(X)  \
  X(std::string, spent, Always)           \
  X(std::string, accessToken, SkipEmpty)  \
  X(std::string, refreshToken, SkipEmpty) \
  X(std::string, tokenExpiresAt, SkipEmpty)
struct keptRefresh {
  VEL_JSON_MEMBERS(VEL_AUTH_KEPT_REFRESH_MEMBERS)
};
VEL_JSON_RECORD(keptRefresh, VEL_AUTH_KEPT_REFRESH_MEMBERS)
VEL_JSON_CODEC(keptRefresh)

VEL_JSON_CODEC(StoredCredentials)
VEL_JSON_CODEC(Profile)
VEL_JSON_CODEC(ProfileStore)

const std::string DefaultBackendURL = buildinfo::kDefaultBackendURL;

namespace {

Result<std::string> stateFilePath(const core::DirEnv& dirs, const char* name) {
  auto dir = core::UserConfigDirFor(dirs);
  if (!dir) return std::unexpected(dir.error());
  std::string folder = core::JoinPath(*dir, "vel");
  auto made = core::MkdirAll(folder, 0700);
  if (!made) return std::unexpected(made.error());
  return core::JoinPath(folder, name);
}

// Temporary copies that a killed save left behind hold tokens too. Called
// under the state lock, when no save of this user is running.
void removeStaleTemps(const std::string& path) {
  core::RemoveStaleTemps(path);
  if (auto target = core::FollowLinks(path); target && *target != path) core::RemoveStaleTemps(*target);
}

// A state file is replaced or removed only where a regular file or nothing
// stands: a link (a dotfile manager's) is followed to its target, and a
// folder, device or pipe there is refused by name, so that no save turns it
// into a file of tokens. Gives the path to write.
Result<std::string> replaceableTarget(const std::string& path) {
  auto target = core::FollowLinks(path);
  if (!target) return std::unexpected(target.error());
  auto kind = core::KindOf(*target);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == core::FileKind::Missing || *kind == core::FileKind::Regular) return *target;
  const char* what = core::FileKindName(*kind);
  if (*target == path) {
    return Fail(Sprintf("%s is a %s, not a regular file: remove it and run the command again", path, what));
  }
  return Fail(Sprintf("%s links to %s, a %s, not a regular file: remove the link or point it at a regular file, "
                      "then run the command again",
                      path, *target, what));
}

// Both state files hold tokens: written whole and atomically, always 0600.
// A file that is a symbolic link keeps the link: its target is replaced.
template <class T>
Result<void> writeStateFile(const std::string& path, const T& value) {
  auto target = replaceableTarget(path);
  if (!target) return std::unexpected(target.error());
  removeStaleTemps(path);
  json::WriteOptions opts;
  opts.indent = 2;
  return core::WriteFileAtomic(*target, json::Marshal(value, opts), 0600);
}

std::string tokenDigest(std::string_view token) { return encoding::SHA256Hex(core::TrimSpace(token)).value_or(""); }

// A kept refresh read from `path`: only a whole record that names what it
// spent and a new access token; anything else reads as none.
std::optional<keptRefresh> readKeptAt(const std::string& path) {
  auto data = core::ReadRegularFile(path);
  if (!data) return std::nullopt;
  auto kept = json::Unmarshal<keptRefresh>(*data);
  if (!kept || kept->spent.empty() || core::TrimSpace(kept->accessToken).empty()) return std::nullopt;
  return std::move(*kept);
}

// The kept refresh, when there is one that can be read.
std::optional<keptRefresh> readKept(const core::DirEnv& dirs) {
  auto path = stateFilePath(dirs, kRefreshFile);
  if (!path) return std::nullopt;
  return readKeptAt(*path);
}

// A copy that still holds the spent refresh token takes the kept pair.
template <class R>
bool applyKept(const keptRefresh& kept, R& r) {
  if (core::TrimSpace(r.refreshToken).empty() || tokenDigest(r.refreshToken) != kept.spent) return false;
  r.accessToken = kept.accessToken;
  r.refreshToken = kept.refreshToken;
  r.tokenExpiresAt = kept.tokenExpiresAt;
  return true;
}

bool applyKept(const keptRefresh& kept, ProfileStore& store) {
  bool changed = false;
  for (auto& [name, p] : store.profiles) changed = applyKept(kept, p) || changed;
  return changed;
}

Result<std::optional<StoredCredentials>> readCredentialsFile(const core::DirEnv& dirs) {
  auto path = credentialsPath(dirs);
  if (!path) return std::unexpected(path.error());
  auto data = core::ReadRegularFile(*path);
  if (!data) {
    if (data.error().Is(core::kNotExist)) return std::optional<StoredCredentials>{};
    return std::unexpected(data.error());
  }
  auto rec = json::Unmarshal<StoredCredentials>(*data);
  if (!rec) return std::unexpected(Errorf("parse credentials: %w", rec.error()));
  rec->source.kind = CredentialSource::Kind::File;
  return std::optional<StoredCredentials>(std::move(*rec));
}

Result<ProfileStore> readProfilesFile(const core::DirEnv& dirs) {
  auto path = ProfilesPath(dirs);
  if (!path) return std::unexpected(path.error());
  auto data = core::ReadRegularFile(*path);
  if (!data) {
    if (data.error().Is(core::kNotExist)) return ProfileStore{};
    return std::unexpected(data.error());
  }
  auto store = json::Unmarshal<ProfileStore>(*data);
  if (!store) return std::unexpected(Errorf("parse profiles: %w", store.error()));
  return std::move(*store);
}

// The kept pair written into the credentials file where it holds the spent token.
Result<void> foldIntoCredentials(const core::DirEnv& dirs, const keptRefresh& kept) {
  auto file = readCredentialsFile(dirs);
  if (!file || !file->has_value() || !applyKept(kept, **file)) return {};  // nothing there to put right
  auto path = credentialsPath(dirs);
  if (!path) return std::unexpected(path.error());
  return writeStateFile(*path, **file);
}

Result<void> foldIntoProfiles(const core::DirEnv& dirs, const keptRefresh& kept) {
  auto store = readProfilesFile(dirs);
  if (!store || !applyKept(kept, *store)) return {};
  return writeProfiles(dirs, *store);
}

// The digests of the refresh tokens the stored copies hold, as they are
// read: as the files have them, and with the kept refresh applied.
std::set<std::string> heldRefreshDigests(const core::DirEnv& dirs) {
  std::vector<std::string> tokens;
  if (auto file = readCredentialsFile(dirs); file && file->has_value()) tokens.push_back((*file)->refreshToken);
  if (auto store = readProfilesFile(dirs)) {
    for (const auto& [name, p] : store->profiles) tokens.push_back(p.refreshToken);
  }
  const auto kept = readKept(dirs);
  std::set<std::string> digests;
  for (const std::string& token : tokens) {
    if (core::TrimSpace(token).empty()) continue;
    digests.insert(tokenDigest(token));
    if (kept && tokenDigest(token) == kept->spent && !core::TrimSpace(kept->refreshToken).empty()) {
      digests.insert(tokenDigest(kept->refreshToken));
    }
  }
  return digests;
}

// A refresh killed after its record's temporary copy was written whole and
// synced, but before the rename, left the new pair only there, and the
// stored copies with the token it spent. A complete copy whose spent token a
// stored copy still holds is renamed into place: the commit the killed run
// did not make. Torn copies and those of a chain that has moved on go. Runs
// as the state lock is taken, when no writer of the record is running.
void finishKilledRefresh(const core::DirEnv& dirs) {
  auto path = stateFilePath(dirs, kRefreshFile);
  if (!path) return;
  auto target = core::FollowLinks(*path);
  if (!target) return;
  const std::vector<std::string> temps = core::StaleTemps(*target);
  if (temps.empty()) return;
  const std::set<std::string> held = heldRefreshDigests(dirs);
  const std::string dir = core::DirName(*target);
  bool taken = false;
  for (const std::string& name : temps) {
    const std::string temp = core::JoinPath(dir, name);
    if (!taken) {
      if (auto kept = readKeptAt(temp); kept && held.contains(kept->spent)) {
        // Where the record cannot go yet (a folder in its place) the copy
        // stays, and the refresh is refused by name until that is mended.
        taken = replaceableTarget(*path) && core::RenameFile(temp, *target);
        continue;
      }
    }
    (void)core::RemoveFile(temp);
  }
}

// The state lock: the mutex orders this process's threads (and counts a
// thread's nested holds), the file lock orders the processes.
std::recursive_mutex stateMu;
int stateDepth = 0;  // guarded by stateMu
core::FileLock stateFileLock;

}  // namespace

Result<void> checkStateFiles(const core::DirEnv& dirs) {
  for (const char* name : {kCredentialsFile, kProfilesFile, kRefreshFile}) {
    auto path = stateFilePath(dirs, name);
    if (!path) return std::unexpected(path.error());
    if (auto target = replaceableTarget(*path); !target) return std::unexpected(target.error());
  }
  return {};
}

Result<StateLock> LockStateFiles(const core::DirEnv& dirs) {
  stateMu.lock();
  if (stateDepth == 0) {
    auto path = stateFilePath(dirs, kStateLockFile);
    auto lock = path ? core::FileLock::Acquire(*path) : Result<core::FileLock>(std::unexpected(path.error()));
    if (!lock) {
      stateMu.unlock();
      return std::unexpected(lock.error());
    }
    stateFileLock = std::move(*lock);
    ++stateDepth;
    finishKilledRefresh(dirs);
    return StateLock();
  }
  ++stateDepth;
  return StateLock();
}

StateLock::~StateLock() {
  if (!held_) return;
  if (--stateDepth == 0) stateFileLock.Release();
  stateMu.unlock();
}

#define VEL_AUTH_COPY_MEMBER_(type, member, rule) to.member = from.member;

Profile ProfileFromCredentials(const StoredCredentials& from) {
  Profile to;
  VEL_AUTH_PROFILE_MEMBERS(VEL_AUTH_COPY_MEMBER_)
  return to;
}

StoredCredentials CredentialsFromProfile(const Profile& from) {
  StoredCredentials to;
  VEL_AUTH_PROFILE_MEMBERS(VEL_AUTH_COPY_MEMBER_)
  return to;
}

Result<std::string> credentialsPath(const core::DirEnv& dirs) { return stateFilePath(dirs, kCredentialsFile); }
Result<std::string> ProfilesPath(const core::DirEnv& dirs) { return stateFilePath(dirs, kProfilesFile); }

Result<std::optional<StoredCredentials>> LoadCredentials(const core::DirEnv& dirs) {
  auto file = readCredentialsFile(dirs);
  if (file && file->has_value()) {
    if (auto kept = readKept(dirs)) applyKept(*kept, **file);
  }
  return file;
}

Result<void> SaveCredentials(const core::DirEnv& dirs, const StoredCredentials& record) {
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  auto path = credentialsPath(dirs);
  if (!path) return std::unexpected(path.error());
  auto kept = readKept(dirs);
  if (!kept) return writeStateFile(*path, record);
  // The profiles file first: the record stays until both hold the kept pair.
  if (auto r = foldIntoProfiles(dirs, *kept); !r) return r;
  StoredCredentials value = record;
  applyKept(*kept, value);
  if (auto r = writeStateFile(*path, value); !r) return r;
  forgetRefresh(dirs);
  return {};
}

Result<void> ClearCredentials(const core::DirEnv& dirs) {
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  auto path = credentialsPath(dirs);
  if (!path) return std::unexpected(path.error());
  // A link keeps its place, as a save keeps it; its target holds the tokens
  // and goes, so the next sign-in writes through the link again.
  auto target = replaceableTarget(*path);
  if (!target) return std::unexpected(target.error());
  removeStaleTemps(*path);
  if (auto profiles = ProfilesPath(dirs)) removeStaleTemps(*profiles);
  if (auto record = stateFilePath(dirs, kRefreshFile)) removeStaleTemps(*record);
  // The profiles keep the sign-in: they take a kept refresh first.
  auto kept = readKept(dirs);
  if (kept) {
    if (auto r = foldIntoProfiles(dirs, *kept); !r) return r;
  }
  if (auto r = core::RemoveFile(*target); !r) return r;
  if (kept) forgetRefresh(dirs);
  return {};
}

CredentialStore::CredentialStore(core::DirEnv folders)
    : dirs(std::move(folders)),
      load([dirs = dirs] { return LoadCredentials(dirs); }),
      save([dirs = dirs](const StoredCredentials& record) { return SaveCredentials(dirs, record); }),
      clear([dirs = dirs] { return ClearCredentials(dirs); }) {}

Result<void> ClearSession(const CredentialStore& store) { return store.clear(); }

Result<ProfileStore> LoadProfiles(const core::DirEnv& dirs) {
  auto store = readProfilesFile(dirs);
  if (store) {
    if (auto kept = readKept(dirs)) applyKept(*kept, *store);
  }
  return store;
}

Result<void> writeProfiles(const core::DirEnv& dirs, const ProfileStore& store) {
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  auto path = ProfilesPath(dirs);
  if (!path) return std::unexpected(path.error());
  return writeStateFile(*path, store);
}

Result<void> SaveProfiles(const core::DirEnv& dirs, const ProfileStore* store) {
  if (store == nullptr) return Fail("profile store is nil");
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  auto kept = readKept(dirs);
  if (!kept) return writeProfiles(dirs, *store);
  // The credentials file first: the record stays until both hold the kept pair.
  if (auto r = foldIntoCredentials(dirs, *kept); !r) return r;
  ProfileStore value = *store;
  applyKept(*kept, value);
  if (auto r = writeProfiles(dirs, value); !r) return r;
  forgetRefresh(dirs);
  return {};
}

Result<void> keepRefresh(const core::DirEnv& dirs, const std::string& spent, const StoredCredentials& renewed) {
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  // One record at a time: an earlier one is put into both files first.
  if (auto earlier = readKept(dirs)) {
    if (auto r = foldIntoProfiles(dirs, *earlier); !r) return r;
    if (auto r = foldIntoCredentials(dirs, *earlier); !r) return r;
  }
  auto path = stateFilePath(dirs, kRefreshFile);
  if (!path) return std::unexpected(path.error());
  keptRefresh kept{tokenDigest(spent), renewed.accessToken, renewed.refreshToken, renewed.tokenExpiresAt};
  return writeStateFile(*path, kept);
}

void forgetRefresh(const core::DirEnv& dirs) {
  auto path = stateFilePath(dirs, kRefreshFile);
  if (!path) return;
  removeStaleTemps(*path);
  (void)core::RemoveFile(*path);
}

Result<void> SaveProfile(const core::DirEnv& dirs, std::string name, const StoredCredentials& record) {
  name = core::TrimSpace(name);
  if (name.empty()) name = "prod";
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  auto store = LoadProfiles(dirs);
  if (!store) return std::unexpected(store.error());
  store->profiles[name] = ProfileFromCredentials(record);
  store->activeProfile = name;
  return SaveProfiles(dirs, &*store);
}

Result<StoredCredentials> UseProfile(std::string name, const CredentialStore& credentials) {
  name = core::TrimSpace(name);
  if (name.empty()) return Fail("profile name is required");
  auto lock = LockStateFiles(credentials.dirs);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = checkStateFiles(credentials.dirs); !r) return std::unexpected(r.error());
  auto store = LoadProfiles(credentials.dirs);
  if (!store) return std::unexpected(store.error());
  auto it = store->profiles.find(name);
  if (it == store->profiles.end()) return Fail(Sprintf("profile %q not found", name));
  StoredCredentials record = CredentialsFromProfile(it->second);
  if (record.backendUrl.empty()) record.backendUrl = DefaultBackendURL;
  store->activeProfile = name;
  if (auto r = SaveProfiles(credentials.dirs, &*store); !r) return std::unexpected(r.error());
  if (auto r = credentials.save(record); !r) return std::unexpected(r.error());
  record.source.kind = CredentialSource::Kind::File;
  return record;
}

Result<void> saveSignIn(const CredentialStore& credentials, const std::string& profile, const StoredCredentials& record,
                        SignInOrder order) {
  const core::DirEnv& dirs = credentials.dirs;
  auto lock = LockStateFiles(dirs);
  if (!lock) return std::unexpected(lock.error());
  if (auto r = checkStateFiles(dirs); !r) return r;
  // Both files as a load gives them (a kept refresh applied), so that
  // putting one back never brings back a refresh token already spent.
  auto profilesPath = ProfilesPath(dirs);
  if (!profilesPath) return std::unexpected(profilesPath.error());
  // checkStateFiles refused what is no regular file: a link here leads to one, or to nothing.
  auto profilesTarget = core::FollowLinks(*profilesPath);
  if (!profilesTarget) return std::unexpected(profilesTarget.error());
  auto profilesKind = core::KindOf(*profilesTarget);
  if (!profilesKind) return std::unexpected(profilesKind.error());
  auto profilesBefore = LoadProfiles(dirs);
  if (!profilesBefore) return std::unexpected(profilesBefore.error());
  const auto fileBefore = credentials.load();

  auto saveProfile = [&] { return SaveProfile(dirs, profile, record); };
  auto saveFile = [&] { return credentials.save(record); };
  auto restoreProfiles = [&]() -> Result<void> {
    if (*profilesKind == core::FileKind::Missing) return core::RemoveFile(*profilesTarget);
    return writeProfiles(dirs, *profilesBefore);
  };
  // An unreadable file cannot be put back; the new one stays in its place.
  auto restoreFile = [&]() -> Result<void> {
    if (!fileBefore) return {};
    return fileBefore->has_value() ? credentials.save(**fileBefore) : credentials.clear();
  };
  const bool profileFirst = order == SignInOrder::ProfileFirst;
  if (auto r = profileFirst ? saveProfile() : saveFile(); !r) return r;
  if (auto r = profileFirst ? saveFile() : saveProfile(); !r) {
    (void)(profileFirst ? restoreProfiles() : restoreFile());
    return r;
  }
  return {};
}

void NoteCopies(StoredCredentials& record, const CredentialStore& credentials) {
  CredentialSource& src = record.source;
  src.fileCopy = false;
  src.profileCopies.clear();
  const std::string refresh = core::TrimSpace(record.refreshToken);
  if (refresh.empty()) return;
  const bool fromProfile = src.kind == CredentialSource::Kind::Profile;
  if (auto store = LoadProfiles(credentials.dirs)) {
    for (const auto& [name, p] : store->profiles) {
      if (!(fromProfile && name == src.profile) && core::TrimSpace(p.refreshToken) == refresh) {
        src.profileCopies.push_back(name);
      }
    }
  }
  if (fromProfile) {
    auto file = credentials.load();
    src.fileCopy = file && file->has_value() && core::TrimSpace((*file)->refreshToken) == refresh;
  }
}

Result<std::optional<StoredCredentials>> loadCredentialsBase(const std::string& profileName,
                                                             const CredentialStore& credentials) {
  auto fromProfile = [&credentials](const Profile& p, const std::string& name) {
    StoredCredentials c = CredentialsFromProfile(p);
    c.source.kind = CredentialSource::Kind::Profile;
    c.source.profile = name;
    NoteCopies(c, credentials);
    return std::optional<StoredCredentials>(std::move(c));
  };
  std::string name = core::TrimSpace(profileName);
  if (!name.empty()) {
    auto store = LoadProfiles(credentials.dirs);
    if (!store) return std::unexpected(store.error());
    auto it = store->profiles.find(name);
    if (it == store->profiles.end()) return Fail(Sprintf("profile %q not found — run: vel profile list", name));
    return fromProfile(it->second, name);
  }
  if (auto store = LoadProfiles(credentials.dirs); store && !store->activeProfile.empty()) {
    auto it = store->profiles.find(store->activeProfile);
    if (it != store->profiles.end()) return fromProfile(it->second, store->activeProfile);
  }
  auto file = credentials.load();
  if (file && file->has_value()) NoteCopies(**file, credentials);
  return file;
}

namespace {

// An API key, from wherever it came, is the bearer: the stored tokens go.
void keyClearsTokens(StoredCredentials& record) {
  if (!UsesAPIKey(record)) return;
  record.accessToken.clear();
  record.refreshToken.clear();
  record.tokenExpiresAt.clear();
}

void overrideMember(StoredCredentials& record, std::string StoredCredentials::*member, const std::string& value) {
  auto v = core::TrimSpace(value);
  if (v.empty()) return;
  record.*member = v;
  if (member == &StoredCredentials::apiKey) keyClearsTokens(record);
}

}  // namespace

void applyOverrides(StoredCredentials& record, const std::string& /*profile*/, const std::string& backendURL,
                    const std::string& organizationID, const std::string& organizationSlug, const std::string& apiKey) {
  overrideMember(record, &StoredCredentials::backendUrl, backendURL);
  overrideMember(record, &StoredCredentials::organizationId, organizationID);
  overrideMember(record, &StoredCredentials::organizationSlug, organizationSlug);
  overrideMember(record, &StoredCredentials::apiKey, apiKey);
}

void applyEnvOverrides(StoredCredentials& record, const core::Context& ctx) {
  for (const EnvOverride& e : kEnvOverrides) overrideMember(record, e.member, ctx.Getenv(e.name));
}

Result<StoredCredentials> ResolveCommandCredentials(const CommandOverrides& o, const core::Context& env,
                                                    const CredentialStore& credentials) {
  auto base = loadCredentialsBase(o.Profile, credentials);
  if (!base) return std::unexpected(base.error());
  StoredCredentials record;
  if (base->has_value()) {
    record = **base;
  } else {
    record.backendUrl = DefaultBackendURL;
  }
  applyOverrides(record, o.Profile, o.BackendURL, o.OrganizationID, o.OrganizationSlug, o.APIKey);
  applyEnvOverrides(record, env);
  record.backendUrl = stringsTrimRight(record.backendUrl);
  if (record.backendUrl.empty()) record.backendUrl = DefaultBackendURL;
  keyClearsTokens(record);
  if (!UsesAPIKey(record) && core::TrimSpace(record.accessToken).empty()) {
    return Fail("not logged in — run: vel login or vel login --api-key <key>");
  }
  return record;
}

std::string stringsTrimRight(std::string_view s) { return core::TrimRight(core::TrimSpace(s), "/"); }

std::string AuthToken(const StoredCredentials* record) {
  if (record == nullptr) return "";
  if (auto k = core::TrimSpace(record->apiKey); !k.empty()) return k;
  return core::TrimSpace(record->accessToken);
}

bool UsesAPIKey(const StoredCredentials* record) {
  return record != nullptr && !core::TrimSpace(record->apiKey).empty();
}

}  // namespace vel::auth
