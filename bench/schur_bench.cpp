// Factorisation of the SVM-shaped bordered augmented system: a sparse block
// for the r weights, one dense augmented block of n points (diagonal
// Hessian, no rows of its own) and r + 1 linking rows. Reports the time of
// one factorisation and its ratio to one cblas_dsyrk of the r + 1 by n
// coupling matrix, measured in the same run.
//
//   schur_bench [n] [r] [repeats]      defaults 200000 50 5
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/BlockDiagSimpleAlg.h"
#include "algebra/DblBordDiagSimpleAlg.h"
#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "algebra/MatrixSparseSimple.h"
#include "util/tarntime.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace {

// The data of the dense blocks is stored by the caller before set-up.
void inPlace(FillinRequest* req) { req->nb_el = -1; }

SparseMatrix* sparseFrom(int rows, int cols, const std::vector<int>& r, const std::vector<int>& c,
                         const std::vector<double>& v, const char* name) {
  SparseMatrix* M = NewSparseMatrix(rows, cols, static_cast<int>(v.size()), name);
  std::vector<int> cnt(cols, 0);
  for (int x : c) cnt[x]++;
  int p = 0;
  for (int j = 0; j < cols; ++j) {
    M->col_beg[j] = p;
    M->col_len[j] = cnt[j];
    p += cnt[j];
  }
  M->col_beg[cols] = p;
  std::vector<int> pos(M->col_beg.begin(), M->col_beg.end() - 1);
  for (size_t k = 0; k < v.size(); ++k) {
    M->row_nbs[pos[c[k]]] = r[k];
    M->element[pos[c[k]]++] = v[k];
  }
  return M;
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 200000;
  const int r = argc > 2 ? atoi(argv[2]) : 50;
  const int reps = argc > 3 ? atoi(argv[3]) : 5;
  const int h = r + 1;
  std::mt19937 g(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.1, 2.0);

  // Weight block: A_w = -I (r + 1 x r), Q_w = I.
  std::vector<int> ri, ci;
  std::vector<double> vi;
  for (int j = 0; j < r; ++j) {
    ri.push_back(j);
    ci.push_back(j);
    vi.push_back(-1.0);
  }
  Algebra* Aw = NewSparseSimpleAlgebra(sparseFrom(h, r, ri, ci, vi, "A_w"));
  for (double& x : vi) x = 1.0;
  Algebra* Qw = NewSparseSimpleAlgebra(sparseFrom(r, r, ri, ci, vi, "Q_w"));
  Algebra* zero_ww = NewSparseSimpleAlgebra(NewSparseMatrix(0, r, 0, "zero_ww"));
  Algebra* zero_we = NewSparseSimpleAlgebra(NewSparseMatrix(0, 0, 0, "zero_we"));

  // Point block: A_z dense (r + 1 x n), Q_z diagonal.
  DenseSimpleMatrix* Az = NewDenseSimpleMatrixNoMem(h, n, inPlace, "Full_A_z");
  Az->elements.resize(static_cast<size_t>(h) * n);
  for (int j = 0; j < n; ++j) {
    double* col = Az->elements.data() + static_cast<size_t>(j) * h;
    for (int i = 0; i < r; ++i) col[i] = u(g);
    col[r] = (j % 2) ? 1.0 : -1.0;
  }
  DiagonalSimpleMatrix* Qz = NewDiagonalSimpleMatrixNoMem(n, inPlace, "Full_Q_z");
  Qz->elements.assign(n, 0.0);
  for (double& x : Qz->elements) x = 0.1 * pos(g);
  Algebra* AzAlg = NewDenseSimpleAlgebra(Az);
  Algebra* QzAlg = NewDiagonalSimpleAlgebra(Qz);
  Algebra* zero_zz = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, n, inPlace, "zero_zz"));
  Algebra* zero_ze = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(0, 0, inPlace, "zero_ze"));

  // Linking block: r + 1 rows, no columns.
  Algebra* zero_ee = NewSparseSimpleAlgebra(NewSparseMatrix(h, 0, 0, "zero_ee"));
  Algebra* Qe = NewSparseSimpleAlgebra(NewSparseMatrix(0, 0, 0, "Q_e_matrix"));

  Algebra* B[2] = {Aw, AzAlg};
  Algebra* C[2] = {zero_we, zero_ze};
  Algebra* D[3] = {zero_ww, zero_zz, zero_ee};
  Algebra* Q3[3] = {Qw, QzAlg, Qe};
  Algebra* A = NewDblBordDiagSimpleAlgebra(NewDblBordDiagSimpleMatrix(2, B, C, D, "A"));
  Algebra* Q = NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(3, Q3, "Q"));
  AlgebraPtr ownedAug(InitAlgebrasNew(A, Q));
  Algebra* Aug = ownedAug.get();

  VectorPtr ownedTheta(NewVector(A->Tcol, "theta"));
  VectorPtr ownedP(NewVector(A->Tcol, "p"));
  VectorPtr ownedQ(NewVector(A->Trow, "q"));
  Vector* theta = ownedTheta.get();
  Vector* p = ownedP.get();
  Vector* q = ownedQ.get();
  {
    DenseVectorPtr d(NewDenseVector(A->nb_col, "t"));
    for (int i = 0; i < d->dim; ++i) d->elts[i] = pos(g);
    CopyDenseToVector(d.get(), theta);
  }

  std::vector<double> tf, ts;
  for (int k = 0; k < reps + 1; ++k) {
    Aug->AddAugmentedSystemDiag(Aug, 1.0, theta, nullptr);
    double t0 = tarntime();
    Aug->ComputeCholesky(Aug, stdout, p, q, 1e-8);
    double t1 = tarntime();
    if (k > 0) tf.push_back(t1 - t0);  // the first one also creates the Schur complement
  }
  std::vector<double> Cm(static_cast<size_t>(h) * h);
  for (int k = 0; k < reps + 1; ++k) {
    double t0 = tarntime();
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, h, n, 1.0, Az->elements.data(), h, 0.0, Cm.data(),
                h);
    double t1 = tarntime();
    if (k > 0) ts.push_back(t1 - t0);
  }
  const double f = median(tf), s = median(ts);
  printf("bordered system: n = %d points, r + 1 = %d linking rows, %d repeats (median)\n", n, h, reps);
  printf("factorisation   : %.4f s  (%.2f GFlop/s on 2 n (r+1)^2)\n", f, 2.0 * n * h * h / f * 1e-9);
  printf("cblas_dsyrk     : %.4f s  (%.2f GFlop/s on n (r+1)^2)\n", s, 1.0 * n * h * h / s * 1e-9);
  printf("ratio           : %.2f\n", f / s);

  return 0;
}
