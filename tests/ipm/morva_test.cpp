// Interior point solver: solutions of small QPs and LPs checked against the
// KKT conditions and a brute-force optimum; termination statuses, messages
// and the iteration log; the Newton-direction kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "algebra/Algebra.h"
#include "ipm/morva_qp.h"
#include "qp_harness.h"
#include "vector/LogiVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

using namespace qpt;

namespace {

// True when `line` is a log line of the iteration: its numbers, printed again
// with the log format, give the line back. Stores the iteration number.
bool isLogLine(const std::string& line, int* iter) {
  int it = 0;
  double v[7];
  if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf", &it, &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6]) != 8)
    return false;
  char again[200];
  std::snprintf(again, sizeof again, "%3d %11.4e %11.4e   %5.2e  %5.2e  %9.2e %9.2e %9.2e", it, v[0], v[1],
                v[2], v[3], v[4], v[5], v[6]);
  *iter = it;
  return line == again;
}

QPData diagQP(int n, int m, std::vector<double> A, std::vector<double> qdiag, std::vector<double> b,
              std::vector<double> c, std::vector<double> l, std::vector<double> u) {
  QPData P;
  P.n = n;
  P.m = m;
  P.A = std::move(A);
  if (!qdiag.empty()) {
    P.Q.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) P.Q[i * n + i] = qdiag[i];
  }
  P.b = std::move(b);
  P.c = std::move(c);
  P.l = std::move(l);
  P.u = u.empty() ? std::vector<double>(n, kInf) : std::move(u);
  return P;
}

// A random convex QP with a known feasible interior point, mixed bounds.
QPData randomQP(unsigned seed) {
  std::srand(seed);
  auto rnd = [] { return std::rand() / (RAND_MAX + 1.0) * 2 - 1; };
  const int n = 7, m = 3;
  QPData P;
  P.n = n;
  P.m = m;
  P.A.resize(m * n);
  for (double& a : P.A) a = std::rand() % 3 == 0 ? 0.0 : rnd();
  std::vector<double> R(n * n);
  for (double& r : R) r = rnd();
  P.Q.assign(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < 2; ++k) P.Q[i * n + j] += R[k * n + i] * R[k * n + j];  // rank 2
  P.c.resize(n);
  for (double& c : P.c) c = 3 * rnd();
  P.l = {0, -1, 2, -kInf, 0, -0.5, -kInf};
  P.u = {kInf, 1, 4, kInf, 0.7, 0.5, 3};
  std::vector<double> x0 = {0.5, 0, 3, 1, 0.3, 0, 1};
  P.b.assign(m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) P.b[i] += P.a(i, j) * x0[j];
  return P;
}

// The SVM training QP of a few points: free weights w (one per feature),
// tied by one row per feature to the box-bounded dual variables z,
//   min ½|w|² - Σz  s.t.  -w_j + Σ_i y_i φ_ij z_i = 0,  Σ y_i z_i = 0,  0 ≤ z ≤ C.
QPData svmQP(const std::vector<std::vector<double>>& phi, const std::vector<double>& label, double C) {
  const int r = static_cast<int>(phi[0].size());
  const int p = static_cast<int>(phi.size());
  const int n = r + p;
  const int m = r + 1;
  std::vector<double> A(static_cast<size_t>(m) * n, 0.0), q(n, 0.0), c(n, 0.0), l(n, 0.0), u(n, C);
  for (int j = 0; j < r; ++j) {
    A[static_cast<size_t>(j) * n + j] = -1.0;
    q[j] = 1.0;
    l[j] = -kInf;
    u[j] = kInf;
    for (int i = 0; i < p; ++i) A[static_cast<size_t>(j) * n + r + i] = label[i] * phi[i][j];
  }
  for (int i = 0; i < p; ++i) {
    A[static_cast<size_t>(r) * n + r + i] = label[i];
    c[r + i] = -1.0;
  }
  return diagQP(n, m, A, q, std::vector<double>(m, 0.0), c, l, u);
}

// Well-conditioned: two independent features of unit scale.
QPData svmWellConditioned() {
  return svmQP({{1.2, 0.4}, {0.8, 1.1}, {1.5, -0.2}, {-0.9, -1.0}, {-1.3, 0.3}, {0.2, -1.4}},
               {1, 1, 1, -1, -1, -1}, 10.0);
}

