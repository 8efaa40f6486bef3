// Augmented (KKT) system of a sparse constraint matrix A (m x n) and a sparse
// Hessian Q (n x n), kind SparseAugMatrix_type, factorised as P K P' = L D L'
// with a minimum degree ordering computed once at set-up:
//
//   [ -s*Q - Θ⁻¹   Aᵀ ]   primal part (n)
//   [     A        R  ]   dual part (m)
//
// The unsymmetric form couples a diagonal block with the linking block of a
// bordered matrix ([-Q, Bᵀ; A, .]); it has products and queries only. The
// sparse Schur complement of the bordered factorisation carries a third block
// Q2 in the dual-dual position.
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseSimple.h"

namespace svmtarn {

struct CholeskyData {
  int m = 0;                  // dual count (A's rows)
  int n = 0;                  // primal count (A's columns)
  int nm = 0;                 // m + n
  std::vector<int> invp;      // nm: factor position of unpermuted row i (0-based)
  std::vector<int> perm;      // nm: unpermuted row at factor position k (0-based)
  std::vector<double> ldiag;  // nm: diagonal of the permuted system, then D
  int idnsrw = 0;             // first column (1-based) of the factor's trailing dense block
  std::vector<double> pdreg;  // nm + 1: regularisation applied at each factor position
};

struct SparseAugMatrix {
  int nb_col = 0;                 // Q's columns + A's rows (B's rows in the unsymmetric form)
  int nb_row = 0;                 // Q's rows + A's rows
  int nb_prow = 0;                // Q's rows
  int nb_pcol = 0;                // Q's columns (n)
  Algebra* A = nullptr;           // constraint block (bottom border block when unsymmetric)
  Algebra* Q = nullptr;           // Hessian block
  Algebra* B = nullptr;           // unsymmetric form: right-hand border block; else null
  Algebra* Q2 = nullptr;          // dual-dual block of the sparse Schur complement; else null
  std::vector<double> diag;       // n: primal diagonal -1/(θ + 1e-24); empty until ParProcess
  std::vector<double> dual_diag;  // m: dual diagonal; empty until given
  std::string name;
  CholeskyData* Chol = nullptr;  // owned; symmetric form only
  SparseMatrix* MAug = nullptr;  // owned; permuted system in the factor's pattern, then L
  // The blocks are borrowed from the problem (the system does not own A, Q,
  // B); own_blocks = 1 makes FreeSparseAugMatrix release A, Q, Q2 and B with
  // FreeAlgebraAlg (a system whose blocks were made for it alone, such as a
  // sparse Schur complement); own_Q = 1 releases only Q (the empty
  // placeholder made by the unsymmetric constructor).
  int own_blocks = 0;
  int own_Q = 0;
};

SparseAugMatrix* NewSparseAugMatrixNoMem(Algebra* A, Algebra* Q, Algebra* B, const char* name);
Algebra* NewSparseAugAlgebra(SparseAugMatrix* M);
// Releases the owned blocks (see own_blocks, own_Q), MAug, the diagonals, the
// factorisation data and the record.
void FreeSparseAugMatrix(void* M);

// Factorisation data for the system of A's record MA; exits with status 1
// when it cannot be allocated.
CholeskyData* NewChol(SparseMatrix* MA);
void FreeChol(CholeskyData* C);

// Analysis: adjacency of K, minimum degree ordering, permuted pattern,
// symbolic factorisation, dense trailing block and the capacity of MAug.
// MQ2 may be null; list and flags are optional work arrays of N = n + m ints.
void preprocessAug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug, int* perm,
                   int* invp, int* idnsrw, int* list, int* flags);
// Assembly of the permuted K into MAug (0-based afterwards) and ldiag.
// theta: n entries; dualvec: m entries or null; MQ2 may be null.
void computeAug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug, const int* perm,
                const int* invp, double* ldiag, const double* theta, const double* dualvec, double s,
                int mirror);
// Sorts the rows of every column (pattern only; values are not moved). Uses
// the row-wise copy of M as scratch, so it must exist.
void dble_transpose_sort(SparseMatrix* M);
// Switches M from 0-based to 1-based (requires "m->startnb == 0").
void MakeOneBased(SparseMatrix* M);
// X = X + s*Y (Q, A, B, diag, dual_diag; not Q2).
void AddSparseAugMatrix(SparseAugMatrix* X, SparseAugMatrix* Y, double s);

// Slots of the kind.
void SparseAugMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SparseAugMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SparseAugGetColumn(void* M, int j, Vector* v);
void SparseAugGetRow(void* M, int i, Vector* v);
void SparseAugGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
void SparseAugGetSparseRow(void* M, int i, int offset, int* count, int* idx, double* val);
void SparseAugGetStrSparseColumn(void* M, int j, StrSparseVector* s);
void SparseAugGetStrSparseRow(void* M, int i, StrSparseVector* s);
int SparseAugCountNzCol(void* M, int j);
int SparseAugCountNzRow(void* M, int i);
void SparseAugGetCholDiag(Algebra* alg, Vector* v);
void SparseAugSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void SparseAugParProcess(Algebra* alg);
void AddAugmentedSystemDiagSparseAug(Algebra* alg, double s, Vector* theta, Vector* dualvec);
void SparseAugComputeCholesky(Algebra* alg, FILE* out, Vector* primal_reg, Vector* dual_reg, double r);
void SparseAugSolveCholesky(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void SparseAugSolveL(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void SparseAugSolveD(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void SparseAugSolveDPart(Algebra* alg, Vector* rhs, Vector* sol, int first, int end);
void SparseAugSolveLt(Algebra* alg, Vector* rhs, Vector* sol);
void SparseAugSolveLtPart(Algebra* alg, Vector* rhs, Vector* sol, int first);
void SparseAugSolveSparseL(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol);
void SparseAugSolveSparseD(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol, int first, int last);
void SparseAugMakeAQMap(Algebra* alg, int* AMap, int* QMap);

}  // namespace svmtarn
