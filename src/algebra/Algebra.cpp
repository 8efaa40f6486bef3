// Matrix object model: defaults, release, slot wrappers and problem set-up.
#include "algebra/Algebra.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algebra/DblBordDiagSimpleAlg.h"
#include "util/parutil.h"
#include "util/textformat.h"
#include "vector/Tree.h"

namespace svmtarn {

// Builds, tears down and wires up matrix objects whose operations are function pointers stored in
// the record. A new record starts with failing stubs or nulls in its slots; a matrix kind then
// overwrites those it supports, and the thin wrappers here dispatch through them. Tree helpers
// give each matrix its row and column trees and track who releases them. Problem set-up ties this
// together: structure first, then node numbering, the augmented system, deferred filling and
// lastly the node maps, each step using what earlier ones left in the records.
void ErrFct() {
  tarnFail(stderr, 1, "\nOups! Inconstency in the functions called\nI am leaving...\n", false);
}

void AlgebraFail(bool leaving, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass consumes `args`, so the writing pass needs its own copy of the list.
  va_copy(again, args);
  const int len = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(len > 0 ? static_cast<size_t>(len) : 0, '\0');
  // The size passed includes the terminator, which lands on the string's own closing null. A
  // failed measurement (negative length) leaves an empty report.
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  tarnFail(stdout, 1, text, leaving);
}

void AlgebraOutOfMemory(bool leaving, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = "Out of memory: " + formatTextV(format, args);
  va_end(args);
  tarnFail(stderr, -1, text, leaving);
}

// F is deduced from the slot, so each slot gets a stub of exactly its own signature and can be
// called without a cast.
template <class F>
static void setErr(F& slot) {
  slot = &ErrSlot<F>::call;
}

Algebra* NewAlgebra() {
  Algebra* A = std::make_unique<Algebra>().release();  // value-initialised: all zero
  A->Matrix = nullptr;
  A->name[0] = '\0';
  A->FillinData = nullptr;
  A->nb_row = -1;
  A->nb_col = -1;
  A->first_nz_row = -2;
  A->first_nz_col = -2;
  A->last_nz_row = -3;
  A->last_nz_col = -3;
  A->Trow = nullptr;
  A->Tcol = nullptr;
  A->Type = 0;
  A->IsAugSystem = -1;
  A->AugSystem = nullptr;

  setErr(A->MatrixTimesVect);
  setErr(A->MatrixTransTimesVect);
  setErr(A->Free);
  setErr(A->GetColumn);
  setErr(A->GetRow);
  setErr(A->GetSparseColumn);
  setErr(A->GetSparseRow);
  setErr(A->GetCholDiag);
  setErr(A->CountNzCol);
  setErr(A->CountNzRow);
  setErr(A->GetStrSparseColumn);
  setErr(A->GetStrSparseRow);
  setErr(A->SetStructure);
  // Null, not a stub: InitAlgebrasNew tests this slot before calling it, and a stub would pass
  // that test.
  A->ParProcess = nullptr;
  setErr(A->AddAugmentedSystemDiag);
  setErr(A->ComputeCholesky);
  setErr(A->SolveCholesky);
  setErr(A->SolveL);
  setErr(A->SolveD);
  setErr(A->SolveDPart);
  setErr(A->SolveLt);
  setErr(A->SolveLtPart);
  setErr(A->SolveSparseL);
  setErr(A->SolveSparseD);
  setErr(A->MakeAQMap);
  A->MakeAugmentedSystemNoMem = nullptr;
  A->MakeAugmentedSystemUnsymNoMem = nullptr;

  A->FreeFillinData = nullptr;
  return A;
}

void SetAlgebraName(Algebra* alg, const char* name) {
  if (!name) name = "";
  // strncpy writes no terminator when the name fills the 199 characters, hence the explicit one
  // below.
  strncpy(alg->name, name, sizeof(alg->name) - 1);
  alg->name[sizeof(alg->name) - 1] = '\0';
}

AugSystem* NewAugSystem() {
  AugSystem* S = std::make_unique<AugSystem>().release();
  S->A = nullptr;
  S->C = nullptr;
  S->Q = nullptr;
  S->AMap = nullptr;
  S->QMap = nullptr;
  return S;
}

// At least one entry is allocated, so a map for n = 0 is still non-null and OwnAugMaps can take
// null to mean "not made yet".
int* NewAugMap(int n) { return std::make_unique<int[]>(n > 0 ? n : 1).release(); }

void FreeAugMap(int* map) { std::unique_ptr<int[]> owned(map); }

void FreeAugSystem(AugSystem* S) {
  std::unique_ptr<AugSystem> owned(S);  // the owned maps go with it
}

void FreeAlgebraAlg(Algebra* A) {
  // Holds the record until the function returns, since the slots and fields below are still read
  // from it. A null A is a no-op.
  std::unique_ptr<Algebra> owned(A);
  if (!A) return;
  // Called even when Matrix is null, so a kind must set Free before its algebra can be released.
  A->Free(A->Matrix);
  A->Matrix = nullptr;
  if (A->IsAugSystem == 1) {
    FreeAugSystem(A->AugSystem);
    A->AugSystem = nullptr;
  }
  if (A->FillinData && A->FreeFillinData) A->FreeFillinData(A->FillinData);
  A->FillinData = nullptr;
  SetAlgebraTrees(A, nullptr, nullptr, false);
}

int MatrixTimesVectAlg(Algebra* A, Vector* x, Vector* y, int add, double alpha) {
  A->MatrixTimesVect(A, x, y, add, alpha);
  return 1;
}

int MatrixTransTimesVectAlg(Algebra* A, Vector* x, Vector* y, int add, double alpha) {
  A->MatrixTransTimesVect(A, x, y, add, alpha);
  return 1;
}

int MatrixBothTimesVectAlg(Algebra* A, Vector* x, Vector* y, Vector* u, Vector* v, int add, double alpha) {
  // The type code alone is not enough: the combined product is taken only while both slots still
  // hold the standard bordered routines, so a replaced slot is honoured.
  if (A->Type == DblBordDiagSimple_type && A->MatrixTimesVect == DblBordDiagSimpleMtxVectProd &&
      A->MatrixTransTimesVect == DblBordDiagSimpleMtxTrVectProd) {
    DblBordDiagSimpleMtxBothVectProd(A, x, y, u, v, add, alpha);
    return 1;
  }
  A->MatrixTimesVect(A, x, y, add, alpha);
  A->MatrixTransTimesVect(A, u, v, add, alpha);
  return 1;
}

int ComputeCholeskyAlg(Algebra* A, FILE* out, Vector* primal_reg, Vector* dual_reg, double reg) {
  A->ComputeCholesky(A, out, primal_reg, dual_reg, reg);
  return 1;
}

int GetColumnAlg(Algebra* A, int col, Vector* v) {
  // Catches only a null slot; an unset one holds the stub, passes here and fails in ErrFct.
  TARN_CHECK(A->GetColumn != nullptr, "A->GetColumn != ((void *)0)");
  A->GetColumn(A->Matrix, col, v);
  return 1;
}

std::string RecordName(const char* name, std::atomic<int>& counter) {
  if (name) return name;
  // Exactly enough for the 8-character prefix, the longest int (11 characters with its sign) and
  // the terminator.
  char buf[20];
  snprintf(buf, sizeof buf, "no_name_%d", counter.fetch_add(1));
  return buf;
}

// Needs nb_row and nb_col already set. The last bounds lie one past the end: 5 rows give 0 and 5.
void SetWholeNzBounds(Algebra* alg) {
  alg->first_nz_row = 0;
  alg->first_nz_col = 0;
  alg->last_nz_row = alg->nb_row;
  alg->last_nz_col = alg->nb_col;
}

// The resets release earlier owned trees before the new pointers are stored, so never pass a tree
// this algebra already owns.
void SetAlgebraTrees(Algebra* alg, Tree* Trow, Tree* Tcol, bool own) {
  alg->ownTrow.reset(own ? Trow : nullptr);
  alg->ownTcol.reset(own ? Tcol : nullptr);
  alg->Trow = Trow;
  alg->Tcol = Tcol;
}

bool SetLeafStructure(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  if (copy) {
    // The trees change places here: structure calls take Tcol first, SetAlgebraTrees takes Trow
    // first.
    SetAlgebraTrees(alg, Trow, Tcol, false);
    return false;
  }
  SetAlgebraTrees(alg, NewTree(first_row, first_row + alg->nb_row, 0),
                  NewTree(first_col, first_col + alg->nb_col, 0), true);
  return true;
}

void SetBlockStructure(Algebra* alg, int first_row, int first_col, int nb_row, int nb_col,
                       Algebra* const* blocks, int nb_blocks) {
  SetAlgebraTrees(alg, NewTree(first_row, first_row + nb_row, nb_blocks),
                  NewTree(first_col, first_col + nb_col, nb_blocks), true);
  // The sons belong to the blocks; without this the root would release them as well.
  alg->Trow->owns_sons = 0;
  alg->Tcol->owns_sons = 0;
  alg->Trow->alg = alg;
  alg->Tcol->alg = alg;
  int r = first_row, c = first_col;
  for (int i = 0; i < nb_blocks; ++i) {
    Algebra* b = blocks[i];
    // With copy 0 each block makes its own trees, so this must run before its Trow and Tcol are
    // read. Blocks run down the diagonal: after a 2x3 block at (0, 0) the next starts at (2, 3).
    b->SetStructure(b, r, c, nullptr, nullptr, 0);
    alg->Trow->sons[i] = b->Trow;
    alg->Tcol->sons[i] = b->Tcol;
    r += b->nb_row;
    c += b->nb_col;
  }
}

// Blocks of 2x3 and 4x5 give row_start {0, 2, 6} and col_start {0, 3, 8}, so block i covers
// row_start[i] up to, not including, row_start[i + 1].
void SetBlockStarts(Algebra* const* blocks, int n, std::vector<int>& row_start, std::vector<int>& col_start) {
  row_start.assign(n + 1, 0);
  col_start.assign(n + 1, 0);
  int r = 0, c = 0;
  for (int i = 0; i < n; ++i) {
    row_start[i] = r;
    col_start[i] = c;
    r += blocks[i]->nb_row;
    c += blocks[i]->nb_col;
  }
  row_start[n] = r;
  col_start[n] = c;
}

Algebra* TagAugmentedSystem(Algebra* aug, Algebra* A, Algebra* C, Algebra* Q) {
  aug->IsAugSystem = 1;
  aug->AugSystem = NewAugSystem();
  aug->AugSystem->A = A;
  aug->AugSystem->C = C;
  aug->AugSystem->Q = Q;
  return aug;
}

void OwnAugMaps(AugSystem* S, int** AMap, int** QMap) {
  // Maps handed down by an enclosing system are kept; only AMap is tested, so the two must be
  // passed both null or both set.
  if (*AMap) return;
  S->ownAMap.reset(NewAugMap(S->A->Tcol->nb_nodes));
  S->ownQMap.reset(NewAugMap(S->Q->Tcol->nb_nodes));
  // Stores the maps in the record and in the caller's pointers, so the caller can fill them at
  // once.
  S->AMap = *AMap = S->ownAMap.get();
  S->QMap = *QMap = S->ownQMap.get();
}

Algebra* InitAlgebrasNew(Algebra* A, Algebra* Q) {
  A->SetStructure(A, 0, 0, nullptr, nullptr, 0);
  Q->SetStructure(Q, 0, 0, nullptr, nullptr, 0);

  LeavesAreLocalTree(A->Trow, nullptr);
  LeavesAreLocalTree(A->Tcol, nullptr);
  LeavesAreLocalTree(Q->Trow, nullptr);
  LeavesAreLocalTree(Q->Tcol, nullptr);

  SetIndexTree(A->Tcol);
  SetIndexTree(A->Trow);
  SetIndexTree(Q->Tcol);
  SetIndexTree(Q->Trow);

  TARN_CHECK(A->MakeAugmentedSystemNoMem != nullptr, "A->MakeAugmentedSystemNoMem != ((void *)0)");
  // Built only after A and Q have their numbered trees; the result must carry an AugSystem record,
  // which the last step dereferences.
  Algebra* Aug = A->MakeAugmentedSystemNoMem(A, Q);

  Aug->SetStructure(Aug, 0, 0, nullptr, nullptr, 0);
  LeavesAreLocalTree(Aug->Trow, nullptr);
  LeavesAreLocalTree(Aug->Tcol, nullptr);
  SetIndexTree(Aug->Tcol);
  SetIndexTree(Aug->Trow);

  TARN_CHECK(A->ParProcess != nullptr, "A->ParProcess != ((void *)0)");
  TARN_CHECK(Q->ParProcess != nullptr, "Q->ParProcess != ((void *)0)");
  TARN_CHECK(Aug->ParProcess != nullptr, "Aug->ParProcess != ((void *)0)");
  // A and Q are filled before the augmented system, whose own processing may then read their
  // entries.
  A->ParProcess(A);
  Q->ParProcess(Q);
  Aug->ParProcess(Aug);

  // Comes last because the maps relate node indices of the numbered trees. NewAugSystem leaves
  // both maps null, which tells an outermost system to allocate its own.
  Aug->MakeAQMap(Aug, Aug->AugSystem->AMap, Aug->AugSystem->QMap);
  return Aug;
}

}  // namespace svmtarn
