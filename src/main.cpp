/*
 * Hands the command line to cmd::Main with a factory that builds the root command from the build
 * info and the process dependencies.
 */
#include "cmd/root.h"
#include "core/buildinfo.h"

int main(int argc, char** argv) {
  using namespace vel;
  return cmd::Main(argc, argv,
                   [] { return cmd::NewRootCmd(buildinfo::kVersion, buildinfo::kBuild, cmd::ProcessDeps()); });
}
