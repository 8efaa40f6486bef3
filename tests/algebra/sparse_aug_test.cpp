// Sparse augmented system: analysis, assembly, factorisation and solves
// checked against dense assemblies of the (regularised) system built here;
// products and queries against the dense matrix the system stands for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "algebra/MatrixSparseAug.h"
#include "algebra/MatrixSparseSimple.h"
#include "sparse_test_util.h"
#include "support/tarn_death.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"

using namespace svmtarn;

using namespace sparsetest;

namespace {

// Hessian with a symmetric pattern and a dominant positive diagonal (so that
// -Q - Θ⁻¹ is negative definite).
Dense randomPsd(int n, double density, std::mt19937& g) {
  Dense Q = randomSymmetric(n, density, g);
  for (int j = 0; j < n; ++j) {
    // Starting at 0.1 instead of zero puts each diagonal 0.1 above the sum of the other magnitudes
    // in its column: off-diagonals 0.5 and -0.25 give 0.85, and an otherwise empty column gives
    // 0.1. A symmetric matrix with that strict dominance is positive definite.
    double s = 0.1;
    for (int i = 0; i < n; ++i)
      if (i != j) s += std::abs(Q(i, j));
    Q(j, j) = s;
  }
  return Q;
}

// Holds one system twice: as dense copies Ad and Qd, from which the tests form reference values,
// and as sparse algebras joined in Aug. The usual order is assemble, then ComputeCholesky, then K
// with the regularisation, since K reads what the factorisation wrote to preg and dreg.
struct AugSys {
  Dense Ad, Qd;
  Algebra* A;
  Algebra* Q;
  Algebra* Aug;
  Vector *theta, *dual, *preg, *dreg, *x, *y;
  int n, m;

  AugSys(const Dense& a, const Dense& q) : Ad(a), Qd(q), n(a.cols), m(a.rows) {
    A = NewSparseSimpleAlgebra(makeSparse(Ad, "A"));
    Q = NewSparseSimpleAlgebra(makeSparse(Qd, "Q"));
    Aug = InitAlgebrasNew(A, Q);
    theta = NewVector(A->Tcol, "theta");
    preg = NewVector(A->Tcol, "preg");
    dual = NewVector(A->Trow, "dual");
    dreg = NewVector(A->Trow, "dreg");
    x = NewVector(Aug->Tcol, "x");
    y = NewVector(Aug->Trow, "y");
  }
  ~AugSys() {
    // The vectors are laid out on the trees of A and Aug, so they are released before the
    // algebras.
    for (Vector* v : {theta, preg, dual, dreg, x, y}) FreeVector(v);
    FreeAlgebraAlg(Aug);
    FreeAlgebraAlg(A);
    FreeAlgebraAlg(Q);
  }
  SparseAugMatrix* rec() { return static_cast<SparseAugMatrix*>(Aug->Matrix); }

  // K = [-s Q - Θ⁻¹, Aᵀ; A, R] (R = dual vector or 0), then minus/plus the
  // reported regularisation when `regularised`.
  Dense K(const std::vector<double>& th, const std::vector<double>* dv, double s, bool regularised) {
    Dense K(n + m, n + m);
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) K(i, j) = -s * Qd(i, j);
      // The 1e-24 repeats the shift used by the assembly. For θ = 0.5 the sum rounds back to 0.5
      // and the term is exactly -2, so it makes a difference only for θ close to 1e-24 itself.
      K(j, j) -= 1.0 / (th[j] + 1e-24);
      for (int r = 0; r < m; ++r) K(n + r, j) = K(j, n + r) = Ad(r, j);
    }
    for (int r = 0; r < m; ++r) K(n + r, n + r) = dv ? (*dv)[r] : 0.0;
    // The signs differ because the pivots do: primal pivots are negative and dual ones positive,
    // so subtracting on the first n diagonals and adding on the last m moves both kinds away from
    // zero.
    if (regularised) {
      std::vector<double> pr = values(preg), dr = values(dreg);
      for (int j = 0; j < n; ++j) K(j, j) -= pr[j];
      for (int r = 0; r < m; ++r) K(n + r, n + r) += dr[r];
    }
    return K;
  }

  void assemble(const std::vector<double>& th, const std::vector<double>* dv, double s) {
    fill(theta, th);
    if (dv) fill(dual, *dv);
    // Without dv a null pointer is passed instead of the vector dual, so values left in dual by an
    // earlier assembly cannot enter the system.
    Aug->AddAugmentedSystemDiag(Aug, s, theta, dv ? dual : nullptr);
  }
};

double maxAbsResidual(const Dense& K, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> Kx = mult(K, x);
  double r = 0;
  for (size_t i = 0; i < b.size(); ++i) r = std::max(r, std::abs(Kx[i] - b[i]));
  return r;
}

std::vector<double> positive(int n, std::mt19937& g, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& t : v) t = u(g);
  return v;
}

// Dense L (unit diagonal) and D from the factor storage (1-based after the factorisation).
void factorToDense(SparseAugMatrix* M, Dense& L, std::vector<double>& D) {
  SparseMatrix* F = M->MAug;
  const int N = M->Chol->nm;
  L = Dense(N, N);
  for (int k = 0; k < N; ++k) L(k, k) = 1.0;
  // Column starts and row numbers carry the same offset, so subtracting startnb from both reads
  // the storage in either numbering: with b = 1, a column start of 1 is slot 0 and a row number of
  // 3 is row 2.
  const int b = F->startnb;
  // The end of a column is taken from the start of the next one. This needs an entry col_beg[N]
  // for the last column and columns stored without gaps between them.
  for (int k = 0; k < N; ++k)
    for (int p = F->col_beg[k] - b; p < F->col_beg[k + 1] - b; ++p) L(F->row_nbs[p] - b, k) = F->element[p];
  // D and the rows of L are in elimination order: D[k] belongs to original unknown perm[k], so
  // callers compare through perm or invp.
  D = M->Chol->ldiag;
}

}  // namespace

