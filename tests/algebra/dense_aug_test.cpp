// Dense augmented system (dense A, diagonal Q) and the dense quasi-definite
// matrix of the Schur complement: diagonal update, factorisation, solves,
// products, extraction, maps and the error reports.
#include <gtest/gtest.h>

#include "algebra/MatrixSimpleDenseAug.h"
#include "bordered_util.h"
#include "support/tarn_death.h"

using namespace svmtarn;

using namespace bordtest;
using sparsetest::Dense;
using sparsetest::root;

namespace {

// A call without an element array gets nb_el = 0 and no data; a call with one gets the whole
// vector, which must be stored by columns and fit the array.
void copyValues(FillinRequest* req) {
  auto* v = static_cast<std::vector<double>*>(req->data);
  if (!req->element) {
    req->nb_el = 0;
    return;
  }
  for (size_t k = 0; k < v->size(); ++k) req->element[k] = (*v)[k];
}

// Symmetric dense augmented system over A (m x n) and diag(q), trees set up.
struct DenseAug {
  // The algebras keep pointers to these two vectors as their fill-in data, so the vectors must
  // live as long as the algebras and the struct must not be copied or moved.
  std::vector<double> a, q;
  Algebra *A, *Q, *Aug;
  DenseAug(int m, int n, std::vector<double> av, std::vector<double> qv)
      : a(std::move(av)), q(std::move(qv)) {
    A = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(m, n, copyValues, "A"));
    Q = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(n, copyValues, "Q"));
    A->FillinData = &a;
    Q->FillinData = &q;
    Aug = InitAlgebrasNew(A, Q);
  }
  ~DenseAug() {
    // The system goes first because its blocks use the trees of A and Q.
    FreeAlgebraAlg(Aug);
    FreeAlgebraAlg(A);
    FreeAlgebraAlg(Q);
  }
};

// With no rows in A the system is just the diagonal -Q - 1/theta: -2 - 1/1 = -3 and -0.5 - 1/2 =
// -1. L is then the identity, so SolveL and SolveLt must hand back the right-hand side and only
// SolveD changes it.
TEST(DenseAug, DiagonalUpdateFactorisationAndSolves) {
  DenseAug s(0, 2, {}, {2.0, 0.5});
  EXPECT_EQ(s.Aug->Type, DenseSimpleAugMatrix_type);
  EXPECT_EQ(s.Aug->Tcol->local, 1);
  EXPECT_EQ(s.Aug->Tcol->nb_sons, 2);
  Vector* theta = NewVector(s.A->Tcol, "theta");
  sparsetest::fill(theta, {1.0, 2.0});
  s.Aug->AddAugmentedSystemDiag(s.Aug, 7.0 /* ignored */, theta, nullptr);
  auto* M = static_cast<SimpleDenseAugMatrix*>(s.Aug->Matrix);
  EXPECT_NEAR(M->diag[0], -3.0, 1e-15);
  EXPECT_NEAR(M->diag[1], -1.0, 1e-15);
  Vector* p = NewVector(s.A->Tcol, "p");
  Vector* q = NewVector(s.A->Trow, "q");
  s.Aug->ComputeCholesky(s.Aug, stdout, p, q, 1e-8);
  // Primal regularisation is subtracted from the pivot, while p reports its size as a positive
  // number.
  EXPECT_DOUBLE_EQ(M->diag[0], -3.0 - 1e-8);
  EXPECT_EQ(sparsetest::values(p), (std::vector<double>{1e-8, 1e-8}));

  Vector* r = NewVector(s.Aug->Tcol, "r");
  Vector* x = NewVector(s.Aug->Tcol, "x");
  sparsetest::fill(r, {3.0, 2.0});
  s.Aug->SolveL(s.Aug, r, x, stdout);
  EXPECT_EQ(sparsetest::values(x), (std::vector<double>{3.0, 2.0}));
  s.Aug->SolveD(s.Aug, r, x, stdout);
  // The solve divides by the regularised pivots: 3 / -(3 + 1e-8) is off from -1 by about 3e-9, and
  // 2 / -(1 + 1e-8) is off from -2 by about 2e-8, hence the wider bound on the second entry.
  EXPECT_NEAR(sparsetest::values(x)[0], -1.0, 1e-8);
  EXPECT_NEAR(sparsetest::values(x)[1], -2.0, 1e-7);
  s.Aug->SolveLt(s.Aug, r, x);
  EXPECT_EQ(sparsetest::values(x), (std::vector<double>{3.0, 2.0}));
  for (Vector* v : {theta, p, q, r, x}) FreeVector(v);
}

