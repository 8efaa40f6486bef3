// Certificates of a model's optimality: the objective, the best bias for
// given weights against a fine scan, weak duality of the dual bound on random
// points, and a hand-solved problem on which the certificate closes; the
// same for epsilon-regression's form, whose best bias is checked against
// every kink of its piecewise linear objective.
#include "svm/optimality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace svmtarn;

namespace {

// A problem held as the QP holds it: columns (y_i x_i, y_i).
struct Points {
  int n = 0, r = 0;
  std::vector<double> rows, q, caps;
  HingeProblem problem(double wBound = std::numeric_limits<double>::infinity()) const {
    HingeProblem p;
    p.n = n;
    p.r = r;
    p.rows = rows.data();
    p.qdiag = q.empty() ? nullptr : q.data();
    p.caps = caps.data();
    p.wBound = wBound;
    return p;
  }
};

Points randomPoints(int n, int r, bool smoothed, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Points P;
  P.n = n;
  P.r = r;
  for (int i = 0; i < n; ++i) {
    const double y = i % 3 == 0 ? -1.0 : 1.0;
    for (int j = 0; j < r; ++j) P.rows.push_back(y * (g(rng) + 0.7 * y));
    P.rows.push_back(y);
    P.caps.push_back(i % 4 == 0 ? 2.5 : 1.0);
    if (smoothed) P.q.push_back(i % 5 == 0 ? 0.0 : 0.3 * u(rng));
  }
  return P;
}

// P(w, b) straight from its definition.
double objectiveByHand(const Points& P, const std::vector<double>& w, double b) {
  double obj = 0.0;
  for (double v : w) obj += 0.5 * v * v;
  for (int i = 0; i < P.n; ++i) {
    const double* row = &P.rows[static_cast<size_t>(i) * (P.r + 1)];
    double m = row[P.r] * b;
    for (int j = 0; j < P.r; ++j) m += row[j] * w[j];
    const double t = 1.0 - m, C = P.caps[i], q = P.q.empty() ? 0.0 : P.q[i];
    if (t > 0) obj += t <= C * q ? t * t / (2 * q) : C * t - 0.5 * C * C * q;
  }
  return obj;
}

TEST(HingeCertifier, ObjectiveAndBestBiasAgainstAScan) {
  for (bool smoothed : {false, true}) {
    SCOPED_TRACE(smoothed ? "smoothed" : "hinge");
    Points P = randomPoints(60, 3, smoothed, 7);
    HingeCertifier cert(P.problem());
    const std::vector<double> w = {0.4, -0.2, 0.9};
    EXPECT_NEAR(cert.objective(w.data(), 0.3), objectiveByHand(P, w, 0.3), 1e-10);
    const double best = cert.bestBias(w.data(), 5.0);
    const double atBest = objectiveByHand(P, w, best);
    double scanned = std::numeric_limits<double>::infinity();
    for (int k = -40000; k <= 40000; ++k) scanned = std::min(scanned, objectiveByHand(P, w, k * 1e-4));
    EXPECT_LE(atBest, scanned + 1e-9);
    EXPECT_GT(atBest, scanned - 1e-3);  // the scan's step is fine enough to come close
  }
}

TEST(HingeCertifier, DualBoundNeverExceedsAnyObjective) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (bool smoothed : {false, true}) {
    for (double wBound : {std::numeric_limits<double>::infinity(), 0.1}) {
      SCOPED_TRACE(testing::Message() << (smoothed ? "smoothed" : "hinge") << " wBound " << wBound);
      Points P = randomPoints(40, 2, smoothed, 11);
      HingeCertifier cert(P.problem(wBound));
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> z(static_cast<size_t>(P.n));
        for (int i = 0; i < P.n; ++i) z[i] = P.caps[i] * u(rng);
        // w within its bound, b anywhere
        const std::vector<double> w = {std::max(-wBound, u(rng) - 0.5), std::max(-wBound, u(rng) - 0.5)};
        const double b = 4 * u(rng) - 2;
        EXPECT_LE(cert.dualBound(z.data()), cert.objective(w.data(), b) + 1e-12);
      }
    }
  }
}

