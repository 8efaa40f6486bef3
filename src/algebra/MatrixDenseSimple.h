// Dense matrix stored by columns (kind DenseSimpleMatrix_type), created
// without memory and filled through its callback by ParProcess.
//
//   entry (i, j) = elements[i + nb_row * j]
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct DenseSimpleMatrix {
  int nb_col = 0;
  int nb_row = 0;
  // Values by columns, leading dimension nb_row. Empty until ParProcess, or
  // until the owner of the data assigns it (the storage may be larger than
  // nb_row * nb_col: only the first nb_col columns are read).
  std::vector<double> elements;
  std::string name;
  FillinFct Fillin = nullptr;
};

// Record without values; a null name gives "no_name_%d" (own counter).
DenseSimpleMatrix* NewDenseSimpleMatrixNoMem(int nb_row, int nb_col, FillinFct fillin, const char* name);
// Algebra of kind 15 wrapping M (the algebra owns M).
Algebra* NewDenseSimpleAlgebra(DenseSimpleMatrix* M);
void FreeDenseSimpleMatrix(void* M);

// Slots of the kind.
void DenseSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DenseSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
// Both products of the matrix in one call: y = alpha M x and v = alpha Mᵀ u
// (each added to when add > 0); x and v are distinct from y and u.
void DenseSimpleMtxBothVectProd(Algebra* alg, Vector* x, Vector* y, Vector* u, Vector* v, int add,
                                double alpha);
void DenseSimpleSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void DenseSimpleParProcess(Algebra* alg);
// Dense augmented system of a dense A (kind 15) and a diagonal Q (kind 16),
// named "A:Q".
Algebra* DenseSimpleMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q);
// Augmented system of a dense border pair: B bottom block, C right-hand block
// (both kind 15), Q a sparse Hessian border block or null (then an empty
// sparse placeholder "SparseMakeAugDummy1" is made and owned by the system).
// Named "B:Q:C".
Algebra* DenseSimpleMakeAugmentedSystemUnsymNoMem(Algebra* Q, Algebra* B, Algebra* C);

}  // namespace svmtarn
