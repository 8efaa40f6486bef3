// Sparse augmented system: construction, analysis (ordering and symbolic
// factorisation), assembly, factorisation, solves, products and queries.
//
//   products:   [ -Q + diag   Bᵀ            ]   primal part (n)
//               [    A        Q2 + dual_diag ]   dual part (m)     (B = A when null)
//
//   factorised: K = [ -s·Q - Θ⁻¹   Aᵀ ]
//                   [     A        R  ]   (+ Q2 for a sparse Schur complement)
#include "algebra/MatrixSparseAug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sparsechol/mmd.h"
#include "sparsechol/qnmfct.h"
#include "sparsechol/solvl.h"
#include "sparsechol/solvlt.h"
#include "sparsechol/sslvl.h"
#include "util/log.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

SparseAugMatrix* rec(void* M) { return static_cast<SparseAugMatrix*>(M); }
SparseMatrix* sp(Algebra* a) { return static_cast<SparseMatrix*>(a->Matrix); }

// The record of a system that carries factorisation data (the unsymmetric
// form has none and offers no factorisation or solve).
SparseAugMatrix* factored(Algebra* alg) {
  SparseAugMatrix* M = rec(alg->Matrix);
  TARN_CHECK(M->Chol != nullptr && M->MAug != nullptr, "M->Chol != ((void *)0) && M->MAug != ((void *)0)");
  return M;
}

// A vector keeps its sub-vectors in a table indexed by tree node number, and the entry of its own
// node holds the dense leaf data. Nothing is tested here, so the vector must have a root with
// dense storage.
DenseVector* rootDense(Vector* v) { return v->subvectors[v->node->index]->dense; }
// Son 0 is the primal part and son 1 the dual part, the order in which SparseAugSetStruct creates
// the sons. The products rely on this numbering, so the two places have to change together.
Vector* part(Vector* v, int son) { return v->subvectors[v->node->sons[son]->index]; }

SparseVector* rootSparse(StrSparseVector* s) {
  // A missing vector, node or table gives null rather than a failure at this point, which lets
  // SparseAugGetStrSparseColumn and SparseAugGetStrSparseRow report it through their own checks.
  if (!s || !s->node || !s->subvectors) return nullptr;
  StrSparseVector* r = s->subvectors[s->node->index];
  return r ? r->sparse : nullptr;
}

[[noreturn]] void failExit(const char* msg) { AlgebraFail(false, "%s\n", msg); }

template <class T>
void allocOrExit(std::vector<T>& v, size_t n, const char* msg) {
  // The old contents are replaced by n zero values, so a work array is in a known state whatever
  // it held before. Running out of memory ends in failExit with the caller's message instead of an
  // exception.
  try {
    v.assign(n, T{});
  } catch (const std::bad_alloc&) {
    failExit(msg);
  }
}

// Entries strictly below the diagonal of a square sparse record.
int countLower(const SparseMatrix* M) {
  // An off-diagonal pair of a symmetric pattern stored in full is counted once. With the entries
  // (0,0), (2,0) and (0,2) the result is 1, which is the number of positions the pair takes in a
  // strictly lower triangle.
  if (!M || M->nb_el <= 0 || M->col_beg.empty()) return 0;
  int c = 0;
  for (int j = 0; j < M->nb_col; ++j) {
    const int p0 = M->col_beg[j], p1 = p0 + M->col_len[j];
    for (int p = p0; p < p1; ++p)
      if (M->row_nbs[p] > j) ++c;
  }
  return c;
}

inline bool hasEntries(const SparseMatrix* M) { return M && M->nb_el > 0 && !M->col_beg.empty(); }

// Entries actually stored in the columns (nb_el of a record made with memory
// may count room its owner left unused; the capacity estimates of the
// analysis must not count it, or the pattern sized to the factor would be
// found too small on the next pass).
long long storedEntries(const SparseMatrix* M) {
  if (!hasEntries(M)) return 0;
  long long c = 0;
  for (int j = 0; j < M->nb_col; ++j) c += M->col_len[j];
  return c;
}

// Nonzero bounds of the system from those of its blocks.
void augNzBounds(Algebra* alg) {
  // The system's primal columns hold Q over A, and its dual columns hold the rows of B (A in the
  // symmetric form). Rows work the same way with the roles of A and B exchanged, which is why a
  // column bound of B appears in a row bound of the system.
  SparseAugMatrix* M = rec(alg->Matrix);
  Algebra* A = M->A;
  Algebra* Q = M->Q;
  Algebra* B = M->B ? M->B : M->A;
  int fc = std::min(Q->first_nz_col, A->first_nz_col);
  // A first column at or past Q's width means that neither Q nor A has a nonzero in the primal
  // columns, so the bound moves on to the dual columns. With 5 primal columns and a first nonzero
  // row 1 in B, the result is 6.
  if (fc >= Q->nb_col) fc = Q->nb_col + B->first_nz_row;
  int fr = std::min(Q->first_nz_row, B->first_nz_col);
  if (fr >= Q->nb_row) fr = Q->nb_row + A->first_nz_row;
  int lc = Q->nb_col + B->last_nz_row;
  // The dual part comes last, so it decides the upper bound unless its own last index is negative,
  // the mark of an empty block. With 5 primal columns, last_nz_row = 2 gives 7, while -1 gives 4,
  // which is below 5 and falls back to Q and A.
  if (lc < Q->nb_col) lc = std::max(Q->last_nz_col, A->last_nz_col);
  int lr = Q->nb_row + A->last_nz_row;
  if (lr < Q->nb_row) lr = std::max(B->last_nz_col, Q->last_nz_row);
  alg->first_nz_col = fc;
  alg->first_nz_row = fr;
  alg->last_nz_col = lc;
  alg->last_nz_row = lr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

SparseAugMatrix* NewSparseAugMatrixNoMem(Algebra* A, Algebra* Q, Algebra* B, const char* name) {
  // The record stores the block pointers as given and does not copy the blocks, so they must
  // outlive it. Q has to match A's columns. With A of 3 rows and 5 columns, Q of 5 by 5 and no B,
  // the system is 8 by 8. The factorisation data is not made here but in SparseAugParProcess.
  const int n = A->nb_col;
  TARN_CHECK(Q->nb_col == n, "Q->nb_col == n");
  auto M = std::make_unique<SparseAugMatrix>();
  if (B) {
    TARN_CHECK(Q->nb_row == B->nb_col, "Q->nb_row == B->nb_col");
    M->nb_col = Q->nb_col + B->nb_row;
  } else {
    TARN_CHECK(Q->nb_row == A->nb_col, "Q->nb_row == A->nb_col");
    M->nb_col = A->nb_row + Q->nb_col;
  }
  M->nb_row = Q->nb_row + A->nb_row;
  M->nb_prow = Q->nb_row;
  M->nb_pcol = Q->nb_col;
  M->A = A;
  M->Q = Q;
  M->B = B;
  M->name = name ? name : "";
  return M.release();
}

// The algebra takes over the record through the Free slot. The bounds computed here reflect the
// blocks as they stand at this moment, and SparseAugParProcess computes them again later.
Algebra* NewSparseAugAlgebra(SparseAugMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = SparseAugMatrix_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  augNzBounds(alg);

  alg->MatrixTimesVect = SparseAugMtxVectProd;
  alg->MatrixTransTimesVect = SparseAugMtxTrVectProd;
  alg->Free = FreeSparseAugMatrix;
  alg->GetColumn = SparseAugGetColumn;
  alg->GetRow = SparseAugGetRow;
  alg->GetSparseColumn = SparseAugGetSparseColumn;
  alg->GetSparseRow = SparseAugGetSparseRow;
  alg->GetCholDiag = SparseAugGetCholDiag;
  alg->CountNzCol = SparseAugCountNzCol;
  alg->CountNzRow = SparseAugCountNzRow;
  alg->GetStrSparseColumn = SparseAugGetStrSparseColumn;
  alg->GetStrSparseRow = SparseAugGetStrSparseRow;
  alg->SetStructure = SparseAugSetStruct;
  alg->ParProcess = SparseAugParProcess;
  alg->AddAugmentedSystemDiag = AddAugmentedSystemDiagSparseAug;
  alg->ComputeCholesky = SparseAugComputeCholesky;
  alg->SolveCholesky = SparseAugSolveCholesky;
  alg->SolveL = SparseAugSolveL;
  alg->SolveD = SparseAugSolveD;
  alg->SolveDPart = SparseAugSolveDPart;
  alg->SolveLt = SparseAugSolveLt;
  alg->SolveLtPart = SparseAugSolveLtPart;
  alg->SolveSparseL = SparseAugSolveSparseL;
  alg->SolveSparseD = SparseAugSolveSparseD;
  alg->MakeAQMap = SparseAugMakeAQMap;
  return alg;
}

// MA is used for its dimensions alone: m dual rows, n primal columns and nm = n + m unknowns. The
// permutations start as zeros, which is not a valid ordering, so preprocessAug has to fill them
// before anything indexes through perm or invp.
CholeskyData* NewChol(SparseMatrix* MA) {
  std::unique_ptr<CholeskyData> C;
  try {
    C = std::make_unique<CholeskyData>();
  } catch (const std::bad_alloc&) {
    failExit("CholeskyData: unable to allocate space for Chol.");
  }
  C->m = MA->nb_row;
  C->n = MA->nb_col;
  C->nm = C->m + C->n;
  try {
    C->invp.assign(C->nm, 0);
    C->perm.assign(C->nm, 0);
    C->ldiag.assign(C->nm, 0.0);
    C->pdreg.assign(C->nm + 1, 0.0);
  } catch (const std::bad_alloc&) {
    failExit("CholeskyData: unable to allocate space.");
  }
  return C.release();
}

// The temporary owner deletes the record when it goes out of scope, and a null pointer is
// accepted.
void FreeChol(CholeskyData* C) { std::unique_ptr<CholeskyData> owned(C); }

void FreeSparseAugMatrix(void* Mv) {
  std::unique_ptr<SparseAugMatrix> M(rec(Mv));
  if (!M) return;
  // With own_blocks the whole set of blocks goes with the system, and Q2 and B are tested because
  // they may be absent. Otherwise the blocks are borrowed and Q alone may be released, when own_Q
  // marks it as belonging to this system. The two branches exclude each other so that Q is not
  // released twice.
  if (M->own_blocks) {
    FreeAlgebraAlg(M->A);
    FreeAlgebraAlg(M->Q);
    if (M->Q2) FreeAlgebraAlg(M->Q2);
    if (M->B) FreeAlgebraAlg(M->B);
  } else if (M->own_Q) {
    FreeAlgebraAlg(M->Q);
  }
  if (M->MAug) FreeSparseMatrix(M->MAug);
  M->MAug = nullptr;
  FreeChol(M->Chol);
  M->Chol = nullptr;
}

void SparseAugSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  // With copy set, the given trees are attached and the last argument, false, marks them as not
  // owned. The row tree goes first in SetAlgebraTrees, although this function receives the column
  // tree first.
  if (copy) {
    SetAlgebraTrees(alg, Trow, Tcol, false);
    return;
  }
  SparseAugMatrix* M = rec(alg->Matrix);
  const int n = M->A->nb_col;
  const int m = M->A->nb_row;
  // The trees built below are split into n and m entries taken from A, so these two parts must
  // cover the system's full width.
  TARN_CHECK(n + m == alg->nb_col, "n+m==A->nb_col");
  Tree* rows = NewTree(first_row, first_row + alg->nb_row, 2);
  Tree* cols = NewTree(first_col, first_col + alg->nb_col, 2);
  for (Tree* T : {rows, cols}) {
    T->sons[0] = NewTree(first_col, first_col + n, 0);
    T->sons[1] = NewTree(first_col + n, first_col + n + m, 0);
    T->local = 1;
  }
  SetAlgebraTrees(alg, rows, cols, true);
}

