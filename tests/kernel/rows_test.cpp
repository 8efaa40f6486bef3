// Rows read densely or sparsely give the same norms, dot products and
// distances, and the kernel basis and feature rows of sparse points equal
// those of the same points held densely.
#include "kernel/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/partchol.h"

using namespace svmtarn;

namespace {

// n points of m features, about a fifth of them non-zero, a few rows copies
// of others (the basis must cope with repeated points), in both stores.
struct Both {
  int n = 0, m = 0;
  std::vector<double> dense;
  std::vector<std::int64_t> indptr{0};
  std::vector<std::int32_t> indices;
  std::vector<double> values;
  Rows denseRows() const { return svmtarn::denseRows(n, m, dense.data()); }
  Rows sparseRows() const {
    Rows r;
    r.n = n;
    r.m = m;
    r.indptr = indptr.data();
    r.indices = indices.data();
    r.values = values.data();
    return r;
  }
};

Both randomBoth(int n, int m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Both b;
  b.n = n;
  b.m = m;
  b.dense.assign(static_cast<size_t>(n) * m, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      double v = 0.0;
      if (i % 7 == 6) {
        v = b.dense[static_cast<size_t>(i - 3) * m + j];  // a copy of an earlier point
      } else if (u(rng) > 0.6) {
        v = u(rng);
      }
      b.dense[static_cast<size_t>(i) * m + j] = v;
      if (v != 0.0) {
        b.indices.push_back(j);
        b.values.push_back(v);
      }
    }
    b.indptr.push_back(static_cast<std::int64_t>(b.values.size()));
  }
  return b;
}

TEST(Rows, SparseAndDenseAgree) {
  const Both b = randomBoth(30, 17, 3);
  const Rows D = b.denseRows(), S = b.sparseRows();
  std::vector<double> nd(b.n), ns(b.n);
  rowNorms(D, nd.data());
  rowNorms(S, ns.data());
  for (int i = 0; i < b.n; ++i) EXPECT_NEAR(nd[i], ns[i], 1e-13);
  std::vector<int> pick = {4, 0, 13, 6};
  const Rows P = S.select(pick.data(), 4, nullptr);
  for (const Rows* a : {&D, &S}) {
    for (const Rows* c : {&D, &S, &P}) {
      std::vector<double> out(static_cast<size_t>(a->n) * c->n);
      rowDots(*a, *c, out.data(), c->n);
      for (int i = 0; i < a->n; ++i) {
        for (int j = 0; j < c->n; ++j) {
          const int jj = c->at(j);
          double dot = 0.0, d2 = 0.0;
          for (int t = 0; t < b.m; ++t) {
            const double x = b.dense[static_cast<size_t>(i) * b.m + t],
                         y = b.dense[static_cast<size_t>(jj) * b.m + t];
            dot += x * y;
            d2 += (x - y) * (x - y);
          }
          EXPECT_NEAR(out[static_cast<size_t>(i) * c->n + j], dot, 1e-12);
          EXPECT_NEAR(rowDistance2(*a, i, *c, j), d2, 1e-12);
        }
      }
    }
  }
}

// n sparse rows of m features with `perRow` values each at random features
// (ascending), the last row's last feature m - 1.
Both randomSparse(int n, int m, int perRow, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Both b;
  b.n = n;
  b.m = m;
  std::vector<int> features(m);
  for (int j = 0; j < m; ++j) features[j] = j;
  for (int i = 0; i < n; ++i) {
    std::shuffle(features.begin(), features.end(), rng);
    std::vector<int> row(features.begin(), features.begin() + perRow);
    if (i == n - 1) row.back() = m - 1;
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    for (int j : row) {
      b.indices.push_back(j);
      b.values.push_back(u(rng));
    }
    b.indptr.push_back(static_cast<std::int64_t>(b.values.size()));
  }
  return b;
}

