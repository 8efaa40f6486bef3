// Bordered block-diagonal problem matrix: construction, structure with
// shared border trees, deferred fill, products, column access and the
// bordered augmented system built from it.
#include "algebra/DblBordDiagSimpleAlg.h"

#include <memory>
#include <vector>

#include "algebra/BlockDiagAlg.h"
#include "algebra/BlockDiagSimpleAlg.h"
#include "algebra/DblBordDiagAlg.h"
#include "algebra/MatrixDenseSimple.h"
#include "util/parutil.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {
// Unchecked cast from the untyped Matrix pointer: callers must already know that the algebra is of
// this kind.
DblBordDiagSimpleMatrix* rec(void* M) { return static_cast<DblBordDiagSimpleMatrix*>(M); }

// The length comes from the vector's tree node as end - begin, so a node covering 5 to 12 gives 7.
int treeSize(const Vector* v) { return v->node->end - v->node->begin; }

// Block i holds points spread over the processes: its part of the linking
// rows is summed over the processes.
bool spreadBlock(const DblBordDiagSimpleMatrix* M, int i) {
  // The mark is read from the diagonal block's column tree, which may still be null before the
  // structure is set; the block then counts as replicated.
  return M->D[i]->Tcol && M->D[i]->Tcol->distributed;
}
bool anySpreadBlock(const DblBordDiagSimpleMatrix* M) {
  for (int i = 0; i < M->nb_block; ++i)
    if (spreadBlock(M, i)) return true;
  return false;
}
}  // namespace

// Builds the record of [ D_i C_i ; B_i D_N ] from arrays where D has nb_block + 1 entries, the
// last being the linking block, and B and C have nb_block. The pointers are kept, not cloned, and
// FreeDblBordDiagSimpleMatrix later releases them.
DblBordDiagSimpleMatrix* NewDblBordDiagSimpleMatrix(int nb_block, Algebra** B, Algebra** C, Algebra** D,
                                                    const char* name) {
  // A bottom block B_i shares its columns with D_i and its rows with the linking block; a
  // right-hand block C_i shares its rows with D_i and its columns with the linking block.
  for (int i = 0; i < nb_block; ++i) {
    TARN_CHECK(D[i]->nb_col == B[i]->nb_col, "D[i]->nb_col==B[i]->nb_col");
    TARN_CHECK(D[i]->nb_row == C[i]->nb_row, "D[i]->nb_row==C[i]->nb_row");
    TARN_CHECK(C[i]->Type == B[i]->Type, "C[i]->Type==B[i]->Type");
    TARN_CHECK(D[nb_block]->nb_row == B[i]->nb_row, "D[nb_block]->nb_row==B[i]->nb_row");
    TARN_CHECK(D[nb_block]->nb_col == C[i]->nb_col, "D[nb_block]->nb_col==C[i]->nb_col");
  }
  auto M = std::make_unique<DblBordDiagSimpleMatrix>();
  M->nb_block = nb_block;
  M->D.assign(D, D + nb_block + 1);
  M->B.assign(B, B + nb_block);
  M->C.assign(C, C + nb_block);
  // The starts are running totals with the grand total at the end: diagonal blocks of 3, 2 and 4
  // rows give row_start 0, 3, 5, 9, hence nb_row 9. The column search and the row offsets of
  // sparse columns rely on this.
  SetBlockStarts(D, nb_block + 1, M->row_start, M->col_start);
  M->nb_row = M->row_start[nb_block + 1];
  M->nb_col = M->col_start[nb_block + 1];
  if (name) M->name = name;
  return M.release();
}

// Accepts null. The record itself goes last, when M leaves scope, because the block pointers are
// read from its arrays until then.
void FreeDblBordDiagSimpleMatrix(void* Mv) {
  std::unique_ptr<DblBordDiagSimpleMatrix> M(rec(Mv));
  if (!M) return;
  for (int i = 0; i < M->nb_block; ++i) {
    FreeAlgebraAlg(M->B[i]);
    FreeAlgebraAlg(M->C[i]);
    FreeAlgebraAlg(M->D[i]);
  }
  FreeAlgebraAlg(M->D[M->nb_block]);
}

