// Benchmark of the sparse augmented system through its algebra slots:
//
//   [ -Q - Θ⁻¹   Aᵀ ]   primal part (n columns of A)
//   [    A       R  ]   dual part (m rows of A)
//
// for a random A with a fixed number of nonzeros per column and a diagonal Q.
// Times the set-up (ordering, symbolic factorisation), the assembly, the
// factorisation and one solve, prints the fill of the factor and the solve's
// relative residual.
//
// Usage: sparse_aug_bench [n [m [nnz_per_column [seed]]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseAug.h"
#include "algebra/MatrixSparseSimple.h"
#include "util/tarntime.h"
#include "vector/DenseVector.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace {

DenseVector* root(Vector* v) { return v->subvectors[v->node->index]->dense; }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 100000;
  const int m = argc > 2 ? atoi(argv[2]) : 1000;
  const int per = argc > 3 ? atoi(argv[3]) : 3;
  const unsigned seed = argc > 4 ? (unsigned)atoi(argv[4]) : 1u;
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> row(0, m - 1);
  std::uniform_real_distribution<double> val(-1.0, 1.0), pos(0.01, 10.0);

  // A: `per` distinct rows per column, increasing.
  SparseMatrix* MA = NewSparseMatrix(m, n, n * per, "A");
  int p = 0;
  std::vector<int> rows;
  for (int j = 0; j < n; ++j) {
    rows.clear();
    while ((int)rows.size() < per) {
      int r = row(g);
      if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    MA->col_beg[j] = p;
    for (int r : rows) {
      MA->row_nbs[p] = r;
      MA->element[p++] = val(g);
    }
    MA->col_len[j] = per;
  }
  MA->col_beg[n] = p;
  SparseMatrix* MQ = NewSparseMatrix(n, n, n, "Q");
  for (int j = 0; j < n; ++j) {
    MQ->col_beg[j] = j;
    MQ->col_len[j] = 1;
    MQ->row_nbs[j] = j;
    MQ->element[j] = 1.0 + pos(g);
  }
  MQ->col_beg[n] = n;

  Algebra* A = NewSparseSimpleAlgebra(MA);
  Algebra* Q = NewSparseSimpleAlgebra(MQ);
  double t0 = tarntime();
  Algebra* Aug = InitAlgebrasNew(A, Q);
  double tSetup = tarntime() - t0;
  auto* M = static_cast<SparseAugMatrix*>(Aug->Matrix);

  Vector* theta = NewVector(A->Tcol, "theta");
  Vector* preg = NewVector(A->Tcol, "preg");
  Vector* dreg = NewVector(A->Trow, "dreg");
  Vector* b = NewVector(Aug->Tcol, "b");
  Vector* x = NewVector(Aug->Tcol, "x");
  Vector* r = NewVector(Aug->Trow, "r");
  for (int j = 0; j < n; ++j) root(theta)->elts[j] = pos(g);
  for (int i = 0; i < n + m; ++i) root(b)->elts[i] = val(g);

  t0 = tarntime();
  Aug->AddAugmentedSystemDiag(Aug, 1.0, theta, nullptr);
  double tAssemble = tarntime() - t0;
  t0 = tarntime();
  Aug->ComputeCholesky(Aug, stdout, preg, dreg, 1e-8);
  double tFactor = tarntime() - t0;
  t0 = tarntime();
  Aug->SolveCholesky(Aug, b, x, stdout);
  double tSolve = tarntime() - t0;

  // Residual against the regularised system: K x - b, with K through the
  // product slot plus the regularisation on the diagonal.
  Aug->MatrixTimesVect(Aug, x, r, 0, 1.0);
  double res = 0, bn = 0, xn = 0;
  for (int i = 0; i < n + m; ++i) {
    const double xi = root(x)->elts[i];
    double ki = root(r)->elts[i];
    if (i < n)
      ki -= root(preg)->elts[i] * xi;
    else
      ki += root(dreg)->elts[i - n] * xi;
    res = std::max(res, std::abs(ki - root(b)->elts[i]));
    bn = std::max(bn, std::abs(root(b)->elts[i]));
    xn = std::max(xn, std::abs(xi));
  }

  const long long lowerK = (long long)p + 0;  // Q is diagonal: only A's entries lie below the diagonal
  printf("sparse augmented system: n = %d, m = %d, %d nonzeros per column (seed %u)\n", n, m, per, seed);
  printf("  set-up (trees, ordering, symbolic factorisation): %.3f s\n", tSetup);
  printf("  assembly: %.3f s   factorisation: %.3f s   solve: %.3f s\n", tAssemble, tFactor, tSolve);
  printf(
      "  lower triangle of K: %lld entries; factor L: %d entries (fill ratio %.2f), dense block from column "
      "%d of %d\n",
      lowerK, M->MAug->nb_el, (double)M->MAug->nb_el / (double)lowerK, M->Chol->idnsrw, n + m);
  printf("  max |K x - b| = %.3e   (max |b| = %.3e, max |x| = %.3e)\n", res, bn, xn);
  return 0;
}