// The parameters are, in order, the primal size n, the dual size m, the density of both A and Q,
// and the seed of the generator.
class SparseAugRandom : public testing::TestWithParam<std::tuple<int, int, double, unsigned>> {};

// Checks the symbolic analysis once, against a fill pattern worked out by brute force, then runs
// two numeric rounds on that same analysis. Each round assembles afresh before factorising. The
// second round also compares the whole, split and sparse solves with one another.
TEST_P(SparseAugRandom, FactorisesAndSolvesTheRegularisedSystem) {
  auto [n, m, density, seed] = GetParam();
  std::mt19937 g(seed);
  AugSys S(randomDense(m, n, density, g), randomPsd(n, density, g));
  SparseAugMatrix* M = S.rec();
  const int N = n + m;

  // Analysis: the stored pattern is exactly the fill pattern of the permuted K.
  SparseMatrix* F = M->MAug;
  EXPECT_EQ(F->startnb, 0);
  // At least 99 percent of the reserved room must be in use: 99 entries of 100 pass, 98 fail.
  // Multiplying instead of dividing keeps the test exact, and the cast keeps the products from
  // overflowing an int.
  EXPECT_GE((long long)F->nb_el * 100, (long long)F->max_nb_el * 99);
  std::vector<int> perm = M->Chol->perm, invp = M->Chol->invp;
  // perm[k] is the original unknown eliminated at step k and invp[i] is the step at which unknown
  // i is eliminated. The pattern below is built in step numbers, so every original index goes
  // through invp.
  for (int k = 0; k < N; ++k) EXPECT_EQ(invp[perm[k]], k);
  std::vector<std::vector<char>> pat(N, std::vector<char>(N, 0));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i)
      if (i != j && S.Qd(i, j) != 0) pat[invp[i]][invp[j]] = 1;
    for (int r = 0; r < m; ++r)
      if (S.Ad(r, j) != 0) pat[invp[n + r]][invp[j]] = pat[invp[j]][invp[n + r]] = 1;
  }
  // Eliminating step k couples all its later neighbours with each other: if 0 touches 2 and 5,
  // then (5, 2) becomes an entry too. The steps must run in ascending order, because fill made at
  // one step takes part in the later ones.
  for (int k = 0; k < N; ++k)
    for (int i = k + 1; i < N; ++i)
      if (pat[i][k])
        for (int j = k + 1; j < N; ++j)
          if (pat[j][k]) pat[i][j] = pat[j][i] = 1;
  for (int k = 0; k < N; ++k) {
    std::vector<int> expect;
    for (int i = k + 1; i < N; ++i)
      if (pat[i][k]) expect.push_back(i);
    // The vectors are compared element by element, so the row numbers of a column must be
    // ascending as well as complete. The offset can be ignored here because startnb is still 0
    // before the factorisation.
    std::vector<int> got(F->row_nbs.begin() + F->col_beg[k],
                         F->row_nbs.begin() + F->col_beg[k] + F->col_len[k]);
    EXPECT_EQ(got, expect) << "column " << k;
    if (k + 1 < N) {
      EXPECT_EQ(F->col_beg[k + 1], F->col_beg[k] + F->col_len[k]);
    }
  }
  // Dense trailing block: columns from idnsrw on are full.
  const int idn = M->Chol->idnsrw;
  // idnsrw counts from 1, hence the start at idn - 1. A full column k has an entry in each of the
  // N - 1 - k rows below its diagonal.
  for (int k = idn - 1; k < N; ++k) EXPECT_EQ(F->col_len[k], N - 1 - k);
  // The column just before the block must not be full, or the block could have started earlier.
  // With N = 17 and idn = 10 that is column 8, which would hold 17 - 10 + 1 = 8 entries if it were
  // full.
  if (idn >= 2) {
    EXPECT_NE(F->col_len[idn - 2], N - idn + 1);
  }

  // Two iterations with different diagonals (the first without a dual
  // diagonal): factor identity and solve residual.
  for (int it = 0; it < 2; ++it) {
    std::vector<double> th = positive(n, g, 0.1, 2.0), dv = positive(m, g, 0.5, 1.0);
    const double s = it == 0 ? 1.0 : 0.5;
    S.assemble(th, it == 0 ? nullptr : &dv, s);
    // The last argument is the primal regularisation, reported back in preg for each primal pivot;
    // the dual amount comes from settings.ro_reg and is reported in dreg.
    S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
    std::vector<double> pr = values(S.preg), dr = values(S.dreg);
    for (double v : pr) EXPECT_DOUBLE_EQ(v, 1e-8);
    for (double v : dr) EXPECT_DOUBLE_EQ(v, S.Aug->settings.ro_reg);

    // Built only after the factorisation, because the regularised form reads preg and dreg, which
    // ComputeCholesky has just filled.
    Dense K = S.K(th, it == 0 ? nullptr : &dv, s, true);
    Dense L;
    std::vector<double> D;
    factorToDense(M, L, D);
    double scale = 0;
    for (double v : K.a) scale = std::max(scale, std::abs(v));
    // Without a dual diagonal the dual pivots may be as small as the dual
    // regularisation, so rounding is measured against |L| |D| |L|ᵀ.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        // L(j, k) is zero for k > j, so the sum can stop at j. The product reproduces the permuted
        // matrix, which is why position (i, j) is compared with K at (perm[i], perm[j]).
        double ldl = 0, mag = 0;
        for (int k = 0; k <= j; ++k) {
          ldl += L(i, k) * D[k] * L(j, k);
          mag += std::abs(L(i, k) * D[k] * L(j, k));
        }
        EXPECT_NEAR(ldl, K(perm[i], perm[j]), 1e-14 * (mag + scale)) << i << "," << j;
      }
    if (it == 0) continue;  // the solve residual is checked on the well-conditioned system

    std::vector<double> b = randomVec(N, g);
    fill(S.x, b);
    S.Aug->SolveCholesky(S.Aug, S.x, S.y, stdout);
    std::vector<double> sol = values(S.y);
    double xmax = 1;
    for (double v : sol) xmax = std::max(xmax, std::abs(v));
    EXPECT_LT(maxAbsResidual(K, sol, b), 1e-9 * scale * xmax);

    // L, D, Lᵀ one at a time reproduce the whole solve; D is the factor's.
    Vector* t = NewVector(S.Aug->Tcol, "t");
    // S.x still holds b, since the whole solve wrote its result to S.y. The diagonal and
    // transposed steps then work in place on t.
    S.Aug->SolveL(S.Aug, S.x, t, stdout);
    S.Aug->SolveD(S.Aug, t, t, stdout);
    S.Aug->SolveLt(S.Aug, t, t);
    std::vector<double> sol2 = values(t);
    for (int i = 0; i < N; ++i) EXPECT_NEAR(sol2[i], sol[i], 1e-12 * xmax);
    // GetCholDiag returns the pivots in the order of the original unknowns, so entry i must equal
    // D at position invp[i]. The values are copies, hence the exact comparison.
    S.Aug->GetCholDiag(S.Aug, t);
    std::vector<double> cd = values(t);
    for (int i = 0; i < N; ++i) EXPECT_EQ(cd[i], D[invp[i]]);

    // Sparse forward solve agrees with the dense one.
    StrSparseVector* rs = NewStrSparseVector(S.Aug->Tcol);
    StrSparseVector* ss = NewStrSparseVector(S.Aug->Tcol);
    SparseVector* r0 = rs->subvectors[rs->node->index]->sparse;
    SparseVector* s0 = ss->subvectors[ss->node->index]->sparse;
    std::vector<double> bs(N, 0.0);
    // N is at least 16 in the shapes used, so these are three different positions in ascending
    // order. Slot 1 therefore holds N / 2, which the check after the solve relies on.
    for (int i : {0, N / 2, N - 1}) {
      bs[i] = 1.0 + i;
      r0->indices[r0->nb_entries] = i;
      r0->entries[r0->nb_entries++] = bs[i];
    }
    S.Aug->SolveSparseL(S.Aug, rs, ss);
    EXPECT_EQ(r0->indices[1], N / 2);  // right-hand side indices restored
    fill(S.x, bs);
    S.Aug->SolveL(S.Aug, S.x, t, stdout);
    // The sparse result may list its entries in any order, so it is scattered into a zero vector
    // before the comparison; an entry missing from the list then counts as zero.
    std::vector<double> dense = values(t), scattered(N, 0.0);
    for (int k = 0; k < s0->nb_entries; ++k) scattered[s0->indices[k]] = s0->entries[k];
    for (int i = 0; i < N; ++i) EXPECT_NEAR(scattered[i], dense[i], 1e-9 * (1 + std::abs(dense[i])));
    // D on a window of the sparse vector.
    S.Aug->SolveSparseD(S.Aug, rs, ss, 1, N - 1);
    ASSERT_EQ(s0->nb_entries, 2);
    EXPECT_EQ(s0->indices[0], N / 2);
    EXPECT_DOUBLE_EQ(s0->entries[0], bs[N / 2] / D[invp[N / 2]]);
    FreeStrSparseVector(rs);
    FreeStrSparseVector(ss);
    FreeVector(t);
  }
}

