#include "support/standins.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/strings.h"
#include "executil/executil.h"
#include "support/files.h"
#include "support/peers.h"

namespace vel::support {

namespace fs = std::filesystem;

StandIns::StandIns() { Set("calls.log", ""); }

StandIns::~StandIns() {
  std::string pid = core::TrimSpace(Get("emulator/pid"));
  // An empty or missing pid file means no emulator is running; the kill's result is discarded.
  if (pid.empty()) return;
  if (auto kill = executil::LookPath("kill")) (void)executil::SystemRunner().Capture("", *kill, {"-9", pid});
}

void StandIns::Set(std::string_view rel, std::string_view content) const { WriteFile(dir_ / rel, content); }

std::string StandIns::Get(std::string_view rel) const {
  std::ifstream f(dir_ / rel, std::ios::binary);
  // A missing file leaves the stream failed, so the range is empty and an empty string comes back.
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool StandIns::Has(std::string_view rel) const { return fs::exists(dir_ / rel); }

void StandIns::Install(std::string_view name, const fs::path& dir) const {
  fs::create_directories(dir);
  fs::copy_file(TestsDir() / "standins" / name, dir / name, fs::copy_options::overwrite_existing);
  fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
}

void StandIns::Record(std::string_view name, const fs::path& dir) const {
  Install("recorder", dir);
  // Install copies by file name, so the recorder is copied under its own name and then given the
  // name the code under test will run.
  fs::rename(dir / "recorder", dir / name);
}

void StandIns::InstallSDK(const fs::path& sdk) const {
  Install("adb", sdk / "platform-tools");
  Install("emulator", sdk / "emulator");
  Install("sdkmanager", sdk / "cmdline-tools" / "latest" / "bin");
  Install("avdmanager", sdk / "cmdline-tools" / "latest" / "bin");
}

std::string StandIns::Calls() const { return Get("calls.log"); }

}  // namespace vel::support
