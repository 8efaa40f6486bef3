// Basis and feature map checked against facts computed directly from the
// kernel definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/partchol.h"
#include "support/tarn_death.h"

using namespace svmtarn;

namespace {

// Checks the greedy partial Cholesky basis, the feature map built from it and the kernel functions
// against values worked out here from the kernel formulas. A case becomes settings, the settings
// select a kernel function, and partialCholesky then fills samples, factor and remaining
// diagonals. Feature rows are formed only when every requested step was taken, so a test has to
// establish that before it reads them. Other tests cover tie-breaking, early stops on
// rank-deficient data, and the selection of kernels by type number.
struct KernelCase {
  int type;
  int degree;
  double param;
};

KernelSettings settingsOf(const KernelCase& k) {
  KernelSettings s;
  s.kernelType = k.type;
  s.kernelDegree = k.degree;
  s.kernelParam = k.param;
  return s;
}

// Independent kernel value straight from the definition.
double kernelValue(const KernelCase& k, const double* x, const double* y, int m) {
  double dot = 0.0, dist = 0.0;
  for (int i = 0; i < m; ++i) {
    dot += x[i] * y[i];
    dist += (x[i] - y[i]) * (x[i] - y[i]);
  }
  // Only type 1 reads the degree, and the linear default reads neither degree nor param. The 2
  // given as degree in the type 2 and 3 cases therefore has no effect on the expected value.
  switch (k.type) {
    case 1:
      return std::pow(k.param * dot + 1.0, k.degree);
    case 2:
      return std::exp(-k.param * dist);
    default:
      return dot;
  }
}

std::vector<double> randomPoints(int n, int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen);
  return x;
}

// phi holds n rows of r features and stays empty when the basis stopped before r steps. The other
// arrays keep their full size for r steps whatever the value of steps.
struct BasisRun {
  int steps = 0;
  double ratio = 0.0;
  std::vector<double> samples, basis, diag, phi;
  std::string out;
};

BasisRun runBasis(const KernelCase& ks, int n, int m, const std::vector<double>& x, int r) {
  const KernelSettings settings = settingsOf(ks);
  KernelFunction kernel = nullptr;
  // Capture starts before setKernels because that call prints a line for the linear kernel, so out
  // holds its text as well as that of the factorisation.
  testing::internal::CaptureStdout();
  setKernels(settings, &kernel);
  BasisRun run;
  // Zero filling means that entries the factorisation does not write read as 0.0 in the later
  // checks of the upper triangle and of finiteness.
  run.samples.assign(static_cast<size_t>(r) * m, 0.0);
  run.basis.assign(static_cast<size_t>(r) * r, 0.0);
  run.diag.assign(n, 0.0);
  run.steps = partialCholesky(n, m, x.data(), r, kernel, settings, run.samples.data(), run.basis.data(),
                              run.diag.data(), &run.ratio);
  run.out = testing::internal::GetCapturedStdout();
  // Feature rows of all points through the factor (stride r as filled).
  if (run.steps == r) {
    run.phi.assign(static_cast<size_t>(n) * r, 0.0);
    phiRows(n, m, x.data(), r, run.samples.data(), run.basis.data(), kernel, settings, run.phi.data());
  }
  return run;
}

// googletest finds this overload through the argument's namespace and prints its text for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const KernelCase& k, std::ostream* os) {
  *os << "type " << k.type << " degree " << k.degree << " param " << k.param;
}

class BasisFacts : public testing::TestWithParam<KernelCase> {};

