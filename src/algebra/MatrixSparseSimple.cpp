// Sparse matrix stored by columns: construction, deferred fill, products,
// column and row access, the row-wise copy and the augmented-system builders.
#include "algebra/MatrixSparseSimple.h"

#include <cstdlib>
#include <new>

#include "algebra/MatrixSparseAug.h"
#include "util/log.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

// Numbers of unnamed records (atomic, as records may be made from several threads).
std::atomic<int> noNameCounter{0};       // NewSparseMatrix
std::atomic<int> noNameCounterNoMem{0};  // NewSparseMatrixNoMem

// Looks up the part of the vector that belongs to its own tree node and returns its dense storage.
// Nothing is checked on the way, so the vector must have its tree and subvectors set up and be
// dense at that node.
DenseVector* rootDense(Vector* v) { return v->subvectors[v->node->index]->dense; }

// Sparse counterpart of rootDense, except that a vector without node, subvectors or an entry at
// its own node gives null, which the callers test before writing.
SparseVector* rootSparse(StrSparseVector* s) {
  if (!s || !s->node || !s->subvectors) return nullptr;
  StrSparseVector* r = s->subvectors[s->node->index];
  return r ? r->sparse : nullptr;
}

SparseMatrix* rec(void* M) { return static_cast<SparseMatrix*>(M); }

// Positions of column j (record base startnb removed).
inline int colStart(const SparseMatrix* M, int j) { return M->col_beg[j] - M->startnb; }

// Start of a product into y: y cleared unless adding; false when x or the
// matrix has nothing to add.
bool startProduct(const SparseMatrix* M, const DenseVector* x_dense, DenseVector* y_dense, int add) {
  // The is_zero mark set here stays when the function then returns false, so y ends as a marked
  // zero vector and the caller can return at once. When adding, y and its mark are left as they
  // were.
  if (!add) {
    double* yv = y_dense->elts;
    for (int i = 0; i < y_dense->dim; ++i) yv[i] = 0.0;
    y_dense->is_zero = 1;
  }
  // The mark on x is taken at its word: its elements are not read when it is set.
  if (x_dense->is_zero || M->nb_el <= 0) return false;
  y_dense->is_zero = 0;
  return true;
}

}  // namespace

// Makes a 0-based record whose arrays exist but are still blank. nb_el already equals the
// capacity, while the zeroed col_beg and col_len describe empty columns until the caller writes
// the pattern.
SparseMatrix* NewSparseMatrix(int nb_row, int nb_col, int max_nb_el, const char* name) {
  int element_sz = max_nb_el;
  if (nb_row == 0 || nb_col == 0) TARN_CHECK(element_sz == 0, "element_sz == 0");
  auto M = std::make_unique<SparseMatrix>();
  M->nb_row = nb_row;
  M->nb_col = nb_col;
  M->nb_el = max_nb_el;
  M->max_nb_el = max_nb_el;
  M->element.assign(max_nb_el, 0.0);
  M->row_nbs.assign(max_nb_el, 0);
  // One entry more than there are columns, so that column j can be bounded by col_beg[j] and
  // col_beg[j + 1] even for the last j.
  M->col_beg.assign(nb_col + 1, 0);
  M->col_len.assign(nb_col, 0);
  M->name = RecordName(name, noNameCounter);
  return M.release();
}

// Records only the dimensions and the fill callback. The arrays stay empty until
// SparseSimpleParProcess learns the entry count and allocates them.
SparseMatrix* NewSparseMatrixNoMem(int nb_row, int nb_col, FillinFct fillin, const char* name) {
  auto M = std::make_unique<SparseMatrix>();
  M->nb_row = nb_row;
  M->nb_col = nb_col;
  M->Fillin = fillin;
  M->name = RecordName(name, noNameCounterNoMem);
  return M.release();
}

// Takes void* to fit the Free slot of the algebra. The row-wise copy, if built, goes with the
// record.
void FreeSparseMatrix(void* M) { std::unique_ptr<SparseMatrix> owned(rec(M)); }

