#include "svm/optimality.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/comm.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

// Bisection steps over every point before the search narrows to the points
// whose loss changes shape inside the bracket, and the most steps in all.
constexpr int kFullSteps = 24;
constexpr int kMostSteps = 200;
// Steps of the full bisection taken from one pass over the points, and the
// midpoints whose slopes that pass finds.
constexpr int kTreeSteps = 3;
constexpr int kTreeNodes = (1 << kTreeSteps) - 1;
static_assert(kFullSteps % kTreeSteps == 0, "the full steps come in whole passes");

double sumAll(double v) { return commSplit() ? commSum(v) : v; }

// The target of column i's margin.
inline double targetOf(const HingeProblem& p, int i) { return p.targets ? p.targets[i] : 1.0; }

}  // namespace

HingeCertifier::HingeCertifier(const HingeProblem& problem) : p_(problem) {
  const int s = stored();
  const std::size_t r1 = static_cast<std::size_t>(p_.r) + 1;
  sign_.resize(static_cast<size_t>(p_.n));
  for (int i = 0; i < p_.n; ++i) {
    const double y = i < s ? p_.rows[static_cast<std::size_t>(i) * r1 + p_.r]
                           : -p_.rows[static_cast<std::size_t>(i - s) * r1 + p_.r];
    sign_[i] = y > 0 ? 1 : -1;
  }
  kinks_.resize(static_cast<size_t>(p_.n));
}

void HingeCertifier::margins(const double* w) {
  if (p_.n == 0) return;
  double* k = kinks_.data();
  const int s = stored();
  if (p_.r == 0) {
    std::fill(kinks_.begin(), kinks_.end(), 0.0);
  } else {
    // one column's margin per entry, the same whichever columns a call is
    // given: the point chunks' columns on the threads
    const std::size_t r1 = static_cast<std::size_t>(p_.r) + 1;
    forChunks(
        s,
        [&](int lo, int hi) {
          cblas_dgemv(CblasColMajor, CblasTrans, p_.r, hi - lo, 1.0, p_.rows + lo * r1, p_.r + 1, w, 1, 0.0,
                      k + lo, 1);
        },
        p_.r);
  }
  // a mirrored column's margin is minus its stored column's (taken before
  // the stored margins become kinks)
  for (int j = 0; j < p_.mirrored; ++j) k[s + j] = targetOf(p_, s + j) - -k[j];
  for (int i = 0; i < s; ++i) k[i] = targetOf(p_, i) - k[i];
}

// The loops over the points below read three or four contiguous arrays (the
// kinks, the signs, the penalties and the remaining diagonals) and no column
// of the rows: the certificate's bias search passes over them many times.

// Σ h_i(t_i) over this process's points for the kinks in kinks_.
double HingeCertifier::lossSum(double b) const {
  const double* k = kinks_.data();
  const signed char* sg = sign_.data();
  const double* caps = p_.caps;
  const double* qd = p_.qdiag;
  double sum = 0.0;
  for (int i = 0; i < p_.n; ++i) {
    const double y = sg[i];
    const double t = k[i] - y * b;
    if (t <= 0.0) continue;
    const double C = caps[i];
    const double q = qd ? qd[i] : 0.0;
    sum += t <= C * q ? 0.5 * t * t / q : C * t - 0.5 * C * C * q;
  }
  return sum;
}

void HingeCertifier::slopeSums(const double* mids, double* sums) const {
  const double* k = kinks_.data();
  const signed char* sg = sign_.data();
  const double* caps = p_.caps;
  double acc[kTreeNodes] = {};
  if (!p_.qdiag) {
    // the hinge loss: a point adds -y_i C_i where its loss is positive (the
    // same sums as skipping the others: subtracting 0 changes no sum)
    for (int i = 0; i < p_.n; ++i) {
      const double y = sg[i];
      const double yc = y * caps[i];
#pragma GCC unroll 8
      for (int c = 0; c < kTreeNodes; ++c) {
        const double t = k[i] - y * mids[c];
        acc[c] -= t <= 0.0 ? 0.0 : yc;
      }
    }
  } else {
    for (int i = 0; i < p_.n; ++i) {
      const double y = sg[i];
      for (int c = 0; c < kTreeNodes; ++c) acc[c] -= y * derivativeAt(mids[c], i);
    }
  }
  for (int c = 0; c < kTreeNodes; ++c) sums[c] = acc[c];
}

double HingeCertifier::slopeSum(double b, const std::vector<int>& which) const {
  double sum = 0.0;
  for (int i : which) sum -= sign_[i] * derivativeAt(b, i);
  return sum;
}

