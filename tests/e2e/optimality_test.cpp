// Optimality of trained models. Each model's objective is computed here from
// the model file and the data, and compared with a lower bound on the optimum
// found here as well: the dual value of a feasible point of the training
// problem's dual, on the same feature rows. Any feasible dual point bounds the
// optimum from below, so a model within the tolerance of the bound is optimal
// to the tolerance, whatever the accuracy of the bound itself; the bound is
// taken to within a twentieth of the tolerance, its own primal point showing
// how close it is.
//
// The training problem, for feature rows phi_i, labels y_i in {-1, +1},
// penalty C and remaining kernel diagonal q_i >= 0 (0 for the linear kernel):
//
//   P(w, b) = 1/2 |w|^2 + sum_i h_i(1 - y_i (w . phi_i + b)),
//   h_i(t)  = 0 (t <= 0),  t^2 / (2 q_i) (0 < t <= C q_i),  C t - C^2 q_i / 2 (t > C q_i),
//
// and its dual, the SVM dual with the kernel matrix Phi Phi^T + diag(q):
//
//   D(z) = sum_i z_i - 1/2 |sum_i z_i y_i phi_i|^2 - 1/2 sum_i q_i z_i^2,
//          0 <= z_i <= C,  sum_i y_i z_i = 0.
//
// Weak duality holds term by term: h_i(t) >= z_i t - q_i z_i^2 / 2 for
// 0 <= z_i <= C, so P(w, b) >= D(z) for every (w, b) and feasible z.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// ---------------------------------------------------------------------------
// Data and model files

// A data set in dense form: n points of m features (row-major) and labels.
struct Data {
  int n = 0;
  int m = 0;
  std::vector<double> x;
  std::vector<double> labels;
};

Data parseSvmLight(std::istream& text) {
  Data d;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string line;
  while (std::getline(text, line)) {
    std::istringstream in(line);
    double label = 0.0;
    if (!(in >> label)) continue;
    d.labels.push_back(label);
    rows.emplace_back();
    std::string tok;
    while (in >> tok) {
      const size_t colon = tok.find(':');
      if (colon == std::string::npos) break;
      const int j = std::atoi(tok.substr(0, colon).c_str());
      rows.back().emplace_back(j - 1, std::atof(tok.c_str() + colon + 1));
      d.m = std::max(d.m, j);
    }
  }
  d.n = static_cast<int>(rows.size());
  d.x.assign(static_cast<size_t>(d.n) * d.m, 0.0);
  for (int i = 0; i < d.n; ++i)
    for (const auto& [j, v] : rows[i]) d.x[static_cast<size_t>(i) * d.m + j] = v;
  return d;
}

Data readSvmLight(const std::string& path) {
  std::ifstream f(path);
  return parseSvmLight(f);
}

std::string toSvmLight(const Data& d) {
  std::ostringstream s;
  s.precision(17);
  for (int i = 0; i < d.n; ++i) {
    s << d.labels[i];
    for (int j = 0; j < d.m; ++j) s << ' ' << j + 1 << ':' << d.x[static_cast<size_t>(i) * d.m + j];
    s << '\n';
  }
  return s.str();
}

// A model file: rank r, k classes, bias(es), kernel, one weight vector per
// class (one in all for two classes) and, for a nonlinear kernel, the r basis
// points.
struct Model {
  bool ok = false;
  int rank = 0;
  int k = 0;
  int m = 0;
  int kernel = 0;
  int degree = 0;
  double gamma = 0.0;
  std::vector<double> labels;          // ascending; empty for -1/+1
  std::vector<double> biases;          // one per weight vector
  std::vector<std::vector<double>> w;  // one per class model, rank values each
  std::vector<double> samples;         // rank x m
};

Model readModel(const std::string& path) {
  Model md;
  std::ifstream f(path);
  std::vector<std::string> body;
  std::string line;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '#') body.push_back(line);
  if (body.size() < 2) return md;
  double bias = 0.0;
  std::istringstream(body[0]) >> md.rank >> md.k >> bias;
  std::istringstream(body[1]) >> md.m >> md.kernel >> md.degree >> md.gamma;
  size_t at = 2;
  auto valuesAfterWord = [&](const char* word, std::vector<double>* out) {
    if (at >= body.size() || body[at].rfind(word, 0) != 0) return;
    std::istringstream in(body[at++]);
    std::string w;
    in >> w;
    double v;
    while (in >> v) out->push_back(v);
  };
  valuesAfterWord("labels", &md.labels);
  valuesAfterWord("biases", &md.biases);
  const int models = md.biases.empty() ? 1 : md.k;
  if (md.biases.empty()) md.biases.push_back(bias);
  md.w.assign(models, std::vector<double>(md.rank, 0.0));
  for (int j = 0; j < md.rank; ++j, ++at) {
    if (at >= body.size()) return md;
    std::istringstream in(body[at]);
    for (int c = 0; c < models; ++c) in >> md.w[c][j];
  }
  if (md.kernel != 0) {
    for (int i = 0; i < md.rank; ++i, ++at) {
      if (at >= body.size()) return md;
      std::istringstream in(body[at]);
      for (int j = 0; j < md.m; ++j) {
        double v = 0.0;
        in >> v;
        md.samples.push_back(v);
      }
    }
  }
  md.ok = true;
  return md;
}

