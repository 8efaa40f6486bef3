// A dense block that mirrors its leading columns (the last k columns the
// negatives of the first k, not stored) acts as the explicitly doubled block:
// its products against the doubled matrix by definition, and the bordered
// system's Schur complement, solve and products against the same system
// built on the doubled block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "algebra/BlockDiagAlg.h"
#include "bordered_util.h"

using namespace svmtarn;

using namespace bordtest;
using sparsetest::Dense;

namespace {

// The doubled matrix of S (rows x stored): S followed by −S's first k columns.
Dense doubled(const Dense& S, int k) {
  Dense D(S.rows, S.cols + k);
  for (int j = 0; j < S.cols; ++j)
    for (int i = 0; i < S.rows; ++i) D(i, j) = S(i, j);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < S.rows; ++i) D(i, S.cols + j) = -S(i, j);
  return D;
}

struct MirrorShape {
  const char* name;
  int rows, stored, mirror;
};

class MirroredProducts : public ::testing::TestWithParam<MirrorShape> {};

// alpha D x + (add ? y0 : 0) by definition.
std::vector<double> reference(const Dense& D, const std::vector<double>& x, const std::vector<double>& y0,
                              bool trans, int add, double alpha) {
  std::vector<double> out = sparsetest::mult(D, x, trans);
  for (size_t i = 0; i < out.size(); ++i) out[i] = alpha * out[i] + (add ? y0[i] : 0.0);
  return out;
}

double tolerance(const std::vector<double>& ref) { return 1e-12 * std::max(1.0, maxAbs(ref)) * 64; }

TEST_P(MirroredProducts, EqualThoseOfTheDoubledMatrix) {
  const MirrorShape& c = GetParam();
  std::mt19937 g(7);
  const Dense S = sparsetest::randomDense(c.rows, c.stored, 1.0, g);
  const Dense D = doubled(S, c.mirror);
  const int cols = c.stored + c.mirror;
  std::vector<double> values = S.a;
  DenseSimpleMatrix* M = NewDenseSimpleMatrixNoMem(c.rows, cols, copyFillin, "mirrored");
  M->nb_mirror = c.mirror;
  Algebra* A = NewDenseSimpleAlgebra(M);
  A->FillinData = &values;
  sparsetest::setUpTrees(A);
  A->ParProcess(A);
  // Only the stored columns are held.
  EXPECT_EQ(M->elements.size(), static_cast<size_t>(c.rows) * c.stored);

  Vector* x = NewVector(A->Tcol, "x");
  Vector* y = NewVector(A->Trow, "y");
  Vector* u = NewVector(A->Trow, "u");
  Vector* v = NewVector(A->Tcol, "v");
  const std::vector<double> xv = sparsetest::randomVec(cols, g), y0 = sparsetest::randomVec(c.rows, g);
  const std::vector<double> uv = sparsetest::randomVec(c.rows, g), v0 = sparsetest::randomVec(cols, g);
  sparsetest::fill(x, xv);
  sparsetest::fill(u, uv);
  const double alpha = -1.5;
  for (int add : {0, 1}) {
    SCOPED_TRACE(add);
    const std::vector<double> Dx = reference(D, xv, y0, false, add, alpha);
    const std::vector<double> Dtu = reference(D, uv, v0, true, add, alpha);
    sparsetest::fill(y, y0);
    A->MatrixTimesVect(A, x, y, add, alpha);
    EXPECT_LT(maxAbsDiff(sparsetest::values(y), Dx), tolerance(Dx));
    sparsetest::fill(v, v0);
    A->MatrixTransTimesVect(A, u, v, add, alpha);
    EXPECT_LT(maxAbsDiff(sparsetest::values(v), Dtu), tolerance(Dtu));
    sparsetest::fill(y, y0);
    sparsetest::fill(v, v0);
    DenseSimpleMtxBothVectProd(A, x, y, u, v, add, alpha);
    EXPECT_LT(maxAbsDiff(sparsetest::values(y), Dx), tolerance(Dx));
    EXPECT_LT(maxAbsDiff(sparsetest::values(v), Dtu), tolerance(Dtu));
  }
  // Entries by position, the mirrored ones included.
  for (int j : {0, c.stored - 1, c.stored, cols - 1})
    for (int i : {0, c.rows - 1}) EXPECT_EQ(DenseSimpleEntry(M, i, j), D(i, j)) << i << "," << j;
  for (Vector* w : {x, y, u, v}) FreeVector(w);
  FreeAlgebraAlg(A);
}