double HingeCertifier::derivativeBalance(double b) const {
  double sum = 0.0;
  for (int i = 0; i < p_.n; ++i) sum += sign_[i] * derivativeAt(b, i);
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
    const double cq = p_.caps[i] * (p_.qdiag ? p_.qdiag[i] : 0.0);
    const double k = kinks_[i];
    if (sign_[i] > 0) {
      lo = std::min(lo, k - cq);
      hi = std::max(hi, k);
    } else {
      lo = std::min(lo, -k);
      hi = std::max(hi, -k + cq);
    }
  }
  if (commSplit()) {
    lo = commMin(lo);
    hi = commMax(hi);
  }
  lo_ = hi_ = b0;
  haveBestLoss_ = false;
  if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return b0;
  lo -= 1.0;
  hi += 1.0;

  // Bisection on the slope, which grows with b. The first kFullSteps steps
  // look at every point, kTreeSteps steps to a pass: one pass finds the slope
  // at the midpoints of every bracket those steps can reach (a tree of them,
  // node k's children 2k + 1 for hi = mid and 2k + 2 for lo = mid), and the
  // steps then follow the tree; each midpoint and slope is the one a pass per
  // step would find. After the first steps only the points whose loss changes
  // shape inside the bracket are looked at; the others add a slope that stays
  // fixed there.
  int step = 0;
  bool ended = false;
  while (step < kFullSteps && !ended) {
    double nodeLo[kTreeNodes], nodeHi[kTreeNodes], mids[kTreeNodes], slopes[kTreeNodes];
    nodeLo[0] = lo;
    nodeHi[0] = hi;
    for (int k = 0; k < kTreeNodes; ++k) {
      mids[k] = 0.5 * (nodeLo[k] + nodeHi[k]);
      if (2 * k + 2 < kTreeNodes) {
        nodeLo[2 * k + 1] = nodeLo[k];
        nodeHi[2 * k + 1] = mids[k];
        nodeLo[2 * k + 2] = mids[k];
        nodeHi[2 * k + 2] = nodeHi[k];
      }
    }
    slopeSums(mids, slopes);
    if (commSplit()) commSum(slopes, kTreeNodes);
    for (int level = 0, k = 0; level < kTreeSteps; ++level, ++step) {
      if (!(mids[k] > nodeLo[k] && mids[k] < nodeHi[k])) {
        ended = true;
        break;
      }
      if (slopes[k] < 0.0) {
        lo = mids[k];
        k = 2 * k + 2;
      } else {
        hi = mids[k];
        k = 2 * k + 1;
      }
    }
  }
  double fixedSlope = 0.0;
  for (; !ended && step < kMostSteps; ++step) {
    const double mid = 0.5 * (lo + hi);
    if (!(mid > lo && mid < hi)) break;
    if (step == kFullSteps) {
      active_.clear();
      double fixed = 0.0;
      for (int i = 0; i < p_.n; ++i) {
        const double y = sign_[i];
        const double cq = p_.caps[i] * (p_.qdiag ? p_.qdiag[i] : 0.0);
        const double k = kinks_[i];
        // the bias values at which t_i = 0 and t_i = C_i q_i
        const double k0 = y > 0 ? k : -k;
        const double k1 = y > 0 ? k - cq : -k + cq;
        if ((k0 > lo && k0 < hi) || (k1 > lo && k1 < hi) ||
            (std::min(k0, k1) <= lo && std::max(k0, k1) >= hi)) {
          active_.push_back(i);
        } else {
          const double t = k - y * mid;
          if (t > 0.0) fixed -= y * p_.caps[i];
        }
      }
      fixedSlope = fixed;
    }
    const double slope = sumAll(fixedSlope + slopeSum(mid, active_));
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
  bestLoss_ = bestLoss;
  haveBestLoss_ = true;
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
    const double y = sign_[i];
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
  c.bias = bestBias(w, b0);  // leaves the kinks of w in kinks_
  const double ww = p_.r > 0 ? cblas_ddot(p_.r, w, 1, w, 1) : 0.0;
  c.primal = 0.5 * ww + (haveBestLoss_ ? bestLoss_ : sumAll(lossSum(c.bias)));
  c.dual = dualBound(z);
  // The losses' derivatives at the ends of the bracket, mixed to balance the
  // classes. The mixed point is formed in place of the kinks it is made from
  // (point i's value from point i's kink alone), which are not needed after.
  const double sLo = sumAll(derivativeBalance(lo_));
  const double sHi = sumAll(derivativeBalance(hi_));
  const double lambda = sLo != sHi ? sHi / (sHi - sLo) : 0.5;
  if (lambda >= 0.0 && lambda <= 1.0) {
    double* mixed = kinks_.data();
    for (int i = 0; i < p_.n; ++i) {
      const double zLo = derivativeAt(lo_, i);
      mixed[i] = lambda * zLo + (1.0 - lambda) * derivativeAt(hi_, i);
    }
    c.dual = std::max(c.dual, dualBound(mixed));
  }
  c.gap = (c.primal - c.dual) / std::max(1.0, std::fabs(c.primal));
  if (!std::isfinite(c.gap)) c.gap = std::numeric_limits<double>::quiet_NaN();
  return c;
}

}  // namespace svmtarn
