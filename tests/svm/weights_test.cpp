// Weighted training: a weight is a point's multiplicity (integer weights
// equal repeated points, weight 0 equals a removed point), class weights are
// per-point weights of a class, and probability estimates are a sigmoid of
// the decision values that the model stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "svm/probability.h"
#include "svmtarn/svmtarn.h"

using namespace svmtarn;

namespace {

// n points of m features around two centres (classes -1 and +1 overlap).
struct Data {
  int n = 0, m = 0;
  std::vector<double> x, y, w;
  Problem problem() const {
    Problem p;
    p.n = n;
    p.m = m;
    p.values = x.data();
    p.labels = y.data();
    p.weights = w.empty() ? nullptr : w.data();
    return p;
  }
};

Data randomData(int n, int m, unsigned seed, std::vector<double> labels = {-1.0, 1.0}) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_int_distribution<int> weight(0, 3);
  Data d;
  d.n = n;
  d.m = m;
  for (int i = 0; i < n; ++i) {
    const int c = i % static_cast<int>(labels.size());
    d.y.push_back(labels[c]);
    for (int j = 0; j < m; ++j) d.x.push_back(g(rng) + (j == c % m ? 1.2 : 0.0) * (c % 2 ? 1.0 : -1.0));
    d.w.push_back(weight(rng));
  }
  return d;
}

// The data with every point repeated as often as its (integer) weight says.
Data repeated(const Data& d) {
  Data r;
  r.m = d.m;
  for (int i = 0; i < d.n; ++i) {
    for (int k = 0; k < static_cast<int>(d.w[i]); ++k) {
      r.y.push_back(d.y[i]);
      r.x.insert(r.x.end(), d.x.begin() + static_cast<long>(i) * d.m,
                 d.x.begin() + static_cast<long>(i + 1) * d.m);
      ++r.n;
    }
  }
  return r;
}

// The weighted training objective of a binary model straight from its
// definition: ½|w|² + C Σ v_i max(0, 1 - y_i f(x_i)), f from the model.
double objective(const SvmModel& model, const Data& d, double C) {
  Problem p = d.problem();
  const std::vector<double> f = decisionValues(model, p);
  double sum = 0.0;
  for (size_t j = 0; j < static_cast<size_t>(model.rank); ++j) sum += 0.5 * model.w[j] * model.w[j];
  for (int i = 0; i < d.n; ++i) {
    const double v = d.w.empty() ? 1.0 : d.w[i];
    sum += C * v * std::max(0.0, 1.0 - d.y[i] * f[i]);
  }
  return sum;
}

TrainSettings tight(int kernel) {
  TrainSettings s;
  s.kernel.kernelType = kernel;
  s.kernel.kernelParam = 0.3;
  s.penalty = 2.0;
  s.tolerance = 1e-8;
  s.maxRank = 400;
  return s;
}

// Integer weights train the model of the repeated points: the same optimum
// of the weighted objective and the same predictions.
TEST(WeightedTraining, IntegerWeightsEqualRepeatedPoints) {
  for (int kernel : {0, 2}) {
    SCOPED_TRACE(kernel);
    const Data d = randomData(80, 3, 7);
    const Data r = repeated(d);
    const TrainSettings s = tight(kernel);
    const TrainResult weighted = train(d.problem(), s);
    const TrainResult copies = train(r.problem(), s);
    ASSERT_TRUE(weighted.optimal());
    ASSERT_TRUE(copies.optimal());
    const double a = objective(weighted.model, d, s.penalty);
    const double b = objective(copies.model, d, s.penalty);
    EXPECT_NEAR(a, b, 1e-6 * std::max(1.0, std::fabs(b)));
    // Weighted objective of the repeated model on the repeated points: the same number.
    EXPECT_NEAR(objective(copies.model, r, s.penalty), b, 1e-9 * std::max(1.0, std::fabs(b)));
    const Data probe = randomData(200, 3, 99);
    EXPECT_EQ(predict(weighted.model, probe.problem()), predict(copies.model, probe.problem()));
  }
}

