// Dense matrix stored by columns (kind DenseSimpleMatrix_type), created
// without memory and filled through its callback by ParProcess.
//
//   entry (i, j) = elements[i + nb_row * j]
//
// A matrix may mirror its leading columns: with nb_mirror = k, only the
// first nb_col - k columns are stored, and column nb_col - k + j (j < k) is
// the negative of column j. Every product, the augmented systems' row and
// column reads and the Schur accumulation over the matrix honour this:
//
//   M x  = S (x_S − [x_M; 0])   (x_S the stored columns' part, x_M the mirrored)
//   Mᵀu  = (Sᵀu, −(Sᵀu)[0:k])
//   M diag(d)⁻¹ Mᵀ = S diag(f)⁻¹ Sᵀ,  1/f_j = 1/d_j + 1/d_{nb_col−k+j} for j < k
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
  // The last nb_mirror columns are the negatives of the first nb_mirror and
  // are not stored (0 <= nb_mirror <= nb_col - nb_mirror).
  int nb_mirror = 0;
  std::string name;
  FillinFct Fillin = nullptr;
  // Work of the products over a mirrored matrix (stored columns' length),
  // kept from one product to the next.
  std::vector<double> fold;
  std::vector<double> part;
};

// Columns held in elements: nb_col - nb_mirror.
inline int DenseSimpleStoredCols(const DenseSimpleMatrix* M) { return M->nb_col - M->nb_mirror; }

// Entry (i, j) of the matrix, mirrored columns included.
inline double DenseSimpleEntry(const DenseSimpleMatrix* M, int i, int j) {
  const int stored = DenseSimpleStoredCols(M);
  if (j < stored) return M->elements[static_cast<size_t>(i) + static_cast<size_t>(M->nb_row) * j];
  return -M->elements[static_cast<size_t>(i) + static_cast<size_t>(M->nb_row) * (j - stored)];
}

// The diagonal of the stored columns' accumulation: f = d over the stored
// columns, with 1/f_j = 1/d_j + 1/d_{stored+j} for the mirrored ones (d has
// nb_col values, f gets the stored columns' count), so that
// M diag(d)⁻¹ Mᵀ = S diag(f)⁻¹ Sᵀ.
void DenseSimpleFoldDiagonal(const DenseSimpleMatrix* M, const double* d, std::vector<double>* f);

// Record without values; a null name gives "no_name_%d" (own counter).
DenseSimpleMatrix* NewDenseSimpleMatrixNoMem(int nb_row, int nb_col, FillinFct fillin, const char* name);
// Algebra of kind 15 wrapping M (the algebra owns M).
Algebra* NewDenseSimpleAlgebra(DenseSimpleMatrix* M);
void FreeDenseSimpleMatrix(void* M);

// Slots of the kind.
void DenseSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DenseSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
// y = M g with g_j = num_j / den_j (M's columns), as DenseSimpleMtxVectProd
// forms it (no add, alpha 1) from a vector g holding those quotients, without
// such a vector. False, and nothing done, when the product is not one direct
// pass over the columns (mirrored, or not short and wide, or empty).
bool DenseSimpleTimesQuotient(Algebra* alg, const double* num, const double* den, Vector* y);
// r_j -= w_j / d_j and then s_j = r_j for every column j, w = Mᵀ u as
// DenseSimpleMtxTrVectProd forms it (no add, alpha 1), without storing w
// (s may be r). False, and nothing done, in the cases DenseSimpleTimesQuotient
// refuses.
bool DenseSimpleTrTimesDivideUpdate(Algebra* alg, Vector* u, const double* d, double* r, double* s);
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
