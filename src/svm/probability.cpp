/*
 * Fits a sigmoid to decision values and turns decision values into class probabilities with fitted
 * sigmoids. fitSigmoid runs a Newton iteration on A and B, with pointLoss giving the objective for
 * the line search and sigmoidOf the probabilities for gradient and Hessian. classProbabilities
 * reads one (A, B) pair for a binary model or one per class otherwise, which hasProbabilities
 * checks beforehand.
 */
#include "svm/probability.h"

#include <algorithm>
#include <cmath>

#include "util/parutil.h"

namespace svmtarn {

namespace {

// log(1 + exp(-|t|)) + max(t, 0)-style evaluation of the log-loss of one
// point with target t at a = A f + B, without overflow for either sign of a.
double pointLoss(double a, double t) {
  // Both forms equal log(1 + exp(a)) - (1 - t) a; the branch keeps the exponent at or below 0. At
  // a = 1000 and t = 0.5 the first gives 500, where exp(1000) would be infinite.
  return a >= 0.0 ? t * a + std::log1p(std::exp(-a)) : (t - 1.0) * a + std::log1p(std::exp(a));
}

// 1 / (1 + exp(a)) without overflow.
double sigmoidOf(double a) {
  if (a >= 0.0) {
    const double e = std::exp(-a);
    return e / (1.0 + e);
  }
  return 1.0 / (1.0 + std::exp(a));
}

}  // namespace

Sigmoid fitSigmoid(int n, const double* f, const bool* positive, const double* weights) {
  double prior1 = 0.0, prior0 = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(f[i])) continue;
    const double w = weights ? weights[i] : 1.0;
    (positive[i] ? prior1 : prior0) += w;
  }
  // Both targets lie strictly between 0 and 1, which keeps the best A and B finite even when the
  // classes separate perfectly. With unit weights, 8 positives and 3 negatives give 9/10 and 1/5.
  const double hiTarget = (prior1 + 1.0) / (prior1 + 2.0);
  const double loTarget = 1.0 / (prior0 + 2.0);
  auto target = [&](int i) { return positive[i] ? hiTarget : loTarget; };
  auto objective = [&](double A, double B) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(f[i])) continue;
      const double w = weights ? weights[i] : 1.0;
      sum += w * pointLoss(f[i] * A + B, target(i));
    }
    return sum;
  };

  constexpr int kMaxIterations = 100;
  constexpr double kMinStep = 1e-10;
  constexpr double kRidge = 1e-12;  // keeps the Hessian positive definite
  constexpr double kGradientTolerance = 1e-5;
  Sigmoid s;
  s.A = 0.0;
  // With A = 0 every point starts at probability (prior1 + 1) / (prior0 + prior1 + 2), 9/13 for 8
  // positives and 3 negatives. Without any finite value B is 0, the gradient vanishes and the fit
  // ends at once.
  s.B = std::log((prior0 + 1.0) / (prior1 + 1.0));
  double value = objective(s.A, s.B);
  for (int iter = 0; iter < kMaxIterations; ++iter) {
    double h11 = kRidge, h22 = kRidge, h21 = 0.0, g1 = 0.0, g2 = 0.0;
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(f[i])) continue;
      const double w = weights ? weights[i] : 1.0;
      const double p = sigmoidOf(f[i] * s.A + s.B);  // P(positive)
      const double q = 1.0 - p;
      const double d2 = w * p * q;
      h11 += f[i] * f[i] * d2;
      h22 += d2;
      h21 += f[i] * d2;
      // The loss has derivative t - p in a = A f + B and second derivative p (1 - p); the factors
      // f and 1 carry these over to A and B.
      const double d1 = w * (target(i) - p);
      g1 += f[i] * d1;
      g2 += d1;
    }
    if (std::fabs(g1) < kGradientTolerance && std::fabs(g2) < kGradientTolerance) break;
    const double det = h11 * h22 - h21 * h21;
    const double dA = -(h22 * g1 - h21 * g2) / det;
    const double dB = -(-h21 * g1 + h11 * g2) / det;
    const double slope = g1 * dA + g2 * dB;
    double step = 1.0;
    bool moved = false;
    while (step >= kMinStep) {
      const double A = s.A + step * dA, B = s.B + step * dB;
      const double next = objective(A, B);
      // A step must lower the objective by a small share of what the slope promises. A NaN
      // objective fails this comparison too, so the step is halved.
      if (next < value + 1e-4 * step * slope) {
        s.A = A;
        s.B = B;
        value = next;
        moved = true;
        break;
      }
      step /= 2.0;
    }
    if (!moved) break;  // no descent left at the smallest step
  }
  return s;
}

bool hasProbabilities(const SvmModel& model) {
  const size_t problems = model.k > 2 ? static_cast<size_t>(model.k) : 1;
  return model.probA.size() == problems && model.probB.size() == problems;
}

std::vector<double> classProbabilities(const SvmModel& model, int n, const double* values) {
  TARN_CHECK(hasProbabilities(model), "hasProbabilities(model)");
  const int k = model.k > 2 ? model.k : 2;
  std::vector<double> out(static_cast<size_t>(n) * k);
  for (int i = 0; i < n; ++i) {
    double* row = out.data() + static_cast<size_t>(i) * k;
    if (k == 2) {
      const double p = sigmoidOf(model.probA[0] * values[i] + model.probB[0]);
      row[0] = 1.0 - p;
      row[1] = p;
      continue;
    }
    // One sigmoid per class against the rest, scaled to sum to 1.
    const double* f = values + static_cast<size_t>(i) * k;
    double sum = 0.0;
    for (int c = 0; c < k; ++c) {
      row[c] = sigmoidOf(model.probA[c] * f[c] + model.probB[c]);
      sum += row[c];
    }
    // If every sigmoid underflows to 0, or one is NaN, dividing would spoil the row; it becomes
    // uniform instead, 0.25 each for four classes.
    if (sum > 0.0 && std::isfinite(sum)) {
      for (int c = 0; c < k; ++c) row[c] /= sum;
    } else {
      std::fill(row, row + k, 1.0 / k);
    }
  }
  return out;
}

}  // namespace svmtarn