// ---------------------------------------------------------------------------
// Feature rows

// The feature rows phi (n x r) of a data set and the remaining diagonal q.
struct Features {
  int n = 0;
  int r = 0;
  std::vector<double> phi;
  std::vector<double> q;
};

double kernelValue(const Model& md, const double* a, const double* b) {
  double s = 0.0;
  if (md.kernel == 2) {
    for (int j = 0; j < md.m; ++j) s += (a[j] - b[j]) * (a[j] - b[j]);
    return std::exp(-md.gamma * s);
  }
  for (int j = 0; j < md.m; ++j) s += a[j] * b[j];
  if (md.kernel == 1) return std::pow(md.gamma * s + 1.0, md.degree);
  return s;
}

// Linear kernel: phi = x, q = 0. Otherwise, with the basis points s_j of the
// model and L L^T their kernel matrix, phi(x) = L^{-1} k(x), k(x)_j =
// K(s_j, x), and q = K(x, x) - |phi(x)|^2 (at least 0). Empty when the basis
// points' kernel matrix is not positive definite.
Features featureRows(const Model& md, const Data& d) {
  Features f;
  f.n = d.n;
  f.r = md.rank;
  f.phi.assign(static_cast<size_t>(f.n) * f.r, 0.0);
  f.q.assign(f.n, 0.0);
  std::vector<double> xi(md.m, 0.0);
  auto point = [&](int i) {
    std::fill(xi.begin(), xi.end(), 0.0);
    std::copy_n(d.x.begin() + static_cast<size_t>(i) * d.m, std::min(d.m, md.m), xi.begin());
    return xi.data();
  };
  if (md.kernel == 0) {
    for (int i = 0; i < f.n; ++i)
      std::copy_n(point(i), std::min(md.m, f.r), &f.phi[static_cast<size_t>(i) * f.r]);
    return f;
  }
  const int r = f.r;
  std::vector<double> L(static_cast<size_t>(r) * r, 0.0);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = kernelValue(md, &md.samples[static_cast<size_t>(i) * md.m],
                             &md.samples[static_cast<size_t>(j) * md.m]);
      for (int t = 0; t < j; ++t) s -= L[i * r + t] * L[j * r + t];
      if (i == j) {
        if (!(s > 0.0)) return Features{};
        L[i * r + i] = std::sqrt(s);
      } else {
        L[i * r + j] = s / L[j * r + j];
      }
    }
  }
  for (int i = 0; i < f.n; ++i) {
    const double* x = point(i);
    double* phi = &f.phi[static_cast<size_t>(i) * r];
    double norm = 0.0;
    for (int j = 0; j < r; ++j) {
      double s = kernelValue(md, &md.samples[static_cast<size_t>(j) * md.m], x);
      for (int t = 0; t < j; ++t) s -= L[j * r + t] * phi[t];
      phi[j] = s / L[j * r + j];
      norm += phi[j] * phi[j];
    }
    f.q[i] = std::max(0.0, kernelValue(md, x, x) - norm);
  }
  return f;
}

// ---------------------------------------------------------------------------
// Objective

// h_i(t) of the training problem.
double loss(double t, double q, double C) {
  if (t <= 0.0) return 0.0;
  if (t > C * q) return C * t - 0.5 * C * C * q;
  return t * t / (2.0 * q);
}

// Slope of h_i at t (the right slope at t = 0): the dual variable that
// belongs to t, in [0, C].
double lossSlope(double t, double q, double C) {
  if (t <= 0.0) return 0.0;
  if (t > C * q) return C;
  return t / q;
}

// P(w, b) from the decision values without bias, f_i = w . phi_i.
double primalFromValues(double halfNormSq, const std::vector<double>& f, double b,
                        const std::vector<double>& y, const std::vector<double>& q, double C) {
  double p = halfNormSq;
  for (size_t i = 0; i < f.size(); ++i) p += loss(1.0 - y[i] * (f[i] + b), q[i], C);
  return p;
}

double primal(const std::vector<double>& w, double b, const Features& f, const std::vector<double>& y,
              double C) {
  double half = 0.0;
  for (double v : w) half += 0.5 * v * v;
  std::vector<double> values(f.n, 0.0);
  for (int i = 0; i < f.n; ++i)
    for (int j = 0; j < f.r && j < static_cast<int>(w.size()); ++j)
      values[i] += w[j] * f.phi[static_cast<size_t>(i) * f.r + j];
  return primalFromValues(half, values, b, y, f.q, C);
}

// The bias that minimises P for fixed w (P is convex in b; bisection on the
// sign of its slope).
double bestBias(const std::vector<double>& f, const std::vector<double>& y, const std::vector<double>& q,
                double C) {
  double reach = 1.0;
  for (size_t i = 0; i < f.size(); ++i) reach = std::max(reach, std::fabs(f[i]) + C * q[i]);
  double lo = -2.0 * reach - 1.0, hi = 2.0 * reach + 1.0;
  for (int step = 0; step < 200 && hi - lo > 1e-15 * (1.0 + std::fabs(lo) + std::fabs(hi)); ++step) {
    const double b = 0.5 * (lo + hi);
    double slope = 0.0;
    for (size_t i = 0; i < f.size(); ++i) {
      slope -= y[i] * lossSlope(1.0 - y[i] * (f[i] + b), q[i], C);
    }
    (slope > 0.0 ? hi : lo) = b;
  }
  return 0.5 * (lo + hi);
}

