// Block-diagonal and bordered block-diagonal problem matrices: products
// against the assembled dense matrix, shared border trees, deferred fill of
// every block, column access and the construction checks.
#include <gtest/gtest.h>

#include "bordered_util.h"
#include "support/tarn_death.h"

using namespace bordtest;
using sparsetest::Dense;

namespace {

// A bordered matrix of sparse blocks with its assembled dense form.
struct BorderedCase {
  // Both lists have the same length. {3, 2, 4} with {4, 3, 2} means diagonal blocks of 3x4 and 2x3
  // and a linking block of 4x2.
  std::vector<int> rows, cols;  // diagonal blocks, the linking block last
};

// The caller frees A with FreeAlgebraAlg, while full is a plain value.
struct Built {
  Algebra* A = nullptr;
  Dense full;
};

// Builds the bordered matrix and its dense twin from the same random blocks. D[i] lies on the
// diagonal, B[i] in the bottom border with the rows of the linking block, and Cb[i] in the right
// border with its columns.
Built buildBordered(const BorderedCase& bc, std::mt19937& g) {
  const int nb = static_cast<int>(bc.rows.size()) - 1;
  int R = 0, C = 0;
  for (int i = 0; i <= nb; ++i) {
    R += bc.rows[i];
    C += bc.cols[i];
  }
  Built b;
  b.full = Dense(R, C);
  // Running sums give each block's first row and column: rows {3, 2, 4} give r0 = {0, 3, 5}, and
  // columns {4, 3, 2} give c0 = {0, 4, 7}.
  std::vector<int> r0(nb + 1), c0(nb + 1);
  for (int i = 1; i <= nb; ++i) {
    r0[i] = r0[i - 1] + bc.rows[i - 1];
    c0[i] = c0[i - 1] + bc.cols[i - 1];
  }
  auto place = [&](const Dense& D, int rr, int cc) {
    for (int i = 0; i < D.rows; ++i)
      for (int j = 0; j < D.cols; ++j) b.full(rr + i, cc + j) = D(i, j);
  };
  std::vector<Algebra*> B(nb), Cb(nb), D(nb + 1);
  for (int i = 0; i <= nb; ++i) {
    Dense d = sparsetest::randomDense(bc.rows[i], bc.cols[i], 0.6, g);
    place(d, r0[i], c0[i]);
    D[i] = NewSparseSimpleAlgebra(sparsetest::makeSparse(d, "D"));
  }
  // With a linking block alone nb is 0, so this loop is skipped and both border arrays stay empty.
  for (int i = 0; i < nb; ++i) {
    Dense bb = sparsetest::randomDense(bc.rows[nb], bc.cols[i], 0.6, g);
    Dense cc = sparsetest::randomDense(bc.rows[i], bc.cols[nb], 0.6, g);
    place(bb, r0[nb], c0[i]);
    place(cc, r0[i], c0[nb]);
    B[i] = NewSparseSimpleAlgebra(sparsetest::makeSparse(bb, "B"));
    Cb[i] = NewSparseSimpleAlgebra(sparsetest::makeSparse(cc, "C"));
  }
  b.A =
      NewDblBordDiagSimpleAlgebra(NewDblBordDiagSimpleMatrix(nb, B.data(), Cb.data(), D.data(), "bordered"));
  // The trees must exist before the matrix is processed, and callers create their vectors over
  // Tcol and Trow.
  sparsetest::setUpTrees(b.A);
  b.A->ParProcess(b.A);
  return b;
}

class BorderedProduct : public ::testing::TestWithParam<BorderedCase> {};

TEST_P(BorderedProduct, ProductsMatchTheAssembledMatrix) {
  std::mt19937 g(4);
  Built b = buildBordered(GetParam(), g);
  EXPECT_EQ(b.A->Type, DblBordDiagSimple_type);
  // The name "bordered" was given to the matrix, and the algebra around it keeps its empty
  // default.
  EXPECT_STREQ(b.A->name, "");
  Vector* x = NewVector(b.A->Tcol, "x");
  Vector* y = NewVector(b.A->Trow, "y");
  std::vector<double> xv = sparsetest::randomVec(b.full.cols, g);
  std::vector<double> y0 = sparsetest::randomVec(b.full.rows, g);
  setFlat(x, xv);
  setFlat(y, y0);
  // With the flag at 1 the product is added: y becomes y0 - 0.5 A x.
  b.A->MatrixTimesVect(b.A, x, y, 1, -0.5);
  std::vector<double> want = sparsetest::mult(b.full, xv);
  for (size_t i = 0; i < want.size(); ++i) want[i] = y0[i] - 0.5 * want[i];
  EXPECT_LT(maxAbsDiff(flat(y), want), 1e-12);
  // With the flag at 0 the result replaces y, so nothing of the previous product may remain in it.
  b.A->MatrixTimesVect(b.A, x, y, 0, 2.0);
  want = sparsetest::mult(b.full, xv);
  for (double& v : want) v *= 2.0;
  EXPECT_LT(maxAbsDiff(flat(y), want), 1e-12);

  std::vector<double> yv = sparsetest::randomVec(b.full.rows, g);
  setFlat(y, yv);
  b.A->MatrixTransTimesVect(b.A, y, x, 0, 1.0);
  EXPECT_LT(maxAbsDiff(flat(x), sparsetest::mult(b.full, yv, true)), 1e-12);

  // Both products in one call.
  Vector* u = NewVector(b.A->Trow, "u");
  Vector* v = NewVector(b.A->Tcol, "v");
  const std::vector<double> v0 = sparsetest::randomVec(b.full.cols, g);
  setFlat(x, xv);
  setFlat(u, yv);
  // One flag and one factor govern both products. The outputs y and v are reloaded on each pass
  // because the call overwrites them, while the inputs x and u are loaded once.
  for (int add : {0, 1}) {
    setFlat(y, y0);
    setFlat(v, v0);
    MatrixBothTimesVectAlg(b.A, x, y, u, v, add, -0.5);
    std::vector<double> wy = sparsetest::mult(b.full, xv), wv = sparsetest::mult(b.full, yv, true);
    for (size_t i = 0; i < wy.size(); ++i) wy[i] = (add ? y0[i] : 0.0) - 0.5 * wy[i];
    for (size_t j = 0; j < wv.size(); ++j) wv[j] = (add ? v0[j] : 0.0) - 0.5 * wv[j];
    EXPECT_LT(maxAbsDiff(flat(y), wy), 1e-12);
    EXPECT_LT(maxAbsDiff(flat(v), wv), 1e-12);
  }
  FreeVector(u);
  FreeVector(v);

  // Column access by delegation.
  std::vector<int> idx(b.full.rows + 1);
  std::vector<double> val(b.full.rows + 1);
  for (int j = 0; j < b.full.cols; ++j) {
    int cnt = 0;
    // The argument 3 is an offset added to every returned row index, and it is taken off again
    // when the column is scattered.
    b.A->GetSparseColumn(b.A->Matrix, j, 3, &cnt, idx.data(), val.data());
    std::vector<double> col(b.full.rows, 0.0);
    // Adding instead of assigning exposes a row that is returned twice, since its sum would differ
    // from the stored entry.
    for (int k = 0; k < cnt; ++k) col[idx[k] - 3] += val[k];
    // Exact equality holds because the values are copied, not computed.
    for (int i = 0; i < b.full.rows; ++i) EXPECT_EQ(col[i], b.full(i, j));
  }
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(b.A);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BorderedProduct,
                         ::testing::Values(BorderedCase{{3, 2, 4}, {4, 3, 2}},
                                           // diagonal blocks without rows, as in the SVM formulation
                                           BorderedCase{{0, 0, 5}, {3, 7, 0}},
                                           // no diagonal blocks: the linking block alone
                                           BorderedCase{{4}, {3}}));

// The shape of the SVM constraint matrix: diagonal blocks without rows, a
// sparse border block and a dense one with many more columns than rows; both
// products in one call agree with the assembled matrix.
TEST(BorderedProduct, BothProductsWithADenseBorderBlock) {
  std::mt19937 g(6);
  // The border has 4 rows, against 3 columns in the sparse block and 203 in the dense one, so the
  // whole matrix is 4x206.
  const int r = 3, n = 203, h = r + 1;
  Dense Bw = sparsetest::randomDense(h, r, 0.7, g);
  Dense Bz = sparsetest::randomDense(h, n, 1.0, g);
  Dense full(h, r + n);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < r; ++j) full(i, j) = Bw(i, j);
    for (int j = 0; j < n; ++j) full(i, r + j) = Bz(i, j);
  }
  struct Values {
    std::vector<double> a;
  } zv{Bz.a};
  // A dense matrix needs no index arrays, so only element is written. The values go over in
  // storage order, which means Dense::a must list them in the same order as the matrix does,
  // column by column.
  auto fillDense = [](FillinRequest* req) {
    auto* d = static_cast<Values*>(req->data);
    if (!req->element) {
      req->nb_el = static_cast<int>(d->a.size());
      return;
    }
    for (size_t k = 0; k < d->a.size(); ++k) req->element[k] = d->a[k];
  };
  // Serves the blocks without elements: it reports zero and writes nothing on the second call. It
  // does not read its data pointer, so those blocks get no FillinData.
  auto noFill = [](FillinRequest* req) {
    if (!req->element) req->nb_el = 0;
  };
  Algebra* Az = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(h, n, fillDense, "A_z"));
  // Must be set before the set-up below runs the callback, and zv must live until then.
  Az->FillinData = &zv;
  Algebra* Cz = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, 0, noFill, "zero_ze"));
  Algebra* Dz = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, n, noFill, "zero_zz"));
  Algebra* B[2] = {NewSparseSimpleAlgebra(sparsetest::makeSparse(Bw, "A_w")), Az};
  // Neither diagonal block has rows and the linking block has no columns, so the right border
  // blocks are 0x0.
  Algebra* C[2] = {NewSparseSimpleAlgebra(sparsetest::makeSparse(Dense(0, 0), "zero_we")), Cz};
  // The diagonal blocks keep their column counts r and n despite having no rows, because the
  // border blocks above them in the list must match those widths. The linking block likewise keeps
  // the h rows of the bottom border.
  Algebra* D[3] = {NewSparseSimpleAlgebra(sparsetest::makeSparse(Dense(0, r), "zero_ww")), Dz,
                   NewSparseSimpleAlgebra(sparsetest::makeSparse(Dense(h, 0), "zero_ee"))};
  Algebra* A = NewDblBordDiagSimpleAlgebra(NewDblBordDiagSimpleMatrix(2, B, C, D, "A"));
  sparsetest::setUpTrees(A);
  A->ParProcess(A);
  Vector* x = NewVector(A->Tcol, "x");
  Vector* y = NewVector(A->Trow, "y");
  Vector* u = NewVector(A->Trow, "u");
  Vector* v = NewVector(A->Tcol, "v");
  const std::vector<double> xv = sparsetest::randomVec(r + n, g), uv = sparsetest::randomVec(h, g);
  const std::vector<double> y0 = sparsetest::randomVec(h, g), v0 = sparsetest::randomVec(r + n, g);
  setFlat(x, xv);
  setFlat(u, uv);
  for (int add : {0, 1}) {
    // Restores the outputs, so the adding pass starts from y0 and v0 and not from the results of
    // the first pass.
    setFlat(y, y0);
    setFlat(v, v0);
    MatrixBothTimesVectAlg(A, x, y, u, v, add, -1.0);
    std::vector<double> wy = sparsetest::mult(full, xv), wv = sparsetest::mult(full, uv, true);
    for (size_t i = 0; i < wy.size(); ++i) wy[i] = (add ? y0[i] : 0.0) - wy[i];
    for (size_t j = 0; j < wv.size(); ++j) wv[j] = (add ? v0[j] : 0.0) - wv[j];
    EXPECT_LT(maxAbsDiff(flat(y), wy), 1e-12);
    EXPECT_LT(maxAbsDiff(flat(v), wv), 1e-12);
  }
  FreeVector(x);
  FreeVector(y);
  FreeVector(u);
  FreeVector(v);
  FreeAlgebraAlg(A);
}

