// The randomly pivoted basis: the pivots follow the remaining-diagonal
// distribution, the factor satisfies the same facts as the greedy basis and
// a seed fixes the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/partchol.h"

using namespace svmtarn;

namespace {

// Runs the randomly pivoted factorization on small point sets and checks its parts from the bottom
// up: the draw of one pivot, the random stream, the frequencies of pivot pairs, then the finished
// factor, its stopping rule and its rank. randomBasis makes each run and returns everything in a
// RandomRun. The tests recover the chosen pivots by looking the returned basis points up in the
// data, and recompute kernel values and remaining diagonals from their definitions, so the
// expected numbers do not come from the factorization code.
struct RandomRun {
  int steps = 0;
  double ratio = 0.0;
  std::vector<double> samples, basis, diag;
};

// The arrays are sized for the requested rank r, whatever number of steps is taken. Rows of basis
// therefore lie r apart even when steps is smaller, and callers must index with r, not with steps.
RandomRun randomBasis(int n, int m, const std::vector<double>& x, int r, const KernelSettings& settings,
                      std::uint64_t seed, int blockSteps, double stopRatio = 0.0) {
  KernelFunction kernel = nullptr;
  testing::internal::CaptureStdout();
  setKernels(settings, &kernel);
  RandomRun run;
  run.samples.assign(static_cast<size_t>(r) * m, 0.0);
  run.basis.assign(static_cast<size_t>(r) * r, 0.0);
  run.diag.assign(n, 0.0);
  run.steps = partialCholeskyRandom(n, m, x.data(), r, kernel, settings, seed, blockSteps, run.samples.data(),
                                    run.basis.data(), run.diag.data(), &run.ratio, stopRatio);
  testing::internal::GetCapturedStdout();
  return run;
}

// The degree matters to kernelValue for type 1 alone, so the other kernels can leave it at its
// default.
KernelSettings kernelOf(int type, double param, int degree = 2) {
  KernelSettings s;
  s.kernelType = type;
  s.kernelParam = param;
  s.kernelDegree = degree;
  return s;
}

double dot(const double* a, const double* b, int m) {
  double s = 0.0;
  for (int j = 0; j < m; ++j) s += a[j] * b[j];
  return s;
}

// Kernel value from its definition.
double kernelValue(const KernelSettings& k, const double* a, const double* b, int m) {
  if (k.kernelType == 2) {
    double d2 = 0.0;
    for (int j = 0; j < m; ++j) d2 += (a[j] - b[j]) * (a[j] - b[j]);
    return std::exp(-k.kernelParam * d2);
  }
  if (k.kernelType == 1) return std::pow(k.kernelParam * dot(a, b, m) + 1.0, k.kernelDegree);
  return dot(a, b, m);
}

// Compares bytes, which works because the basis points come back as unchanged copies of data rows.
// With repeated points the lowest index would be returned, so the tests use distinct ones; -1
// means that the row is no data point.
int pointIndex(const std::vector<double>& x, int n, int m, const double* point) {
  for (int i = 0; i < n; ++i) {
    if (std::memcmp(&x[static_cast<size_t>(i) * m], point, sizeof(double) * m) == 0) return i;
  }
  return -1;
}

TEST(DrawPivot, PicksThePointWhosePrefixIntervalHoldsTheDraw) {
  // Intervals of the positive values: [0,1) point 1, [1,4) point 3, [4,5) point 4.
  const double d[] = {0.0, 1.0, -2.0, 3.0, 1.0};
  const double total = 5.0;
  // A draw of 0 must pass over point 0, whose interval is empty.
  EXPECT_EQ(drawPivot(5, d, 0.0), 1);
  EXPECT_EQ(drawPivot(5, d, 0.999 / total), 1);
  // A draw exactly on a boundary belongs to the interval that starts there: 1.0 / 5 scales back to
  // 1.0, the start of point 3.
  EXPECT_EQ(drawPivot(5, d, 1.0 / total), 3);
  EXPECT_EQ(drawPivot(5, d, 3.999 / total), 3);
  EXPECT_EQ(drawPivot(5, d, 4.0 / total), 4);
  // The largest double below 1 must still fall on the last positive point and not run off the end.
  EXPECT_EQ(drawPivot(5, d, std::nextafter(1.0, 0.0)), 4);
  const double none[] = {0.0, -1.0};
  // Without a positive value there is nothing to draw, and the result is -1 instead of an index.
  EXPECT_EQ(drawPivot(2, none, 0.5), -1);
}

TEST(PivotStream, SameSeedSameValuesInTheUnitInterval) {
  PivotStream a(42), b(42), c(43);
  bool differs = false;
  double sum = 0.0;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    const double u = a.next();
    EXPECT_EQ(u, b.next());
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    // The short circuit stops advancing c after its first difference from a; one difference is all
    // the test needs.
    differs = differs || u != c.next();
    sum += u;
  }
  EXPECT_TRUE(differs);
  // Mean of uniform values: 1/2 with standard deviation 1/sqrt(12 count).
  EXPECT_NEAR(sum / count, 0.5, 5.0 / std::sqrt(12.0 * count));
}