// ---------------------------------------------------------------------------
// Dual lower bound

// The kernel matrix of the dual, K = Phi Phi^T + diag(q) (n x n).
std::vector<double> dualKernel(const Features& f) {
  const int n = f.n, r = f.r;
  std::vector<double> K(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i) {
    const double* a = &f.phi[static_cast<size_t>(i) * r];
    for (int j = 0; j <= i; ++j) {
      const double* c = &f.phi[static_cast<size_t>(j) * r];
      double s = 0.0;
      for (int t = 0; t < r; ++t) s += a[t] * c[t];
      K[static_cast<size_t>(i) * n + j] = K[static_cast<size_t>(j) * n + i] = s;
    }
    K[static_cast<size_t>(i) * n + i] += f.q[i];
  }
  return K;
}

// D(z) = sum z - 1/2 |sum z_i y_i phi_i|^2 - 1/2 sum q_i z_i^2.
double dualValue(const Features& f, const std::vector<double>& y, const std::vector<double>& z) {
  std::vector<double> v(f.r, 0.0);
  double lin = 0.0, diag = 0.0;
  for (int i = 0; i < f.n; ++i) {
    if (z[i] == 0.0) continue;
    lin += z[i];
    diag += f.q[i] * z[i] * z[i];
    for (int t = 0; t < f.r; ++t) v[t] += z[i] * y[i] * f.phi[static_cast<size_t>(i) * f.r + t];
  }
  double vv = 0.0;
  for (double e : v) vv += e * e;
  return lin - 0.5 * vv - 0.5 * diag;
}

// Brings sum y_i z_i back to 0 within the box: variables with room take up the
// residual, free ones first.
void balance(std::vector<double>& z, const std::vector<double>& y, double C) {
  double residual = 0.0;
  for (size_t i = 0; i < z.size(); ++i) residual += y[i] * z[i];
  for (int pass = 0; pass < 2 && residual != 0.0; ++pass) {
    for (size_t i = 0; i < z.size() && residual != 0.0; ++i) {
      if (pass == 0 && (z[i] == 0.0 || z[i] == C)) continue;
      // y_i z_i moves by `move` against the sign of the residual.
      const double room = y[i] * residual > 0.0 ? z[i] : C - z[i];
      const double move = std::min(room, std::fabs(residual));
      z[i] = std::clamp(z[i] - (residual > 0.0 ? y[i] : -y[i]) * move, 0.0, C);
      residual -= (residual > 0.0 ? 1.0 : -1.0) * move;
    }
  }
}

// Solves a symmetric positive definite system A x = b (dim x dim, A
// overwritten by its Cholesky factor); false when A is not definite.
bool solveSpd(int dim, std::vector<double>& A, std::vector<double>& b) {
  for (int j = 0; j < dim; ++j) {
    double d = A[j * dim + j];
    for (int t = 0; t < j; ++t) d -= A[j * dim + t] * A[j * dim + t];
    if (!(d > 0.0)) return false;
    A[j * dim + j] = std::sqrt(d);
    for (int i = j + 1; i < dim; ++i) {
      double s = A[i * dim + j];
      for (int t = 0; t < j; ++t) s -= A[i * dim + t] * A[j * dim + t];
      A[i * dim + j] = s / A[j * dim + j];
    }
  }
  for (int i = 0; i < dim; ++i) {
    for (int t = 0; t < i; ++t) b[i] -= A[i * dim + t] * b[t];
    b[i] /= A[i * dim + i];
  }
  for (int i = dim - 1; i >= 0; --i) {
    for (int t = i + 1; t < dim; ++t) b[i] -= A[t * dim + i] * b[t];
    b[i] /= A[i * dim + i];
  }
  return true;
}