// The last shape has more constraints than variables: with 20 rows and 5 columns A has rank at
// most 5, so without a dual diagonal K is singular and only the dual regularisation lets the first
// round factorise.
INSTANTIATE_TEST_SUITE_P(Shapes, SparseAugRandom,
                         testing::Values(std::make_tuple(12, 5, 0.3, 1u), std::make_tuple(30, 12, 0.1, 2u),
                                         std::make_tuple(8, 8, 0.6, 3u), std::make_tuple(40, 3, 0.05, 4u),
                                         std::make_tuple(5, 20, 0.4, 5u)));

TEST(SparseAug, ConstraintRecordWithUnusedRoom) {
  // A record made with memory whose owner left room unused: the analysis
  // sizes the factor from the stored entries, so every pass fits.
  std::mt19937 g(31);
  const int n = 20, m = 8;
  Dense Ad = randomDense(m, n, 0.2, g), Qd = randomPsd(n, 0.1, g);
  SparseMatrix* MA = makeSparse(Ad, "A");
  // The 50 extra slots are counted in nb_el but belong to no column, as col_beg and col_len stay
  // as they were. Sizes taken from nb_el and from the column lengths therefore differ by 50.
  MA->nb_el += 50;
  MA->max_nb_el += 50;
  MA->element.resize(MA->max_nb_el, 0.0);
  MA->row_nbs.resize(MA->max_nb_el, 0);
  Algebra* A = NewSparseSimpleAlgebra(MA);
  Algebra* Q = NewSparseSimpleAlgebra(makeSparse(Qd, "Q"));
  Algebra* Aug = InitAlgebrasNew(A, Q);
  auto* M = static_cast<SparseAugMatrix*>(Aug->Matrix);
  EXPECT_GE((long long)M->MAug->nb_el * 100, (long long)M->MAug->max_nb_el * 99);
  Vector* theta = NewVector(A->Tcol, "theta");
  Vector* b = NewVector(Aug->Tcol, "b");
  Vector* x = NewVector(Aug->Tcol, "x");
  std::vector<double> th = positive(n, g, 0.5, 1.0), bv = randomVec(n + m, g);
  fill(theta, th);
  fill(b, bv);
  Vector* dual = NewVector(A->Trow, "dual");
  std::vector<double> dv = positive(m, g, 0.5, 1.0);
  fill(dual, dv);
  Aug->AddAugmentedSystemDiag(Aug, 1.0, theta, dual);
  // No vectors are given to receive the regularisation, so the dual amounts are read from the
  // factor record below. The primal amount is passed as zero, and K gets none.
  Aug->ComputeCholesky(Aug, stdout, nullptr, nullptr, 0.0);
  Aug->SolveCholesky(Aug, b, x, stdout);
  // K with the dual regularisation added at every dual pivot.
  Dense K(n + m, n + m);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) K(i, j) = -Qd(i, j);
    K(j, j) -= 1.0 / (th[j] + 1e-24);
    for (int r = 0; r < m; ++r) K(n + r, j) = K(j, n + r) = Ad(r, j);
  }
  // pdreg is kept in elimination order, so the amount for dual row r is found at invp[n + r].
  for (int r = 0; r < m; ++r) K(n + r, n + r) = dv[r] + M->Chol->pdreg[M->Chol->invp[n + r]];
  EXPECT_LT(maxAbsResidual(K, values(x), bv), 1e-12);
  for (Vector* v : {theta, b, x, dual}) FreeVector(v);
  FreeAlgebraAlg(Aug);
  for (Algebra* a : {A, Q}) FreeAlgebraAlg(a);
}

