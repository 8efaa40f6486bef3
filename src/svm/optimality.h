// The objective of a trained model, the best bias for its weights, and a
// bound from below on the optimum: together a certificate of how far a model
// can be from optimal.
//
// Training minimises, over weights w (each at least -wBound) and a bias b,
//
//   P(w, b) = ½|w|² + Σ_i h_i(1 − y_i (w·φ_i + b))
//
// with h_i(t) = 0 for t ≤ 0, t²/(2 q_i) for 0 < t ≤ C_i q_i and
// C_i t − ½ C_i² q_i beyond: the hinge loss C_i max(0, t) smoothed by the
// remaining kernel diagonal q_i of the point (0 for the linear kernel, where
// h_i is the hinge loss itself). Its dual is the training QP:
//
//   D(z) = Σ z_i − ½ |Σ z_i y_i φ_i|² − ½ Σ q_i z_i²,   0 ≤ z_i ≤ C_i,  Σ y_i z_i = 0
//
// (with a finite wBound the ½|.|² term is the minimum of ½|w|² − w·g over
// w ≥ −wBound). Every feasible z gives D(z) ≤ min P ≤ P(w, b).
//
// The same holds column by column for a target e_i in place of the 1 of the
// margin: the loss of column i is h_i(e_i − y_i (w·φ_i + b)) and D has
// Σ e_i z_i in place of Σ z_i. Epsilon-regression of targets t_j is that
// form with two columns per point, (φ_j, +1) with e = t_j − ε and (−φ_j, −1)
// with e = −t_j − ε: their losses sum to C_j max(0, |t_j − f(x_j)| − ε) when
// q_j = 0 (ε ≥ 0 leaves at most one of them positive), and the bias that
// minimises P for fixed w is then a weighted median of the points' kinks.
//
// Over several processes each holds its own points; the results are those of
// all points (w is the same on every process).
#pragma once

#include <cstddef>
#include <vector>

namespace svmtarn {

// The points of one binary problem as the QP holds them.
struct HingeProblem {
  int n = 0;                     // points of this process
  int r = 0;                     // features
  const double* rows = nullptr;  // n columns of r + 1: (y_i φ_i, y_i), column-major
  // The last `mirrored` columns are the negatives of the first `mirrored`
  // and are not in rows (which then holds n − mirrored columns).
  int mirrored = 0;
  const double* qdiag = nullptr;    // n remaining diagonals; null: all 0
  const double* caps = nullptr;     // n penalties C_i
  double wBound = 0.0;              // each weight >= -wBound (infinity: no bound)
  const double* targets = nullptr;  // n targets e_i of the margins; null: all 1
};

// What a certificate found for one (w, b, z).
struct OptimalityCertificate {
  double bias = 0.0;    // the bias that minimises P for the weights
  double primal = 0.0;  // P(w, bias)
  double dual = 0.0;    // D of the dual point made feasible
  double gap = 0.0;     // (primal - dual) / max(1, |primal|); NaN when not finite
};

// Works out certificates for one problem; the work arrays are kept from one
// call to the next.
class HingeCertifier {
 public:
  explicit HingeCertifier(const HingeProblem& problem);

  // P(w, b).
  double objective(const double* w, double b);
  // The bias minimising P(w, .) (the smaller objective of that and `b0`).
  double bestBias(const double* w, double b0);
  // D of z after the smallest scaling of one class that makes Σ y_i z_i = 0.
  double dualBound(const double* z);
  // All of it: the bias starts from b0; z is the point's dual (n values).
  // The dual bound is the better of two points: z itself, and the derivative
  // of each point's loss at the best bias (the dual optimum when (w, b) is
  // optimal), mixed at the two ends of the bias's bracket so that it meets
  // Σ y_i z_i = 0.
  OptimalityCertificate certify(const double* w, double b0, const double* z);

 private:
  // e_i − y_i (w·φ_i) of every point into kinks_: the loss of point i at a
  // bias b is h_i(kinks_[i] − y_i b).
  void margins(const double* w);
  // Columns held in rows.
  int stored() const { return p_.n - p_.mirrored; }
  double lossSum(double b) const;
  // Σ -y_i h_i'(t_i) over the points `which`: the slope of the loss in b.
  double slopeSum(double b, const std::vector<int>& which) const;
  // The slopes over every point at the full bisection's midpoints mids
  // (as many as one pass serves; each sum in the points' order).
  void slopeSums(const double* mids, double* sums) const;
  // The derivative of point i's loss at b.
  double derivativeAt(double b, int i) const {
    const double y = sign_[i];
    const double t = kinks_[i] - y * b;
    const double C = p_.caps[i];
    const double q = p_.qdiag ? p_.qdiag[i] : 0.0;
    return t <= 0.0 ? 0.0 : (t <= C * q ? t / q : C);
  }
  // Σ y_i h_i'(t_i) at b over this process.
  double derivativeBalance(double b) const;

  HingeProblem p_;
  std::vector<signed char> sign_;  // y_i, read once from the rows
  std::vector<double> kinks_;
  std::vector<int> active_;
  std::vector<double> zz_;      // n x 2: z, and z of the positive points
  double lo_ = 0.0, hi_ = 0.0;  // the bracket of the best bias
  double bestLoss_ = 0.0;       // the loss at the bias bestBias returned,
  bool haveBestLoss_ = false;   // when it found a bracket
};

}  // namespace svmtarn