// Two points on a line, x = -1 labelled -1 and x = +1 labelled +1: the
// optimum is w = 1, b = 0 with objective ½ and dual z = (½, ½).
TEST(HingeCertifier, ClosesOnAHandSolvedProblem) {
  Points P;
  P.n = 2;
  P.r = 1;
  P.rows = {1.0, -1.0, 1.0, 1.0};  // (y x, y) per point
  P.caps = {10.0, 10.0};
  HingeCertifier cert(P.problem());
  const double w = 1.0;
  const double z[2] = {0.5, 0.5};
  OptimalityCertificate c = cert.certify(&w, 0.3, z);
  EXPECT_NEAR(c.bias, 0.0, 1e-12);
  EXPECT_NEAR(c.primal, 0.5, 1e-12);
  EXPECT_NEAR(c.dual, 0.5, 1e-12);
  EXPECT_NEAR(c.gap, 0.0, 1e-12);
  // A dual point off the balance of the classes is scaled back onto it;
  // the losses' derivatives then give the bound.
  const double off[2] = {0.9, 0.2};
  EXPECT_LE(cert.dualBound(off), 0.5);
  c = cert.certify(&w, 0.0, off);
  EXPECT_LE(c.dual, 0.5 + 1e-12);
  // A worse w: the gap is its excess over the optimum at least.
  const double w2 = 0.5;
  c = cert.certify(&w2, 0.0, z);
  EXPECT_GE(c.primal - 0.5, 0.0);
  EXPECT_GE(c.gap * std::max(1.0, c.primal), c.primal - 0.5 - 1e-12);
}

// Epsilon-regression as the certifier holds it: for targets t_j, column j =
// (x_j, +1) with target t_j − ε and column n + j = (−x_j, −1) with −t_j − ε.
struct Regression {
  Points P;
  std::vector<double> x, t, e;
  double eps = 0.0;
  HingeProblem problem() const {
    HingeProblem p = P.problem();
    p.targets = e.data();
    return p;
  }
};

Regression randomRegression(int n, int r, double eps, bool smoothed, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Regression R;
  R.eps = eps;
  R.P.n = 2 * n;
  R.P.r = r;
  for (int i = 0; i < n; ++i) {
    double target = 0.0;
    for (int j = 0; j < r; ++j) {
      R.x.push_back(g(rng));
      target += (j + 1) * R.x.back();
    }
    R.t.push_back(target + g(rng));
  }
  std::vector<double> q(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) q[i] = smoothed && i % 4 != 0 ? 0.2 * u(rng) : 0.0;
  for (int side = 0; side < 2; ++side) {
    const double s = side == 0 ? 1.0 : -1.0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < r; ++j) R.P.rows.push_back(s * R.x[static_cast<size_t>(i) * r + j]);
      R.P.rows.push_back(s);
      R.P.caps.push_back(i % 3 == 0 ? 2.0 : 0.5);
      if (smoothed) R.P.q.push_back(q[i]);
      R.e.push_back(s * R.t[i] - eps);
    }
  }
  return R;
}

// ½|w|² + Σ_j C_j max(0, |t_j − f_j| − ε) with the smoothed loss of each side.
double regressionObjectiveByHand(const Regression& R, const std::vector<double>& w, double b) {
  const int n = static_cast<int>(R.t.size()), r = R.P.r;
  double obj = 0.0;
  for (double v : w) obj += 0.5 * v * v;
  for (int i = 0; i < n; ++i) {
    double f = b;
    for (int j = 0; j < r; ++j) f += w[j] * R.x[static_cast<size_t>(i) * r + j];
    const double C = R.P.caps[i], q = R.P.q.empty() ? 0.0 : R.P.q[i];
    for (double t : {R.t[i] - R.eps - f, f - R.t[i] - R.eps})
      if (t > 0) obj += t <= C * q ? t * t / (2 * q) : C * t - 0.5 * C * C * q;
  }
  return obj;
}

