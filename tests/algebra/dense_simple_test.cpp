// Dense and diagonal simple matrices: products with their zero-mark rules,
// the deferred fill protocol, names, and the augmented-system builders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "algebra/MatrixDense.h"
#include "algebra/MatrixSimpleDenseAug.h"
#include "bordered_util.h"
#include "support/tarn_death.h"
#include "util/threads.h"

using namespace svmtarn;

using namespace bordtest;
using sparsetest::Dense;
using sparsetest::root;

namespace {

struct FillCount {
  int calls = 0;
  int report = 0;  // nb_el reported on the first call
  std::vector<double> values;
};

void fillCount(FillinRequest* req) {
  auto* d = static_cast<FillCount*>(req->data);
  ++d->calls;
  if (!req->element) {
    req->nb_el = d->report;
    return;
  }
  for (size_t k = 0; k < d->values.size(); ++k) req->element[k] = d->values[k];
}

// Dense algebra with set-up trees and its values by columns.
Algebra* denseAlg(int r, int c, FillCount* f, const char* name = "M") {
  Algebra* a = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(r, c, fillCount, name));
  a->FillinData = f;
  sparsetest::setUpTrees(a);
  a->ParProcess(a);
  return a;
}

TEST(DenseSimple, ProductsMatchTheMatrix) {
  std::mt19937 g(2);
  FillCount f;
  Dense M = sparsetest::randomDense(4, 3, 1.0, g);
  f.values = M.a;
  Algebra* A = denseAlg(4, 3, &f);
  EXPECT_EQ(f.calls, 2);
  EXPECT_EQ(A->Type, DenseSimpleMatrix_type);
  EXPECT_EQ(A->IsAugSystem, 0);
  EXPECT_EQ(A->first_nz_row, 0);
  EXPECT_EQ(A->first_nz_col, 0);
  Vector* x = NewVector(A->Tcol, "x");
  Vector* y = NewVector(A->Trow, "y");
  std::vector<double> xv = sparsetest::randomVec(3, g), yv = sparsetest::randomVec(4, g);
  sparsetest::fill(x, xv);
  sparsetest::fill(y, yv);
  A->MatrixTimesVect(A, x, y, 1, -2.0);
  std::vector<double> want = sparsetest::mult(M, xv);
  for (int i = 0; i < 4; ++i) want[i] = yv[i] - 2.0 * want[i];
  EXPECT_LT(maxAbsDiff(sparsetest::values(y), want), 1e-14);
  root(x)->is_zero = 1;
  A->MatrixTransTimesVect(A, y, x, 0, 0.5);
  want = sparsetest::mult(M, sparsetest::values(y), true);
  for (double& v : want) v *= 0.5;
  EXPECT_LT(maxAbsDiff(sparsetest::values(x), want), 1e-14);
  EXPECT_EQ(root(x)->is_zero, 0);  // written: unmarked
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(A);
}