const MirrorShape kShapes[] = {
    {"short_wide", 5, 40, 30},            // one pass over the columns
    {"tall", 70, 50, 50},                 // the library's products
    {"few_columns", 5, 6, 6},             // not wide: the library's products
    {"several_chunks", 9, 20000, 17000},  // point chunks over the threads
};

INSTANTIATE_TEST_SUITE_P(Shapes, MirroredProducts, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<MirrorShape>& i) {
                           return std::string(i.param.name);
                         });

// A bordered system with one dense block of n points whose bottom border
// mirrors its last k columns, and the same system with the doubled border.
struct MirrorCase {
  const char* name;
  std::vector<BlockShape> blocks;
  int block, k;  // the mirrored block and its mirrored columns
  int nN, mN;
};

class MirroredSchur : public ::testing::TestWithParam<MirrorCase> {};

struct System {
  Problem P;
  Vector *theta = nullptr, *p = nullptr, *q = nullptr;

  void setUp(const MirrorCase& c, bool mirrored) {
    std::mt19937 g(31);
    P.make(c.blocks, c.nN, c.mN, g);
    Dense& B = P.Bi[c.block];
    const int n = B.cols;
    for (int j = 0; j < c.k; ++j)
      for (int i = 0; i < B.rows; ++i) B(i, n - c.k + j) = -B(i, j);
    if (mirrored) {
      P.mirror.assign(P.nb, 0);
      P.mirror[c.block] = c.k;
    }
    P.build();
    theta = NewVector(P.A->Tcol, "theta");
    p = NewVector(P.A->Tcol, "p");
    q = NewVector(P.A->Trow, "q");
    std::uniform_real_distribution<double> u(0.2, 3.0);
    std::vector<double> th(P.A->nb_col);
    for (double& t : th) t = u(g);
    setFlat(theta, th);
    P.Aug->AddAugmentedSystemDiag(P.Aug, 1.0, theta, nullptr);
    P.Aug->ComputeCholesky(P.Aug, stdout, p, q, 1e-10);
  }
  ~System() {
    for (Vector* v : {theta, p, q})
      if (v) FreeVector(v);
  }
};

TEST_P(MirroredSchur, FactorSolveAndProductsEqualTheDoubledBlocks) {
  const MirrorCase& c = GetParam();
  System plain, mirror;
  plain.setUp(c, false);
  mirror.setUp(c, true);
  Problem& P = plain.P;
  Problem& Q = mirror.P;
  const auto* Bm = static_cast<const DenseSimpleMatrix*>(
      static_cast<DblBordDiagSimpleMatrix*>(Q.A->Matrix)->B[c.block]->Matrix);
  ASSERT_EQ(Bm->nb_mirror, c.k);
  EXPECT_EQ(Bm->elements.size(), static_cast<size_t>(c.mN) * (Bm->nb_col - c.k));

  // The Schur complement and the regularisation chosen.
  const Dense s1 = schurFromFactor(P.Aug), s2 = schurFromFactor(Q.Aug);
  EXPECT_LT(maxAbsDiff(s1.a, s2.a), 1e-11 * std::max(1.0, maxAbs(s1.a)));
  EXPECT_EQ(flat(plain.p), flat(mirror.p));
  EXPECT_EQ(flat(plain.q), flat(mirror.q));

  // A solve with the factor, and the system's products.
  std::mt19937 g(3);
  const int N = P.Aug->nb_row;
  const std::vector<double> rhs = sparsetest::randomVec(N, g);
  VectorPtr r1(NewVector(P.Aug->Tcol, "r")), x1(NewVector(P.Aug->Tcol, "x")), y1(NewVector(P.Aug->Trow, "y"));
  VectorPtr r2(NewVector(Q.Aug->Tcol, "r")), x2(NewVector(Q.Aug->Tcol, "x")), y2(NewVector(Q.Aug->Trow, "y"));
  setFlat(r1.get(), rhs);
  setFlat(r2.get(), rhs);
  P.Aug->SolveCholesky(P.Aug, r1.get(), x1.get(), stdout);
  Q.Aug->SolveCholesky(Q.Aug, r2.get(), x2.get(), stdout);
  const std::vector<double> sol = flat(x1.get());
  // The two factors agree to rounding, which the solve magnifies by the
  // system's condition (the sparse block's case: 5e-9 relative with the
  // BLAS's AVX-512 kernels, under 1e-9 with its SSE3 and AVX2 ones).
  EXPECT_LT(maxAbsDiff(sol, flat(x2.get())), 1e-7 * std::max(1.0, maxAbs(sol)));
  for (bool trans : {false, true}) {
    SCOPED_TRACE(trans);
    setFlat(y1.get(), rhs);
    setFlat(y2.get(), rhs);
    (trans ? P.Aug->MatrixTransTimesVect : P.Aug->MatrixTimesVect)(P.Aug, r1.get(), y1.get(), 1, 0.5);
    (trans ? Q.Aug->MatrixTransTimesVect : Q.Aug->MatrixTimesVect)(Q.Aug, r2.get(), y2.get(), 1, 0.5);
    const std::vector<double> want = flat(y1.get());
    EXPECT_LT(maxAbsDiff(want, flat(y2.get())), 1e-12 * std::max(1.0, maxAbs(want)) * 64);
  }

  // The problem matrix's two products at once (the bordered one reads a
  // dense border once for both).
  const std::vector<double> xa = sparsetest::randomVec(P.A->nb_col, g),
                            ua = sparsetest::randomVec(P.A->nb_row, g);
  std::vector<std::vector<double>> got[2];
  for (int s = 0; s < 2; ++s) {
    Algebra* A = s == 0 ? P.A : Q.A;
    VectorPtr x(NewVector(A->Tcol, "x")), y(NewVector(A->Trow, "y"));
    VectorPtr u(NewVector(A->Trow, "u")), v(NewVector(A->Tcol, "v"));
    setFlat(x.get(), xa);
    setFlat(u.get(), ua);
    MatrixBothTimesVectAlg(A, x.get(), y.get(), u.get(), v.get(), 0, -2.0);
    got[s] = {flat(y.get()), flat(v.get())};
  }
  for (int k = 0; k < 2; ++k)
    EXPECT_LT(maxAbsDiff(got[0][k], got[1][k]), 1e-12 * std::max(1.0, maxAbs(got[0][k])) * 64) << k;
}