void SparseComputeNzBounds(Algebra* alg) {
  SparseMatrix* M = rec(alg->Matrix);
  // Start values form an inverted range, which is also the result for a matrix without entries: a
  // 3 x 4 one gives rows 3 to -1 and columns 4 to -1, so a loop from first to last does nothing.
  int fr = M->nb_row, lr = -1, fc = M->nb_col, lc = -1;
  // A record with deferred fill has no arrays yet, so the sizes are tested before col_beg or
  // row_nbs is read.
  if (M->nb_el > 0 && (int)M->col_beg.size() == M->nb_col + 1 && !M->row_nbs.empty()) {
    for (int j = 0; j < M->nb_col; ++j) {
      int p0 = colStart(M, j), p1 = colStart(M, j + 1);
      for (int p = p0; p < p1; ++p) {
        int r = M->row_nbs[p] - M->startnb;
        if (r < fr) fr = r;
        if (r > lr) lr = r;
        if (j < fc) fc = j;
        if (j > lc) lc = j;
      }
    }
  }
  alg->first_nz_row = fr;
  alg->last_nz_row = lr;
  alg->first_nz_col = fc;
  alg->last_nz_col = lc;
}

Algebra* NewSparseSimpleAlgebra(SparseMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = SparseSimpleMatrix_type;
  alg->IsAugSystem = 0;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  // For a deferred record this yields the empty range; SparseSimpleParProcess computes the bounds
  // again once the entries exist.
  SparseComputeNzBounds(alg);

  alg->MatrixTimesVect = SparseMtxVectProd;
  alg->MatrixTransTimesVect = SparseMtxTrVectProd;
  alg->Free = FreeSparseMatrix;
  alg->GetColumn = SparseGetColumn;
  alg->GetRow = SparseGetRow;
  alg->GetSparseColumn = SparseGetSparseColumn;
  alg->GetSparseRow = SparseGetSparseRow;
  alg->CountNzCol = SparseCountNzCol;
  alg->CountNzRow = SparseCountNzRow;
  alg->GetStrSparseColumn = SparseGetStrSparseColumn;
  alg->GetStrSparseRow = SparseGetStrSparseRow;
  alg->SetStructure = SparseSetStruct;
  alg->ParProcess = SparseSimpleParProcess;
  alg->MakeAugmentedSystemNoMem = SparseMakeAugmentedSystemNoMem;
  alg->MakeAugmentedSystemUnsymNoMem = SparseMakeAugmentedSystemUnsymNoMem;
  return alg;
}

// ---------------------------------------------------------------------------
// Deferred fill and structure

void SparseSimpleParProcess(Algebra* alg) {
  SparseMatrix* M = rec(alg->Matrix);
  // The lambda allocates when the fill reports its size: it reads req.nb_el, sizes the arrays and
  // hands their addresses back through the request. Those pointers go straight into the record's
  // vectors, so the vectors must not be resized while the fill is writing.
  RunFillin(M->Fillin, alg->FillinData, [M](FillinRequest& req) {
    M->nb_el = req.nb_el;
    M->max_nb_el = req.nb_el;
    M->element.assign(req.nb_el, 0.0);
    M->row_nbs.assign(req.nb_el, 0);
    M->col_beg.assign(M->nb_col + 1, 0);
    M->col_len.assign(M->nb_col, 0);
    req.element = M->element.data();
    req.row_nbs = M->row_nbs.data();
    req.col_beg = M->col_beg.data();
    req.col_len = M->col_len.data();
  });
  SparseComputeNzBounds(alg);
}

void SparseSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  // When SetLeafStructure returns false, the trees' alg pointers are left untouched.
  if (!SetLeafStructure(alg, first_row, first_col, Tcol, Trow, copy)) return;
  alg->Trow->alg = alg;
  alg->Tcol->alg = alg;
}

// ---------------------------------------------------------------------------
// Products

void SparseMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SparseMatrix* M = rec(alg->Matrix);
  DenseVector* x_dense = rootDense(x);
  DenseVector* y_dense = rootDense(y);
  TARN_CHECK(M->nb_col == x_dense->dim && M->nb_row == y_dense->dim,
             "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
  if (!startProduct(M, x_dense, y_dense, add)) return;
  double* yv = y_dense->elts;
  const double* xv = x_dense->elts;
  const int* rows = M->row_nbs.data();
  const double* el = M->element.data();
  const int base = M->startnb;
  for (int j = 0; j < M->nb_col; ++j) {
    // Works column by column, scattering a multiple of each column into y. With alpha = 2 and x[j]
    // = 3, t is 6, and an entry 0.5 in row 4 adds 3 to y[4].
    const double t = alpha * xv[j];
    // The end comes from col_len, not from the next column's start, so unused space between
    // columns is skipped.
    const int p0 = colStart(M, j), p1 = p0 + M->col_len[j];
    for (int p = p0; p < p1; ++p) yv[rows[p] - base] += el[p] * t;
  }
}