// The products that form their operand or use their result entry by entry
// (E D⁻¹ s and r -= D⁻¹ Eᵀ u of the bordered solves) give the values of the
// plain products on a vector holding the quotients, and of the update after
// the plain transposed product, bit for bit: over several point chunks, with
// column counts that leave a tail of the four-column groups; refused (nothing
// done) where the product is not one direct pass.
TEST(DenseSimple, QuotientAndDivideUpdateProductsEqualThePlainOnes) {
  for (const int n : {37, 20011}) {
    std::mt19937 g(n);
    const int m = 7;
    FillCount f;
    Dense M = sparsetest::randomDense(m, n, 1.0, g);
    f.values = M.a;
    Algebra* A = denseAlg(m, n, &f);
    std::vector<double> num = sparsetest::randomVec(n, g), den(n), u = sparsetest::randomVec(m, g);
    std::uniform_real_distribution<double> pos(0.1, 5.0);
    for (double& d : den) d = (g() % 2 ? 1.0 : -1.0) * pos(g);

    Vector* q = NewVector(A->Tcol, "q");
    Vector* y = NewVector(A->Trow, "y");
    Vector* y2 = NewVector(A->Trow, "y2");
    std::vector<double> quot(n);
    for (int j = 0; j < n; ++j) quot[j] = num[j] / den[j];
    sparsetest::fill(q, quot);
    A->MatrixTimesVect(A, q, y, 0, 1.0);
    ASSERT_TRUE(DenseSimpleTimesQuotient(A, num.data(), den.data(), y2));
    EXPECT_EQ(sparsetest::values(y2), sparsetest::values(y)) << n;
    EXPECT_LT(maxAbsDiff(sparsetest::values(y), sparsetest::mult(M, quot)), 1e-10) << n;

    Vector* uv = NewVector(A->Trow, "u");
    Vector* w = NewVector(A->Tcol, "w");
    sparsetest::fill(uv, u);
    A->MatrixTransTimesVect(A, uv, w, 0, 1.0);
    const std::vector<double> wv = sparsetest::values(w);
    std::vector<double> want = num;
    for (int j = 0; j < n; ++j) want[j] -= wv[j] / den[j];
    std::vector<double> r = num, s(n, 0.0);
    ASSERT_TRUE(DenseSimpleTrTimesDivideUpdate(A, uv, den.data(), r.data(), s.data()));
    EXPECT_EQ(r, want) << n;
    EXPECT_EQ(s, want) << n;
    std::vector<double> inPlace = num;  // s may be r
    ASSERT_TRUE(DenseSimpleTrTimesDivideUpdate(A, uv, den.data(), inPlace.data(), inPlace.data()));
    EXPECT_EQ(inPlace, want) << n;
    for (Vector* v : {q, y, y2, uv, w}) FreeVector(v);
    FreeAlgebraAlg(A);
  }
  // Not short and wide (as many columns as rows): refused, y untouched.
  std::mt19937 g(3);
  FillCount f;
  f.values = sparsetest::randomDense(4, 4, 1.0, g).a;
  Algebra* A = denseAlg(4, 4, &f);
  Vector* y = NewVector(A->Trow, "y");
  sparsetest::fill(y, {1, 2, 3, 4});
  const std::vector<double> one(4, 1.0);
  std::vector<double> r = one;
  EXPECT_FALSE(DenseSimpleTimesQuotient(A, one.data(), one.data(), y));
  EXPECT_FALSE(DenseSimpleTrTimesDivideUpdate(A, y, one.data(), r.data(), r.data()));
  EXPECT_EQ(sparsetest::values(y), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r, one);
  FreeVector(y);
  FreeAlgebraAlg(A);
}

TEST(DenseSimple, EmptyShapes) {
  FillCount f;
  // No rows (the placeholder blocks): the product leaves y alone, the
  // transposed product with add flag 0 leaves y zero and marked.
  Algebra* A = denseAlg(0, 3, &f);
  Vector* x = NewVector(A->Tcol, "x");
  Vector* y = NewVector(A->Trow, "y");
  sparsetest::fill(x, {1, 2, 3});
  A->MatrixTimesVect(A, x, y, 0, 1.0);
  EXPECT_EQ(root(y)->dim, 0);
  A->MatrixTransTimesVect(A, y, x, 0, 1.0);
  EXPECT_EQ(sparsetest::values(x), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(root(x)->is_zero, 1);
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(A);
  // Rows but no columns: add flag 0 zeroes y, add flag 1 leaves it.
  FillCount f2;
  Algebra* B = denseAlg(2, 0, &f2);
  x = NewVector(B->Tcol, "x");
  y = NewVector(B->Trow, "y");
  sparsetest::fill(y, {4, 5});
  B->MatrixTimesVect(B, x, y, 1, 1.0);
  EXPECT_EQ(sparsetest::values(y), (std::vector<double>{4, 5}));
  B->MatrixTimesVect(B, x, y, 0, 1.0);
  EXPECT_EQ(sparsetest::values(y), (std::vector<double>{0, 0}));
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(B);
}

TEST(DenseSimple, CallbackReportingItsOwnDataIsCalledOnce) {
  FillCount f;
  f.report = -1;
  DenseSimpleMatrix* M = NewDenseSimpleMatrixNoMem(2, 2, fillCount, "own");
  M->elements = {1, 2, 3, 4};
  Algebra* A = NewDenseSimpleAlgebra(M);
  A->FillinData = &f;
  sparsetest::setUpTrees(A);
  A->ParProcess(A);
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(M->elements, (std::vector<double>{1, 2, 3, 4}));
  FreeAlgebraAlg(A);
}

TEST(DiagonalSimple, ProductAndTransposedProductAgree) {
  FillCount f;
  f.values = {2, -1, 3};
  Algebra* D = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(3, fillCount, "d"));
  D->FillinData = &f;
  sparsetest::setUpTrees(D);
  D->ParProcess(D);
  EXPECT_EQ(D->Type, DiagonalSimpleMatrix_type);
  EXPECT_EQ(D->MatrixTransTimesVect, D->MatrixTimesVect);
  Vector* x = NewVector(D->Tcol, "x");
  Vector* y = NewVector(D->Trow, "y");
  sparsetest::fill(x, {1, 2, 3});
  sparsetest::fill(y, {1, 1, 1});
  D->MatrixTimesVect(D, x, y, 1, 2.0);
  EXPECT_EQ(sparsetest::values(y), (std::vector<double>{5, -3, 19}));
  D->MatrixTransTimesVect(D, x, y, 0, 1.0);
  EXPECT_EQ(sparsetest::values(y), (std::vector<double>{2, -2, 9}));
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(D);
}

