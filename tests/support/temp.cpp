#include "support/temp.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vel::support {

TempDir::TempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base.string());
  // Resolved, so that paths compare equal to what the code under test computes.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() {
  std::filesystem::create_directories(ConfigDir());
  std::filesystem::create_directories(CacheDir());
  std::filesystem::create_directories(TmpDir());
}

EnvMap TempHome::Env() const {
  EnvMap env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = Home().string();
  env["XDG_CONFIG_HOME"] = ConfigDir().string();
  env["XDG_CACHE_HOME"] = CacheDir().string();
  env["TMPDIR"] = TmpDir().string();
  env["VEL_CLI_DISABLE_AUTO_UPDATE"] = "1";
  return env;
}

}  // namespace vel::support
