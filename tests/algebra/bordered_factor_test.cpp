// Bordered augmented systems with sparse, dense and mixed blocks: the
// factorisation through the Schur complement solves the regularised system,
// the Schur complement equals K_N - Σ E_i K_i⁻¹ E_iᵀ, refactorising gives
// the same factor, and the products agree with the assembled matrix.
#include <gtest/gtest.h>

#include <cstring>

#include "algebra/MatrixSparseAug.h"
#include "bordered_util.h"
#include "vector/StrSparseVector.h"

using namespace svmtarn;

using namespace bordtest;

namespace {

struct Case {
  const char* name;
  std::vector<BlockShape> blocks;
  int nN, mN;
  bool dualDiag;
};

class BorderedFactor : public ::testing::TestWithParam<Case> {};

struct Fixture {
  Problem P;
  Vector *theta = nullptr, *dual = nullptr, *p = nullptr, *q = nullptr;
  std::vector<double> th, du;

  void setUp(const Case& c, unsigned seed) {
    std::mt19937 g(seed);
    P.make(c.blocks, c.nN, c.mN, g);
    P.build();
    theta = NewVector(P.A->Tcol, "theta");
    dual = NewVector(P.A->Trow, "dual");
    p = NewVector(P.A->Tcol, "p");
    q = NewVector(P.A->Trow, "q");
    std::uniform_real_distribution<double> u(0.2, 3.0), w(0.0, 0.05);
    th.resize(P.A->nb_col);
    du.assign(P.A->nb_row, 0.0);
    for (double& t : th) t = u(g);
    if (c.dualDiag)
      for (double& t : du) t = w(g);
    setFlat(theta, th);
    setFlat(dual, du);
  }
  void factor(bool withDual) {
    P.Aug->AddAugmentedSystemDiag(P.Aug, 1.0, theta, withDual ? dual : nullptr);
    P.Aug->ComputeCholesky(P.Aug, stdout, p, q, 1e-10);
  }
  ~Fixture() {
    for (Vector* v : {theta, dual, p, q})
      if (v) FreeVector(v);
  }
};

TEST_P(BorderedFactor, SolvesTheRegularisedSystem) {
  const Case& c = GetParam();
  Fixture run;
  run.setUp(c, 11);
  run.factor(c.dualDiag);
  Problem& P = run.P;
  const int N = P.order();
  ASSERT_EQ(P.Aug->nb_row, N);

  Dense K = P.assemble(run.th, run.du);
  Dense Kreg = P.regularised(K, flat(run.p), flat(run.q));
  // The reported regularisation is small here.
  EXPECT_LT(maxAbs(flat(run.p)), 1e-6);
  EXPECT_LT(maxAbs(flat(run.q)), 1e-6);

  std::mt19937 g(5);
  std::vector<double> rhs = sparsetest::randomVec(N, g);
  Vector* r = NewVector(P.Aug->Tcol, "r");
  Vector* s = NewVector(P.Aug->Tcol, "s");
  Vector* y = NewVector(P.Aug->Trow, "y");
  setFlat(r, rhs);
  P.Aug->SolveCholesky(P.Aug, r, s, stdout);
  std::vector<double> sol = flat(s);
  // The right-hand side is left as it was (SolveCholesky works on a copy).
  EXPECT_EQ(maxAbsDiff(flat(r), rhs), 0.0);

  std::vector<double> ref = luSolve(Kreg, rhs);
  EXPECT_LT(maxAbsDiff(sol, ref), 1e-6 * std::max(1.0, maxAbs(ref))) << c.name;

  // The solve in place (the right-hand side's vector takes the solution)
  // gives the same solution bit for bit.
  Vector* t = NewVector(P.Aug->Tcol, "t");
  setFlat(t, rhs);
  P.Aug->SolveCholesky(P.Aug, t, t, stdout);
  EXPECT_EQ(flat(t), sol) << c.name;
  FreeVector(t);

  // Residual with the system's own product: K s = r up to the regularisation.
  P.Aug->MatrixTimesVect(P.Aug, s, y, 0, 1.0);
  std::vector<double> Ks = flat(y);
  double res = maxAbsDiff(Ks, rhs);
  EXPECT_LT(res, 1e-7 * std::max(1.0, maxAbs(sol))) << c.name;

  // The product equals the assembled matrix.
  std::vector<double> x = sparsetest::randomVec(N, g);
  setFlat(r, x);
  P.Aug->MatrixTimesVect(P.Aug, r, y, 0, 2.0);
  std::vector<double> Kx = sparsetest::mult(K, x);
  for (double& v : Kx) v *= 2.0;
  EXPECT_LT(maxAbsDiff(flat(y), Kx), 1e-8 * std::max(1.0, maxAbs(Kx)));
  // Transposed product and accumulation.
  P.Aug->MatrixTransTimesVect(P.Aug, r, y, 1, -1.0);
  for (double& v : Kx) v *= 0.5;
  EXPECT_LT(maxAbsDiff(flat(y), Kx), 1e-8 * std::max(1.0, maxAbs(Kx)));

  FreeVector(r);
  FreeVector(s);
  FreeVector(y);
}

TEST_P(BorderedFactor, SchurComplementMatchesTheDenseFormula) {
  const Case& c = GetParam();
  Fixture run;
  run.setUp(c, 23);
  run.factor(c.dualDiag);
  Problem& P = run.P;
  Dense Kreg = P.regularised(P.assemble(run.th, run.du), flat(run.p), flat(run.q));
  std::vector<int> off = P.offsets();
  const int nb = P.nb, L0 = off[nb], d = P.nN + P.mN;
  // S = K_N - Σ E_i K_i⁻¹ E_iᵀ on the regularised blocks.
  Dense S(d, d);
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) S(a, b) = Kreg(L0 + a, L0 + b);
  for (int i = 0; i < nb; ++i) {
    const int b0 = off[i], ni = off[i + 1] - off[i];
    Dense Ki(ni, ni), Et(ni, d);
    for (int a = 0; a < ni; ++a)
      for (int b = 0; b < ni; ++b) Ki(a, b) = Kreg(b0 + a, b0 + b);
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < ni; ++b) Et(b, a) = Kreg(L0 + a, b0 + b);
    Dense X = luSolveMany(Ki, Et);  // K_i⁻¹ E_iᵀ
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b) {
        double t = 0;
        for (int k = 0; k < ni; ++k) t += Et(k, a) * X(k, b);
        S(a, b) -= t;
      }
  }
  Dense got = schurFromFactor(P.Aug);
  double scale = 1.0;
  for (double v : S.a) scale = std::max(scale, std::fabs(v));
  EXPECT_LT(maxAbsDiff(got.a, S.a), 1e-9 * scale) << c.name;
}