TEST(BorderedStructure, BorderBlocksShareTheTreesOfTheBlocksTheyCouple) {
  std::mt19937 g(8);
  Built b = buildBordered(BorderedCase{{2, 3, 2}, {3, 1, 2}}, g);
  auto* M = static_cast<DblBordDiagSimpleMatrix*>(b.A->Matrix);
  ASSERT_EQ(b.A->Tcol->nb_sons, 3);
  // Compares pointers, not contents: a border block uses the very nodes of the diagonal block it
  // shares columns or rows with, so one numbering serves both.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(M->B[i]->Tcol, M->D[i]->Tcol);
    EXPECT_EQ(M->B[i]->Trow, M->D[2]->Trow);
    EXPECT_EQ(M->C[i]->Tcol, M->D[2]->Tcol);
    EXPECT_EQ(M->C[i]->Trow, M->D[i]->Trow);
    EXPECT_EQ(b.A->Tcol->sons[i], M->D[i]->Tcol);
  }
  // Block 1 starts after the 3 columns of block 0, and the linking block after 2 + 3 = 5 rows.
  EXPECT_EQ(M->D[1]->Tcol->begin, 3);
  EXPECT_EQ(M->D[2]->Trow->begin, 5);
  EXPECT_EQ(b.A->Trow->alg, b.A);
  // Block i covers the range from entry i up to, but not including, entry i + 1. The last entry is
  // the total size, here 6 columns and 7 rows.
  EXPECT_EQ(M->col_start, (std::vector<int>{0, 3, 4, 6}));
  EXPECT_EQ(M->row_start, (std::vector<int>{0, 2, 5, 7}));
  FreeAlgebraAlg(b.A);
}

