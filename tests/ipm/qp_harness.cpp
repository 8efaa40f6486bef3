// Test support for the interior point solver (see qp_harness.h).
#include "qp_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseSimple.h"
#include "vector/LogiVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

// LAPACK least-squares solver based on the singular value decomposition. Being Fortran, it takes
// every argument by pointer, expects column-major arrays, and overwrites both a and b, with the
// solution left in b.
extern "C" void dgelsd_(int* m, int* n, int* nrhs, double* a, int* lda, double* b, int* ldb, double* s,
                        double* rcond, int* rank, double* work, int* lwork, int* iwork, int* info);

namespace qpt {

// Computes cᵀx + ½ xᵀQx. The double loop visits both triangles, so q must give the full symmetric
// matrix. With n = 1, c = -2, q = 2 and x = 1 the result is -2 + 1 = -1.
double QPData::objective(const std::vector<double>& x) const {
  double v = 0;
  for (int i = 0; i < n; ++i) {
    v += c[i] * x[i];
    for (int j = 0; j < n; ++j) v += 0.5 * x[i] * q(i, j) * x[j];
  }
  return v;
}

// One leaf spanning [0, n), so a vector built on it has a single dense block that elts can hand
// out as a plain array.
Tree* leafTree(int n) {
  Tree* T = NewTree(0, n, 0);
  LeavesAreLocalTree(T, nullptr);
  SetIndexTree(T);
  return T;
}

// Returns the live storage of the vector's own node, not a copy, so writes through the pointer
// change the vector.
double* elts(Vector* v) { return v->subvectors[v->node->index]->dense->elts; }

// Lengths are not compared: vals must hold no more entries than the vector's node spans.
void setValues(Vector* v, const std::vector<double>& vals) { std::copy(vals.begin(), vals.end(), elts(v)); }

// Returns a copy, which stays usable after the vector is freed; runQP depends on that.
std::vector<double> values(Vector* v) {
  const int n = v->node->end - v->node->begin;
  return std::vector<double>(elts(v), elts(v) + n);
}

namespace {

// ---- dense reference augmented system ------------------------------------
//
//   K = [ -(s Q + Θ⁻¹) - r I    Aᵀ   ]
//       [        A             r I  ]   factorised as L D Lᵀ without pivoting
//                                       (quasi-definite).

struct DMat {
  int rows = 0, cols = 0;
  std::vector<double> v;  // row-major
};

// Free callback: takes back the ownership that denseAlgebra gave up with release().
void dmatFree(void* M) { std::unique_ptr<DMat> owned(static_cast<DMat*>(M)); }

// Sets y to alpha·M·x, added to the old y when add is non-zero; otherwise the old contents are not
// read. x and y must not share storage, because y[i] is written while later rows still need x.
void dmatProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  const DMat* M = static_cast<DMat*>(alg->Matrix);
  const double* xv = elts(x);
  double* yv = elts(y);
  for (int i = 0; i < M->rows; ++i) {
    double s = 0;
    for (int j = 0; j < M->cols; ++j) s += M->v[static_cast<size_t>(i) * M->cols + j] * xv[j];
    yv[i] = (add ? yv[i] : 0.0) + alpha * s;
  }
}

// Same contract as dmatProd for Mᵀ: x has one entry per row and y one per column.
void dmatTrProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  const DMat* M = static_cast<DMat*>(alg->Matrix);
  const double* xv = elts(x);
  double* yv = elts(y);
  for (int j = 0; j < M->cols; ++j) {
    double s = 0;
    for (int i = 0; i < M->rows; ++i) s += M->v[static_cast<size_t>(i) * M->cols + j] * xv[i];
    yv[j] = (add ? yv[j] : 0.0) + alpha * s;
  }
}

// An empty vals gives a zero matrix, which lets a linear problem omit Q. The matrix goes with the
// algebra through Free, but the two trees have to be freed separately, as freeDenseAug does.
Algebra* denseAlgebra(int rows, int cols, const std::vector<double>& vals) {
  auto M = std::make_unique<DMat>();
  M->rows = rows;
  M->cols = cols;
  M->v = vals.empty() ? std::vector<double>(static_cast<size_t>(rows) * cols, 0.0) : vals;
  Algebra* alg = NewAlgebra();
  alg->Matrix = M.release();
  alg->nb_row = rows;
  alg->nb_col = cols;
  alg->IsAugSystem = 0;
  alg->Trow = leafTree(rows);
  alg->Tcol = leafTree(cols);
  alg->MatrixTimesVect = dmatProd;
  alg->MatrixTransTimesVect = dmatTrProd;
  alg->Free = dmatFree;
  return alg;
}