TEST_P(BorderedFactor, SecondFactorisationGivesTheSameFactor) {
  const Case& c = GetParam();
  Fixture run;
  run.setUp(c, 37);
  run.factor(c.dualDiag);
  auto* M = static_cast<DblBordDiagMatrix*>(run.P.Aug->Matrix);
  std::vector<double> first = static_cast<DenseMatrix*>(M->Schur->Matrix)->values;
  std::vector<double> p1 = flat(run.p), q1 = flat(run.q);
  Algebra* schur = M->Schur.get();
  run.factor(c.dualDiag);
  EXPECT_EQ(M->Schur.get(), schur);  // made once, reused
  std::vector<double> second = static_cast<DenseMatrix*>(M->Schur->Matrix)->values;
  EXPECT_LT(maxAbsDiff(first, second), 1e-12 * std::max(1.0, maxAbs(first)));
  EXPECT_EQ(maxAbsDiff(p1, flat(run.p)), 0.0);
  EXPECT_EQ(maxAbsDiff(q1, flat(run.q)), 0.0);
}

TEST_P(BorderedFactor, QueriesAndSparseForwardSolveMatchTheDenseOnes) {
  const Case& c = GetParam();
  Fixture run;
  run.setUp(c, 53);
  run.factor(c.dualDiag);
  Problem& P = run.P;
  const int N = P.order();
  // Columns and rows of K (after the factorisation a dense block's stored
  // diagonal carries its regularisation, well below the tolerance).
  Dense K = P.assemble(run.th, run.du);
  std::vector<int> idx(2 * N + 4);
  std::vector<double> val(2 * N + 4);
  for (int j = 0; j < N; ++j) {
    for (int pass = 0; pass < 2; ++pass) {
      int cnt = 0;
      if (pass == 0)
        P.Aug->GetSparseColumn(P.Aug->Matrix, j, 0, &cnt, idx.data(), val.data());
      else
        P.Aug->GetSparseRow(P.Aug->Matrix, j, 0, &cnt, idx.data(), val.data());
      std::vector<double> col(N, 0.0);
      for (int k = 0; k < cnt; ++k) col[idx[k]] += val[k];
      for (int i = 0; i < N; ++i) EXPECT_NEAR(col[i], K(i, j), 1e-9) << c.name << " " << i << "," << j;
    }
  }
  // The structured sparse forward solve equals the dense one.
  std::mt19937 g(6);
  std::vector<double> rhs(N, 0.0);
  for (int i = 0; i < N; i += 3) rhs[i] = 1.0 + i;
  Vector* r = NewVector(P.Aug->Tcol, "r");
  Vector* s = NewVector(P.Aug->Tcol, "s");
  setFlat(r, rhs);
  P.Aug->SolveL(P.Aug, r, s, stdout);
  StrSparseVector* sr = NewStrSparseVector(P.Aug->Tcol);
  StrSparseVector* ss = NewStrSparseVector(P.Aug->Tcol);
  CopyVectorToStrSparseVector(r, sr);
  P.Aug->SolveSparseL(P.Aug, sr, ss);
  Vector* back = NewVector(P.Aug->Tcol, "back");
  CopyStrSparseVectorToVector(ss, back);
  EXPECT_LT(maxAbsDiff(flat(back), flat(s)), 1e-12 * std::max(1.0, maxAbs(flat(s))));
  FreeStrSparseVector(sr);
  FreeStrSparseVector(ss);
  FreeVector(r);
  FreeVector(s);
  FreeVector(back);
}

