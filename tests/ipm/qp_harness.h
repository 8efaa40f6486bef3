// Test support for the interior point solver: small QPs held as dense data,
// two ways of handing them to the solver (a dense reference augmented system
// built here, and the program's sparse augmented system), and independent
// checkers (KKT conditions, brute-force reference optimum).
#pragma once

#include <string>
#include <vector>

#include "ipm/morva_qp.h"

namespace svmtarn {
struct Tree;
struct Algebra;
}  // namespace svmtarn

using namespace svmtarn;

namespace qpt {

constexpr double kInf = 1e30;

struct QPData {
  int n = 0;
  int m = 0;
  std::vector<double> A;  // m x n, row-major
  std::vector<double> Q;  // n x n, row-major, symmetric positive semi-definite; empty = 0
  std::vector<double> b, c;
  std::vector<double> l;  // empty: every lower bound 0 (no l vector given)
  std::vector<double> u;  // kInf: no upper bound
  bool giveSW = true;     // hand the solver s and w vectors

  double a(int i, int j) const { return A[static_cast<size_t>(i) * n + j]; }
  double q(int i, int j) const { return Q.empty() ? 0.0 : Q[static_cast<size_t>(i) * n + j]; }
  double lo(int j) const { return l.empty() ? 0.0 : l[j]; }
  double objective(const std::vector<double>& x) const;
};

enum class Backend { Dense, Sparse };

struct QPRun {
  MorvaResult res;
  std::string out;  // everything the solver wrote to its stream
  std::vector<double> x, y, z, s, w;
  bool haveSW = false;
};

struct RunOptions {
  int iter_limit = 75;
  double conv_tol = 1e-9;
  int always_hoc = 1;
  int weighted_hoc = GlobalOpt{}.weighted_hoc;
  int force_feas = 0;
  int det_num_prob = 0;
  int cure_num_prob = 0;
  double start_box = GlobalOpt{}.start_box;
  double step_frac = GlobalOpt{}.step_frac;
  int max_corr = GlobalOpt{}.max_corr;
  int centring = GlobalOpt{}.centring;
};

// The start and path of the solver before START_BOX, STEP_FRAC, MAX_CORR,
// the weighted correctors and the adaptive centring became the defaults.
RunOptions earlierPath(RunOptions o = {});

QPRun runQP(const QPData& P, Backend backend, const RunOptions& opt = {});

// Largest violation of Ax = b, of the bounds, of dual feasibility
// c + Qx - Aᵀy - z + w = 0 with z, w ≥ 0, and of complementarity.
struct KKTReport {
  double primal = 0, bounds = 0, dual = 0, sign = 0, compl_ = 0;
};
KKTReport kkt(const QPData& P, const QPRun& r);

// Optimum by enumeration of the bound status of every variable (lower,
// upper, between), each equality-constrained subproblem solved by a dense
// least-squares KKT solve; the smallest feasible stationary objective.
// Returns false when no feasible candidate exists.
bool bruteForceOptimum(const QPData& P, double* obj, std::vector<double>* x);

// Dense reference augmented system of P (problem algebras A and Q through its
// AugSystem record), for tests of the kernels; release with freeDenseAug.
Algebra* denseProblemAug(const QPData& P);
void freeDenseAug(Algebra* Aug);

// Solves the square system M v = rhs (M column-major, N x N) in the
// least-squares sense; returns false when it is inconsistent.
bool denseSolve(int N, std::vector<double> M, std::vector<double> rhs, std::vector<double>* v);

// Vector helpers for unit tests of the kernels: a single-block tree of n
// entries, numbered and marked.
Tree* leafTree(int n);
double* elts(Vector* v);
void setValues(Vector* v, const std::vector<double>& vals);
std::vector<double> values(Vector* v);

}  // namespace qpt