// A and Q are borrowed from their own algebras and must stay alive as long as daugDiag may be
// called; K belongs to this struct.
struct DAug {
  const DMat* A = nullptr;
  const DMat* Q = nullptr;
  int n = 0, m = 0;
  std::vector<double> K;  // N x N row-major: the system, then L (strict lower) and D (diagonal)
};

void daugFree(void* M) { std::unique_ptr<DAug> owned(static_cast<DAug*>(M)); }

// Builds the unregularised K. It must run before each daugFactor, which overwrites K with its
// factors. With s = 1, Q = 2 and theta = 0.5, the diagonal entry is -2 - 2 = -4.
void daugDiag(Algebra* alg, double s, Vector* theta, Vector* dualvec) {
  DAug* M = static_cast<DAug*>(alg->Matrix);
  const int n = M->n, m = M->m, N = n + m;
  M->K.assign(static_cast<size_t>(N) * N, 0.0);
  const double* th = elts(theta);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) M->K[i * N + j] = -s * M->Q->v[i * n + j];
    // The tiny term keeps the reciprocal finite when theta is zero: the entry becomes about -1e24,
    // which pins that variable's step near zero.
    M->K[i * N + i] -= 1.0 / (th[i] + 1e-24);
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      M->K[(n + i) * N + j] = M->A->v[i * n + j];
      M->K[j * N + n + i] = M->A->v[i * n + j];
    }
  // Without dualvec the lower-right block stays zero, and its diagonal comes from the r added in
  // daugFactor.
  if (dualvec) {
    const double* d = elts(dualvec);
    for (int i = 0; i < m; ++i) M->K[(n + i) * N + n + i] = d[i];
  }
}

// Adds the regularisation and factorises K in place, reporting the same r for every entry of preg
// and dreg. The first n pivots are meant to be negative and the last m positive; this sign pattern
// is what lets it go without pivoting.
void daugFactor(Algebra* alg, FILE*, Vector* preg, Vector* dreg, double r) {
  DAug* M = static_cast<DAug*>(alg->Matrix);
  const int n = M->n, N = n + M->m;
  std::vector<double>& K = M->K;
  for (int i = 0; i < N; ++i) K[i * N + i] += (i < n ? -r : r);
  SetVectorToDouble(preg, r);
  SetVectorToDouble(dreg, r);
  // in-place LDLᵀ, lower triangle: K[i][j] (i > j) becomes L, K[j][j] D
  for (int j = 0; j < N; ++j) {
    // Column j needs the finished columns before it. For K = [-4 1; 1 0] with r = 0: D0 = -4, L10
    // = 1 / -4 = -0.25, and D1 = 0 - 0.0625 · (-4) = 0.25.
    double d = K[j * N + j];
    for (int k = 0; k < j; ++k) d -= K[j * N + k] * K[j * N + k] * K[k * N + k];
    K[j * N + j] = d;
    for (int i = j + 1; i < N; ++i) {
      double v = K[i * N + j];
      for (int k = 0; k < j; ++k) v -= K[i * N + k] * K[j * N + k] * K[k * N + k];
      K[i * N + j] = v / d;
    }
  }
}

// Solves with the factors left by daugFactor: forward with L, divide by D, then backward with Lᵀ,
// read from the lower triangle as K[k][i]. With the factors of [-4 1; 1 0] and rhs (0, 1), v goes
// (0, 1), (0, 4), (1, 4). Working on a copy lets rhs and sol be the same vector.
void daugSolve(Algebra* alg, Vector* rhs, Vector* sol, FILE*) {
  DAug* M = static_cast<DAug*>(alg->Matrix);
  const int N = M->n + M->m;
  const std::vector<double>& K = M->K;
  std::vector<double> v(elts(rhs), elts(rhs) + N);
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < i; ++k) v[i] -= K[i * N + k] * v[k];
  for (int i = 0; i < N; ++i) v[i] /= K[i * N + i];
  for (int i = N - 1; i >= 0; --i)
    for (int k = i + 1; k < N; ++k) v[i] -= K[k * N + i] * v[k];
  std::copy(v.begin(), v.end(), elts(sol));
}