TEST(SparseAug, ProductsAndQueriesMatchTheDenseMatrix) {
  std::mt19937 g(9);
  const int n = 9, m = 4;
  // The products and queries never factorise, so any symmetric Q will do and its diagonal need not
  // dominate; stored and absent diagonals can both occur.
  AugSys S(randomDense(m, n, 0.4, g), randomSymmetric(n, 0.3, g));
  std::vector<double> th = positive(n, g, 0.5, 1.5), dv = positive(m, g, 0.1, 1.0);
  S.assemble(th, &dv, 1.0);
  // M = [-Q + diag, Aᵀ; A, dual_diag] with diag = -1/(θ + 1e-24): K with s = 1.
  Dense Md = S.K(th, &dv, 1.0, false);
  const int N = n + m;
  for (double alpha : {1.0, -0.5})
    for (int add : {0, 1}) {
      std::vector<double> xv = randomVec(N, g), y0 = randomVec(N, g);
      fill(S.x, xv);
      fill(S.y, y0);
      MatrixTimesVectAlg(S.Aug, S.x, S.y, add, alpha);
      std::vector<double> ref = mult(Md, xv), got = values(S.y);
      for (int i = 0; i < N; ++i) EXPECT_NEAR(got[i], alpha * ref[i] + (add ? y0[i] : 0.0), 1e-12);
      // The two vectors swap roles: S.y now holds the operand and S.x the old result. This works
      // because the system is square.
      fill(S.y, xv);
      fill(S.x, y0);
      MatrixTransTimesVectAlg(S.Aug, S.y, S.x, add, alpha);
      ref = mult(Md, xv, true);
      got = values(S.x);
      for (int i = 0; i < N; ++i) EXPECT_NEAR(got[i], alpha * ref[i] + (add ? y0[i] : 0.0), 1e-12);
    }

  void* R = S.Aug->Matrix;
  std::vector<int> idx(2 * N);
  std::vector<double> val(2 * N);
  for (int j = 0; j < N; ++j) {
    // Dense column and row.
    ZeroVector(S.y);
    S.Aug->GetColumn(R, j, S.y);
    std::vector<double> col = values(S.y);
    ZeroVector(S.x);
    S.Aug->GetRow(R, j, S.x);
    std::vector<double> row = values(S.x);
    int count = 0;
    S.Aug->GetSparseColumn(R, j, 0, &count, idx.data(), val.data());
    std::vector<double> scol(N, 0.0);
    // Adding instead of assigning exposes an index listed twice: its values sum up and miss the
    // reference, while an assignment would hide the repeat.
    for (int k = 0; k < count; ++k) scol[idx[k]] += val[k];
    int rcount = 0;
    S.Aug->GetSparseRow(R, j, 0, &rcount, idx.data(), val.data());
    std::vector<double> srow(N, 0.0);
    for (int k = 0; k < rcount; ++k) srow[idx[k]] += val[k];
    int stored = 0;
    for (int i = 0; i < N; ++i) {
      EXPECT_NEAR(col[i], Md(i, j), 1e-15);
      EXPECT_NEAR(row[i], Md(j, i), 1e-15);
      EXPECT_NEAR(scol[i], Md(i, j), 1e-15);
      EXPECT_NEAR(srow[i], Md(j, i), 1e-15);
      // Only off-diagonal entries are counted here. A primal diagonal of Md is nonzero even where
      // Q stores none, so looking at its value could not tell the two cases apart.
      if (i != j && Md(i, j) != 0) ++stored;
    }
    // Counts: stored entries of Q and A (a stored Q diagonal counts, diag does
    // not), +1 for the dual diagonal.
    int expect = stored + (j < n ? (S.Qd(j, j) != 0 ? 1 : 0) : 1);
    EXPECT_EQ(S.Aug->CountNzCol(R, j), expect) << j;
    EXPECT_EQ(S.Aug->CountNzRow(R, j), expect) << j;
  }
}

