// The model files' value field: what printf's "%16.10g" writes, for values
// of every size and sign, ties of the tenth digit, and the limits.
#include "util/textformat.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

using namespace svmtarn;

namespace {

std::string printed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%16.10g", v);
  return buf;
}

std::string field(double v) {
  std::string out = "x";
  appendValueField(out, v);
  return out.substr(1);
}

TEST(ValueField, WritesAsPrintf) {
  const double cases[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.1,
                          0.5,
                          1e10,
                          1e16,
                          123456789012345678.0,
                          1.00000000005,  // a tie of the tenth digit, as the binary value has it
                          0.00012345678905,
                          9.9999999995,
                          9999999999.5,
                          1e-5,
                          1e-4,
                          DBL_MIN,
                          DBL_TRUE_MIN,
                          DBL_MAX,
                          -DBL_MAX,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double v : cases) EXPECT_EQ(field(v), printed(v)) << v;
  EXPECT_EQ(field(0.0), "               0");
  EXPECT_EQ(field(-1.0 / 3.0), "   -0.3333333333");
  EXPECT_EQ(field(-1.2345678901234e-300), "-1.23456789e-300");
}

TEST(ValueField, WritesRandomValuesAsPrintf) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-320.0, 308.0);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  for (int i = 0; i < 200000; ++i) {
    const double v = i % 2 == 0 ? mantissa(rng) * std::pow(10.0, exponent(rng))
                                : std::round(mantissa(rng) * 1e6) / 1e3;  // short decimals
    ASSERT_EQ(field(v), printed(v)) << v;
  }
}

}  // namespace