// Wraps the record and installs it as the algebra's Matrix, with this file's functions in the
// slots; sizes are copied, so they must be final in the record by now.
Algebra* NewDblBordDiagSimpleAlgebra(DblBordDiagSimpleMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DblBordDiagSimple_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  alg->MatrixTimesVect = DblBordDiagSimpleMtxVectProd;
  alg->MatrixTransTimesVect = DblBordDiagSimpleMtxTrVectProd;
  alg->Free = FreeDblBordDiagSimpleMatrix;
  alg->SetStructure = DblBordDiagSimpleSetStructure;
  alg->ParProcess = DblBordDiagSimpleParProcess;
  alg->MakeAugmentedSystemNoMem = DblBordDiagSimpleMakeAugmentedSystemNoMem;
  alg->GetColumn = DblBordDiagSimpleGetColumn;
  alg->GetSparseColumn = DblBordDiagSimpleGetSparseColumn;
  return alg;
}

namespace {
// Picks the product at compile time, which lets borderedProduct serve both directions with one
// body.
template <bool Trans>
void timesAlg(Algebra* A, Vector* x, Vector* y, int add, double alpha) {
  if constexpr (Trans)
    MatrixTransTimesVectAlg(A, x, y, add, alpha);
  else
    MatrixTimesVectAlg(A, x, y, add, alpha);
}

// The product with the matrix (Trans: its transpose), block by block: the
// diagonal blocks with the right-hand border, then the bottom border summed
// apart before the linking block.
template <bool Trans>
void borderedProduct(DblBordDiagSimpleMatrix* M, Vector* x, Vector* y, int add, double alpha) {
  // x and y must not share storage: the y_i are written in the first loop, while the x_i are read
  // again for the bottom border.
  const int nb = M->nb_block;
  Vector* xN = BlockSubVector(x, nb);
  Vector* yN = BlockSubVector(y, nb);
  VectorPtr tmpOwned(NewVector(yN->node, "tmp"));
  Vector* tmp = tmpOwned.get();
  for (int i = 0; i < nb; ++i) {
    Vector* xi = BlockSubVector(x, i);
    Vector* yi = BlockSubVector(y, i);
    // Only this first product sees the caller's add. The border product that follows uses 1, since
    // passing add = 0 again would wipe out the diagonal block's part.
    timesAlg<Trans>(M->D[i], xi, yi, add, alpha);
    // Transposing swaps the borders: the right-hand border of the transpose is B_iᵀ, and its
    // bottom border is C_iᵀ.
    timesAlg<Trans>(Trans ? M->B[i] : M->C[i], xN, yi, 1, alpha);
  }
  ZeroVector(tmp);
  // Replicated blocks stay out of the sum over the processes. With 4 processes holding the same
  // block, its part would otherwise be counted 4 times.
  for (int i = 0; i < nb; ++i)
    if (!spreadBlock(M, i)) timesAlg<Trans>(Trans ? M->C[i] : M->B[i], BlockSubVector(x, i), tmp, 1, alpha);
  if (anySpreadBlock(M)) {
    // The blocks of points spread over the processes: their sum over the
    // processes joins the replicated blocks' part.
    VectorPtr spread(NewVector(yN->node, "spread"));
    ZeroVector(spread.get());
    for (int i = 0; i < nb; ++i)
      if (spreadBlock(M, i))
        timesAlg<Trans>(Trans ? M->C[i] : M->B[i], BlockSubVector(x, i), spread.get(), 1, alpha);
    SumOverProcessesVector(spread.get());
    daxpyVector(spread.get(), tmp, 1.0);
  }
  // The linking part handles add by clearing y_N here, after which everything accumulates into it.
  if (add == 0) ZeroVector(yN);
  // The factor is 1.0 because alpha is already in tmp; with alpha = 2, applying it again would
  // scale the border's part by 4.
  daxpyVector(tmp, yN, 1.0);
  timesAlg<Trans>(M->D[nb], xN, yN, 1, alpha);
}
}  // namespace

//   y_i = alpha (D_i x_i + C_i x_N)            (+ y_i)
//   y_N = alpha (Σ B_i x_i + D_N x_N)          (+ y_N)
void DblBordDiagSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DblBordDiagSimpleMatrix* M = rec(alg->Matrix);
  const int xn = treeSize(x), yn = treeSize(y);
  TARN_CHECK(xn == M->nb_col, "xn==M->nb_col");
  TARN_CHECK(yn == M->nb_row, "yn==M->nb_row");
  borderedProduct<false>(M, x, y, add, alpha);
}