TEST(DenseSimple, UnnamedRecordsCountPerKind) {
  DenseSimpleMatrix* a = NewDenseSimpleMatrixNoMem(1, 1, nullptr, nullptr);
  DenseSimpleMatrix* b = NewDenseSimpleMatrixNoMem(1, 1, nullptr, nullptr);
  DiagonalSimpleMatrix* c = NewDiagonalSimpleMatrixNoMem(1, nullptr, nullptr);
  int ka = -1, kb = -1;
  ASSERT_EQ(sscanf(a->name.c_str(), "no_name_%d", &ka), 1);
  ASSERT_EQ(sscanf(b->name.c_str(), "no_name_%d", &kb), 1);
  EXPECT_EQ(kb, ka + 1);
  EXPECT_EQ(c->name, "no_name_0");  // the only unnamed diagonal record of this program
  FreeDenseSimpleMatrix(a);
  FreeDenseSimpleMatrix(b);
  FreeDiagonalSimpleMatrix(c);
}

TEST(DenseSimple, AugmentedSystemBuilders) {
  Algebra* A = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, 4, fillCount, "A_z"));
  Algebra* Q = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(4, fillCount, "Q_z"));
  Algebra* aug = A->MakeAugmentedSystemNoMem(A, Q);
  EXPECT_EQ(aug->Type, DenseSimpleAugMatrix_type);
  EXPECT_EQ(aug->IsAugSystem, 1);
  EXPECT_STREQ(aug->name, "A_z:Q_z");
  EXPECT_EQ(aug->AugSystem->A, A);
  EXPECT_EQ(aug->AugSystem->Q, Q);
  EXPECT_EQ(aug->nb_row, 4);
  FreeAlgebraAlg(aug);

  // Border pair: B (3 x 4) below the block, C (0 x 2) beside it; no Q given.
  Algebra* B = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(3, 4, fillCount, "B"));
  Algebra* C = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, 2, fillCount, "C"));
  Algebra* E = B->MakeAugmentedSystemUnsymNoMem(nullptr, B, C);
  auto* ME = static_cast<SimpleDenseAugMatrix*>(E->Matrix);
  ASSERT_NE(ME->Q, nullptr);
  EXPECT_STREQ(ME->Q->name, "SparseMakeAugDummy1");
  EXPECT_EQ(ME->Q->nb_row, 2);  // C's columns
  EXPECT_EQ(ME->Q->nb_col, 4);  // B's columns
  EXPECT_EQ(E->AugSystem->A, B);
  EXPECT_EQ(E->AugSystem->C, C);
  EXPECT_EQ(E->AugSystem->Q, ME->Q);
  EXPECT_STREQ(E->name, "B:SparseMakeAugDummy1:C");
  EXPECT_EQ(E->nb_row, 2 + 3);
  EXPECT_EQ(E->nb_col, 4 + 0);
  FreeAlgebraAlg(E);
  for (Algebra* x : {A, Q, B, C}) FreeAlgebraAlg(x);
}

