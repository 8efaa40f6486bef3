// Points given sparse (CSR) train the model of the same points given dense:
// every nonlinear kernel, both pivot rules, two and three classes, weights,
// cross-validation and probabilities; the model keeps sparse basis points
// through its file; the linear kernel on very many features is refused at
// once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "svmtarn/svmtarn.h"

using namespace svmtarn;

namespace {

struct Data {
  int n = 0, m = 0;
  std::vector<double> x, y;
  std::vector<std::int64_t> indptr{0};
  std::vector<std::int32_t> indices;
  std::vector<double> values;
  Problem dense() const {
    Problem p;
    p.n = n;
    p.m = m;
    p.labels = y.data();
    p.values = x.data();
    return p;
  }
  Problem sparse() const {
    Problem p;
    p.n = n;
    p.m = m;
    p.labels = y.data();
    p.values = values.data();
    p.indptr = indptr.data();
    p.indices = indices.data();
    return p;
  }
};

// Points of `classes` classes, each class with its own features raised.
Data randomData(int n, int m, int classes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Data d;
  d.n = n;
  d.m = m;
  d.x.assign(static_cast<size_t>(n) * m, 0.0);
  for (int i = 0; i < n; ++i) {
    const int c = i % classes;
    d.y.push_back(classes == 2 ? (c ? 1.0 : -1.0) : c + 1.0);
    for (int j = 0; j < m; ++j) {
      if (u(rng) < 0.25) d.x[static_cast<size_t>(i) * m + j] = u(rng) + (j % classes == c ? 0.8 : 0.0);
    }
    for (int j = 0; j < m; ++j) {
      const double v = d.x[static_cast<size_t>(i) * m + j];
      if (v != 0.0) {
        d.indices.push_back(j);
        d.values.push_back(v);
      }
    }
    d.indptr.push_back(static_cast<std::int64_t>(d.values.size()));
  }
  return d;
}

void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(SparseTraining, EqualsDenseTraining) {
  for (int classes : {2, 3}) {
    const Data d = randomData(100, 12, classes, 7 + classes);
    for (int type : {1, 2, 3}) {
      for (int rule : {0, 1}) {
        SCOPED_TRACE(testing::Message() << classes << " classes, kernel " << type << ", pivot rule " << rule);
        TrainSettings s;
        s.kernel.kernelType = type;
        s.kernel.kernelParam = 0.5;
        s.maxRank = 60;
        s.pivotRule = rule;
        s.tolerance = 1e-6;
        const TrainResult a = train(d.dense(), s);
        const TrainResult b = train(d.sparse(), s);
        ASSERT_TRUE(b.optimal());
        EXPECT_EQ(a.model.rank, b.model.rank);
        EXPECT_TRUE(a.model.sampleIndptr.empty());
        EXPECT_EQ(b.model.sampleIndptr.size(), static_cast<size_t>(b.model.rank) + 1);
        // The same decision values for dense and sparse points alike.
        const std::vector<double> fa = decisionValues(a.model, d.dense());
        expectNear(fa, decisionValues(b.model, d.sparse()), 1e-5);
        expectNear(fa, decisionValues(b.model, d.dense()), 1e-5);
        expectNear(fa, decisionValues(a.model, d.sparse()), 1e-5);
        // The model file keeps the sparse basis points.
        const std::string text = modelText(b.model, s);
        EXPECT_NE(text.find("\nsparse\t"), std::string::npos);
        expectNear(fa, decisionValues(modelFromText(text), d.sparse()), 1e-5);
      }
    }
  }
}

TEST(SparseTraining, CrossValidationWeightsAndProbabilitiesAgree) {
  const Data d = randomData(90, 10, 3, 4);
  TrainSettings s;
  s.kernel.kernelType = 2;
  s.kernel.kernelParam = 0.5;
  s.cvFolds = 3;
  s.tolerance = 1e-6;
  EXPECT_EQ(crossValidate(d.dense(), s).accuracy, crossValidate(d.sparse(), s).accuracy);
  std::vector<double> w(static_cast<size_t>(d.n));
  for (int i = 0; i < d.n; ++i) w[i] = i % 5;
  Problem pd = d.dense(), ps = d.sparse();
  pd.weights = ps.weights = w.data();
  s.probability = true;
  const TrainResult a = train(pd, s);
  const TrainResult b = train(ps, s);
  expectNear(probabilities(a.model, d.dense()), probabilities(b.model, d.sparse()), 1e-4);
}

// Feature numbers out of order or given twice are sorted and summed.
TEST(SparseTraining, UnorderedRowsAreSortedAndRepeatsSummed) {
  Data d = randomData(60, 6, 2, 2);
  Data shuffled = d;
  shuffled.indptr.assign(1, 0);
  shuffled.indices.clear();
  shuffled.values.clear();
  for (int i = 0; i < d.n; ++i) {
    for (std::int64_t k = d.indptr[i + 1] - 1; k >= d.indptr[i]; --k) {
      shuffled.indices.push_back(d.indices[k]);
      shuffled.values.push_back(d.values[k] / 2);
      shuffled.indices.push_back(d.indices[k]);
      shuffled.values.push_back(d.values[k] / 2);
    }
    shuffled.indptr.push_back(static_cast<std::int64_t>(shuffled.values.size()));
  }
  TrainSettings s;
  s.kernel.kernelType = 2;
  s.tolerance = 1e-6;
  const TrainResult a = train(d.sparse(), s);
  const TrainResult b = train(shuffled.sparse(), s);
  expectNear(decisionValues(a.model, d.sparse()), decisionValues(b.model, shuffled.sparse()), 1e-8);
}

// The linear kernel on a million features is refused before any work (its
// dense block alone would take 1.6 GB), with
// the low-rank linear kernel named; that kernel trains on the same points.
TEST(SparseTraining, LinearKernelOnManyFeaturesIsRefusedAtOnce) {
  Data d;
  d.n = 200;
  d.m = 1000000;
  std::mt19937 rng(1);
  for (int i = 0; i < d.n; ++i) {
    d.y.push_back(i % 2 ? 1.0 : -1.0);
    for (int k = 0; k < 5; ++k) {
      d.indices.push_back(static_cast<std::int32_t>((i % 2) * 500000 + k * 20 + rng() % 20));
      d.values.push_back(1.0);
    }
    d.indptr.push_back(static_cast<std::int64_t>(d.values.size()));
  }
  TrainSettings s;
  try {
    train(d.sparse(), s);
    FAIL() << "the linear kernel on a million features trained";
  } catch (const TarnError& e) {
    EXPECT_NE(std::string(e.what()).find("-t 3 -m R"), std::string::npos) << e.what();
  }
  s.kernel.kernelType = 3;
  s.maxRank = 50;
  const TrainResult r = train(d.sparse(), s);
  const std::vector<double> labels = predict(r.model, d.sparse());
  int right = 0;
  for (int i = 0; i < d.n; ++i) right += labels[i] == d.y[i];
  EXPECT_GT(right, d.n * 9 / 10);
}

}  // namespace