void SparseAugParProcess(Algebra* alg) {
  SparseAugMatrix* M = rec(alg->Matrix);
  // The primal diagonal exists for a square Q and starts at zero, so until
  // AddAugmentedSystemDiagSparseAug is called the products see just the blocks. A non-empty diag
  // is also the sign by which the queries know that there is a diagonal to merge.
  if (M->Q->nb_row == M->Q->nb_col) M->diag.assign(M->Q->nb_row, 0.0);
  if (!M->B) {
    // The pattern starts with room for one entry as a placeholder, since preprocessAug enlarges it
    // to the size that the analysis finds. A system without rows or columns gets no room at all.
    const int room = (M->nb_row > 0 && M->nb_col > 0) ? 1 : 0;
    M->MAug = NewSparseMatrix(M->nb_row, M->nb_col, room, M->name.c_str());
    M->Chol = NewChol(sp(M->A));
    // The ordering and the fill pattern are fixed here from the patterns of A and Q. Later
    // assemblies just write values into that pattern, so a nonzero added to a block afterwards
    // would have no place of its own in the factor. Systems with a B skip this step and are turned
    // away by factored.
    preprocessAug(sp(M->A), sp(M->Q), nullptr, M->MAug, M->Chol->perm.data(), M->Chol->invp.data(),
                  &M->Chol->idnsrw, nullptr, nullptr);
  }
  augNzBounds(alg);
}

// ---------------------------------------------------------------------------
// Analysis

void MakeOneBased(SparseMatrix* M) {
  // The ordering and factorisation kernels count from 1, so column starts and row numbers are
  // shifted together and startnb records the state. The check prevents a double shift. After a
  // factorisation the record stays shifted until computeAug undoes it, so two factorisations in a
  // row without an assembly between them fail here. The row loop covers the first nb_el places and
  // thus expects columns stored without gaps.
  TARN_CHECK(M->startnb == 0, "m->startnb == 0");
  for (int j = 0; j <= M->nb_col; ++j) M->col_beg[j] += 1;
  for (int p = 0; p < M->nb_el; ++p) M->row_nbs[p] += 1;
  M->startnb = 1;
}

void dble_transpose_sort(SparseMatrix* M) {
  // Sorting is done by two bucket passes, in time proportional to the entries plus the dimensions.
  // The arrays in rows serve as scratch space, so the linked row lists are gone afterwards. Values
  // in element are not moved along, so this has to run before the values are assembled. Column 0
  // with rows 3, 1 and column 1 with row 1 become columns 1, 3 and 1.
  TARN_CHECK(M->row_wise == 1 && M->rows, "M->row_wise==1");
  const int nr = M->nb_row, nc = M->nb_col;
  std::vector<int>& rowptr = M->rows->first;  // nb_row + 1
  std::vector<int>& tcol = M->rows->col;      // max_nb_el: columns grouped by row
  std::vector<int> cursor(nc);
  // First transpose: columns of each row, in increasing column order.
  std::fill(rowptr.begin(), rowptr.end(), 0);
  // Counts go one place further on, into rowptr[r + 1], so that the running sum turns rowptr[r]
  // directly into the start of row r.
  for (int j = 0; j < nc; ++j) {
    const int p0 = M->col_beg[j], p1 = p0 + M->col_len[j];
    for (int p = p0; p < p1; ++p) rowptr[M->row_nbs[p] + 1]++;
  }
  for (int r = 0; r < nr; ++r) rowptr[r + 1] += rowptr[r];
  for (int j = 0; j < nc; ++j) {
    const int p0 = M->col_beg[j], p1 = p0 + M->col_len[j];
    for (int p = p0; p < p1; ++p) tcol[rowptr[M->row_nbs[p]]++] = j;
  }
  // The fill above used rowptr[r] as a moving cursor, which leaves it at the start of row r + 1.
  // Shifting by one restores the starts: with rows of 2 and 1 entries, 0, 2, 3 has become 2, 3, 3
  // and returns to 0, 2, 3. The loop runs downwards so that no value is overwritten before it is
  // read.
  for (int r = nr; r > 0; --r) rowptr[r] = rowptr[r - 1];
  rowptr[0] = 0;
  // Second transpose: rows of each column, in increasing row order.
  for (int j = 0; j < nc; ++j) cursor[j] = M->col_beg[j];
  for (int r = 0; r < nr; ++r)
    for (int q = rowptr[r]; q < rowptr[r + 1]; ++q) M->row_nbs[cursor[tcol[q]]++] = r;
}