TEST(SparseAug, SparseColumnPlacesAMissingDiagonalAfterTheFirstEntryBelow) {
  const int n = 5, m = 2, j = 2;
  Dense Q(n, n), A(m, n);
  Q(1, 2) = Q(2, 1) = 0.5;
  Q(4, 2) = Q(2, 4) = 0.25;
  // Column 2 is the one column of Q without a stored diagonal, so its diagonal value has to come
  // from θ alone.
  for (int k : {0, 1, 3, 4}) Q(k, k) = 3.0;
  A(1, j) = 7.0;
  AugSys S(A, Q);
  std::vector<double> th(n, 0.5);
  S.assemble(th, nullptr, 1.0);
  int idx[8], count = 0;
  double val[8];
  // The 100 is added to each row index written. Rows 1 and 4 of Q give 101 and 104, the diagonal
  // gives 102, and row 1 of A sits at 5 + 1 = 6 and gives 106. The output is thus not sorted by
  // row.
  S.Aug->GetSparseColumn(S.Aug->Matrix, j, 100, &count, idx, val);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(idx[0], 101);
  EXPECT_EQ(idx[1], 104);
  EXPECT_EQ(idx[2], 102);
  EXPECT_EQ(idx[3], 100 + n + 1);
  EXPECT_DOUBLE_EQ(val[0], -0.5);
  EXPECT_DOUBLE_EQ(val[2], -1.0 / (0.5 + 1e-24));
  EXPECT_DOUBLE_EQ(val[3], 7.0);
  // The count covers stored entries only: two from Q and one from A. The diagonal made from θ is
  // written by GetSparseColumn but not counted, so four entries come out against a count of three.
  EXPECT_EQ(S.Aug->CountNzCol(S.Aug->Matrix, j), 3);
}

TEST(SparseAug, OneByOneSystem) {
  Dense A(1, 1), Q(1, 1);
  A(0, 0) = 2.0;
  Q(0, 0) = 0.5;
  AugSys S(A, Q);
  SparseAugMatrix* M = S.rec();
  EXPECT_EQ(M->MAug->nb_el, 1);
  EXPECT_EQ(M->Chol->idnsrw, 1);
  S.assemble({1.0}, nullptr, 1.0);
  const int kp = M->Chol->invp[0], kd = M->Chol->invp[1];
  // The assembled primal diagonal is -0.5 - 1/1 = -1.5. The dual diagonal is zero because no dual
  // vector was given, and the single entry off the diagonal is A's 2 whichever unknown comes
  // first.
  EXPECT_NEAR(M->Chol->ldiag[kp], -1.5, 1e-15);
  EXPECT_EQ(M->Chol->ldiag[kd], 0.0);
  EXPECT_EQ(M->MAug->element[0], 2.0);
  S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
  EXPECT_DOUBLE_EQ(values(S.dreg)[0], S.Aug->settings.ro_reg);
  // The signs hold in either elimination order. With the primal first, the dual pivot is 4 / 1.5,
  // about 2.67, plus the regularisation. With the dual first, its pivot is the regularisation
  // alone and the primal pivot drops further below -1.5.
  EXPECT_GT(M->Chol->ldiag[kd], 0.0);  // the dual pivot is positive
  EXPECT_LT(M->Chol->ldiag[kp], 0.0);
}

TEST(SparseAug, ZeroRightHandSideAndEmptySparseSolve) {
  std::mt19937 g(4);
  AugSys S(randomDense(3, 4, 0.5, g), randomPsd(4, 0.5, g));
  S.assemble(positive(4, g, 0.5, 1.0), nullptr, 1.0);
  S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
  fill(S.x, randomVec(7, g));
  fill(S.y, randomVec(7, g));
  // The mark is set over random values on purpose: exact zeros in the result show that the solve
  // follows the mark and not the stored numbers, and that it overwrites the old contents of S.y.
  root(S.x)->is_zero = 1;
  S.Aug->SolveL(S.Aug, S.x, S.y, stdout);
  for (double v : values(S.y)) EXPECT_EQ(v, 0.0);
  S.Aug->SolveLt(S.Aug, S.x, S.y);
  for (double v : values(S.y)) EXPECT_EQ(v, 0.0);

  StrSparseVector* rs = NewStrSparseVector(S.Aug->Tcol);
  StrSparseVector* ss = NewStrSparseVector(S.Aug->Tcol);
  SparseVector* s0 = ss->subvectors[ss->node->index]->sparse;
  // A stale count is planted in the result, so that an empty right-hand side has to reset it to
  // zero and not merely leave it alone.
  s0->nb_entries = 3;
  S.Aug->SolveSparseL(S.Aug, rs, ss);
  EXPECT_EQ(s0->nb_entries, 0);
  FreeStrSparseVector(rs);
  FreeStrSparseVector(ss);
}

