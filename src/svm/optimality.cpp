#include "svm/optimality.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/comm.h"

namespace svmtarn {

namespace {

// Bisection steps over every point before the search narrows to the points
// whose loss changes shape inside the bracket, and the most steps in all.
constexpr int kFullSteps = 24;
constexpr int kMostSteps = 200;

double sumAll(double v) { return commSplit() ? commSum(v) : v; }

// The target of column i's margin.
inline double targetOf(const HingeProblem& p, int i) { return p.targets ? p.targets[i] : 1.0; }

}  // namespace

HingeCertifier::HingeCertifier(const HingeProblem& problem) : p_(problem) {
  margins_.resize(static_cast<size_t>(p_.n));
  all_.resize(static_cast<size_t>(p_.n));
  for (int i = 0; i < p_.n; ++i) all_[i] = i;
}

void HingeCertifier::margins(const double* w) {
  if (p_.n == 0) return;
  if (p_.r == 0) {
    std::fill(margins_.begin(), margins_.end(), 0.0);
    return;
  }
  const int s = stored();
  cblas_dgemv(CblasColMajor, CblasTrans, p_.r, s, 1.0, p_.rows, p_.r + 1, w, 1, 0.0, margins_.data(), 1);
  for (int j = 0; j < p_.mirrored; ++j) margins_[s + j] = -margins_[j];
}

// Σ h_i(t_i) over this process's points for the margins in margins_.
double HingeCertifier::lossSum(double b) const {
  double sum = 0.0;
  for (int i = 0; i < p_.n; ++i) {
    const double y = signOf(i);
    const double t = targetOf(p_, i) - margins_[i] - y * b;
    if (t <= 0.0) continue;
    const double C = p_.caps[i];
    const double q = p_.qdiag ? p_.qdiag[i] : 0.0;
    sum += t <= C * q ? 0.5 * t * t / q : C * t - 0.5 * C * C * q;
  }
  return sum;
}

// Σ -y_i h_i'(t_i) over the points `which`: the slope of the loss in b.
double HingeCertifier::slopeSum(double b, const std::vector<int>& which) const {
  double sum = 0.0;
  for (int i : which) {
    const double y = signOf(i);
    const double t = targetOf(p_, i) - margins_[i] - y * b;
    if (t <= 0.0) continue;
    const double C = p_.caps[i];
    const double q = p_.qdiag ? p_.qdiag[i] : 0.0;
    sum -= y * (t <= C * q ? t / q : C);
  }
  return sum;
}

double HingeCertifier::derivativeAt(double b, int i) const {
  const double y = signOf(i);
  const double t = targetOf(p_, i) - margins_[i] - y * b;
  const double C = p_.caps[i];
  const double q = p_.qdiag ? p_.qdiag[i] : 0.0;
  return t <= 0.0 ? 0.0 : (t <= C * q ? t / q : C);
}

double HingeCertifier::lossDerivatives(double b, double* z) const {
  double sum = 0.0;
  for (int i = 0; i < p_.n; ++i) {
    const double v = derivativeAt(b, i);
    if (z) z[i] = v;
    sum += signOf(i) * v;
  }
  return sum;
}

double HingeCertifier::objective(const double* w, double b) {
  margins(w);
  const double ww = p_.r > 0 ? cblas_ddot(p_.r, w, 1, w, 1) : 0.0;
  return 0.5 * ww + sumAll(lossSum(b));
}

double HingeCertifier::bestBias(const double* w, double b0) {
  margins(w);
  // A bracket: below it the slope is -Σ C_i over the positive points, above
  // it Σ C_i over the negative ones.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int i = 0; i < p_.n; ++i) {
    const double y = signOf(i);
    const double cq = p_.caps[i] * (p_.qdiag ? p_.qdiag[i] : 0.0);
    const double m = margins_[i];
    const double e = targetOf(p_, i);
    if (y > 0) {
      lo = std::min(lo, e - m - cq);
      hi = std::max(hi, e - m);
    } else {
      lo = std::min(lo, m - e);
      hi = std::max(hi, m - e + cq);
    }
  }
  if (commSplit()) {
    lo = commMin(lo);
    hi = commMax(hi);
  }
  lo_ = hi_ = b0;
  if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return b0;
  lo -= 1.0;
  hi += 1.0;

