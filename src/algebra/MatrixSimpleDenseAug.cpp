// Augmented system of a dense constraint block and a diagonal Hessian block:
// construction, structure, diagonal update, the (diagonal) factorisation and
// its solves, products and row/column extraction.
#include "algebra/MatrixSimpleDenseAug.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algebra/BlockDiagAlg.h"
#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "algebra/MatrixSparseSimple.h"
#include "util/parutil.h"
#include "util/threads.h"
#include "vector/DenseVector.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

SimpleDenseAugMatrix* rec(void* M) { return static_cast<SimpleDenseAugMatrix*>(M); }

// Being noreturn, this lets the int stubs below end without a return value; tarnFail must
// therefore not come back.
[[noreturn]] void refuse(const char* what) {
  tarnFail(stderr, 1, std::string("\nTarn! SimpleDenseAugMatrix ") + what + " error function called\n",
           false);
}

void refuseGetCholDiag(Algebra*, Vector*) { refuse("GetCholDiag"); }
void refuseSolveCholesky(Algebra*, Vector*, Vector*, FILE*) { refuse("SolveCholesky"); }
int refuseCountNzRow(void*, int) { refuse("CountNzRow"); }
int refuseCountNzCol(void*, int) { refuse("CountNzCol"); }
void refuseGetColumn(void*, int, Vector*) { refuse("GetColumn"); }
void refuseGetRow(void*, int, Vector*) { refuse("GetRow"); }
void refuseSolveSparseL(Algebra*, StrSparseVector*, StrSparseVector*) { refuse("SolveSparseL"); }
void refuseSolveSparseD(Algebra*, StrSparseVector*, StrSparseVector*, int, int) { refuse("SolveSparseD"); }

// The cast is unchecked. It relies on NewSimpleDenseAugMatrixNoMem having verified that A, and B
// when present, are of the dense kind.
const DenseSimpleMatrix* denseRec(const Algebra* a) {
  return static_cast<const DenseSimpleMatrix*>(a->Matrix);
}
// A null result means that Q is of another kind. The row and column extraction calls this together
// with sparseRec and branches on whichever pointer is set.
const DiagonalSimpleMatrix* diagRec(const Algebra* a) {
  return a->Type == DiagonalSimpleMatrix_type ? static_cast<const DiagonalSimpleMatrix*>(a->Matrix) : nullptr;
}
SparseMatrix* sparseRec(const Algebra* a) {
  return a->Type == SparseSimpleMatrix_type ? static_cast<SparseMatrix*>(a->Matrix) : nullptr;
}

// Entry (i, j) of a dense simple block (its mirrored columns included).
inline double dval(const DenseSimpleMatrix* D, int i, int j) { return DenseSimpleEntry(D, i, j); }

// Returns null when the tree node, the subvector table or the root's entry is missing, so the
// caller has a single pointer to test.
SparseVector* rootSparse(StrSparseVector* s) {
  if (!s || !s->node || !s->subvectors) return nullptr;
  StrSparseVector* r = s->subvectors[s->node->index];
  return r ? r->sparse : nullptr;
}

// y := y + alpha v .* x over the first n entries.
void addDiagTimes(const std::vector<double>& v, int n, double alpha, Vector* x, Vector* y) {
  // An empty block returns before its vectors are looked at. The loop below only adds, so y must
  // already hold valid values.
  if (n <= 0) return;
  DenseVector* xd = BlockRootDense(x);
  DenseVector* yd = BlockRootDense(y);
  TARN_CHECK(xd->dim >= n && yd->dim >= n, "x_dense->dim == y_dense->dim");
  for (int i = 0; i < n; ++i) yd->elts[i] += alpha * v[i] * xd->elts[i];
  yd->is_zero = 0;
}

// Appends row i of X at positions offset + column.
void pushDenseRow(const DenseSimpleMatrix* X, int i, int offset, int& c, int* idx, double* val) {
  // nb_col counts mirrored columns too, and dval supplies their negated values. Zeros are written
  // as well, so idx and val need room for nb_col more entries from c on.
  for (int col = 0; col < X->nb_col; ++col) {
    idx[c] = offset + col;
    val[c] = dval(X, i, col);
    ++c;
  }
}