const MirrorCase kCases[] = {
    {"few_rows", {{true, 600, 0}}, 0, 300, 0, 4},
    {"part_mirrored_with_sparse_block", {{false, 4, 2}, {true, 50, 0}, {false, 3, 1}}, 1, 20, 2, 3},
    {"many_rows", {{true, 400, 0}}, 0, 200, 0, 70},
};

INSTANTIATE_TEST_SUITE_P(Shapes, MirroredSchur, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MirrorCase>& i) {
                           return std::string(i.param.name);
                         });

// The accumulation over more points than one chunk (the test systems above
// hold a dense Hessian of their blocks, too large for this many points): the
// stored columns with the folded diagonal give the doubled block's sum.
TEST(MirroredSchurKernel, FoldedDiagonalOverSeveralChunksGivesTheDoubledSum) {
  for (int h : {6, 70}) {
    SCOPED_TRACE(h);
    const int stored = 9000, k = 8500, cols = stored + k;
    std::mt19937 g(13);
    const Dense S = sparsetest::randomDense(h, stored, 1.0, g);
    const Dense D = doubled(S, k);
    std::uniform_real_distribution<double> u(0.2, 3.0);
    std::vector<double> d(cols);
    for (double& t : d) t = -u(g);
    DenseSimpleMatrix M;
    M.nb_row = h;
    M.nb_col = cols;
    M.nb_mirror = k;
    std::vector<double> folded;
    DenseSimpleFoldDiagonal(&M, d.data(), &folded);
    ASSERT_EQ(folded.size(), static_cast<size_t>(stored));
    std::vector<double> want(static_cast<size_t>(h) * h, 0.0), got(want), W(static_cast<size_t>(h) * 256);
    DenseOuterProdPanels(h, cols, D.a.data(), d.data(), want.data(), h, W.data());
    DenseOuterProdPanels(h, stored, S.a.data(), folded.data(), got.data(), h, W.data());
    // The lower triangles.
    double diff = 0.0, scale = 1.0;
    for (int j = 0; j < h; ++j)
      for (int i = j; i < h; ++i) {
        diff = std::max(diff, std::fabs(want[i + j * h] - got[i + j * h]));
        scale = std::max(scale, std::fabs(want[i + j * h]));
      }
    EXPECT_LT(diff, 1e-11 * scale);
  }
}

}  // namespace