//   y_i = alpha (D_iᵀ x_i + B_iᵀ x_N)          (+ y_i)
//   y_N = alpha (Σ C_iᵀ x_i + D_Nᵀ x_N)        (+ y_N)
void DblBordDiagSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  // Sizes are checked the other way round from the plain product: x runs over the rows and y over
  // the columns.
  DblBordDiagSimpleMatrix* M = rec(alg->Matrix);
  const int xn = treeSize(x), yn = treeSize(y);
  TARN_CHECK(xn == M->nb_row, "xn==M->nb_row");
  TARN_CHECK(yn == M->nb_col, "yn==M->nb_col");
  borderedProduct<true>(M, x, y, add, alpha);
}

// Both products at once, y = alpha A x (+ y) and v = alpha Aᵀ u (+ v), each
// summed in the order of the two products above; a dense border block is
// read once for its two products.
void DblBordDiagSimpleMtxBothVectProd(Algebra* alg, Vector* x, Vector* y, Vector* u, Vector* v, int add,
                                      double alpha) {
  DblBordDiagSimpleMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  TARN_CHECK(treeSize(x) == M->nb_col, "xn==M->nb_col");
  TARN_CHECK(treeSize(y) == M->nb_row, "yn==M->nb_row");
  TARN_CHECK(treeSize(u) == M->nb_row, "xn==M->nb_row");
  TARN_CHECK(treeSize(v) == M->nb_col, "yn==M->nb_col");
  Vector* xN = BlockSubVector(x, nb);
  Vector* yN = BlockSubVector(y, nb);
  Vector* uN = BlockSubVector(u, nb);
  Vector* vN = BlockSubVector(v, nb);
  // After this loop y_i is complete, but v_i holds only D_iᵀ u_i; its border term B_iᵀ u_N is
  // added in the next loop, where B_i is read anyway.
  for (int i = 0; i < nb; ++i) {
    Vector* yi = BlockSubVector(y, i);
    M->D[i]->MatrixTimesVect(M->D[i], BlockSubVector(x, i), yi, add, alpha);
    MatrixTimesVectAlg(M->C[i], xN, yi, 1, alpha);
    M->D[i]->MatrixTransTimesVect(M->D[i], BlockSubVector(u, i), BlockSubVector(v, i), add, alpha);
  }
  {
    VectorPtr tmpOwned(NewVector(yN->node, "tmp"));
    Vector* tmp = tmpOwned.get();
    ZeroVector(tmp);
    // The second accumulator exists only when some block is spread, and the null pointer doubles
    // as the test for the sum over the processes further down.
    VectorPtr spreadOwned(anySpreadBlock(M) ? NewVector(yN->node, "spread") : nullptr);
    Vector* spread = spreadOwned.get();
    if (spread) ZeroVector(spread);
    for (int i = 0; i < nb; ++i) {
      Algebra* Bi = M->B[i];
      Vector* sum = spreadBlock(M, i) ? spread : tmp;
      if (Bi->Type == DenseSimpleMatrix_type) {
        // One pass adds alpha B_i x_i to the linking accumulator and alpha B_iᵀ u_N to v_i. The
        // add flag is 1 even when the caller's is 0, since both targets already hold terms to
        // keep.
        DenseSimpleMtxBothVectProd(Bi, BlockSubVector(x, i), sum, uN, BlockSubVector(v, i), 1, alpha);
      } else {
        MatrixTimesVectAlg(Bi, BlockSubVector(x, i), sum, 1, alpha);
        MatrixTransTimesVectAlg(Bi, uN, BlockSubVector(v, i), 1, alpha);
      }
    }
    if (spread) {
      SumOverProcessesVector(spread);
      daxpyVector(spread, tmp, 1.0);
    }
    if (add == 0) ZeroVector(yN);
    daxpyVector(tmp, yN, 1.0);
    MatrixTimesVectAlg(M->D[nb], xN, yN, 1, alpha);
  }

  // v_N needs its own accumulator on the linking columns, as the earlier one was laid out on the
  // linking rows. Spread and replicated blocks are again kept apart until the sum.
  VectorPtr tmpNOwned(NewVector(vN->node, "tmp"));
  Vector* tmpN = tmpNOwned.get();
  ZeroVector(tmpN);
  for (int i = 0; i < nb; ++i)
    if (!spreadBlock(M, i)) MatrixTransTimesVectAlg(M->C[i], BlockSubVector(u, i), tmpN, 1, alpha);
  if (anySpreadBlock(M)) {
    VectorPtr spread(NewVector(vN->node, "spread"));
    ZeroVector(spread.get());
    for (int i = 0; i < nb; ++i)
      if (spreadBlock(M, i)) MatrixTransTimesVectAlg(M->C[i], BlockSubVector(u, i), spread.get(), 1, alpha);
    SumOverProcessesVector(spread.get());
    daxpyVector(spread.get(), tmpN, 1.0);
  }
  if (add == 0) ZeroVector(vN);
  daxpyVector(tmpN, vN, 1.0);
  MatrixTransTimesVectAlg(M->D[nb], uN, vN, 1, alpha);
}