TEST_P(BasisFacts, FactorReproducesKernelOfBasisPointsAndRemainingDiagonal) {
  const KernelCase ks = GetParam();
  // Six features give the linear kernel rank 6, above r = 5, so all three kernels can take the
  // five steps asserted below. With m = 4 the linear case would stop at 4.
  const int n = 12, m = 6, r = 5;
  std::vector<double> x = randomPoints(n, m, 7);
  BasisRun run = runBasis(ks, n, m, x, r);
  ASSERT_EQ(run.steps, r);
  // Each basis point is one of the data points.
  for (int k = 0; k < r; ++k) {
    bool found = false;
    for (int i = 0; i < n && !found; ++i) {
      // The comparison is exact, without a tolerance: a basis point must be a copy of a data row.
      found = std::equal(x.begin() + i * m, x.begin() + (i + 1) * m, run.samples.begin() + k * m);
    }
    EXPECT_TRUE(found) << "basis point " << k;
  }
  // basis * basis^T = K(s_i, s_j), and the factor is lower triangular.
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) {
      double llt = 0.0;
      // The sum runs over the full row, not just up to min(i, j), so a stray entry above the
      // diagonal would also spoil the product.
      for (int t = 0; t < r; ++t) llt += run.basis[i * r + t] * run.basis[j * r + t];
      const double kij = kernelValue(ks, &run.samples[i * m], &run.samples[j * m], m);
      EXPECT_NEAR(llt, kij, 1e-10 * (1.0 + std::fabs(kij))) << i << "," << j;
      if (j > i) {
        EXPECT_EQ(run.basis[i * r + j], 0.0);
      }
    }
  }
  // d_i = K(x_i, x_i) - |phi(x_i)|^2, with phi from the feature map.
  for (int i = 0; i < n; ++i) {
    double norm2 = 0.0;
    for (int j = 0; j < r; ++j) norm2 += run.phi[i * r + j] * run.phi[i * r + j];
    const double kii = kernelValue(ks, &x[i * m], &x[i * m], m);
    // For a point that is itself in the basis the difference is zero up to rounding and may come
    // out slightly negative, hence the clamp before comparing.
    EXPECT_NEAR(run.diag[i], std::max(0.0, kii - norm2), 1e-9 * (1.0 + kii)) << i;
    EXPECT_GE(run.diag[i], 0.0);
  }
  // Greedy pivoting: no point has a remaining diagonal above the last pivot.
  const double lastPivot = run.basis[(r - 1) * r + (r - 1)];
  // A pivot entry is the square root of the diagonal remaining when its point was chosen, so its
  // square is that diagonal. Later steps only lower diagonals, so none may exceed it; the factor 1
  // + 1e-12 absorbs the rounding of root and square.
  for (int i = 0; i < n; ++i) EXPECT_LE(run.diag[i], lastPivot * lastPivot * (1 + 1e-12));
  EXPECT_NE(run.out.find("Partial Cholesky factorization complete: "), std::string::npos);
}

TEST_P(BasisFacts, FullRankFeatureMapReproducesKernelMatrix) {
  const KernelCase ks = GetParam();
  const int n = 6, m = 4;  // polynomial degree 2 in 4 variables has rank 15 >= 6
  std::vector<double> x = randomPoints(n, m, 11);
  BasisRun run = runBasis(ks, n, m, x, n);
  if (ks.type == 3) {
    // The linear kernel on 4 features has rank 4: the basis stops there.
    EXPECT_EQ(run.steps, m);
    // Four steps are fewer than the six requested, so phi is empty here and the loops below would
    // index past its end.
    return;
  }
  ASSERT_EQ(run.steps, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double dot = 0.0;
      // With every point in the basis nothing is left over, so the inner products of feature rows
      // give the whole kernel matrix, not just an approximation of it.
      for (int t = 0; t < n; ++t) dot += run.phi[i * n + t] * run.phi[j * n + t];
      const double kij = kernelValue(ks, &x[i * m], &x[j * m], m);
      EXPECT_NEAR(dot, kij, 1e-8 * (1.0 + std::fabs(kij))) << i << "," << j;
    }
    EXPECT_NEAR(run.diag[i], 0.0, 1e-10);
  }
  EXPECT_NEAR(run.ratio, 0.0, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(Kernels, BasisFacts,
                         testing::Values(KernelCase{1, 2, 1.0}, KernelCase{2, 2, 0.7},
                                         KernelCase{3, 2, 1.0}));

TEST(Basis, TiesGoToTheLowerIndex) {
  // Linear kernel through the basis: every diagonal is 1, so point 0 is the
  // first pivot; it is orthogonal to points 1 and 2, which then tie at 1.
  const int n = 4, m = 2;
  // Point 3 is the negative of point 0, so the first pivot removes it entirely and only points 1
  // and 2 compete for the second.
  std::vector<double> x = {0, 1, 1, 0, -1, 0, 0, -1};
  BasisRun run = runBasis({3, 2, 1.0}, n, m, x, 2);
  ASSERT_EQ(run.steps, 2);
  EXPECT_EQ(run.samples[0], 0.0);
  EXPECT_EQ(run.samples[1], 1.0);
  // Taking point 2 instead of point 1 would put -1 here.
  EXPECT_EQ(run.samples[2], 1.0);
  EXPECT_EQ(run.samples[3], 0.0);
}

TEST(Basis, ThreePointsFullRankLeaveNothing) {
  const int n = 3, m = 2;
  std::vector<double> x = {1.0, 0.0, 0.0, 2.0, -1.0, 1.0};
  BasisRun run = runBasis({2, 2, 0.5}, n, m, x, 3);
  // The RBF matrix of distinct points is positive definite, so none of the three pivots vanishes.
  EXPECT_EQ(run.steps, 3);
  EXPECT_NEAR(run.ratio, 0.0, 1e-12);
  EXPECT_NE(run.out.find("Partial Cholesky factorization complete: "), std::string::npos);
}

// x holds n rows of m values, and expectedSteps is the rank of their kernel matrix, below the r
// requested.
struct StopCase {
  const char* name;
  KernelCase ks;
  int n, m, r;
  std::vector<double> x;
  int expectedSteps;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class BasisStops : public testing::TestWithParam<StopCase> {};

TEST_P(BasisStops, StopsAtLastMeaningfulPivotAndSaysSo) {
  const StopCase& c = GetParam();
  BasisRun run = runBasis(c.ks, c.n, c.m, c.x, c.r);
  EXPECT_EQ(run.steps, c.expectedSteps);
  EXPECT_NE(run.out.find("rank lowered to " + std::to_string(c.expectedSteps)), std::string::npos) << run.out;
  // Dividing by a vanished pivot would leave infinities or NaNs, so the whole arrays are scanned,
  // including the part beyond the last step.
  for (double v : run.samples) EXPECT_TRUE(std::isfinite(v));
  for (double v : run.basis) EXPECT_TRUE(std::isfinite(v));
  for (double v : run.diag) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0);
  }
  // The factor of the steps taken still reproduces the basis kernel matrix.
  const int s = run.steps, r = c.r, m = c.m;
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j <= i; ++j) {
      double llt = 0.0;
      for (int t = 0; t < s; ++t) llt += run.basis[i * r + t] * run.basis[j * r + t];
      EXPECT_NEAR(llt, kernelValue(c.ks, &run.samples[i * m], &run.samples[j * m], m), 1e-10);
    }
  }
}

