// Diagonal matrix (kind DiagonalSimpleMatrix_type), created without memory
// and filled through its callback by ParProcess.
//
//   [ d_0          ]
//   [     ...      ]   elements[i] = d_i,  nb_row = nb_col = n
//   [         d_n-1]
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct DiagonalSimpleMatrix {
  int nb_col = 0;
  int nb_row = 0;
  // The n diagonal values; empty until ParProcess, or until the owner of the
  // data assigns it (the storage may be longer than n).
  std::vector<double> elements;
  std::string name;
  FillinFct Fillin = nullptr;
};

// Record of order n without values; a null name gives "no_name_%d" (own
// counter, separate from the dense kind's).
DiagonalSimpleMatrix* NewDiagonalSimpleMatrixNoMem(int n, FillinFct fillin, const char* name);
// Algebra of kind 16 wrapping M (the algebra owns M).
Algebra* NewDiagonalSimpleAlgebra(DiagonalSimpleMatrix* M);
void FreeDiagonalSimpleMatrix(void* M);

// Slots of the kind (the product serves as the transposed product too).
void DiagonalSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DiagonalSimpleSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void DiagonalSimpleParProcess(Algebra* alg);

}  // namespace svmtarn