// Badly conditioned, as min-max scaled price tables are: two nearly equal
// columns whose values sit near 0.003, one outlier at 1 that sets the scale,
// labels that the features barely separate.
QPData svmIllConditioned() {
  return svmQP(
      {{0.0031, 0.0032}, {0.0029, 0.0030}, {0.0042, 0.0041}, {0.0035, 0.0036}, {1.0, 0.98}, {0.0027, 0.0028}},
      {1, -1, 1, -1, 1, 1}, 100.0);
}

struct SolveCase {
  const char* name;
  QPData P;
};

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

std::vector<SolveCase> solveCases() {
  std::vector<SolveCase> v;
  // strictly convex QP, one equality row, x >= 0 (no l vector)
  v.push_back({"QpEqualityNonneg", diagQP(3, 1, {1, 1, 1}, {1, 1, 1}, {1}, {-1, -2, 0}, {}, {})});
  // LP with two equality rows, optimum at the vertex (3, 1, 0, 0)
  v.push_back({"LpVertex", diagQP(4, 2, {1, 1, 1, 0, 1, 3, 0, 1}, {}, {4, 6}, {-1, -2, 0, 0}, {}, {})});
  // free variables (no lower bound)
  v.push_back(
      {"QpFreeVariables", diagQP(3, 1, {1, 1, 1}, {1, 2, 1}, {2}, {1, -1, 0}, {-kInf, 0, -1e20}, {})});
  // shifted lower bounds (2 and -3), finite upper bounds
  v.push_back(
      {"QpShiftedAndBoxed", diagQP(3, 1, {1, 1, 1}, {1, 1, 1}, {4}, {-10, -1, 0}, {2, 0, -3}, {5, 1, kInf})});
  // LP with finite upper bounds: optimum (3, 0.5, 0)
  v.push_back({"LpUpperBounds", diagQP(3, 1, {1, 2, 1}, {}, {4}, {-1, -1, 0}, {}, {3, 3, kInf})});
  // LP with negative lower bounds: optimum x = (-2, -3)
  v.push_back({"LpNegativeLowerBounds", diagQP(2, 1, {1, -1}, {}, {1}, {1, 1}, {-2, -5}, {4, kInf})});
  // a variable with an upper bound and no lower bound: x1 <= -1
  v.push_back({"QpUpperBoundOnly", diagQP(2, 1, {1, 1}, {1, 1}, {0}, {0, 0}, {-kInf, 0}, {-1, kInf})});
  // the solver creates its own s and w
  SolveCase noSW{"QpBoxedWithoutSW",
                 diagQP(3, 1, {1, 1, 1}, {1, 1, 1}, {4}, {-10, -1, 0}, {2, 0, -3}, {5, 1, kInf})};
  noSW.P.giveSW = false;
  v.push_back(noSW);
  v.push_back({"RandomMixed1", randomQP(1)});
  v.push_back({"RandomMixed2", randomQP(7)});
  v.push_back({"SvmWellConditioned", svmWellConditioned()});
  v.push_back({"SvmIllConditioned", svmIllConditioned()});
  return v;
}

class MorvaSolve : public testing::TestWithParam<std::tuple<Backend, SolveCase>> {};

TEST_P(MorvaSolve, OptimalAndMatchesBruteForce) {
  const Backend backend = std::get<0>(GetParam());
  const QPData& P = std::get<1>(GetParam()).P;

  double ref = 0;
  std::vector<double> xref;
  ASSERT_TRUE(bruteForceOptimum(P, &ref, &xref));

  QPRun r = runQP(P, backend);
  SCOPED_TRACE(r.out);
  EXPECT_EQ(r.res.status, 0);
  const KKTReport k = kkt(P, r);
  EXPECT_LT(k.primal, 1e-7);
  EXPECT_LT(k.bounds, 1e-7);
  EXPECT_LT(k.dual, 1e-6);
  EXPECT_LT(k.sign, 1e-7);
  EXPECT_LT(k.compl_, 1e-6);

  const double tol = 1e-6 * (1 + std::fabs(ref));
  EXPECT_NEAR(P.objective(r.x), ref, tol);
  EXPECT_NEAR(r.res.pobj, ref, tol);
  EXPECT_NEAR(r.res.dobj, ref, tol);
  EXPECT_LT(r.res.rel_gap, 1e-9);
  EXPECT_GE(r.res.iter, 2);  // iterations 1 and 2 cannot declare optimality
  EXPECT_LE(r.res.xib, 1e-6);

  char msg[200];
  std::snprintf(msg, sizeof msg, "\nOpt Sol %.8e found after %d iters (rel precision ", r.res.pobj,
                r.res.iter);
  EXPECT_NE(r.out.find(msg), std::string::npos);
}