namespace {

// Records for the sparse Schur complement form: A, Q and Q2 with symmetric
// patterns; the upper triangles of `lowerOnly` copies hold stored zeros.
SparseMatrix* patternCopy(const Dense& D, bool lowerOnly, const char* name) {
  // Entries above the diagonal are set to zero but stay in the record, so the pattern is the same
  // as in the full copy and both lead to the same elimination order.
  SparseMatrix* M = makeSparse(D, name);
  if (lowerOnly)
    for (int j = 0; j < M->nb_col; ++j)
      for (int p = M->col_beg[j]; p < M->col_beg[j] + M->col_len[j]; ++p)
        if (M->row_nbs[p] < j) M->element[p] = 0.0;
  return M;
}

struct SchurLike {
  SparseMatrix *MA, *MQ, *MQ2, *MAug;
  CholeskyData* C;
  SchurLike(const Dense& A, const Dense& Q, const Dense& Q2, bool lowerOnly) {
    MA = makeSparse(A, "A");
    MQ = patternCopy(Q, lowerOnly, "Q");
    MQ2 = patternCopy(Q2, lowerOnly, "Q2");
    const int N = A.rows + A.cols;
    // The room for one entry is only a start; preprocessAug gives the record the size and pattern
    // of the factor.
    MAug = NewSparseMatrix(N, N, 1, "S");
    C = NewChol(MA);
    preprocessAug(MA, MQ, MQ2, MAug, C->perm.data(), C->invp.data(), &C->idnsrw, nullptr, nullptr);
  }
  ~SchurLike() {
    for (SparseMatrix* M : {MA, MQ, MQ2, MAug}) FreeSparseMatrix(M);
    FreeChol(C);
  }
};

}  // namespace

TEST(SparseAug, MirrorAssemblyEqualsTheSymmetricOne) {
  std::mt19937 g(21);
  const int n = 10, m = 6, N = n + m;
  Dense A = randomDense(m, n, 0.3, g), Q = randomPsd(n, 0.3, g), Q2 = randomPsd(m, 0.4, g);
  SchurLike full(A, Q, Q2, false), lower(A, Q, Q2, true);
  // The entry arrays below are compared slot by slot, which means something only when both systems
  // are eliminated in the same order.
  ASSERT_EQ(full.C->perm, lower.C->perm);
  std::vector<double> th = positive(n, g, 0.2, 1.0);
  computeAug(full.MA, full.MQ, full.MQ2, full.MAug, full.C->perm.data(), full.C->invp.data(),
             full.C->ldiag.data(), th.data(), nullptr, -1.0, 0);
  // With the last argument 1, values below the diagonal also stand for those above it. If unknowns
  // 3 and 1 land at positions 2 and 7, the factor's slot (7, 2) asks for Q(1, 3), a stored zero
  // here, and the value of Q(3, 1) must be used.
  computeAug(lower.MA, lower.MQ, lower.MQ2, lower.MAug, lower.C->perm.data(), lower.C->invp.data(),
             lower.C->ldiag.data(), th.data(), nullptr, -1.0, 1);
  EXPECT_EQ(full.MAug->element, lower.MAug->element);
  EXPECT_EQ(full.C->ldiag, lower.C->ldiag);

  // The assembly is K = [Q - Θ⁻¹, Aᵀ; A, Q2] (s = -1) in the permuted lower triangle.
  Dense K(N, N);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) K(i, j) = Q(i, j);
    K(j, j) -= 1.0 / (th[j] + 1e-24);
    for (int r = 0; r < m; ++r) K(n + r, j) = K(j, n + r) = A(r, j);
  }
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) K(n + r, n + c) = Q2(r, c);
  const std::vector<int>& perm = full.C->perm;
  Dense P(N, N);
  for (int k = 0; k < N; ++k) {
    P(k, k) = full.C->ldiag[k];
    for (int p = full.MAug->col_beg[k]; p < full.MAug->col_beg[k] + full.MAug->col_len[k]; ++p)
      P(full.MAug->row_nbs[p], k) = full.MAug->element[p];
  }
  for (int k = 0; k < N; ++k)
    for (int i = k; i < N; ++i) EXPECT_DOUBLE_EQ(P(i, k), K(perm[i], perm[k])) << i << "," << k;

  // Without the mirror the stored zeros above the diagonals are assembled as they are.
  computeAug(lower.MA, lower.MQ, lower.MQ2, lower.MAug, lower.C->perm.data(), lower.C->invp.data(),
             lower.C->ldiag.data(), th.data(), nullptr, -1.0, 0);
  EXPECT_NE(full.MAug->element, lower.MAug->element);
}

