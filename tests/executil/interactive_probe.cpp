// Runs its arguments through RunInteractive and reports what the call
// returned, so tests can signal a real tool process while its child runs.
#include <cstdio>
#include <string>
#include <vector>

#include "executil/executil.h"

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::vector<std::string> args(argv + 2, argv + argc);
  auto r = vel::executil::RunInteractive({}, argv[1], args, "", {});
  std::printf("returned: %s\n", r ? "ok" : r.error().Message().c_str());
  return 0;
}