// The earlier start and path (option keywords START_BOX 0, STEP_FRAC 0.9995,
// MAX_CORR 4, WEIGHTED_HOC 0) reach the same optimum as the defaults: both
// meet the KKT conditions and the brute-force optimum to the tolerance.
TEST_P(MorvaSolve, EarlierPathReachesTheSameOptimum) {
  const Backend backend = std::get<0>(GetParam());
  const QPData& P = std::get<1>(GetParam()).P;
  double ref = 0;
  ASSERT_TRUE(bruteForceOptimum(P, &ref, nullptr));
  const QPRun now = runQP(P, backend);
  const QPRun before = runQP(P, backend, earlierPath());
  SCOPED_TRACE(before.out);
  ASSERT_EQ(before.res.status, 0);
  ASSERT_EQ(now.res.status, 0);
  for (const QPRun* r : {&now, &before}) {
    const KKTReport k = kkt(P, *r);
    EXPECT_LT(k.primal, 1e-7);
    EXPECT_LT(k.bounds, 1e-7);
    EXPECT_LT(k.dual, 1e-6);
    EXPECT_LT(k.sign, 1e-7);
    EXPECT_LT(k.compl_, 1e-6);
    EXPECT_NEAR(P.objective(r->x), ref, 1e-6 * (1 + std::fabs(ref)));
  }
}

std::string caseName(const testing::TestParamInfo<std::tuple<Backend, SolveCase>>& info) {
  return std::string(std::get<0>(info.param) == Backend::Dense ? "Dense_" : "Sparse_") +
         std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Problems, MorvaSolve,
                         testing::Combine(testing::Values(Backend::Dense, Backend::Sparse),
                                          testing::ValuesIn(solveCases())),
                         caseName);

class MorvaStatus : public testing::TestWithParam<Backend> {};

TEST_P(MorvaStatus, InfeasiblePrimal) {
  QPData P = diagQP(2, 1, {1, 1}, {}, {-1}, {1, 1}, {}, {});
  QPRun r = runQP(P, GetParam());
  SCOPED_TRACE(r.out);
  EXPECT_EQ(r.res.status, 1);
  char msg[100];
  std::snprintf(msg, sizeof msg, "\nExit TARN after %d iters: UNBOUNDED dual or INFEASIBLE primal.\n",
                r.res.iter);
  EXPECT_NE(r.out.find(msg), std::string::npos);
}

TEST_P(MorvaStatus, UnboundedPrimal) {
  QPData P = diagQP(2, 1, {1, -1}, {}, {0}, {-1, 0}, {}, {});
  QPRun r = runQP(P, GetParam());
  SCOPED_TRACE(r.out);
  EXPECT_EQ(r.res.status, 2);
  char msg[100];
  std::snprintf(msg, sizeof msg, "\nExit TARN after %d iters: UNBOUNDED primal or INFEASIBLE dual.\n",
                r.res.iter);
  EXPECT_NE(r.out.find(msg), std::string::npos);
}

TEST_P(MorvaStatus, InconsistentBoundsStopBeforeAnyIteration) {
  QPData P = diagQP(2, 1, {1, 1}, {1, 1}, {6}, {0, 0}, {5, 0}, {4, kInf});
  QPRun r = runQP(P, GetParam());
  EXPECT_EQ(r.res.status, 3);
  EXPECT_EQ(r.res.iter, 0);
  EXPECT_EQ(r.out, "\nEXIT TARN: inconsistent bounds\n");
}

TEST_P(MorvaStatus, IterationLimitOneRunsOneIteration) {
  QPData P = diagQP(3, 1, {1, 1, 1}, {1, 1, 1}, {1}, {-1, -2, 0}, {}, {});
  RunOptions o;
  o.iter_limit = 1;
  QPRun r = runQP(P, GetParam(), o);
  EXPECT_EQ(r.res.status, 4);
  EXPECT_EQ(r.res.iter, 1);
  const std::string header = " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic\n";
  ASSERT_EQ(r.out.rfind(header, 0), 0u) << r.out;
  std::istringstream lines(r.out.substr(header.size()));
  std::string line;
  std::getline(lines, line);
  int it = 0;
  EXPECT_TRUE(isLogLine(line, &it)) << line;
  EXPECT_EQ(it, 1);
  char tail[80];
  std::snprintf(tail, sizeof tail, "\nExcess Iters Limit: (rel precision %.3e).\n", r.res.rel_gap);
  EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(tail)), tail);
}