// Sparse against sparse products, gathered against one side spread over the
// features (either side, in chunks when the spread side is large): every
// pair equals its merged dot product. Shapes: many rows against few, few
// against many, long rows that need several chunks, one row against one.
TEST(Rows, SparseProductsOfEveryShapeEqualMergedDots) {
  struct Shape {
    int na, nb, m, perRow;
  };
  for (const Shape& c : {Shape{200, 7, 50, 6}, Shape{5, 90, 40, 9}, Shape{40, 70, 3000, 1500},
                         Shape{1, 1, 10, 4}, Shape{300, 64, 20000, 3}}) {
    SCOPED_TRACE(testing::Message() << c.na << " x " << c.nb << " rows, " << c.perRow << " of " << c.m);
    const Both a = randomSparse(c.na, c.m, c.perRow, 11);
    const Both b = randomSparse(c.nb, c.m, c.perRow, 12);
    const Rows A = a.sparseRows(), B = b.sparseRows();
    const long ldo = c.nb + 3;
    std::vector<double> out(static_cast<size_t>(c.na) * ldo, -7.0);
    rowDots(A, B, out.data(), ldo);
    for (int i = 0; i < c.na; ++i) {
      for (int j = 0; j < c.nb; ++j)
        ASSERT_NEAR(out[static_cast<size_t>(i) * ldo + j], rowDot(A, i, B, j), 1e-12) << i << " " << j;
      for (long j = c.nb; j < ldo; ++j) EXPECT_EQ(out[static_cast<size_t>(i) * ldo + j], -7.0);
    }
  }
}

// The basis of sparse points: the same pivots, factor and remaining diagonal
// as of the dense points, for both pivot rules and every kernel; the feature
// rows of new points agree too.
TEST(Rows, SparseBasisEqualsDenseBasis) {
  const Both b = randomBoth(120, 9, 5);
  for (int type : {1, 2, 3}) {
    for (int rule : {kPivotGreedy, kPivotRandom}) {
      SCOPED_TRACE(testing::Message() << "kernel " << type << " rule " << rule);
      KernelSettings ks;
      ks.kernelType = type;
      ks.kernelParam = 0.7;
      ks.kernelDegree = 2;
      KernelFunction kernel = nullptr;
      setKernels(ks, &kernel);
      PivotSettings pivot;
      pivot.rule = rule;
      pivot.seed = 9;
      const int r = 40;
      std::vector<double> samples(static_cast<size_t>(r) * b.m), basisD(static_cast<size_t>(r) * r),
          basisS(static_cast<size_t>(r) * r), diagD(b.n), diagS(b.n), factorD, factorS;
      std::vector<int> pivots(r);
      double ratioD = 0.0, ratioS = 0.0;
      const int stepsD = partialCholeskyRows(b.denseRows(), r, kernel, ks, samples.data(), nullptr,
                                             basisD.data(), diagD.data(), &ratioD, 0.0, pivot, &factorD);
      const int stepsS = partialCholeskyRows(b.sparseRows(), r, kernel, ks, nullptr, pivots.data(),
                                             basisS.data(), diagS.data(), &ratioS, 0.0, pivot, &factorS);
      ASSERT_EQ(stepsD, stepsS);
      EXPECT_NEAR(ratioD, ratioS, 1e-10);
      for (int k = 0; k < stepsS; ++k)
        for (int j = 0; j < b.m; ++j)
          EXPECT_EQ(samples[static_cast<size_t>(k) * b.m + j],
                    b.dense[static_cast<size_t>(pivots[k]) * b.m + j]);
      for (size_t t = 0; t < static_cast<size_t>(stepsS) * r; ++t) EXPECT_NEAR(basisD[t], basisS[t], 1e-9);
      for (size_t t = 0; t < static_cast<size_t>(stepsS) * b.n; ++t)
        EXPECT_NEAR(factorD[t], factorS[t], 1e-9);
      for (int i = 0; i < b.n; ++i) EXPECT_NEAR(diagD[i], diagS[i], 1e-9);
      // Feature rows of the points against the basis points held both ways.
      std::vector<double> phiD(static_cast<size_t>(b.n) * stepsS), phiS(phiD.size());
      const Rows SD = denseRows(stepsS, b.m, samples.data());
      Rows SS = b.sparseRows().select(pivots.data(), stepsS, nullptr);
      // phiRowsOf reads the factor with the row stride of the rank: pack it.
      std::vector<double> packed(static_cast<size_t>(stepsS) * stepsS);
      for (int i = 0; i < stepsS; ++i)
        for (int j = 0; j < stepsS; ++j)
          packed[static_cast<size_t>(i) * stepsS + j] = basisS[static_cast<size_t>(i) * r + j];
      std::vector<double> packedD(packed.size());
      for (int i = 0; i < stepsS; ++i)
        for (int j = 0; j < stepsS; ++j)
          packedD[static_cast<size_t>(i) * stepsS + j] = basisD[static_cast<size_t>(i) * r + j];
      phiRowsOf(b.denseRows(), SD, packedD.data(), kernel, ks, phiD.data());
      phiRowsOf(b.sparseRows(), SS, packed.data(), kernel, ks, phiS.data());
      for (size_t t = 0; t < phiD.size(); ++t) EXPECT_NEAR(phiD[t], phiS[t], 1e-8);
    }
  }
}

}  // namespace