// Appends column j of X at positions offset + row.
void pushDenseColumn(const DenseSimpleMatrix* X, int j, int offset, int& c, int* idx, double* val) {
  for (int r = 0; r < X->nb_row; ++r) {
    idx[c] = offset + r;
    val[c] = dval(X, r, j);
    ++c;
  }
}

// Sparse row or column of K into the root sparse vector of s.
void getStrSparseLine(GetSparseFct get, void* M, int line, StrSparseVector* s) {
  SparseVector* sparse = rootSparse(s);
  TARN_CHECK(sparse != nullptr, "sparse != ((void *)0)");
  // The extraction functions append from the count they are given, so it is reset to make the new
  // line replace the old one.
  sparse->nb_entries = 0;
  get(M, line, 0, &sparse->nb_entries, sparse->indices, sparse->entries);
  TARN_CHECK(sparse->nb_entries <= sparse->max_entries, "sparse->nb_entries<=sparse->max_entries");
}

}  // namespace

// Checks that the blocks fit together and records the sizes of K; no values are copied. With A
// 2x5, Q 3x5 and B 4x3, K has 3 + 2 = 5 rows and 5 + 4 = 9 columns, with nb_prow = 3 and nb_pcol =
// 5. Without B, A serves as the border on both sides and Q must be square.
SimpleDenseAugMatrix* NewSimpleDenseAugMatrixNoMem(Algebra* A, Algebra* Q, Algebra* B, const char* name) {
  TARN_CHECK(A->Type == DenseSimpleMatrix_type, "A->Type == DenseSimpleMatrix_type");
  TARN_CHECK(Q->Type == DiagonalSimpleMatrix_type || Q->Type == SparseSimpleMatrix_type,
             "Q->Type == DiagonalSimpleMatrix_type || Q->Type == SparseSimpleMatrix_type");
  if (B) TARN_CHECK(B->Type == DenseSimpleMatrix_type, "B->Type == DenseSimpleMatrix_type");
  const int n = A->nb_col;
  TARN_CHECK(Q->nb_col == n, "Q->nb_col == n");
  auto M = std::make_unique<SimpleDenseAugMatrix>();
  if (B) {
    TARN_CHECK(Q->nb_row == B->nb_col, "Q->nb_row == B->nb_col");
    M->nb_col = n + B->nb_row;
  } else {
    TARN_CHECK(Q->nb_row == A->nb_col, "Q->nb_row == A->nb_col");
    M->nb_col = n + A->nb_row;
  }
  M->nb_row = Q->nb_row + A->nb_row;
  M->nb_prow = Q->nb_row;
  M->nb_pcol = n;
  M->A = A;
  M->Q = Q;
  M->B = B;
  if (name) M->name = name;
  return M.release();
}

// Q is freed only when own_Q marks it as belonging to the system. A and B are left alone, so
// whoever owns them must keep them alive as long as the system is used.
void FreeSimpleDenseAugMatrix(void* Mv) {
  std::unique_ptr<SimpleDenseAugMatrix> M(rec(Mv));
  if (M && M->own_Q && M->Q) FreeAlgebraAlg(M->Q);
}

Algebra* NewSimpleDenseAugAlgebra(SimpleDenseAugMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DenseSimpleAugMatrix_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  alg->MatrixTimesVect = SimpleDenseAugMtxVectProd;
  alg->MatrixTransTimesVect = SimpleDenseAugMtxTrVectProd;
  alg->Free = FreeSimpleDenseAugMatrix;
  alg->GetSparseColumn = SimpleDenseAugGetSparseColumn;
  alg->GetSparseRow = SimpleDenseAugGetSparseRow;
  alg->GetStrSparseColumn = SimpleDenseAugGetStrSparseColumn;
  alg->GetStrSparseRow = SimpleDenseAugGetStrSparseRow;
  alg->SetStructure = SimpleDenseAugSetStruct;
  alg->ParProcess = SimpleDenseAugParProcess;
  alg->AddAugmentedSystemDiag = SimpleDenseAugAddAugmentedSystemDiag;
  alg->ComputeCholesky = SimpleDenseAugMatrixComputeCholesky;
  alg->SolveL = SimpleDenseAugSolveL;
  alg->SolveD = SimpleDenseAugSolveD;
  alg->SolveDPart = SimpleDenseAugSolveDPart;
  alg->SolveLt = SimpleDenseAugSolveLt;
  alg->SolveLtPart = SimpleDenseAugSolveLtPart;
  alg->MakeAQMap = SimpleDenseAugMakeAQMap;
  // These operations have no implementation for this kind; the stubs end in an error that names
  // the operation instead of leaving the slot unset.
  alg->GetCholDiag = refuseGetCholDiag;
  alg->SolveCholesky = refuseSolveCholesky;
  alg->CountNzRow = refuseCountNzRow;
  alg->CountNzCol = refuseCountNzCol;
  alg->GetColumn = refuseGetColumn;
  alg->GetRow = refuseGetRow;
  alg->SolveSparseL = refuseSolveSparseL;
  alg->SolveSparseD = refuseSolveSparseD;
  return alg;
}