TEST_P(MorvaStatus, LogHasOneLinePerIteration) {
  QPData P = randomQP(3);
  QPRun r = runQP(P, GetParam());
  ASSERT_EQ(r.res.status, 0);
  std::istringstream lines(r.out);
  std::string line;
  int count = 0, headers = 0;
  while (std::getline(lines, line)) {
    if (line == " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic") ++headers;
    int it = 0;
    if (isLogLine(line, &it)) {
      ++count;
      EXPECT_EQ(it, count);
    }
  }
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(count, r.res.iter);
}

// iter_limit 0 stops at the head of iteration 1 and returns the starting
// point, computed here independently from its definition: x's final shift
// is half of Σ(x + δP)(z + δD) over Σ(x + δP), or over Σ(z + δD) with the
// start scaled with the bounds (CENTRING 2).
TEST_P(MorvaStatus, IterationLimitZeroReturnsTheStartingPoint) {
  for (int centring : {0, 1, 2}) {
    QPData P = diagQP(3, 1, {1, 2, 1}, {2, 1, 0}, {3}, {1, -1, 0.5}, {}, {});
    RunOptions o;
    o.iter_limit = 0;
    o.centring = centring;
    QPRun r = runQP(P, GetParam(), o);
    EXPECT_EQ(r.res.status, 4);
    EXPECT_EQ(r.res.iter, 0);
    EXPECT_GE(r.res.rel_gap, 0.5);
    char msg[80];
    std::snprintf(msg, sizeof msg, "\nExcess Iters Limit: (rel precision %.3e).\n", r.res.rel_gap);
    EXPECT_EQ(r.out, msg);

    // [-(Q + I) Aᵀ; A 0] with Θ = 1
    const int n = P.n, N = n + P.m;
    std::vector<double> K(N * N, 0.0);
    for (int i = 0; i < n; ++i) {
      K[i * N + i] = -(P.q(i, i) + 1.0);
      K[i * N + n] = K[n * N + i] = P.a(0, i);
    }
    std::vector<double> x0, d;
    ASSERT_TRUE(denseSolve(N, K, {0, 0, 0, P.b[0]}, &x0));
    ASSERT_TRUE(denseSolve(N, K, {P.c[0], P.c[1], P.c[2], 0}, &d));
    std::vector<double> x(x0.begin(), x0.begin() + n), z(n);
    for (int i = 0; i < n; ++i) z[i] = -d[i];
    const double vx = *std::min_element(x.begin(), x.end());
    const double vz = *std::min_element(z.begin(), z.end());
    double dP = std::max(vx < 0 ? -1.5 * vx : 0.0, 0.0);
    double dD = std::max(vz < 0 ? -1.5 * vz : -1.5, 1e-5);
    double Sx = 0, Sz = 0, Sxz = 0;
    for (int i = 0; i < n; ++i) {
      Sx += x[i] + dP;
      Sz += z[i] + dD;
      Sxz += (x[i] + dP) * (z[i] + dD);
    }
    const double dP2 = dP + 0.5 * Sxz / (centring == 2 ? Sz : Sx);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], x[i] + dP2, 1e-6) << i << " centring " << centring;
  }
}

// Variables with both bounds start in [kappa u, (1 - kappa) u] (START_BOX):
// each is its estimate (the first solve with Θ = 0.5 on them) clamped into
// that range on its own. Estimates below, inside and above the range.
TEST_P(MorvaStatus, BoxedVariablesStartAtTheirEstimateClampedIntoTheBox) {
  const std::vector<double> u = {4, 0.5, 1, 8};
  QPData P = diagQP(4, 1, {1, -1, 1, 1}, {1, 0, 0, 3}, {6}, {-1, 1, -1, 0.5}, {}, u);
  RunOptions o;
  o.iter_limit = 0;
  const double kappa = o.start_box;
  ASSERT_GT(kappa, 0.0);
  QPRun r = runQP(P, GetParam(), o);
  EXPECT_EQ(r.res.iter, 0);

  // [-(Q + Θ⁻¹) Aᵀ; A 0] [x; y] = [-u; b] with Θ = 0.5.
  const int n = P.n, N = n + P.m;
  std::vector<double> K(N * N, 0.0), rhs(N, 0.0);
  for (int i = 0; i < n; ++i) {
    K[i * N + i] = -(P.q(i, i) + 2.0);
    K[i * N + n] = K[n * N + i] = P.a(0, i);
    rhs[i] = -u[i];
  }
  rhs[n] = P.b[0];
  std::vector<double> est;
  ASSERT_TRUE(denseSolve(N, K, rhs, &est));
  int below = 0, above = 0;
  for (int i = 0; i < n; ++i) {
    const double lo = kappa * u[i], hi = (1.0 - kappa) * u[i];
    below += est[i] < lo;
    above += est[i] > hi;
    EXPECT_NEAR(r.x[i], std::min(std::max(est[i], lo), hi), 1e-6) << i;
    EXPECT_GE(r.x[i], lo) << i;
    EXPECT_LE(r.x[i], hi) << i;
    if (r.haveSW) {
      EXPECT_NEAR(r.s[i], u[i] - r.x[i], 1e-12) << i;
    }
  }
  // The problem puts estimates on both sides of the box and inside it.
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
  EXPECT_LT(below + above, n);
}