// Newton's method with exact line searches on P with q_i + mu in place of
// q_i (mu > 0 makes every loss differentiable), over x = (w, b) from the
// given x. Fills t_i = 1 - y_i (w . phi_i + b) at the end.
void minimiseSmoothed(const Features& f, const std::vector<double>& y, double C, double mu,
                      std::vector<double>& x, std::vector<double>& t) {
  const int n = f.n, r = f.r, dim = r + 1;
  std::vector<double> qm(n), grad(dim), H(static_cast<size_t>(dim) * dim), d(dim), v(n);
  for (int i = 0; i < n; ++i) qm[i] = f.q[i] + mu;
  auto row = [&](int i) { return &f.phi[static_cast<size_t>(i) * r]; };
  auto margins = [&]() {
    for (int i = 0; i < n; ++i) {
      double s = x[r];
      for (int j = 0; j < r; ++j) s += x[j] * row(i)[j];
      t[i] = 1.0 - y[i] * s;
    }
  };
  margins();
  for (int iter = 0; iter < 100; ++iter) {
    std::fill(H.begin(), H.end(), 0.0);
    for (int j = 0; j < r; ++j) {
      grad[j] = x[j];
      H[j * dim + j] = 1.0;
    }
    grad[r] = 0.0;
    for (int i = 0; i < n; ++i) {
      if (t[i] <= 0.0) continue;
      const double slope = lossSlope(t[i], qm[i], C);
      for (int j = 0; j < r; ++j) grad[j] -= y[i] * slope * row(i)[j];
      grad[r] -= y[i] * slope;
      if (t[i] > C * qm[i]) continue;
      for (int a = 0; a < dim; ++a) {
        const double pa = a < r ? row(i)[a] : 1.0;
        for (int b = 0; b <= a; ++b) H[a * dim + b] += pa * (b < r ? row(i)[b] : 1.0) / qm[i];
      }
    }
    for (int a = 0; a < dim; ++a)
      for (int b = 0; b < a; ++b) H[b * dim + a] = H[a * dim + b];
    // Without a point on the quadratic piece of its loss, nothing bends P along b.
    H[r * dim + r] += 1e-12 * (1.0 + H[r * dim + r]);
    for (int j = 0; j < dim; ++j) d[j] = -grad[j];
    if (!solveSpd(dim, H, d)) return;
    double decrement = 0.0;
    for (int j = 0; j < dim; ++j) decrement -= grad[j] * d[j];
    double value = 0.0;
    for (int j = 0; j < r; ++j) value += 0.5 * x[j] * x[j];
    for (int i = 0; i < n; ++i) value += loss(t[i], qm[i], C);
    if (!(decrement > 1e-14 * std::max(1.0, value))) return;
    // Exact line search: the slope of P(x + s d) in s is increasing and
    // piecewise linear; regula falsi (Illinois) on a bracket of its root.
    double wd = 0.0, dd = 0.0;
    for (int j = 0; j < r; ++j) {
      wd += x[j] * d[j];
      dd += d[j] * d[j];
    }
    for (int i = 0; i < n; ++i) {
      double s = d[r];
      for (int j = 0; j < r; ++j) s += d[j] * row(i)[j];
      v[i] = s;
    }
    auto slopeAt = [&](double s) {
      double g = wd + s * dd;
      for (int i = 0; i < n; ++i) g -= y[i] * lossSlope(t[i] - s * y[i] * v[i], qm[i], C) * v[i];
      return g;
    };
    double lo = 0.0, glo = -decrement, hi = 1.0, ghi = slopeAt(hi);
    while (ghi < 0.0 && hi < 1e12) {
      lo = hi;
      glo = ghi;
      hi *= 2.0;
      ghi = slopeAt(hi);
    }
    double s = hi;
    for (int step = 0, side = 0; step < 100 && ghi > 0.0 && hi - lo > 1e-15 * hi; ++step) {
      s = (lo * ghi - hi * glo) / (ghi - glo);
      const double g = slopeAt(s);
      if (std::fabs(g) <= 1e-12 * decrement) break;
      if (g < 0.0) {
        lo = s;
        glo = g;
        if (side < 0) ghi /= 2.0;
        side = -1;
      } else {
        hi = s;
        ghi = g;
        if (side > 0) glo /= 2.0;
        side = 1;
      }
    }
    for (int j = 0; j < dim; ++j) x[j] += s * d[j];
    margins();
  }
}

// A lower and an upper bound on the optimum of the training problem.
struct Bounds {
  double dual = -HUGE_VAL;   // D(z) of a feasible z
  double primal = HUGE_VAL;  // P(w, b) of some (w, b)
  long steps = 0;            // SMO steps taken

  bool closed(double gapTol) const {
    return std::isfinite(primal - dual) && primal - dual <= gapTol * std::max(1.0, std::fabs(primal));
  }
};

// Newton's method on P with every loss smoothed (q_i + mu for q_i), mu
// falling tenfold from the scale of the kernel diagonal until the bounds are
// within gapTol. The slopes of the smoothed losses at the smoothed minimum,
// balanced to sum y z = 0, are a feasible dual point within mu n C^2 / 2 of
// the optimum; that minimum's (w, b) gives the upper bound.
// Returns the best dual point in z.
Bounds smoothedBounds(const Features& f, const std::vector<double>& y, double C, double gapTol,
                      std::vector<double>& z) {
  const int n = f.n, r = f.r;
  Bounds out;
  std::vector<double> x(r + 1, 0.0), t(n), slopes(n);
  double scale = 0.0;
  for (int i = 0; i < n; ++i) {
    double sq = f.q[i];
    for (int j = 0; j < r; ++j)
      sq += f.phi[static_cast<size_t>(i) * r + j] * f.phi[static_cast<size_t>(i) * r + j];
    scale += sq / n;
  }
  z.assign(n, 0.0);
  for (double mu = scale; mu > 1e-13 * scale && !out.closed(gapTol); mu /= 10.0) {
    minimiseSmoothed(f, y, C, mu, x, t);
    for (int i = 0; i < n; ++i) slopes[i] = lossSlope(t[i], f.q[i] + mu, C);
    balance(slopes, y, C);
    const double dual = dualValue(f, y, slopes);
    if (dual > out.dual) {
      out.dual = dual;
      z = slopes;
    }
    double p = 0.0;
    for (int j = 0; j < r; ++j) p += 0.5 * x[j] * x[j];
    for (int i = 0; i < n; ++i) p += loss(t[i], f.q[i], C);
    out.primal = std::min(out.primal, p);
  }
  return out;
}