// With copy set, the given trees are attached and first_row and first_col play no part. Otherwise
// two-son trees are built, the first son for the n primal indices and the second for the m dual
// ones: with first_row = 10, n = 5 and m = 2 the sons cover 10 to 15 and 15 to 17, ends excluded.
void SimpleDenseAugSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  if (copy) {
    SetAlgebraTrees(alg, Trow, Tcol, false);
    return;
  }
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  const int n = M->A->nb_col;
  const int m = M->A->nb_row;
  TARN_CHECK(n + m == alg->nb_col, "n+m==A->nb_col");
  Tree* rows = NewTree(first_row, first_row + alg->nb_row, 2);
  rows->sons[0] = NewTree(first_row, first_row + n, 0);
  rows->sons[1] = NewTree(first_row + n, first_row + n + m, 0);
  Tree* cols = NewTree(first_col, first_col + alg->nb_col, 2);
  cols->sons[0] = NewTree(first_col, first_col + n, 0);
  cols->sons[1] = NewTree(first_col + n, first_col + n + m, 0);
  rows->local = 1;
  cols->local = 1;
  SetAlgebraTrees(alg, rows, cols, true);
}

// There is nothing to fill: the block values are read through the A, Q and B pointers, and the
// diagonals are set by SimpleDenseAugAddAugmentedSystemDiag.
void SimpleDenseAugParProcess(Algebra*) {}

void SimpleDenseAugMakeAQMap(Algebra* alg, int* AMap, int* QMap) {
  TARN_CHECK(alg->AugSystem != nullptr, "A->AugSystem");
  AugSystem* S = alg->AugSystem;
  // OwnAugMaps receives the addresses of both pointers, so it can redirect them, and the writes
  // below must come after it. They also need Tcol with its two sons, hence the structure must be
  // set first.
  OwnAugMaps(S, &AMap, &QMap);
  AMap[S->A->Tcol->index] = alg->Tcol->sons[1]->index;
  QMap[S->Q->Tcol->index] = alg->Tcol->sons[0]->index;
}

void SimpleDenseAugAddAugmentedSystemDiag(Algebra* alg, double, Vector* theta, Vector* dualvec) {
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  TARN_CHECK(M->Q->Type == DiagonalSimpleMatrix_type, "Q->Type == DiagonalSimpleMatrix_type");
  const DiagonalSimpleMatrix* Qd = diagRec(M->Q);
  const int n = M->Q->nb_col;
  // The array is allocated on the first call and reused afterwards. Setting has_diag makes the
  // products and the extraction use diag in place of -Q.
  if (!M->has_diag) {
    M->diag.assign(n, 0.0);
    M->has_diag = 1;
  }
  if (n > 0) {
    DenseVector* th = BlockRootDense(theta);
    TARN_CHECK(th->dim >= n, "theta->dim == n");
    TARN_CHECK(Qd->elements.size() >= static_cast<size_t>(n), "M->elements != ((void *)0)");
    // Both terms are computed afresh, so any regularisation a factorisation subtracted earlier is
    // discarded. For q = 2 and theta = 0.5 the entry is -2 - 2 = -4. The 1e-24 keeps the quotient
    // finite at theta = 0, where it is about 1e24.
    for (int i = 0; i < n; ++i) M->diag[i] = -Qd->elements[i] - 1.0 / (th->elts[i] + 1e-24);
  }
  // A null dualvec leaves a dual diagonal from an earlier call in force; until one has been given,
  // that block counts as zero.
  if (dualvec) {
    const int m = M->A->nb_row;
    if (!M->has_dual_diag) {
      M->dual_diag.assign(m, 0.0);
      M->has_dual_diag = 1;
    }
    if (m > 0) {
      DenseVector* dv = BlockRootDense(dualvec);
      TARN_CHECK(dv->dim >= m, "dualvec->dim == m");
      for (int i = 0; i < m; ++i) M->dual_diag[i] = dv->elts[i];
    }
  }
}