INSTANTIATE_TEST_SUITE_P(Backends, MorvaStatus, testing::Values(Backend::Dense, Backend::Sparse),
                         [](const testing::TestParamInfo<Backend>& i) {
                           return std::string(i.param == Backend::Dense ? "Dense" : "Sparse");
                         });

TEST(MorvaCorrectors, WeightedAndWithoutAlwaysHocStillOptimal) {
  const QPData P = randomQP(11);
  double ref = 0;
  ASSERT_TRUE(bruteForceOptimum(P, &ref, nullptr));
  for (int weighted : {0, 1, 4}) {
    for (int always : {0, 1}) {
      RunOptions o;
      o.weighted_hoc = weighted;
      o.always_hoc = always;
      QPRun r = runQP(P, Backend::Dense, o);
      EXPECT_EQ(r.res.status, 0) << weighted << always;
      EXPECT_NEAR(P.objective(r.x), ref, 1e-6 * (1 + std::fabs(ref))) << weighted << always;
    }
  }
}

// Every choice of barrier targets reaches the optimum (found by brute force),
// on a random QP and on one far from feasible at the start.
TEST(MorvaSolver, EveryCentringReachesTheOptimum) {
  const QPData problems[] = {randomQP(11),
                             diagQP(3, 2, {1, 1, 1, 1, -1, 0}, {1, 0, 1}, {300, 20}, {-1, 1, 0}, {}, {})};
  for (const QPData& P : problems) {
    double ref = 0;
    ASSERT_TRUE(bruteForceOptimum(P, &ref, nullptr));
    for (int centring : {0, 1, 2}) {
      RunOptions o;
      o.centring = centring;
      QPRun r = runQP(P, Backend::Dense, o);
      EXPECT_EQ(r.res.status, 0) << "centring " << centring;
      EXPECT_NEAR(P.objective(r.x), ref, 1e-6 * (1 + std::fabs(ref))) << "centring " << centring;
    }
  }
}

TEST(MorvaSolver, OptionalStrategiesStillReachTheOptimum) {
  // far from feasible at the start: the lagging rule applies
  const QPData P = diagQP(3, 2, {1, 1, 1, 1, -1, 0}, {1, 0, 1}, {300, 20}, {-1, 1, 0}, {}, {});
  double ref = 0;
  ASSERT_TRUE(bruteForceOptimum(P, &ref, nullptr));
  RunOptions o;
  o.force_feas = 1;
  o.det_num_prob = 1;
  o.cure_num_prob = 1;
  testing::internal::CaptureStdout();
  QPRun r = runQP(P, Backend::Sparse, o);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.res.status == 0 || r.res.status == 5) << r.out << out;
  EXPECT_NEAR(P.objective(r.x), ref, 1e-5 * (1 + std::fabs(ref)));
  // the lagging message is written to standard output, never to the solver stream
  EXPECT_EQ(r.out.find("FEASIBILITY LAGGING"), std::string::npos);
  EXPECT_NE(out.find("FEASIBILITY LAGGING OPTIMALITY: barr = "), std::string::npos);
}

// Objectives reported at the iteration limit are those of the caller's
// problem (the constant of the lower-bound shift included) at the returned x.
TEST(MorvaSolver, ObjectiveAtIterationLimitIncludesTheShiftConstant) {
  const QPData P = diagQP(3, 1, {1, 1, 1}, {1, 1, 1}, {4}, {-10, -1, 0}, {2, 0, -3}, {5, 1, kInf});
  for (int limit : {1, 3, 5}) {
    RunOptions o;
    o.iter_limit = limit;
    QPRun r = runQP(P, Backend::Sparse, o);
    EXPECT_EQ(r.res.status, 4);
    EXPECT_EQ(r.res.iter, limit);
    EXPECT_NEAR(r.res.pobj, P.objective(r.x), 1e-9 * (1 + std::fabs(r.res.pobj))) << limit;
    for (int j = 0; j < 3; ++j) {
      EXPECT_GT(r.x[j], P.lo(j)) << j;  // interior iterate, in the caller's bounds
      if (P.u[j] < 1e20) {
        EXPECT_LT(r.x[j], P.u[j]) << j;
      }
    }
  }
}

