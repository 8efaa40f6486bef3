// Matrix object model: the Algebra record with its table of operations, the
// augmented-system record, the fill-in request of deferred matrices, the kind
// codes and the set-up sequence of a problem.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "vector/FreeWith.h"
#include "vector/Tree.h"

namespace svmtarn {

struct Vector;
struct StrSparseVector;
struct LogiVector;
struct Algebra;

// Kind codes (the values of Algebra::Type).
constexpr int SparseSimpleMatrix_type = 2;     // sparse matrix stored by columns
constexpr int SparseAugMatrix_type = 3;        // augmented system of sparse A and sparse Q
constexpr int DenseMatrix_type = 6;            // dense quasi-definite matrix (Schur complement)
constexpr int BlockDiagSimple_type = 7;        // block-diagonal problem matrix
constexpr int DblBordDiag_type = 9;            // bordered block-diagonal augmented system
constexpr int DblBordDiagSimple_type = 14;     // bordered block-diagonal problem matrix
constexpr int DenseSimpleMatrix_type = 15;     // dense matrix stored by columns
constexpr int DiagonalSimpleMatrix_type = 16;  // diagonal matrix
constexpr int DenseSimpleAugMatrix_type = 17;  // augmented system of dense A and diagonal Q

// What ParProcess of an elementary kind hands to the fill-in callback of a
// matrix record created without memory. First call: every array is null and
// the callback sets nb_el (entries to allocate; any value >= 0 for the dense
// and diagonal kinds; negative = data already in place, no second call).
// Second call: the arrays are allocated, zero-filled and already stored in the
// matrix record; the callback fills them in place.
struct FillinRequest {
  void* data;  // the algebra's FillinData
  int nb_el;
  int* row_nbs;     // sparse kind: row index of each entry (nb_el)
  int* col_beg;     // sparse kind: first position of each column (nb_col + 1)
  int* col_len;     // sparse kind: entries of each column (nb_col)
  double* element;  // values (sparse: nb_el; dense: nb_row*nb_col by columns; diagonal: nb_row)
};
using FillinFct = void (*)(FillinRequest*);

// Map arrays of `n` entries, zero-filled, owned by the caller (FreeAugMap).
int* NewAugMap(int n);
void FreeAugMap(int* map);
using AugMapPtr = OwnedBy<int, FreeAugMap>;

// Ties an augmented system to the problem algebras it was built from. A, C and
// Q are borrowed. AMap/QMap map node indices of A's (Q's) column tree to the
// index of the augmented-system tree node holding the matching dual (primal)
// part. A MakeAQMap that allocates the maps (NewAugMap) keeps them in
// ownAMap/ownQMap, released with the record. Maps handed down by an enclosing
// system are only pointed at and are not released here.
struct AugSystem {
  Algebra* A;  // constraint block; bottom border block in the unsymmetric form
  Algebra* C;  // unsymmetric form only: right-hand border block
  Algebra* Q;  // Hessian block (or the empty placeholder of the unsymmetric form)
  int* AMap;
  int* QMap;
  AugMapPtr ownAMap;  // AMap when this system allocated it; else null
  AugMapPtr ownQMap;
};

// Settings of the factorisation of an augmented system. Whoever factorises a
// system sets them on it before ComputeCholesky; a bordered system hands its
// own on to its diagonal blocks and to the Schur complement of its linking
// block.
struct AlgebraSettings {
  double ro_reg = 1e-8;      // regularisation of the sparse factorisation's pivots
  int use_sparse_schur = 0;  // bordered systems: sparse Schur complement of a sparse linking block
};

// Operation slot signatures. "matrix" arguments are the algebra's Matrix record.
using MatVecFct = void (*)(Algebra* alg, Vector* x, Vector* y, int add, double alpha);
using FreeMatrixFct = void (*)(void* matrix);
using GetVectFct = void (*)(void* matrix, int index, Vector* v);
using GetSparseFct = void (*)(void* matrix, int index, int offset, int* count, int* idx, double* val);
using GetCholDiagFct = void (*)(Algebra* alg, Vector* v);
using CountNzFct = int (*)(void* matrix, int index);
using GetStrSparseFct = void (*)(void* matrix, int index, StrSparseVector* s);
using SetStructureFct = void (*)(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow,
                                 int copy);
using ParProcessFct = void (*)(Algebra* alg);
using AddAugDiagFct = void (*)(Algebra* alg, double s, Vector* theta, Vector* dualvec);
using ComputeCholeskyFct = void (*)(Algebra* alg, FILE* out, Vector* primal_reg, Vector* dual_reg,
                                    double reg);
using SolveOutFct = void (*)(Algebra* alg, Vector* rhs, Vector* sol, FILE* out);
using SolveDPartFct = void (*)(Algebra* alg, Vector* rhs, Vector* sol, int first, int end);
using SolveLtFct = void (*)(Algebra* alg, Vector* rhs, Vector* sol);
using SolveLtPartFct = void (*)(Algebra* alg, Vector* rhs, Vector* sol, int first);
using SolveSparseLFct = void (*)(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol);
using SolveSparseDFct = void (*)(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol, int first,
                                 int last);
using MakeAQMapFct = void (*)(Algebra* alg, int* AMap, int* QMap);
using MakeAugFct = Algebra* (*)(Algebra* A, Algebra* Q);
using MakeAugUnsymFct = Algebra* (*)(Algebra* Q, Algebra* B, Algebra* C);

// A matrix object. Polymorphism is a table of plain function pointers held in
// the record itself: each kind's constructor starts from NewAlgebra() and fills
// the slots it implements. Every slot a kind leaves unset holds a default that
// reports "\nOups! Inconstency in the functions called\n" through ErrFct and
// ends the process; ParProcess, MakeAugmentedSystemNoMem and
// MakeAugmentedSystemUnsymNoMem start out null instead. Every matrix kind of
// the program uses this one table.
struct Algebra {
  void* Matrix;  // kind-specific matrix record, released through Free
  char name[200];
  void* FillinData;  // data handed to the fill-in callback; owned (see FreeFillinData)
  int nb_row;
  int nb_col;
  int first_nz_row;
  int last_nz_row;
  int first_nz_col;
  int last_nz_col;
  Tree* Trow;
  Tree* Tcol;
  // The trees this algebra made for itself in SetStructure (Trow and Tcol
  // then point at them), released with it; null while it borrows its trees
  // from another algebra. A block matrix's root owns its node alone: the
  // sons are its blocks' own trees.
  TreePtr ownTrow;
  TreePtr ownTcol;
  int Type;
  int IsAugSystem;  // 1: built by MakeAugmentedSystem(Unsym)NoMem; 0: elementary; -1 otherwise
  struct AugSystem* AugSystem;
  AlgebraSettings settings;  // factorisation settings (augmented systems)
  // Estimate of the ∞-norm of the residual K s - r left by the latest
  // SolveCholesky (with the regularisation the factorisation applied in K);
  // negative when the kind cannot tell without forming the residual.
  double solve_residual = -1.0;

