#include "cmd/root.h"
#include "core/buildinfo.h"

int main(int argc, char** argv) { return vel::cmd::Main(argc, argv, vel::buildinfo::kVersion, vel::buildinfo::kBuild); }