// Joins A and Q into one augmented algebra without taking them over. Unknowns are ordered primal
// first, [0, n), then dual, [n, N), and the tree's two sons follow that split.
Algebra* denseAug(Algebra* A, Algebra* Q) {
  auto M = std::make_unique<DAug>();
  M->A = static_cast<DMat*>(A->Matrix);
  M->Q = static_cast<DMat*>(Q->Matrix);
  M->n = A->nb_col;
  M->m = A->nb_row;
  const int N = M->n + M->m;
  Algebra* alg = NewAlgebra();
  alg->Matrix = M.release();
  alg->nb_row = alg->nb_col = N;
  alg->IsAugSystem = 1;
  alg->AugSystem = NewAugSystem();
  alg->AugSystem->A = A;
  alg->AugSystem->Q = Q;
  alg->AugSystem->ownAMap.reset(NewAugMap(A->Tcol->nb_nodes));
  alg->AugSystem->ownQMap.reset(NewAugMap(Q->Tcol->nb_nodes));
  alg->AugSystem->AMap = alg->AugSystem->ownAMap.get();
  alg->AugSystem->QMap = alg->AugSystem->ownQMap.get();
  Tree* T = NewTree(0, N, 2);
  T->sons[0] = NewTree(0, A->nb_col, 0);
  T->sons[1] = NewTree(A->nb_col, N, 0);
  T->local = 1;
  LeavesAreLocalTree(T, nullptr);
  SetIndexTree(T);
  // Rows and columns share one tree, so it must be freed once.
  alg->Tcol = alg->Trow = T;
  // The maps store node indices, so they can be filled only after SetIndexTree has numbered the
  // tree.
  alg->AugSystem->QMap[Q->Tcol->index] = T->sons[0]->index;
  alg->AugSystem->AMap[A->Tcol->index] = T->sons[1]->index;
  alg->Free = daugFree;
  alg->AddAugmentedSystemDiag = daugDiag;
  alg->ComputeCholesky = daugFactor;
  alg->SolveCholesky = daugSolve;
  return alg;
}

// ---- sparse problem algebras through the program's own kinds ---------------

struct FillData {
  // Borrowed; the problem must outlive the fill-in calls.
  const QPData* P;
  // Selects Q with n rows or A with m rows; both have n columns.
  bool hessian;
  double at(int i, int j) const { return hessian ? P->q(i, j) : P->a(i, j); }
  int rows() const { return hessian ? P->n : P->m; }
};

// Serves two kinds of request. With no row_nbs and no element array it just counts non-zeros into
// nb_el; otherwise it writes compressed columns. For [1 0; 2 3] the count is 3, col_beg is 0, 2,
// 3, col_len is 2, 1 and row_nbs is 0, 1, 1. Both passes apply the same non-zero test, so the
// count matches what is written.
void fillSparse(FillinRequest* r) {
  const FillData* d = static_cast<const FillData*>(r->data);
  const int rows = d->rows(), cols = d->P->n;
  if (!r->row_nbs && !r->element) {
    int nnz = 0;
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) nnz += d->at(i, j) != 0.0;
    r->nb_el = nnz;
    return;
  }
  int k = 0;
  for (int j = 0; j < cols; ++j) {
    r->col_beg[j] = k;
    for (int i = 0; i < rows; ++i)
      if (d->at(i, j) != 0.0) {
        r->row_nbs[k] = i;
        r->element[k] = d->at(i, j);
        ++k;
      }
    r->col_len[j] = k - r->col_beg[j];
  }
  // The closing entry means col_beg needs room for cols + 1 values.
  r->col_beg[cols] = k;
}

// With empty vals the entries stay as NewVector left them, which is how runQP creates the vectors
// that receive the solution.
Vector* vec(Tree* T, const std::vector<double>& vals) {
  Vector* v = NewVector(T, "v");
  if (!vals.empty()) setValues(v, vals);
  return v;
}

}  // namespace

