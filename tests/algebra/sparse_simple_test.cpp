// Sparse matrix by columns: products against a dense reference, the zero
// marks, deferred fill, column and row access, row-wise copy, accumulation.
#include <gtest/gtest.h>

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

// Checks the column-stored sparse matrix through plain functions and through the function pointers
// of an Algebra, with small Dense matrices as the reference. Tests that need vectors use
// SparseFixture, which makes the algebra, then its trees, then the vectors, because the vectors
// are built on Tcol and Trow; teardown frees the vectors before the algebra. Other tests make a
// matrix and free it directly, or pass it to an algebra and free that alone. Death tests run one
// misuse inside TARN_EXPECT_EXIT and compare the exit code and message.
struct SparseFixture {
  Dense D;
  Algebra* alg;
  Vector* x;  // on Tcol
  Vector* y;  // on Trow
  explicit SparseFixture(const Dense& d, const char* name = "M") : D(d) {
    alg = NewSparseSimpleAlgebra(makeSparse(D, name));
    setUpTrees(alg);
    x = NewVector(alg->Tcol, "x");
    y = NewVector(alg->Trow, "y");
  }
  ~SparseFixture() {
    FreeVector(x);
    FreeVector(y);
    FreeAlgebraAlg(alg);
  }
  SparseMatrix* M() { return static_cast<SparseMatrix*>(alg->Matrix); }
};

// The size check must come first: ASSERT_EQ returns from this helper on a mismatch, so b is not
// indexed past its end. It leaves only the helper, and the calling test carries on. The tolerance
// is absolute.
void expectNear(const std::vector<double>& a, const std::vector<double>& b, double tol = 1e-12) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << "at " << i;
}

}  // namespace

TEST(SparseSimple, ProductsMatchDenseReference) {
  std::mt19937 g(11);
  struct Case {
    int add;
    double alpha;
  };
  // One generator with a fixed seed runs through all four cases, so each gets a different matrix
  // while the whole run stays repeatable.
  for (Case c : {Case{0, 1.0}, Case{1, 1.0}, Case{0, -2.5}, Case{1, 0.5}}) {
    SparseFixture f(randomDense(7, 5, 0.4, g));
    std::vector<double> xv = randomVec(5, g), y0 = randomVec(7, g);
    fill(f.x, xv);
    fill(f.y, y0);
    MatrixTimesVectAlg(f.alg, f.x, f.y, c.add, c.alpha);
    std::vector<double> ref = mult(f.D, xv);
    // With add 1 and alpha 0.5, a product of 4 and an old y of 3 give 5: alpha scales the product,
    // not the old y. With add 0 the random y0 must vanish from the result.
    for (int i = 0; i < 7; ++i) ref[i] = c.alpha * ref[i] + (c.add ? y0[i] : 0.0);
    expectNear(values(f.y), ref);
    EXPECT_EQ(root(f.y)->is_zero, 0);

    // Transposed: x on Trow, y on Tcol.
    std::vector<double> xr = randomVec(7, g), z0 = randomVec(5, g);
    // The vectors swap roles: f.y, with 7 elements, is now the input and f.x, with 5, the target.
    // Both are refilled because f.y still holds the previous result.
    fill(f.y, xr);
    fill(f.x, z0);
    MatrixTransTimesVectAlg(f.alg, f.y, f.x, c.add, c.alpha);
    std::vector<double> reft = mult(f.D, xr, true);
    for (int j = 0; j < 5; ++j) reft[j] = c.alpha * reft[j] + (c.add ? z0[j] : 0.0);
    expectNear(values(f.x), reft);
  }
}

TEST(SparseSimple, ZeroMarksOfProducts) {
  std::mt19937 g(3);
  SparseFixture f(randomDense(4, 3, 0.8, g));
  // Add flag 0 and x marked zero: y zero and marked zero.
  fill(f.x, {1, 2, 3});
  // The elements keep 1, 2, 3 while the mark says zero, so the zero result below shows that the
  // mark decides, not the values.
  root(f.x)->is_zero = 1;
  fill(f.y, {5, 5, 5, 5});
  MatrixTimesVectAlg(f.alg, f.x, f.y, 0, 1.0);
  expectNear(values(f.y), {0, 0, 0, 0});
  EXPECT_EQ(root(f.y)->is_zero, 1);

  // A matrix without entries and add flag 1: y and its mark unchanged.
  SparseFixture e(Dense(4, 3));
  fill(e.x, {1, 2, 3});
  fill(e.y, {1, 2, 3, 4});
  root(e.y)->is_zero = 0;
  MatrixTimesVectAlg(e.alg, e.x, e.y, 1, 1.0);
  expectNear(values(e.y), {1, 2, 3, 4});
  EXPECT_EQ(root(e.y)->is_zero, 0);
}