// Each y[j] is the dot product of column j with x, so the column storage serves the transpose
// without a row-wise copy. x now has the row dimension and y the column dimension.
void SparseMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SparseMatrix* M = rec(alg->Matrix);
  DenseVector* x_dense = rootDense(x);
  DenseVector* y_dense = rootDense(y);
  TARN_CHECK(M->nb_row == x_dense->dim && M->nb_col == y_dense->dim,
             "M->nb_row == x_dense->dim && M->nb_col == y_dense->dim");
  if (!startProduct(M, x_dense, y_dense, add)) return;
  double* yv = y_dense->elts;
  const double* xv = x_dense->elts;
  const int* rows = M->row_nbs.data();
  const double* el = M->element.data();
  const int base = M->startnb;
  for (int j = 0; j < M->nb_col; ++j) {
    double sum = 0.0;
    const int p0 = colStart(M, j), p1 = p0 + M->col_len[j];
    for (int p = p0; p < p1; ++p) sum += el[p] * xv[rows[p] - base];
    yv[j] += alpha * sum;
  }
}

// ---------------------------------------------------------------------------
// Row-wise copy and capacity

void row_wise(SparseMatrix* A) {
  // Threads the entries of each row into a linked list over the column storage. Positions are
  // shared with element and values are not copied, so later value changes show through, but a
  // changed pattern needs free_row_wise and a new call.
  TARN_CHECK(A->row_wise == 0, "A->row_wise==0");
  try {
    auto R = std::make_unique<SparseRowWise>();
    try {
      R->next.assign(A->max_nb_el, -1);
      R->col.assign(A->max_nb_el, 0);
      R->first.assign(A->nb_row + 1, -1);
      R->count.assign(A->nb_row, 0);
    } catch (const std::bad_alloc&) {
      AlgebraOutOfMemory(false, "row_wise: unable to allocate space.\n");
    }
    if (A->nb_el > 0 && (int)A->col_beg.size() == A->nb_col + 1) {
      const int base = A->startnb;
      for (int j = 0; j < A->nb_col; ++j) {
        const int p0 = colStart(A, j), p1 = p0 + A->col_len[j];
        for (int p = p0; p < p1; ++p) {
          const int r = A->row_nbs[p] - base;
          R->col[p] = j;
          // Inserting at the head leaves each list in descending column order. If row 2 has
          // entries at position 1 (column 0) and position 5 (column 3), then first[2] = 5, next[5]
          // = 1 and next[1] = -1, which ends the list.
          R->next[p] = R->first[r];
          R->first[r] = p;
          R->count[r]++;
        }
      }
    }
    A->rows = std::move(R);
  } catch (const std::bad_alloc&) {
    AlgebraFail(false, "row_wise: A->rows = %p\n", (void*)nullptr);
  }
  A->row_wise = 1;
}

void free_row_wise(SparseMatrix* A) {
  TARN_CHECK(A->row_wise == 1, "A->row_wise==1");
  if (!A->rows) {
    AlgebraFail(false, "free_row_wise: A->rows = %p does not exist.\n", (void*)nullptr);
  }
  // first has nb_row + 1 entries when built by row_wise, so it is non-empty even for a matrix
  // without rows.
  if (A->rows->first.empty()) {
    AlgebraFail(false, "free_row_wise: cannot free nonexisting arrays.\n");
  }
  A->rows.reset();
  A->row_wise = 0;
}