// Fill-in callbacks count their calls through the data they are handed.
struct CountingData {
  int calls = 0;
  std::vector<double> values;
};
// The second call writes all of values whatever count the first one reported, so their number must
// fit the matrix: 6 for the 2x3 dense block, 2 for the diagonal of order 2.
void countingFill(FillinRequest* req) {
  auto* d = static_cast<CountingData*>(req->data);
  ++d->calls;
  if (!req->element) {
    req->nb_el = 0;
    return;
  }
  for (size_t k = 0; k < d->values.size(); ++k) req->element[k] = d->values[k];
}

TEST(BlockDiag, ProductsAndDeferredFillOfEveryBlock) {
  CountingData dd{0, {1, 2, 3, 4, 5, 6}}, gd{0, {7, -1}};
  Algebra* dense = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(2, 3, countingFill, "dense"));
  dense->FillinData = &dd;
  Algebra* diag = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(2, countingFill, "diag"));
  diag->FillinData = &gd;
  Dense sp(1, 2);
  sp(0, 1) = 4.0;
  Algebra* sparse = NewSparseSimpleAlgebra(sparsetest::makeSparse(sp, "sparse"));
  Algebra* blocks[3] = {dense, diag, sparse};
  Algebra* Q = NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(3, blocks, "Q"));
  EXPECT_EQ(Q->Type, BlockDiagSimple_type);
  // Rows add up as 2 + 2 + 1 and columns as 3 + 2 + 2.
  EXPECT_EQ(Q->nb_row, 5);
  EXPECT_EQ(Q->nb_col, 7);
  sparsetest::setUpTrees(Q);
  Q->ParProcess(Q);
  // Each deferred block goes through both steps of the protocol exactly once, although only the
  // enclosing matrix was set up.
  EXPECT_EQ(dd.calls, 2);
  EXPECT_EQ(gd.calls, 2);
  // [1 3 5 . . . .]
  // [2 4 6 . . . .]
  // [. . . 7 . . .]
  // [. . . . -1 . .]
  // [. . . . . . 4]
  Dense full(5, 7);
  // The dense block's values 1 to 6 run down the columns, so 2 lands at (1, 0) and 3 at (0, 1).
  full(0, 0) = 1, full(1, 0) = 2, full(0, 1) = 3, full(1, 1) = 4, full(0, 2) = 5, full(1, 2) = 6;
  full(2, 3) = 7, full(3, 4) = -1, full(4, 6) = 4;
  Vector* x = NewVector(Q->Tcol, "x");
  Vector* y = NewVector(Q->Trow, "y");
  // Column 5 of Q is empty, so the 9 must not show up in the product, which is (10, 12, 3.5, -2,
  // -4).
  std::vector<double> xv{1, -2, 3, 0.5, 2, 9, -1};
  setFlat(x, xv);
  Q->MatrixTimesVect(Q, x, y, 0, 1.0);
  EXPECT_LT(maxAbsDiff(flat(y), sparsetest::mult(full, xv)), 1e-14);
  std::vector<double> yv{1, 2, 3, 4, 5};
  setFlat(y, yv);
  // The flag is 0, so x is overwritten. Its entry 5 becomes 0 and its entry 6 becomes 4 * 5 = 20.
  Q->MatrixTransTimesVect(Q, y, x, 0, 1.0);
  EXPECT_LT(maxAbsDiff(flat(x), sparsetest::mult(full, yv, true)), 1e-14);
  FreeVector(x);
  FreeVector(y);
  FreeAlgebraAlg(Q);
}

