// libcrypto opened at run time (Linux): a missing or unusable library is an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "encoding/crypto_api.h"
#include "encoding/encoding.h"

namespace vel::encoding {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LoadCrypto, MissingLibraryOrFunctionIsAnError) {
  struct Case {
    const char* soname;
    std::string reason;
  };
  const Case cases[] = {
      {"libvel-absent.so.0", "libvel-absent.so.0: cannot open shared object file"},
      {"libc.so.6", "undefined symbol: EVP_MD_CTX_new"},  // loads, but is not libcrypto
  };
  for (const auto& c : cases) {
    auto api = internal::LoadCrypto(c.soname);
    ASSERT_FALSE(api.has_value()) << c.soname;
    EXPECT_THAT(api.error().Message(), StartsWith("load libcrypto: ")) << c.soname;
    EXPECT_THAT(api.error().Message(), HasSubstr(c.reason)) << c.soname;
  }
}

// Without usable digest functions the answers are errors, never an empty or
// wrong digest and never a crash; random bytes still come from the kernel.
TEST(SHA256, WithoutLibcryptoDigestsAreErrors) {
  const std::string command = std::string("env LD_LIBRARY_PATH='") + VEL_FAKE_CRYPTO_DIR + "' '" +
                              VEL_MISSING_CRYPTO_PROBE + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const std::string why = std::string("load libcrypto: ") + VEL_FAKE_CRYPTO_DIR +
                          "/libcrypto.so.3: undefined symbol: EVP_MD_CTX_new";
  EXPECT_EQ(out, "available=" + why + "\nsha256=error: " + why + "\nfinal=error: " + why + "\nrandom=16\n");
}

}  // namespace
}  // namespace vel::encoding