  // Operation slots, in table order.
  MatVecFct MatrixTimesVect;
  MatVecFct MatrixTransTimesVect;
  FreeMatrixFct Free;
  GetVectFct GetColumn;
  GetVectFct GetRow;
  GetSparseFct GetSparseColumn;
  GetSparseFct GetSparseRow;
  GetCholDiagFct GetCholDiag;
  CountNzFct CountNzCol;
  CountNzFct CountNzRow;
  GetStrSparseFct GetStrSparseColumn;
  GetStrSparseFct GetStrSparseRow;
  SetStructureFct SetStructure;
  ParProcessFct ParProcess;
  AddAugDiagFct AddAugmentedSystemDiag;
  ComputeCholeskyFct ComputeCholesky;
  SolveOutFct SolveCholesky;
  SolveOutFct SolveL;
  SolveOutFct SolveD;
  SolveDPartFct SolveDPart;
  SolveLtFct SolveLt;
  SolveLtPartFct SolveLtPart;
  SolveSparseLFct SolveSparseL;
  SolveSparseDFct SolveSparseD;
  MakeAQMapFct MakeAQMap;
  MakeAugFct MakeAugmentedSystemNoMem;
  MakeAugUnsymFct MakeAugmentedSystemUnsymNoMem;

  // Releases FillinData in FreeAlgebraAlg; null leaves FillinData alone
  // (borrowed data, such as another block's matrix record).
  void (*FreeFillinData)(void* data);
};

// Default of every slot a kind leaves unset: writes
// "\nOups! Inconstency in the functions called\n" and "I am leaving...\n" to
// standard error and throws TarnError with status 1 (no leaving line).
[[noreturn]] void ErrFct();

// Failure of a matrix operation: prints the formatted report on standard
// output (flushed) and throws TarnError with status 1; `leaving` as for
// TarnError (whether the process exit announces "leaving...").
[[noreturn]] void AlgebraFail(bool leaving, const char* format, ...) __attribute__((format(printf, 2, 3)));

// AlgebraFail for memory that could not be had: the report starts "Out of
// memory: ", goes to standard error and ends the run with status -1 (as every
// failed allocation does), not the status of a bad option.
[[noreturn]] void AlgebraOutOfMemory(bool leaving, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The ErrFct default for a slot of function-pointer type F.
template <class F>
struct ErrSlot;
template <class R, class... Args>
struct ErrSlot<R (*)(Args...)> {
  [[noreturn]] static R call(Args...) { ErrFct(); }
};
// True while slot `f` still holds its ErrFct default.
template <class F>
bool IsErrSlot(F f) {
  return f == &ErrSlot<F>::call;
}

// New algebra with the defaults: empty name, nb_row = nb_col = -1, first
// bounds -2, last bounds -3, IsAugSystem -1, Type 0, null trees, FillinData
// and AugSystem, every slot ErrFct (ParProcess and the two NoMem augmented
// constructors null).
Algebra* NewAlgebra();
// Copies `name` into alg->name (at most 199 characters).
void SetAlgebraName(Algebra* alg, const char* name);
// Releases the matrix record (Free slot, with the blocks of a block kind),
// the AugSystem record when IsAugSystem is 1, FillinData (when a releaser is
// set), the trees the algebra made (ownTrow, ownTcol) and the algebra; not
// borrowed trees nor the algebras the AugSystem refers to.
void FreeAlgebraAlg(Algebra* A);

AugSystem* NewAugSystem();
void FreeAugSystem(AugSystem* S);

// Owning pointers of the records above.
using AlgebraPtr = OwnedBy<Algebra, FreeAlgebraAlg>;
using AugSystemPtr = OwnedBy<AugSystem, FreeAugSystem>;

int MatrixTimesVectAlg(Algebra* A, Vector* x, Vector* y, int add, double alpha);
int MatrixTransTimesVectAlg(Algebra* A, Vector* x, Vector* y, int add, double alpha);
// y = alpha A x and v = alpha Aᵀ u (each added to when add > 0): the same as
// the two calls above, with a bordered problem matrix reading its dense blocks
// once for both. y and v must not share storage with x or u.
int MatrixBothTimesVectAlg(Algebra* A, Vector* x, Vector* y, Vector* u, Vector* v, int add, double alpha);
int ComputeCholeskyAlg(Algebra* A, FILE* out, Vector* primal_reg, Vector* dual_reg, double reg);
// Checks "A->GetColumn != ((void *)0)", then GetColumn(A->Matrix, col, v).
int GetColumnAlg(Algebra* A, int col, Vector* v);

// ---- Pieces shared by the matrix kinds ----

// Name of a record: `name`, or "no_name_<n>" from the kind's own counter
// when it is null.
std::string RecordName(const char* name, std::atomic<int>& counter);

// A kind whose every row and column may hold entries: first bounds 0, last
// bounds the sizes.
void SetWholeNzBounds(Algebra* alg);

// The algebra's trees from now on: made by it (owned, released with it) or,
// with `own` false, borrowed from another algebra. Trees it made before are
// released.
void SetAlgebraTrees(Algebra* alg, Tree* Trow, Tree* Tcol, bool own);

// Structure of an elementary kind: with `copy` it borrows Tcol and Trow;
// otherwise it gets leaf trees (its own) over its rows and columns from
// first_row and first_col. Returns true when it made its own trees.
bool SetLeafStructure(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy);

// Trees of a block kind of nb_row x nb_col: one son per block, each block's
// own structure laid out in turn from first_row and first_col. The algebra
// owns the two root nodes, each block its own trees below them.
void SetBlockStructure(Algebra* alg, int first_row, int first_col, int nb_row, int nb_col,
                       Algebra* const* blocks, int nb_blocks);

// First row and column of each of the n blocks, the totals at index n.
void SetBlockStarts(Algebra* const* blocks, int n, std::vector<int>& row_start, std::vector<int>& col_start);

// Records aug as the augmented system built from A and Q (C: the right-hand
// border of the unsymmetric form, or null); returns aug.
Algebra* TagAugmentedSystem(Algebra* aug, Algebra* A, Algebra* C, Algebra* Q);

// For MakeAQMap: when *AMap is null, allocates both maps over the column
// trees of S's A and Q; S then owns them.
void OwnAugMaps(AugSystem* S, int** AMap, int** QMap);

// The two calls of the fill-in protocol (see FillinRequest): the first asks
// for the entry count; unless it is negative, allocate(req) sizes the
// record's arrays and points req at them, and the second call fills them.
template <class Allocate>
void RunFillin(FillinFct fillin, void* data, const Allocate& allocate) {
  if (!fillin) return;
  FillinRequest req{};
  req.data = data;
  fillin(&req);
  if (req.nb_el >= 0) {
    allocate(req);
    fillin(&req);
  }
}

// Set-up of a problem: structure of A and Q, tree marking and numbering, the
// augmented system and its trees, the deferred fill of A, Q and the system,
// and the node maps. Returns the augmented system.
Algebra* InitAlgebrasNew(Algebra* A, Algebra* Q);

}  // namespace svmtarn