TEST(MorvaSolver, DefaultToleranceNeedsAtLeastTwoIterations) {
  const QPData P = diagQP(1, 1, {1}, {1}, {1}, {0}, {}, {});  // x = 1 is the only point
  RunOptions o;
  o.conv_tol = 1e-6;
  QPRun r = runQP(P, Backend::Dense, o);
  EXPECT_EQ(r.res.status, 0);
  EXPECT_GE(r.res.iter, 2);
  EXPECT_NEAR(r.x[0], 1.0, 1e-6);
}

// ---- kernels ---------------------------------------------------------------

struct Vecs {
  Tree* T;
  std::vector<Vector*> v;
  std::vector<LogiVector*> l;
  explicit Vecs(int n) : T(leafTree(n)) {}
  Vector* make(const std::vector<double>& vals) {
    v.push_back(NewVector(T, "t"));
    setValues(v.back(), vals);
    return v.back();
  }
  LogiVector* mask(const std::vector<double>& flags) {
    Vector* tmp = make(flags);
    l.push_back(NewLogiVector(T));
    SetLogiVectorFromVectorGr(l.back(), tmp, 0.5);
    return l.back();
  }
  ~Vecs() {
    for (Vector* x : v) FreeVector(x);
    for (LogiVector* m : l) FreeLogiVector(m);
    FreeTree(T);
  }
};

TEST(MorvaKernels, DefThetaScalesDampsAndReportsTinyDenominators) {
  Vecs V(4);
  // Θ = x/z without upper bound; Θ = (z/x + w/s)⁻¹ with one; 1e40 when free
  Vector* x = V.make({1e12, 1e10, 2, 5});
  Vector* z = V.make({1, 1, 1, 0});
  Vector* s = V.make({0, 0, 2, 0});
  Vector* w = V.make({0, 0, 2, 0});
  Vector* th = V.make({0, 0, 0, 0});
  LogiVector* wu = V.mask({0, 0, 1, 0});
  LogiVector* wl = V.mask({1, 1, 1, 0});
  FILE* out = std::tmpfile();
  EXPECT_EQ(DefTheta(out, x, s, z, w, th, wu, wl, nullptr), 0);
  EXPECT_EQ(std::ftell(out), 0);
  std::vector<double> t = values(th);
  EXPECT_NEAR(t[0], 1e11, 1e-3);  // 1e12 damped to sqrt(1e10 · 1e12)
  EXPECT_DOUBLE_EQ(t[1], 1e10);   // not above 1e10: unchanged
  EXPECT_DOUBLE_EQ(t[2], 1.0 / (1.0 / 2 + 2.0 / 2));
  EXPECT_NEAR(t[3], 1e25, 1e10);  // free: 1e40, damped

  // x = z = 0 on a lower-bounded entry: reported, 99
  setValues(x, {0, 1, 1, 0});
  setValues(z, {0, 1, 1, 0});
  EXPECT_EQ(DefTheta(out, x, s, z, w, th, wu, wl, nullptr), 99);
  std::fflush(out);
  std::rewind(out);
  char buf[100] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, out), nullptr);
  EXPECT_STREQ(buf, "DefTheta: dp(xszw) is too small.\n");
  std::fclose(out);

  // the same zero pair outside where_l is not reported
  setValues(x, {1, 1, 1, 0});
  setValues(z, {1, 1, 1, 0});
  EXPECT_EQ(DefTheta(nullptr, x, s, z, w, th, wu, wl, nullptr), 0);
}