// Four points of a linear kernel, not orthogonal: the first pivot is a with
// probability |x_a|^2 / sum |x|^2; after it, point b remains with the
// squared distance of x_b from the line of x_a, and the second pivot is b
// with that share of the remaining trace.
class PivotDistribution : public testing::TestWithParam<int> {};

// Counts ordered pivot pairs over many seeds and compares them with exact probabilities. The
// squared lengths are 1, 2, 4 and 0.75, so the trace is 7.75. After point 0 the others keep 1, 4
// and 0.5, together 5.5, and the pair (0, 1) has probability 1/7.75 * 1/5.5, about 0.0235, or some
// 141 of 6000 runs.
TEST_P(PivotDistribution, FirstTwoPivotsFollowTheRemainingDiagonal) {
  const int blockSteps = GetParam();
  const int n = 4, m = 3, r = 2;
  const std::vector<double> x = {1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 2.0, 0.5, -0.5, 0.5};
  double norm2[n], trace = 0.0;
  for (int i = 0; i < n; ++i) {
    norm2[i] = dot(&x[i * m], &x[i * m], m);
    trace += norm2[i];
  }
  double expected[n][n] = {};
  for (int a = 0; a < n; ++a) {
    double rest[n], restSum = 0.0;
    for (int b = 0; b < n; ++b) {
      const double c = dot(&x[a * m], &x[b * m], m);
      // The chosen point gets an exact 0, so that rounding cannot give a repeated pivot a small
      // probability.
      rest[b] = b == a ? 0.0 : norm2[b] - c * c / norm2[a];
      restSum += rest[b];
    }
    for (int b = 0; b < n; ++b) expected[a][b] = norm2[a] / trace * rest[b] / restSum;
  }
  const int seeds = 6000;
  int counts[n][n] = {};
  const KernelSettings linear = kernelOf(0, 1.0);
  for (int seed = 1; seed <= seeds; ++seed) {
    const RandomRun run = randomBasis(n, m, x, r, linear, static_cast<std::uint64_t>(seed), blockSteps);
    ASSERT_EQ(run.steps, r);
    // Basis points are stored in the order of their steps: row 0 is the first pivot and row 1 the
    // second.
    const int a = pointIndex(x, n, m, &run.samples[0]);
    const int b = pointIndex(x, n, m, &run.samples[m]);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    ++counts[a][b];
  }
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) {
      const double p = expected[a][b];
      // Standard deviation of a binomial count. For a repeated pivot p and sd are both 0, and the
      // 1e-9 below then allows no count but 0.
      const double sd = std::sqrt(seeds * p * (1.0 - p));
      EXPECT_NEAR(counts[a][b], seeds * p, 5.0 * sd + 1e-9) << "pivots " << a << ", " << b;
    }
  }
}

// With r = 2 these are blocks of one step, a block of exactly the rank and one longer than it; the
// distribution must be the same for each.
INSTANTIATE_TEST_SUITE_P(BlockLengths, PivotDistribution, testing::Values(1, 2, 32));

struct FactCase {
  int type;
  double param;
  int blockSteps;
};

class RandomBasisFacts : public testing::TestWithParam<FactCase> {};

TEST_P(RandomBasisFacts, FactorReproducesKernelOfBasisPointsAndRemainingDiagonal) {
  const FactCase fc = GetParam();
  const KernelSettings ks = kernelOf(fc.type, fc.param);
  const int n = 60, m = 5, r = 14;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen);
  const RandomRun run = randomBasis(n, m, x, r, ks, 11, fc.blockSteps);
  const int k = run.steps;
  // A linear kernel on 5 features has rank 5, so the run ends there. The polynomial of degree 2
  // spans 21 monomials in 5 variables and leaves room for all 14 steps, as does the RBF kernel.
  ASSERT_EQ(k, fc.type == 0 ? m : r);
  // Distinct data points.
  std::vector<int> used;
  for (int i = 0; i < k; ++i) {
    const int p = pointIndex(x, n, m, &run.samples[static_cast<size_t>(i) * m]);
    ASSERT_GE(p, 0);
    for (int q : used) EXPECT_NE(p, q);
    used.push_back(p);
  }
  // basis basis^T = K(S, S), lower triangular.
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      const double llt =
          dot(&run.basis[static_cast<size_t>(i) * r], &run.basis[static_cast<size_t>(j) * r], k);
      const double kij = kernelValue(ks, &run.samples[i * m], &run.samples[j * m], m);
      EXPECT_NEAR(llt, kij, 1e-10 * (1.0 + std::fabs(kij))) << i << "," << j;
      // Checked on its own and exactly, since the product above is only compared within a
      // tolerance.
      if (j > i) {
        EXPECT_EQ(run.basis[static_cast<size_t>(i) * r + j], 0.0);
      }
    }
  }
  // d_i = K(x_i, x_i) - |phi(x_i)|^2 with phi = L^{-1} k(x_i) solved here.
  double total = 0.0, remaining = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* xi = &x[static_cast<size_t>(i) * m];
    std::vector<double> phi(k);
    for (int j = 0; j < k; ++j) {
      double v = kernelValue(ks, xi, &run.samples[j * m], m);
      // Forward substitution: phi[j] needs the entries before it, and rows of the factor are r
      // apart though only k are used.
      for (int t = 0; t < j; ++t) v -= run.basis[static_cast<size_t>(j) * r + t] * phi[t];
      phi[j] = v / run.basis[static_cast<size_t>(j) * r + j];
    }
    const double kii = kernelValue(ks, xi, xi, m);
    // The expected value is cut off at 0 too, because rounding can push kii - |phi|^2 slightly
    // below it when the basis reproduces a point fully.
    EXPECT_NEAR(run.diag[i], std::max(0.0, kii - dot(phi.data(), phi.data(), k)), 1e-9 * (1.0 + kii)) << i;
    EXPECT_GE(run.diag[i], 0.0);
    total += kii;
    remaining += run.diag[i];
  }
  // The reported ratio is the remaining trace over the full kernel trace, 1 before the first step.
  EXPECT_NEAR(run.ratio, remaining / total, 1e-9);
}

