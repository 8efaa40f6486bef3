// Training and cross-validation of in-memory points through the library:
// the labels are names of classes only, and every fold of a cross-validation
// is a training on the other folds' points tested on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "svmtarn/svmtarn.h"

using namespace svmtarn;

namespace {

// n points of 2 features around `classes` centres on a circle, class
// i % classes for point i, the clouds overlapping.
std::vector<double> cloudPoints(int n, int classes, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> x(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * std::numbers::pi * (i % classes) / classes;
    x[2 * i] = std::cos(angle) + noise(gen);
    x[2 * i + 1] = std::sin(angle) + noise(gen);
  }
  return x;
}

Problem problemOf(const std::vector<double>& x, const std::vector<double>& labels) {
  Problem p;
  p.n = static_cast<int>(labels.size());
  p.m = static_cast<int>(x.size() / labels.size());
  p.labels = labels.data();
  p.values = x.data();
  return p;
}

TrainSettings settingsOf(int kernelType) {
  TrainSettings s;
  s.kernel.kernelType = kernelType;
  s.kernel.kernelParam = 0.5;
  s.penalty = 10.0;
  return s;
}

// The same points labelled with different names for the same classes
// (ascending in the same order): the same decision values and the same
// predictions under the names. Sets with and without -1 among other labels.
TEST(TrainLabels, ClassNamesDoNotChangeTheModel) {
  struct Naming {
    std::vector<double> a, b;  // the name of class c in each naming
  };
  const Naming namings[] = {
      {{-1, 2}, {0, 2}},       {{-1, 2}, {-1, 1}},       {{-1, 1}, {3, 4}},
      {{-1, 0, 1}, {1, 2, 3}}, {{-2, -1, 5}, {0, 1, 2}},
  };
  for (const Naming& naming : namings) {
    const int k = static_cast<int>(naming.a.size());
    const int n = 45;
    const std::vector<double> x = cloudPoints(n, k, 4);
    std::vector<double> ya(n), yb(n);
    for (int i = 0; i < n; ++i) {
      ya[i] = naming.a[i % k];
      yb[i] = naming.b[i % k];
    }
    for (int kernelType : {0, 2}) {
      SCOPED_TRACE("kernel " + std::to_string(kernelType) + ", classes " + std::to_string(naming.a[0]) +
                   ".. against " + std::to_string(naming.b[0]) + "..");
      const TrainSettings s = settingsOf(kernelType);
      const TrainResult ra = train(problemOf(x, ya), s);
      const TrainResult rb = train(problemOf(x, yb), s);
      const std::vector<double> fa = decisionValues(ra.model, problemOf(x, ya));
      const std::vector<double> fb = decisionValues(rb.model, problemOf(x, yb));
      ASSERT_EQ(fa.size(), static_cast<size_t>(n) * (k > 2 ? k : 1));
      ASSERT_EQ(fb.size(), fa.size());
      for (size_t i = 0; i < fa.size(); ++i) EXPECT_NEAR(fa[i], fb[i], 1e-9 * (1.0 + std::fabs(fa[i]))) << i;
      const std::vector<double> pa = predict(ra.model, problemOf(x, ya));
      const std::vector<double> pb = predict(rb.model, problemOf(x, yb));
      int right = 0;
      for (int i = 0; i < n; ++i) {
        const int ca =
            static_cast<int>(std::find(naming.a.begin(), naming.a.end(), pa[i]) - naming.a.begin());
        ASSERT_LT(ca, k) << pa[i];
        EXPECT_EQ(pb[i], naming.b[ca]) << i;
        if (pa[i] == ya[i]) ++right;
      }
      // A model that learnt the clouds, not one that lost the sign of a class.
      EXPECT_GT(right, n / 2);
    }
  }
}

// One versus the rest over k classes: the solves share one block of feature
// rows whose signs change from class to class, so every class's weights and
// bias must be those of a binary training of its own (+1 for the class, -1
// for the rest) on the same points, which has the same basis.
TEST(TrainLabels, EveryClassVersusTheRestIsItsOwnBinaryTraining) {
  const int k = 4, n = 60;
  const std::vector<double> x = cloudPoints(n, k, 8);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) y[i] = i % k;
  for (int kernelType : {2, 3}) {
    SCOPED_TRACE("kernel " + std::to_string(kernelType));
    TrainSettings s = settingsOf(kernelType);
    s.maxRank = 12;
    const TrainResult all = train(problemOf(x, y), s);
    ASSERT_EQ(all.model.k, k);
    const int r = all.model.rank;
    ASSERT_EQ(all.model.w.size(), static_cast<size_t>(k) * r);
    for (int c = 0; c < k; ++c) {
      std::vector<double> yc(n);
      for (int i = 0; i < n; ++i) yc[i] = y[i] == c ? 1.0 : -1.0;
      const TrainResult one = train(problemOf(x, yc), s);
      ASSERT_EQ(one.model.rank, r);
      for (int j = 0; j < r; ++j)
        EXPECT_NEAR(all.model.w[static_cast<size_t>(c) * r + j], one.model.w[j], 1e-9) << "class " << c;
      EXPECT_NEAR(all.model.biases[c], one.model.w0, 1e-9) << "class " << c;
      // And the binary model tells its class from the rest: its mean value
      // on the class well above that on the rest, most points on their side.
      const std::vector<double> f = decisionValues(one.model, problemOf(x, yc));
      double in = 0.0, out = 0.0;
      int right = 0;
      for (int i = 0; i < n; ++i) {
        (yc[i] > 0 ? in : out) += f[i];
        right += (f[i] > 0) == (yc[i] > 0);
      }
      EXPECT_GT(in / (n / k) - out / (n - n / k), 1.0) << "class " << c;
      EXPECT_GE(right, n * 4 / 5) << "class " << c;
    }
  }
}

