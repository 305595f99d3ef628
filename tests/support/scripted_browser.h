// The browser of an in-process sign-in: a RunnerStub registration for the
// opener that reads the loopback callback address and the state from the
// authorization address and calls back with a code, as the identity
// provider's redirect would.
#pragma once

#include <string>
#include <thread>

#include "support/runner_stub.h"

namespace vel::support {

class ScriptedBrowser {
 public:
  explicit ScriptedBrowser(RunnerStub& runner, std::string code = "c1");
  ~ScriptedBrowser();  // waits for the callback request to end
  ScriptedBrowser(const ScriptedBrowser&) = delete;
  ScriptedBrowser& operator=(const ScriptedBrowser&) = delete;

 private:
  std::thread thread_;
};

}  // namespace vel::support