// With no dual rows allowed, K is just its diagonal block, so L is the identity and D is diag;
// factorising amounts to shifting diag by reg. The two vectors, when given, report the shift to
// the caller.
void SimpleDenseAugMatrixComputeCholesky(Algebra* alg, FILE*, Vector* primal_reg, Vector* dual_reg,
                                         double reg) {
  TARN_CHECK(alg->Type == DenseSimpleAugMatrix_type, "A->Type == DenseSimpleAugMatrix_type");
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  TARN_CHECK(M->Q->Type == DiagonalSimpleMatrix_type, "M->Q->Type == DiagonalSimpleMatrix_type");
  TARN_CHECK(M->A->Type == DenseSimpleMatrix_type, "M->A->Type == DenseSimpleMatrix_type");
  TARN_CHECK(M->A->nb_row == 0, "M->A->nb_row == 0");
  if (primal_reg) SetVectorToDouble(primal_reg, reg);
  if (dual_reg) SetVectorToDouble(dual_reg, reg);
  if (!M->has_diag) {
    // No diagonal given yet: the system is -Q.
    const DiagonalSimpleMatrix* Qd = diagRec(M->Q);
    M->diag.assign(M->nb_pcol, 0.0);
    // The loop stops at the shorter of the two lengths, so a Q without values counts as zero and
    // leaves only the shift below.
    for (int i = 0; i < M->nb_pcol && static_cast<size_t>(i) < Qd->elements.size(); ++i)
      M->diag[i] = -Qd->elements[i];
    M->has_diag = 1;
  }
  // The shift pushes negative entries further from zero: -4 with reg = 0.1 becomes -4.1. It is
  // made in diag itself, so it adds up over repeated calls until
  // SimpleDenseAugAddAugmentedSystemDiag rewrites diag.
  for (int i = 0; i < M->nb_pcol; ++i) M->diag[i] -= reg;
}

static void denseAugDivide(Algebra* alg, Vector* rhs, Vector* sol) {
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  DenseVector* r = BlockRootDense(rhs);
  DenseVector* s = BlockRootDense(sol);
  TARN_CHECK(M->has_diag && static_cast<size_t>(r->dim) <= M->diag.size() && s->dim >= r->dim,
             "rhs->dim <= M->nb_pcol");
  const double* re = r->elts;
  const double* d = M->diag.data();
  double* se = s->elts;
  forChunks(r->dim, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i) se[i] = re[i] / d[i];
  });
  s->is_zero = 0;
}

// Since L is the identity, solving with L or its transpose is a copy. In-place calls skip the
// loop, and the is_zero flag travels with the values.
static void denseAugCopy(Vector* rhs, Vector* sol) {
  DenseVector* r = BlockRootDense(rhs);
  DenseVector* s = BlockRootDense(sol);
  TARN_CHECK(s->dim >= r->dim, "sol->dim == rhs->dim");
  if (r->elts != s->elts)
    for (int i = 0; i < r->dim; ++i) s->elts[i] = r->elts[i];
  s->is_zero = r->is_zero;
}

void SimpleDenseAugSolveL(Algebra*, Vector* rhs, Vector* sol, FILE*) { denseAugCopy(rhs, sol); }
void SimpleDenseAugSolveD(Algebra* alg, Vector* rhs, Vector* sol, FILE*) { denseAugDivide(alg, rhs, sol); }
// The two range arguments are ignored: the whole vector is divided, as in the full solve.
void SimpleDenseAugSolveDPart(Algebra* alg, Vector* rhs, Vector* sol, int, int) {
  denseAugDivide(alg, rhs, sol);
}
void SimpleDenseAugSolveLt(Algebra*, Vector* rhs, Vector* sol) { denseAugCopy(rhs, sol); }
void SimpleDenseAugSolveLtPart(Algebra*, Vector* rhs, Vector* sol, int) { denseAugCopy(rhs, sol); }

