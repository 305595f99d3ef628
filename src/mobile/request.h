// The request of one local run, filled by the run-local command from its
// arguments and read by the runners; every text empty and every number 0
// unless filled. It lives beside the run targets, below both run-local and the
// native Android run, which read it; run-local names it runlocal::RunRequest.
#pragma once

#include <string>
#include <vector>

namespace vel::mobile {

struct RunRequest {
  std::string Target;    // the run target, normalised (mobile::NormalizeTarget)
  std::string OS;        // the os part of a simulator or emulator preset
  std::string Model;     // the model part of a preset, or a simulator or emulator name alone
  std::string DeviceID;  // UDID, serial or emulator serial; the runners replace it by the prepared device
  int Instance = 0;      // port slot 0, 1 or 2
  std::string Variation;
  int Port = 0;
  std::string Env;  // the env stage
  std::vector<std::string> EnvFiles;
};

}  // namespace vel::mobile