// SMO on the dual (minimising 1/2 z^T Q z - sum z, Q_ij = y_i y_j K_ij) from
// the feasible z: a pair of variables per step, chosen by the maximal
// violation and the second-order gain, moved along the equality constraint
// and clipped to the box. Every so many steps the iterate's own primal point
// (w = sum z_i y_i phi_i, best bias) is evaluated; SMO ends once the bounds
// (with those given) are within gapTol, or after maxSteps.
Bounds smo(const Features& f, const std::vector<double>& y, double C, double gapTol, long maxSteps,
           std::vector<double>& z, Bounds out = Bounds{}) {
  const int n = f.n, r = f.r;
  const std::vector<double> K = dualKernel(f);
  std::vector<double> G(n), fv(n), w(r);  // G = Q z - 1
  auto gradient = [&]() {
    std::fill(w.begin(), w.end(), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < r; ++j) w[j] += z[i] * y[i] * f.phi[static_cast<size_t>(i) * r + j];
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < r; ++j) s += w[j] * f.phi[static_cast<size_t>(i) * r + j];
      G[i] = y[i] * s + f.q[i] * z[i] - 1.0;
    }
  };
  // Both bounds at the iterate: D(z) from G (for the stopping test only; the
  // dual bound returned is taken afresh from the rows), and P at w with the
  // best bias.
  double dualNow = out.dual;
  auto tighten = [&]() {
    double lin = 0.0, quad = 0.0, wsq = 0.0;
    for (int i = 0; i < n; ++i) {
      lin += z[i];
      quad += z[i] * (G[i] + 1.0);
      fv[i] = y[i] * (G[i] + 1.0 - z[i] * f.q[i]);  // w . phi_i
      wsq += y[i] * z[i] * fv[i];
    }
    dualNow = lin - 0.5 * quad;
    out.primal = std::min(out.primal, primalFromValues(0.5 * wsq, fv, bestBias(fv, y, f.q, C), y, f.q, C));
  };
  gradient();
  const long checkEvery = std::max(50, n / 2);
  const double tau = 1e-12;
  long step = 0;
  for (; step < maxSteps; ++step) {
    if (step % checkEvery == 0) {
      tighten();
      Bounds now = out;
      now.dual = std::max(out.dual, dualNow);
      if (now.closed(gapTol)) break;
    }
    // i: the largest -y_u G_u over the variables that may move up along y.
    int i = -1;
    double gmax = -HUGE_VAL;
    for (int u = 0; u < n; ++u) {
      if ((y[u] > 0 ? z[u] < C : z[u] > 0.0) && -y[u] * G[u] >= gmax) {
        gmax = -y[u] * G[u];
        i = u;
      }
    }
    if (i < 0) break;
    // j: the largest second-order gain b^2 / a among those that may move down.
    const double* Ki = &K[static_cast<size_t>(i) * n];
    int j = -1;
    double gmin = HUGE_VAL, gain = 0.0;
    for (int u = 0; u < n; ++u) {
      if (!(y[u] > 0 ? z[u] > 0.0 : z[u] < C)) continue;
      gmin = std::min(gmin, -y[u] * G[u]);
      const double b = gmax + y[u] * G[u];
      if (b > 0.0) {
        double a = Ki[i] + K[static_cast<size_t>(u) * n + u] - 2.0 * Ki[u];
        if (a <= 0.0) a = tau;
        if (b * b / a >= gain) {
          gain = b * b / a;
          j = u;
        }
      }
    }
    if (j < 0 || gmax - gmin < 1e-13) break;
    const double* Kj = &K[static_cast<size_t>(j) * n];
    double a = Ki[i] + Kj[j] - 2.0 * Ki[j];
    if (a <= 0.0) a = tau;
    const double zi = z[i], zj = z[j];
    // Move z_i by y_i delta and z_j by -y_j delta (sum y z unchanged), then
    // clip: with s = y_i z_i + y_j z_j fixed, z_j follows from z_i.
    const double delta = (-y[i] * G[i] + y[j] * G[j]) / a;
    double ni = std::clamp(zi + y[i] * delta, 0.0, C);
    const double s = y[i] * zi + y[j] * zj;
    double nj = y[j] * (s - y[i] * ni);
    if (nj < 0.0 || nj > C) {
      nj = std::clamp(nj, 0.0, C);
      ni = std::clamp(y[i] * (s - y[j] * nj), 0.0, C);
    }
    const double di = ni - zi, dj = nj - zj;
    z[i] = ni;
    z[j] = nj;
    for (int u = 0; u < n; ++u) G[u] += y[u] * (y[i] * Ki[u] * di + y[j] * Kj[u] * dj);
  }
  out.steps = step;
  // Rounding leaves sum y z a few units in the last place off 0.
  balance(z, y, C);
  out.dual = std::max(out.dual, dualValue(f, y, z));
  gradient();
  tighten();
  return out;
}