TEST(DenseAug, ProductsAndExtractionMatchTheMatrix) {
  // A = [1 2 0; 0 -1 3], Q = diag(1, 2, 3)
  DenseAug s(2, 3, {1, 0, 2, -1, 0, 3}, {1, 2, 3});
  Dense A(2, 3);
  A(0, 0) = 1, A(0, 1) = 2, A(1, 1) = -1, A(1, 2) = 3;
  // Builds the expected 5 x 5 matrix with the three primal variables first and the two dual ones
  // after them: P and R on the diagonal, A below it and its transpose above.
  auto K = [&](const std::vector<double>& P, const std::vector<double>& R) {
    Dense k(5, 5);
    for (int j = 0; j < 3; ++j) k(j, j) = P[j];
    for (int i = 0; i < 2; ++i) {
      k(3 + i, 3 + i) = R[i];
      for (int j = 0; j < 3; ++j) k(3 + i, j) = k(j, 3 + i) = A(i, j);
    }
    return k;
  };
  std::vector<double> xv{1, -2, 0.5, 3, -1};
  Vector* x = NewVector(s.Aug->Tcol, "x");
  Vector* y = NewVector(s.Aug->Trow, "y");
  sparsetest::fill(x, xv);
  // Before any diagonal: P = -Q, R = 0 (the Q term counted once).
  s.Aug->MatrixTimesVect(s.Aug, x, y, 0, 1.0);
  // For this x the product is (2, 11, -4.5, -3, 3.5); the second entry, for instance, is -2·(-2) +
  // 2·3 + (-1)·(-1) = 11.
  EXPECT_LT(maxAbsDiff(sparsetest::values(y), sparsetest::mult(K({-1, -2, -3}, {0, 0}), xv)), 1e-14);
  Vector* theta = NewVector(s.A->Tcol, "theta");
  Vector* dual = NewVector(s.A->Trow, "dual");
  sparsetest::fill(theta, {1, 1, 0.5});
  sparsetest::fill(dual, {0.25, 0.5});
  s.Aug->AddAugmentedSystemDiag(s.Aug, 1.0, theta, dual);
  // The primal diagonal is -Q - 1/theta, so the third entry is -3 - 1/0.5 = -5; the dual values go
  // in unchanged.
  Dense K1 = K({-2, -3, -5}, {0.25, 0.5});
  // K is symmetric, so the transposed product is compared with the plain K1 x.
  s.Aug->MatrixTransTimesVect(s.Aug, x, y, 0, 1.0);
  EXPECT_LT(maxAbsDiff(sparsetest::values(y), sparsetest::mult(K1, xv)), 1e-14);
  // Columns and rows.
  std::vector<int> idx(8);
  std::vector<double> val(8);
  // Symmetry also lets column j and row j share one expected result. The offset 10 is added to
  // each returned index and taken off again here. Entries are summed into a zeroed array, so
  // positions that were not returned must be zero in K1: column 1 has values only at 1, 3 and 4.
  for (int j = 0; j < 5; ++j) {
    for (int pass = 0; pass < 2; ++pass) {
      int cnt = 0;
      if (pass == 0)
        s.Aug->GetSparseColumn(s.Aug->Matrix, j, 10, &cnt, idx.data(), val.data());
      else
        s.Aug->GetSparseRow(s.Aug->Matrix, j, 10, &cnt, idx.data(), val.data());
      std::vector<double> col(5, 0.0);
      for (int k = 0; k < cnt; ++k) col[idx[k] - 10] += val[k];
      for (int i = 0; i < 5; ++i) EXPECT_EQ(col[i], K1(i, j)) << j << " " << i << " " << pass;
    }
  }
  for (Vector* v : {x, y, theta, dual}) FreeVector(v);
}