TEST(HingeCertifier, RegressionObjectiveAndBiasAtTheBestKink) {
  const std::vector<double> w = {0.8, 1.7};
  for (bool smoothed : {false, true}) {
    SCOPED_TRACE(smoothed ? "smoothed" : "tube");
    const Regression R = randomRegression(50, 2, 0.3, smoothed, 5);
    HingeCertifier cert(R.problem());
    EXPECT_NEAR(cert.objective(w.data(), -0.4), regressionObjectiveByHand(R, w, -0.4), 1e-10);
    const double best = cert.bestBias(w.data(), 3.0);
    const double atBest = regressionObjectiveByHand(R, w, best);
    // Without smoothing the objective is piecewise linear in b: its minimum
    // is at a kink t_j − w·x_j ± ε (a weighted median of them). With it, a
    // fine scan comes close from above.
    double least = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < R.t.size(); ++i) {
      const double g = w[0] * R.x[2 * i] + w[1] * R.x[2 * i + 1];
      for (double kink : {R.t[i] - g - R.eps, R.t[i] - g + R.eps})
        least = std::min(least, regressionObjectiveByHand(R, w, kink));
    }
    if (!smoothed) {
      EXPECT_NEAR(atBest, least, 1e-12 * least);
    }
    EXPECT_LE(atBest, least + 1e-12 * least);
    double scanned = std::numeric_limits<double>::infinity();
    for (int k = -3000; k <= 3000; ++k)
      scanned = std::min(scanned, regressionObjectiveByHand(R, w, k * 1e-3));
    EXPECT_LE(atBest, scanned + 1e-12);
  }
}

TEST(HingeCertifier, RegressionDualBoundNeverExceedsAnyObjective) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (bool smoothed : {false, true}) {
    const Regression R = randomRegression(30, 2, 0.2, smoothed, 13);
    HingeCertifier cert(R.problem());
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> z(static_cast<size_t>(R.P.n));
      for (int k = 0; k < R.P.n; ++k) z[k] = R.P.caps[k] * u(rng) * u(rng);
      const std::vector<double> w = {3 * u(rng) - 1, 3 * u(rng) - 1};
      const double b = 4 * u(rng) - 2;
      EXPECT_LE(cert.dualBound(z.data()), cert.objective(w.data(), b) + 1e-12);
      // The certificate of any (w, b) bounds its own gap.
      const OptimalityCertificate c = cert.certify(w.data(), b, z.data());
      EXPECT_LE(c.dual, c.primal + 1e-12);
      EXPECT_NEAR(c.primal, regressionObjectiveByHand(R, w, c.bias), 1e-10 * std::max(1.0, c.primal));
    }
  }
}

// Columns held once and mirrored (the last n the negatives of the first n,
// not in rows) give what the doubled columns give, for stored columns of
// either sign.
TEST(HingeCertifier, MirroredColumnsCertifyAsTheDoubledOnes) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (bool smoothed : {false, true}) {
    SCOPED_TRACE(smoothed ? "smoothed" : "hinge");
    const int n = 40, r = 3;
    Points D = randomPoints(n, r, smoothed, 17);
    // The negated columns after the points' own, with penalties, diagonals
    // and targets of their own.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= r; ++j) D.rows.push_back(-D.rows[static_cast<size_t>(i) * (r + 1) + j]);
    for (int i = 0; i < n; ++i) {
      D.caps.push_back(0.5 + u(rng));
      if (smoothed) D.q.push_back(0.3 * u(rng));
    }
    D.n = 2 * n;
    std::vector<double> e(static_cast<size_t>(2 * n));
    for (double& v : e) v = 2 * u(rng) - 0.5;
    HingeProblem doubled = D.problem();
    doubled.targets = e.data();
    HingeProblem mirrored = doubled;
    mirrored.mirrored = n;  // rows' first n columns alone are read
    HingeCertifier a(doubled), b(mirrored);
    for (int trial = 0; trial < 10; ++trial) {
      std::vector<double> z(static_cast<size_t>(2 * n));
      for (int k = 0; k < 2 * n; ++k) z[k] = D.caps[k] * u(rng);
      const std::vector<double> w = {2 * u(rng) - 1, 2 * u(rng) - 1, 2 * u(rng) - 1};
      const double b0 = 2 * u(rng) - 1;
      const double obj = a.objective(w.data(), b0);
      EXPECT_NEAR(b.objective(w.data(), b0), obj, 1e-12 * std::max(1.0, obj));
      const double dual = a.dualBound(z.data());
      EXPECT_NEAR(b.dualBound(z.data()), dual, 1e-12 * std::max(1.0, std::fabs(dual)));
      const OptimalityCertificate ca = a.certify(w.data(), b0, z.data());
      const OptimalityCertificate cb = b.certify(w.data(), b0, z.data());
      EXPECT_NEAR(cb.bias, ca.bias, 1e-9 * std::max(1.0, std::fabs(ca.bias)));
      EXPECT_NEAR(cb.primal, ca.primal, 1e-12 * std::max(1.0, ca.primal));
      EXPECT_NEAR(cb.dual, ca.dual, 1e-12 * std::max(1.0, std::fabs(ca.dual)));
    }
  }
}

}  // namespace
