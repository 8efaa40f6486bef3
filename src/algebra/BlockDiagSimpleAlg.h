// Block-diagonal problem matrix (kind BlockDiagSimple_type):
//
//   [ D0           ]
//   [     D1       ]   every block an algebra of any kind
//   [        ...   ]
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct BlockDiagSimpleMatrix {
  std::vector<Algebra*> D;  // nb_block blocks; owned
  int nb_block = 0;
  int nb_row = 0;              // sum of the blocks' rows
  int nb_col = 0;              // sum of the blocks' columns
  std::vector<int> col_start;  // nb_block + 1: first global column of each block, then nb_col
  std::vector<int> row_start;  // nb_block + 1: first global row of each block, then nb_row
  std::string name;
};

// Takes the nb_block block algebras of D (the record owns them from now on;
// the array itself stays the caller's). Every block must be present.
BlockDiagSimpleMatrix* NewBlockDiagSimpleMatrix(int nb_block, Algebra** D, const char* name);
// Algebra of kind 7 (empty name, default nonzero bounds).
Algebra* NewBlockDiagSimpleAlgebra(BlockDiagSimpleMatrix* M);
// Releases every block with FreeAlgebraAlg, then the record.
void FreeBlockDiagSimpleMatrix(void* M);

// Slots of the kind.
void BlockDiagSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void BlockDiagSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void BlockDiagSimpleSetStructure(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow,
                                 int copy);
void BlockDiagParProcess(Algebra* alg);
void BlockDiagSimpleGetColumn(void* M, int j, Vector* v);
void BlockDiagSimpleGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);

}  // namespace svmtarn