// The two tree arguments are ignored and copy must be 0. The diagonal blocks come first because
// the borders take their trees from them.
void DblBordDiagSimpleSetStructure(Algebra* alg, int first_row, int first_col, Tree*, Tree*, int copy) {
  TARN_CHECK(copy == 0, "copy==0");
  DblBordDiagSimpleMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  SetBlockStructure(alg, first_row, first_col, M->nb_row, M->nb_col, M->D.data(), nb + 1);
  Algebra* L = M->D[nb];
  for (int i = 0; i < nb; ++i) {
    // B_i gets the columns of D_i and the rows of the linking block, C_i the reverse. Sharing
    // these trees keeps the border products on the same partition of the vectors as the diagonal
    // blocks.
    M->B[i]->SetStructure(M->B[i], -1, -1, M->D[i]->Tcol, L->Trow, 1);
    M->C[i]->SetStructure(M->C[i], -1, -1, L->Tcol, M->D[i]->Trow, 1);
  }
}

// Runs the deferred work of the diagonal, bottom and right-hand block of each i in turn, then of
// the linking block; a block with a null slot is skipped.
void DblBordDiagSimpleParProcess(Algebra* alg) {
  DblBordDiagSimpleMatrix* M = rec(alg->Matrix);
  auto run = [](Algebra* b) {
    if (b->ParProcess) b->ParProcess(b);
  };
  for (int i = 0; i < M->nb_block; ++i) {
    run(M->D[i]);
    run(M->B[i]);
    run(M->C[i]);
  }
  run(M->D[M->nb_block]);
}

namespace {
// Column j: the diagonal block's column and the bottom block's column for a
// block column; the right-hand blocks' columns and the linking block's for a
// linking column. piece(block, local column, part) reads one of them.
template <class Piece>
void forColumnPieces(DblBordDiagSimpleMatrix* M, int j, const Piece& piece) {
  const int nb = M->nb_block;
  TARN_CHECK(j >= 0 && j < M->nb_col, "col < M->nb_col");
  // With col_start 0, 3, 5, 9 and nb = 2, j = 4 gives k = 1 and local column 1, while j = 7 stops
  // at k = 2, the linking block, with local column 2. A block without columns is stepped over, its
  // start and end being equal.
  int k = 0;
  while (k < nb && j >= M->col_start[k + 1]) ++k;
  const int jj = j - M->col_start[k];
  if (k < nb) {
    piece(M->D[k], jj, k);
    piece(M->B[k], jj, nb);
  } else {
    // Pieces are visited from top to bottom, so the row parts come in increasing order here as in
    // the other branch.
    for (int i = 0; i < nb; ++i) piece(M->C[i], jj, i);
    piece(M->D[nb], jj, nb);
  }
}
}  // namespace

// Each piece is shifted by the caller's offset plus the first row of its part: offset 10 and a
// part starting at row 3 give 13. The count is not reset here; the same count and arrays go to
// each piece.
void DblBordDiagSimpleGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  DblBordDiagSimpleMatrix* M = rec(Mv);
  forColumnPieces(M, j, [&](Algebra* b, int local, int part) {
    b->GetSparseColumn(b->Matrix, local, offset + M->row_start[part], count, idx, val);
  });
}

// For a block column only parts k and nb of v are passed on for writing; the other parts keep what
// they held.
void DblBordDiagSimpleGetColumn(void* Mv, int j, Vector* v) {
  forColumnPieces(rec(Mv), j, [&](Algebra* b, int local, int part) {
    b->GetColumn(b->Matrix, local, BlockSubVector(v, part));
  });
}

