// Simple Unicode case folding (the platform watch matches a setup's UI anchor with it).
#include "core/fold.h"

#include <gtest/gtest.h>

namespace vel::core {
namespace {

TEST(EqualFold, SimpleCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Anchor-1", "anchor-1", true},
      {"\u00C4RGER", "\u00E4rger", true},        // Ä / ä
      {"\u0394\u03A3", "\u03B4\u03C2", true},     // ΔΣ / δς (final sigma folds to σ)
      {"\u212A", "k", true},                       // Kelvin sign
      {"\u017F", "S", true},                       // long s
      {"\u1E9E", "\u00DF", true},                  // capital sharp s
      {"\u0130", "i", false},                      // no simple folding for dotted I
      {"\u00DF", "ss", false},                     // full folding is not simple folding
      {"abc", "abcd", false},
      {"", "", true},
      {"a\xff", "A\xfe", true},                    // invalid bytes are U+FFFD each
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace vel::core