TEST(SparseSimpleDeath, ProductDimensionCheck) {
  // h.x has 3 elements while f has 2 columns. f.y fits the 3 rows, so the first half of the
  // condition is the one that fails.
  TARN_EXPECT_EXIT(
      {
        SparseFixture f(Dense(3, 2));
        SparseFixture h(Dense(3, 3));
        MatrixTimesVectAlg(f.alg, h.x, f.y, 0, 1.0);
      },
      testing::ExitedWithCode(255), "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
}

TEST(SparseSimple, ColumnAndRowAccess) {
  // The rows read 1 0 4 6, then 0 3 5 0, then 2 0 0 0. The values 1 to 6 follow storage order,
  // column by column with rows increasing.
  Dense D(3, 4);
  D(0, 0) = 1;
  D(2, 0) = 2;
  D(1, 1) = 3;
  D(0, 2) = 4;
  D(1, 2) = 5;
  D(0, 3) = 6;
  SparseFixture f(D);
  // GetColumn leaves the other elements alone.
  fill(f.y, {9, 9, 9});
  // Column 0 has entries in rows 0 and 2, so the 9 in row 1 survives. A caller who wants the bare
  // column has to clear the target first.
  f.alg->GetColumn(f.alg->Matrix, 0, f.y);
  expectNear(values(f.y), {1, 9, 2});
  // GetRow clears the target first.
  fill(f.x, {9, 9, 9, 9});
  f.alg->GetRow(f.alg->Matrix, 0, f.x);
  expectNear(values(f.x), {1, 0, 4, 6});
  // Row list runs in decreasing column order; the sparse row comes out increasing.
  SparseRowWise* R = f.M()->rows.get();
  ASSERT_NE(R, nullptr);
  // first[0] is a position in the entry arrays, not a column number; col turns it into one. Row 0
  // has columns 0, 2 and 3, so the list starts at 3.
  EXPECT_EQ(R->col[R->first[0]], 3);
  int idx[8], count = 1;
  double val[8];
  // The 10 is added to each column number and count is both input and output. Starting at 1, the
  // three entries of row 0 go to slots 1 to 3 as 10, 12 and 13, and count ends at 4.
  f.alg->GetSparseRow(f.alg->Matrix, 0, 10, &count, idx, val);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(idx[1], 10);
  EXPECT_EQ(idx[2], 12);
  EXPECT_EQ(idx[3], 13);
  EXPECT_EQ(val[3], 6);
  // Entries are appended from count on, so it goes back to 0 to start again at slot 0. Rows 0 and
  // 1 of column 2 then come out as 5 and 6 with offset 5.
  count = 0;
  f.alg->GetSparseColumn(f.alg->Matrix, 2, 5, &count, idx, val);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(idx[0], 5);
  EXPECT_EQ(idx[1], 6);
  EXPECT_EQ(val[1], 5);
  EXPECT_EQ(f.alg->CountNzCol(f.alg->Matrix, 2), 2);
  EXPECT_EQ(f.alg->CountNzRow(f.alg->Matrix, 0), 3);
  EXPECT_EQ(f.alg->CountNzRow(f.alg->Matrix, 2), 1);

  // Structured sparse forms fill the root sparse vector from 0.
  StrSparseVector* s = NewStrSparseVector(f.alg->Tcol);
  f.alg->GetStrSparseRow(f.alg->Matrix, 1, s);
  // The index of the tree node the vector was made on selects the subvector that holds the row.
  SparseVector* sv = s->subvectors[s->node->index]->sparse;
  ASSERT_EQ(sv->nb_entries, 2);
  EXPECT_EQ(sv->indices[0], 1);
  EXPECT_EQ(sv->indices[1], 2);
  FreeStrSparseVector(s);
  StrSparseVector* c = NewStrSparseVector(f.alg->Trow);
  f.alg->GetStrSparseColumn(f.alg->Matrix, 0, c);
  sv = c->subvectors[c->node->index]->sparse;
  ASSERT_EQ(sv->nb_entries, 2);
  // The two 2s differ in meaning: the index is row 2, the entry is the value stored there.
  EXPECT_EQ(sv->indices[1], 2);
  EXPECT_EQ(sv->entries[1], 2);
  FreeStrSparseVector(c);
}

TEST(SparseSimple, RowWiseCopyLifecycleAndResize) {
  std::mt19937 g(2);
  Dense D = randomDense(5, 6, 0.5, g);
  SparseMatrix* M = makeSparse(D, "m");
  row_wise(M);
  ASSERT_EQ(M->row_wise, 1);
  for (int r = 0; r < 5; ++r) {
    // The start value 2^30 lies above any column here, so the first entry of a row passes the
    // strict comparison.
    int cnt = 0, last = 1 << 30;
    // A negative position ends the list, and an empty row starts with one. Positions are shared
    // with the column storage: the same p indexes row_nbs and rows->col.
    for (int p = M->rows->first[r]; p >= 0; p = M->rows->next[p]) {
      EXPECT_EQ(M->row_nbs[p], r);
      EXPECT_LT(M->rows->col[p], last);
      last = M->rows->col[p];
      ++cnt;
    }
    EXPECT_EQ(cnt, M->rows->count[r]);
  }
  free_row_wise(M);
  EXPECT_EQ(M->row_wise, 0);
  EXPECT_EQ(M->rows, nullptr);
  // The copy is built again, which the cleared flag allows, so that the resizes below also have to
  // adjust the row links.
  row_wise(M);
  // A request for 0 still leaves room for one element, and the row links shrink to the same
  // length.
  EXPECT_EQ(resize(M, 0), 0);
  EXPECT_EQ(M->max_nb_el, 1);
  EXPECT_EQ((int)M->rows->next.size(), 1);
  EXPECT_EQ(resize(M, 40), 0);
  EXPECT_EQ(M->max_nb_el, 40);
  EXPECT_EQ((int)M->element.size(), 40);
  // The row-wise copy still exists here; the matrix can be freed without calling free_row_wise
  // first.
  FreeSparseMatrix(M);
}

TEST(SparseSimpleDeath, RowWiseMisuse) {
  TARN_EXPECT_EXIT(
      {
        SparseMatrix* M = NewSparseMatrix(2, 2, 0, "m");
        free_row_wise(M);
      },
      testing::ExitedWithCode(255), "A->row_wise==1");
  TARN_EXPECT_EXIT(
      {
        SparseMatrix* M = NewSparseMatrix(2, 2, 0, "m");
        row_wise(M);
        row_wise(M);
      },
      testing::ExitedWithCode(255), "A->row_wise==0");
  // Setting the flag by hand claims a copy that was never built. That gets past the flag check
  // seen in the first case and ends with exit code 1 instead of 255.
  TARN_EXPECT_EXIT(
      {
        SparseMatrix* M = NewSparseMatrix(2, 2, 0, "m");
        M->row_wise = 1;
        free_row_wise(M);
      },
      testing::ExitedWithCode(1), "");
}

TEST(SparseSimple, ConstructorsAndNames) {
  SparseMatrix* a = NewSparseMatrix(0, 0, 0, nullptr);
  SparseMatrix* b = NewSparseMatrix(2, 2, 3, nullptr);
  SparseMatrix* c = NewSparseMatrixNoMem(2, 2, nullptr, nullptr);
  int ka = 0, kb = 0, kc = 0;
  // sscanf returns 1 only if the prefix matches and a number follows. The numbers are compared
  // with each other, not with constants, because other tests in the same process may already have
  // advanced the counter.
  ASSERT_EQ(sscanf(a->name.c_str(), "no_name_%d", &ka), 1);
  ASSERT_EQ(sscanf(b->name.c_str(), "no_name_%d", &kb), 1);
  ASSERT_EQ(sscanf(c->name.c_str(), "no_name_%d", &kc), 1);
  EXPECT_EQ(kb, ka + 1);  // NoMem keeps a counter of its own
  EXPECT_EQ(b->nb_el, 3);
  EXPECT_EQ(b->max_nb_el, 3);
  // col_beg has one element more than there are columns, 2 + 1 = 3, to hold the end of the last
  // column.
  EXPECT_EQ((int)b->col_beg.size(), 3);
  EXPECT_EQ(c->nb_el, 0);
  EXPECT_TRUE(c->element.empty());
  for (SparseMatrix* m : {a, b, c}) FreeSparseMatrix(m);
}

TEST(SparseSimpleDeath, NoRowsWithEntries) {
  TARN_EXPECT_EXIT(NewSparseMatrix(0, 3, 1, "m"), testing::ExitedWithCode(255), "element_sz == 0");
}

namespace {

// Reaches the callback through alg->FillinData and comes back as req->data, so it has to outlive
// the processing of the algebra.
struct FillCount {
  Dense D;
  int calls = 0;
  bool inPlace = false;  // answer a negative count: the data is already there
};

// Serves both passes of the deferred fill: a request without arrays asks for the number of
// entries, a later one brings the arrays to be filled. Both passes must agree on that number, or
// the arrays would not fit.
void countingFillin(FillinRequest* req) {
  auto* d = static_cast<FillCount*>(req->data);
  d->calls++;
  if (d->inPlace) {
    req->nb_el = -1;
    return;
  }
  if (!req->element && !req->col_beg) {
    req->nb_el = countNonzeros(d->D);
    return;
  }
  // p runs on across columns. For the matrix of the next test col_beg becomes 0, 0, 1, 3 and
  // col_len 0, 1, 2, so the empty column 0 starts where column 1 does.
  int p = 0;
  for (int j = 0; j < d->D.cols; ++j) {
    req->col_beg[j] = p;
    for (int i = 0; i < d->D.rows; ++i)
      if (d->D(i, j) != 0.0) {
        req->row_nbs[p] = i;
        req->element[p++] = d->D(i, j);
      }
    req->col_len[j] = p - req->col_beg[j];
  }
  req->col_beg[d->D.cols] = p;
}

}  // namespace

TEST(SparseSimple, DeferredFillThroughTheCallback) {
  FillCount data;
  data.D = Dense(4, 3);
  data.D(2, 1) = 7;
  data.D(1, 2) = -1;
  data.D(3, 2) = 2;
  Algebra* alg = NewSparseSimpleAlgebra(NewSparseMatrixNoMem(4, 3, countingFillin, "def"));
  // The data must be attached before ParProcess, which is what triggers the callback.
  alg->FillinData = &data;
  // Empty bounds are the dimension and -1, so a loop from first to last runs zero times.
  EXPECT_EQ(alg->first_nz_row, 4);  // no entries yet
  EXPECT_EQ(alg->last_nz_row, -1);
  alg->ParProcess(alg);
  EXPECT_EQ(data.calls, 2);
  auto* M = static_cast<SparseMatrix*>(alg->Matrix);
  EXPECT_EQ(M->nb_el, 3);
  EXPECT_EQ(M->max_nb_el, 3);
  Dense back = toDense(M);
  EXPECT_EQ(back.a, data.D.a);
  // The entries lie at (2,1), (1,2) and (3,2), which gives rows 1 to 3 and columns 1 to 2, both
  // ends included.
  EXPECT_EQ(alg->first_nz_row, 1);
  EXPECT_EQ(alg->last_nz_row, 3);
  EXPECT_EQ(alg->first_nz_col, 1);
  EXPECT_EQ(alg->last_nz_col, 2);
  // The pointer refers to a local of this test, so it is detached before the algebra is freed.
  alg->FillinData = nullptr;
  FreeAlgebraAlg(alg);

  // A negative count: a single call, nothing allocated, empty bounds.
  FillCount none;
  none.inPlace = true;
  Algebra* e = NewSparseSimpleAlgebra(NewSparseMatrixNoMem(4, 3, countingFillin, "def"));
  e->FillinData = &none;
  e->ParProcess(e);
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(e->first_nz_row, 4);
  EXPECT_EQ(e->last_nz_row, -1);
  EXPECT_EQ(e->first_nz_col, 3);
  EXPECT_EQ(e->last_nz_col, -1);
  e->FillinData = nullptr;
  FreeAlgebraAlg(e);
}

TEST(SparseSimple, AccumulationOnASupersetPattern) {
  Dense A(3, 2), B(3, 2);
  A(0, 0) = 1;
  A(2, 0) = 1;
  A(1, 1) = 1;
  B(2, 0) = 4;
  B(1, 1) = -2;
  SparseMatrix* a = makeSparse(A, "a");
  SparseMatrix* b = makeSparse(B, "b");
  // Entries of b are scaled and added to those of a at the same place: 1 + 0.5 * 4 = 3 and 1 + 0.5
  // * -2 = 0. The entry at (0,0) has no partner in b and stays 1, which is allowed; the reverse is
  // not.
  AddSparseSimpleMatrix(a, b, 0.5);
  Dense r = toDense(a);
  EXPECT_EQ(r(0, 0), 1);
  EXPECT_EQ(r(2, 0), 3);
  EXPECT_EQ(r(1, 1), 0);
  FreeSparseMatrix(a);
  FreeSparseMatrix(b);
}

namespace {
// Both matrices have one entry in column 0, but in different rows, so the entry of b finds no
// place in a. Accumulation does not extend the pattern.
void addWithoutPartner() {
  Dense A(3, 1);
  Dense B(3, 1);
  A(0, 0) = 1;
  B(1, 0) = 1;
  AddSparseSimpleMatrix(makeSparse(A, "a"), makeSparse(B, "b"), 1.0);
}
}  // namespace

TEST(SparseSimpleDeath, AccumulationNeedsAPartner) {
  TARN_EXPECT_EXIT(addWithoutPartner(), testing::ExitedWithCode(255), "A->row_nbs\\[pA\\]==row");
  TARN_EXPECT_EXIT(AddSparseSimpleMatrix(NewSparseMatrix(2, 3, 0, "a"), NewSparseMatrix(2, 2, 0, "b"), 1.0),
                   testing::ExitedWithCode(255), "A->nb_col==B->nb_col");
}

TEST(SparseSimple, StructureAdoptsOrBuildsLeaves) {
  Algebra* alg = NewSparseSimpleAlgebra(NewSparseMatrix(3, 4, 0, "m"));
  // The offsets give half-open ranges: 3 rows from 2 end at 5, 4 columns from 5 end at 9. Null
  // trees make the algebra build its own leaves.
  alg->SetStructure(alg, 2, 5, nullptr, nullptr, 0);
  EXPECT_EQ(alg->Trow->begin, 2);
  EXPECT_EQ(alg->Trow->end, 5);
  EXPECT_EQ(alg->Tcol->begin, 5);
  EXPECT_EQ(alg->Tcol->end, 9);
  EXPECT_EQ(alg->Tcol->nb_sons, 0);
  EXPECT_EQ(alg->Tcol->alg, alg);
  Tree* r = alg->Trow;
  Tree* c = alg->Tcol;
  Algebra* other = NewSparseSimpleAlgebra(NewSparseMatrix(3, 4, 0, "o"));
  // The column tree is passed before the row tree, the reverse of the order of the offsets.
  other->SetStructure(other, 0, 0, c, r, 1);
  EXPECT_EQ(other->Trow, r);
  EXPECT_EQ(other->Tcol, c);
  FreeAlgebraAlg(other);  // borrows the trees
  FreeAlgebraAlg(alg);    // made them: they go with it
}

TEST(SparseSimple, BorderPairWithoutHessianGetsAPlaceholder) {
  Algebra* B = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "Bot"));
  Algebra* C = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "Right"));
  setUpTrees(B);
  setUpTrees(C);
  Algebra* Aug = B->MakeAugmentedSystemUnsymNoMem(nullptr, B, C);
  EXPECT_EQ(Aug->Type, SparseAugMatrix_type);
  EXPECT_EQ(Aug->IsAugSystem, 1);
  EXPECT_STREQ(Aug->name, "Bot:SparseMakeAugDummy:Right");
  AugSystem* S = Aug->AugSystem;
  EXPECT_EQ(S->A, B);
  EXPECT_EQ(S->C, C);
  ASSERT_NE(S->Q, nullptr);
  // The placeholder takes its rows from the columns of C and its columns from those of B, the same
  // sizes demanded of a Q that is passed in.
  EXPECT_EQ(S->Q->nb_row, 3);
  EXPECT_EQ(S->Q->nb_col, 3);
  EXPECT_EQ(S->Q->Trow, C->Trow);
  EXPECT_EQ(S->Q->Tcol, B->Tcol);
  FreeAlgebraAlg(Aug);  // releases the placeholder with the system
  // B and C are not released with the system, and they go after it because the placeholder borrows
  // their trees.
  for (Algebra* a : {B, C}) FreeAlgebraAlg(a);
}

TEST(SparseSimpleDeath, AugmentedSystemKindChecks) {
  TARN_EXPECT_EXIT(
      {
        Algebra* B = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "B"));
        Algebra* C = NewAlgebra();
        C->Type = DenseSimpleMatrix_type;
        SparseMakeAugmentedSystemUnsymNoMem(nullptr, B, C);
      },
      testing::ExitedWithCode(255), "C->Type==SparseSimpleMatrix_type && B->Type==SparseSimpleMatrix_type");
  // Q has 3 rows, matching the columns of C, but 2 columns against the 3 of B, so the column half
  // of the condition fails.
  TARN_EXPECT_EXIT(
      {
        Algebra* B = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "B"));
        Algebra* C = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "C"));
        Algebra* Q = NewSparseSimpleAlgebra(NewSparseMatrix(3, 2, 0, "Q"));
        SparseMakeAugmentedSystemUnsymNoMem(Q, B, C);
      },
      testing::ExitedWithCode(255), "Q->nb_col==B->nb_col && Q->nb_row==C->nb_col");
}