// The bounds of the check: the smoothed problems first (they do well where
// SMO is slow, at large C with few features), then SMO from the best dual
// point when they leave a gap.
Bounds optimumBounds(const Features& f, const std::vector<double>& y, double C, double gapTol,
                     long maxSteps) {
  std::vector<double> z;
  const Bounds start = smoothedBounds(f, y, C, gapTol, z);
  if (start.closed(gapTol)) return start;
  return smo(f, y, C, gapTol, maxSteps, z, start);
}

// ---------------------------------------------------------------------------
// The solver and the objective on problems solved by hand

// Small problems in one feature with known optima (w, b, value):
//   phi = -1, +1 (y = -1, +1), remaining diagonal q: z_1 = z_2 =
//   min(C, 1 / (2 + q)), w = 2 z, b = 0, value 2 z - (2 + q) z^2;
//   phi = 0, 2, 3 (y = -1, +1, +1), hinge, C >= 1/2: w = 1, b = -1 with the
//   first two points on the margin, value 1/2; the third stays out of the dual.
struct HandProblem {
  const char* name;
  std::vector<double> phi;
  std::vector<double> q;
  std::vector<double> y;
  double C;
  double w;
  double b;
  double optimum;
};

void PrintTo(const HandProblem& h, std::ostream* os) { *os << h.name; }

class HandSolved : public testing::TestWithParam<HandProblem> {};

TEST_P(HandSolved, ObjectiveAndBothBoundsMeetAtTheOptimum) {
  const HandProblem& h = GetParam();
  Features f;
  f.n = static_cast<int>(h.phi.size());
  f.r = 1;
  f.phi = h.phi;
  f.q = h.q;
  EXPECT_NEAR(primal({h.w}, h.b, f, h.y, h.C), h.optimum, 1e-14);
  EXPECT_GT(primal({h.w + 0.01}, h.b, f, h.y, h.C), h.optimum);
  EXPECT_GT(primal({h.w}, h.b + 0.01, f, h.y, h.C), h.optimum);
  EXPECT_GT(primal({h.w}, h.b - 0.01, f, h.y, h.C), h.optimum);

  // Each way to the bounds on its own, SMO from z = 0.
  std::vector<double> z;
  const Bounds smoothed = smoothedBounds(f, h.y, h.C, 1e-12, z);
  z.assign(f.n, 0.0);
  const Bounds pairs = smo(f, h.y, h.C, 1e-12, 1000, z);
  EXPECT_GT(pairs.steps, 0);
  for (const Bounds& d : {smoothed, pairs}) {
    EXPECT_LE(d.dual, h.optimum + 1e-14);
    EXPECT_GE(d.primal, h.optimum - 1e-14);
    EXPECT_NEAR(d.dual, h.optimum, 1e-9);
    EXPECT_NEAR(d.primal, h.optimum, 1e-9);
  }
  double balanceResidual = 0.0;
  for (int i = 0; i < f.n; ++i) {
    EXPECT_GE(z[i], 0.0);
    EXPECT_LE(z[i], h.C);
    balanceResidual += h.y[i] * z[i];
  }
  EXPECT_NEAR(balanceResidual, 0.0, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandSolved,
    testing::Values(HandProblem{"hinge_C1", {-1, 1}, {0, 0}, {-1, 1}, 1.0, 1.0, 0.0, 0.5},
                    HandProblem{"hinge_C01", {-1, 1}, {0, 0}, {-1, 1}, 0.1, 0.2, 0.0, 0.18},
                    HandProblem{"remaining_C1", {-1, 1}, {0.5, 0.5}, {-1, 1}, 1.0, 0.8, 0.0, 0.4},
                    HandProblem{"remaining_C01", {-1, 1}, {0.5, 0.5}, {-1, 1}, 0.1, 0.2, 0.0, 0.175},
                    HandProblem{"bias", {0, 2, 3}, {0, 0, 0}, {-1, 1, 1}, 10.0, 1.0, -1.0, 0.5}),
    [](const testing::TestParamInfo<HandProblem>& i) { return std::string(i.param.name); });

// The feature map of an RBF model reproduces the kernel: for the basis points
// phi(s_i) . phi(s_j) = K(s_i, s_j) with nothing remaining, and for any point
// |phi(x)|^2 + q(x) = K(x, x) = 1.
TEST(FeatureMap, ReproducesTheKernelOnTheBasis) {
  Model md;
  md.rank = 3;
  md.m = 2;
  md.kernel = 2;
  md.gamma = 0.7;
  md.samples = {0.0, 0.0, 1.0, 0.5, -0.5, 1.5};
  Data d;
  d.n = 5;
  d.m = 2;
  d.x = {0.0, 0.0, 1.0, 0.5, -0.5, 1.5, 0.3, -0.2, 2.0, 2.0};
  const Features f = featureRows(md, d);
  ASSERT_EQ(f.n, 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f.q[i], 0.0, 1e-14);
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int t = 0; t < 3; ++t) dot += f.phi[i * 3 + t] * f.phi[j * 3 + t];
      EXPECT_NEAR(dot, kernelValue(md, &d.x[i * 2], &d.x[j * 2]), 1e-14);
    }
  }
  for (int i = 3; i < 5; ++i) {
    double norm = 0.0;
    for (int t = 0; t < 3; ++t) norm += f.phi[i * 3 + t] * f.phi[i * 3 + t];
    EXPECT_GT(f.q[i], 0.0);
    EXPECT_NEAR(norm + f.q[i], 1.0, 1e-14);
  }
}

