// Bordered block-diagonal problem matrix (kind DblBordDiagSimple_type):
//
//   [ D[0]                    C[0]       ]
//   [       ...               ...        ]
//   [             D[nb-1]     C[nb-1]    ]
//   [ B[0]  ...   B[nb-1]     D[nb]      ]   linking rows / linking columns
//
// Every block is an algebra of any kind. The border blocks share the trees of
// the blocks they couple.
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct DblBordDiagSimpleMatrix {
  std::vector<Algebra*> D;     // nb_block + 1 diagonal blocks, the linking block last; owned
  std::vector<Algebra*> B;     // nb_block bottom border blocks; owned
  std::vector<Algebra*> C;     // nb_block right-hand border blocks; owned
  int nb_block = 0;            // diagonal blocks, not counting the linking block
  int nb_row = 0;              // sum of the rows of D[0..nb_block]
  int nb_col = 0;              // sum of the columns of D[0..nb_block]
  std::vector<int> col_start;  // nb_block + 2: first global column of each diagonal block, then nb_col
  std::vector<int> row_start;  // nb_block + 2
  std::string name;
};

// Note the argument order: bottom blocks, right-hand blocks, then the
// nb_block + 1 diagonal blocks. The record owns every block algebra from now
// on (the arrays stay the caller's). Checks the shape invariants.
DblBordDiagSimpleMatrix* NewDblBordDiagSimpleMatrix(int nb_block, Algebra** B, Algebra** C, Algebra** D,
                                                    const char* name);
// Algebra of kind 14 (empty name, default nonzero bounds).
Algebra* NewDblBordDiagSimpleAlgebra(DblBordDiagSimpleMatrix* M);
// Releases per i: B[i], C[i], D[i], then the linking block; then the record.
void FreeDblBordDiagSimpleMatrix(void* M);

// Slots of the kind.
void DblBordDiagSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DblBordDiagSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
// y = alpha A x and v = alpha Aᵀ u (each added to when add > 0) in one call;
// y and v must not share storage with x or u.
void DblBordDiagSimpleMtxBothVectProd(Algebra* alg, Vector* x, Vector* y, Vector* u, Vector* v, int add,
                                      double alpha);
void DblBordDiagSimpleSetStructure(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow,
                                   int copy);
void DblBordDiagSimpleParProcess(Algebra* alg);
void DblBordDiagSimpleGetColumn(void* M, int j, Vector* v);
void DblBordDiagSimpleGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
// Bordered augmented system (kind DblBordDiag_type) of A (kind 14) and Q
// (kind 14 with the same number of blocks, or kind 7 with one block more).
Algebra* DblBordDiagSimpleMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q);

}  // namespace svmtarn
