// Decision values of in-memory points under a model (the embedding entry
// point), against a hand computation; and the interrupt check point of the
// solver reached through a training run.
#include "svm/predict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/problem.h"
#include "kernel/partchol.h"
#include "svmtarn/svmtarn.h"
#include "util/interrupt.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Two RBF basis points s1 = (0, 0), s2 = (1, 0): with e = exp(-gamma), the
// basis kernel matrix [1 e; e 1] has the factor L = [1 0; e sqrt(1 - e^2)],
// so phi(x) = (k1, (k2 - e k1) / sqrt(1 - e^2)), k_j = exp(-gamma |x - s_j|^2).
TEST(Predict, RbfDecisionValuesByHand) {
  SvmModel model;
  model.k = 2;
  model.sizeFeatures = 2;
  model.rank = 2;
  model.kernel.kernelType = 2;
  model.kernel.kernelParam = 0.5;
  model.samples = {0.0, 0.0, 1.0, 0.0};
  model.w = {0.75, -1.25};
  model.w0 = 0.125;
  prepareModelForPrediction(&model);

  const std::vector<double> x = {0.0, 0.0, 0.5, 2.0, -1.0, 1.0};
  std::vector<double> values;
  modelDecisionValues(model, 3, x.data(), &values);
  ASSERT_EQ(values.size(), 3u);
  const double g = 0.5, e = std::exp(-g);
  for (int i = 0; i < 3; ++i) {
    const double a = x[2 * i], b = x[2 * i + 1];
    const double k1 = std::exp(-g * (a * a + b * b));
    const double k2 = std::exp(-g * ((a - 1) * (a - 1) + b * b));
    const double f = 0.125 + 0.75 * k1 - 1.25 * (k2 - e * k1) / std::sqrt(1 - e * e);
    EXPECT_NEAR(values[i], f, 1e-13) << "point " << i;
  }
}

// k > 2 classes, linear: one row of k scores b_c + w_c . x per point.
TEST(Predict, LinearMultiClassScores) {
  SvmModel model;
  model.k = 3;
  model.sizeFeatures = 2;
  model.rank = 2;
  model.w = {1.0, 0.0, 0.0, 1.0, -1.0, -1.0};  // class after class
  model.biases = {0.5, -0.5, 0.25};
  model.labels = {1.0, 2.0, 3.0};
  prepareModelForPrediction(&model);
  const std::vector<double> x = {2.0, 3.0};
  std::vector<double> values;
  modelDecisionValues(model, 1, x.data(), &values);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_DOUBLE_EQ(values[0], 2.5);
  EXPECT_DOUBLE_EQ(values[1], 2.5);
  EXPECT_DOUBLE_EQ(values[2], -4.75);
}

// A pending interrupt request stops a training run at the solver's first
// iteration with the interrupted status, and is withdrawn by it.
TEST(Predict, InterruptRequestStopsTraining) {
  const Problem p = readProblem((std::string(FIXTURE_DIR) + "/train/heart_scale").c_str(), [] {
    ReadSettings read;
    read.inputFormat = kFormatSVMlight;
    return read;
  }());
  requestInterrupt();
  int status = 0;
  try {
    train(p, TrainSettings{});
  } catch (const TarnError& e) {
    status = e.status();
  }
  EXPECT_EQ(status, kInterruptedStatus);
  EXPECT_FALSE(interruptRequested());
  clearInterrupt();
}

// A nonlinear training stops inside the kernel basis, before the basis is
// finished: the request is honoured between the basis's blocks as well.
TEST(Predict, InterruptRequestStopsTheKernelBasis) {
  ReadSettings read;
  read.inputFormat = kFormatSVMlight;
  const Problem p = readProblem((std::string(FIXTURE_DIR) + "/train/heart_scale").c_str(), read);
  for (int rule : {kPivotGreedy, kPivotRandom}) {
    TrainSettings s;
    s.kernel.kernelType = 2;
    s.pivotRule = rule;
    std::string said;
    Log log;
    log.sink = [&said](LogLevel, const std::string& text) { said += text; };
    requestInterrupt();
    int status = 0;
    try {
      train(p, s, log);
    } catch (const TarnError& e) {
      status = e.status();
    }
    EXPECT_EQ(status, kInterruptedStatus) << rule;
    EXPECT_EQ(said.find("Partial Cholesky factorization complete"), std::string::npos) << said;
    EXPECT_FALSE(interruptRequested());
  }
  clearInterrupt();
}

}  // namespace
