// Diagonal matrix: construction, deferred fill, product and structure.
#include "algebra/MatrixDiagonalSimple.h"

#include <memory>

#include "algebra/BlockDiagAlg.h"
#include "ipm/parutil.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace {

int noNameCounter = 0;

DiagonalSimpleMatrix* rec(void* M) { return static_cast<DiagonalSimpleMatrix*>(M); }

void wholeBounds(Algebra* alg) {
  alg->first_nz_row = 0;
  alg->first_nz_col = 0;
  alg->last_nz_row = alg->nb_row;
  alg->last_nz_col = alg->nb_col;
}

}  // namespace

DiagonalSimpleMatrix* NewDiagonalSimpleMatrixNoMem(int n, FillinFct fillin, const char* name) {
  auto M = std::make_unique<DiagonalSimpleMatrix>();
  M->nb_row = n;
  M->nb_col = n;
  M->Fillin = fillin;
  if (name) {
    M->name = name;
  } else {
    char buf[20];
    snprintf(buf, sizeof buf, "no_name_%d", noNameCounter++);
    M->name = buf;
  }
  return M.release();
}

void FreeDiagonalSimpleMatrix(void* M) { std::unique_ptr<DiagonalSimpleMatrix> owned(rec(M)); }

Algebra* NewDiagonalSimpleAlgebra(DiagonalSimpleMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DiagonalSimpleMatrix_type;
  alg->IsAugSystem = 0;
  alg->nb_row = M->nb_col;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  wholeBounds(alg);
  alg->MatrixTimesVect = DiagonalSimpleMtxVectProd;
  alg->MatrixTransTimesVect = DiagonalSimpleMtxVectProd;
  alg->Free = FreeDiagonalSimpleMatrix;
  alg->SetStructure = DiagonalSimpleSetStruct;
  alg->ParProcess = DiagonalSimpleParProcess;
  return alg;
}

// y = alpha diag(d) x (+ y when add is set)
void DiagonalSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DiagonalSimpleMatrix* M = rec(alg->Matrix);
  DenseVector* x_dense = BlockRootDense(x);
  DenseVector* y_dense = BlockRootDense(y);
  TARN_CHECK(M->nb_col == x_dense->dim && M->nb_col == y_dense->dim,
             "M->nb_col == x_dense->dim && M->nb_col == y_dense->dim");
  const int n = M->nb_col;
  if (n == 0) return;
  TARN_CHECK(M->elements.size() >= static_cast<size_t>(n), "M->elements != ((void *)0)");
  double* yv = y_dense->elts;
  const double* xv = x_dense->elts;
  const double* d = M->elements.data();
  if (add == 0) {
    for (int i = 0; i < n; ++i) yv[i] = alpha * d[i] * xv[i];
  } else {
    for (int i = 0; i < n; ++i) yv[i] += alpha * d[i] * xv[i];
  }
  y_dense->is_zero = 0;
}

void DiagonalSimpleSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  if (copy) {
    alg->Tcol = Tcol;
    alg->Trow = Trow;
    return;
  }
  alg->Trow = NewTree(first_row, first_row + alg->nb_row, 0);
  alg->Tcol = NewTree(first_col, first_col + alg->nb_col, 0);
}

void DiagonalSimpleParProcess(Algebra* alg) {
  DiagonalSimpleMatrix* M = rec(alg->Matrix);
  if (M->Fillin) {
    FillinRequest req{};
    req.data = alg->FillinData;
    M->Fillin(&req);
    if (req.nb_el >= 0) {
      M->elements.assign(M->nb_col, 0.0);
      req.element = M->elements.data();
      M->Fillin(&req);
    }
  }
  wholeBounds(alg);
}
