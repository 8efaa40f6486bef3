// Sparse matrix stored by columns (kind SparseSimpleMatrix_type), with a
// row-wise copy built on demand for row access.
//
//   column j: element[col_beg[j] .. col_beg[j] + col_len[j] - 1]
//             row_nbs[...] the matching row indices (base startnb)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algebra/Algebra.h"

namespace svmtarn {

// Row-wise copy: every row's entries linked through `next`, starting at
// first[row], in decreasing column order.
struct SparseRowWise {
  std::vector<int> next;   // max_nb_el: position of the next entry of the same row, or -1
  std::vector<int> first;  // nb_row + 1: position of the row's first entry, or -1
  std::vector<int> col;    // max_nb_el: column of each entry
  std::vector<int> count;  // nb_row: entries of each row
};

struct SparseMatrix {
  int nb_row = 0;
  int nb_col = 0;
  int nb_el = 0;                        // stored entries
  int max_nb_el = 0;                    // capacity of element and row_nbs
  std::vector<double> element;          // max_nb_el values (empty: no memory)
  std::vector<int> row_nbs;             // max_nb_el row indices
  std::vector<int> col_beg;             // nb_col + 1 column starts
  std::vector<int> col_len;             // nb_col column lengths
  std::unique_ptr<SparseRowWise> rows;  // the row-wise copy, or null
  std::string name;
  int row_wise = 0;            // 1 while the row-wise copy exists
  int startnb = 0;             // index base of row_nbs and col_beg (1 while the factor kernels use it)
  FillinFct Fillin = nullptr;  // fill-in callback of a record made without memory
};

// Record with memory: nb_el = max_nb_el = max_nb_el, zero-filled arrays.
// A matrix without rows or columns must have no entries ("element_sz == 0").
// A null name gives "no_name_%d" (own counter).
SparseMatrix* NewSparseMatrix(int nb_row, int nb_col, int max_nb_el, const char* name);
// Record without memory, filled later by ParProcess through `fillin`.
// A null name gives "no_name_%d" (a counter separate from NewSparseMatrix's).
SparseMatrix* NewSparseMatrixNoMem(int nb_row, int nb_col, FillinFct fillin, const char* name);
// Releases the arrays, the row-wise copy, the name and the record.
void FreeSparseMatrix(void* M);

// Algebra of kind 2 wrapping M (the algebra owns M).
Algebra* NewSparseSimpleAlgebra(SparseMatrix* M);
// Recomputes first/last_nz_row/col of `alg` from the entries of its record.
void SparseComputeNzBounds(Algebra* alg);

// A = A + x*B on equal-size records; every entry of B must have a partner in
// the same column of A, both columns listing rows in increasing order.
void AddSparseSimpleMatrix(SparseMatrix* A, SparseMatrix* B, double x);

// Row-wise copy (requires "A->row_wise==0"); exits with status 1 when it
// cannot be allocated.
void row_wise(SparseMatrix* A);
// Releases the row-wise copy (requires "A->row_wise==1").
void free_row_wise(SparseMatrix* A);
// Room for n entries (1 when n is 0), old entries discarded; 0 on success,
// 1 on allocation failure (message printed).
int resize(SparseMatrix* A, int n);

// Slots of the kind.
void SparseMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SparseMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
void SparseGetColumn(void* M, int j, Vector* v);
void SparseGetRow(void* M, int i, Vector* v);
void SparseGetSparseColumn(void* M, int j, int offset, int* count, int* idx, double* val);
void SparseGetSparseRow(void* M, int i, int offset, int* count, int* idx, double* val);
int SparseCountNzCol(void* M, int j);
int SparseCountNzRow(void* M, int i);
void SparseGetStrSparseColumn(void* M, int j, StrSparseVector* s);
void SparseGetStrSparseRow(void* M, int i, StrSparseVector* s);
void SparseSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);
void SparseSimpleParProcess(Algebra* alg);
// Sparse augmented system of A and Q (both kind 2), named "A:Q".
Algebra* SparseMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q);
// Augmented system of a sparse border pair: B bottom block, C right-hand
// block, Q the Hessian border block or null (then an empty placeholder
// "SparseMakeAugDummy" is made). Named "B:Q:C".
Algebra* SparseMakeAugmentedSystemUnsymNoMem(Algebra* Q, Algebra* B, Algebra* C);

}  // namespace svmtarn