// Pairs A and Q block by block: each diagonal pair gives K_i, the two borders of A give E_i, and
// the linking pair gives K_N. Q may have borders of its own or be purely block-diagonal.
Algebra* DblBordDiagSimpleMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q) {
  TARN_CHECK(A->Type == DblBordDiagSimple_type, "A->Type==DblBordDiagSimple_type");
  TARN_CHECK(Q->Type == DblBordDiagSimple_type || Q->Type == BlockDiagSimple_type,
             "Q->Type==DblBordDiagSimple_type || Q->Type==BlockDiagSimple_type");
  DblBordDiagSimpleMatrix* MA = rec(A->Matrix);
  const int nb = MA->nb_block;
  std::vector<Algebra*> Dg(nb), Border(nb + 1);
  Algebra* QN = nullptr;
  if (Q->Type == DblBordDiagSimple_type) {
    DblBordDiagSimpleMatrix* MQ = rec(Q->Matrix);
    TARN_CHECK(MA->nb_block == MQ->nb_block, "MA->nb_block==MQ->nb_block");
    for (int i = 0; i < nb; ++i) {
      TARN_CHECK(MA->D[i]->MakeAugmentedSystemNoMem != nullptr, "A->MakeAugmentedSystemNoMem != ((void *)0)");
      Dg[i] = MA->D[i]->MakeAugmentedSystemNoMem(MA->D[i], MQ->D[i]);
      TARN_CHECK(MQ->B[i]->MakeAugmentedSystemUnsymNoMem != nullptr,
                 "B->MakeAugmentedSystemUnsymNoMem != ((void *)0)");
      // Q's own border block makes the coupling block, so it takes part in E_i together with both
      // borders of A.
      Border[i] = MQ->B[i]->MakeAugmentedSystemUnsymNoMem(MQ->B[i], MA->B[i], MA->C[i]);
    }
    QN = MQ->D[nb];
  } else {
    BlockDiagSimpleMatrix* MQ = static_cast<BlockDiagSimpleMatrix*>(Q->Matrix);
    // A block-diagonal Q counts its linking block among its blocks, hence the + 1: 3 blocks in A
    // need 4 in Q.
    TARN_CHECK(MA->nb_block + 1 == MQ->nb_block, "MA->nb_block+1==MQ->nb_block");
    for (int i = 0; i < nb; ++i) {
      TARN_CHECK(MA->D[i]->MakeAugmentedSystemNoMem != nullptr, "A->MakeAugmentedSystemNoMem != ((void *)0)");
      Dg[i] = MA->D[i]->MakeAugmentedSystemNoMem(MA->D[i], MQ->D[i]);
      TARN_CHECK(MA->B[i]->MakeAugmentedSystemUnsymNoMem != nullptr,
                 "B->MakeAugmentedSystemUnsymNoMem != ((void *)0)");
      // With no border in Q, the call goes through A's bottom block and null stands in for the
      // missing part.
      Border[i] = MA->B[i]->MakeAugmentedSystemUnsymNoMem(nullptr, MA->B[i], MA->C[i]);
    }
    QN = MQ->D[nb];
  }
  TARN_CHECK(MA->D[nb]->MakeAugmentedSystemNoMem != nullptr, "A->MakeAugmentedSystemNoMem != ((void *)0)");
  // The linking pair goes last in Border, at index nb, where the bordered system expects K_N.
  Border[nb] = MA->D[nb]->MakeAugmentedSystemNoMem(MA->D[nb], QN);
  const std::string name =
      MA->name + ":" +
      (Q->Type == DblBordDiagSimple_type ? rec(Q->Matrix)->name
                                         : static_cast<BlockDiagSimpleMatrix*>(Q->Matrix)->name);
  DblBordDiagMatrix* M = NewDblBordDiagMatrix(nb, Dg.data(), Border.data(), name.c_str());
  // The K_i, E_i and K_N were all created above for this system, so it must release them itself.
  M->own_blocks = 1;
  Algebra* aug = NewDblBordDiagAlgebra(M);
  aug->IsAugSystem = 1;
  aug->AugSystem = NewAugSystem();
  aug->AugSystem->A = A;
  aug->AugSystem->Q = Q;
  return aug;
}

}  // namespace svmtarn