// Each rank follows from the data. Four copies of one point leave nothing after one pivot, two
// features limit the linear kernel to 2, and all-zero points offer no pivot. Points (a, a) under
// the degree 1 polynomial give 2ab + 1, the product of (√2·a, 1) and (√2·b, 1), so rank 2.
INSTANTIATE_TEST_SUITE_P(
    Degenerate, BasisStops,
    testing::Values(
        StopCase{"Duplicates", {2, 2, 1.0}, 4, 2, 4, {1, 2, 1, 2, 1, 2, 1, 2}, 1},
        StopCase{
            "LinearAboveFeatureCount", {3, 2, 1.0}, 5, 2, 4, {1, 0.5, -2, 1, 0.3, 0.3, 2, -1, 0.1, 0.9}, 2},
        StopCase{"AllZeroLinear", {3, 2, 1.0}, 3, 2, 3, {0, 0, 0, 0, 0, 0}, 0},
        StopCase{"PolynomialOnALine", {1, 1, 1.0}, 4, 2, 4, {1, 1, 2, 2, -1, -1, 3, 3}, 2}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(Kernels, ValuesFollowTheirDefinitions) {
  const double x[3] = {1.0, -2.0, 0.5};
  const double y[3] = {0.5, 1.0, 2.0};
  double work[3];
  KernelSettings k;
  k.kernelDegree = 3;
  k.kernelParam = 0.25;
  // x.y = 0.5 - 2 + 1 = -0.5; |x-y|^2 = 0.25 + 9 + 2.25 = 11.5; (0.25 x.y + 1)^3 = 0.875^3
  EXPECT_DOUBLE_EQ(linearKernel(k, 3, x, y, work), -0.5);
  EXPECT_DOUBLE_EQ(polynomialKernel(k, 3, x, y, work), 0.669921875);
  EXPECT_DOUBLE_EQ(rbfKernel(k, 3, x, y, work), std::exp(-0.25 * 11.5));
}

TEST(Kernels, SetKernelsAnnouncesLinearAndRefusesUnknown) {
  KernelFunction f = nullptr;
  KernelSettings k;
  // Types 0 and 3 both select the linear kernel.
  for (int type : {0, 3}) {
    k.kernelType = type;
    testing::internal::CaptureStdout();
    setKernels(k, &f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Setting up linear kernel\n");
    EXPECT_EQ(f, &linearKernel);
  }
  k.kernelType = 1;
  setKernels(k, &f);
  EXPECT_EQ(f, &polynomialKernel);
  k.kernelType = 2;
  setKernels(k, &f);
  EXPECT_EQ(f, &rbfKernel);
  k.kernelType = 7;
  testing::internal::CaptureStderr();
  try {
    setKernels(k, &f);
    // ADD_FAILURE lets the test run on to the call that ends the stderr capture; FAIL would return
    // with it still active.
    ADD_FAILURE() << "an unknown kernel was accepted";
  } catch (const TarnError& e) {
    EXPECT_EQ(e.status(), -1);
    EXPECT_TRUE(e.leaving());
    EXPECT_NE(std::string(e.what()).find("Variable Unknown kernel not initialised.\npartchol:"),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find(":Unknown kernel:-3\n"), std::string::npos);
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find(":Unknown kernel:-3\n"), std::string::npos);
}

}  // namespace
