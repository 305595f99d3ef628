// Runs its arguments through an interactive run and ends the way the command
// layer does, so tests can signal a real tool process while its child runs.
// With VEL_PROBE_BESIDE a shell script runs in the background beside the call
// (its output collected) and its end is shown after it; with
// VEL_PROBE_CHILDREN the probe's children left after the call are shown.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "executil/executil.h"

namespace {

// The pids of the probe's children, alive or not yet reaped.
std::string Children() {
  std::string out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream f(task.path() / "children");
    for (std::string pid; f >> pid;) out += " " + pid;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::vector<std::string> args(argv + 2, argv + argc);
  vel::executil::AdoptOrphans();
  std::unique_ptr<vel::executil::Process> beside;
  if (const char* script = std::getenv("VEL_PROBE_BESIDE")) {
    vel::executil::Command cmd;
    cmd.name = "sh";
    cmd.args = {"-c", script};
    auto started = vel::executil::SystemRunner().Start(cmd);
    if (!started) return 65;
    beside = std::move(*started);
  }
  auto r = vel::executil::SystemRunner().Interactive({}, argv[1], args, "", {});
  // A child that failed on its own: its status is the tool's, nothing else runs.
  if (!r) {
    if (auto status = vel::executil::FailedChildStatus(r.error())) return *status;
  }
  std::printf("returned: %s\n", r ? "ok" : r.error().Message().c_str());
  std::fflush(stdout);
  if (beside) {
    auto end = beside->Wait();
    std::printf("beside: %s\n", !end ? end.error().Message().c_str() : end->Ok() ? "ok" : end->exitText.c_str());
  }
  if (std::getenv("VEL_PROBE_CHILDREN") != nullptr) std::printf("children:%s\n", Children().c_str());
  return 0;
}
