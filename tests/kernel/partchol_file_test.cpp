// Basis and feature matrix of a data file, through the diagonal work file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/partchol.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Takes a data file through basis construction and feature matrix and compares the result with
// values worked out here. The fixture class keeps a scratch directory and the reader, kernel and
// pivot settings; a test sets those members first, because basisAndPhi and denseOf read them.
// determineBasis fills the model from the loaded rows, then readDataSetPhiMatrix goes back to the
// file by its name. Expected values come from rbf, forward substitution and a separate dense
// reading of the same file.
double rbf(const double* x, const double* y, int m, double gamma) {
  double d = 0.0;
  for (int i = 0; i < m; ++i) d += (x[i] - y[i]) * (x[i] - y[i]);
  return std::exp(-gamma * d);
}

class KernelFileTest : public testing::Test {
 protected:
  // Process id and test name together keep tests that run at the same time in separate processes
  // out of each other's directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("partchol_file_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Works on a copy because the .diag file appears beside the data file, so it lands in the
  // scratch directory and goes away with it in TearDown.
  std::string fixture(const std::string& name) {
    const fs::path to = dir_ / fs::path(name).filename();
    fs::copy_file(fs::path(FIXTURE_DIR) / name, to);
    return to.string();
  }
  // Dense rows and labels of a file, read independently of the code under test's
  // conversion path: via the reader and the sparse-to-dense conversion.
  void denseOf(const std::string& file, std::vector<double>* x, std::vector<double>* y, int* n, int* m) {
    DataSet ds;
    testing::internal::CaptureStdout();
    readData(&ds, file.c_str(), 0, read);
    // An empty dense array means that the reader kept the rows sparse, so both input formats end
    // up in ds.data.
    if (ds.data.empty()) convertSparseToDense(&ds, read);
    testing::internal::GetCapturedStdout();
    *n = ds.sizeData;
    *m = ds.sizeFeatures;
    // The cast widens n before the multiplication, so the product is not formed in int.
    x->assign(ds.data.begin(), ds.data.begin() + static_cast<long>(*n) * *m);
    y->assign(ds.target.begin(), ds.target.begin() + *n);
  }
  // Builds the basis of `file` with the given rank and then its feature matrix.
  void basisAndPhi(const std::string& file, int rank, SvmModel* model, PhiData* phi, std::string* out) {
    DataSet ds;
    testing::internal::CaptureStdout();
    // A fatal assertion needs a function that returns void, which is why the results leave through
    // pointers.
    ASSERT_EQ(readData(&ds, file.c_str(), 0, read), 0);
    model->kernel = kernel;
    model->sizeFeatures = ds.sizeFeatures;
    model->rank = rank;
    // Both arrays are sized for the requested rank before the call; determineBasis may leave the
    // model with a lower one, as the duplicate points show.
    model->samples.assign(static_cast<size_t>(rank) * ds.sizeFeatures, 0.0);
    model->basis.assign(static_cast<size_t>(rank) * rank, 0.0);
    determineBasis(&ds, model, file.c_str(), 0.0, pivot);
    // The rows can go now, since the next call gets the file name and not the data set.
    freeOriginalData(&ds);
    readDataSetPhiMatrix(file.c_str(), 0, model, phi, read);
    *out = testing::internal::GetCapturedStdout();
  }

  // The RBF basis of a sparse file: the factor, the feature matrix and the
  // remaining diagonal of the work file against direct computations.
  void checkSparseRbfFile();

  fs::path dir_;
  ReadSettings read;
  KernelSettings kernel;
  PivotSettings pivot;
};

TEST_F(KernelFileTest, SparseRbfFeatureMatrixAndRemainingDiagonal) { checkSparseRbfFile(); }

// The shared checks name no expected pivots; they use the basis points the run returned, so they
// hold for either pivot rule.
TEST_F(KernelFileTest, SparseRbfFeatureMatrixAndRemainingDiagonalRandomPivots) {
  pivot.rule = kPivotRandom;
  pivot.seed = 5;
  checkSparseRbfFile();
}

