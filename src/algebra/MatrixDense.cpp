// Dense quasi-definite matrix: the Schur complement of a bordered system,
// factorised by qnmfct on its packed lower triangle (identity ordering) and
// solved with BLAS triangular solves.
#include "algebra/MatrixDense.h"

#include <cblas.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "algebra/BlockDiagAlg.h"
#include "sparsechol/qnmfct.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {
DenseMatrix* rec(void* M) { return static_cast<DenseMatrix*>(M); }
}  // namespace

// The caller owns the result; NewDenseAugMatrix hands it to the matrix, and DenseMtxFree deletes
// it from there.
DenseCholeskyData* NewDenseCholeskyData(int n, int m) {
  auto C = std::make_unique<DenseCholeskyData>();
  C->n = n;
  C->m = m;
  C->perm.resize(n + m);
  for (int i = 0; i < n + m; ++i) C->perm[i] = i;
  return C.release();
}

DenseMatrix* NewDenseAugMatrix(int nb_row, int nb_col, int n, const char* name) {
  auto M = std::make_unique<DenseMatrix>();
  M->nb_row = nb_row;
  M->nb_col = nb_col;
  if (name) M->name = name;
  M->MtxType = AugSystem_type;
  try {
    // Both factors are widened before multiplying, since a size such as 50000 x 50000 is 2.5e9
    // entries and would overflow an int.
    M->values.assign(static_cast<size_t>(nb_row) * static_cast<size_t>(nb_col), 0.0);
    M->row_ptr.resize(nb_row);
  } catch (const std::exception&) {  // bad_alloc, or a size past what a vector can hold
    // One MB holds 131072 doubles of 8 bytes, so a 4096 x 4096 matrix is reported as 128 MB.
    AlgebraOutOfMemory(false, "You are trying to allocate a %dx%d Dense Matrix => %d MB\n", nb_col, nb_row,
                       static_cast<int>(static_cast<long long>(nb_row) * nb_col / 131072));
  }
  // These pointers lead into the buffer of `values`, so `values` must not be resized or reassigned
  // afterwards. With 5 columns, row 2 starts at entry 10.
  for (int i = 0; i < nb_row; ++i) M->row_ptr[i] = M->values.data() + static_cast<size_t>(i) * nb_col;
  M->CholData = NewDenseCholeskyData(n, nb_row - n);
  return M.release();
}

// CholData is a raw pointer that the record does not delete itself, so it is taken over here and
// released along with the record. A null M is accepted.
void DenseMtxFree(void* M) {
  std::unique_ptr<DenseMatrix> owned(rec(M));
  if (owned) {
    std::unique_ptr<DenseCholeskyData> chol(owned->CholData);
    owned->CholData = nullptr;
  }
}

// The slots share one storage: ComputeCholesky overwrites the matrix with its factor, which
// SolveL, SolveD and SolveLt then read, in that order. Products and GetColumn give the original
// matrix only before the factorisation.
Algebra* NewAlgMatDense(DenseMatrix* M, const char* name) {
  TARN_CHECK(M->MtxType == PosDef_type || M->MtxType == AugSystem_type,
             "M->MtxType==PosDef_type||M->MtxType==AugSystem_type");
  if (M->MtxType == PosDef_type) {
    AlgebraFail(false,
                "*************************************************\n"
                "* MatrixDense is not tested for PosDef mode!\n"
                "* File: %s, Line: %d\n"
                "*************************************************\n",
                __FILE__, __LINE__);
  }
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DenseMatrix_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, name);
  alg->MatrixTimesVect = DenseMtxVectProd;
  alg->MatrixTransTimesVect = DenseMtxTrVectProd;
  alg->Free = DenseMtxFree;
  alg->GetColumn = DenseGetColumn;
  alg->GetSparseColumn = DenseGetSparseColumn;
  alg->GetCholDiag = DenseGetCholDiag;
  alg->ComputeCholesky = DenseComputeCholeskyQDef;
  alg->SolveL = DenseSolveLLapack;
  alg->SolveD = DenseSolveDQDef;
  alg->SolveLt = DenseSolveLtLapack;
  return alg;
}