// Points of weight 0 take no part: the model is the one trained without them.
TEST(WeightedTraining, ZeroWeightEqualsRemovedPoint) {
  Data d = randomData(60, 2, 3);
  for (double& w : d.w) w = w == 0.0 ? 0.0 : 1.0;
  Data kept;
  kept.m = d.m;
  for (int i = 0; i < d.n; ++i) {
    if (d.w[i] == 0.0) continue;
    kept.y.push_back(d.y[i]);
    kept.x.insert(kept.x.end(), d.x.begin() + i * d.m, d.x.begin() + (i + 1) * d.m);
    ++kept.n;
  }
  ASSERT_LT(kept.n, d.n);
  const TrainSettings s = tight(2);
  const TrainResult a = train(d.problem(), s);
  const TrainResult b = train(kept.problem(), s);
  EXPECT_EQ(a.model.rank, b.model.rank);
  ASSERT_EQ(a.model.w.size(), b.model.w.size());
  for (size_t j = 0; j < a.model.w.size(); ++j) EXPECT_NEAR(a.model.w[j], b.model.w[j], 1e-5);
  EXPECT_NEAR(a.model.w0, b.model.w0, 1e-5);
}

// A class weight is the same as that weight on every point of the class, for
// two classes and one versus the rest alike; the negative factor is the
// class weight of -1.
TEST(WeightedTraining, ClassWeightsArePerPointWeights) {
  for (const std::vector<double>& labels :
       {std::vector<double>{-1.0, 1.0}, std::vector<double>{1.0, 2.0, 3.0}}) {
    Data d = randomData(90, 3, 11, labels);
    d.w.clear();
    TrainSettings s = tight(0);
    s.classWeights = {{labels[0], 3.0}, {labels.back(), 0.5}};
    const TrainResult byClass = train(d.problem(), s);
    Data perPoint = d;
    for (int i = 0; i < d.n; ++i)
      perPoint.w.push_back(d.y[i] == labels[0] ? 3.0 : d.y[i] == labels.back() ? 0.5 : 1.0);
    s.classWeights.clear();
    const TrainResult byPoint = train(perPoint.problem(), s);
    ASSERT_EQ(byClass.model.w.size(), byPoint.model.w.size());
    for (size_t j = 0; j < byClass.model.w.size(); ++j)
      EXPECT_NEAR(byClass.model.w[j], byPoint.model.w[j], 1e-6);
  }
  Data d = randomData(70, 2, 5);
  d.w.clear();
  TrainSettings s = tight(0);
  s.negativeFactor = 2.5;
  const TrainResult factor = train(d.problem(), s);
  s.negativeFactor = 1.0;
  s.classWeights = {{-1.0, 2.5}};
  const TrainResult byClass = train(d.problem(), s);
  for (size_t j = 0; j < factor.model.w.size(); ++j) EXPECT_NEAR(factor.model.w[j], byClass.model.w[j], 1e-6);
  EXPECT_NEAR(factor.model.w0, byClass.model.w0, 1e-6);
}

TEST(WeightedTraining, RefusesBadWeights) {
  Data d = randomData(20, 2, 1);
  for (double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    d.w[5] = bad;
    EXPECT_THROW(train(d.problem(), tight(0)), TarnError) << bad;
  }
  // Only one class keeps a weight above 0.
  for (int i = 0; i < d.n; ++i) d.w[i] = d.y[i] > 0 ? 1.0 : 0.0;
  EXPECT_THROW(train(d.problem(), tight(0)), TarnError);
  TrainSettings s = tight(0);
  s.classWeights = {{1.0, -2.0}};
  EXPECT_FALSE(s.verify().empty());
}

