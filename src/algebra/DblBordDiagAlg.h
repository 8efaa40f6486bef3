// Bordered block-diagonal augmented system (kind DblBordDiag_type),
// factorised through the Schur complement of its linking block:
//
//   [ K_0                E_0ᵀ ]      K_i = L_i D_i L_iᵀ   (each block's own kind)
//   [      ...           ...  ]      S   = K_N - Σ E_i K_i⁻¹ E_iᵀ = L_S D_S L_Sᵀ
//   [           K_nb-1   ...  ]
//   [ E_0  ...  E_nb-1   K_N  ]      L   = [ diag(L_i)            0   ]
//                                          [ (E_i L_i⁻ᵀ D_i⁻¹)_i  L_S ]
//
// S is dense by default, a sparse augmented system when the solver option
// USE_SPARSE_SCHUR is set.
#pragma once

#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

struct DblBordDiagMatrix {
  std::vector<Algebra*> D;       // nb_block diagonal augmented blocks K_i
  std::vector<Algebra*> Border;  // nb_block coupling blocks E_i, then the linking block K_N
  int nb_block = 0;
  int nb_row = 0;  // blocks' rows + K_N's rows
  int nb_col = 0;
  std::string name;
  AlgebraPtr Schur;  // made by the first ComputeCholesky
  // 1: the blocks were made for this system alone (by the bordered
  // augmented-system constructor) and are released with it.
  int own_blocks = 0;
  std::vector<double> panel;       // work panel of the dense Schur accumulation, kept between factorizations
  std::vector<double> accum;       // h x h accumulator of the dense contributions
  std::vector<double> foldedDiag;  // a mirrored coupling block's diagonal over its stored columns
  // Residual estimate of the solves (dense Schur complement, blocks whose
  // factor is their diagonal): the Schur complement as factorised (with the
  // regularisation applied to its diagonal, d x d by rows), the largest
  // diagonal entry of the blocks' contributions, the number of points summed
  // into it, and the right-hand side of the latest Schur solve. schurCopy is
  // empty when the estimate is not available.
  std::vector<double> schurCopy;
  double contribScale = 0.0;
  std::vector<double> contribRoot;  // √|T_jj| of the contributions' diagonal
  double contribTerms = 0.0;
  std::vector<double> schurRhs;
  std::vector<double> blockEnergy;  // per block: Σ |D_k| s_k² of the latest solve (-1: not known)
};

// Takes the blocks of the two arrays (Border has nb_block + 1 entries).
DblBordDiagMatrix* NewDblBordDiagMatrix(int nb_block, Algebra** D, Algebra** Border, const char* name);
// Algebra of kind 9 (empty name).
Algebra* NewDblBordDiagAlgebra(DblBordDiagMatrix* M);
// Releases the Schur complement (and the blocks when own_blocks is 1).
void FreeDblBordDiagMatrix(void* M);

// Marks block i as this process's share of points spread over the
// processes (its trees, Tree::distributed): the block's contributions to the
// linking rows (Schur complement, solves, products) are summed over the
// processes; the linking block and the other blocks are replicated.
void DblBordDiagMarkSpreadBlock(Algebra* alg, int i);

// Slots of the kind.
void DblBordDiagMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DblBordDiagMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void DblBordDiagSetStructure(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void DblBordDiagParProcess(Algebra* alg);
void DblBordDiagMakeAQMap(Algebra* alg, int* AMap, int* QMap);
void DblBordDiagAddAugmentedSystemDiag(Algebra* alg, double s, Vector* theta, Vector* dualvec);
void DblBordDiagComputeCholesky(Algebra* alg, FILE* out, Vector* primal_reg, Vector* dual_reg, double reg);
void DblBordDiagSolveCholesky(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void DblBordDiagSolveL(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void DblBordDiagSolveD(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
void DblBordDiagSolveDPart(Algebra* alg, Vector* rhs, Vector* sol, int first, int end);
void DblBordDiagSolveLt(Algebra* alg, Vector* rhs, Vector* sol);
void DblBordDiagSolveLtPart(Algebra* alg, Vector* rhs, Vector* sol, int first);
void DblBordDiagSolveSparseL(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol);
// Delegating queries (the block that holds the index answers).
void DblBordDiagGetColumn(void* M, int j, Vector* v);
void DblBordDiagGetRow(void* M, int i, Vector* v);
void DblBordDiagGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
void DblBordDiagGetSparseRow(void* M, int i, int offset, int* count, int* idx, double* val);
void DblBordDiagGetStrSparseColumn(void* M, int j, StrSparseVector* s);
void DblBordDiagGetStrSparseRow(void* M, int i, StrSparseVector* s);
int DblBordDiagCountNzCol(void* M, int j);
int DblBordDiagCountNzRow(void* M, int i);
void DblBordDiagGetCholDiag(Algebra* alg, Vector* v);

}  // namespace svmtarn