// y = M x, or Mᵀ x for CblasTrans; an empty inner dimension gives zeros.
static void denseProduct(const DenseMatrix* M, CBLAS_TRANSPOSE trans, const DenseVector* xd,
                         DenseVector* yd) {
  const int out = trans == CblasNoTrans ? M->nb_row : M->nb_col;
  const int inner = trans == CblasNoTrans ? M->nb_col : M->nb_row;
  if (out == 0) return;
  // BLAS returns at once when either dimension is 0 and leaves y as it was, so the zeros have to
  // be written here.
  if (inner == 0) {
    for (int i = 0; i < out; ++i) yd->elts[i] = 0.0;
  } else {
    // Rows are contiguous, hence row-major order with nb_col as the leading dimension. The beta of
    // 0 overwrites y, which must not overlap x.
    cblas_dgemv(CblasRowMajor, trans, M->nb_row, M->nb_col, 1.0, M->values.data(), M->nb_col, xd->elts, 1,
                0.0, yd->elts, 1);
  }
  yd->is_zero = 0;
}

// y = M x (no scaling, no accumulation)
void DenseMtxVectProd(Algebra* alg, Vector* x, Vector* y, int, double) {
  DenseMatrix* M = rec(alg->Matrix);
  DenseVector* xd = BlockRootDense(x);
  DenseVector* yd = BlockRootDense(y);
  TARN_CHECK(M->nb_col == xd->dim && M->nb_row == yd->dim,
             "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
  denseProduct(M, CblasNoTrans, xd, yd);
}

// y = Mᵀ x
void DenseMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int, double) {
  DenseMatrix* M = rec(alg->Matrix);
  DenseVector* xd = BlockRootDense(x);
  DenseVector* yd = BlockRootDense(y);
  TARN_CHECK(M->nb_row == xd->dim && M->nb_col == yd->dim,
             "M->nb_row == x_dense->dim && M->nb_col == y_dense->dim");
  denseProduct(M, CblasTrans, xd, yd);
}

// The vector may be longer than the column; its entries from nb_row on keep their old values.
void DenseGetColumn(void* Mv, int j, Vector* v) {
  DenseMatrix* M = rec(Mv);
  DenseVector* d = BlockRootDense(v);
  TARN_CHECK(j >= 0 && j < M->nb_col && d->dim >= M->nb_row, "j < M->nb_col && v->dim >= M->nb_row");
  for (int i = 0; i < M->nb_row; ++i) d->elts[i] = M->row_ptr[i][j];
  d->is_zero = 0;
}

// Appends after the *count entries already present, zeros included, so idx and val need room for
// nb_row more. With *count 4, offset 10 and 3 rows, slots 4 to 6 get rows 10, 11, 12 and *count
// becomes 7.
void DenseGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  DenseMatrix* M = rec(Mv);
  int c = *count;
  for (int i = 0; i < M->nb_row; ++i) {
    idx[c] = i + offset;
    val[c] = M->row_ptr[i][j];
    ++c;
  }
  *count = c;
}

// This is the D of the factorisation only once ComputeCholesky has run; before that it is the
// matrix's own diagonal.
void DenseGetCholDiag(Algebra* alg, Vector* v) {
  DenseMatrix* M = rec(alg->Matrix);
  DenseVector* d = BlockRootDense(v);
  TARN_CHECK(d->dim >= M->nb_row, "v->dim >= M->nb_row");
  for (int i = 0; i < M->nb_row; ++i) d->elts[i] = M->row_ptr[i][i];
  d->is_zero = 0;
}

