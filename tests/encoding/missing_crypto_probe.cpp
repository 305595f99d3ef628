// Runs the digest functions in a process whose libcrypto cannot serve them
// and prints what they answered, one "name=value" line each.
#include <cstdio>
#include <string>

#include "encoding/encoding.h"

namespace {

std::string Shown(const vel::Result<std::string>& r) {
  return r ? "[" + vel::encoding::Hex(*r) + "]" : "error: " + r.error().Message();
}

}  // namespace

int main() {
  using namespace vel::encoding;
  auto available = DigestAvailable();
  std::printf("available=%s\n", available ? "yes" : available.error().Message().c_str());
  std::printf("sha256=%s\n", Shown(SHA256("abc")).c_str());
  Sha256 h;
  h.Update("abc");
  std::printf("final=%s\n", Shown(h.Final()).c_str());
  auto random = RandomBytes(16);
  std::printf("random=%zu\n", random ? random->size() : 0);
  return 0;
}