// The system's tree has the primal part as son 0 and the dual part as son 1. Q's column node maps
// to the first and A's column node to the second.
TEST(DenseAug, NodeMapsPointAtTheSystemsParts) {
  DenseAug s(1, 2, {1, 1}, {1, 1});
  AugSystem* S = s.Aug->AugSystem;
  ASSERT_NE(S->AMap, nullptr);
  EXPECT_EQ(S->AMap[s.A->Tcol->index], s.Aug->Tcol->sons[1]->index);
  EXPECT_EQ(S->QMap[s.Q->Tcol->index], s.Aug->Tcol->sons[0]->index);
}

// Each lambda builds its own system because the call is expected to end the process. Factorisation
// with a row in A stops at the row check with status 255, while the refused operations exit with
// status 1 and name themselves. Those use a system without rows, so the row check cannot be what
// stops them.
TEST(DenseAugDeath, FactorisationNeedsNoRowsAndRefusedSlotsReport) {
  auto withRows = [] {
    DenseAug s(1, 2, {1, 1}, {1, 1});
    s.Aug->ComputeCholesky(s.Aug, stdout, nullptr, nullptr, 1e-8);
  };
  TARN_EXPECT_EXIT(withRows(), ::testing::ExitedWithCode(255), "M->A->nb_row == 0");
  auto chol = [] {
    DenseAug s(0, 2, {}, {1, 1});
    s.Aug->GetCholDiag(s.Aug, nullptr);
  };
  TARN_EXPECT_EXIT(chol(), ::testing::ExitedWithCode(1),
                   "\nTarn! SimpleDenseAugMatrix GetCholDiag error function called\n");
  auto solve = [] {
    DenseAug s(0, 2, {}, {1, 1});
    s.Aug->SolveCholesky(s.Aug, nullptr, nullptr, stdout);
  };
  TARN_EXPECT_EXIT(solve(), ::testing::ExitedWithCode(1),
                   "SimpleDenseAugMatrix SolveCholesky error function called");
  auto count = [] {
    DenseAug s(0, 2, {}, {1, 1});
    s.Aug->CountNzRow(s.Aug->Matrix, 0);
  };
  TARN_EXPECT_EXIT(count(), ::testing::ExitedWithCode(1),
                   "SimpleDenseAugMatrix CountNzRow error function called");
}

// ---- dense quasi-definite matrix -----------------------------------------

// Random quasi-definite matrix: n primal rows (negative definite block),
// m dual rows (positive diagonal), coupling between them.
Dense quasiDefinite(int n, int m, std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int N = n + m;
  Dense S(N, N);
  for (int j = 0; j < N; ++j)
    for (int i = j + 1; i < N; ++i) S(i, j) = S(j, i) = u(g);
  // Each diagonal entry has size N + 1, while the N - 1 others in its row are at most 1 in size,
  // so the matrix is strictly diagonally dominant. Elimination in the given order therefore keeps
  // the pivot signs: for n = 3, m = 4 the diagonal is -8 three times, then 8 four times.
  for (int i = 0; i < N; ++i) S(i, i) = (i < n ? -1.0 : 1.0) * (N + 1.0);
  return S;
}