TEST(BlockDeath, ConstructionAndSetUpChecks) {
  // Blocks with no entries are enough here, since the checks look only at shapes, counts and
  // pointers.
  auto sparse = [](int r, int c) { return NewSparseSimpleAlgebra(NewSparseMatrix(r, c, 0, nullptr)); };
  // A bottom block whose row count differs from the linking block's.
  auto wrongBottom = [&] {
    // The bottom block has 3 rows and the linking block D[1] has 2, while all other sizes agree.
    Algebra* B[1] = {sparse(3, 2)};
    Algebra* C[1] = {sparse(1, 2)};
    Algebra* D[2] = {sparse(1, 2), sparse(2, 2)};
    NewDblBordDiagSimpleMatrix(1, B, C, D, "A");
  };
  TARN_EXPECT_EXIT(wrongBottom(), ::testing::ExitedWithCode(255),
                   "D\\[nb_block\\]->nb_row==B\\[i\\]->nb_row");
  // A block-diagonal Q with as many blocks as A has diagonal blocks.
  auto shortQ = [&] {
    // The shapes of A are consistent, so its construction succeeds and the failure comes from the
    // block counts: 1 + 1 for A against 1 for Q, whose linking part has no block.
    Algebra* B[1] = {sparse(2, 2)};
    Algebra* C[1] = {sparse(1, 2)};
    Algebra* D[2] = {sparse(1, 2), sparse(2, 2)};
    Algebra* A = NewDblBordDiagSimpleAlgebra(NewDblBordDiagSimpleMatrix(1, B, C, D, "A"));
    Algebra* Qb[1] = {sparse(2, 2)};
    Algebra* Q = NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(1, Qb, "Q"));
    DblBordDiagSimpleMakeAugmentedSystemNoMem(A, Q);
  };
  TARN_EXPECT_EXIT(shortQ(), ::testing::ExitedWithCode(255), "MA->nb_block\\+1==MQ->nb_block");
  auto copied = [&] {
    Algebra* Qb[1] = {sparse(2, 2)};
    Algebra* Q = NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(1, Qb, "Q"));
    // The last argument asks for a copied structure, which the block-diagonal kind refuses.
    Q->SetStructure(Q, 0, 0, nullptr, nullptr, 1);
  };
  TARN_EXPECT_EXIT(copied(), ::testing::ExitedWithCode(255), "copy==0");
  auto missing = [&] {
    // The first block is valid, so the check has to reach the second one. The message calls the
    // array D, the constructor's own name for it.
    Algebra* Qb[2] = {sparse(2, 2), nullptr};
    NewBlockDiagSimpleMatrix(2, Qb, "Q");
  };
  TARN_EXPECT_EXIT(missing(), ::testing::ExitedWithCode(255), "D\\[i\\] != \\(\\(void \\*\\)0\\)");
}

}  // namespace