// Replaces the entry storage by blank arrays of n entries, returning 0 on success and 1 when
// memory runs out. Old entries are lost, and col_beg, col_len and nb_el are not adjusted, so the
// caller must refill the matrix.
int resize(SparseMatrix* A, int n) {
  if (n == 0) n = 1;
  // Old entries are discarded first, so the new arrays need not coexist with them.
  std::vector<double>().swap(A->element);
  // Swapping with a temporary gives the memory back, which clear() need not do.
  std::vector<int>().swap(A->row_nbs);
  // Only the per-entry arrays are resized. first and count keep their old contents, so the row
  // lists must be rebuilt before rows are read again.
  if (A->rows) {
    std::vector<int>().swap(A->rows->next);
    std::vector<int>().swap(A->rows->col);
    try {
      A->rows->next.assign(n, -1);
      A->rows->col.assign(n, 0);
    } catch (const std::bad_alloc&) {
      logPrintf(LogLevel::Message, "resize: unable to allocate space for Rows: %d\n", n);
      std::vector<int>().swap(A->rows->next);
      std::vector<int>().swap(A->rows->col);
      return 1;
    }
  }
  try {
    A->element.assign(n, 0.0);
    A->row_nbs.assign(n, 0);
  } catch (const std::bad_alloc&) {
    logPrintf(LogLevel::Message, "resize: unable to reallocate space for A.\n");
    std::vector<double>().swap(A->element);
    std::vector<int>().swap(A->row_nbs);
    return 1;
  }
  A->max_nb_el = n;
  return 0;
}

// ---------------------------------------------------------------------------
// Column and row access

void SparseGetColumn(void* Mv, int j, Vector* v) {
  // Writes the stored entries only; other positions of the vector keep their values, whereas
  // SparseGetRow clears the vector first.
  SparseMatrix* M = rec(Mv);
  double* out = rootDense(v)->elts;
  const int p0 = colStart(M, j), p1 = colStart(M, j + 1);
  for (int p = p0; p < p1; ++p) out[M->row_nbs[p] - M->startnb] = M->element[p];
}

void SparseGetRow(void* Mv, int i, Vector* v) {
  SparseMatrix* M = rec(Mv);
  // The first row access builds the row-wise copy, so this read modifies the record.
  if (!M->rows) row_wise(M);
  DenseVector* d = rootDense(v);
  for (int k = 0; k < d->dim; ++k) d->elts[k] = 0.0;
  for (int p = M->rows->first[i]; p >= 0; p = M->rows->next[p]) d->elts[M->rows->col[p]] = M->element[p];
}

// Appends column j behind the *count entries already present and advances *count, so several
// blocks can be gathered into one list. The arrays need room for col_len[j] more. With startnb = 1
// and offset = 10, a stored row 4 comes out as 13.
void SparseGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  SparseMatrix* M = rec(Mv);
  int c = *count;
  const int p0 = colStart(M, j), p1 = p0 + M->col_len[j];
  for (int p = p0; p < p1; ++p, ++c) {
    idx[c] = M->row_nbs[p] - M->startnb + offset;
    val[c] = M->element[p];
  }
  *count = c;
}

void SparseGetSparseRow(void* Mv, int i, int offset, int* count, int* idx, double* val) {
  SparseMatrix* M = rec(Mv);
  if (M->row_wise == 0) row_wise(M);
  const int k = M->rows->count[i];
  int el_pt = M->rows->first[i];
  // The row list runs from the highest column down, so filling from the back gives ascending
  // columns. With *count = 2 and three entries, positions 4, 3 and 2 are written and *count
  // becomes 5.
  for (int pos = *count + k - 1; pos >= *count; --pos) {
    TARN_CHECK(el_pt >= 0, "el_pt>=0");
    idx[pos] = M->rows->col[el_pt] + offset;
    val[pos] = M->element[el_pt];
    el_pt = M->rows->next[el_pt];
  }
  *count += k;
}

int SparseCountNzCol(void* Mv, int j) { return rec(Mv)->col_len[j]; }

int SparseCountNzRow(void* Mv, int i) {
  SparseMatrix* M = rec(Mv);
  if (M->row_wise == 0) row_wise(M);
  return M->rows->count[i];
}

void SparseGetStrSparseColumn(void* Mv, int j, StrSparseVector* s) {
  SparseVector* sparse = rootSparse(s);
  TARN_CHECK(sparse != nullptr, "sparse != ((void *)0)");
  // The getter appends at the count it is given, so resetting it makes the column replace the old
  // contents.
  sparse->nb_entries = 0;
  SparseGetSparseColumn(Mv, j, 0, &sparse->nb_entries, sparse->indices, sparse->entries);
}

void SparseGetStrSparseRow(void* Mv, int i, StrSparseVector* s) {
  SparseVector* sparse = rootSparse(s);
  TARN_CHECK(sparse != nullptr, "sparse != ((void *)0)");
  sparse->nb_entries = 0;
  SparseGetSparseRow(Mv, i, 0, &sparse->nb_entries, sparse->indices, sparse->entries);
  TARN_CHECK(sparse->nb_entries <= sparse->max_entries, "sparse->nb_entries<=sparse->max_entries");
}

