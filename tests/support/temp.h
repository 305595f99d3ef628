// Temporary folders for tests, removed with everything in them at the end.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/fsutil.h"

namespace vel::support {

using EnvMap = std::map<std::string, std::string>;

class TempDir {
 public:
  // A fresh folder under $TMPDIR (else /tmp).
  explicit TempDir(std::string_view prefix = "vel-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const;  // UTF-8
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A throw-away user: home folder with .config, .cache and tmp inside.
class TempHome {
 public:
  TempHome();
  // The home is the folder `user` (UTF-8, e.g. "Jürgen") in a fresh temporary folder.
  explicit TempHome(std::string_view user);

  const std::filesystem::path& Home() const { return home_; }
  std::filesystem::path ConfigDir() const { return Home() / ".config"; }
  std::filesystem::path CacheDir() const { return Home() / ".cache"; }
  std::filesystem::path TmpDir() const { return Home() / "tmp"; }

  // The environment of a child run as this user: PATH (the test's own), HOME,
  // XDG_CONFIG_HOME, XDG_CACHE_HOME, TMPDIR and VEL_CLI_DISABLE_AUTO_UPDATE=1.
  EnvMap Env() const;
  // The user's folders of Env(), as the tool reads them.
  core::DirEnv Dirs() const;

 private:
  TempDir dir_{"vel-home-"};
  std::filesystem::path home_;
};

}  // namespace vel::support