// Works on its own copy, overriding these five settings and passing the others through.
RunOptions earlierPath(RunOptions o) {
  o.start_box = 0.0;
  o.step_frac = 0.9995;
  o.max_corr = 4;
  o.centring = 0;
  o.weighted_hoc = 0;
  return o;
}

// Solves P with the chosen backend and copies out the result, printed text and solution before
// freeing the solver objects.
QPRun runQP(const QPData& P, Backend backend, const RunOptions& opt) {
  Algebra *A, *Q, *Aug;
  FillData fa{&P, false}, fq{&P, true};
  if (backend == Backend::Dense) {
    Aug = denseProblemAug(P);
    A = Aug->AugSystem->A;
    Q = Aug->AugSystem->Q;
  } else {
    A = NewSparseSimpleAlgebra(NewSparseMatrixNoMem(P.m, P.n, fillSparse, "A"));
    Q = NewSparseSimpleAlgebra(NewSparseMatrixNoMem(P.n, P.n, fillSparse, "Q"));
    // The fill data lives in this stack frame, so it is attached just for the set-up call and the
    // pointers are cleared afterwards.
    A->FillinData = &fa;
    Q->FillinData = &fq;
    Aug = InitAlgebrasNew(A, Q);
    A->FillinData = nullptr;
    Q->FillinData = nullptr;
  }
  Tree* Tc = A->Tcol;
  Tree* Tr = A->Trow;

  PDProblem* prob =
      NewPDProblem(Aug, vec(Tr, P.b), vec(Tc, P.c), vec(Tc, P.u), vec(Tc, {}), vec(Tr, {}), vec(Tc, {}));
  // Without lower bounds prob->l is left as NewPDProblem set it.
  if (!P.l.empty()) prob->l = vec(Tc, P.l);
  // s and w are supplied, and later read back, just on request. Otherwise kkt has no w and must
  // skip part of its dual check.
  if (P.giveSW) {
    prob->s = vec(Tc, {});
    prob->w = vec(Tc, {});
  }

  MorvaOptionsPtr options(NewMorvaOptions());
  options->glopt->iter_limit = opt.iter_limit;
  options->glopt->conv_tol = opt.conv_tol;
  options->glopt->always_hoc = opt.always_hoc;
  options->glopt->weighted_hoc = opt.weighted_hoc;
  options->glopt->force_feas = opt.force_feas;
  options->glopt->det_num_prob = opt.det_num_prob;
  options->glopt->cure_num_prob = opt.cure_num_prob;
  options->glopt->start_box = opt.start_box;
  options->glopt->step_frac = opt.step_frac;
  options->glopt->max_corr = opt.max_corr;
  options->glopt->centring = opt.centring;
  MorvaPrtPtr prt(NewMorvaPrt(1));

  FILE* out = std::tmpfile();
  MorvaResultPtr res = morva(out, prob, options.get(), prt.get());

  QPRun run;
  run.res = *res;
  // Flush and rewind before reading, since a stream may not switch from writing to reading without
  // repositioning.
  std::fflush(out);
  std::rewind(out);
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, out)) > 0) run.out.append(buf, got);
  std::fclose(out);
  // These copies must be taken before FreePDProblem below.
  run.x = values(prob->x);
  run.y = values(prob->y);
  run.z = values(prob->z);
  if (P.giveSW) {
    run.s = values(prob->s);
    run.w = values(prob->w);
    run.haveSW = true;
  }

  if (backend == Backend::Dense) {
    // Detaches the dense system from the problem, leaving its release to freeDenseAug, which also
    // frees the trees.
    prob->AlgAug = nullptr;
    FreePDProblem(prob);
    freeDenseAug(Aug);
  } else {
    FreePDProblem(prob);
    FreeAlgebraAlg(A);
    FreeAlgebraAlg(Q);
  }
  return run;
}