// The step ratio equals the plain minimum of |v/d| over the masked entries
// with d < 0, also with zero values, tiny or huge directions and ties.
TEST(MorvaKernels, StepRatioIsTheExactMinimum) {
  std::mt19937 g(17);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 9);
  const int n = 997;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> v(n), d(n), m(n);
    for (int i = 0; i < n; ++i) {
      v[i] = std::fabs(U(g)) * std::pow(10.0, pick(g) - 5);
      d[i] = U(g) * std::pow(10.0, 3 * pick(g) - 15);
      m[i] = pick(g) < 8 ? 1.0 : 0.0;
      if (pick(g) == 0) v[i] = 0.0;
      if (pick(g) == 0) d[i] = -1e-300;
    }
    if (trial % 2) v[n / 2] = v[n / 3], d[n / 2] = d[n / 3];
    Vecs V(n);
    Vector* val = V.make(v);
    Vector* dir = V.make(d);
    LogiVector* mask = V.mask(m);
    double want = 1e30, wantAll = 1e30;
    for (int i = 0; i < n; ++i) {
      if (d[i] >= 0) continue;
      wantAll = std::min(wantAll, std::fabs(v[i] / d[i]));
      if (m[i] > 0.5) want = std::min(want, std::fabs(v[i] / d[i]));
    }
    double r = 0;
    MaxStepRatio(val, dir, nullptr, nullptr, mask, &r);
    EXPECT_EQ(r, want);
    MaxStepRatio(val, dir, nullptr, nullptr, nullptr, &r);
    EXPECT_EQ(r, wantAll);
  }
}

// The weighted search's ratios of d1 + ω d2 for several weights at once
// equal MaxStepRatio of each trial direction formed as a vector, bit for bit
// (with and without a mask; values spanning many decades).
TEST(MorvaKernels, WeightedStepRatiosEqualThoseOfTheTrialDirections) {
  std::mt19937 g(29);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 9);
  const int n = 1201;
  const double omega[4] = {0.037, 0.2775, 0.518, 0.7585};
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<double> v(n), a(n), b(n), m(n);
    for (int i = 0; i < n; ++i) {
      v[i] = std::fabs(U(g)) * std::pow(10.0, pick(g) - 5);
      a[i] = U(g) * std::pow(10.0, pick(g) - 5);
      b[i] = U(g) * std::pow(10.0, pick(g) - 4);
      m[i] = pick(g) < 7 ? 1.0 : 0.0;
    }
    Vecs V(n);
    Vector* val = V.make(v);
    Vector* d1 = V.make(a);
    Vector* d2 = V.make(b);
    Vector* t = V.make(std::vector<double>(n, 0.0));
    LogiVector* mask = V.mask(m);
    for (LogiVector* mk : {mask, static_cast<LogiVector*>(nullptr)}) {
      double got[4];
      MaxStepRatiosWeighted(val, d1, d2, omega, 4, mk, got);
      for (int k = 0; k < 4; ++k) {
        daypbzVector(t, d1, d2, 1.0, omega[k]);
        double want = 0;
        MaxStepRatio(val, t, nullptr, nullptr, mk, &want);
        EXPECT_EQ(got[k], want) << trial << " " << k;
      }
    }
  }
}

TEST(MorvaKernels, StepRatioAndStep) {
  Vecs V(4);
  Vector* val = V.make({1, 2, 3, 4});
  Vector* dir = V.make({1, -4, -1, -100});
  Vector* wrk = V.make({0, 0, 0, 0});
  LogiVector* lw = V.mask({0, 0, 0, 0});
  LogiVector* mask = V.mask({1, 1, 1, 0});
  double r = 0;
  MaxStepRatio(val, dir, wrk, lw, mask, &r);
  EXPECT_DOUBLE_EQ(r, 0.5);  // entry 1: 2/4; entry 3 is outside the mask
  MaxStepRatio(val, dir, wrk, lw, nullptr, &r);
  EXPECT_DOUBLE_EQ(r, 0.04);
  Vector* pos = V.make({1, 0, 2, 3});
  MaxStepRatio(val, pos, wrk, lw, nullptr, &r);
  EXPECT_DOUBLE_EQ(r, 1e30);  // no negative entry

  // step, then clamp below 1e-14 on the clamp mask only
  Vector* x = V.make({1e-20, 1, 1, 1});
  Vector* d = V.make({0, -2, 1, -2});
  MakeStepClamped(x, d, lw, nullptr, mask, 1.0);
  std::vector<double> xv = values(x);
  EXPECT_DOUBLE_EQ(xv[0], 1e-14);
  EXPECT_DOUBLE_EQ(xv[1], 1e-14);
  EXPECT_DOUBLE_EQ(xv[2], 2.0);
  EXPECT_DOUBLE_EQ(xv[3], -1.0);  // outside the clamp mask: may go negative
}