namespace {

// Symmetric adjacency of K without its diagonal, into MAug (0-based).
void build_struct_Aug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug) {
  TARN_CHECK(MA->nb_col == MQ->nb_row, "MA->nb_col == MQ->nb_row");
  TARN_CHECK(MA->nb_col == MQ->nb_col, "MA->nb_col == MQ->nb_col");
  TARN_CHECK(MAug->nb_row == MA->nb_row + MQ->nb_row, "MAug->nb_row == MA->nb_row + MQ->nb_row");
  TARN_CHECK(MAug->nb_col == MA->nb_row + MQ->nb_col, "MAug->nb_col == MA->nb_row + MQ->nb_col");
  // The dual columns of K are the rows of A, which are reached through the row lists, so these
  // must exist before the loops below.
  if (MA->row_wise == 0) row_wise(MA);
  const int n = MA->nb_col, m = MA->nb_row;
  // An off-diagonal entry of K appears in two columns of the adjacency, hence the factor 2 on A
  // and on the strict lower triangles. For a symmetric Q stored in full this matches what is
  // written from Q.
  const long long needed = 2LL * (storedEntries(MA) + countLower(MQ) + (MQ2 ? countLower(MQ2) : 0));
  if (MAug->max_nb_el < needed) {
    AlgebraFail(false,
                "build_str_Aug error: increase space for nonz in Aug,\ncurrent maximum = %d, needed = %d.\n",
                MAug->max_nb_el, (int)needed);
  }
  // Entries actually written, for a pattern that is not symmetric.
  long long written = 0;
  for (int j = 0; j < n; ++j) {
    if (hasEntries(MQ)) written += MQ->col_len[j];
    if (hasEntries(MA)) written += MA->col_len[j];
  }
  for (int i = 0; i < m; ++i) {
    // Together with the loop above, this counts A twice and Q and Q2 once with their diagonals.
    // The diagonals are skipped when writing, so the count is an upper bound, and it equals the
    // room that preprocessAug requests beforehand.
    written += MA->rows->count[i];
    if (hasEntries(MQ2)) written += MQ2->col_len[i];
  }
  if (written > MAug->max_nb_el) {
    AlgebraFail(false,
                "build_str_Aug error: increase space for nonz in Aug,\ncurrent maximum = %d, needed = %d.\n",
                MAug->max_nb_el, (int)written);
  }
  int pos = 0;
  // A primal column j holds Q's column without its diagonal, then A's column shifted down by n.
  // The entries go one after another, so col_beg also ends up without gaps, as MakeOneBased and
  // the sort need.
  for (int j = 0; j < n; ++j) {
    MAug->col_beg[j] = pos;
    if (hasEntries(MQ)) {
      const int p0 = MQ->col_beg[j], p1 = p0 + MQ->col_len[j];
      for (int p = p0; p < p1; ++p)
        if (MQ->row_nbs[p] != j) MAug->row_nbs[pos++] = MQ->row_nbs[p];
    }
    if (hasEntries(MA)) {
      const int p0 = MA->col_beg[j], p1 = p0 + MA->col_len[j];
      for (int p = p0; p < p1; ++p) MAug->row_nbs[pos++] = n + MA->row_nbs[p];
    }
    MAug->col_len[j] = pos - MAug->col_beg[j];
  }
  for (int i = 0; i < m; ++i) {
    MAug->col_beg[n + i] = pos;
    // The lists link positions in A's entry arrays and end with a negative value. Row i of A
    // becomes the primal part of column n + i, the mirror image of the entries written with n +
    // row in the first loop.
    for (int p = MA->rows->first[i]; p >= 0; p = MA->rows->next[p]) MAug->row_nbs[pos++] = MA->rows->col[p];
    if (hasEntries(MQ2)) {
      const int p0 = MQ2->col_beg[i], p1 = p0 + MQ2->col_len[i];
      for (int p = p0; p < p1; ++p)
        if (MQ2->row_nbs[p] != i) MAug->row_nbs[pos++] = n + MQ2->row_nbs[p];
    }
    MAug->col_len[n + i] = pos - MAug->col_beg[n + i];
  }
  MAug->col_beg[n + m] = pos;
  MAug->nb_el = pos;
  MAug->startnb = 0;
  // dble_transpose_sort borrows the arrays of the row structure, so that structure has to be
  // created first.
  if (MAug->row_wise == 0) row_wise(MAug);
  dble_transpose_sort(MAug);
}

// Minimum degree ordering of the adjacency held in MAug (consumed).
void ComputePermMMD(SparseMatrix* MAug, int N, int* perm, int* invp, int* dhead, int* llist, int* marker) {
  std::vector<int> qsize;
  try {
    qsize.assign(N + 1, 0);
  } catch (const std::bad_alloc&) {
    TARN_CHECK(false, "mdo_work != ((void *)0)");
  }
  // The adjacency is shifted to 1-based numbering for mmd and not shifted back, because
  // build_perm_Aug writes a new pattern over it and resets startnb.
  MakeOneBased(MAug);
  int nofsub = 0;
  if (N > 0)
    mmd(N, MAug->col_beg.data(), MAug->row_nbs.data(), invp, perm, 10, dhead, qsize.data(), llist, marker,
        10000000, nofsub);
  // mmd also returns its permutations counted from 1. After this loop perm[new] gives the old
  // index and invp[old] the new one, both from 0, which is the convention of the rest of the code.
  for (int k = 0; k < N; ++k) {
    perm[k] -= 1;
    invp[k] -= 1;
  }
}

// Strictly lower pattern of the permuted K, column after column in MAug.
void build_perm_Aug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug,
                    const int* perm, const int* invp, int* flags) {
  const int n = MA->nb_col, m = MA->nb_row, N = n + m;
  const long long needed = storedEntries(MA) + countLower(MQ) + (MQ2 ? countLower(MQ2) : 0);
  if (MAug->max_nb_el < needed) {
    AlgebraFail(false,
                "build_perm_Aug error: increase space for nonz in Aug,\ncurrent maximum = %d, needed = %d.\n",
                MAug->max_nb_el, (int)needed);
  }
  // The marks hold the last column in which a row was added. They start at -1 because 0 is a real
  // column, and zero marks would make column 0 drop its rows as duplicates.
  for (int k = 0; k < N; ++k) flags[k] = -1;
  long long pos = 0;
  const int cap = MAug->max_nb_el;
  // Both copies of a symmetric entry are offered, one from each of its columns, and p > c keeps
  // the one below the diagonal. With invp = 1, 2, 0 the pair of old indices 0 and 2 has new
  // indices 1 and 0, so it is kept in column 0 as row 1. Counting continues past the capacity
  // without writing, so that the error can state the full need.
  auto add = [&](int c, int p) {
    if (p > c && flags[p] != c) {
      flags[p] = c;
      if (pos < cap) MAug->row_nbs[pos] = p;
      ++pos;
    }
  };
  for (int c = 0; c < N; ++c) {
    const int old = perm[c];
    const long long start = pos;
    if (old < n) {
      if (hasEntries(MQ)) {
        const int p0 = MQ->col_beg[old], p1 = p0 + MQ->col_len[old];
        for (int p = p0; p < p1; ++p) add(c, invp[MQ->row_nbs[p]]);
      }
      if (hasEntries(MA)) {
        const int p0 = MA->col_beg[old], p1 = p0 + MA->col_len[old];
        for (int p = p0; p < p1; ++p) add(c, invp[n + MA->row_nbs[p]]);
      }
    } else {
      const int i = old - n;
      for (int p = MA->rows->first[i]; p >= 0; p = MA->rows->next[p]) add(c, invp[MA->rows->col[p]]);
      if (hasEntries(MQ2)) {
        const int p0 = MQ2->col_beg[i], p1 = p0 + MQ2->col_len[i];
        for (int p = p0; p < p1; ++p) add(c, invp[n + MQ2->row_nbs[p]]);
      }
    }
    MAug->col_beg[c] = (int)start;
    MAug->col_len[c] = (int)(pos - start);
  }
  if (pos > cap) {
    // Only a Hessian block whose pattern is not symmetric gets here.
    AlgebraFail(false,
                "build_perm_Aug error: increase space for nonz in Aug,\ncurrent maximum = %d, needed = %d.\n",
                cap, (int)pos);
  }
  MAug->col_beg[N] = (int)pos;
  MAug->nb_el = (int)pos;
  MAug->startnb = 0;
  // symbolic_factorization takes the first row of a column as its smallest one, so the columns
  // must leave here in increasing order.
  dble_transpose_sort(MAug);
}

// total counts the entries of L strictly below the diagonal, also when they did not fit. idnsrw is
// the first column, counted from 1, of the trailing block in which the columns are full below the
// diagonal.
struct SymbolicResult {
  long long total = 0;
  bool overflow = false;
  int idnsrw = 1;
};

