// The blocked basis (plain steps on candidate points, block columns for all
// points by matrix products) against the plain steps over all points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/partchol.h"

using namespace svmtarn;

namespace {

struct Factorisation {
  int steps = 0;
  double ratio = 0.0;
  std::vector<double> samples, basis, diag;
};

Factorisation factorise(int n, int m, const std::vector<double>& x, int r, int blockSteps, int candidates,
                        const KernelSettings& settings, KernelFunction own = nullptr,
                        double stopRatio = 0.0) {
  KernelFunction kernel = own;
  testing::internal::CaptureStdout();
  if (!kernel) setKernels(settings, &kernel);
  Factorisation f;
  f.samples.assign(static_cast<size_t>(r) * m, 0.0);
  f.basis.assign(static_cast<size_t>(r) * r, 0.0);
  f.diag.assign(n, 0.0);
  f.steps = partialCholeskyBlocked(n, m, x.data(), r, kernel, settings, blockSteps, candidates,
                                   f.samples.data(), f.basis.data(), f.diag.data(), &f.ratio, stopRatio);
  testing::internal::GetCapturedStdout();
  return f;
}

// Tight clusters of consecutive points (exact copies for spread 0), followed
// by scattered points and copies of earlier points: after a pivot its cluster
// mates drop far below the rest (to nothing for copies), so the next pivots
// lie outside a small candidate set.
std::vector<double> clusteredPoints(int clusters, int perCluster, double spread, int scattered, int copies,
                                    int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x;
  for (int c = 0; c < clusters; ++c) {
    std::vector<double> centre(m);
    for (double& v : centre) v = 2.0 * u(gen);
    for (int p = 0; p < perCluster; ++p) {
      for (int j = 0; j < m; ++j) x.push_back(centre[j] + spread * u(gen));
    }
  }
  for (int p = 0; p < scattered * m; ++p) x.push_back(u(gen));
  for (int p = 0; p < copies; ++p) {
    const size_t from = static_cast<size_t>(3 * p) % (x.size() / m);
    for (int j = 0; j < m; ++j) x.push_back(x[from * m + j]);
  }
  return x;
}

struct BlockCase {
  const char* name;
  int type, degree;
  double param;
  double spread;
  int m, r;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockedBasis : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockedBasis, AgreesWithPlainStepsForEveryBlockShape) {
  const BlockCase& c = GetParam();
  KernelSettings settings;
  settings.kernelType = c.type;
  settings.kernelDegree = c.degree;
  settings.kernelParam = c.param;
  const std::vector<double> x = clusteredPoints(6, 9, c.spread, 20, 5, c.m, 3);
  const int n = static_cast<int>(x.size()) / c.m;
  const Factorisation plain = factorise(n, c.m, x, c.r, c.r, n, settings);
  ASSERT_GT(plain.steps, 1);
  struct Shape {
    int blockSteps, candidates;
  };
  for (const Shape s : {Shape{1, 1}, Shape{4, 3}, Shape{5, 8}, Shape{16, 12}, Shape{64, 30}}) {
    SCOPED_TRACE("block " + std::to_string(s.blockSteps) + " candidates " + std::to_string(s.candidates));
    const Factorisation f = factorise(n, c.m, x, c.r, s.blockSteps, s.candidates, settings);
    ASSERT_EQ(f.steps, plain.steps);
    // The same points in the same order, the same factor and diagonal.
    EXPECT_EQ(f.samples, plain.samples);
    for (size_t i = 0; i < f.basis.size(); ++i) {
      EXPECT_NEAR(f.basis[i], plain.basis[i], 1e-9 * (1.0 + std::fabs(plain.basis[i]))) << i;
    }
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(f.diag[i], plain.diag[i], 1e-9 * (1.0 + std::fabs(plain.diag[i]))) << i;
      EXPECT_GE(f.diag[i], 0.0);
    }
    EXPECT_NEAR(f.ratio, plain.ratio, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockedBasis,
                         testing::Values(BlockCase{"Rbf", 2, 2, 0.5, 1e-3, 3, 40},
                                         BlockCase{"RbfUpToCopies", 2, 2, 0.5, 1e-3, 3, 79},
                                         BlockCase{"RbfClustersOfCopies", 2, 2, 0.5, 0.0, 3, 40},
                                         BlockCase{"Polynomial", 1, 3, 1.0, 1e-3, 3, 30},
                                         BlockCase{"LinearStopsAtFeatureCount", 3, 2, 1.0, 1e-3, 4, 10}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

// Remaining trace ratio of the first k steps of a basis (factor rows of
// stride r), from the RBF kernel's definition: the sum over the points of
// K(x, x) - |L^{-1} k(x)|^2 (at least 0) over the sum of K(x, x) = 1.
double remainingRatioOfSteps(const Factorisation& f, int k, int r, const std::vector<double>& x, int m,
                             double gamma) {
  const int n = static_cast<int>(x.size()) / m;
  double remaining = 0.0;
  std::vector<double> phi(static_cast<size_t>(k));
  for (int i = 0; i < n; ++i) {
    const double* xi = &x[static_cast<size_t>(i) * m];
    double norm2 = 0.0;
    for (int j = 0; j < k; ++j) {
      double d2 = 0.0;
      for (int t = 0; t < m; ++t) d2 += (xi[t] - f.samples[j * m + t]) * (xi[t] - f.samples[j * m + t]);
      double v = std::exp(-gamma * d2);
      for (int t = 0; t < j; ++t) v -= f.basis[static_cast<size_t>(j) * r + t] * phi[t];
      phi[j] = v / f.basis[static_cast<size_t>(j) * r + j];
      norm2 += phi[j] * phi[j];
    }
    remaining += std::max(0.0, 1.0 - norm2);
  }
  return remaining / n;
}

// With a stop ratio the basis ends at the first step whose remaining trace
// is at most the ratio, and keeps that step: the reported ratio is the one
// of the steps returned, and one step fewer is still above the stop. Plain
// steps over all points (the default for fewer points than candidates) and
// blocks replayed over all points.
TEST(BlockedBasisTraceStop, StopsAtTheFirstStepThatReachesTheRatioAndKeepsIt) {
  const int m = 3, r = 60;
  const double gamma = 2.0;
  const std::vector<double> x = clusteredPoints(6, 9, 0.2, 60, 0, m, 7);
  const int n = static_cast<int>(x.size()) / m;
  KernelSettings settings;
  settings.kernelType = 2;
  settings.kernelParam = gamma;
  struct Shape {
    int blockSteps, candidates;
  };
  for (const double stop : {0.5, 0.2, 0.05}) {
    for (const Shape s : {Shape{kBasisBlockSteps, kBasisCandidates}, Shape{4, 3}, Shape{8, 20}}) {
      SCOPED_TRACE("stop " + std::to_string(stop) + " block " + std::to_string(s.blockSteps) +
                   " candidates " + std::to_string(s.candidates));
      const Factorisation f = factorise(n, m, x, r, s.blockSteps, s.candidates, settings, nullptr, stop);
      ASSERT_GT(f.steps, 1);
      ASSERT_LT(f.steps, r);
      EXPECT_LE(f.ratio, stop);
      EXPECT_NEAR(remainingRatioOfSteps(f, f.steps, r, x, m, gamma), f.ratio, 1e-9);
      EXPECT_GT(remainingRatioOfSteps(f, f.steps - 1, r, x, m, gamma), stop);
      // Nothing of a step past the stop stays in the arrays.
      for (size_t i = static_cast<size_t>(f.steps) * m; i < f.samples.size(); ++i)
        EXPECT_EQ(f.samples[i], 0.0);
    }
  }
}

// A kernel function of the caller's own (the Laplacian kernel) is evaluated
// pair by pair, in the blocks as in the plain steps.
double laplacianKernel(const KernelSettings&, int m, const double* x, const double* y, double*) {
  double sum = 0.0;
  for (int j = 0; j < m; ++j) sum += std::fabs(x[j] - y[j]);
  return std::exp(-sum);
}

TEST(BlockedBasisOwnKernel, AgreesWithPlainStepsAndReproducesTheBasisKernel) {
  const int m = 3, r = 30;
  const std::vector<double> x = clusteredPoints(6, 9, 1e-3, 20, 5, m, 5);
  const int n = static_cast<int>(x.size()) / m;
  const Factorisation plain = factorise(n, m, x, r, r, n, KernelSettings{}, laplacianKernel);
  const Factorisation f = factorise(n, m, x, r, 4, 3, KernelSettings{}, laplacianKernel);
  ASSERT_EQ(plain.steps, r);
  ASSERT_EQ(f.steps, r);
  EXPECT_EQ(f.samples, plain.samples);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(f.diag[i], plain.diag[i], 1e-9) << i;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double llt = 0.0;
      for (int t = 0; t < r; ++t) llt += f.basis[i * r + t] * f.basis[j * r + t];
      EXPECT_NEAR(llt, laplacianKernel(KernelSettings{}, m, &f.samples[i * m], &f.samples[j * m], nullptr),
                  1e-10)
          << i << "," << j;
    }
  }
}

}  // namespace
