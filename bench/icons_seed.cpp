// Seeds the icons of one source PNG into a folder, as the CI preparation
// does; the benchmark times whole runs of this program.
#include <cstdio>
#include <iostream>

#include "whitelabel/whitelabel.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icons_seed ROOT ICON.png\n");
    return 2;
  }
  auto summary = vel::whitelabel::SeedIcons(argv[1], "", argv[2], std::cerr);
  if (!summary) {
    std::fprintf(stderr, "%s\n", summary.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", summary->c_str());
  return 0;
}