class DenseSchurMatrix : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DenseSchurMatrix, FactorAndSolvesReproduceTheMatrix) {
  const int n = GetParam().first, m = GetParam().second, N = n + m;
  std::mt19937 g(N);
  Dense S = quasiDefinite(n, m, g);
  // The third argument is the number of leading primal rows, which decides the sign and size of
  // the regularisation each pivot gets.
  DenseMatrix* M = NewDenseAugMatrix(N, N, n, "S");
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) M->row_ptr[i][j] = S(i, j);  // lower triangle only
  Algebra* alg = NewAlgMatDense(M, "SAlg");
  EXPECT_EQ(alg->Type, DenseMatrix_type);
  EXPECT_STREQ(alg->name, "SAlg");
  // Regularisation is reported separately for primal and dual rows, so p and q need trees of size
  // n and m, while the solves work on one tree of size N. Either part may be empty, as in the
  // sizes (0, 1) and (1, 0).
  TreePtr ownTp(NewTree(0, n, 0)), ownTd(NewTree(0, m, 0)), ownT(NewTree(0, N, 0));
  Tree* Tp = ownTp.get();
  Tree* Td = ownTd.get();
  Tree* T = ownT.get();
  for (Tree* t : {Tp, Td, T}) {
    LeavesAreLocalTree(t, nullptr);
    SetIndexTree(t);
  }
  Vector* p = NewVector(Tp, "p");
  Vector* q = NewVector(Td, "q");
  alg->ComputeCholesky(alg, stdout, p, q, 1e-9);
  for (double v : sparsetest::values(p)) EXPECT_EQ(v, 1e-9);
  // The dual shift is expected to be 1e-8 even though 1e-9 was passed in; the argument shows up
  // only in the primal values.
  for (double v : sparsetest::values(q)) EXPECT_EQ(v, 1e-8);  // the dual regularisation
  // L D Lᵀ = S + regularisation.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      double t = 0;
      // The factor overwrites the lower triangle, with D on the diagonal and L strictly below it.
      // L's unit diagonal is not stored, so it is put in by hand; entry (1, 0) comes out as
      // L(1,0)·D(0).
      for (int k = 0; k <= j; ++k) {
        const double lik = i == k ? 1.0 : M->row_ptr[i][k];
        const double ljk = j == k ? 1.0 : M->row_ptr[j][k];
        t += lik * M->row_ptr[k][k] * ljk;
      }
      const double reg = i != j ? 0.0 : (i < n ? -1e-9 : 1e-8);
      EXPECT_NEAR(t, S(i, j) + reg, 1e-10 * N) << i << "," << j;
    }
  // L, D, Lᵀ solves give S x = b.
  std::vector<double> b = sparsetest::randomVec(N, g);
  Vector* r = NewVector(T, "r");
  Vector* w = NewVector(T, "w");
  Vector* x = NewVector(T, "x");
  sparsetest::fill(r, b);
  alg->SolveL(alg, r, w, stdout);
  // Input and output are the same vector, so the diagonal solve has to work in place.
  alg->SolveD(alg, w, w, stdout);
  alg->SolveLt(alg, w, x);
  // The residual is taken against S without the regularisation, so the bound leaves room for the
  // 1e-8 shift.
  EXPECT_LT(maxAbsDiff(sparsetest::mult(S, sparsetest::values(x)), b), 1e-7);
  // Pivots: negative for the primal rows, positive for the dual ones.
  alg->GetCholDiag(alg, w);
  std::vector<double> dg = sparsetest::values(w);
  // Equality of the two conditions checks both directions: the first n pivots must be negative and
  // none of the later ones may be.
  for (int i = 0; i < N; ++i) EXPECT_EQ(dg[i] < 0, i < n);
  for (Vector* v : {p, q, r, w, x}) FreeVector(v);
  FreeAlgebraAlg(alg);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DenseSchurMatrix,
                         ::testing::Values(std::make_pair(0, 1), std::make_pair(1, 0), std::make_pair(3, 4),
                                           std::make_pair(0, 30), std::make_pair(12, 7)));

TEST(DenseSchurMatrixDeath, PositiveDefiniteModeIsRefused) {
  auto posdef = [] {
    DenseMatrix* M = NewDenseAugMatrix(2, 2, 0, "S");
    // The mode is switched before the algebra is made, since building the algebra is the step
    // expected to exit.
    M->MtxType = PosDef_type;
    NewAlgMatDense(M, "S");
  };
  TARN_EXPECT_EXIT(posdef(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
