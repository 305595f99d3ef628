// Runs its arguments through an interactive run and ends the way the command
// layer does, so tests can signal a real tool process while its child runs.
#include <cstdio>
#include <string>
#include <vector>

#include "executil/executil.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto r = vel::executil::SystemRunner().Interactive({}, argv[1], args, "", {});
  // A child that failed on its own: its status is the tool's, nothing else runs.
  if (!r) {
    if (auto status = vel::executil::FailedChildStatus(r.error())) return *status;
  }
  std::printf("returned: %s\n", r ? "ok" : r.error().Message().c_str());
  return 0;
}