// Column structures of L (parent first), child lists per row. Structures
// that do not fit in MAug go to arrays of their own so the total is still
// computed.
SymbolicResult symbolic_factorization(SparseMatrix* MAug, int N, int* flags, int* head, int* linkfd,
                                      int* linkbk) {
  SymbolicResult res;
  // The structure of L is written into the same arrays that hold the pattern of K, and it grows
  // faster than K is read. The pass therefore works from copies of K.
  std::vector<int> lowbeg(MAug->col_beg.begin(), MAug->col_beg.begin() + N + 1);
  std::vector<int> lowrows(MAug->row_nbs.begin(), MAug->row_nbs.begin() + MAug->nb_el);
  std::vector<std::vector<int>> spill;  // structures of overflowing columns
  std::vector<char> spilled(N, 0);
  std::vector<int> size(N, 0);
  std::vector<int> structure;
  structure.reserve(N);

  for (int r = 0; r < N; ++r) {
    head[r] = -1;
    flags[r] = -1;
  }
  for (int i = 0; i < N; ++i) {
    linkfd[i] = -1;
    linkbk[i] = -1;
  }
  // linkbk[i] >= 0: previous column in the list; -2 - r: head of row r's list; -1: on no list.
  auto push = [&](int col, int row) {
    linkfd[col] = head[row];
    if (head[row] >= 0) linkbk[head[row]] = col;
    head[row] = col;
    linkbk[col] = -2 - row;
  };
  // The backward link makes removal possible without a search. A value of -5 says that the column
  // heads the list of row 3, since -2 - 3 = -5, so the head is updated there instead of a
  // neighbour's link.
  auto unlink = [&](int col) {
    if (linkbk[col] == -1) return;
    const int nx = linkfd[col];
    if (linkbk[col] <= -2) {
      head[-2 - linkbk[col]] = nx;
    } else {
      linkfd[linkbk[col]] = nx;
    }
    if (nx >= 0) linkbk[nx] = linkbk[col];
    linkfd[col] = -1;
    linkbk[col] = -1;
  };
  // A column is first filed under its smallest row below the diagonal in K, the earliest column it
  // can contribute to. Fill may later reveal a smaller row, and the column is then moved. Columns
  // without such entries go on no list yet.
  for (int i = 0; i < N; ++i)
    if (lowbeg[i + 1] > lowbeg[i]) push(i, lowrows[lowbeg[i]]);

  long long running = 0;
  const long long cap = MAug->max_nb_el;
  for (int k = 0; k < N; ++k) {
    structure.clear();
    for (int p = lowbeg[k]; p < lowbeg[k + 1]; ++p) {
      const int r = lowrows[p];
      if (flags[r] != k) {
        flags[r] = k;
        structure.push_back(r);
      }
    }
    // The columns on list k have k as their first row below the diagonal, so they are numbered
    // lower and already complete. Eliminating them passes their remaining rows on to column k.
    // Merging just these is enough, because a column's rows reach later columns through its
    // parent. If column 0 has rows 2, 5 and column 2 has row 4, column 2 becomes 4, 5.
    for (int c = head[k]; c >= 0; c = linkfd[c]) {
      const int* s;
      int len;
      if (spilled[c]) {
        s = spill[c].data();
        len = (int)spill[c].size();
      } else {
        s = MAug->row_nbs.data() + MAug->col_beg[c];
        len = MAug->col_len[c];
      }
      for (int q = 0; q < len; ++q) {
        const int r = s[q];
        if (r > k && flags[r] != k) {
          flags[r] = k;
          structure.push_back(r);
        }
      }
    }
    const int len = (int)structure.size();
    // Bringing the smallest row to the front makes structure[0] the parent in the elimination
    // tree. The other rows stay unsorted, and preprocessAug sorts them once the analysis has
    // finished.
    if (len > 1) {
      auto it = std::min_element(structure.begin(), structure.end());
      std::iter_swap(structure.begin(), it);
    }
    size[k] = len;
    // Once one column fails to fit, that column and the later ones go to spill even if a later one
    // is short enough. Earlier columns stay readable in MAug, and running goes on counting so that
    // the caller learns the full size.
    if (!res.overflow && running + len > cap) {
      res.overflow = true;
      if (spill.empty()) spill.resize(N);
    }
    if (!res.overflow) {
      MAug->col_beg[k] = (int)running;
      MAug->col_len[k] = len;
      std::copy(structure.begin(), structure.end(), MAug->row_nbs.begin() + running);
    } else {
      try {
        spill[k].assign(structure.begin(), structure.end());
        spilled[k] = 1;
      } catch (const std::bad_alloc&) {
        logPrintf(LogLevel::Message, "Unable to allocate memory for symbolic_factorization\n");
        // The pass still counts as overflowing; later columns that would read
        // this structure are redone after the resize anyway.
        spilled[k] = 1;
      }
    }
    running += len;
    // A column with a single row below the diagonal has nothing to hand on, as that row is the
    // parent itself, so it needs no move. From two rows on it must be on its parent's list, and it
    // is there already when its smallest row in K is that parent.
    if (len >= 2) {
      const int parent = structure[0];
      const bool ownSmallest = lowbeg[k + 1] > lowbeg[k] && lowrows[lowbeg[k]] == parent;
      if (!ownSmallest) {
        unlink(k);
        push(k, parent);
      }
    }
  }
  res.total = running;
  if (!res.overflow) {
    MAug->col_beg[N] = (int)running;
    MAug->nb_el = (int)running;
  }
  // The scan goes back from the last column while the columns are full. For N = 4 and sizes 1, 2,
  // 1, 0 it stops at k = 0, because 1 differs from 3, and idnsrw becomes 2: columns 2 to 4 counted
  // from 1 form the dense block.
  int k = N - 1;
  while (k >= 0 && size[k] == N - 1 - k) --k;
  res.idnsrw = k + 2;
  return res;
}

}  // namespace

void preprocessAug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug, int* perm,
                   int* invp, int* idnsrw, int* list, int* flags) {
  // The steps are tied to each other: the adjacency is ordered first, then the permuted lower
  // pattern and the structure of L are built in the same storage until its size fits. Callers may
  // lend flags and list, and otherwise local arrays are used. On return perm, invp, idnsrw and the
  // pattern in MAug belong together.
  const int N = MA->nb_col + MA->nb_row;
  std::vector<int> flagsMem, listMem, llist, marker, dhead;
  try {
    if (!flags) {
      flagsMem.assign(N + 1, 0);
      flags = flagsMem.data();
    }
    if (!list) {
      listMem.assign(N + 1, 0);
      list = listMem.data();
    }
    llist.assign(N + 1, 0);
    marker.assign(N + 1, 0);
    dhead.assign(N + 100, 0);
  } catch (const std::bad_alloc&) {
    failExit("preprocessAug: allocation failed.");
  }
  (void)list;

  // This is the room for the adjacency, in which A appears twice. With 4 entries in A and a
  // diagonal Q of 5 entries it is 2 * 4 + 5 = 13.
  long long need0 = 2LL * storedEntries(MA) + storedEntries(MQ) + (MQ2 ? storedEntries(MQ2) : 0);
  if (MAug->max_nb_el < need0) {
    if (resize(MAug, (int)need0) != 0) AlgebraFail(false, "%s", "");
  }

  build_struct_Aug(MA, MQ, MQ2, MAug);
  ComputePermMMD(MAug, N, perm, invp, dhead.data(), llist.data(), marker.data());

  // An ordering is computed once, but the pattern of K has to be rebuilt on each pass because the
  // symbolic step overwrites it with that of L.
  for (;;) {
    build_perm_Aug(MA, MQ, MQ2, MAug, perm, invp, flags);
    SymbolicResult res = symbolic_factorization(MAug, N, flags, dhead.data(), llist.data(), marker.data());
    *idnsrw = res.idnsrw;
    if (res.overflow) {
      long long size = res.total;
      int attempt = 0;
      while (resize(MAug, (int)size) != 0) {
        logPrintf(LogLevel::Message, "Could not allocate %d, ", (int)size);
        // After a failed request the next attempt is halfway to the present capacity: 1000 wanted
        // with 200 held gives 600, then 400. A smaller block may still be too small, in which case
        // the next pass overflows and asks again.
        size = (size + MAug->max_nb_el) / 2;
        logPrintf(LogLevel::Message, "try instead with %d\n", (int)size);
        if (++attempt >= 5) {
          AlgebraFail(false, "I give up resizing...!\n");
        }
      }
      continue;
    }
    // More than about one percent of unused room is given back. With a capacity of 1000, a total
    // of 985 is below 990 and causes a resize and another pass, while 995 is accepted. After the
    // resize the total equals the capacity, so the loop ends.
    if (res.total < (long long)MAug->max_nb_el * 99 / 100) {
      if (resize(MAug, (int)res.total) != 0) AlgebraFail(false, "%s", "");
      continue;
    }
    break;
  }
  // The symbolic step leaves the parent first and the other rows in any order, so the columns are
  // sorted here. The row structure is the scratch space of the sort and can be dropped only
  // afterwards.
  dble_transpose_sort(MAug);
  free_row_wise(MAug);
}

// ---------------------------------------------------------------------------
// Assembly

