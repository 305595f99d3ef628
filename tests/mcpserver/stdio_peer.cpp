// A tool server over the real standard streams, for the test that runs it as
// a child process. One tool writes to standard output behind the protocol's
// back; one takes a moment; one ignores cancellation for minutes.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "mcpserver/server.h"

namespace {
struct Empty {};
VEL_MCP_INPUT(Empty)
}  // namespace

int main() {
  using vel::mcpserver::CallContext;
  using vel::mcpserver::CallResult;
  vel::mcpserver::Server s("velmora", "0.10.1", "");
  s.AddTool<Empty>("noisy", "", [](const CallContext&, const Empty&) {
    std::cout << "noise on cout" << std::endl;
    std::printf("noise from printf\n");
    std::fflush(stdout);
    CallResult r;
    r.content.push_back({"quiet"});
    return r;
  });
  s.AddTool<Empty>("slow", "", [](const CallContext&, const Empty&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CallResult r;
    r.content.push_back({"slept"});
    return r;
  });
  s.AddTool<Empty>("hang", "", [](const CallContext&, const Empty&) {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return CallResult{};
  });
  auto r = s.ServeStdio();
  std::cout << "after serve" << std::endl;  // standard output is the real one again
  if (!r) {
    std::cerr << r.error().Message() << "\n";
    return 1;
  }
  return 0;
}
