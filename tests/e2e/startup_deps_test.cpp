// Start-up time depends on what the loader maps before main: the network and
// crypto libraries must be opened on first use, never linked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/support.h"

namespace vel {
namespace {

TEST(StartupDependencies, NoNetworkOrCryptoLibrariesLinked) {
  std::string cmd = "readelf -d '" + support::VelBinary() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0 || out.empty()) GTEST_SKIP() << "readelf not available";
  for (const char* lib : {"libcurl", "libcrypto", "libssl", "libcpp-httplib"}) {
    EXPECT_EQ(out.find(lib), std::string::npos) << lib << " is linked:\n" << out;
  }
}

}  // namespace
}  // namespace vel