void computeAug(SparseMatrix* MA, SparseMatrix* MQ, SparseMatrix* MQ2, SparseMatrix* MAug, const int* perm,
                const int* invp, double* ldiag, const double* theta, const double* dualvec, double s,
                int mirror) {
  // Assembly scatters a column of K into a dense array indexed by permuted row, then gathers the
  // positions that the pattern of L names. Fill positions receive zero in this way. The pattern
  // must come from preprocessAug with the same perm and invp.
  const int n = MA->nb_col, m = MA->nb_row, N = n + m;
  std::vector<double> work;
  allocOrExit(work, N + 1, "computeAug: unable to allocate space.");
  // A previous factorisation leaves the indices counted from 1. They are shifted back here, which
  // also lets the next factorisation pass the check in MakeOneBased.
  if (MAug->startnb == 1) {
    for (int j = 0; j <= MAug->nb_col; ++j) MAug->col_beg[j] -= 1;
    for (int p = 0; p < MAug->nb_el; ++p) MAug->row_nbs[p] -= 1;
    MAug->startnb = 0;
  }
  if (MA->row_wise == 0) row_wise(MA);
  // With mirror set, the rows of Q and Q2 are read as well as their columns, so a block that
  // stores just its lower triangle still supplies both halves. Both are needed because the
  // permutation can put an entry on either side of the diagonal.
  if (mirror) {
    if (MQ->row_wise == 0) row_wise(MQ);
    if (MQ2 && MQ2->row_wise == 0) row_wise(MQ2);
  }
  const bool qFilled = hasEntries(MQ), aFilled = hasEntries(MA), q2Filled = hasEntries(MQ2);
  for (int k = 0; k < N; ++k) {
    const int old = perm[k];
    const int p0 = MAug->col_beg[k], p1 = p0 + MAug->col_len[k];
    // Scattering also writes rows above the diagonal, which the gather step neither reads nor
    // clears. Such leftovers may sit at positions that this column uses, so its pattern is cleared
    // before anything is scattered.
    for (int p = p0; p < p1; ++p) work[MAug->row_nbs[p]] = 0.0;
    ldiag[k] = 0.0;
    if (old < n) {
      if (theta[old] < 1e-24) {
        AlgebraFail(false, "computeAug error: small theta[%d]: %.6e\n", old, theta[old]);
      }
      // The diagonal collects -1/theta first and then -s times Q's diagonal entry. With theta =
      // 0.5, s = 1 and a diagonal entry 3 it becomes -2 - 3 = -5. Values of theta under 1e-24 have
      // been rejected above, since their inverse would swamp the column.
      ldiag[k] = -1.0 / (theta[old] + 1e-24);
      if (qFilled) {
        const int q0 = MQ->col_beg[old], q1 = q0 + MQ->col_len[old];
        for (int q = q0; q < q1; ++q) {
          const int r = MQ->row_nbs[q];
          if (invp[r] == k)
            ldiag[k] -= s * MQ->element[q];
          else
            work[invp[r]] = -s * MQ->element[q];
        }
        if (mirror)
          for (int q = MQ->rows->first[old]; q >= 0; q = MQ->rows->next[q]) {
            const int c = MQ->rows->col[q];
            if (c < old) work[invp[c]] = -s * MQ->element[q];
          }
      }
      if (aFilled) {
        const int a0 = MA->col_beg[old], a1 = a0 + MA->col_len[old];
        for (int q = a0; q < a1; ++q) work[invp[n + MA->row_nbs[q]]] = MA->element[q];
      }
    } else {
      const int i = old - n;
      // The dual diagonal starts from dualvec, or from zero without one. Q2 is then added with its
      // own sign and without s, unlike Q, which enters negated and scaled.
      ldiag[k] = dualvec ? dualvec[i] : 0.0;
      for (int q = MA->rows->first[i]; q >= 0; q = MA->rows->next[q])
        work[invp[MA->rows->col[q]]] = MA->element[q];
      if (q2Filled) {
        const int q0 = MQ2->col_beg[i], q1 = q0 + MQ2->col_len[i];
        for (int q = q0; q < q1; ++q) {
          const int r = MQ2->row_nbs[q];
          if (invp[n + r] == k)
            ldiag[k] += MQ2->element[q];
          else
            work[invp[n + r]] = MQ2->element[q];
        }
        if (mirror)
          for (int q = MQ2->rows->first[i]; q >= 0; q = MQ2->rows->next[q]) {
            const int c = MQ2->rows->col[q];
            if (c < i) work[invp[n + c]] = MQ2->element[q];
          }
      }
    }
    for (int p = p0; p < p1; ++p) {
      const int r = MAug->row_nbs[p];
      MAug->element[p] = work[r];
      work[r] = 0.0;
    }
  }
  TARN_CHECK(MAug->nb_el <= MAug->max_nb_el, "MAug->nb_el <= MAug->max_nb_el");
}

// This has to run before each factorisation, since the factor overwrites the assembled values. The
// diagonals are also kept in original order for the products and queries, where s plays no part:
// diag holds just -1/theta, and the products apply Q themselves.
void AddAugmentedSystemDiagSparseAug(Algebra* alg, double s, Vector* theta, Vector* dualvec) {
  SparseAugMatrix* M = factored(alg);
  const double* th = rootDense(theta)->elts;
  const int n = M->Q->nb_col;
  if (!M->diag.empty())
    for (int j = 0; j < n; ++j) M->diag[j] = -1.0 / (th[j] + 1e-24);
  const double* dv = nullptr;
  if (dualvec) {
    DenseVector* d = rootDense(dualvec);
    const int m = M->A->nb_row;
    // The values are copied into the record, so the products can use them after the caller's
    // vector has changed.
    if (M->dual_diag.empty()) M->dual_diag.assign(m, 0.0);
    std::copy(d->elts, d->elts + m, M->dual_diag.begin());
    dv = M->dual_diag.data();
  }
  // When an AugSystem is attached, its A and Q supply the values. They must have nonzeros where
  // the analysed pattern has room for them.
  Algebra* A = alg->AugSystem ? alg->AugSystem->A : M->A;
  Algebra* Q = alg->AugSystem ? alg->AugSystem->Q : M->Q;
  computeAug(sp(A), sp(Q), nullptr, M->MAug, M->Chol->perm.data(), M->Chol->invp.data(),
             M->Chol->ldiag.data(), th, dv, s, 0);
}

// ---------------------------------------------------------------------------
// Factorisation and solves

void SparseAugComputeCholesky(Algebra* alg, FILE* /*out*/, Vector* primal_reg, Vector* dual_reg, double r) {
  SparseAugMatrix* M = rec(alg->Matrix);
  // An empty system returns before the check for factorisation data, so it needs none.
  if (M->nb_row == 0) return;
  factored(alg);
  CholeskyData* C = M->Chol;
  const int nm = C->nm;
  // The regularisation array is preset to r and handed to the kernel, and its contents after the
  // call are what is reported through primal_reg and dual_reg.
  std::fill(C->pdreg.begin(), C->pdreg.end(), r);
  std::vector<int> header, linkfd, linkbk, rstart;
  std::vector<double> dpwork;
  const char* msg = "num_factAS: unable to allocate space.";
  allocOrExit(header, nm + 1, msg);
  allocOrExit(linkfd, nm + 1, msg);
  allocOrExit(linkbk, nm + 1, msg);
  allocOrExit(rstart, nm + 1, msg);
  allocOrExit(dpwork, nm + 1, msg);
  SparseMatrix* L = M->MAug;
  // The kernel works in place: after the call, element holds L and ldiag holds D, and the
  // assembled K is gone. The indices stay 1-based, which is the form that the solves pass on to
  // their kernels.
  MakeOneBased(L);
  double pivtol = 2.3e-16, dgmax = 0, dgmin = 0, pivmax = 0, pivmin = 0, flops = 0;
  int rtcode = 0;
  qnmfct(L->element.data(), L->col_beg.data(), L->row_nbs.data(), C->ldiag.data(), nullptr, L->max_nb_el, nm,
         C->m, C->n, C->idnsrw, 0, alg->settings.ro_reg, C->perm.data(), C->invp.data(), pivtol, 2.3e-16,
         dgmax, dgmin, pivmax, pivmin, header.data(), linkfd.data(), linkbk.data(), rstart.data(),
         dpwork.data(), C->pdreg.data(), 6, flops, 0, rtcode, 1, 0);
  if (primal_reg) {
    DenseVector* d = rootDense(primal_reg);
    // pdreg is in elimination order, so invp finds the place of each original unknown. Dual row i
    // is unknown n + i. The is_zero flag is cleared because the vector has been written directly.
    for (int j = 0; j < C->n && j < d->dim; ++j) d->elts[j] = C->pdreg[C->invp[j]];
    d->is_zero = 0;
  }
  if (dual_reg) {
    DenseVector* d = rootDense(dual_reg);
    for (int i = 0; i < C->m && i < d->dim; ++i) d->elts[i] = C->pdreg[C->invp[C->n + i]];
    d->is_zero = 0;
  }
}