// Points drawn at random with random labels, an RBF kernel narrow enough to
// learn every training point: a fold scores far better on points it trained
// on than on the others. Each fold's accuracy must be the one of a training
// on exactly the points of the other folds, tested on its own points.
TEST(CrossValidationFolds, EachFoldTrainsOnTheOtherFoldsAlone) {
  const int n = 48, folds = 3;
  std::mt19937 gen(12);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n) * 2), y(n);
  for (double& v : x) v = u(gen);
  for (int i = 0; i < n; ++i) y[i] = u(gen) < 0.5 ? -1.0 : 1.0;
  TrainSettings s = settingsOf(2);
  s.kernel.kernelParam = 200.0;
  s.penalty = 1000.0;
  s.cvFolds = folds;
  std::string said;
  Log log;
  log.sink = [&said](LogLevel, const std::string& text) { said += text; };
  const CrossValidation cv = crossValidate(problemOf(x, y), s, log);
  ASSERT_EQ(cv.foldOf.size(), static_cast<size_t>(n));
  ASSERT_EQ(cv.accuracy.size(), static_cast<size_t>(folds));
  int correctAll = 0;
  for (int f = 0; f < folds; ++f) {
    std::vector<double> xTrain, yTrain, xTest, yTest;
    for (int i = 0; i < n; ++i) {
      const bool test = cv.foldOf[i] == f;
      (test ? xTest : xTrain).insert((test ? xTest : xTrain).end(), &x[2 * i], &x[2 * i + 2]);
      (test ? yTest : yTrain).push_back(y[i]);
    }
    const int nt = static_cast<int>(yTrain.size()), ne = static_cast<int>(yTest.size());
    ASSERT_GT(ne, 0);
    EXPECT_NE(said.find("Fold " + std::to_string(f + 1) + " of " + std::to_string(folds) + ": training on " +
                        std::to_string(nt) + " points, testing on " + std::to_string(ne) + "\n"),
              std::string::npos)
        << said;
    const TrainResult r = train(problemOf(xTrain, yTrain), s);
    const std::vector<double> p = predict(r.model, problemOf(xTest, yTest));
    int correct = 0;
    for (int i = 0; i < ne; ++i) correct += p[i] == yTest[i];
    EXPECT_EQ(cv.accuracy[f], static_cast<double>(correct) / ne) << "fold " << f;
    // The model knows its own training points.
    const std::vector<double> own = predict(r.model, problemOf(xTrain, yTrain));
    int known = 0;
    for (int i = 0; i < nt; ++i) known += own[i] == yTrain[i];
    EXPECT_EQ(known, nt) << "fold " << f;
    correctAll += correct;
  }
  EXPECT_EQ(cv.overall, static_cast<double>(correctAll) / n);
  EXPECT_LT(cv.overall, 0.9);
}

// Class sizes that are not multiples of the fold count: the folds differ by
// at most one point, in all and within every class.
TEST(CrossValidationFolds, StratifiedFoldSizesDifferByAtMostOne) {
  struct Sizes {
    std::vector<int> perClass;
    int folds;
  };
  for (const Sizes& c : {Sizes{{7, 5}, 3}, Sizes{{5, 5, 4}, 4}, Sizes{{4, 9}, 5}}) {
    std::vector<double> y;
    for (size_t label = 0; label < c.perClass.size(); ++label) y.insert(y.end(), c.perClass[label], label);
    const int n = static_cast<int>(y.size());
    // Interleave the classes in the file.
    std::mt19937 gen(3);
    std::shuffle(y.begin(), y.end(), gen);
    std::vector<double> x(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
      x[2 * i] = y[i] + 0.1 * std::sin(i);
      x[2 * i + 1] = 0.1 * std::cos(i);
    }
    TrainSettings s = settingsOf(0);
    s.cvFolds = c.folds;
    for (unsigned long long seed : {1ULL, 2ULL, 3ULL}) {
      s.cvSeed = seed;
      const CrossValidation cv = crossValidate(problemOf(x, y), s);
      ASSERT_EQ(cv.foldOf.size(), static_cast<size_t>(n));
      std::vector<int> total(c.folds, 0);
      std::vector<std::vector<int>> ofClass(c.perClass.size(), std::vector<int>(c.folds, 0));
      for (int i = 0; i < n; ++i) {
        ASSERT_GE(cv.foldOf[i], 0);
        ASSERT_LT(cv.foldOf[i], c.folds);
        ++total[cv.foldOf[i]];
        ++ofClass[static_cast<size_t>(y[i])][cv.foldOf[i]];
      }
      const std::string which = std::to_string(c.folds) + " folds, seed " + std::to_string(seed);
      EXPECT_LE(*std::max_element(total.begin(), total.end()) - *std::min_element(total.begin(), total.end()),
                1)
          << which;
      for (const std::vector<int>& counts : ofClass) {
        EXPECT_LE(
            *std::max_element(counts.begin(), counts.end()) - *std::min_element(counts.begin(), counts.end()),
            1)
            << which;
      }
    }
  }
}

}  // namespace
