// The refined solve of a bordered system (dense point blocks, or the SVM's
// shape: a sparse weight block beside them): when the factorisation bounds
// its solve's residual far below the refinement level the solution is
// returned after one solve; a nearly singular Schur complement (two linking rows
// almost parallel) makes the solve inaccurate, and then the residual is
// formed and refinement brings it down. Residuals are checked here on the
// assembled matrix in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "algebra/bordered_util.h"
#include "ipm/morva_qp.h"

namespace {

using bordtest::Dense;
using bordtest::Problem;

struct RefineCase {
  const char* name;
  double parallel;  // 0: random linking rows; else row 1 := 1e5 row 0 + this noise
  int maxPasses;
  int minPasses;
  bool svmShape = false;  // a sparse weight block (diagonal Hessian, no rows) beside the points' block
};

class RefinedSolve : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefinedSolve, RefinesExactlyWhenTheSolveIsInaccurate) {
  const RefineCase& c = GetParam();
  Problem P;
  std::mt19937 g(83);
  if (c.svmShape) {
    P.make({{false, 6, 0}, {true, 200, 0}}, 0, 4, g);
    Dense& Qw = P.Qi[0];
    for (int r = 0; r < Qw.rows; ++r)
      for (int k = 0; k < Qw.cols; ++k) Qw(r, k) = r == k ? 1.0 : 0.0;
  } else {
    P.make({{true, 200, 0}, {true, 9, 0}}, 0, 4, g);
  }
  if (c.parallel > 0) {
    std::uniform_real_distribution<double> noise(-c.parallel, c.parallel);
    for (Dense& B : P.Bi)
      for (int k = 0; k < B.cols; ++k) B(1, k) = 1e5 * B(0, k) + noise(g);
  }
  P.build();
  Algebra* Aug = P.Aug;
  Tree* Tc = P.A->Tcol;
  Tree* Tr = P.A->Trow;
  const int n = P.A->nb_col, m = P.A->nb_row;
  std::vector<double> th(n);
  for (int k = 0; k < n; ++k) th[k] = 0.5 + (k % 7);
  Vector* theta = NewVector(Tc, "theta");
  Vector* pdregth = NewVector(Tc, "pdregth");
  Vector* regx = NewVector(Tc, "regx");
  Vector* regy = NewVector(Tr, "regy");
  bordtest::setFlat(theta, th);
  SetVectorToDouble(pdregth, 0.0);
  pdFactor(nullptr, Aug, theta, pdregth, regx, regy, GlobalOpt{});
  InverseRep* inv = NewInverseRep(Aug, theta, pdregth, regx, regy);

  std::vector<double> bx(n), by(m);
  for (int k = 0; k < n; ++k) bx[k] = std::cos(0.3 * k);
  for (int k = 0; k < m; ++k) by[k] = 1.0 + k;
  Vector* rx = NewVector(Tc, "rhs_x");
  Vector* ry = NewVector(Tr, "rhs_y");
  bordtest::setFlat(rx, bx);
  bordtest::setFlat(ry, by);
  Vector* sol = NewVector(Aug->Tcol, "sol");
  Vector* dx = GetPrimalDualVectorParts(sol, Tc, Aug->AugSystem->QMap);
  Vector* dy = GetPrimalDualVectorParts(sol, Tr, Aug->AugSystem->AMap);
  // ∞-norm of [-(Q + Θ⁻¹ + R_x) Aᵀ; A R_y] [dx; dy] - [rhs_x; rhs_y] in the
  // order of the augmented system, with the regularisation the
  // factorisation applied.
  std::vector<int> prim, du;
  P.positions(prim, du);
  const int N = P.order();
  auto residual = [&]() {
    const Dense K = P.regularised(P.assemble(th, std::vector<double>(m, 0.0)), bordtest::flat(regx),
                                  bordtest::flat(regy));
    std::vector<double> s(N), rhs(N);
    const std::vector<double> x = bordtest::flat(dx), y = bordtest::flat(dy);
    for (int k = 0; k < n; ++k) {
      s[prim[k]] = x[k];
      rhs[prim[k]] = bx[k];
    }
    for (int k = 0; k < m; ++k) {
      s[du[k]] = y[k];
      rhs[du[k]] = by[k];
    }
    double res = 0.0;
    for (int i = 0; i < N; ++i) {
      long double v = -static_cast<long double>(rhs[i]);
      for (int j = 0; j < N; ++j) v += static_cast<long double>(K(i, j)) * s[j];
      res = std::max(res, static_cast<double>(std::fabs(v)));
    }
    return res;
  };

  // One solve with the factor alone.
  Vector* r = NewVector(Aug->Tcol, "r");
  Vector* rxp = GetPrimalDualVectorParts(r, Tc, Aug->AugSystem->QMap);
  Vector* ryp = GetPrimalDualVectorParts(r, Tr, Aug->AugSystem->AMap);
  CopyVector(rx, rxp);
  CopyVector(ry, ryp);
  Aug->SolveCholesky(Aug, r, sol, nullptr);
  const double once = residual();

  int status = -1;
  const int passes =
      IterRefSolveNew(nullptr, inv, &status, rx, ry, sol, dx, dy, nullptr, nullptr, nullptr, 1e-10);
  const double refined = residual();
  EXPECT_GE(passes, c.minPasses) << c.name;
  EXPECT_LE(passes, c.maxPasses) << c.name;
  if (c.minPasses == 1) {
    EXPECT_LT(once, 1e-10) << c.name;
    EXPECT_LT(refined, 1e-10) << c.name;
  } else {
    EXPECT_GT(once, 1e-8) << c.name;  // a solve that needs refining
    EXPECT_LT(refined, 0.01 * once) << c.name << " once " << once;
  }

  for (Vector* v : {rxp, ryp, r, dx, dy, sol, rx, ry, regx, regy, theta, pdregth}) FreeVector(v);
  FreeInverseRep(inv);
}

INSTANTIATE_TEST_SUITE_P(Systems, RefinedSolve,
                         ::testing::Values(RefineCase{"well_conditioned", 0.0, 1, 1},
                                           RefineCase{"near_singular_schur", 1e-6, 8, 2},
                                           RefineCase{"svm_shape", 0.0, 1, 1, true},
                                           RefineCase{"svm_shape_near_singular_schur", 1e-6, 8, 2, true}),
                         [](const ::testing::TestParamInfo<RefineCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
