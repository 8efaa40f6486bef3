// Block-diagonal problem matrix: construction, structure, deferred fill,
// products and column access by delegation to the blocks.
#include "algebra/BlockDiagSimpleAlg.h"

#include <memory>

#include "algebra/BlockDiagAlg.h"
#include "util/parutil.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {
// Presents a list of algebras as one block-diagonal operator by handing each call to the blocks'
// own function slots. The constructor fixes the row and column starts, and the algebra wrapper
// installs the slots. Products then visit the blocks in turn, while a column read goes to the
// single block that blockOfCol finds. Vectors must have one son per block, in block order.
BlockDiagSimpleMatrix* rec(void* M) { return static_cast<BlockDiagSimpleMatrix*>(M); }

// Block holding global column j (the last block whose start is <= j).
int blockOfCol(const BlockDiagSimpleMatrix* M, int j) {
  // Testing the next start skips blocks without columns: with starts 0, 3, 3, 5, column 3 belongs
  // to block 2. A j at or past nb_col gives -1, which the callers check.
  for (int k = 0; k < M->nb_block; ++k)
    if (j < M->col_start[k + 1]) return k;
  return -1;
}
}  // namespace

BlockDiagSimpleMatrix* NewBlockDiagSimpleMatrix(int nb_block, Algebra** D, const char* name) {
  auto M = std::make_unique<BlockDiagSimpleMatrix>();
  M->nb_block = nb_block;
  M->D.assign(D, D + nb_block);
  for (int i = 0; i < nb_block; ++i) TARN_CHECK(D[i] != nullptr, "D[i] != ((void *)0)");
  SetBlockStarts(D, nb_block, M->row_start, M->col_start);
  M->nb_row = M->row_start[nb_block];
  M->nb_col = M->col_start[nb_block];
  if (name) M->name = name;
  return M.release();
}

void FreeBlockDiagSimpleMatrix(void* Mv) {
  // The unique_ptr deletes the record on return, after the loop has read its block list.
  std::unique_ptr<BlockDiagSimpleMatrix> M(rec(Mv));
  if (!M) return;
  for (Algebra* b : M->D) FreeAlgebraAlg(b);
}

Algebra* NewBlockDiagSimpleAlgebra(BlockDiagSimpleMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = BlockDiagSimple_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  alg->MatrixTimesVect = BlockDiagSimpleMtxVectProd;
  alg->MatrixTransTimesVect = BlockDiagSimpleMtxTrVectProd;
  alg->Free = FreeBlockDiagSimpleMatrix;
  alg->SetStructure = BlockDiagSimpleSetStructure;
  alg->ParProcess = BlockDiagParProcess;
  alg->GetColumn = BlockDiagSimpleGetColumn;
  alg->GetSparseColumn = BlockDiagSimpleGetSparseColumn;
  return alg;
}

void BlockDiagSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  BlockDiagSimpleMatrix* M = rec(alg->Matrix);
  // Blocks write disjoint parts of y, so add and alpha pass through unchanged and y needs no
  // separate clearing.
  for (int i = 0; i < M->nb_block; ++i)
    M->D[i]->MatrixTimesVect(M->D[i], BlockSubVector(x, i), BlockSubVector(y, i), add, alpha);
}

void BlockDiagSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  BlockDiagSimpleMatrix* M = rec(alg->Matrix);
  for (int i = 0; i < M->nb_block; ++i)
    M->D[i]->MatrixTransTimesVect(M->D[i], BlockSubVector(x, i), BlockSubVector(y, i), add, alpha);
}

void BlockDiagSimpleSetStructure(Algebra* alg, int first_row, int first_col, Tree*, Tree*, int copy) {
  TARN_CHECK(copy == 0, "copy==0");
  BlockDiagSimpleMatrix* M = rec(alg->Matrix);
  SetBlockStructure(alg, first_row, first_col, M->nb_row, M->nb_col, M->D.data(), M->nb_block);
}

void BlockDiagParProcess(Algebra* alg) {
  BlockDiagSimpleMatrix* M = rec(alg->Matrix);
  // ParProcess is an optional slot, so a block may leave it null.
  for (Algebra* b : M->D)
    if (b->ParProcess) b->ParProcess(b);
}

void BlockDiagSimpleGetColumn(void* Mv, int j, Vector* v) {
  BlockDiagSimpleMatrix* M = rec(Mv);
  const int k = blockOfCol(M, j);
  TARN_CHECK(k >= 0, "col < M->nb_col");
  Algebra* b = M->D[k];
  // Only son k of v is passed on; the other sons keep their old values, so the caller must clear
  // them beforehand.
  b->GetColumn(b->Matrix, j - M->col_start[k], BlockSubVector(v, k));
}

void BlockDiagSimpleGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  BlockDiagSimpleMatrix* M = rec(Mv);
  const int k = blockOfCol(M, j);
  TARN_CHECK(k >= 0, "col < M->nb_col");
  Algebra* b = M->D[k];
  // Offsets add up through nested blocks: offset 10 and row start 4 pass 14 to the block.
  b->GetSparseColumn(b->Matrix, j - M->col_start[k], offset + M->row_start[k], count, idx, val);
}

}  // namespace svmtarn