// The block lengths cover one longer than the 14 steps, one that does not divide them, and a
// linear case whose rank of 5 lies past its first block of 4.
INSTANTIATE_TEST_SUITE_P(Kernels, RandomBasisFacts,
                         testing::Values(FactCase{2, 0.7, 32}, FactCase{2, 0.7, 3}, FactCase{1, 0.5, 4},
                                         FactCase{0, 1.0, 4}));

TEST(RandomBasis, SeedFixesTheResultAndOtherSeedsDiffer) {
  const int n = 200, m = 4, r = 20;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen);
  const KernelSettings rbf = kernelOf(2, 1.0);
  const RandomRun a = randomBasis(n, m, x, r, rbf, 9, kBasisBlockSteps);
  const RandomRun b = randomBasis(n, m, x, r, rbf, 9, kBasisBlockSteps);
  const RandomRun c = randomBasis(n, m, x, r, rbf, 10, kBasisBlockSteps);
  ASSERT_EQ(a.steps, r);
  // Compares bytes, not values within a tolerance: the same seed must repeat the run bit for bit.
  EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(a.basis.data(), b.basis.data(), a.basis.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(a.diag.data(), b.diag.data(), a.diag.size() * sizeof(double)), 0);
  EXPECT_NE(a.samples, c.samples);
}

TEST(RandomBasis, TraceRatioStopsAtTheFirstStepThatReachesIt) {
  const int n = 150, m = 3, r = 60;
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen);
  const KernelSettings rbf = kernelOf(2, 2.0);
  const double stop = 0.2;
  // Both runs share seed and block length and differ in the stop ratio alone, so their steps can
  // be compared one by one.
  const RandomRun full = randomBasis(n, m, x, r, rbf, 4, 8);
  const RandomRun cut = randomBasis(n, m, x, r, rbf, 4, 8, stop);
  ASSERT_GT(cut.steps, 0);
  // Stopping short of r shows that the ratio ended the run and not the rank limit.
  ASSERT_LT(cut.steps, r);
  EXPECT_LE(cut.ratio, stop);
  // The same stream: the cut basis is the leading part of the full one, and
  // one step fewer would not have reached the ratio.
  for (size_t i = 0; i < static_cast<size_t>(cut.steps) * m; ++i) EXPECT_EQ(cut.samples[i], full.samples[i]);
  // The first k rows of a Cholesky factor depend on the first k pivots only, so the full run's
  // factor also serves for the basis one step shorter than the cut one.
  const int k = cut.steps - 1;
  // Each RBF diagonal value is 1, so the full trace is n.
  double before = 0.0, total = static_cast<double>(n);
  for (int i = 0; i < n; ++i) {
    const double* xi = &x[static_cast<size_t>(i) * m];
    std::vector<double> phi(k);
    double norm2 = 0.0;
    for (int j = 0; j < k; ++j) {
      double v = kernelValue(rbf, xi, &full.samples[j * m], m);
      for (int t = 0; t < j; ++t) v -= full.basis[static_cast<size_t>(j) * r + t] * phi[t];
      phi[j] = v / full.basis[static_cast<size_t>(j) * r + j];
      norm2 += phi[j] * phi[j];
    }
    before += std::max(0.0, 1.0 - norm2);
  }
  EXPECT_GT(before / total, stop);
}

TEST(RandomBasis, RankDeficientKernelLowersTheRank) {
  // Linear kernel on 3 features: at most 3 meaningful pivots.
  const int n = 30, m = 3, r = 8;
  std::mt19937 gen(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen);
  const RandomRun run = randomBasis(n, m, x, r, kernelOf(0, 1.0), 6, 32);
  // The block of 32 exceeds both r and the true rank, so the run has to notice inside a block that
  // nothing meaningful remains, and must not take rounding residue as a fourth pivot.
  EXPECT_EQ(run.steps, m);
  EXPECT_LT(run.ratio, 1e-10);
}

}  // namespace
