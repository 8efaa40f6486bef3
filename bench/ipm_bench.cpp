// Interior point solver on a random sparse convex QP (not a test):
//   n = 50,000 variables, m = 20,000 equality rows, sparse A with a local
//   random pattern (each column meets a few rows near its diagonal position),
//   diagonal Q with an LP part, mixed bounds (x >= 0, free, boxed, shifted).
// Prints the iteration log, the iteration count, the time per iteration and
// the final relative gap.
//
//   ipm_bench [n m]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseSimple.h"
#include "ipm/morva_qp.h"
#include "util/tarntime.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace {

struct Sparse {
  int rows = 0, cols = 0;
  std::vector<int> beg, row;
  std::vector<double> val;
};

void fill(FillinRequest* r) {
  const Sparse* S = static_cast<const Sparse*>(r->data);
  if (!r->row_nbs && !r->element) {
    r->nb_el = static_cast<int>(S->val.size());
    return;
  }
  for (int j = 0; j < S->cols; ++j) {
    r->col_beg[j] = S->beg[j];
    r->col_len[j] = S->beg[j + 1] - S->beg[j];
  }
  r->col_beg[S->cols] = S->beg[S->cols];
  for (size_t k = 0; k < S->val.size(); ++k) {
    r->row_nbs[k] = S->row[k];
    r->element[k] = S->val[k];
  }
}

double* elts(Vector* v) { return v->subvectors[v->node->index]->dense->elts; }

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 2 ? std::atoi(argv[1]) : 50000;
  const int m = argc > 2 ? std::atoi(argv[2]) : 20000;
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> U(-1.0, 1.0);

  // A: 3 entries per column in a window of rows around j*m/n; every row is hit.
  Sparse A;
  A.rows = m;
  A.cols = n;
  A.beg.push_back(0);
  for (int j = 0; j < n; ++j) {
    const int centre = static_cast<int>(static_cast<long>(j) * m / n);
    std::vector<int> rows = {centre};
    while (rows.size() < 3) {
      const int r = centre + static_cast<int>(gen() % 21) - 10;
      if (r < 0 || r >= m) continue;
      bool dup = false;
      for (int q : rows) dup |= q == r;
      if (!dup) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    for (int r : rows) {
      A.row.push_back(r);
      A.val.push_back(U(gen) + (r == centre ? 2.0 : 0.0));
    }
    A.beg.push_back(static_cast<int>(A.val.size()));
  }
  // Q: diagonal, zero on every fifth variable (LP part).
  Sparse Q;
  Q.rows = Q.cols = n;
  Q.beg.push_back(0);
  for (int j = 0; j < n; ++j) {
    if (j % 5 != 0) {
      Q.row.push_back(j);
      Q.val.push_back(0.1 + 0.9 * (U(gen) + 1) / 2);
    }
    Q.beg.push_back(static_cast<int>(Q.val.size()));
  }

  AlgebraPtr ownedA(NewSparseSimpleAlgebra(NewSparseMatrixNoMem(m, n, fill, "A")));
  AlgebraPtr ownedQ(NewSparseSimpleAlgebra(NewSparseMatrixNoMem(n, n, fill, "Q")));
  Algebra* Aa = ownedA.get();
  Algebra* Qa = ownedQ.get();
  Aa->FillinData = &A;
  Qa->FillinData = &Q;
  const double t0 = tarntime();
  Algebra* Aug = InitAlgebrasNew(Aa, Qa);
  const double tSetup = tarntime() - t0;
  Aa->FillinData = nullptr;
  Qa->FillinData = nullptr;

  Tree* Tc = Aa->Tcol;
  Tree* Tr = Aa->Trow;
  Vector *b = NewVector(Tr, "b"), *c = NewVector(Tc, "c"), *u = NewVector(Tc, "u");
  Vector *l = NewVector(Tc, "l"), *x = NewVector(Tc, "x"), *y = NewVector(Tr, "y");
  Vector *z = NewVector(Tc, "z"), *s = NewVector(Tc, "s"), *w = NewVector(Tc, "w");
  std::vector<double> x0(n);
  for (int j = 0; j < n; ++j) {
    double lo = 0, up = 1e30;
    switch (j % 7) {
      case 1:
        lo = -1e30;
        break;  // free
      case 2:
        up = 2.0;
        break;  // [0, 2]
      case 3:
        lo = -1.0;
        up = 3.0;
        break;  // shifted box
      case 4:
        lo = 0.5;
        break;  // shifted lower bound
      default:
        break;
    }
    elts(l)[j] = lo;
    elts(u)[j] = up;
    elts(c)[j] = U(gen);
    x0[j] = (lo > -1e20 ? lo : -1.0) + 0.5 + 0.4 * (U(gen) + 1) / 2;
  }
  for (int j = 0; j < n; ++j)
    for (int k = A.beg[j]; k < A.beg[j + 1]; ++k) elts(b)[A.row[k]] += A.val[k] * x0[j];

  PDProblemPtr owned(NewPDProblem(Aug, b, c, u, x, y, z));
  PDProblem* prob = owned.get();
  prob->l = l;
  prob->s = s;
  prob->w = w;
  MorvaOptionsPtr options(NewMorvaOptions());
  options->glopt->always_hoc = 1;
  options->glopt->conv_tol = 1e-8;
  MorvaPrtPtr prt(NewMorvaPrt(1));

  std::printf("random sparse QP: n = %d, m = %d, nnz(A) = %zu, nnz(Q) = %zu\n", n, m, A.val.size(),
              Q.val.size());
  const double t1 = tarntime();
  MorvaResultPtr res = morva(stdout, prob, options.get(), prt.get());
  const double tSolve = tarntime() - t1;

  std::printf(
      "\nstatus %d, iterations %d, set-up %.2f s, solve %.2f s, %.3f s per iteration, "
      "final relative gap %.3e (pobj %.10e, dobj %.10e)\n",
      res->status, res->iter, tSetup, tSolve, tSolve / (res->iter > 0 ? res->iter : 1), res->rel_gap,
      res->pobj, res->dobj);

  return 0;
}