void KernelFileTest::checkSparseRbfFile() {
  read.inputFormat = kFormatSVMlight;
  kernel.kernelType = 2;
  kernel.kernelParam = 0.3;
  const std::string file = fixture("kernel/heart40.svm");
  SvmModel model;
  PhiData phi;
  std::string out;
  basisAndPhi(file, 8, &model, &phi, &out);
  EXPECT_NE(out.find("Partial Cholesky factorization complete: "), std::string::npos);
  EXPECT_TRUE(fs::exists(file + ".diag"));

  std::vector<double> x, y;
  int n = 0, m = 0;
  denseOf(file, &x, &y, &n, &m);
  ASSERT_EQ(n, 40);
  ASSERT_EQ(phi.size_n, n);
  ASSERT_EQ(phi.size_r, 8);
  EXPECT_EQ(phi.labels, y);
  const int r = 8;
  // basis * basis^T = kernel matrix of the basis points.
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double llt = 0.0;
      // The sum runs over the full row, so a non-zero entry left above the diagonal would spoil
      // the product.
      for (int t = 0; t < r; ++t) llt += model.basis[i * r + t] * model.basis[j * r + t];
      EXPECT_NEAR(llt, rbf(&model.samples[i * m], &model.samples[j * m], m, 0.3), 1e-12);
    }
  }
  for (int i = 0; i < n; ++i) {
    // Row i is y_i * L^{-1} k(x_i); check by forward substitution.
    double norm2 = 0.0;
    std::vector<double> z(r);
    for (int j = 0; j < r; ++j) {
      double s = rbf(&x[i * m], &model.samples[j * m], m, 0.3);
      // Takes off the share of the columns already solved, so z must be filled in ascending j.
      for (int t = 0; t < j; ++t) s -= model.basis[j * r + t] * z[t];
      z[j] = s / model.basis[j * r + j];
      EXPECT_NEAR(phi.acoeff[i * r + j], y[i] * z[j], 1e-10) << i << "," << j;
      norm2 += z[j] * z[j];
    }
    // An RBF kernel gives K(x, x) = exp(0) = 1, hence the 1.0; norm2 is built from z without the
    // label.
    EXPECT_NEAR(phi.qdiag[i], 1.0 - norm2, 1e-10) << i;
    // The tolerance above would let a tiny negative value through; this line does not.
    EXPECT_GE(phi.qdiag[i], 0.0);
  }
}

// No basis is built here: the rank is set to the number of features and the matrix is read
// directly. Comparisons are exact, as an entry is just label times input value and nothing remains
// on the diagonal.
TEST_F(KernelFileTest, LinearFeatureMatrixIsTheSignedInput) {
  read.inputFormat = kFormatSVMlight;
  kernel.kernelType = 0;
  const std::string file = fixture("kernel/heart40.svm");
  std::vector<double> x, y;
  int n = 0, m = 0;
  denseOf(file, &x, &y, &n, &m);
  SvmModel model;
  model.sizeFeatures = m;
  model.rank = m;
  PhiData phi;
  testing::internal::CaptureStdout();
  model.kernel = kernel;
  readDataSetPhiMatrix(file.c_str(), 0, &model, &phi, read);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(phi.size_n, n);
  EXPECT_EQ(phi.size_r, m);
  EXPECT_EQ(phi.labels, y);
  ASSERT_EQ(phi.acoeff.size(), static_cast<size_t>(n) * m);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(phi.qdiag[i], 0.0);
    for (int j = 0; j < m; ++j) EXPECT_EQ(phi.acoeff[i * m + j], y[i] * x[i * m + j]);
  }
}

TEST_F(KernelFileTest, DuplicatePointsLowerTheRankEverywhere) {
  read.inputFormat = kFormatSVMlightDense;
  kernel.kernelType = 2;
  kernel.kernelParam = 1.0;
  const std::string file = (dir_ / "dup.txt").string();
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(file) << "+1 1:1 2:2\n-1 1:1 2:2\n+1 1:1 2:2\n-1 1:1 2:2\n";
  SvmModel model;
  PhiData phi;
  std::string out;
  basisAndPhi(file, 4, &model, &phi, &out);
  // All four points are (1, 2), so every kernel value is 1. The first step gives the factor [1]
  // and leaves 1 - 1 = 0 for each point, so no second pivot exists.
  EXPECT_NE(out.find("rank lowered to 1"), std::string::npos) << out;
  EXPECT_EQ(model.rank, 1);
  EXPECT_EQ(model.samples, std::vector<double>({1.0, 2.0}));
  ASSERT_EQ(model.basis.size(), 1u);
  EXPECT_DOUBLE_EQ(model.basis[0], 1.0);
  EXPECT_EQ(phi.size_r, 1);
  ASSERT_EQ(phi.acoeff.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // The feature value is 1 / 1 = 1, which times the label is the label itself.
    EXPECT_DOUBLE_EQ(phi.acoeff[i], phi.labels[i]);
    EXPECT_NEAR(phi.qdiag[i], 0.0, 1e-15);
  }
  // The model written with the lowered rank has one weight and one basis line.
  const std::string modelFile = (dir_ / "dup.model").string();
  const double w[1] = {0.5};
  saveResultsToModel(model.rank, w, 0.0, &model);
  testing::internal::CaptureStdout();
  ASSERT_EQ(writeModelFile(&model, modelFile, ModelFileNotes{}), 0);
  SvmModel back;
  ASSERT_EQ(readModelFile(modelFile.c_str(), &back), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back.rank, 1);
  EXPECT_EQ(back.samples, std::vector<double>({1.0, 2.0}));
}

}  // namespace