TEST(SparseAug, SchurFormWithDualBlockFactorises) {
  std::mt19937 g(8);
  const int n = 7, m = 5;
  Dense A = randomDense(m, n, 0.4, g), Q = randomPsd(n, 0.3, g), Q2 = randomPsd(m, 0.5, g);
  // An algebra around the records, as the bordered factorisation builds it.
  Algebra* Aa = NewSparseSimpleAlgebra(makeSparse(A, "SA"));
  Algebra* Qa = NewSparseSimpleAlgebra(makeSparse(Q, "SQ"));
  Algebra* Q2a = NewSparseSimpleAlgebra(makeSparse(Q2, "SB"));
  Algebra* Sys = SparseMakeAugmentedSystemNoMem(Aa, Qa);
  SparseAugMatrix* M = static_cast<SparseAugMatrix*>(Sys->Matrix);
  M->Q2 = Q2a;
  // The record now owns A, Q and Q2, so the single free of Sys at the end releases all three and
  // none may be freed separately.
  M->own_blocks = 1;
  M->MAug = NewSparseMatrix(n + m, n + m, 1, "S");
  M->Chol = NewChol(static_cast<SparseMatrix*>(Aa->Matrix));
  preprocessAug(static_cast<SparseMatrix*>(Aa->Matrix), static_cast<SparseMatrix*>(Qa->Matrix),
                static_cast<SparseMatrix*>(Q2a->Matrix), M->MAug, M->Chol->perm.data(), M->Chol->invp.data(),
                &M->Chol->idnsrw, nullptr, nullptr);
  // This system does not go through InitAlgebrasNew, so its structure and index trees are set up
  // by hand before the numeric steps.
  Sys->SetStructure(Sys, 0, 0, nullptr, nullptr, 0);
  LeavesAreLocalTree(Sys->Tcol, nullptr);
  SetIndexTree(Sys->Tcol);
  std::vector<double> th = positive(n, g, 0.2, 1.0);
  // Primal block Q - Θ⁻¹ must be negative: take θ small enough.
  for (double& t : th) t *= 0.01;
  computeAug(static_cast<SparseMatrix*>(Aa->Matrix), static_cast<SparseMatrix*>(Qa->Matrix),
             static_cast<SparseMatrix*>(Q2a->Matrix), M->MAug, M->Chol->perm.data(), M->Chol->invp.data(),
             M->Chol->ldiag.data(), th.data(), nullptr, -1.0, 1);
  Sys->ComputeCholesky(Sys, stdout, nullptr, nullptr, 0.0);
  Dense L;
  std::vector<double> D;
  factorToDense(M, L, D);
  const int N = n + m;
  Dense K(N, N);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) K(i, j) = Q(i, j);
    // pdreg is read for primal and dual pivots alike, as no vectors were passed to report it. It
    // is subtracted here and added on the dual diagonal below.
    K(j, j) -= 1.0 / (th[j] + 1e-24) + M->Chol->pdreg[M->Chol->invp[j]];
    for (int r = 0; r < m; ++r) K(n + r, j) = K(j, n + r) = A(r, j);
  }
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) K(n + r, n + c) = Q2(r, c);
  for (int r = 0; r < m; ++r) K(n + r, n + r) += M->Chol->pdreg[M->Chol->invp[n + r]];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      double ldl = 0;
      for (int k = 0; k <= j; ++k) ldl += L(i, k) * D[k] * L(j, k);
      EXPECT_NEAR(ldl, K(M->Chol->perm[i], M->Chol->perm[j]), 1e-8);
    }
  FreeAlgebraAlg(Sys);  // owns its blocks and its trees
}

TEST(SparseAug, DualBlockProductKeepsTheConstraintTerm) {
  std::mt19937 g(6);
  const int n = 4, m = 3;
  Dense A = randomDense(m, n, 0.7, g), Q = randomPsd(n, 0.5, g), Q2 = randomPsd(m, 0.7, g);
  AugSys S(A, Q);
  S.rec()->Q2 = NewSparseSimpleAlgebra(makeSparse(Q2, "Q2"));
  // Q2 is attached after the system was initialised, so its trees have to be set up separately
  // before a product can use it.
  setUpTrees(S.rec()->Q2);
  std::vector<double> xv = randomVec(n + m, g);
  fill(S.x, xv);
  fill(S.y, randomVec(n + m, g));
  // Only the dual rows are compared, each against 2 (A x + Q2 z) with z the dual part of the
  // operand. Nothing has been assembled yet, so the θ part of the primal rows is not set.
  MatrixTimesVectAlg(S.Aug, S.x, S.y, 0, 2.0);
  std::vector<double> got = values(S.y);
  for (int r = 0; r < m; ++r) {
    double ref = 0;
    for (int j = 0; j < n; ++j) ref += A(r, j) * xv[j];
    for (int c = 0; c < m; ++c) ref += Q2(r, c) * xv[n + c];
    EXPECT_NEAR(got[n + r], 2.0 * ref, 1e-12);
  }
  // The diagonal slot assembles K without the dual-dual block.
  std::vector<double> th(n, 1.0), dv = {0.5, 0.25, 0.125};
  S.assemble(th, &dv, 1.0);
  for (int r = 0; r < m; ++r) EXPECT_EQ(S.rec()->Chol->ldiag[S.rec()->Chol->invp[n + r]], dv[r]);
  // Q2 is taken off the record and freed by hand, so the destructor of S no longer meets it when
  // it frees Aug.
  Algebra* q2 = S.rec()->Q2;
  S.rec()->Q2 = nullptr;
  FreeAlgebraAlg(q2);
}

TEST(SparseAug, AccumulatesAnotherSystem) {
  Dense A(2, 3), Q(3, 3);
  A(0, 1) = 1;
  A(1, 2) = 2;
  Q(0, 0) = 1;
  Q(2, 1) = Q(1, 2) = 3;
  Algebra* XA = NewSparseSimpleAlgebra(makeSparse(A, "xa"));
  Algebra* XQ = NewSparseSimpleAlgebra(makeSparse(Q, "xq"));
  Algebra* YA = NewSparseSimpleAlgebra(makeSparse(A, "ya"));
  Algebra* YQ = NewSparseSimpleAlgebra(makeSparse(Q, "yq"));
  SparseAugMatrix* X = NewSparseAugMatrixNoMem(XA, XQ, nullptr, "X");
  SparseAugMatrix* Y = NewSparseAugMatrixNoMem(YA, YQ, nullptr, "Y");
  X->own_blocks = Y->own_blocks = 1;
  X->diag = {1, 1, 1};
  Y->diag = {1, 2, 3};
  // Adds -2 times Y to X block by block, over equal patterns: Q(1, 2) becomes 3 - 6 = -3, A(1, 2)
  // becomes 2 - 4 = -2, and the third diagonal entry 1 - 6 = -5.
  AddSparseAugMatrix(X, Y, -2.0);
  Dense q = toDense(static_cast<SparseMatrix*>(XQ->Matrix)),
        a = toDense(static_cast<SparseMatrix*>(XA->Matrix));
  EXPECT_EQ(q(0, 0), -1);
  EXPECT_EQ(q(1, 2), -3);
  EXPECT_EQ(a(1, 2), -2);
  EXPECT_EQ(X->diag, (std::vector<double>{-1, -3, -5}));
  FreeSparseAugMatrix(X);
  FreeSparseAugMatrix(Y);
}

