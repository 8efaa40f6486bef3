// Diagonal matrix: construction, deferred fill, product and structure.
#include "algebra/MatrixDiagonalSimple.h"

#include <memory>

#include "algebra/BlockDiagAlg.h"
#include "util/parutil.h"
#include "util/threads.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

// Numbers of unnamed records: atomic, as records may be made from several threads.
std::atomic<int> noNameCounter{0};

DiagonalSimpleMatrix* rec(void* M) { return static_cast<DiagonalSimpleMatrix*>(M); }

}  // namespace

// Ownership passes to the caller on return; until then the unique_ptr frees the record should
// RecordName throw. The elements stay empty here, so a product with n > 0 fails its size check
// until they are filled.
DiagonalSimpleMatrix* NewDiagonalSimpleMatrixNoMem(int n, FillinFct fillin, const char* name) {
  auto M = std::make_unique<DiagonalSimpleMatrix>();
  M->nb_row = n;
  M->nb_col = n;
  M->Fillin = fillin;
  M->name = RecordName(name, noNameCounter);
  return M.release();
}

void FreeDiagonalSimpleMatrix(void* M) { std::unique_ptr<DiagonalSimpleMatrix> owned(rec(M)); }

// The row count is taken from nb_col because the matrix is square, and one product serves both
// slots because a diagonal matrix equals its transpose.
Algebra* NewDiagonalSimpleAlgebra(DiagonalSimpleMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DiagonalSimpleMatrix_type;
  alg->IsAugSystem = 0;
  alg->nb_row = M->nb_col;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  SetWholeNzBounds(alg);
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
  forChunks(n, [&](int lo, int hi) {
    if (add == 0) {
      for (int i = lo; i < hi; ++i) yv[i] = alpha * d[i] * xv[i];
    } else {
      for (int i = lo; i < hi; ++i) yv[i] += alpha * d[i] * xv[i];
    }
  });
  y_dense->is_zero = 0;
}

void DiagonalSimpleSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  SetLeafStructure(alg, first_row, first_col, Tcol, Trow, copy);
}

void DiagonalSimpleParProcess(Algebra* alg) {
  DiagonalSimpleMatrix* M = rec(alg->Matrix);
  RunFillin(M->Fillin, alg->FillinData, [M](FillinRequest& req) {
    // The storage is sized and zeroed before its pointer goes into the request, so entries the
    // callback skips stay 0. Resizing elements later may invalidate that pointer.
    M->elements.assign(M->nb_col, 0.0);
    req.element = M->elements.data();
  });
  SetWholeNzBounds(alg);
}

}  // namespace svmtarn
