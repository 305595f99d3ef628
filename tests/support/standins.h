// Stand-ins for adb, the emulator, sdkmanager, avdmanager and xcrun (the
// scripts in tests/standins) and a recorder for any other program, answering
// from the files of a scenario folder and logging every call. POSIX shells only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp.h"

namespace vel::support {

class StandIns {
 public:
  StandIns();
  // Ends an emulator the scenario started.
  ~StandIns();
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // The variable that names the scenario folder to the stand-ins.
  static constexpr const char* kVariable = "VEL_STANDIN_SCENARIO";
  const std::filesystem::path& Scenario() const { return dir_.Path(); }
  // Writes a scenario file (relative to the folder), with its folders.
  void Set(std::string_view rel, std::string_view content) const;
  std::string Get(std::string_view rel) const;
  bool Has(std::string_view rel) const;

  // The Android tools where an SDK keeps them: platform-tools/adb,
  // emulator/emulator, cmdline-tools/latest/bin/sdkmanager and avdmanager.
  void InstallSDK(const std::filesystem::path& sdk) const;
  // One stand-in copied into dir.
  void Install(std::string_view name, const std::filesystem::path& dir) const;
  // The recorder (tests/standins/recorder) copied into dir as `name`: it logs
  // each call, keeps its working folder and environment in env/<name> and
  // ends with status/<name>, or hands over to the program named in exec/<name>.
  void Record(std::string_view name, const std::filesystem::path& dir) const;
  // Every call so far, one line each ("adb -s emulator-5554 shell getprop ...").
  std::string Calls() const;

 private:
  TempDir dir_{"vel-scenario-"};
};

}  // namespace vel::support