TEST(BorderedFactorProcedures, GeneralProcedureGivesTheSameSchurComplement) {
  // The same sparse system factorised twice: once through the sparse column
  // procedure, once through the general one (blocks seen as of another kind,
  // worked through their own solves).
  const Case c{"sparse", {{false, 5, 3}, {false, 4, 2}}, 2, 3, true};
  Fixture sparse, general;
  sparse.setUp(c, 61);
  general.setUp(c, 61);
  auto* MG = static_cast<DblBordDiagMatrix*>(general.P.Aug->Matrix);
  for (Algebra* b : MG->D) b->Type = 0;
  sparse.factor(true);
  general.factor(true);
  for (Algebra* b : MG->D) b->Type = SparseAugMatrix_type;
  Dense a = schurFromFactor(sparse.P.Aug), b = schurFromFactor(general.P.Aug);
  EXPECT_LT(maxAbsDiff(a.a, b.a), 1e-10 * std::max(1.0, maxAbs(a.a)));
}

const std::vector<Case> kCases = {
    {"sparse", {{false, 5, 3}, {false, 4, 2}}, 2, 3, true},
    {"sparse_no_dual_diag", {{false, 6, 2}, {false, 3, 1}, {false, 4, 0}}, 1, 3, false},
    {"dense", {{true, 300, 0}, {true, 7, 0}}, 0, 4, false},
    {"mixed_svm_shape", {{false, 3, 0}, {true, 520, 0}}, 0, 4, false},
    {"mixed_with_linking_primal", {{false, 4, 2}, {true, 40, 0}, {false, 3, 1}}, 2, 3, true},
    {"no_blocks", {}, 2, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BorderedFactor, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(BorderedFactorQueries, CholeskyDiagonalHasTheQuasiDefiniteInertia) {
  const Case c{"sparse", {{false, 5, 3}, {false, 4, 2}}, 2, 3, true};
  Fixture run;
  run.setUp(c, 41);
  run.factor(c.dualDiag);
  Vector* v = NewVector(run.P.Aug->Tcol, "d");
  run.P.Aug->GetCholDiag(run.P.Aug, v);
  std::vector<double> dg = flat(v);
  // Quasi-definite inertia: as many negative pivots as primal variables.
  int neg = 0;
  for (double x : dg) neg += x < 0;
  EXPECT_EQ(neg, run.P.A->nb_col);
  FreeVector(v);
}

}  // namespace

// The residual estimate of a solve (dense Schur complement, blocks whose
// factor is their diagonal) against the residual K s - r formed here in long
// double: it bounds a residual at rounding level (far below the level that
// asks for refinement), and it sees a large one when the Schur complement is
// nearly singular (two linking rows almost parallel, one 1e5 times the
// other). A sparse block without rows of its own and with a diagonal Hessian
// (the SVM's weight block) has a diagonal factor too; systems with other
// sparse blocks give no estimate.
struct EstimateCase {
  const char* name;
  Case shape;
  double parallel;              // 0: random linking rows; else row 1 := 1e5 row 0 + this noise
  bool diagonalSparse = false;  // sparse blocks get a diagonal Hessian
};

class ResidualEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(ResidualEstimate, BoundsTheResidualOfTheSolve) {
  const EstimateCase& e = GetParam();
  Fixture run;
  std::mt19937 g(71);
  run.P.make(e.shape.blocks, e.shape.nN, e.shape.mN, g);
  if (e.diagonalSparse)
    for (size_t i = 0; i < e.shape.blocks.size(); ++i)
      if (!e.shape.blocks[i].dense) {
        Dense& Qi = run.P.Qi[i];
        for (int r = 0; r < Qi.rows; ++r)
          for (int c = 0; c < Qi.cols; ++c) Qi(r, c) = r == c ? 1.0 : 0.0;
      }
  if (e.parallel > 0) {
    std::uniform_real_distribution<double> noise(-e.parallel, e.parallel);
    for (Dense& B : run.P.Bi)
      for (int k = 0; k < B.cols; ++k) B(1, k) = 1e5 * B(0, k) + noise(g);
  }
  run.P.build();
  Problem& P = run.P;
  run.theta = NewVector(P.A->Tcol, "theta");
  run.dual = NewVector(P.A->Trow, "dual");
  run.p = NewVector(P.A->Tcol, "p");
  run.q = NewVector(P.A->Trow, "q");
  run.th.assign(P.A->nb_col, 1.0);
  run.du.assign(P.A->nb_row, 0.0);
  for (size_t k = 0; k < run.th.size(); ++k) run.th[k] = 0.5 + (k % 7);
  setFlat(run.theta, run.th);
  setFlat(run.dual, run.du);
  run.factor(false);

  const int N = P.order();
  std::vector<double> rhs(N);
  for (int i = 0; i < N; ++i) rhs[i] = std::sin(1.0 + i);
  Vector* r = NewVector(P.Aug->Tcol, "r");
  Vector* s = NewVector(P.Aug->Tcol, "s");
  setFlat(r, rhs);
  P.Aug->SolveCholesky(P.Aug, r, s, stdout);
  const double estimate = P.Aug->solve_residual;
  const std::vector<double> sol = flat(s);
  FreeVector(r);
  FreeVector(s);

  bool estimable = true;
  for (const BlockShape& b : e.shape.blocks)
    estimable = estimable && (b.dense || (e.diagonalSparse && b.m == 0));
  if (!estimable) {
    EXPECT_LT(estimate, 0.0) << e.name;
    return;
  }
  Dense Kreg = P.regularised(P.assemble(run.th, run.du), flat(run.p), flat(run.q));
  double res = 0.0;
  for (int i = 0; i < N; ++i) {
    long double v = -static_cast<long double>(rhs[i]);
    for (int j = 0; j < N; ++j) v += static_cast<long double>(Kreg(i, j)) * sol[j];
    res = std::max(res, static_cast<double>(std::fabs(v)));
  }
  ASSERT_GE(estimate, 0.0) << e.name;
  if (e.parallel == 0) {
    EXPECT_LT(estimate, 1e-10) << e.name;  // no refinement asked for
    EXPECT_GE(estimate, res) << e.name;
  } else {
    EXPECT_GT(res, 1e-8) << e.name;  // a solve that needs refining
    // It may overstate (a bound): that costs a refinement pass, never accuracy.
    EXPECT_GE(estimate, 0.1 * res) << e.name << " residual " << res;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ResidualEstimate,
    ::testing::Values(
        EstimateCase{"dense", {"", {{true, 300, 0}, {true, 7, 0}}, 0, 4, false}, 0.0},
        EstimateCase{"dense_near_singular", {"", {{true, 300, 0}, {true, 7, 0}}, 0, 4, false}, 1e-6},
        EstimateCase{"sparse", {"", {{false, 5, 3}, {false, 4, 2}}, 2, 3, false}, 0.0},
        EstimateCase{"svm_shape", {"", {{false, 6, 0}, {true, 300, 0}}, 0, 4, false}, 0.0, true},
        EstimateCase{
            "svm_shape_near_singular", {"", {{false, 6, 0}, {true, 300, 0}}, 0, 4, false}, 1e-6, true},
        EstimateCase{"sparse_hessian", {"", {{false, 6, 0}, {true, 300, 0}}, 0, 4, false}, 0.0}),
    [](const ::testing::TestParamInfo<EstimateCase>& i) { return std::string(i.param.name); });
