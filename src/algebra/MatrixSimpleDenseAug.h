// Augmented system of a dense constraint block and a diagonal Hessian block
// (kind DenseSimpleAugMatrix_type).
//
// Symmetric form (a diagonal block of a bordered system):
//   [ P   Aᵀ ]   primal part (n = A's columns); P = diag once set, else -Q
//   [ A   R  ]   dual part (A's rows); R = dual_diag when present, else 0
// Unsymmetric form (the coupling block of a bordered system):
//   [ -Q  Bᵀ ]   rows: Q's rows, then A's rows
//   [  A  0  ]   columns: Q's columns, then B's rows
// The symmetric form is factorised only when A has no rows: it is then the
// diagonal -Q - Θ⁻¹ minus the regularisation.
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct SimpleDenseAugMatrix {
  int nb_col = 0;                 // Q's columns + (B's rows, or A's rows)
  int nb_row = 0;                 // Q's rows + A's rows
  int nb_prow = 0;                // Q's rows
  int nb_pcol = 0;                // Q's columns (n)
  Algebra* A = nullptr;           // dense constraint block (bottom border block when unsymmetric); borrowed
  Algebra* Q = nullptr;           // diagonal Hessian block, or sparse when unsymmetric; borrowed unless own_Q
  Algebra* B = nullptr;           // unsymmetric form: dense right-hand border block; else null
  Algebra* Q2 = nullptr;          // dual-dual block; never set for this kind
  std::vector<double> diag;       // n: primal diagonal -Q - Θ⁻¹ (minus the regularisation)
  std::vector<double> dual_diag;  // A's rows: dual diagonal
  int has_diag = 0;               // 1 once AddAugmentedSystemDiag has set diag
  int has_dual_diag = 0;          // 1 once a dual diagonal has been given
  std::string name;
  int own_Q = 0;  // 1: Q is the empty placeholder made for this system, released with it
};

SimpleDenseAugMatrix* NewSimpleDenseAugMatrixNoMem(Algebra* A, Algebra* Q, Algebra* B, const char* name);
// Algebra of kind 17 (the algebra owns the record, not A, Q, B).
Algebra* NewSimpleDenseAugAlgebra(SimpleDenseAugMatrix* M);
void FreeSimpleDenseAugMatrix(void* M);

// Slots of the kind.
void SimpleDenseAugMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SimpleDenseAugMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SimpleDenseAugGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
void SimpleDenseAugGetSparseRow(void* M, int i, int offset, int* count, int* idx, double* val);
void SimpleDenseAugGetStrSparseColumn(void* M, int j, StrSparseVector* s);
void SimpleDenseAugGetStrSparseRow(void* M, int i, StrSparseVector* s);
void SimpleDenseAugSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void SimpleDenseAugParProcess(Algebra* alg);
void SimpleDenseAugAddAugmentedSystemDiag(Algebra* alg, double s, Vector* theta, Vector* dualvec);
void SimpleDenseAugMatrixComputeCholesky(Algebra* alg, FILE* out, Vector* primal_reg, Vector* dual_reg,
                                         double reg);
void SimpleDenseAugSolveL(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void SimpleDenseAugSolveD(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void SimpleDenseAugSolveDPart(Algebra* alg, Vector* rhs, Vector* sol, int first, int end);
void SimpleDenseAugSolveLt(Algebra* alg, Vector* rhs, Vector* sol);
void SimpleDenseAugSolveLtPart(Algebra* alg, Vector* rhs, Vector* sol, int first);
void SimpleDenseAugMakeAQMap(Algebra* alg, int* AMap, int* QMap);

}  // namespace svmtarn
