// Prints what the tool's entry point would take from its command line and environment.
#include <cstdio>

#include "core/context.h"

int main(int argc, char** argv) {
  for (const auto& a : vel::core::ProcessArgs(argc, argv)) std::printf("[%s]\n", a.c_str());
  auto v = vel::core::SystemGetenv("VEL_PROBE_TEXT");
  std::printf("env=%s\n", v ? v->c_str() : "<unset>");
  return 0;
}
