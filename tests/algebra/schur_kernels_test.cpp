// Kernels of the Schur-complement accumulation: dense panels against the
// direct sum, sparse outer products with their drop threshold, and a
// coupling block without entries.
#include <gtest/gtest.h>

#include <cmath>

#include "algebra/BlockDiagAlg.h"
#include "bordered_util.h"
#include "support/tarn_death.h"
#include "util/threads.h"

using namespace svmtarn;

using namespace bordtest;

namespace {

TEST(SchurKernels, DensePanelsEqualTheDirectSum) {
  // One point chunk (plain panel products, the last panel short), several
  // chunks of a few rows, and many rows with a diagonal of one sign (rank-k
  // updates) or of both signs; on one thread and on three (two where T has
  // too few rows for three), the columns of T shared between them.
  const struct {
    int h, n;
    double dlo, dhi;
  } cases[] = {{5, 600, -3.0, -0.5},    {5, 20000, -3.0, -0.5}, {70, 9000, -3.0, -0.5}, {70, 9000, -3.0, 3.0},
               {131, 9000, -3.0, -0.5}, {131, 9000, 0.5, 3.0},  {131, 9000, -3.0, 3.0}};
  for (int threads : {1, 3})
    for (const auto& c : cases) {
      setRunThreads(threads);
      const int h = c.h, n = c.n, ldt = h + 2;
      std::mt19937 g(12);
      std::uniform_real_distribution<double> u(-1.0, 1.0), d(c.dlo, c.dhi);
      std::vector<double> Bd(static_cast<size_t>(h) * n), diag(n), T(static_cast<size_t>(ldt) * h, 1.0),
          W(static_cast<size_t>(h) * 256);
      for (double& x : Bd) x = u(g);
      for (double& x : diag) {
        x = d(g);
        if (std::fabs(x) < 0.1) x = 0.1;
      }
      DenseOuterProdPanels(h, n, Bd.data(), diag.data(), T.data(), ldt, W.data());
      for (int j = 0; j < h; ++j)
        for (int i = j; i < h; ++i) {
          double s = 1.0;
          for (int k = 0; k < n; ++k)
            s += Bd[i + static_cast<size_t>(k) * h] * Bd[j + static_cast<size_t>(k) * h] / diag[k];
          ASSERT_NEAR(T[i + static_cast<size_t>(j) * ldt], s, 1e-11 * n)
              << h << " x " << n << " at " << i << "," << j << ", " << threads << " threads";
        }
      // Rows of T beyond h are not touched.
      for (int j = 0; j < h; ++j)
        for (int i = h; i < ldt; ++i) EXPECT_EQ(T[i + static_cast<size_t>(j) * ldt], 1.0);
    }
  setRunThreads(1);
}

TEST(SchurKernels, SparseOuterProductsFillTheLowerTriangleAboveTheThreshold) {
  // Two rows of V: row 0 = (2 at 0, 3 at 2, 1e-9 at 1), row 1 = (-1 at 1).
  std::vector<int> rstart{0, 3, 4}, idx{0, 1, 2, 1};
  std::vector<double> val{2.0, 1e-9, 3.0, -1.0};
  std::vector<double> pivots{4.0, -2.0};
  std::vector<int> invp{1, 0};  // row 0 sits at factor position 1, row 1 at 0
  std::vector<double> S(9, 0.0);
  double* rows[3] = {&S[0], &S[3], &S[6]};
  std::vector<int> sidx(3);
  std::vector<double> sval(3);
  OuterProdSparseVector(2, rstart.data(), idx.data(), val.data(), pivots.data(), invp.data(), sidx.data(),
                        sval.data(), rows);
  // Row 0 (pivot -2): entries 0 and 2 only; row 1 (pivot 4): entry 1.
  EXPECT_DOUBLE_EQ(S[0 * 3 + 0], -(2.0 * 2.0) / -2.0);
  EXPECT_DOUBLE_EQ(S[2 * 3 + 0], -(3.0 * 2.0) / -2.0);
  EXPECT_DOUBLE_EQ(S[2 * 3 + 2], -(3.0 * 3.0) / -2.0);
  EXPECT_DOUBLE_EQ(S[1 * 3 + 1], -(1.0) / 4.0);
  EXPECT_EQ(S[1 * 3 + 0], 0.0);  // the 1e-9 entry was dropped
  EXPECT_EQ(S[0 * 3 + 2], 0.0);  // upper triangle untouched
  EXPECT_EQ(S[2 * 3 + 1], 0.0);
}

TEST(SchurKernelsDeath, SchurWithoutRows) {
  std::vector<int> rstart{0, 0};
  TARN_EXPECT_EXIT(
      OuterProdSparseVector(1, rstart.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      ::testing::ExitedWithCode(255), "\\*c");
}

TEST(SchurKernels, CouplingBlockWithoutEntriesContributesNothing) {
  std::mt19937 g(31);
  Problem P;
  P.make({{false, 4, 2}, {false, 3, 1}}, 1, 2, g);
  P.Bi[1] = Dense(2, 3);  // block 1 is not coupled at all
  P.Ci[1] = Dense(1, 1);
  P.Bi[0] = Dense(2, 4);  // block 0 neither
  P.Ci[0] = Dense(2, 1);
  P.build();
  Vector* theta = NewVector(P.A->Tcol, "theta");
  Vector* p = NewVector(P.A->Tcol, "p");
  Vector* q = NewVector(P.A->Trow, "q");
  std::vector<double> th(P.A->nb_col, 1.5), du(P.A->nb_row, 0.0);
  setFlat(theta, th);
  P.Aug->AddAugmentedSystemDiag(P.Aug, 1.0, theta, nullptr);
  P.Aug->ComputeCholesky(P.Aug, stdout, p, q, 1e-10);
  // S is the regularised linking block itself.
  Dense K = P.regularised(P.assemble(th, du), flat(p), flat(q));
  Dense S = schurFromFactor(P.Aug);
  const int L0 = P.offsets()[P.nb];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(S(a, b), K(L0 + a, L0 + b), 1e-12);
  for (Vector* v : {theta, p, q}) FreeVector(v);
}

}  // namespace