// The diagonal D is returned in the original order of the unknowns, and a shorter vector receives
// just the leading ones.
void SparseAugGetCholDiag(Algebra* alg, Vector* v) {
  SparseAugMatrix* M = factored(alg);
  DenseVector* d = rootDense(v);
  const int lim = std::min(d->dim, M->Chol->nm);
  for (int i = 0; i < lim; ++i) d->elts[i] = M->Chol->ldiag[M->Chol->invp[i]];
  d->is_zero = 0;
}

void SparseAugSolveCholesky(Algebra* alg, Vector* rhs, Vector* sol, FILE* /*out*/) {
  SparseAugMatrix* M = factored(alg);
  CholeskyData* C = M->Chol;
  SparseMatrix* L = M->MAug;
  const int nm = C->nm;
  std::vector<double> w1, w2;
  allocOrExit(w1, nm + 1, "Fact_Solve: unable to allocate work space.");
  allocOrExit(w2, nm + 1, "Fact_Solve: unable to allocate work space.");
  DenseVector* r = rootDense(rhs);
  DenseVector* x = rootDense(sol);
  TARN_CHECK(r->dim == nm && x->dim == nm, "sol->dim == rhs->dim && MAug->nb_row == rhs->dim");
  // The right-hand side is moved to elimination order, solved with L, D and the transpose of L,
  // and moved back through perm. With perm = 2, 0, 1 and invp = 1, 2, 0, the values 10, 20, 30
  // become 30, 10, 20. The work arrays hold the data throughout, so rhs and sol may share storage.
  for (int i = 0; i < nm; ++i) w1[C->invp[i]] = r->elts[i];
  double flops = 0;
  solvl(L->element.data(), L->col_beg.data(), L->row_nbs.data(), L->max_nb_el, nm, nm, C->idnsrw, w2.data(),
        w1.data(), 6, flops);
  for (int k = 0; k < nm; ++k) w1[k] = w2[k] / C->ldiag[k];
  solvlt(L->element.data(), L->col_beg.data(), L->row_nbs.data(), L->max_nb_el, nm, nm, C->idnsrw, w2.data(),
         w1.data(), 6, flops);
  for (int k = 0; k < nm; ++k) x->elts[C->perm[k]] = w2[k];
  x->is_zero = 0;
}

namespace {

void solveTriangular(Algebra* alg, Vector* rhs, Vector* sol, bool forward) {
  SparseAugMatrix* M = factored(alg);
  CholeskyData* C = M->Chol;
  SparseMatrix* L = M->MAug;
  DenseVector* r = rootDense(rhs);
  DenseVector* x = rootDense(sol);
  // A right-hand side flagged as zero skips the kernel and passes the flag on, so later steps can
  // take the same shortcut.
  if (r->is_zero) {
    for (int i = 0; i < x->dim; ++i) x->elts[i] = 0.0;
    x->is_zero = 1;
    return;
  }
  TARN_CHECK(x->dim == r->dim && L->nb_row == L->nb_col && L->nb_row == r->dim,
             "sol->dim == rhs->dim && MAug->nb_row == MAug->nb_col && MAug->nb_row == rhs->dim");
  const int nm = C->nm;
  const char* msg = forward ? "SparseSolvL: unable to allocate work space."
                            : "SparseSolvLt: unable to allocate work space.";
  std::vector<double> w1, w2;
  allocOrExit(w1, nm + 1, msg);
  allocOrExit(w2, nm + 1, msg);
  for (int i = 0; i < nm; ++i) w1[C->invp[i]] = r->elts[i];
  double flops = 0;
  if (forward)
    solvl(L->element.data(), L->col_beg.data(), L->row_nbs.data(), L->max_nb_el, nm, nm, C->idnsrw, w2.data(),
          w1.data(), 6, flops);
  else
    solvlt(L->element.data(), L->col_beg.data(), L->row_nbs.data(), L->max_nb_el, nm, nm, C->idnsrw,
           w2.data(), w1.data(), 6, flops);
  // Input and output are both in original order. The permutation back here and the one into the
  // next step cancel, so SparseAugSolveL, SparseAugSolveD and SparseAugSolveLt in turn give the
  // result of SparseAugSolveCholesky.
  for (int i = 0; i < nm; ++i) x->elts[i] = w2[C->invp[i]];
  x->is_zero = 0;
}

}  // namespace

void SparseAugSolveL(Algebra* alg, Vector* rhs, Vector* sol, FILE* /*out*/) {
  solveTriangular(alg, rhs, sol, true);
}

void SparseAugSolveLt(Algebra* alg, Vector* rhs, Vector* sol) { solveTriangular(alg, rhs, sol, false); }

// The starting position is ignored and the full solve is done, because the elimination order does
// not follow the original numbering.
void SparseAugSolveLtPart(Algebra* alg, Vector* rhs, Vector* sol, int /*first*/) {
  solveTriangular(alg, rhs, sol, false);
}

void SparseAugSolveD(Algebra* alg, Vector* rhs, Vector* sol, FILE* /*out*/) {
  SparseAugMatrix* M = factored(alg);
  CholeskyData* C = M->Chol;
  DenseVector* r = rootDense(rhs);
  DenseVector* x = rootDense(sol);
  // The vector is in original order while ldiag is in elimination order, hence the lookup through
  // invp. The division is entry by entry, so it also works in place.
  for (int i = 0; i < r->dim; ++i) x->elts[i] = r->elts[i] / C->ldiag[C->invp[i]];
  x->is_zero = r->is_zero;
}

// The range is ignored and the whole vector is divided, so sol must have room for the full length
// of rhs.
void SparseAugSolveDPart(Algebra* alg, Vector* rhs, Vector* sol, int /*first*/, int /*end*/) {
  SparseAugSolveD(alg, rhs, sol, nullptr);
}

void SparseAugSolveSparseL(Algebra* alg, StrSparseVector* rhsS, StrSparseVector* solS) {
  SparseAugMatrix* M = factored(alg);
  CholeskyData* C = M->Chol;
  SparseMatrix* L = M->MAug;
  SparseVector* rhs = rootSparse(rhsS);
  SparseVector* sol = rootSparse(solS);
  TARN_CHECK((L->nb_col == rhs->dim) && (rhs->dim == sol->dim),
             "(MAug->nb_col == rhs->dim) && (rhs->dim == sol->dim)");
  if (rhs->nb_entries == 0) {
    sol->nb_entries = 0;
    return;
  }
  const int nm = C->nm;
  std::vector<int> mapx, listx, ix;
  std::vector<double> dpx, xv;
  try {
    mapx.assign(nm + 1, 0);
    listx.assign(nm + 1, 0);
    dpx.assign(nm + 1, 0.0);
    ix.assign(nm + 1, 0);
    xv.assign(nm + 1, 0.0);
  } catch (const std::bad_alloc&) {
    AlgebraOutOfMemory(true, "SparseAugSolveSpL: Unable to allocate %d bytes\n", 16 * (nm + 1));
  }
  // The caller's indices are rewritten in place as permuted numbers counted from 1, then restored
  // after the kernel call. With invp[0] = 1, index 0 becomes 2 and returns through perm[1] = 0.
  // Nothing else may read rhs in between.
  for (int k = 0; k < rhs->nb_entries; ++k) rhs->indices[k] = C->invp[rhs->indices[k]] + 1;
  int lenx = 0;
  double flops = 0;
  sslvl(L->element.data(), L->col_beg.data(), L->row_nbs.data(), L->max_nb_el, nm, nm, C->idnsrw, dpx.data(),
        mapx.data(), listx.data(), xv.data(), ix.data(), lenx, rhs->entries, rhs->indices, rhs->nb_entries, 6,
        flops);
  for (int k = 0; k < rhs->nb_entries; ++k) rhs->indices[k] = C->perm[rhs->indices[k] - 1];
  // The solution is gathered in work arrays of full length first, so a
  // solution record without room for every row is reported before any write.
  TARN_CHECK(lenx <= sol->max_entries, "sol->nb_entries <= sol->max_entries");
  sol->nb_entries = lenx;
  for (int k = 0; k < lenx; ++k) {
    // The kernel's positions are mapped back to original numbers, so the solution's indices need
    // not be in increasing order.
    sol->indices[k] = C->perm[ix[k] - 1];
    sol->entries[k] = xv[k];
  }
}

