// Object model: defaults, the ErrFct slot default, release, set-up sequence.
#include <gtest/gtest.h>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseAug.h"
#include "algebra/MatrixSparseSimple.h"
#include "sparse_test_util.h"
#include "support/tarn_death.h"

using namespace svmtarn;

using namespace sparsetest;

// NewAlgebra fills most function slots with an error routine rather than null, and IsErrSlot
// recognises that default. The extent fields start from negative values that no row or column
// index can take.
TEST(AlgebraModel, NewAlgebraDefaults) {
  Algebra* A = NewAlgebra();
  EXPECT_STREQ(A->name, "");
  EXPECT_EQ(A->nb_row, -1);
  EXPECT_EQ(A->nb_col, -1);
  EXPECT_EQ(A->first_nz_row, -2);
  EXPECT_EQ(A->first_nz_col, -2);
  EXPECT_EQ(A->last_nz_row, -3);
  EXPECT_EQ(A->last_nz_col, -3);
  EXPECT_EQ(A->IsAugSystem, -1);
  EXPECT_EQ(A->Type, 0);
  EXPECT_EQ(A->Trow, nullptr);
  EXPECT_EQ(A->Tcol, nullptr);
  EXPECT_EQ(A->FillinData, nullptr);
  EXPECT_EQ(A->AugSystem, nullptr);
  EXPECT_EQ(A->ParProcess, nullptr);
  EXPECT_EQ(A->MakeAugmentedSystemNoMem, nullptr);
  EXPECT_EQ(A->MakeAugmentedSystemUnsymNoMem, nullptr);
  EXPECT_TRUE(IsErrSlot(A->MatrixTimesVect));
  EXPECT_TRUE(IsErrSlot(A->SolveD));
  EXPECT_TRUE(IsErrSlot(A->MakeAQMap));
  EXPECT_TRUE(IsErrSlot(A->Free));
  std::unique_ptr<Algebra> owned(A);  // its Free slot is the error default
}

// Calling a slot still at its default prints the message on the given stream and ends the process
// with status 1, which the death test observes in a child process.
TEST(AlgebraModelDeath, UnimplementedSlotEndsThroughErrFct) {
  TARN_EXPECT_EXIT(
      {
        Algebra* A = NewAlgebra();
        A->SolveD(A, nullptr, nullptr, stdout);
      },
      testing::ExitedWithCode(1), "\nOups! Inconstency in the functions called\nI am leaving...\n");
}

// The sparse constructor replaces only the slots its kind supports, so SolveD still holds the
// error default.
TEST(AlgebraModelDeath, SparseKindLacksSolveD) {
  TARN_EXPECT_EXIT(
      {
        Algebra* A = NewSparseSimpleAlgebra(NewSparseMatrix(2, 2, 0, "m"));
        A->SolveD(A, nullptr, nullptr, stdout);
      },
      testing::ExitedWithCode(1), "Oups! Inconstency in the functions called");
}

// A null slot is caught by a check before the call. Its exit status is 255, unlike the 1 of a slot
// left at its error default.
TEST(AlgebraModelDeath, GetColumnAlgChecksTheSlot) {
  TARN_EXPECT_EXIT(
      {
        Algebra* A = NewAlgebra();
        A->GetColumn = nullptr;
        GetColumnAlg(A, 0, nullptr);
      },
      testing::ExitedWithCode(255), "A->GetColumn != \\(\\(void \\*\\)0\\)");
}

// Of 300 characters 199 remain, followed by the terminator, so an overlong name is cut and still
// reads as a proper string.
TEST(AlgebraModel, NameIsTruncatedToTheBuffer) {
  Algebra* A = NewAlgebra();
  std::string longName(300, 'x');
  SetAlgebraName(A, longName.c_str());
  EXPECT_EQ(std::string(A->name), std::string(199, 'x'));
  std::unique_ptr<Algebra> owned(A);
}

namespace {
int releasedData = 0;
// Takes over p and deletes it as an int, so p must come from a single new int.
void releaseData(void* p) {
  ++releasedData;
  std::unique_ptr<int> owned(static_cast<int*>(p));
}
}  // namespace

TEST(AlgebraModel, FreeAlgebraReleasesMatrixAndFillinData) {
  // The counter is global, so it is reset here to keep the test independent of earlier runs in the
  // same process.
  releasedData = 0;
  Algebra* A = NewSparseSimpleAlgebra(NewSparseMatrix(3, 2, 0, "m"));
  FreeAlgebraAlg(A);  // null FillinData, IsAugSystem 0: matrix and algebra only
  EXPECT_EQ(releasedData, 0);

  Algebra* B = NewSparseSimpleAlgebra(NewSparseMatrix(3, 2, 0, "m"));
  // release() gives up ownership without deleting, and releaseData becomes the only place that
  // frees the int.
  B->FillinData = std::make_unique<int>(7).release();
  B->FreeFillinData = releaseData;
  FreeAlgebraAlg(B);
  EXPECT_EQ(releasedData, 1);
}

