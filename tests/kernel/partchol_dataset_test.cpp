// Feature matrices of data sets and the basis rebuilt from a model, checked
// against a Cholesky factor computed here and against the kernel definition.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/partchol.h"
#include "support/tarn_death.h"

using namespace svmtarn;

// Checks feature matrices built for a data set, both through a kernel basis rebuilt from a model's
// samples and by taking dense rows over for the linear kernel. setupBasisFromModel leaves the
// lower triangle of the kernel matrix in the model, LAPACK's dpotrf turns it into the factor in
// place, and calcPhiMatrix is then given the factored model. Expected values come from an RBF
// formula, a plain Cholesky and a forward substitution written here.
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        size_t uploLength);

namespace {

double rbf(const double* x, const double* y, int m, double gamma) {
  double d = 0.0;
  for (int i = 0; i < m; ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
  return std::exp(-gamma * d);
}

// Plain Cholesky-Banachiewicz of a symmetric positive definite matrix.
std::vector<double> cholesky(const std::vector<double>& a, int r) {
  std::vector<double> l(static_cast<size_t>(r) * r, 0.0);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = a[i * r + j];
      for (int k = 0; k < j; ++k) s -= l[i * r + k] * l[j * r + k];
      // Rows are filled from the top and each from the left, so l[j * r + j] is ready before it
      // divides. The root needs s > 0, which holds for a positive definite matrix up to rounding.
      l[i * r + j] = (i == j) ? std::sqrt(s) : s / l[j * r + j];
    }
  }
  return l;
}

class KernelDataTest : public testing::Test {};

TEST_F(KernelDataTest, BasisFromModelFactorsToTheFactorOfTheKernelMatrix) {
  const int r = 4, m = 3;
  SvmModel model;
  model.kernel.kernelType = 2;
  model.kernel.kernelParam = 0.8;
  model.rank = r;
  model.sizeFeatures = m;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < r * m; ++i) model.samples.push_back(u(gen));
  setupBasisFromModel(&model);
  ASSERT_EQ(model.basis.size(), static_cast<size_t>(r * r));
  std::vector<double> k(static_cast<size_t>(r) * r);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) {
      k[i * r + j] = rbf(&model.samples[i * m], &model.samples[j * m], m, 0.8);
      const double expected = j <= i ? k[i * r + j] : 0.0;
      EXPECT_DOUBLE_EQ(model.basis[i * r + j], expected) << i << "," << j;
    }
  }
  int info = -1;
  // LAPACK reads by columns, so the row-major lower triangle is its upper one: with r = 4, row 2
  // column 1 sits at index 9, which is column 2 row 1 to LAPACK. Hence "U" yields the row-major
  // lower factor. The other triangle is not touched and keeps its zeros, so all 16 entries can be
  // compared below.
  dpotrf_("U", &r, model.basis.data(), &r, &info, 1);
  ASSERT_EQ(info, 0);
  const std::vector<double> l = cholesky(k, r);
  for (int i = 0; i < r * r; ++i) EXPECT_NEAR(model.basis[i], l[i], 1e-12) << i;
}

TEST_F(KernelDataTest, FeatureRowsMatchForwardSubstitutionAndTakeTheLabels) {
  const int n = 5, m = 2, r = 3;
  SvmModel model;
  model.kernel.kernelType = 2;
  model.kernel.kernelParam = 0.5;
  model.rank = r;
  model.sizeFeatures = m;
  model.samples = {0.0, 1.0, 1.0, 0.0, -1.0, 0.5};
  setupBasisFromModel(&model);
  int info = -1;
  dpotrf_("U", &r, model.basis.data(), &r, &info, 1);
  ASSERT_EQ(info, 0);
  const std::vector<double> L = model.basis;

  DataSet data;
  data.sizeData = n;
  data.sizeFeatures = m;
  data.data = {0.3, 0.2, -0.7, 1.1, 2.0, 0.0, 0.0, 1.0, 0.5, -0.5};
  data.target = {1, -1, 1, -1, 1};
  // The points are copied first, so the expected values do not depend on what the calls below
  // leave in data.
  const std::vector<double> x = data.data;
  PhiData phi;
  initPhiMatrix(&data, &phi, r);
  EXPECT_EQ(phi.size_n, n);
  EXPECT_EQ(phi.size_r, r);
  EXPECT_EQ(phi.labels, std::vector<double>({1, -1, 1, -1, 1}));
  // The labels end up in phi and the data set's own target vector is left empty.
  EXPECT_TRUE(data.target.empty());
  ASSERT_EQ(phi.acoeff.size(), static_cast<size_t>(n * r));
  testing::internal::CaptureStdout();
  calcPhiMatrix(&data, &phi, &model);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < n; ++i) {
    // Solve L y = k(x_i) by forward substitution.
    std::vector<double> y(r);
    for (int j = 0; j < r; ++j) {
      double s = rbf(&x[i * m], &model.samples[j * m], m, 0.5);
      // Each y[j] needs only the earlier entries of the same row, so the check advances along j
      // with the values computed here, not with those in phi.
      for (int t = 0; t < j; ++t) s -= L[j * r + t] * y[t];
      y[j] = s / L[j * r + j];
      EXPECT_NEAR(phi.acoeff[i * r + j], y[j], 1e-12) << i << "," << j;
    }
  }
}

TEST_F(KernelDataTest, LinearFeatureMatrixTakesOverTheDenseRows) {
  DataSet data;
  data.sizeData = 2;
  data.sizeFeatures = 3;
  data.data = {1, 2, 3, 4, 5, 6};
  data.target = {1, -1};
  PhiData phi;
  initPhiMatrix(&data, &phi, 0);
  // The rank passed above is 0, so the feature count is set to the 3 raw features by hand before
  // the rows are taken over.
  phi.size_r = 3;
  calcLinearPhiMatrix(&data, &phi);
  EXPECT_EQ(phi.acoeff, std::vector<double>({1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(data.data.empty());
}

TEST_F(KernelDataTest, LinearFeatureMatrixRefusesBothForms) {
  DataSet data;
  data.sizeData = 1;
  data.sizeFeatures = 1;
  data.data = {1};
  data.target = {1};
  // One entry makes the sparse list non-empty beside the dense data, which is the combination
  // refused.
  data.sparseList.resize(1);
  PhiData phi;
  phi.size_n = 1;
  phi.size_r = 1;
  TARN_EXPECT_EXIT(calcLinearPhiMatrix(&data, &phi), testing::ExitedWithCode(255),
                   "!\\(origData->sparseList && origData->data \\)");
}

}  // namespace