// The smoothed problems and SMO from z = 0 close the gap on a real data set,
// the hinge (the raw features) and with a remaining diagonal (an RBF basis of
// 20 of its points), and each one's bounds enclose the other's.
TEST(TwoWays, EncloseTheSameOptimum) {
  const Data d = readSvmLight(e2e::fixturePath("train/heart_scale"));
  ASSERT_EQ(d.n, 270);
  std::vector<double> y(d.n);
  for (int i = 0; i < d.n; ++i) y[i] = d.labels[i] > 0 ? 1.0 : -1.0;
  Model linear;
  linear.rank = linear.m = d.m;
  Model rbf;
  rbf.rank = 20;
  rbf.m = d.m;
  rbf.kernel = 2;
  rbf.gamma = 0.05;
  rbf.samples.assign(d.x.begin(), d.x.begin() + static_cast<size_t>(rbf.rank) * d.m);
  for (const Model* md : {&linear, &rbf}) {
    SCOPED_TRACE(md->kernel == 0 ? "linear" : "RBF basis");
    const Features f = featureRows(*md, d);
    ASSERT_EQ(f.n, d.n);
    const double gap = 1e-6, C = 1.0;
    std::vector<double> z;
    const Bounds smoothed = smoothedBounds(f, y, C, gap, z);
    z.assign(d.n, 0.0);
    const Bounds pairs = smo(f, y, C, gap, 100000, z);
    EXPECT_TRUE(smoothed.closed(gap)) << smoothed.dual << " " << smoothed.primal;
    EXPECT_TRUE(pairs.closed(gap)) << pairs.dual << " " << pairs.primal;
    EXPECT_LE(pairs.dual, smoothed.primal);
    EXPECT_LE(smoothed.dual, pairs.primal);
  }
}

// ---------------------------------------------------------------------------
// Trained models against the bound

enum class Prep { asIs, labelsZeroOne, standardised, first300 };

struct DataSet {
  const char* name;
  const char* fixture;  // under tests/fixtures/train
  Prep prep;
  double gamma;     // of the RBF runs
  bool wellScaled;  // training is expected to end optimal (status 0)
};

// The data sets: heart_scale also with its labels written 0/1, iris (three
// classes, one model per class against the rest) also standardised, and the
// first 300 points of price_small, a badly conditioned set (strongly
// correlated columns, a few extreme outliers) on which training may end not
// optimal. The RBF widths leave between 1/4 % and 10 % of the kernel's trace
// to the remaining diagonal at rank 30.
const DataSet kDataSets[] = {
    {"heart_scale", "heart_scale", Prep::asIs, 0.05, true},
    {"heart_scale_01", "heart_scale", Prep::labelsZeroOne, 0.05, true},
    {"breast_cancer", "breast_cancer.train", Prep::asIs, 0.1, true},
    {"iris", "iris.txt", Prep::asIs, 0.5, true},
    {"iris_std", "iris.txt", Prep::standardised, 0.5, true},
    {"price_300", "price_small", Prep::first300, 1000.0, false},
};

void PrintTo(const DataSet& s, std::ostream* os) { *os << s.name; }

// The training file of a data set.
std::string prepare(const DataSet& s) {
  const std::string text = e2e::readFile(e2e::fixturePath(std::string("train/") + s.fixture));
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  switch (s.prep) {
    case Prep::asIs:
      return text;
    case Prep::labelsZeroOne:
      while (std::getline(in, line)) {
        const size_t cut = line.find(' ');
        out << (std::atof(line.substr(0, cut).c_str()) > 0 ? "1" : "0") << line.substr(cut) << '\n';
      }
      return out.str();
    case Prep::first300:
      for (int i = 0; i < 300 && std::getline(in, line); ++i) out << line << '\n';
      return out.str();
    case Prep::standardised: {
      Data d = parseSvmLight(in);
      for (int j = 0; j < d.m; ++j) {
        double mean = 0.0, sq = 0.0;
        for (int i = 0; i < d.n; ++i) mean += d.x[static_cast<size_t>(i) * d.m + j] / d.n;
        for (int i = 0; i < d.n; ++i) sq += std::pow(d.x[static_cast<size_t>(i) * d.m + j] - mean, 2);
        const double sd = std::sqrt(sq / d.n);
        for (int i = 0; i < d.n; ++i) {
          double& v = d.x[static_cast<size_t>(i) * d.m + j];
          v = sd > 0.0 ? (v - mean) / sd : 0.0;
        }
      }
      return toSvmLight(d);
    }
  }
  return text;
}

