// The BLAS's kernel family: which fallbacks are replaced by what.
#include "util/blaskernels.h"

#include <gtest/gtest.h>

using namespace svmtarn;

TEST(BlasKernels, OlderFallbacksAreReplacedByWhatTheProcessorOffers) {
  const CpuFeatures none{}, avx2{true, false}, avx512{true, true};
  struct Case {
    const char* detected;
    CpuFeatures cpu;
    const char* expected;  // nullptr: keep the BLAS's choice
  };
  const Case cases[] = {
      {"Prescott", avx2, "Haswell"},   {"Prescott", avx512, "SkylakeX"},
      {"Nehalem", avx512, "SkylakeX"}, {"Core2", avx2, "Haswell"},
      {"Prescott", none, nullptr},   // an old processor: its own kernels
      {"Haswell", avx512, nullptr},  // a choice the BLAS made by model stands
      {"Cooperlake", avx512, nullptr}, {"Zen", avx2, nullptr},
      {"Sandybridge", avx2, nullptr},  // not a fallback family
      {nullptr, avx512, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = betterBlasCore(c.detected, c.cpu);
    SCOPED_TRACE(c.detected ? c.detected : "(null)");
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.expected);
    }
  }
}
