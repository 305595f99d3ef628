// Credentials for the tool calls, resolved afresh in every call, and served
// from the last resolution while nothing it read can have changed: the same
// configuration folder, global options and environment, and the same stamps
// of the profiles file and the credentials file (taken before they were read).
#pragma once

#include <array>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "auth/credentials.h"
#include "core/error.h"

namespace vel::core {
struct Context;
}

namespace vel::mcp {

// What a file's metadata says of its content: a change in place moves its
// change time and a replacement brings another file.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch
  std::int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file, or exists false when there is none; nullopt
// when it cannot be told (another error, not a regular file, or a system
// whose file times are no such stamp: Windows).
std::optional<FileStamp> StampFile(const std::string& path);  // credential_cache_posix.cpp, _windows.cpp
bool IsFolder(const std::string& path);

class CredentialCache {
 public:
  struct Sources {
    std::function<Result<auth::StoredCredentials>(const auth::CommandOverrides&, const core::Context&,
                                                  const auth::CredentialStore&)>
        resolve = auth::ResolveCommandCredentials;
    std::function<std::optional<FileStamp>(const std::string&)> stamp = StampFile;
    std::function<bool(const std::string&)> isFolder = IsFolder;
  };
  // A file changed this recently may change again within the resolution of
  // its time stamps unseen: it is read again on every call until it is older.
  static constexpr std::chrono::seconds kSettled{2};

  CredentialCache() = default;
  explicit CredentialCache(Sources sources) : sources_(std::move(sources)) {}

  // As sources.resolve gives it for the root's options, the environment of env
  // and store; only a successful resolution is kept, and only once its files
  // have settled by env's clock. The stamps are those of
  // the files in store's configuration folder, whose credentials file store
  // is outside tests.
  Result<auth::StoredCredentials> Resolve(const auth::CommandOverrides& options, const core::Context& env,
                                          const auth::CredentialStore& store);

 private:
  struct Inputs {
    std::string configDir;
    auth::CommandOverrides overrides;
    std::array<std::string, std::size(auth::kEnvOverrides)> env;
    bool operator==(const Inputs&) const;
  };
  struct Entry {
    Inputs inputs;
    std::string profilesPath, credentialsPath;
    FileStamp profiles, credentials;
    auth::StoredCredentials record;
  };
  bool Settled(const FileStamp& s, std::chrono::system_clock::time_point now) const;

  Sources sources_;
  std::mutex mu_;
  std::optional<Entry> last_;
  // The paths, once known for a configuration folder (computing them creates the folder).
  std::string pathsFor_, profilesPath_, credentialsPath_;
};

}  // namespace vel::mcp