TEST(DenseSimpleDeath, KindChecks) {
  auto wrongKinds = [] {
    Algebra* A = NewSparseSimpleAlgebra(NewSparseMatrix(1, 1, 0, "s"));
    Algebra* Q = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(1, nullptr, "d"));
    DenseSimpleMakeAugmentedSystemNoMem(A, Q);
  };
  TARN_EXPECT_EXIT(wrongKinds(), ::testing::ExitedWithCode(255),
                   "A->Type == DenseSimpleMatrix_type && Q->Type == DiagonalSimpleMatrix_type");
  auto wrongSize = [] {
    FillCount f;
    Algebra* A = denseAlg(2, 3, &f);
    Vector* x = NewVector(A->Trow, "x");  // 2 entries, 3 needed
    Vector* y = NewVector(A->Trow, "y");
    A->MatrixTimesVect(A, x, y, 0, 1.0);
  };
  TARN_EXPECT_EXIT(wrongSize(), ::testing::ExitedWithCode(255),
                   "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
}

}  // namespace

static bool allFinite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Short wide matrices (few rows, many columns: the linking rows over the
// points) take a direct pass over the columns; column counts that are and are
// not multiples of four, with and without the add flag.
TEST(DenseSimple, ShortWideProductsMatchTheMatrix) {
  std::mt19937 g(11);
  for (int rows : {1, 3, 21}) {
    for (int cols : {401, 402, 403, 404}) {
      SCOPED_TRACE(testing::Message() << rows << " x " << cols);
      FillCount f;
      Dense M = sparsetest::randomDense(rows, cols, 1.0, g);
      f.values = M.a;
      Algebra* A = denseAlg(rows, cols, &f);
      Vector* x = NewVector(A->Tcol, "x");
      Vector* y = NewVector(A->Trow, "y");
      Vector* u = NewVector(A->Trow, "u");
      Vector* v = NewVector(A->Tcol, "v");
      const std::vector<double> xv = sparsetest::randomVec(cols, g), uv = sparsetest::randomVec(rows, g);
      const std::vector<double> y0 = sparsetest::randomVec(rows, g), v0 = sparsetest::randomVec(cols, g);
      const std::vector<double> Mx = sparsetest::mult(M, xv), Mtu = sparsetest::mult(M, uv, true);
      sparsetest::fill(x, xv);
      sparsetest::fill(u, uv);
      for (int add : {0, 1}) {
        std::vector<double> wantY(rows), wantV(cols);
        for (int i = 0; i < rows; ++i) wantY[i] = (add ? y0[i] : 0.0) - 1.5 * Mx[i];
        for (int j = 0; j < cols; ++j) wantV[j] = (add ? v0[j] : 0.0) - 1.5 * Mtu[j];
        // NaN in a vector that is overwritten must not survive (no 0 * NaN).
        const double stale = add ? 0.0 : std::nan("");
        sparsetest::fill(y, add ? y0 : std::vector<double>(rows, stale));
        sparsetest::fill(v, add ? v0 : std::vector<double>(cols, stale));
        A->MatrixTimesVect(A, x, y, add, -1.5);
        A->MatrixTransTimesVect(A, u, v, add, -1.5);
        EXPECT_TRUE(allFinite(sparsetest::values(y)) && allFinite(sparsetest::values(v)));
        EXPECT_LT(maxAbsDiff(sparsetest::values(y), wantY), 1e-12);
        EXPECT_LT(maxAbsDiff(sparsetest::values(v), wantV), 1e-12);
        // Both products in one call give the same values.
        sparsetest::fill(y, add ? y0 : std::vector<double>(rows, stale));
        sparsetest::fill(v, add ? v0 : std::vector<double>(cols, stale));
        root(y)->is_zero = 1;
        root(v)->is_zero = 1;
        DenseSimpleMtxBothVectProd(A, x, y, u, v, add, -1.5);
        EXPECT_TRUE(allFinite(sparsetest::values(y)) && allFinite(sparsetest::values(v)));
        EXPECT_LT(maxAbsDiff(sparsetest::values(y), wantY), 1e-12);
        EXPECT_LT(maxAbsDiff(sparsetest::values(v), wantV), 1e-12);
        EXPECT_EQ(root(y)->is_zero, 0);
        EXPECT_EQ(root(v)->is_zero, 0);
      }
      FreeVector(x);
      FreeVector(y);
      FreeVector(u);
      FreeVector(v);
      FreeAlgebraAlg(A);
    }
  }
}

// The products of a block that is not short (many linking rows) over
// several point chunks: the values of the matrix, and the same bits on one
// thread and on three (the transposed product's columns, the product's runs
// of rows split between the threads).
TEST(DenseSimple, TallProductsAreTheSameOnEveryThreadCount) {
  std::mt19937 g(5);
  const int rows = 70, cols = 2 * kPointChunk + 77;
  FillCount f;
  Dense M = sparsetest::randomDense(rows, cols, 1.0, g);
  f.values = M.a;
  Algebra* A = denseAlg(rows, cols, &f);
  Vector* u = NewVector(A->Trow, "u");
  Vector* v = NewVector(A->Tcol, "v");
  const std::vector<double> uv = sparsetest::randomVec(rows, g), v0 = sparsetest::randomVec(cols, g);
  const std::vector<double> xv = sparsetest::randomVec(cols, g), y0 = sparsetest::randomVec(rows, g);
  const std::vector<double> Mtu = sparsetest::mult(M, uv, true), Mx = sparsetest::mult(M, xv);
  Vector* x = NewVector(A->Tcol, "x");
  Vector* y = NewVector(A->Trow, "y");
  sparsetest::fill(u, uv);
  sparsetest::fill(x, xv);
  for (int add : {0, 1}) {
    std::vector<double> gotV[2], gotY[2];
    for (int k = 0; k < 2; ++k) {
      setRunThreads(k == 0 ? 1 : 3);
      sparsetest::fill(v, v0);
      A->MatrixTransTimesVect(A, u, v, add, 0.5);
      gotV[k] = sparsetest::values(v);
      sparsetest::fill(y, y0);
      A->MatrixTimesVect(A, x, y, add, 0.5);
      gotY[k] = sparsetest::values(y);
    }
    setRunThreads(1);
    std::vector<double> wantV(cols), wantY(rows);
    for (int j = 0; j < cols; ++j) wantV[j] = (add ? v0[j] : 0.0) + 0.5 * Mtu[j];
    for (int i = 0; i < rows; ++i) wantY[i] = (add ? y0[i] : 0.0) + 0.5 * Mx[i];
    EXPECT_LT(maxAbsDiff(gotV[0], wantV), 1e-12) << add;
    EXPECT_LT(maxAbsDiff(gotY[0], wantY), 1e-10) << add;
    EXPECT_EQ(std::memcmp(gotV[0].data(), gotV[1].data(), sizeof(double) * cols), 0) << add;
    EXPECT_EQ(std::memcmp(gotY[0].data(), gotY[1].data(), sizeof(double) * rows), 0) << add;
  }
  FreeVector(x);
  FreeVector(y);
  FreeVector(u);
  FreeVector(v);
  FreeAlgebraAlg(A);
}

// A dense matrix the machine cannot hold ends the run as every failed
// allocation does: "Out of memory: ..." with status -1, not a bad option's 1.
TEST(DenseSimple, UnallocatableMatrixIsOutOfMemory) {
  try {
    svmtarn::DenseMatrix* M = svmtarn::NewDenseAugMatrix(1 << 30, 1 << 30, 1, "huge");
    (void)M;
    FAIL() << "a 2^30 x 2^30 dense matrix was allocated";
  } catch (const svmtarn::TarnError& e) {
    EXPECT_EQ(e.status(), -1);
    EXPECT_EQ(
        std::string(e.what()).rfind("Out of memory: You are trying to allocate a 1073741824x1073741824", 0),
        0u)
        << e.what();
  }
}
