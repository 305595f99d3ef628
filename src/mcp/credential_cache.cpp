/*
 * Resolves command credentials through the injected sources and hands back the last successful
 * result while the configuration folder, overrides, environment values and the stamps of the
 * profiles and credentials files all match. One mutex guards the kept entry and the paths. It is
 * released while resolution runs, so concurrent calls may resolve side by side.
 */
#include "mcp/credential_cache.h"

#include <utility>

#include "core/context.h"
#include "core/fsutil.h"

namespace vel::mcp {
namespace {

// Only these five members decide whether two override sets match.
bool SameOverrides(const auth::CommandOverrides& a, const auth::CommandOverrides& b) {
  return a.Profile == b.Profile && a.BackendURL == b.BackendURL && a.OrganizationID == b.OrganizationID &&
         a.OrganizationSlug == b.OrganizationSlug && a.APIKey == b.APIKey;
}

}  // namespace

bool CredentialCache::Inputs::operator==(const Inputs& o) const {
  if (configDir != o.configDir || !SameOverrides(overrides, o.overrides)) return false;
  return env == o.env;
}

// A missing file counts as settled. Otherwise both times must lie at least kSettled behind now.
// With a modification at 10.0 s, now 11.5 s fails and now 12.0 s passes.
bool CredentialCache::Settled(const FileStamp& s, std::chrono::system_clock::time_point now) const {
  if (!s.exists) return true;
  auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(s.changedNs)));
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(s.modifiedNs)));
  return changed + kSettled <= now && modified + kSettled <= now;
}

Result<auth::StoredCredentials> CredentialCache::Resolve(const auth::CommandOverrides& options,
                                                         const core::Context& env, const auth::CredentialStore& store) {
  Inputs inputs;
  auto dir = core::UserConfigDirFor(store.dirs);
  // Without a folder there are no paths to stamp, so this call is not cached.
  if (!dir) return sources_.resolve(options, env, store);  // the resolution reports it
  inputs.configDir = std::move(*dir);
  inputs.overrides = options;
  // The variables the resolution reads beside the configuration folder's.
  for (std::size_t i = 0; i < inputs.env.size(); ++i) inputs.env[i] = env.Getenv(auth::kEnvOverrides[i].name);

  std::unique_lock<std::mutex> lock(mu_);
  if (pathsFor_ != inputs.configDir) {
    auto creds = auth::credentialsPath(store.dirs);
    auto profiles = auth::ProfilesPath(store.dirs);
    // The path fields stay as they were, so the next call tries again.
    if (!creds || !profiles) return sources_.resolve(options, env, store);
    pathsFor_ = inputs.configDir;
    credentialsPath_ = std::move(*creds);
    profilesPath_ = std::move(*profiles);
  }
  // Stamps first: a file that changes while it is read then shows another stamp next time.
  auto profiles = sources_.stamp(profilesPath_);
  auto credentials = sources_.stamp(credentialsPath_);
  // A stamp that cannot be told drops the kept entry and resolves uncached. On Windows this
  // happens on every call.
  if (!profiles || !credentials) {
    last_.reset();
    lock.unlock();
    return sources_.resolve(options, env, store);
  }
  // Without either file the folder must still be there: resolving creates it.
  bool folderKnown = profiles->exists || credentials->exists || sources_.isFolder(core::DirName(credentialsPath_));
  // A hit needs every input and both stamps equal to the kept ones. The record is copied out while
  // the lock is still held.
  if (folderKnown && last_ && last_->inputs == inputs && last_->profiles == *profiles &&
      last_->credentials == *credentials) {
    return last_->record;
  }
  last_.reset();
  // These are copies, since another call may replace the path fields once the lock is released.
  std::string profilesPath = profilesPath_, credentialsPath = credentialsPath_;
  lock.unlock();

  auto resolved = sources_.resolve(options, env, store);
  if (!resolved) return resolved;
  auto now = env.Now();
  // A result from files touched within kSettled is returned but not kept, so the next call
  // resolves again.
  if (!Settled(*profiles, now) || !Settled(*credentials, now)) return resolved;
  lock.lock();
  // If another call moved the paths to another folder meanwhile, this entry is not stored.
  if (pathsFor_ == inputs.configDir) {
    last_ = Entry{std::move(inputs), std::move(profilesPath), std::move(credentialsPath), *profiles, *credentials,
                  *resolved};
  }
  return resolved;
}

}  // namespace vel::mcp