namespace {

// Fill-in data: a dense matrix to hand out through the two-call protocol.
struct FillData {
  Dense D;
  int calls = 0;
};

// The first call has a null element array and only asks for the number of nonzeros. The second
// writes them by columns: a column with entries in rows 0 and 2 that starts at p = 3 gets col_beg
// 3, col_len 2 and leaves p at 5.
void denseFillin(FillinRequest* req) {
  auto* d = static_cast<FillData*>(req->data);
  d->calls++;
  if (!req->element) {
    req->nb_el = countNonzeros(d->D);
    return;
  }
  int p = 0;
  for (int j = 0; j < d->D.cols; ++j) {
    req->col_beg[j] = p;
    for (int i = 0; i < d->D.rows; ++i)
      if (d->D(i, j) != 0.0) {
        req->row_nbs[p] = i;
        req->element[p] = d->D(i, j);
        ++p;
      }
    req->col_len[j] = p - req->col_beg[j];
  }
  // One entry past the last column closes the table with the total count.
  req->col_beg[d->D.cols] = p;
}

// The caller keeps data, which must outlive the calls to denseFillin made later during set-up.
Algebra* deferred(FillData* data, const char* name) {
  Algebra* alg = NewSparseSimpleAlgebra(NewSparseMatrixNoMem(data->D.rows, data->D.cols, denseFillin, name));
  alg->FillinData = data;  // borrowed: no releaser
  return alg;
}

}  // namespace

TEST(AlgebraModel, InitAlgebrasNewBuildsTheSystem) {
  std::mt19937 g(5);
  FillData a{randomDense(4, 6, 0.5, g)}, q{randomSymmetric(6, 0.3, g)};
  // The random matrix may have a zero here. Forcing an entry at (0, 0) makes the first nonzero row
  // and column certain to be 0, as checked below.
  a.D(0, 0) = 1.0;
  Algebra* A = deferred(&a, "A");
  Algebra* Q = deferred(&q, "Q");
  Algebra* Aug = InitAlgebrasNew(A, Q);

  // Two calls each: one to count, one to fill.
  EXPECT_EQ(a.calls, 2);
  EXPECT_EQ(q.calls, 2);
  EXPECT_EQ(Aug->Type, SparseAugMatrix_type);
  EXPECT_EQ(Aug->IsAugSystem, 1);
  EXPECT_STREQ(Aug->name, "A:Q");
  ASSERT_NE(Aug->AugSystem, nullptr);
  EXPECT_EQ(Aug->AugSystem->A, A);
  EXPECT_EQ(Aug->AugSystem->Q, Q);
  // The order is the 6 columns of A (primal) plus its 4 rows (dual).
  EXPECT_EQ(Aug->nb_row, 10);
  EXPECT_EQ(Aug->nb_col, 10);
  // Trees: numbered, the system's roots local with primal and dual sons.
  EXPECT_EQ(A->Tcol->nb_nodes, 1);
  EXPECT_EQ(Aug->Tcol->nb_nodes, 3);
  EXPECT_EQ(Aug->Tcol->local, 1);
  EXPECT_EQ(Aug->Tcol->sons[0]->above, Aug->Tcol);
  EXPECT_EQ(Aug->Tcol->sons[0]->end, 6);
  EXPECT_EQ(Aug->Tcol->sons[1]->begin, 6);
  // Maps: one entry per node of A's and Q's column trees.
  ASSERT_NE(Aug->AugSystem->AMap, nullptr);
  ASSERT_NE(Aug->AugSystem->QMap, nullptr);
  // A's column node is mapped to the dual son and Q's to the primal son, so the two maps must not
  // be swapped.
  EXPECT_EQ(Aug->AugSystem->AMap[A->Tcol->index], Aug->Tcol->sons[1]->index);
  EXPECT_EQ(Aug->AugSystem->QMap[Q->Tcol->index], Aug->Tcol->sons[0]->index);
  // Data filled after the trees: the bounds of A are those of its entries.
  EXPECT_EQ(A->first_nz_row, 0);
  EXPECT_EQ(A->first_nz_col, 0);

  // The system only refers to A and Q, so each of the three is freed on its own.
  FreeAlgebraAlg(Aug);
  FreeAlgebraAlg(A);
  FreeAlgebraAlg(Q);
}

// Q has order 3, the number of columns of A, so the sizes agree and the run ends on the kinds.
TEST(AlgebraModelDeath, SparseAWithDenseQFailsTheKindCheck) {
  TARN_EXPECT_EXIT(
      {
        Algebra* A = NewSparseSimpleAlgebra(NewSparseMatrix(2, 3, 0, "A"));
        Algebra* Q = NewAlgebra();  // stands for a dense kind
        Q->Type = DenseSimpleMatrix_type;
        Q->nb_row = Q->nb_col = 3;
        Q->SetStructure = SparseSetStruct;
        InitAlgebrasNew(A, Q);
      },
      testing::ExitedWithCode(255),
      "A->Type == SparseSimpleMatrix_type && Q->Type == SparseSimpleMatrix_type");
}