TEST(MorvaKernels, RefinedSolveOfALargeRightHandSideIsUnscaled) {
  QPData P = diagQP(3, 2, {1, 1, 0, 0, 1, 1}, {1, 2, 3}, {0, 0}, {0, 0, 0}, {}, {});
  Algebra* Aug = denseProblemAug(P);
  Algebra* A = Aug->AugSystem->A;
  Vecs Vc(3);
  Tree* Tr = A->Trow;
  Tree* Tc = A->Tcol;
  Vector* theta = NewVector(Tc, "theta");
  Vector* pdregth = NewVector(Tc, "theta");
  SetVectorToDouble(theta, 0.5);
  SetVectorToDouble(pdregth, 1e-10);
  Vector* reg = NewVector(Aug->Tcol, "pdReg");
  Vector* regx = GetPrimalDualVectorParts(reg, Tc, Aug->AugSystem->QMap);
  Vector* regy = GetPrimalDualVectorParts(reg, Tr, Aug->AugSystem->AMap);
  pdFactor(nullptr, Aug, theta, pdregth, regx, regy, GlobalOpt{});
  InverseRep* inv = NewInverseRep(Aug, theta, pdregth, regx, regy);

  Vector* rx = NewVector(Tc, "rhs_x");
  Vector* ry = NewVector(Tr, "rhs_y");
  const std::vector<double> bx = {2e6, -1, 3}, by = {0.5, -4};
  setValues(rx, bx);
  setValues(ry, by);
  Vector* sol = NewVector(Aug->Tcol, "sol");
  Vector* dx = GetPrimalDualVectorParts(sol, Tc, Aug->AugSystem->QMap);
  Vector* dy = GetPrimalDualVectorParts(sol, Tr, Aug->AugSystem->AMap);
  int status = -1;
  const int passes =
      IterRefSolveNew(nullptr, inv, &status, rx, ry, sol, dx, dy, nullptr, nullptr, nullptr, 1e-10);
  EXPECT_EQ(values(rx), bx);
  EXPECT_EQ(values(ry), by);
  EXPECT_GE(passes, 1);

  // check [-(Q + Θ⁻¹ + R) Aᵀ; A R] [dx; dy] = rhs with the regularisation
  // the factorization reports
  std::vector<double> x = values(dx), y = values(dy), rgx = values(regx), rgy = values(regy);
  for (int i = 0; i < 3; ++i) {
    const double th2 = 0.5 / (0.5 * 1e-10 + 1);
    double v = -(P.q(i, i) + 1 / th2 + rgx[i]) * x[i];
    for (int k = 0; k < 2; ++k) v += P.a(k, i) * y[k];
    EXPECT_NEAR(v, bx[i], 1e-9 * 2e6) << i;
  }
  for (int k = 0; k < 2; ++k) {
    double v = rgy[k] * y[k];
    for (int i = 0; i < 3; ++i) v += P.a(k, i) * x[i];
    EXPECT_NEAR(v, by[k], 1e-6) << k;
  }

  for (Vector* v : {dx, dy, sol, rx, ry, regx, regy, reg, theta, pdregth}) FreeVector(v);
  FreeInverseRep(inv);
  freeDenseAug(Aug);
}

// Each solve starts from a fresh state: a solve that ended at the iteration
// limit with the recovery options on leaves nothing behind that changes the
// next solve of another problem.
TEST(MorvaSequence, EarlierSolveDoesNotChangeTheNextOne) {
  const QPData first = diagQP(3, 1, {1, 2, 1}, {}, {4}, {-1, -1, 0}, {}, {3, 3, kInf});
  const QPData second = randomQP(7);
  double ref = 0;
  std::vector<double> xref;
  ASSERT_TRUE(bruteForceOptimum(second, &ref, &xref));

  const QPRun alone = runQP(second, Backend::Sparse);
  RunOptions stopEarly;
  stopEarly.iter_limit = 2;
  stopEarly.det_num_prob = 1;
  stopEarly.cure_num_prob = 1;
  stopEarly.weighted_hoc = 3;
  const QPRun cut = runQP(first, Backend::Sparse, stopEarly);
  EXPECT_EQ(cut.res.status, MorvaIterationLimit);
  const QPRun after = runQP(second, Backend::Sparse);

  EXPECT_EQ(after.res.status, MorvaOptimal);
  EXPECT_NEAR(after.res.pobj, ref, 1e-6 * (1 + std::fabs(ref)));
  EXPECT_EQ(after.res.iter, alone.res.iter);
  EXPECT_EQ(after.res.pobj, alone.res.pobj);
  EXPECT_EQ(after.x, alone.x);
  EXPECT_EQ(after.y, alone.y);
  EXPECT_EQ(after.out, alone.out);
}

}  // namespace