  // Bisection on the slope, which grows with b. After the first steps only
  // the points whose loss changes shape inside the bracket are looked at;
  // the others add a slope that stays fixed there.
  const std::vector<int>* which = &all_;
  double fixedSlope = 0.0;
  for (int step = 0; step < kMostSteps; ++step) {
    const double mid = 0.5 * (lo + hi);
    if (!(mid > lo && mid < hi)) break;
    if (step == kFullSteps) {
      active_.clear();
      double fixed = 0.0;
      for (int i = 0; i < p_.n; ++i) {
        const double y = signOf(i);
        const double cq = p_.caps[i] * (p_.qdiag ? p_.qdiag[i] : 0.0);
        const double m = margins_[i];
        const double e = targetOf(p_, i);
        // the bias values at which t_i = 0 and t_i = C_i q_i
        const double k0 = y > 0 ? e - m : m - e;
        const double k1 = y > 0 ? e - m - cq : m - e + cq;
        if ((k0 > lo && k0 < hi) || (k1 > lo && k1 < hi) ||
            (std::min(k0, k1) <= lo && std::max(k0, k1) >= hi)) {
          active_.push_back(i);
        } else {
          const double t = e - m - y * mid;
          if (t > 0.0) fixed -= y * p_.caps[i];
        }
      }
      fixedSlope = fixed;
      which = &active_;
    }
    const double slope = sumAll(fixedSlope + slopeSum(mid, *which));
    if (slope < 0.0)
      lo = mid;
    else
      hi = mid;
  }
  lo_ = lo;
  hi_ = hi;
  // The best of the bracket's ends and the starting bias.
  double best = b0, bestLoss = sumAll(lossSum(b0));
  for (double b : {lo, hi}) {
    const double loss = sumAll(lossSum(b));
    if (loss < bestLoss) {
      bestLoss = loss;
      best = b;
    }
  }
  return best;
}

double HingeCertifier::dualBound(const double* z) {
  const int n = p_.n, r = p_.r, r1 = r + 1;
  // Sums over this process's points: of z, q z² and e z per class.
  double sums[6] = {0, 0, 0, 0, 0, 0};  // Σ z (+), Σ z (−), Σ q z² (+), Σ q z² (−), Σ e z (+), Σ e z (−)
  // The coefficients of the stored columns in g and in its positive part
  // (a mirrored column adds its value with the opposite sign, to the
  // positive part when its own sign is positive).
  const int s = stored();
  zz_.resize(2 * static_cast<size_t>(s));
  for (int i = 0; i < n; ++i) {
    const double y = signOf(i);
    const double v = z[i];
    const int c = y > 0 ? 0 : 1;
    sums[c] += v;
    sums[2 + c] += (p_.qdiag ? p_.qdiag[i] : 0.0) * v * v;
    sums[4 + c] += targetOf(p_, i) * v;
    if (i < s) {
      zz_[i] = v;
      zz_[static_cast<size_t>(s) + i] = y > 0 ? v : 0.0;
    } else {
      zz_[i - s] -= v;
      if (y > 0) zz_[static_cast<size_t>(s) + (i - s)] -= v;
    }
  }
  // g = Σ z_i y_i φ_i and its part over the positive points.
  std::vector<double> g(2 * static_cast<size_t>(r), 0.0);
  if (r > 0 && s > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, r, 2, s, 1.0, p_.rows, r1, zz_.data(), s, 0.0,
                g.data(), r);
  if (commSplit()) {
    commSum(sums, 6);
    if (r > 0) commSum(g.data(), 2 * r);
  }
  // Scale the class with the larger sum so that Σ y_i z_i = 0; z stays in its box.
  double keepPos = 1.0, keepNeg = 1.0;
  const double excess = sums[0] - sums[1];
  if (excess > 0)
    keepPos = sums[1] / sums[0];
  else if (excess < 0)
    keepNeg = sums[0] / sums[1];
  double bound = keepPos * sums[4] + keepNeg * sums[5];
  bound -= 0.5 * (keepPos * keepPos * sums[2] + keepNeg * keepNeg * sums[3]);
  const double B = p_.wBound;
  for (int j = 0; j < r; ++j) {
    const double pos = g[r + j];
    const double gj = keepPos * pos + keepNeg * (g[j] - pos);
    // min over w >= -B of ½w² − w g
    bound += gj >= -B ? -0.5 * gj * gj : 0.5 * B * B + B * gj;
  }
  return bound;
}

OptimalityCertificate HingeCertifier::certify(const double* w, double b0, const double* z) {
  OptimalityCertificate c;
  c.bias = bestBias(w, b0);  // leaves the margins of w in margins_
  const double ww = p_.r > 0 ? cblas_ddot(p_.r, w, 1, w, 1) : 0.0;
  c.primal = 0.5 * ww + sumAll(lossSum(c.bias));
  c.dual = dualBound(z);
  // The losses' derivatives at the ends of the bracket, mixed to balance the
  // classes (those at the upper end formed again where they are mixed, not kept).
  zlo_.resize(static_cast<size_t>(p_.n));
  const double sLo = sumAll(lossDerivatives(lo_, zlo_.data()));
  const double sHi = sumAll(lossDerivatives(hi_, nullptr));
  const double lambda = sLo != sHi ? sHi / (sHi - sLo) : 0.5;
  if (lambda >= 0.0 && lambda <= 1.0) {
    for (int i = 0; i < p_.n; ++i) zlo_[i] = lambda * zlo_[i] + (1.0 - lambda) * derivativeAt(hi_, i);
    c.dual = std::max(c.dual, dualBound(zlo_.data()));
  }
  c.gap = (c.primal - c.dual) / std::max(1.0, std::fabs(c.primal));
  if (!std::isfinite(c.gap)) c.gap = std::numeric_limits<double>::quiet_NaN();
  return c;
}

}  // namespace svmtarn
