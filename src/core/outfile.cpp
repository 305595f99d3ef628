/*
 * Makes random hex suffixes for temporary names and creates named temporary files exclusively,
 * trying again while the chosen name is taken.
 */
#include <random>

#include "core/format.h"
#include "core/fsutil.h"
#include "core/outfile.h"

namespace vel::core {

std::string TempNameSuffix() {
  // Each thread seeds its own generator once.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static_assert(kTempSuffixLen == 12);
  // The low 48 bits give exactly 12 zero-padded hex digits.
  return Sprintf("%012x", static_cast<unsigned long long>(gen() & 0xffffffffffffULL));
}

Result<void> OutFile::CreateNamedTemp(const std::string& dir, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto r = Create(JoinPath(dir, std::string(prefix) + TempNameSuffix()), true);
    // Only a kExists clash tries another suffix. Success or any other error returns at once.
    if (r || !r.error().Is(kExists)) return r;
  }
  return Fail(Sprintf("open %s: too many existing temporary files", JoinPath(dir, std::string(prefix) + "*")));
}

}  // namespace vel::core
