// The factor of all points as the basis hands it out, rows with a stride of
// the caller's choice: row i holds the feature row L^{-1} k(x_i) of point i,
// computed here from the kernel's definition and a forward substitution,
// its squared norm leaves the remaining diagonal, and the room past the
// steps taken holds zeros. Every way of taking the steps, dense and sparse
// rows, and a rank lowered by the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/partchol.h"
#include "kernel/rows.h"

using namespace svmtarn;

namespace {

// n points of m features, about half of the values 0.
std::vector<double> randomPoints(int n, int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * m);
  for (double& v : x) v = u(gen) > 0.0 ? u(gen) : 0.0;
  return x;
}

double kernelValue(const KernelSettings& k, const double* x, const double* y, int m) {
  double dot = 0.0, dist = 0.0;
  for (int i = 0; i < m; ++i) {
    dot += x[i] * y[i];
    dist += (x[i] - y[i]) * (x[i] - y[i]);
  }
  if (k.kernelType == 1) return std::pow(k.kernelParam * dot + 1.0, k.kernelDegree);
  if (k.kernelType == 2) return std::exp(-k.kernelParam * dist);
  return dot;
}

struct Way {
  const char* name;
  bool random;
  int blockSteps, candidates;
};

TEST(BasisFactor, RowsWithAnyStrideAreTheFeatureRows) {
  const int n = 90;
  const Way ways[] = {{"plain steps", false, 100, 1000},
                      {"blocks of 4 on 8 candidates", false, 4, 8},
                      {"random pivots in blocks of 5", true, 5, 0}};
  struct Shape {
    int m, type, r;
  };
  // Linear kernel on 6 features: the rank falls to 6 of 20.
  for (const Shape& shape : {Shape{10, 2, 20}, Shape{10, 1, 20}, Shape{6, 3, 20}}) {
    const int m = shape.m, r = shape.r;
    const std::vector<double> x = randomPoints(n, m, 3 + m);
    std::vector<std::int64_t> indptr{0};
    std::vector<std::int32_t> indices;
    std::vector<double> values;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < m; ++j) {
        if (x[static_cast<size_t>(i) * m + j] == 0.0) continue;
        indices.push_back(j);
        values.push_back(x[static_cast<size_t>(i) * m + j]);
      }
      indptr.push_back(static_cast<std::int64_t>(values.size()));
    }
    Rows sparse;
    sparse.n = n;
    sparse.m = m;
    sparse.indptr = indptr.data();
    sparse.indices = indices.data();
    sparse.values = values.data();
    KernelSettings ks;
    ks.kernelType = shape.type;
    ks.kernelParam = 0.4;
    ks.kernelDegree = 3;
    KernelFunction kernel = nullptr;
    testing::internal::CaptureStdout();
    setKernels(ks, &kernel);
    testing::internal::GetCapturedStdout();
    for (const Way& way : ways) {
      for (bool isSparse : {false, true}) {
        for (int stride : {0, r + 1, r + 4}) {
          SCOPED_TRACE(testing::Message() << "kernel " << shape.type << ", " << way.name
                                          << (isSparse ? ", sparse" : ", dense") << ", stride " << stride);
          const Rows X = isSparse ? sparse : denseRows(n, m, x.data());
          std::vector<double> samples(static_cast<size_t>(r) * m), basis(static_cast<size_t>(r) * r), diag(n),
              factor;
          std::vector<int> pivots(r);
          double ratio = 0.0;
          double* s = isSparse ? nullptr : samples.data();
          testing::internal::CaptureStdout();
          const int steps =
              way.random ? partialCholeskyRandomRows(X, r, kernel, ks, 7, way.blockSteps, s, pivots.data(),
                                                     basis.data(), diag.data(), &ratio, 0.0, &factor, stride)
                         : partialCholeskyBlockedRows(X, r, kernel, ks, way.blockSteps, way.candidates, s,
                                                      pivots.data(), basis.data(), diag.data(), &ratio, 0.0,
                                                      &factor, stride);
          testing::internal::GetCapturedStdout();
          const int ld = stride > 0 ? stride : r;
          ASSERT_EQ(factor.size(), static_cast<size_t>(n) * ld);
          ASSERT_GT(steps, 0);
          EXPECT_EQ(steps, shape.type == 3 ? m : r);
          std::vector<double> k(steps), phi(steps);
          for (int i = 0; i < n; ++i) {
            const double* xi = x.data() + static_cast<size_t>(i) * m;
            // L phi = k(x_i), L the basis points' factor (rows of stride r).
            for (int j = 0; j < steps; ++j) {
              k[j] = kernelValue(ks, xi, x.data() + static_cast<size_t>(pivots[j]) * m, m);
              double v = k[j];
              for (int t = 0; t < j; ++t) v -= basis[static_cast<size_t>(j) * r + t] * phi[t];
              phi[j] = v / basis[static_cast<size_t>(j) * r + j];
            }
            const double* row = factor.data() + static_cast<size_t>(i) * ld;
            double norm = 0.0;
            for (int j = 0; j < steps; ++j) {
              EXPECT_NEAR(row[j], phi[j], 1e-8 * (1.0 + std::fabs(phi[j])))
                  << "point " << i << " column " << j;
              norm += phi[j] * phi[j];
            }
            for (int j = steps; j < ld; ++j) EXPECT_EQ(row[j], 0.0) << "point " << i << " column " << j;
            const double remaining = std::max(0.0, kernelValue(ks, xi, xi, m) - norm);
            EXPECT_NEAR(diag[i], remaining, 1e-8 * (1.0 + kernelValue(ks, xi, xi, m))) << "point " << i;
          }
        }
      }
    }
  }
}

}  // namespace