void SparseAugSolveSparseD(Algebra* alg, StrSparseVector* rhsS, StrSparseVector* solS, int first, int last) {
  SparseAugMatrix* M = factored(alg);
  CholeskyData* C = M->Chol;
  SparseVector* rhs = rootSparse(rhsS);
  SparseVector* sol = rootSparse(solS);
  TARN_CHECK(sol->max_entries >= rhs->nb_entries, "sol->max_entries >= rhs->nb_entries");
  int c = 0;
  for (int k = 0; k < rhs->nb_entries; ++k) {
    const int idx = rhs->indices[k];
    // Both ends of the range are included, and the indices are original ones. With first = 2 and
    // last = 4, the indices 1, 2, 4, 5 leave 2 and 4. The write position does not overtake the
    // read position, so rhs and sol may be the same vector.
    if (idx < first || idx > last) continue;
    sol->indices[c] = idx;
    sol->entries[c] = rhs->entries[k] / C->ldiag[C->invp[idx]];
    ++c;
  }
  sol->nb_entries = c;
}

void SparseAugMakeAQMap(Algebra* alg, int* AMap, int* QMap) {
  AugSystem* S = alg->AugSystem;
  Algebra* A = S->A;
  Algebra* Q = S->Q;
  // If either map is missing, the system makes and owns both, sized by the nodes of the column
  // trees. If the caller supplies both, older owned maps are released, except when the caller
  // passes those same maps back, since they would then be freed while still in use.
  if (!AMap || !QMap) {
    S->ownAMap.reset(NewAugMap(A->Tcol->nb_nodes));
    S->ownQMap.reset(NewAugMap(Q->Tcol->nb_nodes));
    AMap = S->ownAMap.get();
    QMap = S->ownQMap.get();
  } else if (S->ownAMap && (S->AMap != AMap || S->QMap != QMap)) {
    S->ownAMap.reset();
    S->ownQMap.reset();
  }
  S->AMap = AMap;
  S->QMap = QMap;
  AMap[A->Tcol->index] = alg->Tcol->sons[1]->index;
  QMap[Q->Tcol->index] = alg->Tcol->sons[0]->index;
}

// ---------------------------------------------------------------------------
// Products

namespace {

void addDiagonals(SparseAugMatrix* M, Vector* x_p, Vector* x_d, Vector* y_p, Vector* y_d, double alpha) {
  // The diagonals are applied for a square Q. The is_zero flag of the result is cleared just when
  // the input is nonzero, because adding a multiple of a zero vector leaves the result as it was.
  if (M->Q->nb_row == M->Q->nb_col && !M->diag.empty()) {
    DenseVector* xp = rootDense(x_p);
    DenseVector* yp = rootDense(y_p);
    const int n = M->nb_pcol;
    if (alpha == 1.0)
      for (int j = 0; j < n; ++j) yp->elts[j] += M->diag[j] * xp->elts[j];
    else
      for (int j = 0; j < n; ++j) yp->elts[j] += alpha * M->diag[j] * xp->elts[j];
    if (!xp->is_zero) yp->is_zero = 0;
  }
  if (M->Q->nb_row == M->Q->nb_col && !M->dual_diag.empty()) {
    DenseVector* xd = rootDense(x_d);
    DenseVector* yd = rootDense(y_d);
    const int m = (int)M->dual_diag.size();
    if (alpha == 1.0)
      for (int i = 0; i < m; ++i) yd->elts[i] += M->dual_diag[i] * xd->elts[i];
    else
      for (int i = 0; i < m; ++i) yd->elts[i] += alpha * M->dual_diag[i] * xd->elts[i];
    if (!xd->is_zero) yd->is_zero = 0;
  }
}

}  // namespace

void SparseAugMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SparseAugMatrix* M = rec(alg->Matrix);
  Algebra* B = M->B ? M->B : M->A;
  Vector* x_p = part(x, 0);
  Vector* x_d = part(x, 1);
  Vector* y_p = part(y, 0);
  Vector* y_d = part(y, 1);
  // The first product into each part hands on the caller's add, and the later ones pass 1 so that
  // they add to it. Changing the order would break this. With alpha = 2 the primal part receives 2
  // Bᵀx_d - 2 Q x_p + 2 diag x_p.
  M->A->MatrixTimesVect(M->A, x_p, y_d, add, alpha);
  B->MatrixTransTimesVect(B, x_d, y_p, add, alpha);
  if (M->Q2) M->Q2->MatrixTimesVect(M->Q2, x_d, y_d, 1, alpha);
  M->Q->MatrixTimesVect(M->Q, x_p, y_p, 1, -alpha);
  addDiagonals(M, x_p, x_d, y_p, y_d, alpha);
}

void SparseAugMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SparseAugMatrix* M = rec(alg->Matrix);
  Algebra* B = M->B ? M->B : M->A;
  Vector* x_p = part(x, 0);
  Vector* x_d = part(x, 1);
  Vector* y_p = part(y, 0);
  Vector* y_d = part(y, 1);
  // In the transpose, A and B change places: Aᵀ feeds the primal part and B the dual part. The
  // first product into each part again carries the caller's add.
  M->A->MatrixTransTimesVect(M->A, x_d, y_p, add, alpha);
  M->Q->MatrixTransTimesVect(M->Q, x_p, y_p, 1, -alpha);
  B->MatrixTimesVect(B, x_p, y_d, add, alpha);
  if (M->Q2) M->Q2->MatrixTransTimesVect(M->Q2, x_d, y_d, 1, alpha);
  addDiagonals(M, x_p, x_d, y_p, y_d, alpha);
}

// ---------------------------------------------------------------------------
// Queries

int SparseAugCountNzCol(void* Mv, int j) {
  SparseAugMatrix* M = rec(Mv);
  Algebra* B = M->B ? M->B : M->A;
  if (j < M->nb_pcol) return M->Q->CountNzCol(M->Q->Matrix, j) + M->A->CountNzCol(M->A->Matrix, j);
  // A column past the primal ones is a row of B: with 5 primal columns, column 7 is row 2. A
  // stored dual diagonal adds one entry.
  return B->CountNzRow(B->Matrix, j - M->nb_pcol) + (M->dual_diag.empty() ? 0 : 1);
}

int SparseAugCountNzRow(void* Mv, int i) {
  SparseAugMatrix* M = rec(Mv);
  Algebra* B = M->B ? M->B : M->A;
  if (i < M->nb_prow) return M->Q->CountNzRow(M->Q->Matrix, i) + B->CountNzCol(B->Matrix, i);
  return M->A->CountNzRow(M->A->Matrix, i - M->nb_prow) + (M->dual_diag.empty() ? 0 : 1);
}

void SparseAugGetColumn(void* Mv, int j, Vector* v) {
  SparseAugMatrix* M = rec(Mv);
  SparseMatrix* Q = sp(M->Q);
  SparseMatrix* A = sp(M->A);
  SparseMatrix* B = sp(M->B ? M->B : M->A);
  // The output is not cleared first and just the nonzero places are written, so the caller must
  // supply a zeroed vector. This matters most for the diagonal, which is added to whatever is
  // there when Q stores no entry at that place.
  double* out = rootDense(v)->elts;
  const int n = M->nb_pcol;
  if (j < n) {
    if (hasEntries(Q))
      for (int p = Q->col_beg[j]; p < Q->col_beg[j] + Q->col_len[j]; ++p) out[Q->row_nbs[p]] = -Q->element[p];
    if (Q->nb_row == Q->nb_col && !M->diag.empty()) out[j] += M->diag[j];
    if (hasEntries(A))
      for (int p = A->col_beg[j]; p < A->col_beg[j] + A->col_len[j]; ++p)
        out[M->nb_prow + A->row_nbs[p]] = A->element[p];
  } else {
    if (B->row_wise == 0) row_wise(B);
    for (int p = B->rows->first[j - n]; p >= 0; p = B->rows->next[p]) out[B->rows->col[p]] = B->element[p];
    if (!M->dual_diag.empty()) out[j] = M->dual_diag[j - n];
  }
}