// The sigmoid fit recovers the sigmoid that drew the classes.
TEST(Probability, SigmoidFitRecoversTheDrawingSigmoid) {
  std::mt19937 rng(4);
  std::normal_distribution<double> g(0.0, 2.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double A = -1.7, B = 0.4;
  const int n = 40000;
  std::vector<double> f(n);
  std::unique_ptr<bool[]> pos(new bool[n]);
  for (int i = 0; i < n; ++i) {
    f[i] = g(rng);
    pos[i] = u(rng) < 1.0 / (1.0 + std::exp(A * f[i] + B));
  }
  const Sigmoid s = fitSigmoid(n, f.data(), pos.get(), nullptr);
  EXPECT_NEAR(s.A, A, 0.06);
  EXPECT_NEAR(s.B, B, 0.06);
  // Weight 2 on a point equals the point twice.
  std::vector<double> w(200, 1.0), f2, fw(f.begin(), f.begin() + 200);
  std::vector<char> p2;
  for (int i = 0; i < 200; ++i) {
    w[i] = 1 + i % 2;
    for (int k = 0; k < w[i]; ++k) {
      f2.push_back(f[i]);
      p2.push_back(pos[i]);
    }
  }
  std::unique_ptr<bool[]> pw(new bool[200]), pr(new bool[p2.size()]);
  for (int i = 0; i < 200; ++i) pw[i] = pos[i];
  for (size_t i = 0; i < p2.size(); ++i) pr[i] = p2[i];
  const Sigmoid sw = fitSigmoid(200, fw.data(), pw.get(), w.data());
  const Sigmoid sr = fitSigmoid(static_cast<int>(f2.size()), f2.data(), pr.get(), nullptr);
  EXPECT_NEAR(sw.A, sr.A, 1e-6);
  EXPECT_NEAR(sw.B, sr.B, 1e-6);
}

// A model trained with probability estimates stores its sigmoids, which give
// the probabilities from the decision values; rows sum to 1 and their
// largest entry is the predicted class; the model file keeps them.
TEST(Probability, StoredSigmoidsGiveTheProbabilities) {
  for (const std::vector<double>& labels :
       {std::vector<double>{-1.0, 1.0}, std::vector<double>{0.0, 4.0, 9.0}}) {
    SCOPED_TRACE(labels.size());
    Data d = randomData(150, 3, 21, labels);
    d.w.clear();
    TrainSettings s = tight(2);
    s.tolerance = 1e-4;
    s.probability = true;
    const TrainResult r = train(d.problem(), s);
    const SvmModel& model = r.model;
    const int k = static_cast<int>(labels.size());
    ASSERT_EQ(model.probA.size(), k == 2 ? 1u : static_cast<size_t>(k));
    const std::vector<double> f = decisionValues(model, d.problem());
    const std::vector<double> p = probabilities(model, d.problem());
    const std::vector<double> y = predict(model, d.problem());
    ASSERT_EQ(p.size(), static_cast<size_t>(d.n) * k);
    int agree = 0;
    for (int i = 0; i < d.n; ++i) {
      const double* row = &p[static_cast<size_t>(i) * k];
      std::vector<double> expect(k);
      if (k == 2) {
        expect[1] = 1.0 / (1.0 + std::exp(model.probA[0] * f[i] + model.probB[0]));
        expect[0] = 1.0 - expect[1];
      } else {
        double sum = 0.0;
        for (int c = 0; c < k; ++c)
          sum += expect[c] = 1.0 / (1.0 + std::exp(model.probA[c] * f[i * k + c] + model.probB[c]));
        for (double& e : expect) e /= sum;
      }
      double total = 0.0;
      for (int c = 0; c < k; ++c) {
        EXPECT_NEAR(row[c], expect[c], 1e-12);
        total += row[c];
      }
      EXPECT_NEAR(total, 1.0, 1e-12);
      const int best = static_cast<int>(std::max_element(row, row + k) - row);
      agree += labels[best] == y[i];
    }
    EXPECT_GE(agree, d.n * 95 / 100);
    // Sigmoids slope downwards: a larger decision value, a likelier class.
    for (double a : model.probA) EXPECT_LT(a, 0.0);
    const SvmModel back = modelFromText(modelText(model, s));
    EXPECT_EQ(back.probA, model.probA);
    EXPECT_EQ(back.probB, model.probB);
    // The file keeps the weights to ten digits: the probabilities stay close.
    const std::vector<double> pb = probabilities(back, d.problem());
    ASSERT_EQ(pb.size(), p.size());
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(pb[i], p[i], 1e-6);
  }
  // A model without them refuses.
  Data d = randomData(30, 2, 2);
  d.w.clear();
  const TrainResult plain = train(d.problem(), tight(0));
  EXPECT_THROW(probabilities(plain.model, d.problem()), TarnError);
}

}  // namespace
