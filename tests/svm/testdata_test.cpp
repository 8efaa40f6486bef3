// Test mode with an RBF model built from a basis on a fixture file: the model
// file round trip and decision values recomputed from the kernel definition.
#include "svm/testdata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/partchol.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Gives each test a directory of its own, named from the process id and the test name so that test
// processes running at once do not share files. TearDown removes it with all it holds.
class TestDataTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("testdata_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Reads the number that follows the first occurrence of key; strtod skips leading white space and
// stops at the first character that cannot belong to the number. A missing key gives NAN, which is
// equal or near to nothing, so the expectations below fail instead of passing by accident.
double valueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST_F(TestDataTest, RbfModelRoundTripAndDecisionValues) {
  const std::string file = (dir_ / "heart40.svm").string();
  fs::copy_file(fs::path(FIXTURE_DIR) / "kernel/heart40.svm", file);
  TestSettings settings;
  settings.read.inputFormat = kFormatSVMlight;
  settings.penalty = 3.0;
  settings.negativeFactor = 1.0;
  const int rank = 9;
  const double gamma = 0.37;

  // Basis on the fixture, arbitrary weights, written as a model file.
  SvmModel model;
  model.dataFile = file;
  model.kernel.kernelType = 2;
  model.kernel.kernelParam = 0.37;
  DataSet ds;
  // The captured text is dropped further down, but the capture must be ended there: googletest
  // allows only one stdout capture at a time, and the test run needs its own.
  testing::internal::CaptureStdout();
  ASSERT_EQ(readData(&ds, file.c_str(), 0, settings.read), 0);
  if (ds.data.empty()) convertSparseToDense(&ds, settings.read);
  const int n = ds.sizeData, m = ds.sizeFeatures;
  // Copies taken before determineBasis gets a pointer to ds, so the expected values rest on the
  // points as they were read. Point i starts at x[i * m].
  const std::vector<double> x(ds.data.begin(), ds.data.begin() + static_cast<long>(n) * m);
  const std::vector<double> y(ds.target.begin(), ds.target.begin() + n);
  model.sizeFeatures = m;
  model.rank = rank;
  model.samples.assign(static_cast<size_t>(rank) * m, 0.0);
  model.basis.assign(static_cast<size_t>(rank) * rank, 0.0);
  determineBasis(&ds, &model, file.c_str());
  std::vector<double> w(rank);
  // Distinct weights of both signs (j = 0 gives about 0.28, j = 3 about -0.25), so a swapped order
  // or a lost sign would show.
  for (int j = 0; j < rank; ++j) w[j] = std::sin(1.0 + j) / 3.0;
  saveResultsToModel(rank, w.data(), 0.2345678901234, &model);
  settings.modelFile = (dir_ / "rbf.model").string();
  ASSERT_EQ(writeModelFile(&model, settings.modelFile, ModelFileNotes{}), 0);

  // Read back: the same numbers to 10 significant digits.
  SvmModel back;
  ASSERT_EQ(readModelFile(settings.modelFile.c_str(), &back), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back.kernel.kernelType, 2);
  EXPECT_NEAR(back.kernel.kernelParam, gamma, 1e-15);
  ASSERT_EQ(back.rank, rank);
  ASSERT_EQ(back.sizeFeatures, m);
  // Half a unit in the tenth significant digit is at most 5e-10 of the value, reached when the
  // leading digits are near 1.
  auto digits10 = [](double a, double b) { return std::fabs(a - b) <= 5e-10 * std::fabs(b) + 1e-300; };
  EXPECT_TRUE(digits10(back.w0, model.w0));
  for (int j = 0; j < rank; ++j) EXPECT_TRUE(digits10(back.w[j], w[j])) << j;
  ASSERT_EQ(back.samples.size(), model.samples.size());
  for (size_t i = 0; i < back.samples.size(); ++i) {
    EXPECT_TRUE(digits10(back.samples[i], model.samples[i])) << i;
  }

  // Test run with a predictions file.
  settings.predictionFile = (dir_ / "pred.txt").string();
  testing::internal::CaptureStdout();
  testData(file.c_str(), settings);
  const std::string out = testing::internal::GetCapturedStdout();

  // Independent decision values from the read-back basis points: kernel
  // matrix, its Cholesky factor and forward substitution.
  auto K = [&](const double* a, const double* b) {
    double d = 0.0;
    for (int t = 0; t < m; ++t) d += (a[t] - b[t]) * (a[t] - b[t]);
    return std::exp(-gamma * d);
  };
  const double* s = back.samples.data();
  std::vector<double> L(static_cast<size_t>(rank) * rank, 0.0);
  // Row by row, L * L^T = K: an entry is the kernel value less the products of the columns already
  // done, divided by the pivot of row j, or its square root on the diagonal. K(s, s) is 1, so L[0]
  // is 1 and the first entry of row 1 is just K(s1, s0). Two equal basis points would give a zero
  // pivot.
  for (int i = 0; i < rank; ++i) {
    for (int j = 0; j <= i; ++j) {
      double v = K(s + i * m, s + j * m);
      for (int t = 0; t < j; ++t) v -= L[i * rank + t] * L[j * rank + t];
      L[i * rank + j] = i == j ? std::sqrt(v) : v / L[j * rank + j];
    }
  }
  std::istringstream pred([&] {
    std::ifstream in(settings.predictionFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }());
  int mis = 0;
  double hinge = 0.0;
  for (int i = 0; i < n; ++i) {
    // Solves L * phi = (K(x, s_0), K(x, s_1), ...) from the top down. The weights belong to these
    // coordinates, not to the kernel values themselves, so f = w0 + w * phi.
    std::vector<double> phi(rank);
    double f = back.w0;
    for (int j = 0; j < rank; ++j) {
      double v = K(&x[i * m], s + j * m);
      for (int t = 0; t < j; ++t) v -= L[j * rank + t] * phi[t];
      phi[j] = v / L[j * rank + j];
      f += back.w[j] * phi[j];
    }
    double got = NAN;
    ASSERT_TRUE(pred >> got) << i;
    EXPECT_NEAR(got, f, 1e-5 * (1.0 + std::fabs(f))) << i;
    // Compares sign bits, so a decision value of +0.0 counts as the positive class.
    if (std::signbit(f) != std::signbit(y[i])) ++mis;
    // With labels of +1 and -1 and f = 0.4, a positive point adds 0.6 and a negative one 1.4; a
    // point on its right side still adds while inside the margin.
    if (y[i] > 0 && f < 1) hinge += 1 - f;
    if (y[i] < 0 && f > -1) hinge += f + 1;
  }
  double wtw = 0.0;
  for (double v : back.w) wtw += v * v;
  EXPECT_EQ(valueAfter(out, "Number data points:\t"), n) << out;
  EXPECT_EQ(valueAfter(out, "Number misclassified:\t"), mis) << out;
  EXPECT_NEAR(valueAfter(out, "Total error="), hinge, 1e-5 * (1 + hinge));
  // The factor 3.0 repeats settings.penalty, and the bias stays out of the squared norm. With
  // negativeFactor 1 both classes enter the hinge sum alike.
  EXPECT_NEAR(valueAfter(out, "Recalculated objective value:\t"), 3.0 * hinge + 0.5 * wtw,
              1e-7 * (1 + hinge));
  EXPECT_NEAR(valueAfter(out, "Accuracy:            \t"), 1.0 - static_cast<double>(mis) / n, 1e-6);
}

}  // namespace
