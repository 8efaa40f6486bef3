// Dense square quasi-definite matrix (kind DenseMatrix_type): the Schur
// complement of a bordered augmented system.
//
//   [ primal (n) x primal   ...   ]   factorised in place as L D L' with the
//   [ dual (m)   ...        ...   ]   identity ordering; afterwards the
//                                     diagonal holds D and both triangles
//                                     hold the strict lower part of L.
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

constexpr int AugSystem_type = 1;  // quasi-definite augmented matrix
constexpr int PosDef_type = 2;     // positive definite matrix (never made)

struct DenseCholeskyData {
  int m = 0;              // dual rows
  int n = 0;              // primal rows
  std::vector<int> perm;  // n + m: the identity, ordering and inverse ordering at once
};

struct DenseMatrix {
  std::vector<double*> row_ptr;  // nb_row: start of each row inside `values`
  int nb_row = 0;
  int nb_col = 0;
  std::string name;
  int MtxType = AugSystem_type;
  DenseCholeskyData* CholData = nullptr;  // owned; present for AugSystem_type
  std::vector<double> values;             // nb_row * nb_col, row after row
};

DenseCholeskyData* NewDenseCholeskyData(int n, int m);
// Zero-filled nb_row x nb_col quasi-definite matrix with n primal and
// nb_row - n dual rows.
DenseMatrix* NewDenseAugMatrix(int nb_row, int nb_col, int n, const char* name);
// Algebra of kind 6 named `name` (the algebra owns M).
Algebra* NewAlgMatDense(DenseMatrix* M, const char* name);
void DenseMtxFree(void* M);

// Entry (i, j) of the matrix.
inline double& DenseEntry(DenseMatrix* M, int i, int j) { return M->row_ptr[i][j]; }

// Slots of the kind.
void DenseMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DenseMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DenseGetColumn(void* M, int j, Vector* v);
void DenseGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
void DenseGetCholDiag(Algebra* alg, Vector* v);
// Quasi-definite factorisation by qnmfct on the packed lower triangle; the
// regularisation applied lands in primal_reg (first n) and dual_reg (last m).
void DenseComputeCholeskyQDef(Algebra* alg, FILE* out, Vector* primal_reg, Vector* dual_reg, double reg);
void DenseSolveLLapack(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void DenseSolveDQDef(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void DenseSolveLtLapack(Algebra* alg, Vector* rhs, Vector* sol);

}  // namespace svmtarn