void DenseComputeCholeskyQDef(Algebra* alg, FILE*, Vector* primal_reg, Vector* dual_reg, double reg) {
  DenseMatrix* M = rec(alg->Matrix);
  TARN_CHECK(M->nb_row > 0, "M->nb_row > 0");
  TARN_CHECK(M->nb_row == M->nb_col, "M->nb_row == M->nb_col");
  DenseCholeskyData* C = M->CholData;
  TARN_CHECK(C != nullptr, "M->CholData");
  const int N = M->nb_row;
  const int n = C->n, m = C->m;
  const int nz = static_cast<int>(static_cast<long long>(N) * (N - 1) / 2);

  std::vector<double> lcoeff, ldiag, dpwork, pdreg;
  std::vector<int> lclpts, lrwnbs, header, linkfd, linkbk, rstart;
  try {
    lcoeff.resize(nz > 0 ? nz : 1);
    lrwnbs.resize(nz > 0 ? nz : 1);
    lclpts.resize(N + 1);
    ldiag.resize(N);
    pdreg.assign(N + 1, reg);
    header.resize(N + 1);
    linkfd.resize(N + 1);
    linkbk.resize(N + 1);
    rstart.resize(N + 1);
    dpwork.resize(N + 1);
  } catch (const std::bad_alloc&) {
    AlgebraOutOfMemory(false, "DenseComputeCholeskySemidef: unable to allocate space.\n");
  }

  // Pack: the diagonal, then the strict lower triangle column by column
  // (1-based): L(r, k) at lcoeff[lclpts[k] - 1 + r - k - 1].
  int ix = 0;
  for (int k = 0; k < N; ++k) {
    ldiag[k] = M->row_ptr[k][k];
    lclpts[k] = ix + 1;
    for (int r = k + 1; r < N; ++r) lrwnbs[ix++] = r + 1;
  }
  lclpts[N] = ix + 1;
  TARN_CHECK(ix == nz, "ix == nz");
  auto packed = [&](int r, int k) -> double& { return lcoeff[static_cast<size_t>(lclpts[k] + r - k - 2)]; };
  forLowerTiles(N, true, [&](int r, int k) { packed(r, k) = M->row_ptr[r][k]; });

  double pivtol = 0, dgmax = 0, dgmin = 0, pivmax = 0, pivmin = 0, flops = 0;
  int rtcode = 0;
  qnmfct(lcoeff.data(), lclpts.data(), lrwnbs.data(), ldiag.data(), nullptr, nz, N, m, n, 1, 0, 1e-8,
         C->perm.data(), C->perm.data(), pivtol, 2.3e-16, dgmax, dgmin, pivmax, pivmin, header.data(),
         linkfd.data(), linkbk.data(), rstart.data(), dpwork.data(), pdreg.data(), 6, flops, 0, rtcode, 1, 0);

  if (primal_reg && n > 0) {
    DenseVector* p = BlockRootDense(primal_reg);
    TARN_CHECK(p->dim >= n, "primal_reg->dim >= n");
    for (int k = 0; k < n; ++k) p->elts[k] = pdreg[k];
    p->is_zero = 0;
  }
  if (dual_reg && m > 0) {
    DenseVector* q = BlockRootDense(dual_reg);
    TARN_CHECK(q->dim >= m, "dual_reg->dim >= m");
    for (int k = 0; k < m; ++k) q->elts[k] = pdreg[n + k];
    q->is_zero = 0;
  }

  // Write the factor back: D on the diagonal, L in both triangles.
  for (int k = 0; k < N; ++k) M->row_ptr[k][k] = ldiag[k];
  forLowerTiles(N, true, [&](int r, int k) { M->row_ptr[r][k] = M->row_ptr[k][r] = packed(r, k); });
}

static void copyRhs(DenseVector* r, DenseVector* s, int N) {
  TARN_CHECK(r->dim >= N && s->dim >= N, "sol->dim == rhs->dim");
  // rhs and sol may be the same vector; the copy is then skipped and the solve runs in place.
  // Otherwise rhs is left unchanged.
  if (r->elts != s->elts)
    for (int i = 0; i < N; ++i) s->elts[i] = r->elts[i];
  s->is_zero = 0;
}

// sol = L⁻¹ rhs, or L⁻ᵀ rhs for CblasTrans, with the unit lower factor.
static void unitLowerSolve(Algebra* alg, CBLAS_TRANSPOSE trans, Vector* rhs, Vector* sol) {
  DenseMatrix* M = rec(alg->Matrix);
  DenseVector* r = BlockRootDense(rhs);
  DenseVector* s = BlockRootDense(sol);
  const int N = M->nb_row;
  copyRhs(r, s, N);
  if (N == 0) return;
  // The stored diagonal holds D, not ones. CblasUnit keeps dtrsv from reading it, and CblasLower
  // limits it to the lower copy of L.
  cblas_dtrsv(CblasRowMajor, CblasLower, trans, CblasUnit, N, M->values.data(), N, s->elts, 1);
}

void DenseSolveLLapack(Algebra* alg, Vector* rhs, Vector* sol, FILE*) {
  unitLowerSolve(alg, CblasNoTrans, rhs, sol);
}

void DenseSolveLtLapack(Algebra* alg, Vector* rhs, Vector* sol) { unitLowerSolve(alg, CblasTrans, rhs, sol); }

// Middle step between SolveL and SolveLt. D may have negative entries, as the matrix is
// quasi-definite: a right-hand side of 6 over a pivot of -2 gives -3. Each entry depends only on
// its own index, so rhs and sol may coincide.
void DenseSolveDQDef(Algebra* alg, Vector* rhs, Vector* sol, FILE*) {
  DenseMatrix* M = rec(alg->Matrix);
  DenseVector* r = BlockRootDense(rhs);
  DenseVector* s = BlockRootDense(sol);
  const int N = M->nb_row;
  TARN_CHECK(r->dim >= N && s->dim >= N, "sol->dim == rhs->dim");
  for (int i = 0; i < N; ++i) s->elts[i] = r->elts[i] / M->row_ptr[i][i];
  s->is_zero = 0;
}

}  // namespace svmtarn
