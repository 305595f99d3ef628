/*
 * Makes uniquely named temporary folders and throw-away homes. TempDir appends six random letters
 * and digits to a prefix under TempBase and tries up to 100 names. It limits the folder to its
 * owner and keeps its canonical path. The destructor opens up any read-only subfolders and removes
 * the tree, ignoring errors. TempHome sits inside its own TempDir, creates .config, .cache and tmp
 * under the home, and builds the child environment pointing at them.
 */
#include "support/temp.h"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/fspath.h"
#include "platform/platform.h"

namespace vel::support {
namespace {

std::filesystem::path TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (tmp != nullptr && *tmp != '\0') return tmp;
  if (platform::IsWindows()) return std::filesystem::temp_directory_path();
  return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::filesystem::path base = TempBase();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  // sizeof counts the trailing '\0', so the last valid index is sizeof - 2, which gives 62
  // choices: 26 lower, 26 upper and 10 digits.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[pick(rng)]);
    std::error_code ec;
    const std::filesystem::path made = base / core::FsPath(name);
    // False means either the name exists or creation failed; both lead to another name, and after
    // 100 tries the constructor throws.
    if (!std::filesystem::create_directory(made, ec)) continue;
    // Only the owner may enter, as mkdtemp makes it.
    std::filesystem::permissions(made, std::filesystem::perms::owner_all, ec);
    // Resolved, so that paths compare equal to what the code under test computes.
    path_ = std::filesystem::canonical(made);
    return;
  }
  throw std::runtime_error("cannot make a temporary folder under " + core::PathText(base));
}

std::string TempDir::Str() const { return core::PathText(path_); }

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // A symlink is not opened up, since permissions follows links and would change modes outside
    // the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ignored);
    }
  }
  // The root itself may have been restricted by a test, and remove_all needs it open.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome() : home_(dir_.Path()) {
  std::filesystem::create_directories(ConfigDir());
  std::filesystem::create_directories(CacheDir());
  std::filesystem::create_directories(TmpDir());
}

TempHome::TempHome(std::string_view user) : home_(dir_.Path() / core::FsPath(user)) {
  std::filesystem::create_directories(ConfigDir());
  std::filesystem::create_directories(CacheDir());
  std::filesystem::create_directories(TmpDir());
}

EnvMap TempHome::Env() const {
  EnvMap env;
  const char* path = std::getenv("PATH");
  // Falls back to a plain system PATH when the test process has none.
  env["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = core::PathText(Home());
  env["XDG_CONFIG_HOME"] = core::PathText(ConfigDir());
  env["XDG_CACHE_HOME"] = core::PathText(CacheDir());
  env["TMPDIR"] = core::PathText(TmpDir());
  env["VEL_CLI_DISABLE_AUTO_UPDATE"] = "1";
  if (platform::IsWindows()) {
    // The user's folders point into the home; a program does not start without the system's.
    env["USERPROFILE"] = core::PathText(Home());
    env["APPDATA"] = core::PathText(ConfigDir());
    env["LOCALAPPDATA"] = core::PathText(CacheDir());
    env["TEMP"] = env["TMP"] = core::PathText(TmpDir());
    // Each system variable is copied only when the test process has it set.
    for (const char* name : {"SystemRoot", "SystemDrive", "windir", "ComSpec", "PATHEXT", "WINEPREFIX"}) {
      if (const char* v = std::getenv(name); v != nullptr) env[name] = v;
    }
  }
  return env;
}

core::DirEnv TempHome::Dirs() const {
  const EnvMap env = Env();
  // Reads through Env's own map, so Dirs always agrees with the environment a child would get.
  return core::DirEnvOf(
      [&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      platform::IsWindows());
}

}  // namespace vel::support