namespace {

// X has no third block while Y has one, so the sum has nowhere to put C and the call ends the
// program.
void addBorderedIntoPlain() {
  Dense A(2, 3), Q(3, 3), C(2, 3);
  Algebra* XA = NewSparseSimpleAlgebra(makeSparse(A, "xa"));
  Algebra* XQ = NewSparseSimpleAlgebra(makeSparse(Q, "xq"));
  Algebra* YC = NewSparseSimpleAlgebra(makeSparse(C, "yc"));
  SparseAugMatrix* X = NewSparseAugMatrixNoMem(XA, XQ, nullptr, "X");
  SparseAugMatrix* Y = NewSparseAugMatrixNoMem(XA, XQ, YC, "Y");
  AddSparseAugMatrix(X, Y, 1.0);
}

void smallTheta() {
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the report goes to standard output
  std::mt19937 g(1);
  AugSys S(randomDense(2, 3, 0.9, g), randomPsd(3, 0.5, g));
  S.assemble({1.0, 1e-30, 1.0}, nullptr, 1.0);
}

void factoriseTwice() {
  std::mt19937 g(1);
  AugSys S(randomDense(2, 3, 0.9, g), randomPsd(3, 0.5, g));
  S.assemble({1.0, 1.0, 1.0}, nullptr, 1.0);
  S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
  // The first factorisation leaves the storage numbered from 1. Without a new assembly in between,
  // the second call finds startnb at 1 and stops at its check.
  S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
}

void lowerOnlyHessian() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  // A Hessian stored by its lower triangle only: the adjacency of K needs
  // both triangles, more than the first estimate gives room for.
  Dense A(1, 3), Q(3, 3);
  // Three couplings, one from A and two from Q, need 3 x 2 = 6 places when listed from both sides.
  // The room reported is 4, which matches two Q entries plus twice the one A entry.
  A(0, 0) = 1;
  Q(1, 0) = Q(2, 1) = 1;
  SparseMatrix* MA = makeSparse(A, "a");
  SparseMatrix* MQ = makeSparse(Q, "q");
  SparseMatrix* MAug = NewSparseMatrix(4, 4, 1, "s");
  CholeskyData* C = NewChol(MA);
  preprocessAug(MA, MQ, nullptr, MAug, C->perm.data(), C->invp.data(), &C->idnsrw, nullptr, nullptr);
}

void unsymmetricFactorisation() {
  Algebra* B = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "B"));
  Algebra* C = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "C"));
  setUpTrees(B);
  setUpTrees(C);
  Algebra* Aug = SparseMakeAugmentedSystemUnsymNoMem(nullptr, B, C);
  Aug->ParProcess(Aug);
  // No factor record exists for a system built from B and C, so asking for its diagonal stops at
  // the check on Chol.
  Aug->AddAugmentedSystemDiag(Aug, 1.0, nullptr, nullptr);
}

}  // namespace

// Broken internal conditions exit with 255 and the text of the condition, while reports about the
// input data exit with 1 and a message of their own.
TEST(SparseAugDeath, FailureReports) {
  TARN_EXPECT_EXIT(unsymmetricFactorisation(), testing::ExitedWithCode(255),
                   "M->Chol != \\(\\(void \\*\\)0\\)");
  TARN_EXPECT_EXIT(addBorderedIntoPlain(), testing::ExitedWithCode(255), "A->B!=\\(\\(void \\*\\)0\\)");
  TARN_EXPECT_EXIT(smallTheta(), testing::ExitedWithCode(1),
                   "computeAug error: small theta\\[1\\]: 1\\.000000e-30\n");
  TARN_EXPECT_EXIT(factoriseTwice(), testing::ExitedWithCode(255), "m->startnb == 0");
  TARN_EXPECT_EXIT(
      lowerOnlyHessian(), testing::ExitedWithCode(1),
      "build_str_Aug error: increase space for nonz in Aug,\ncurrent maximum = 4, needed = 6.\n");
}

TEST(SparseAug, LargerRandomSystemSolves) {
  std::mt19937 g(77);
  const int n = 600, m = 250;
  // The densities give about three entries per column of A and one per column of Q, so the system
  // stays sparse at 850 unknowns. θ then spans a factor of 1000, which spreads the primal diagonal
  // widely.
  AugSys S(randomDense(m, n, 3.0 / m, g), randomPsd(n, 1.0 / n, g));
  std::vector<double> th = positive(n, g, 0.01, 10.0);
  S.assemble(th, nullptr, 1.0);
  S.Aug->ComputeCholesky(S.Aug, stdout, S.preg, S.dreg, 1e-8);
  std::vector<double> b = randomVec(n + m, g);
  fill(S.x, b);
  // The right-hand side is overwritten by the solution, so the residual is taken against the
  // separate copy b.
  S.Aug->SolveCholesky(S.Aug, S.x, S.x, stdout);  // in place
  Dense K = S.K(th, nullptr, 1.0, true);
  std::vector<double> sol = values(S.x);
  double xmax = 1, scale = 0;
  for (double v : sol) xmax = std::max(xmax, std::abs(v));
  for (double v : K.a) scale = std::max(scale, std::abs(v));
  EXPECT_LT(maxAbsResidual(K, sol, b), 1e-9 * scale * xmax);
}