// The diagonal parts of a product: y1 += alpha P x1, P the primal diagonal
// or else -Q through qTimes (Q's product or its transpose's), and
// y2 += alpha R x2 with the dual diagonal R.
static void addDiagonalParts(SimpleDenseAugMatrix* M, MatVecFct qTimes, Vector* x1, Vector* x2, Vector* y1,
                             Vector* y2, double alpha) {
  // diag already stands for the complete P, so Q's product is used only in its absence, with
  // -alpha because P is then -Q. Both ways add to y1, which the off-diagonal product has written
  // before.
  if (M->has_diag)
    addDiagTimes(M->diag, M->nb_pcol, alpha, x1, y1);
  else
    qTimes(M->Q, x1, y1, 1, -alpha);
  if (M->has_dual_diag) addDiagTimes(M->dual_diag, M->A->nb_row, alpha, x2, y2);
}

//   [ y1 ]         [ P   Bᵀ ] [ x1 ]
//   [ y2 ] = alpha [ A   R  ] [ x2 ]
void SimpleDenseAugMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  Vector* x1 = BlockSubVector(x, 0);
  Vector* x2 = BlockSubVector(x, 1);
  Vector* y1 = BlockSubVector(y, 0);
  Vector* y2 = BlockSubVector(y, 1);
  // The two border products run first and take the caller's add, so with add = 0 they overwrite y2
  // and y1. The diagonal parts then add on top; run earlier, they would be wiped out. As y2 is
  // written before x2 is read, x and y must not share storage.
  M->A->MatrixTimesVect(M->A, x1, y2, add, alpha);
  // Without B the system is symmetric in its borders, and the transpose of A fills the upper right
  // block.
  Algebra* Bt = M->B ? M->B : M->A;
  Bt->MatrixTransTimesVect(Bt, x2, y1, add, alpha);
  addDiagonalParts(M, M->Q->MatrixTimesVect, x1, x2, y1, y2, alpha);
}

//   [ y1 ]         [ Pᵀ  Aᵀ ] [ x1 ]
//   [ y2 ] = alpha [ B   R  ] [ x2 ]
void SimpleDenseAugMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  SimpleDenseAugMatrix* M = rec(alg->Matrix);
  Vector* x1 = BlockSubVector(x, 0);
  Vector* x2 = BlockSubVector(x, 1);
  Vector* y1 = BlockSubVector(y, 0);
  Vector* y2 = BlockSubVector(y, 1);
  // The borders swap roles compared with the plain product: A now feeds y1 and B feeds y2. The
  // order, borders first and diagonals added after, matters here too.
  M->A->MatrixTransTimesVect(M->A, x2, y1, add, alpha);
  Algebra* Bp = M->B ? M->B : M->A;
  Bp->MatrixTimesVect(Bp, x1, y2, add, alpha);
  // The Hessian part enters transposed (Q need not be square in the unsymmetric form).
  addDiagonalParts(M, M->Q->MatrixTransTimesVect, x1, x2, y1, y2, alpha);
}