const double kPenalties[] = {0.01, 1.0, 100.0, 1e4};
const int kKernels[] = {0, 2};
constexpr double kTolerance = 1e-3;  // passed with -e
constexpr int kRank = 30;            // of the RBF runs

// The bound's own gap, relative: small against the tolerance, so that the
// check is hardly looser than the tolerance. SMO, when needed, stops after
// 200 steps per point.
constexpr double kBoundGap = kTolerance / 20;

using Case = std::tuple<DataSet, int, double>;

class Optimality : public testing::TestWithParam<Case> {
 public:
  static void TearDownTestSuite() {
    std::printf("Runs that ended not optimal (status 3): %zu\n", notOptimal().size());
    for (const std::string& run : notOptimal()) std::printf("  %s\n", run.c_str());
  }

 protected:
  static std::vector<std::string>& notOptimal() {
    static std::vector<std::string> runs;
    return runs;
  }
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
  const auto& [set, kernel, C] = info.param;
  char c[32];
  std::snprintf(c, sizeof c, "%g", C);
  std::string name = std::string(set.name) + (kernel == 0 ? "_linear_C" : "_rbf_C") + c;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

TEST_P(Optimality, ModelIsWithinTheToleranceOfTheDualBound) {
  const auto& [set, kernel, C] = GetParam();
  ScratchDir dir;
  const std::string dataFile = dir.write("d", prepare(set));
  char c[32], e[32], g[32];
  std::snprintf(c, sizeof c, "%g", C);
  std::snprintf(e, sizeof e, "%g", kTolerance);
  std::snprintf(g, sizeof g, "%g", set.gamma);
  std::vector<std::string> args = {"-sl", "-t", std::to_string(kernel), "-c", c, "-e", e, "-o", "m"};
  if (kernel != 0) args.insert(args.end(), {"-g", g, "-m", std::to_string(kRank)});
  args.push_back("d");
  const RunResult run = e2e::runSvmtarn(args, dir.path());
  std::ostringstream what;
  what << set.name << " (labels " << (set.prep == Prep::labelsZeroOne ? "0/1" : "as given") << "), "
       << (kernel == 0 ? "linear" : "RBF g=" + std::string(g) + " rank " + std::to_string(kRank))
       << ", C=" << c;
  SCOPED_TRACE(what.str());
  ASSERT_TRUE(run.status == 0 || run.status == 3) << "status " << run.status << "\n" << run.out << run.err;
  // Status 3: a model written, and a warning that it is not optimal.
  if (run.status == 3) {
    const size_t warning = run.err.find("Warning");
    EXPECT_NE(warning, std::string::npos) << run.err;
    const std::string line =
        warning == std::string::npos ? "" : run.err.substr(warning, run.err.find('\n', warning) - warning);
    notOptimal().push_back(what.str() + ": " + line);
    EXPECT_FALSE(set.wellScaled) << "well-scaled data ended not optimal:\n" << run.err;
    std::printf("  %-60s status 3\n", what.str().c_str());
    return;
  }

  const Data data = readSvmLight(dataFile);
  const Model md = readModel(dir.file("m"));
  ASSERT_TRUE(md.ok) << e2e::readFile(dir.file("m"));
  const Features f = featureRows(md, data);
  ASSERT_EQ(f.n, data.n) << "the basis points' kernel matrix is not positive definite";
  std::vector<double> classes = data.labels;
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  ASSERT_EQ(md.k, static_cast<int>(classes.size()));
  if (!md.labels.empty()) {
    EXPECT_EQ(md.labels, classes);
  }

  // Two classes: one model, the greater label +1. More: one model per class
  // against the rest.
  for (size_t cm = 0; cm < md.w.size(); ++cm) {
    const double positive = md.w.size() == 1 ? classes.back() : classes[cm];
    std::vector<double> y(data.n);
    for (int i = 0; i < data.n; ++i) y[i] = data.labels[i] == positive ? 1.0 : -1.0;
    const double p = primal(md.w[cm], md.biases[cm], f, y, C);
    const Bounds d = optimumBounds(f, y, C, kBoundGap, 200L * data.n);
    const double scale = std::max(1.0, std::fabs(p));
    char row[256];
    std::snprintf(
        row, sizeof row,
        "  %-60s class %-4g P_model %-14.8g D_indep %-14.8g excess %9.2e  (bound gap %.1e, %ld steps)",
        what.str().c_str(), positive, p, d.dual, (p - d.dual) / scale, (d.primal - d.dual) / scale, d.steps);
    std::printf("%s\n", row);
    EXPECT_GE(p, d.dual - 1e-9 * scale) << "a model below a dual bound: the check itself is wrong\n" << row;
    EXPECT_LE(p - d.dual, kTolerance * scale)
        << "class " << positive << " versus " << (md.w.size() == 1 ? "the other" : "the rest") << ": P_model "
        << p << ", D_indep " << d.dual << ", relative excess " << (p - d.dual) / scale << " (tolerance "
        << kTolerance << "; the bound's own gap " << (d.primal - d.dual) / scale << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Optimality,
                         testing::Combine(testing::ValuesIn(kDataSets), testing::ValuesIn(kKernels),
                                          testing::ValuesIn(kPenalties)),
                         caseName);

}  // namespace