// ---------------------------------------------------------------------------
// Accumulation

void AddSparseSimpleMatrix(SparseMatrix* A, SparseMatrix* B, double x) {
  // Adds x * B into A in place, without creating entries: each entry of B must already have a
  // place in A's pattern. Rows must ascend within the columns of both matrices, because the search
  // in A only moves forward.
  TARN_CHECK(A->nb_col == B->nb_col, "A->nb_col==B->nb_col");
  TARN_CHECK(A->nb_row == B->nb_row, "A->nb_row==B->nb_row");
  // Also covers a B whose deferred fill has not run, as its col_beg is still empty.
  if (B->nb_el <= 0 || B->col_beg.empty()) return;
  for (int j = 0; j < A->nb_col; ++j) {
    int pA = colStart(A, j);
    const int endA = colStart(A, j + 1);
    const int pB1 = colStart(B, j + 1);
    for (int pB = colStart(B, j); pB < pB1; ++pB) {
      const int row = B->row_nbs[pB] - B->startnb;
      while (pA < endA && A->row_nbs[pA] - A->startnb < row) ++pA;
      TARN_CHECK(pA < endA && A->row_nbs[pA] - A->startnb == row, "A->row_nbs[pA]==row");
      // pA stays on the matched entry, so a row repeated in B is added to the same place again.
      // For A rows 0, 2, 5 and B rows 2, 5, the search skips 0, matches 2, then moves on to 5.
      A->element[pA] += x * B->element[pB];
    }
  }
}

// ---------------------------------------------------------------------------
// Augmented systems

Algebra* SparseMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q) {
  // Both blocks must be of the simple sparse kind, because their records are cast to SparseMatrix
  // below to build the name.
  TARN_CHECK(A->Type == SparseSimpleMatrix_type && Q->Type == SparseSimpleMatrix_type,
             "A->Type == SparseSimpleMatrix_type && Q->Type == SparseSimpleMatrix_type");
  std::string name = rec(A->Matrix)->name + ":" + rec(Q->Matrix)->name;
  SparseAugMatrix* M = NewSparseAugMatrixNoMem(A, Q, nullptr, name.c_str());
  return TagAugmentedSystem(NewSparseAugAlgebra(M), A, nullptr, Q);
}

// Builds the bordered system with B as bottom block and C as right-hand block, the latter stored
// by its transpose's columns. With B 3 x 5 and C 2 x 4, Q must be 4 x 5, and the system is 7 x 7.
Algebra* SparseMakeAugmentedSystemUnsymNoMem(Algebra* Q, Algebra* B, Algebra* C) {
  TARN_CHECK(C->Type == SparseSimpleMatrix_type && B->Type == SparseSimpleMatrix_type,
             "C->Type==SparseSimpleMatrix_type && B->Type==SparseSimpleMatrix_type");
  bool placeholder = false;
  if (Q) {
    TARN_CHECK(Q->Type == SparseSimpleMatrix_type, "Q->Type==SparseSimpleMatrix_type");
    TARN_CHECK(Q->nb_col == B->nb_col && Q->nb_row == C->nb_col,
               "Q->nb_col==B->nb_col && Q->nb_row==C->nb_col");
  } else {
    // A missing Q becomes an empty matrix of the matching size, so the rest of the code can treat
    // the block as present.
    SparseMatrix* dummy = NewSparseMatrix(C->nb_col, B->nb_col, 0, "SparseMakeAugDummy");
    Q = NewSparseSimpleAlgebra(dummy);
    SetAlgebraTrees(Q, C->Trow, B->Tcol, false);
    placeholder = true;
  }
  std::string name = rec(B->Matrix)->name + ":" + rec(Q->Matrix)->name + ":" + rec(C->Matrix)->name;
  // The names shift here: B fills the constructor's A position and C its B position.
  SparseAugMatrix* M = NewSparseAugMatrixNoMem(B, Q, C, name.c_str());
  // Only the placeholder belongs to the new system; a Q passed in remains the caller's.
  M->own_Q = placeholder ? 1 : 0;
  return TagAugmentedSystem(NewSparseAugAlgebra(M), B, C, Q);
}

}  // namespace svmtarn
