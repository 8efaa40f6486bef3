// Epsilon-regression through the library: the settings it refuses, the
// model's objective and its bias against their definitions (the bias
// minimises the objective for the model's weights: no other bias does
// better), predictions that are the model's values, the model text, and
// cross-validation's held-out values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "svmtarn/svmtarn.h"

using namespace svmtarn;

namespace {

// n points of 2 features, targets a smooth function plus noise.
struct Points {
  std::vector<double> x, y;
};

Points wave(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.05);
  Points p;
  for (int i = 0; i < n; ++i) {
    const double a = u(gen), b = u(gen);
    p.x.push_back(a);
    p.x.push_back(b);
    p.y.push_back(std::sin(2.0 * a) + 0.5 * b + noise(gen));
  }
  return p;
}

Problem problemOf(const Points& p) {
  Problem pr;
  pr.n = static_cast<int>(p.y.size());
  pr.m = 2;
  pr.labels = p.y.data();
  pr.values = p.x.data();
  return pr;
}

TrainSettings regression(int kernelType, double C, double epsilon) {
  TrainSettings s;
  s.svmType = kSvmEpsilonRegression;
  s.epsilon = epsilon;
  s.kernel.kernelType = kernelType;
  s.kernel.kernelParam = 1.0;
  s.penalty = C;
  s.tolerance = 1e-8;
  return s;
}

// Σ C max(0, |y − f| − ε) over the points, for the values f.
double tubeLoss(const std::vector<double>& f, const std::vector<double>& y, double C, double eps) {
  double sum = 0.0;
  for (size_t i = 0; i < y.size(); ++i) sum += C * std::max(0.0, std::fabs(y[i] - f[i]) - eps);
  return sum;
}

TEST(RegressionSettings, VerifyRefusesWhatHasNoMeaning) {
  struct Case {
    TrainSettings s;
    const char* says;
  };
  std::vector<Case> cases;
  TrainSettings s = regression(0, 1.0, 0.1);
  EXPECT_EQ(s.verify(), "");
  s.epsilon = -0.1;
  cases.push_back({s, "epsilon"});
  s.epsilon = NAN;
  cases.push_back({s, "epsilon"});
  s = regression(0, 1.0, 0.1);
  s.probability = true;
  cases.push_back({s, "probability"});
  s = regression(0, 1.0, 0.1);
  s.negativeFactor = 2.0;
  cases.push_back({s, "class weights"});
  s = regression(0, 1.0, 0.1);
  s.classWeights = {{1.0, 2.0}};
  cases.push_back({s, "class weights"});
  s = regression(0, 1.0, 0.1);
  s.svmType = 2;
  cases.push_back({s, "Unknown SVM type 2"});
  const Points p = wave(20, 1);
  for (const Case& c : cases) {
    EXPECT_NE(c.s.verify().find(c.says), std::string::npos) << c.s.verify();
    try {
      train(problemOf(p), c.s);
      ADD_FAILURE() << "trained with " << c.says;
    } catch (const TarnError& e) {
      EXPECT_EQ(e.status(), 1);
    }
  }
}

// Linear kernel: the objective is ½|w|² plus the tube loss; no bias does
// better for the model's w (the loss is piecewise linear in b: its minimum
// is at one of the kinks y_i − w.x_i ± ε, all of which are tried), and
// predict() gives w.x + b.
TEST(RegressionTrain, LinearModelObjectiveBiasAndPredictions) {
  const Points p = wave(60, 2);
  for (double C : {0.05, 1.0, 50.0}) {
    const TrainSettings s = regression(0, C, 0.1);
    const TrainResult r = train(problemOf(p), s);
    ASSERT_TRUE(r.optimal());
    const SvmModel& m = r.model;
    EXPECT_EQ(m.svmType, kSvmEpsilonRegression);
    EXPECT_EQ(m.epsilon, 0.1);
    ASSERT_EQ(m.w.size(), 2u);
    std::vector<double> f(p.y.size()), g(p.y.size());
    for (size_t i = 0; i < p.y.size(); ++i) g[i] = m.w[0] * p.x[2 * i] + m.w[1] * p.x[2 * i + 1];
    for (size_t i = 0; i < f.size(); ++i) f[i] = g[i] + m.w0;
    const double half = 0.5 * (m.w[0] * m.w[0] + m.w[1] * m.w[1]);
    const double P = half + tubeLoss(f, p.y, C, 0.1);
    EXPECT_NEAR(r.solves[0].primal, P, 1e-9 * std::max(1.0, P)) << C;
    for (size_t i = 0; i < p.y.size(); ++i) {
      for (double kink : {p.y[i] - g[i] - 0.1, p.y[i] - g[i] + 0.1}) {
        std::vector<double> h(g);
        for (double& v : h) v += kink;
        EXPECT_GE(half + tubeLoss(h, p.y, C, 0.1), P - 1e-9 * std::max(1.0, P)) << C;
      }
    }
    const std::vector<double> predicted = predict(m, problemOf(p));
    const std::vector<double> values = decisionValues(m, problemOf(p));
    ASSERT_EQ(predicted.size(), p.y.size());
    for (size_t i = 0; i < p.y.size(); ++i) {
      EXPECT_EQ(predicted[i], values[i]);
      EXPECT_NEAR(predicted[i], f[i], 1e-12 * (1.0 + std::fabs(f[i])));
    }
  }
}

