// The basis over several processes, run here as one process (every
// collective the identity): on sparse rows it keeps its basis points sparse,
// they are the points the one-process basis chooses with the same pivot rule
// (the random rule from the same stream), the factor reproduces the kernel
// matrix of the basis points from the kernel's definition, and dense rows of
// the same points give the same basis.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/partchol.h"

using namespace svmtarn;

namespace {

// 1300 points of 60 features (more than the candidates of a greedy block), about a tenth present; every tenth
// point a copy of the one before it (pairs whose RBF distance cancels in |x|^2 + |y|^2 - 2 x.y).
struct Points {
  int n = 1300, m = 60;
  std::vector<double> dense;
  SparseRowsStore sparse;
};

Points makePoints() {
  Points p;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  p.dense.assign(static_cast<size_t>(p.n) * p.m, 0.0);
  for (int i = 0; i < p.n; ++i) {
    double* row = p.dense.data() + static_cast<size_t>(i) * p.m;
    if (i % 10 == 9) {
      for (int j = 0; j < p.m; ++j) row[j] = row[j - p.m];
      continue;
    }
    for (int j = 0; j < p.m; ++j)
      if (u(rng) < 0.1) row[j] = u(rng) + 0.1;
  }
  p.sparse.indptr.assign(1, 0);
  for (int i = 0; i < p.n; ++i) {
    for (int j = 0; j < p.m; ++j) {
      const double v = p.dense[static_cast<size_t>(i) * p.m + j];
      if (v == 0.0) continue;
      p.sparse.indices.push_back(j);
      p.sparse.values.push_back(v);
    }
    p.sparse.indptr.push_back(static_cast<std::int64_t>(p.sparse.values.size()));
  }
  return p;
}

double kernelValue(const KernelSettings& k, const double* a, const double* b, int m) {
  double d = 0.0, d2 = 0.0;
  for (int j = 0; j < m; ++j) {
    d += a[j] * b[j];
    d2 += (a[j] - b[j]) * (a[j] - b[j]);
  }
  if (k.kernelType == 2) return std::exp(-k.kernelParam * d2);
  if (k.kernelType == 1) return std::pow(k.kernelParam * d + 1.0, k.kernelDegree);
  return d;
}

struct Basis {
  int steps = 0;
  std::vector<double> samples, basis, diag, factor;
  SparseRowsStore sparseSamples;
  std::vector<int> pivots;
};

struct Case {
  int kernelType;
  double param;
  int rule;
  double stopRatio;
};

class SpreadBasis : public ::testing::TestWithParam<Case> {};

TEST_P(SpreadBasis, KeepsSparsePointsAndChoosesTheOneProcessBasis) {
  const Case c = GetParam();
  const Points p = makePoints();
  KernelSettings k;
  k.kernelType = c.kernelType;
  k.kernelParam = c.param;
  k.kernelDegree = 2;
  KernelFunction kernel = nullptr;
  setKernels(k, &kernel);
  PivotSettings pivot;
  pivot.rule = c.rule;
  pivot.seed = 3;
  const int r = 40, n = p.n, m = p.m;
  const Rows sparse = p.sparse.rows(m);
  const Rows dense = denseRows(n, m, p.dense.data());
  auto run = [&](const Rows& X, bool spread) {
    Basis b;
    b.basis.assign(static_cast<size_t>(r) * r, 0.0);
    b.diag.assign(n, 0.0);
    b.samples.assign(static_cast<size_t>(r) * m, 0.0);
    b.pivots.assign(r, -1);
    double ratio = 0.0;
    double* samples = X.sparse() ? nullptr : b.samples.data();
    b.steps = spread ? partialCholeskySpreadRows(X, r, kernel, k, samples, &b.sparseSamples, b.basis.data(),
                                                 b.diag.data(), &ratio, c.stopRatio, pivot, &b.factor, r + 1)
                     : partialCholeskyRows(X, r, kernel, k, nullptr, b.pivots.data(), b.basis.data(),
                                           b.diag.data(), &ratio, c.stopRatio, pivot, &b.factor, r + 1);
    return b;
  };
  const Basis one = run(sparse, false);
  const Basis spread = run(sparse, true);
  const Basis spreadDense = run(dense, true);
  ASSERT_GT(one.steps, 5);
  ASSERT_EQ(spread.steps, one.steps);
  ASSERT_EQ(spreadDense.steps, one.steps);
  const int s = one.steps;
  // The sparse basis points: the rows of the one-process pivots, as stored;
  // the dense run's basis points the same values.
  const SparseRowsStore& S = spread.sparseSamples;
  ASSERT_EQ(S.indptr.size(), static_cast<size_t>(s) + 1);
  std::vector<double> points(static_cast<size_t>(s) * m, 0.0);
  for (int t = 0; t < s; ++t) {
    const int q = one.pivots[t];
    ASSERT_EQ(S.indptr[t + 1] - S.indptr[t], p.sparse.indptr[q + 1] - p.sparse.indptr[q]) << "step " << t;
    for (std::int64_t e = 0; e < S.indptr[t + 1] - S.indptr[t]; ++e) {
      EXPECT_EQ(S.indices[S.indptr[t] + e], p.sparse.indices[p.sparse.indptr[q] + e]);
      EXPECT_EQ(S.values[S.indptr[t] + e], p.sparse.values[p.sparse.indptr[q] + e]);
      points[static_cast<size_t>(t) * m + S.indices[S.indptr[t] + e]] = S.values[S.indptr[t] + e];
    }
    for (int j = 0; j < m; ++j)
      EXPECT_EQ(spreadDense.samples[static_cast<size_t>(t) * m + j], p.dense[static_cast<size_t>(q) * m + j]);
  }
  // L L^T is the basis points' kernel matrix from its definition.
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j <= i; ++j) {
      double llt = 0.0;
      for (int t = 0; t <= j; ++t)
        llt += spread.basis[static_cast<size_t>(i) * r + t] * spread.basis[static_cast<size_t>(j) * r + t];
      const double kij =
          kernelValue(k, &points[static_cast<size_t>(i) * m], &points[static_cast<size_t>(j) * m], m);
      EXPECT_NEAR(llt, kij, 1e-9 * (1.0 + std::fabs(kij))) << i << "," << j;
    }
  }
  // Every point's factor row and remaining diagonal as on one process.
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(spread.diag[i], one.diag[i], 1e-9) << i;
    EXPECT_NEAR(spreadDense.diag[i], one.diag[i], 1e-9) << i;
    for (int t = 0; t < s; ++t) {
      const size_t at = static_cast<size_t>(i) * (r + 1) + t;
      EXPECT_NEAR(spread.factor[at], one.factor[at], 1e-9) << i << "," << t;
      EXPECT_NEAR(spreadDense.factor[at], one.factor[at], 1e-9) << i << "," << t;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SpreadBasis,
                         ::testing::Values(Case{2, 0.5, kPivotGreedy, 0.0}, Case{2, 0.5, kPivotRandom, 0.0},
                                           Case{1, 0.3, kPivotGreedy, 0.0}, Case{1, 0.3, kPivotRandom, 0.0},
                                           Case{3, 0.0, kPivotGreedy, 0.0}, Case{2, 0.5, kPivotRandom, 0.3},
                                           Case{2, 0.5, kPivotGreedy, 0.3}));

}  // namespace
