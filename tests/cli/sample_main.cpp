// The sample tree as a program of its own, for the completion scripts to call.
#include "fixture.h"

int main(int argc, char** argv) {
  auto tree = vel::cli::testing::MakeTree();
  vel::cli::Args args(argv + 1, argv + argc);
  return tree->root->Execute(vel::core::ProcessContext(), args) ? 0 : 1;
}