// Column j of K: the P (or -Q) part, then A's column at the dual rows; a dual
// column: the row of B (A) at the primal rows, then the dual diagonal.
void SimpleDenseAugGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  SimpleDenseAugMatrix* M = rec(Mv);
  const DiagonalSimpleMatrix* MQd = diagRec(M->Q);
  SparseMatrix* MQs = sparseRec(M->Q);
  TARN_CHECK(MQd || MQs, "MQd || MQs");
  const int n = M->nb_pcol;
  // Entries are appended after those already counted, and the caller's count is updated only at
  // the end.
  int c = *count;
  if (j < n) {
    // The diagonal is merged into a sparse Q only when Q is square. There diag is added to -Q,
    // whereas for a diagonal Q it replaces -Q.
    const bool square = M->Q->nb_row == M->Q->nb_col;
    if (MQd) {
      idx[c] = offset + j;
      val[c] = M->has_diag ? M->diag[j] : -MQd->elements[j];
      ++c;
    } else {
      const double dj = (square && M->has_diag) ? M->diag[j] : 0.0;
      // Starting as true means there is no diagonal value to insert, which switches off the three
      // insertion cases below.
      bool placed = !(square && M->has_diag);
      // The stored positions and row numbers count from startnb, which is subtracted to count from
      // 0: with startnb = 1, col_beg[j] = 4 and length 2, p runs over 3 and 4.
      const int p0 = MQs->col_beg[j] - MQs->startnb;
      const int p1 = p0 + MQs->col_len[j];
      for (int p = p0; p < p1; ++p) {
        const int r = MQs->row_nbs[p] - MQs->startnb;
        // Row j is absent from Q, so its diagonal entry goes in before the first larger row. For j
        // = 2 and rows 0 and 3 the result is 0, 2, 3; this relies on Q's rows being in ascending
        // order.
        if (!placed && r > j) {
          idx[c] = offset + j;
          val[c] = dj;
          ++c;
          placed = true;
        }
        idx[c] = offset + r;
        val[c] = -MQs->element[p];
        // When Q stores the diagonal entry itself, the two values are summed so that row j appears
        // once.
        if (r == j && !placed) {
          val[c] += dj;
          placed = true;
        }
        ++c;
      }
      // Reached with the value still pending when the column is empty or all its rows lie above j;
      // it then goes last.
      if (!placed) {
        idx[c] = offset + j;
        val[c] = dj;
        ++c;
      }
    }
    // A's rows follow the nb_prow primal rows: with nb_prow = 3 and offset 0, row 1 of A lands at
    // index 4.
    pushDenseColumn(denseRec(M->A), j, offset + M->nb_prow, c, idx, val);
  } else {
    const int i = j - n;
    // The upper right block is a transpose, so its column i is row i of B, or of A when there is
    // no B.
    pushDenseRow(denseRec(M->B ? M->B : M->A), i, offset, c, idx, val);
    if (M->has_dual_diag) {
      idx[c] = offset + j;
      val[c] = M->dual_diag[i];
      ++c;
    }
  }
  *count = c;
}

// Row i of K (a column of Kᵀ).
void SimpleDenseAugGetSparseRow(void* Mv, int i, int offset, int* count, int* idx, double* val) {
  SimpleDenseAugMatrix* M = rec(Mv);
  const DiagonalSimpleMatrix* MQd = diagRec(M->Q);
  SparseMatrix* MQs = sparseRec(M->Q);
  TARN_CHECK(MQd || MQs, "MQd || MQs");
  const int n = M->nb_pcol;
  int c = *count;
  if (i < M->nb_prow) {
    if (MQd) {
      idx[c] = offset + i;
      val[c] = M->has_diag ? M->diag[i] : -MQd->elements[i];
      ++c;
    } else {
      // Q is stored by columns, so a row can only be found by scanning every column. The dense
      // work array gathers the matches, sums repeated entries and yields them in column order.
      std::vector<double> work(M->Q->nb_col, 0.0);
      for (int col = 0; col < MQs->nb_col; ++col) {
        const int p0 = MQs->col_beg[col] - MQs->startnb;
        for (int p = p0; p < p0 + MQs->col_len[col]; ++p)
          if (MQs->row_nbs[p] - MQs->startnb == i) work[col] -= MQs->element[p];
      }
      if (M->Q->nb_row == M->Q->nb_col && M->has_diag) work[i] += M->diag[i];
      for (int col = 0; col < M->Q->nb_col; ++col) {
        // Exact zeros are dropped, including those from cancellation with the diagonal, so a row
        // may list fewer entries than Q stores.
        if (work[col] != 0.0) {
          idx[c] = offset + col;
          val[c] = work[col];
          ++c;
        }
      }
    }
    // Row i of the transposed border is column i of B or A, placed after the n primal columns.
    pushDenseColumn(denseRec(M->B ? M->B : M->A), i, offset + n, c, idx, val);
  } else {
    // Dual rows are numbered after the nb_prow primal ones; the remainder is the row within A,
    // whose entries start at column 0 of K.
    const int r = i - M->nb_prow;
    pushDenseRow(denseRec(M->A), r, offset, c, idx, val);
    if (M->has_dual_diag) {
      idx[c] = offset + i;
      val[c] = M->dual_diag[r];
      ++c;
    }
  }
  *count = c;
}

// Replaces whatever line s held, with indices counted from 0 in K. The root sparse vector of s
// must exist and have room for the longest column.
void SimpleDenseAugGetStrSparseColumn(void* M, int j, StrSparseVector* s) {
  getStrSparseLine(SimpleDenseAugGetSparseColumn, M, j, s);
}

void SimpleDenseAugGetStrSparseRow(void* M, int i, StrSparseVector* s) {
  getStrSparseLine(SimpleDenseAugGetSparseRow, M, i, s);
}

}  // namespace svmtarn