void SparseAugGetRow(void* Mv, int i, Vector* v) {
  SparseAugMatrix* M = rec(Mv);
  TARN_CHECK(i < M->nb_row, "row<M->nb_row");
  SparseMatrix* Q = sp(M->Q);
  SparseMatrix* A = sp(M->A);
  SparseMatrix* B = sp(M->B ? M->B : M->A);
  // As in SparseAugGetColumn, the vector must arrive zeroed. The row of Bᵀ belonging to a primal
  // row is a column of B, placed after the n primal columns.
  double* out = rootDense(v)->elts;
  const int n = M->nb_pcol;
  if (i < M->nb_prow) {
    if (Q->row_wise == 0) row_wise(Q);
    for (int p = Q->rows->first[i]; p >= 0; p = Q->rows->next[p]) out[Q->rows->col[p]] = -Q->element[p];
    if (Q->nb_row == Q->nb_col && !M->diag.empty()) out[i] += M->diag[i];
    if (hasEntries(B))
      for (int p = B->col_beg[i]; p < B->col_beg[i] + B->col_len[i]; ++p)
        out[n + B->row_nbs[p]] = B->element[p];
  } else {
    const int r = i - M->nb_prow;
    if (A->row_wise == 0) row_wise(A);
    for (int p = A->rows->first[r]; p >= 0; p = A->rows->next[p]) out[A->rows->col[p]] = A->element[p];
    if (!M->dual_diag.empty()) out[i] = M->dual_diag[r];
  }
}

namespace {

// Row r of a sparse record in increasing column order, appended at *count.
void appendRowIncreasing(SparseMatrix* S, int r, int offset, int* count, int* idx, double* val) {
  if (S->row_wise == 0) row_wise(S);
  const int k = S->rows->count[r];
  int ix = S->rows->first[r];
  // The row list is linked from the highest column down, so filling from the back gives increasing
  // order. With *count = 2 and 3 entries, positions 4, 3 and 2 are filled and *count becomes 5. A
  // list shorter than its recorded count is caught by the check.
  for (int pos = *count + k - 1; pos >= *count; --pos) {
    TARN_CHECK(ix >= 0, "ix>=0");
    idx[pos] = S->rows->col[ix] + offset;
    val[pos] = S->element[ix];
    ix = S->rows->next[ix];
  }
  *count += k;
}

}  // namespace

void SparseAugGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  SparseAugMatrix* M = rec(Mv);
  SparseMatrix* Q = sp(M->Q);
  SparseMatrix* A = sp(M->A);
  SparseMatrix* B = sp(M->B ? M->B : M->A);
  const int n = M->nb_pcol;
  int c = *count;
  if (j < n) {
    // The diagonal is merged into Q's column so that row j appears once: a stored 3 with diag =
    // -0.5 gives a single entry -3.5. Where Q has no diagonal entry, one is still written, even if
    // diag is zero. Entries are appended from *count on, so the arrays need room for the extra
    // one.
    const bool square = Q->nb_row == Q->nb_col && !M->diag.empty();
    bool diagDone = !square;
    if (hasEntries(Q)) {
      for (int p = Q->col_beg[j]; p < Q->col_beg[j] + Q->col_len[j]; ++p) {
        const int r = Q->row_nbs[p];
        idx[c] = offset + r;
        val[c] = -Q->element[p];
        if (square && r == j) {
          val[c] = M->diag[j] - Q->element[p];
          diagDone = true;
        }
        ++c;
        if (!diagDone && r > j) {
          // Q has no stored diagonal entry in this column (a diagonal stored
          // later in the column is still taken at its own place).
          bool storedLater = false;
          for (int q = p + 1; q < Q->col_beg[j] + Q->col_len[j]; ++q)
            if (Q->row_nbs[q] == j) storedLater = true;
          if (!storedLater) {
            idx[c] = offset + j;
            val[c] = M->diag[j];
            ++c;
            diagDone = true;
          }
        }
      }
    }
    if (!diagDone) {
      idx[c] = offset + j;
      val[c] = M->diag[j];
      ++c;
    }
    if (hasEntries(A))
      for (int p = A->col_beg[j]; p < A->col_beg[j] + A->col_len[j]; ++p, ++c) {
        idx[c] = offset + M->nb_prow + A->row_nbs[p];
        val[c] = A->element[p];
      }
    *count = c;
  } else {
    appendRowIncreasing(B, j - n, offset, count, idx, val);
    if (!M->dual_diag.empty()) {
      idx[*count] = offset + j;
      val[*count] = M->dual_diag[j - n];
      ++*count;
    }
  }
}

void SparseAugGetSparseRow(void* Mv, int i, int offset, int* count, int* idx, double* val) {
  SparseAugMatrix* M = rec(Mv);
  SparseMatrix* Q = sp(M->Q);
  SparseMatrix* A = sp(M->A);
  SparseMatrix* B = sp(M->B ? M->B : M->A);
  const int n = M->nb_pcol;
  if (i < M->nb_prow) {
    // A dense work row adds up Q's entries and the diagonal, so the output is sorted and has a
    // single entry per column. Unlike SparseAugGetSparseColumn, values that come to exactly zero
    // are left out. The scan costs time in proportion to Q's width.
    std::vector<double> work(Q->nb_col, 0.0);
    if (Q->row_wise == 0) row_wise(Q);
    for (int p = Q->rows->first[i]; p >= 0; p = Q->rows->next[p]) work[Q->rows->col[p]] -= Q->element[p];
    if (Q->nb_row == Q->nb_col && !M->diag.empty()) work[i] += M->diag[i];
    int c = *count;
    for (int col = 0; col < Q->nb_col; ++col)
      if (work[col] != 0.0) {
        idx[c] = offset + col;
        val[c] = work[col];
        ++c;
      }
    if (hasEntries(B))
      for (int p = B->col_beg[i]; p < B->col_beg[i] + B->col_len[i]; ++p, ++c) {
        idx[c] = offset + n + B->row_nbs[p];
        val[c] = B->element[p];
      }
    *count = c;
  } else {
    appendRowIncreasing(A, i - M->nb_prow, offset, count, idx, val);
    if (!M->dual_diag.empty()) {
      idx[*count] = offset + i;
      val[*count] = M->dual_diag[i - M->nb_prow];
      ++*count;
    }
  }
}

void SparseAugGetStrSparseColumn(void* Mv, int j, StrSparseVector* s) {
  SparseVector* sparse = rootSparse(s);
  TARN_CHECK(sparse != nullptr, "sparse != ((void *)0)");
  // The getter appends at the count it is given, so the count is reset first to replace the old
  // contents.
  sparse->nb_entries = 0;
  SparseAugGetSparseColumn(Mv, j, 0, &sparse->nb_entries, sparse->indices, sparse->entries);
}

void SparseAugGetStrSparseRow(void* Mv, int i, StrSparseVector* s) {
  SparseVector* sparse = rootSparse(s);
  TARN_CHECK(sparse != nullptr, "sparse != ((void *)0)");
  sparse->nb_entries = 0;
  SparseAugGetSparseRow(Mv, i, 0, &sparse->nb_entries, sparse->indices, sparse->entries);
  TARN_CHECK(sparse->nb_entries <= sparse->max_entries, "sparse->nb_entries<=sparse->max_entries");
}

// ---------------------------------------------------------------------------
// Accumulation

void AddSparseAugMatrix(SparseAugMatrix* X, SparseAugMatrix* Y, double s) {
  // X gains s times Y block by block, so the two systems must have the same shape and X must
  // already have B and the diagonals that Y carries. A diagonal that is empty in Y leaves X's as
  // it is. The factor in X is not touched, so it has to be assembled and factorised again before
  // solving with the new values.
  TARN_CHECK(X->nb_col == Y->nb_col, "A->nb_col==B->nb_col");
  TARN_CHECK(X->nb_row == Y->nb_row, "A->nb_row==B->nb_row");
  AddSparseSimpleMatrix(sp(X->Q), sp(Y->Q), s);
  AddSparseSimpleMatrix(sp(X->A), sp(Y->A), s);
  if (Y->B) {
    TARN_CHECK(X->B != nullptr, "A->B!=((void *)0)");
    AddSparseSimpleMatrix(sp(X->B), sp(Y->B), s);
  }
  if (!Y->diag.empty()) {
    TARN_CHECK((int)X->diag.size() >= X->nb_pcol && (int)Y->diag.size() >= X->nb_pcol,
               "A->diag!=((void *)0)");
    for (int j = 0; j < X->nb_pcol; ++j) X->diag[j] += s * Y->diag[j];
  }
  if (!Y->dual_diag.empty()) {
    const int m = X->nb_col - X->nb_pcol;
    TARN_CHECK((int)X->dual_diag.size() >= m && (int)Y->dual_diag.size() >= m, "A->dual_diag!=((void *)0)");
    for (int i = 0; i < m; ++i) X->dual_diag[i] += s * Y->dual_diag[i];
  }
}

}  // namespace svmtarn
