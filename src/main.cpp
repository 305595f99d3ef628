#include "cmd/root.h"
#include "core/buildinfo.h"
#include "core/context.h"

int main(int argc, char** argv) {
  const int status = vel::cmd::Main(argc, argv, vel::buildinfo::kVersion, vel::buildinfo::kBuild);
  // A detached thread (the update check, a tool call left to finish) may still
  // run: static destructors must not run under it.
  if (vel::core::DetachedThreadsStarted()) vel::core::EndWithoutDestructors(status);
  return status;
}
