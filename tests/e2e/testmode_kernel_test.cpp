// Test mode on hand-written nonlinear models: decision values and report
// recomputed here from the kernel definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Each case writes a two-point model and four test points to a scratch directory, runs test mode
// on them, and checks the output file and the report against values worked out in the test. The
// struct supplies the kernel's parameters and basis; the same numbers go into the model text and
// into the local kernel function, so both sides describe one model. The weights apply to features
// whitened by the basis kernel matrix, not to raw kernel values.
struct KernelModel {
  const char* name;
  int type;
  int degree;
  double param;
  double s[2][2];  // two basis points of two features
};

double kernel(const KernelModel& k, const double* x, const double* y) {
  const double dot = x[0] * y[0] + x[1] * y[1];
  const double d0 = x[0] - y[0], d1 = x[1] - y[1];
  switch (k.type) {
    case 1:
      return std::pow(dot + 1.0, k.degree);
    case 2:
      return std::exp(-k.param * (d0 * d0 + d1 * d1));
    // Type 3 lands here: a plain dot product, with degree and param ignored.
    default:
      return dot;
  }
}

void PrintTo(const KernelModel& k, std::ostream* os) { *os << k.name; }

class TestModeKernel : public testing::TestWithParam<KernelModel> {};

TEST_P(TestModeKernel, DecisionValuesFollowTheKernelDefinition) {
  const KernelModel& k = GetParam();
  const double w[2] = {1.0, -1.0}, w0 = 0.1;
  char text[512];
  std::snprintf(text, sizeof text, "#hand-made\n2 2 %.17g\n2 %d %d %.17g\n%.17g\n%.17g\n%g %g\n%g %g\n", w0,
                k.type, k.degree, k.param, w[0], w[1], k.s[0][0], k.s[0][1], k.s[1][0], k.s[1][1]);
  // Must stay in step with d.svm below, point by point. The third line there omits feature 2, so
  // an absent feature has to act as 0.
  const double x[4][2] = {{0.5, 0.5}, {-1.0, 0.25}, {1.0, 0.0}, {2.0, -1.0}};
  const double y[4] = {1, -1, -1, 1};
  e2e::ScratchDir dir;
  dir.write("k.model", text);
  dir.write("d.svm", "+1 1:0.5 2:0.5\n-1 1:-1 2:0.25\n-1 1:1\n+1 1:2 2:-1\n");
  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "-o", "k.model", "-to", "p.txt", "d.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // 2 x 2 Cholesky factor of the basis kernel matrix, then phi = L^{-1} k(x).
  const double k00 = kernel(k, k.s[0], k.s[0]), k10 = kernel(k, k.s[1], k.s[0]);
  const double k11 = kernel(k, k.s[1], k.s[1]);
  // For LinearThroughBasis, k00 = 1, k10 = 1 and k11 = 2 give l00 = l10 = l11 = 1, so phi is x
  // itself and f = 0.1 + x1 - x2: 0.1, -1.15, 1.1 and 3.1. The third point is then the one
  // misclassified, and the hinge sum is 0.9 + 2.1 = 3.
  const double l00 = std::sqrt(k00), l10 = k10 / l00, l11 = std::sqrt(k11 - l10 * l10);
  std::istringstream pred(e2e::readFile(dir.file("p.txt")));
  int mis = 0;
  double hinge = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double phi0 = kernel(k, x[i], k.s[0]) / l00;
    const double phi1 = (kernel(k, x[i], k.s[1]) - l10 * phi0) / l11;
    const double f = w0 + w[0] * phi0 + w[1] * phi1;
    double got = NAN;
    ASSERT_TRUE(pred >> got) << "value " << i;
    EXPECT_NEAR(got, f, 1e-5 * (1.0 + std::fabs(f))) << i;
    if (std::signbit(f) != std::signbit(y[i])) ++mis;
    if (y[i] > 0 && f < 1) hinge += 1 - f;
    if (y[i] < 0 && f > -1) hinge += f + 1;
  }
  // A further readable number would mean more than one value per point.
  double extra = 0;
  EXPECT_FALSE(pred >> extra);
  // A missing key fails here and yields NAN, which fails the caller's comparison too.
  auto valueAfter = [&](const std::string& key) {
    const size_t at = r.out.find(key);
    EXPECT_NE(at, std::string::npos) << key << "\n" << r.out;
    return at == std::string::npos ? NAN : std::strtod(r.out.c_str() + at + key.size(), nullptr);
  };
  // w'w / 2 = 1, C = 1, negative factor 1.
  EXPECT_NE(r.out.find("0.5wTw=1\tC=1\t"), std::string::npos) << r.out;
  EXPECT_NEAR(valueAfter("Total error="), hinge, 1e-5 * (1 + hinge));
  EXPECT_NEAR(valueAfter("Recalculated objective value:\t"), hinge + 1.0, 1e-7 * (2 + hinge));
  EXPECT_EQ(valueAfter("Number data points:\t"), 4);
  EXPECT_EQ(valueAfter("Number misclassified:\t"), mis);
}

// Basis points must give k00 > 0 and a nonsingular kernel matrix, or the divisions by l00 and l11
// break down. The linear case therefore avoids the origin, which the other two can use.
INSTANTIATE_TEST_SUITE_P(Kernels, TestModeKernel,
                         testing::Values(KernelModel{"Polynomial", 1, 2, 1.0, {{0, 0}, {1, 0}}},
                                         KernelModel{"Rbf", 2, 2, 0.5, {{0, 0}, {1, 0}}},
                                         KernelModel{"LinearThroughBasis", 3, 2, 1.0, {{1, 0}, {1, 1}}}),
                         [](const testing::TestParamInfo<KernelModel>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