// A wider tube never costs more: the optimum falls as ε grows, and ε at
// least the half range of the targets gives the flat model at their middle.
TEST(RegressionTrain, OptimumFallsWithEpsilon) {
  const Points p = wave(40, 3);
  double previous = HUGE_VAL;
  for (double eps : {0.0, 0.05, 0.2, 0.5}) {
    const TrainResult r = train(problemOf(p), regression(2, 1.0, eps));
    ASSERT_TRUE(r.optimal());
    EXPECT_LT(r.solves[0].primal, previous) << eps;
    previous = r.solves[0].primal;
  }
  const auto [lo, hi] = std::minmax_element(p.y.begin(), p.y.end());
  const TrainResult flat = train(problemOf(p), regression(2, 1.0, 0.5 * (*hi - *lo) + 1e-3));
  for (double w : flat.model.w) EXPECT_NEAR(w, 0.0, 1e-3);  // ½|w|² within the tolerance 1e-8
  EXPECT_NEAR(flat.model.w0, 0.5 * (*hi + *lo), 2e-3);
}

TEST(RegressionModelText, RoundTripKeepsTypeAndEpsilon) {
  const Points p = wave(30, 4);
  const TrainSettings s = regression(2, 1.0, 0.25);
  const TrainResult r = train(problemOf(p), s);
  const std::string text = modelText(r.model, s);
  EXPECT_NE(text.find("\tregression\t"), std::string::npos);
  const SvmModel back = modelFromText(text);
  EXPECT_EQ(back.svmType, kSvmEpsilonRegression);
  EXPECT_EQ(back.epsilon, 0.25);
  const std::vector<double> a = predict(r.model, problemOf(p)), b = predict(back, problemOf(p));
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-8 * (1.0 + std::fabs(a[i])));
  // A classifier's text is written as it always was: a class count, no epsilon.
  TrainSettings c;
  std::vector<double> signs(p.y.size());
  for (size_t i = 0; i < signs.size(); ++i) signs[i] = p.y[i] > 0 ? 1.0 : -1.0;
  Problem pc = problemOf(p);
  pc.labels = signs.data();
  const std::string ctext = modelText(train(pc, c).model, c);
  EXPECT_EQ(ctext.find("regression"), std::string::npos);
  EXPECT_EQ(ctext.find("#Epsilon"), std::string::npos);
  EXPECT_EQ(modelFromText(ctext).svmType, kSvmClassification);
}

// Every point's held-out value comes from the model trained without its
// fold, and the figures are those of these values.
TEST(RegressionCrossValidation, HeldOutValuesAndFigures) {
  const Points p = wave(30, 5);
  TrainSettings s = regression(0, 1.0, 0.1);
  s.cvFolds = 3;
  const CrossValidation cv = crossValidate(problemOf(p), s);
  ASSERT_EQ(cv.predictions.size(), p.y.size());
  ASSERT_EQ(cv.accuracy.size(), 3u);
  double se = 0.0;
  for (int f = 0; f < 3; ++f) {
    Points train_, test_;
    for (size_t i = 0; i < p.y.size(); ++i) {
      Points& to = cv.foldOf[i] == f ? test_ : train_;
      to.x.insert(to.x.end(), {p.x[2 * i], p.x[2 * i + 1]});
      to.y.push_back(p.y[i]);
    }
    EXPECT_EQ(test_.y.size(), 10u);  // split at random, sizes even
    const TrainResult r = train(problemOf(train_), s);
    const std::vector<double> v = predict(r.model, problemOf(test_));
    for (size_t i = 0, k = 0; i < p.y.size(); ++i) {
      if (cv.foldOf[i] != f) continue;
      EXPECT_NEAR(cv.predictions[i], v[k], 1e-9 * (1.0 + std::fabs(v[k])));
      se += (v[k] - p.y[i]) * (v[k] - p.y[i]);
      ++k;
    }
  }
  EXPECT_NEAR(cv.meanSquaredError, se / 30, 1e-9);
  EXPECT_EQ(cv.overall, cv.meanSquaredError);
  EXPECT_GT(cv.squaredCorrelation, 0.5);
  EXPECT_LE(cv.squaredCorrelation, 1.0);
}

}  // namespace
