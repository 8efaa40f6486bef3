// A QP whose constraint matrix is bordered block-diagonal reaches the same
// optimum when solved through the bordered structure (Schur complement of the
// linking rows) as when assembled into one sparse matrix and solved through
// the sparse augmented system.
#include <gtest/gtest.h>

#include <cstdio>

#include "algebra/MatrixSparseAug.h"
#include "algebra/bordered_util.h"
#include "ipm/GlobalOpt.h"
#include "ipm/morva_qp.h"
#include "ipm/morva_util.h"

using namespace svmtarn;

using namespace bordtest;

namespace {

struct QPCase {
  const char* name;
  std::vector<BlockShape> blocks;
  // The blocks are followed by nN border columns on the right and mN linking rows at the bottom;
  // nN may be zero, as in svm_shape.
  int nN, mN;
  int sparseSchur;
};

struct Solution {
  MorvaResult res;
  std::vector<double> x, y;
};

// Positive definite sparse Hessian block.
Dense psd(int n, std::mt19937& g) {
  Dense D = sparsetest::randomSymmetric(n, 0.3, g);
  for (int j = 0; j < n; ++j) {
    // Each diagonal entry becomes 0.2 plus the absolute off-diagonal sum of its column. For a
    // symmetric matrix this strict dominance puts every eigenvalue at 0.2 or above.
    double s = 0.2;
    for (int i = 0; i < n; ++i)
      if (i != j) s += std::fabs(D(i, j));
    D(j, j) = s;
  }
  return D;
}

// Solves min cᵀx + ½xᵀQx, Ax = b, 0 ≤ x ≤ u on the problem algebras A, Q.
Solution solve(Algebra* A, Algebra* Q, const std::vector<double>& b, const std::vector<double>& c,
               const std::vector<double>& u, int sparseSchur) {
  Algebra* Aug = InitAlgebrasNew(A, Q);
  // An empty v leaves the vector as NewVector made it; the solver's unknowns are passed this way.
  auto vec = [](Tree* T, const std::vector<double>& v) {
    Vector* x = NewVector(T, "v");
    if (!v.empty()) setFlat(x, v);
    return x;
  };
  PDProblemPtr prob(NewPDProblem(Aug, vec(A->Trow, b), vec(A->Tcol, c), vec(A->Tcol, u), vec(A->Tcol, {}),
                                 vec(A->Trow, {}), vec(A->Tcol, {})));
  // The constructor leaves s and w null, so they are attached by hand. l stays null, which stands
  // for the lower bound 0.
  prob->s = vec(A->Tcol, {});
  prob->w = vec(A->Tcol, {});
  MorvaOptionsPtr options(NewMorvaOptions());
  // Tighter than the tolerances of the comparisons below, so early stopping does not pass for a
  // difference between the two structures.
  options->glopt->conv_tol = 1e-9;
  options->glopt->always_hoc = 1;
  options->glopt->use_sparse_schur = sparseSchur;
  MorvaPrtPtr prt(NewMorvaPrt(0));
  FILE* out = std::tmpfile();
  MorvaResultPtr res = morva(out, prob.get(), options.get(), prt.get());
  std::fclose(out);
  // Copies the result out before the smart pointers release the problem and the result.
  return Solution{*res, flat(prob->x), flat(prob->y)};
}

class BorderedQP : public ::testing::TestWithParam<QPCase> {};

TEST_P(BorderedQP, SameOptimumAsTheAssembledSparseQP) {
  const QPCase& qc = GetParam();
  std::mt19937 g(3);
  Problem P;
  P.make(qc.blocks, qc.nN, qc.mN, g);
  // Only sparse blocks get a new Hessian; dense ones keep what make() gave them. This has to
  // happen before build().
  for (int i = 0; i < P.nb; ++i)
    if (!qc.blocks[i].dense) P.Qi[i] = psd(qc.blocks[i].n, g);
  P.QN = psd(qc.nN, g);
  P.build();
  // solve() sets the system up afresh from A and Q.
  FreeAlgebraAlg(P.Aug);
  // The object was just freed, so P must not keep pointing to it.
  P.Aug = nullptr;
  const int n = P.A->nb_col, m = P.A->nb_row;

  // The same QP as one sparse matrix, rows and columns in the same order.
  Dense Af(m, n), Qf(n, n);
  {
    int r0 = 0, c0 = 0;
    // First linking row and first border column. In sparse_blocks, m = 2+3+1+3 = 9 and n = 6+5+4+2
    // = 17, so rN = 6 and cN = 15.
    const int rN = m - qc.mN, cN = n - qc.nN;
    for (int i = 0; i < P.nb; ++i) {
      const int ni = qc.blocks[i].n, mi = qc.blocks[i].m;
      for (int r = 0; r < mi; ++r)
        for (int c = 0; c < ni; ++c) Af(r0 + r, c0 + c) = P.Ai[i](r, c);
      for (int r = 0; r < mi; ++r)
        for (int c = 0; c < qc.nN; ++c) Af(r0 + r, cN + c) = P.Ci[i](r, c);
      for (int r = 0; r < qc.mN; ++r)
        for (int c = 0; c < ni; ++c) Af(rN + r, c0 + c) = P.Bi[i](r, c);
      for (int r = 0; r < ni; ++r)
        for (int c = 0; c < ni; ++c) Qf(c0 + r, c0 + c) = P.Qi[i](r, c);
      r0 += mi;
      c0 += ni;
    }
    for (int r = 0; r < qc.mN; ++r)
      for (int c = 0; c < qc.nN; ++c) Af(rN + r, cN + c) = P.AN(r, c);
    for (int r = 0; r < qc.nN; ++r)
      for (int c = 0; c < qc.nN; ++c) Qf(cN + r, cN + c) = P.QN(r, c);
  }
  std::uniform_real_distribution<double> uu(1.0, 2.0), cc(-1.0, 1.0);
  std::vector<double> u(n), x0(n), c(n);
  for (int j = 0; j < n; ++j) {
    u[j] = uu(g);
    // The middle of the box satisfies the bounds strictly, and b is computed from it, so both
    // problems are feasible.
    x0[j] = 0.5 * u[j];
    c[j] = cc(g);
  }
  std::vector<double> b = sparsetest::mult(Af, x0);

  testing::internal::CaptureStdout();
  Solution bord = solve(P.A, P.Q, b, c, u, qc.sparseSchur);
  testing::internal::GetCapturedStdout();
  Algebra* As = NewSparseSimpleAlgebra(sparsetest::makeSparse(Af, "A"));
  Algebra* Qs = NewSparseSimpleAlgebra(sparsetest::makeSparse(Qf, "Q"));
  Solution flatQP = solve(As, Qs, b, c, u, 0);

  EXPECT_EQ(bord.res.status, 0) << qc.name;
  EXPECT_EQ(flatQP.res.status, 0) << qc.name;
  EXPECT_NEAR(bord.res.pobj, flatQP.res.pobj, 1e-6 * (1 + std::fabs(flatQP.res.pobj)));
  EXPECT_LT(maxAbsDiff(bord.x, flatQP.x), 1e-4);
  // Independent check of the bordered solution: feasibility.
  std::vector<double> Ax = sparsetest::mult(Af, bord.x);
  // Uses the assembled matrix, so an error in the bordered structure's own products cannot hide
  // itself.
  EXPECT_LT(maxAbsDiff(Ax, b), 1e-6 * (1 + maxAbs(b)));
  for (int j = 0; j < n; ++j) {
    EXPECT_GT(bord.x[j], -1e-8);
    EXPECT_LT(bord.x[j], u[j] + 1e-8);
  }
  FreeAlgebraAlg(As);
  FreeAlgebraAlg(Qs);
}

// Blocks are given as {dense, n, m}: svm_shape has 3 + 40 variables, no rows of its own in either
// block and 4 linking rows. The last case repeats the first with the sparse Schur option; the
// fixed seed gives both the same numbers.
const std::vector<QPCase> kQPCases = {
    {"sparse_blocks", {{false, 6, 2}, {false, 5, 3}, {false, 4, 1}}, 2, 3, 0},
    {"svm_shape", {{false, 3, 0}, {true, 40, 0}}, 0, 4, 0},
    {"dense_and_sparse", {{false, 5, 2}, {true, 30, 0}, {false, 4, 2}}, 1, 3, 0},
    {"sparse_blocks_sparse_schur", {{false, 6, 2}, {false, 5, 3}, {false, 4, 1}}, 2, 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BorderedQP, ::testing::ValuesIn(kQPCases),
                         [](const ::testing::TestParamInfo<QPCase>& i) { return std::string(i.param.name); });

}  // namespace