// Measures how far a run is from optimality, keeping the worst violation of each kind. Primal and
// dual residuals are relative: an error of 1e-3 in a row with b = 9 counts as 1e-4. Bound, sign
// and complementarity errors are absolute.
KKTReport kkt(const QPData& P, const QPRun& r) {
  KKTReport k;
  const int n = P.n;
  for (int i = 0; i < P.m; ++i) {
    double s = -P.b[i];
    for (int j = 0; j < n; ++j) s += P.a(i, j) * r.x[j];
    k.primal = std::max(k.primal, std::fabs(s) / (1 + std::fabs(P.b[i])));
  }
  for (int j = 0; j < n; ++j) {
    // Bounds at or beyond 1e20 in magnitude count as absent.
    const bool hasL = P.lo(j) > -1e20, hasU = P.u[j] < 1e20;
    if (hasL) k.bounds = std::max(k.bounds, P.lo(j) - r.x[j]);
    if (hasU) k.bounds = std::max(k.bounds, r.x[j] - P.u[j]);
    // Accumulates the stationarity residual c + Qx - Aᵀy - z, plus w where an upper bound exists;
    // it is zero at an optimum.
    double g = P.c[j] - r.z[j];
    for (int i = 0; i < n; ++i) g += P.q(j, i) * r.x[i];
    for (int i = 0; i < P.m; ++i) g -= P.a(i, j) * r.y[i];
    bool dualKnown = true;
    if (hasU) {
      if (r.haveSW) {
        const double w = r.w[j];
        g += w;
        k.sign = std::max(k.sign, -w);
        k.compl_ = std::max(k.compl_, std::fabs((P.u[j] - r.x[j]) * w));
      } else {
        dualKnown = false;  // the solver kept w to itself
      }
    }
    if (dualKnown) k.dual = std::max(k.dual, std::fabs(g) / (1 + std::fabs(P.c[j])));
    if (hasL) {
      k.sign = std::max(k.sign, -r.z[j]);
      k.compl_ = std::max(k.compl_, std::fabs((r.x[j] - P.lo(j)) * r.z[j]));
    } else {
      k.sign = std::max(k.sign, std::fabs(r.z[j]));  // no lower bound: no z
    }
  }
  return k;
}

// Solves a column-major N x N system that may be singular. A consistent one yields its
// minimum-norm solution; an inconsistent one still gets a least-squares answer, which the residual
// check rejects. N = 0 succeeds with an empty solution.
bool denseSolve(int N, std::vector<double> M, std::vector<double> rhs, std::vector<double>* v) {
  v->assign(rhs.begin(), rhs.end());
  if (N == 0) return true;
  // The solver destroys M, so the residual needs this copy.
  const std::vector<double> M0 = M;
  std::vector<double> sv(N);
  // lwork = -1 makes the first call a workspace query: it solves nothing and returns the wanted
  // size in wq.
  int nrhs = 1, rank = 0, info = 0, lwork = -1;
  // Singular values below rcond times the largest are treated as zero.
  double rcond = 1e-11, wq = 0;
  std::vector<int> iw(static_cast<size_t>(std::max(1, 40 * N)));
  dgelsd_(&N, &N, &nrhs, M.data(), &N, v->data(), &N, sv.data(), &rcond, &rank, &wq, &lwork, iw.data(),
          &info);
  lwork = static_cast<int>(wq) + 1;
  std::vector<double> work(lwork);
  dgelsd_(&N, &N, &nrhs, M.data(), &N, v->data(), &N, sv.data(), &rcond, &rank, work.data(), &lwork,
          iw.data(), &info);
  if (info != 0) return false;
  double res = 0, scale = 1;
  for (int i = 0; i < N; ++i) {
    double s = -rhs[i];
    for (int j = 0; j < N; ++j) s += M0[static_cast<size_t>(j) * N + i] * (*v)[j];
    res = std::max(res, std::fabs(s));
    scale = std::max(scale, std::fabs(rhs[i]));
  }
  // The tolerance grows with the right-hand side but never drops below 1e-8: a largest entry of
  // 100 allows 1e-6.
  return res <= 1e-8 * scale;
}

// The caller owns the returned system together with its A and Q, and releases all three through
// freeDenseAug.
Algebra* denseProblemAug(const QPData& P) {
  Algebra* A = denseAlgebra(P.m, P.n, P.A);
  Algebra* Q = denseAlgebra(P.n, P.n, P.Q);
  return denseAug(A, Q);
}

// A and Q are fetched first because they are reached through Aug, which is freed before them.
// Likewise each tree is freed while the algebra pointing to it still exists.
void freeDenseAug(Algebra* Aug) {
  Algebra* A = Aug->AugSystem->A;
  Algebra* Q = Aug->AugSystem->Q;
  FreeTree(Aug->Tcol);
  FreeAlgebraAlg(Aug);
  for (Algebra* M : {A, Q}) {
    FreeTree(M->Tcol);
    FreeTree(M->Trow);
    FreeAlgebraAlg(M);
  }
}

// Finds the optimum of a small convex problem by trying each variable as free, at its lower bound
// or at its upper bound, 3^n combinations in all (9 for n = 2). Each one solves the
// equality-constrained problem in the free variables, and the best feasible point wins. Multiplier
// signs need no check, since comparing objectives settles it. Returns false with *best at 0 if
// nothing is feasible; bestX may be null.
bool bruteForceOptimum(const QPData& P, double* best, std::vector<double>* bestX) {
  const int n = P.n, m = P.m;
  std::vector<int> state(n, 0);  // 0 between, 1 at lower, 2 at upper
  bool found = false;
  *best = 0;
  for (;;) {
    bool valid = true;
    for (int j = 0; j < n; ++j) {
      // A variable cannot sit at an infinite bound, so such combinations are skipped.
      if (state[j] == 1 && !(P.lo(j) > -1e20)) valid = false;
      if (state[j] == 2 && !(P.u[j] < 1e20)) valid = false;
    }
    if (valid) {
      std::vector<int> F;
      std::vector<double> x(n, 0.0);
      for (int j = 0; j < n; ++j) {
        if (state[j] == 0)
          F.push_back(j);
        else
          x[j] = state[j] == 1 ? P.lo(j) : P.u[j];
      }
      const int f = static_cast<int>(F.size()), N = f + m;
      // [Q_FF  -A_Fᵀ] [x_F]   [-(c_F + Q_FX x_X)]
      // [A_F    0   ] [ y ] = [ b - A_X x_X     ]
      std::vector<double> M(static_cast<size_t>(N) * N, 0.0), rhs(N, 0.0);
      // Column-major access, the layout denseSolve expects.
      auto at = [&](int i, int j) -> double& { return M[static_cast<size_t>(j) * N + i]; };
      for (int a = 0; a < f; ++a) {
        double g = P.c[F[a]];
        for (int j = 0; j < n; ++j)
          if (state[j] != 0) g += P.q(F[a], j) * x[j];
        // Fixed variables contribute constants, which move to the right-hand side here and in the
        // constraint rows below.
        rhs[a] = -g;
        for (int b2 = 0; b2 < f; ++b2) at(a, b2) = P.q(F[a], F[b2]);
        for (int i = 0; i < m; ++i) at(a, f + i) = -P.a(i, F[a]);
      }
      for (int i = 0; i < m; ++i) {
        double r = P.b[i];
        for (int j = 0; j < n; ++j)
          if (state[j] != 0) r -= P.a(i, j) * x[j];
        rhs[f + i] = r;
        for (int a = 0; a < f; ++a) at(f + i, a) = P.a(i, F[a]);
      }
      std::vector<double> sol;
      // Failure also covers constraints that cannot hold: with every variable fixed, M is all zero
      // and the solve passes only if b - A x is about zero.
      const bool ok = denseSolve(N, M, rhs, &sol);
      if (ok) {
        for (int a = 0; a < f; ++a) x[F[a]] = sol[a];
        bool feasible = true;
        for (int j = 0; j < n; ++j) {
          // Fixed variables meet their own bound exactly; the slack absorbs rounding in the solved
          // ones.
          if (P.lo(j) > -1e20 && x[j] < P.lo(j) - 1e-9) feasible = false;
          if (P.u[j] < 1e20 && x[j] > P.u[j] + 1e-9) feasible = false;
        }
        if (feasible) {
          const double obj = P.objective(x);
          // The found test lets the first candidate in even when its objective is above the
          // initial 0.
          if (!found || obj < *best) {
            *best = obj;
            if (bestX) *bestX = x;
          }
          found = true;
        }
      }
    }
    // Counts in base 3 with state[0] as the fastest digit: (2, 0) rolls over to (0, 1). When every
    // digit rolls over, j reaches n and the search ends.
    int j = 0;
    while (j < n && ++state[j] == 3) state[j++] = 0;
    if (j == n) break;
  }
  return found;
}

}  // namespace qpt
