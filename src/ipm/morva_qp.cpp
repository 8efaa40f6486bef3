// Primal-dual interior point iteration: set-up and bound shifting, starting
// point, iteration head with its termination tests, predictor, second-order
// and centrality correctors, step and exit; and the Newton-direction kernels
// it is built from (residuals, scaling, factorization, refined solve,
// direction, step lengths, step).
//
// Shifted problem solved by the iteration (lower bounds moved to 0):
//   min cᵀx + ½xᵀQx   s.t.  Ax = b,  x ≥ 0 (where_l),  x + s = u,  s ≥ 0 (where_u)
// with dual slacks z ≥ 0 (paired with x) and w ≥ 0 (paired with s).
// Each iteration factorises
//   [ -(Q + Θ⁻¹ + R_p + R_x)   Aᵀ  ]   primal part (n)
//   [        A              R_y ]   dual part (m)
#include "ipm/morva_qp.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "algebra/Algebra.h"
#include "util/comm.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/threads.h"
#include "vector/DenseVector.h"
#include "vector/LogiVector.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

// ---- masked-or-whole helpers: an absent mask stands for every entry --------

void setM(Vector* x, double a, const LogiVector* l) {
  if (l)
    SetVectorToDoubleWhere(x, a, l);
  else
    SetVectorToDouble(x, a);
}
void copyM(const Vector* x, Vector* y, const LogiVector* l) {
  if (l)
    CopyVectorWhere(x, y, l);
  else
    CopyVector(x, y);
}
void axpyM(const Vector* x, Vector* y, double a, const LogiVector* l) {
  if (l)
    daxpyVectorWhere(x, y, a, l);
  else
    daxpyVector(x, y, a);
}
double dotM(const Vector* x, const Vector* y, const LogiVector* l) {
  return l ? ddotVectorParWhere(x, y, l) : ddotVectorPar(x, y);
}
double linCombM(const Vector* x, const Vector* y, const Vector* z, const Vector* w, double a, double b,
                const LogiVector* l) {
  return l ? ddotLinCombParWhere(x, y, z, w, a, b, l) : ddotLinCombPar(x, y, z, w, a, b);
}
double minCompM(const Vector* x, const LogiVector* l) {
  double v = 1e30;
  int pos = 0;
  if (l)
    MinCompVectorWhere(x, &v, &pos, l);
  else
    MinCompVector(x, &v, &pos);
  return v;
}
double infNorm(const Vector* x) {
  double v = -1;
  int pos = 0;
  InfNormVector(x, &v, &pos);
  return v < 0 ? 0.0 : v;
}
// lwrk := (v < t), restricted to `mask` when it is given.
void markBelow(LogiVector* lwrk, const Vector* v, double t, const LogiVector* mask) {
  SetLogiVectorFromVector(lwrk, v, t);
  if (mask) AndLogiVector(lwrk, lwrk, mask);
}

// Calls f on the value blocks of two vectors and the matching flag blocks of
// up to two masks (null when absent), descending the vectors' common tree to
// the first node that holds values.
template <class F>
void forBlocks(Vector* a, Vector* b, LogiVector* m1, LogiVector* m2, F&& f) {
  const Tree* N = a->node;
  if (N->local == 1 || N->above) {
    f(a->subvectors[N->index]->dense, b->subvectors[b->node->index]->dense,
      m1 ? m1->subvectors[m1->node->index]->dense : nullptr,
      m2 ? m2->subvectors[m2->node->index]->dense : nullptr);
    return;
  }
  for (int k = 0; k < N->nb_sons; ++k)
    forBlocks(a->subvectors[N->sons[k]->index], b->subvectors[b->node->sons[k]->index],
              m1 ? m1->subvectors[m1->node->sons[k]->index] : nullptr,
              m2 ? m2->subvectors[m2->node->sons[k]->index] : nullptr, f);
}

// x += a (on mask, every entry without one): the values of adding a times a
// vector of ones, with no such vector.
void addScalarM(Vector* x, double a, LogiVector* mask) {
  forBlocks(x, x, mask, nullptr, [a](DenseVector* X, DenseVector*, DenseLogiVector* M, DenseLogiVector*) {
    double* v = X->elts;
    const int16_t* f = M ? M->elts : nullptr;
    const int n = X->dim;
    forChunks(n, [&](int lo, int hi) {
      if (f) {
        for (int i = lo; i < hi; ++i)
          if (f[i]) v[i] += a;
      } else {
        for (int i = lo; i < hi; ++i) v[i] += a;
      }
    });
    X->is_zero = 0;
  });
}

double dampTheta(double t) { return std::sqrt(1e10 * t); }

Algebra* augA(InverseRep* inv) { return inv->AlgAug->AugSystem->A; }
Algebra* augQ(InverseRep* inv) { return inv->AlgAug->AugSystem->Q; }

// An augmented-space vector with its primal and dual parts (all null until
// reset).
struct AugVec {
  VectorPtr xy, x, y;  // the parts point into xy and are released before it
  AugVec() = default;
  AugVec(Algebra* Aug, const char* name) { reset(Aug, name); }
  void reset(Algebra* Aug, const char* name) {
    x.reset();
    y.reset();
    Algebra* A = Aug->AugSystem->A;
    xy.reset(NewVector(Aug->Tcol, name));
    x.reset(GetPrimalDualVectorParts(xy.get(), A->Tcol, Aug->AugSystem->QMap));
    y.reset(GetPrimalDualVectorParts(xy.get(), A->Trow, Aug->AugSystem->AMap));
  }
  AugVec(const AugVec&) = delete;
  AugVec& operator=(const AugVec&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// Newton-direction kernels
// ---------------------------------------------------------------------------

namespace {

// The value blocks of a vector (flag blocks of a mask) in the order of its
// tree's descent, appended to `out`.
template <class R, class B>
void collectBlocks(R* v, std::vector<B*>& out) {
  const Tree* N = v->node;
  if (N->local == 1 || N->above) {
    out.push_back(v->subvectors[N->index]->dense);
    return;
  }
  for (int k = 0; k < N->nb_sons; ++k) collectBlocks(v->subvectors[N->sons[k]->index], out);
}

// The upper bounds' residual ξ_u = u - x - s on where_u (0 elsewhere) of
// entry i, as CompPDRes forms it.
inline double upperResidual(const double* u, const double* x, const double* s, int i) {
  return (1.0 * u[i] + -1.0 * x[i]) + -1.0 * s[i];
}

// ‖ξ_u‖∞ over every process's points, ξ_u not stored.
double upperResidualNorm(Vector* u, Vector* x, Vector* s, LogiVector* where_u) {
  std::vector<DenseVector*> U, X, S;
  std::vector<DenseLogiVector*> F;
  collectBlocks(u, U);
  collectBlocks(x, X);
  collectBlocks(s, S);
  collectBlocks(where_u, F);
  TARN_CHECK(X.size() == U.size() && S.size() == U.size() && F.size() == U.size(),
             "blocks of u, x, s, where_u");
  double norm = 0.0;
  for (size_t b = 0; b < U.size(); ++b) {
    const double *ue = U[b]->elts, *xe = X[b]->elts, *se = S[b]->elts;
    const int16_t* f = F[b]->elts;
    norm = std::max(norm, chunkedExtreme(U[b]->dim, 0.0, std::greater<double>(), [&](int lo, int hi) {
                      double m = 0.0;
                      for (int i = lo; i < hi; ++i)
                        if (f[i]) m = std::max(m, std::fabs(upperResidual(ue, xe, se, i)));
                      return m;
                    }));
  }
  return commMax(norm);
}

}  // namespace

void CompPDRes(FILE*, Algebra* A, Algebra* Q, Vector* b, Vector* c, Vector* u, PDPoint* pt, Vector* xib,
               Vector* xic, Vector* xiu, double* nxib, double* nxic, double* nxiu, LogiVector* where_u,
               MorvaPrt*) {
  // xib = b - A x; xic = c + Q x - Aᵀ y - z (+ w on where_u). A x and Aᵀ y
  // are formed together (one read of the constraint data).
  CopyVector(b, xib);
  CopyVector(c, xic);
  Q->MatrixTimesVect(Q, pt->x, xic, 1, 1.0);
  MatrixBothTimesVectAlg(A, pt->x, xib, pt->y, xic, 1, -1.0);
  *nxib = infNorm(xib);
  daxpyVector(pt->z, xic, -1.0);
  if (where_u) {
    daxpyVectorWhere(pt->w, xic, 1.0, where_u);
    if (xiu) {
      // xiu = u - x - s on where_u, 0 elsewhere
      ZeroVector(xiu);
      daypbzVectorWhere(xiu, u, pt->x, 1.0, -1.0, where_u);
      daxpyVectorWhere(pt->s, xiu, -1.0, where_u);
      *nxiu = infNorm(xiu);
    } else {
      *nxiu = upperResidualNorm(u, pt->x, pt->s, where_u);
    }
  } else {
    *nxiu = 0.0;
  }
  *nxic = infNorm(xic);
}

int DefTheta(FILE* out, Vector* x, Vector* s, Vector* z, Vector* w, Vector* theta, LogiVector* where_u,
             LogiVector* where_l, MorvaPrt*, Vector* work1, Vector* work2) {
  Tree* T = x->node;
  VectorPtr dpOwned, nwrkOwned;
  if (!work1) dpOwned.reset(NewVector(T, "dp"));
  if (!work2) nwrkOwned.reset(NewVector(T, "Nwrk"));
  Vector* dp = work1 ? work1 : dpOwned.get();
  Vector* nwrk = work2 ? work2 : nwrkOwned.get();
  LogiVectorPtr where_ls(NewLogiVector(T));
  int result = 0;

  // dp = z; on where_u: z s + x w
  CopyVector(z, dp);
  if (where_u) {
    KroneckProdVectorWhere(dp, s, nullptr, where_u);
    daxpyKroneckProdVectorWhere(dp, x, w, 1.0, where_u);
  }

  markBelow(where_ls.get(), dp, 1e-20, where_l);
  if (CountLogiVector(where_ls.get()) > 0) {
    Cfprintf(out, "DefTheta: dp(xszw) is too small.\n");
    result = 99;
  }
  SetVectorToDoubleWhere(dp, 1e-20, where_ls.get());

  // numerator x (times s on where_u)
  CopyVector(x, nwrk);
  if (where_u) KroneckProdVectorWhere(nwrk, s, nullptr, where_u);
  InvKroneckProdVector(nwrk, dp, nullptr);

  if (!where_l) {
    CopyVector(nwrk, theta);
  } else {
    SetVectorToDouble(theta, 1e40);
    if (where_u) {
      // An upper-bounded variable without a lower bound has only the (s, w)
      // pair: Θ = s / w. Entries with a lower bound are overwritten below.
      CopyVectorWhere(s, theta, where_u);
      InvKroneckProdVectorWhere(theta, w, nullptr, where_u);
    }
    CopyVectorWhere(nwrk, theta, where_l);
  }

  // damping of large values
  SetLogiVectorFromVectorGr(where_ls.get(), theta, 1e10);
  FuncVectorWhere(theta, dampTheta, where_ls.get());
  return result;
}

void pdFactor(FILE* out, Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy,
              const GlobalOpt& opt, Vector* work, double pdregthValue) {
  VectorPtr owned;
  if (!work) owned.reset(NewVector(theta->node, "theta2"));
  Vector* theta2 = work ? work : owned.get();
  if (pdregth)
    getThetaVector(theta2, theta, pdregth);
  else
    getThetaVectorScalar(theta2, theta, pdregthValue);
  AlgAug->AddAugmentedSystemDiag(AlgAug, 1.0, theta2, nullptr);
  AlgAug->settings.ro_reg = opt.ro_reg;
  AlgAug->settings.use_sparse_schur = opt.use_sparse_schur;
  AlgAug->ComputeCholesky(AlgAug, out, pdRegx, pdRegy, opt.init_regxy);
}

namespace {
// Residual (∞-norm, primal plus dual) from which a solve is refined.
constexpr double kRefineLevel = 1e-8;
}  // namespace

namespace {

// Work vectors of the refined solves of one solve, made at the first solve
// that needs each and reused by the others.
struct RefineWork {
  AugVec r;                // residual of the augmented system
  VectorPtr saveX, saveY;  // the solution before a refinement step
  // An augmented vector of the caller's that is free while a solve runs
  // (with its primal and dual parts), taking the residual in place of r.
  Vector *rxy = nullptr, *rx = nullptr, *ry = nullptr;
};

// r += (1/(1e-24 + Θ₂) + R_x) dx with Θ₂ = Θ/(1 + Θ R_p), the primal
// diagonal of the factorised system formed entry by entry (the operations,
// in their order, of forming it as a vector and multiplying).
void addPrimalDiagonalTimes(Vector* r, const InverseRep* inv, Vector* dx) {
  std::vector<DenseVector*> R, T, P, X, D;
  collectBlocks(r, R);
  collectBlocks(inv->theta, T);
  if (inv->pdregth) collectBlocks(inv->pdregth, P);
  collectBlocks(inv->pdRegx, X);
  collectBlocks(dx, D);
  TARN_CHECK(T.size() == R.size() && (!inv->pdregth || P.size() == R.size()) && X.size() == R.size() &&
                 D.size() == R.size(),
             "blocks of the diagonal's vectors == blocks of r");
  const double pv = inv->pdregthValue;
  for (size_t b = 0; b < R.size(); ++b) {
    double* re = R[b]->elts;
    const double *te = T[b]->elts, *pe = P.empty() ? nullptr : P[b]->elts, *xe = X[b]->elts, *de = D[b]->elts;
    forChunks(R[b]->dim, [&](int lo, int hi) {
      for (int i = lo; i < hi; ++i) {
        const double t2 = te[i] / (1.0 + te[i] * (pe ? pe[i] : pv));
        double dg = 1.0 / (1e-24 + t2);
        dg = dg + 1.0 * xe[i];
        re[i] += dg * de[i];
      }
    });
    R[b]->is_zero = 0;
  }
}

int refinedSolve(FILE* out, InverseRep* inv, int* status, Vector* rhs_x, Vector* rhs_y, Vector* sol,
                 Vector* dx, Vector* dy, Vector* saveX, Vector* saveY, double tol, RefineWork& W);

}  // namespace

int IterRefSolveNew(FILE* out, InverseRep* inv, int* status, Vector* rhs_x, Vector* rhs_y, Vector* sol,
                    Vector* dx, Vector* dy, MorvaPrt*, Vector* saveX, Vector* saveY, double tol) {
  RefineWork W;
  return refinedSolve(out, inv, status, rhs_x, rhs_y, sol, dx, dy, saveX, saveY, tol, W);
}

namespace {

int refinedSolve(FILE* out, InverseRep* inv, int* status, Vector* rhs_x, Vector* rhs_y, Vector* sol,
                 Vector* dx, Vector* dy, Vector* saveX, Vector* saveY, double tol, RefineWork& W) {
  Algebra* Aug = inv->AlgAug;
  Algebra* A = augA(inv);
  Algebra* Q = augQ(inv);
  int passes = 0;
  *status = 0;

  // The solve works in sol, whose parts dx and dy take the right-hand side.
  CopyVector(rhs_x, dx);
  CopyVector(rhs_y, dy);
  const double rho = infNorm(sol);
  const bool scaled = rho > 1e6;
  if (scaled) {
    MultScalarVector(sol, 0.001);
    MultScalarVector(rhs_x, 0.001);
    MultScalarVector(rhs_y, 0.001);
  }

  Aug->SolveCholesky(Aug, sol, sol, out);
  // When the factorisation can bound the residual of its solve (the Schur
  // system's own residual and the rounding of its sums) far below the level
  // that asks for a refinement step, the solution is returned as it is: the
  // residual's pass over the constraint data would only confirm it.
  const double estimate = Aug->solve_residual;
  const double scaledRho = scaled ? 0.001 * rho : rho;
  if (estimate >= 0 && estimate + 16 * 2.3e-16 * scaledRho < kRefineLevel * 0.1) {
    if (scaled) {
      MultScalarVector(dx, 1000.0);
      MultScalarVector(dy, 1000.0);
      MultScalarVector(rhs_x, 1000.0);
      MultScalarVector(rhs_y, 1000.0);
    }
    return 1;
  }
  // The refinement's work, made when a solve first needs it.
  if (!saveX) {
    if (!W.saveX) W.saveX.reset(NewVector(A->Tcol, "vNwrk3"));
    saveX = W.saveX.get();
  }
  if (!saveY) {
    if (!W.saveY) W.saveY.reset(NewVector(A->Trow, "vMwrk3"));
    saveY = W.saveY.get();
  }
  CopyVector(dx, saveX);
  CopyVector(dy, saveY);
  if (!W.rxy && !W.r.xy) W.r.reset(Aug, "MNwrk1");
  Vector* rxy = W.rxy ? W.rxy : W.r.xy.get();
  Vector* rx = W.rxy ? W.rx : W.r.x.get();
  Vector* ry = W.rxy ? W.ry : W.r.y.get();

  double E1 = 0.0;
  for (int k = 1;; ++k) {
    ++passes;
    // r_y = rhs_y - (A dx + R_y dy)
    // r_x = rhs_x + (1/(1e-24 + theta2) + R_x) dx + Q dx - Aᵀ dy
    // (A dx and Aᵀ dy formed together: one read of the constraint data)
    CopyVector(rhs_y, ry);
    CopyVector(rhs_x, rx);
    addPrimalDiagonalTimes(rx, inv, dx);
    Q->MatrixTimesVect(Q, dx, rx, 1, 1.0);
    MatrixBothTimesVectAlg(A, dx, ry, dy, rx, 1, -1.0);
    daxpyKroneckProdVector(ry, inv->pdRegy, dy, -1.0);
    const double ed = infNorm(ry);
    const double ep = infNorm(rx);

    const double E = ep + ed;
    if (k == 1) E1 = E;
    bool cont = E >= kRefineLevel;
    if (k >= 3) cont = cont && E >= tol;
    if (k > 7) cont = false;

    if (E > 1e6) {
      *status = 2;
      break;
    }
    if (E > E1 + 1e-12) {
      CopyVector(saveX, dx);
      CopyVector(saveY, dy);
      *status = 1;
      break;
    }
    if (k >= 2 && E > 0.1 * E1) *status = 1;
    if (!cont) break;

    Aug->SolveCholesky(Aug, rxy, rxy, out);
    daxpyVector(rx, dx, 1.0);
    daxpyVector(ry, dy, 1.0);
  }

  if (scaled) {
    MultScalarVector(dx, 1000.0);
    MultScalarVector(dy, 1000.0);
    MultScalarVector(rhs_x, 1000.0);
    MultScalarVector(rhs_y, 1000.0);
  }
  return passes;
}

}  // namespace

namespace {

// Trial weights of the weighted corrector search (WEIGHTED_HOC) at most.
constexpr int kMaxWeights = 9;

// The primal vectors a direction pass reads and writes. All lie on the same
// tree, so their blocks pair up one to one.
enum PassRole {
  kX,
  kZ,
  kS,
  kW,  // the point
  kDX,
  kDZ,
  kDS,
  kDW,  // the direction
  kPX,
  kPZ,
  kPS,
  kPW,  // the direction it corrects (the predictor's)
  kQX,
  kQZ,
  kQS,
  kQW,  // the direction whose targets a corrector meets (slack pass)
  kRHS,
  kXIC,
  kU,  // the upper bounds (the predictor forms ξ_u = u - x - s from them)
  kRoles
};

// Block tables of the passes; their storage is kept from one pass to the
// next, so that a pass allocates nothing.
struct PassBlocks {
  std::vector<DenseVector*> v[kRoles];
  std::vector<DenseLogiVector*> l, u;
  size_t count = 0;

  void begin(Vector* lead, LogiVector* wl, LogiVector* wu) {
    for (auto& b : v) b.clear();
    l.clear();
    u.clear();
    collectBlocks(lead, v[kX]);
    count = v[kX].size();
    if (wl) collectBlocks(wl, l);
    if (wu) collectBlocks(wu, u);
    TARN_CHECK((!wl || l.size() == count) && (!wu || u.size() == count), "mask blocks == vector blocks");
  }
  void add(PassRole r, Vector* x) {
    if (!x) return;
    collectBlocks(x, v[r]);
    TARN_CHECK(v[r].size() == count, "blocks == vector blocks");
  }
  int dim(size_t k) const { return v[kX][k]->dim; }
  // Elements of role r in block k (null when the role is absent); a block
  // that is written is marked as holding values.
  const double* in(PassRole r, size_t k) const { return v[r].empty() ? nullptr : v[r][k]->elts; }
  double* out(PassRole r, size_t k) const {
    if (v[r].empty()) return nullptr;
    DenseVector* d = v[r][k];
    TARN_CHECK(d->dim >= dim(k), "block dim >= vector block dim");
    d->is_zero = 0;
    return d->elts;
  }
  const int16_t* lf(size_t k) const { return l.empty() ? nullptr : l[k]->elts; }
  const int16_t* uf(size_t k) const { return u.empty() ? nullptr : u[k]->elts; }
};

// Smallest step ratios |v / d| over the entries with d < 0, of up to
// kMaxWeights trial directions at once, for x, z, s and w (a "sum" of chunks
// is their element-wise minimum).
struct StepRatios {
  double x[kMaxWeights], z[kMaxWeights], s[kMaxWeights], w[kMaxWeights];
  StepRatios(int = 0) {
    for (int k = 0; k < kMaxWeights; ++k) x[k] = z[k] = s[k] = w[k] = 1e30;
  }
  StepRatios& operator+=(const StepRatios& o) {
    for (int k = 0; k < kMaxWeights; ++k) {
      x[k] = std::min(x[k], o.x[k]);
      z[k] = std::min(z[k], o.z[k]);
      s[k] = std::min(s[k], o.s[k]);
      w[k] = std::min(w[k], o.w[k]);
    }
    return *this;
  }
};

// best := min(best, |v / d|) when d < 0. The quotient is formed only when it
// can lower best: |v| < best |d| with a margin far above the rounding of
// either side (as MaxStepRatio screens its entries), so best is the exact
// minimum.
constexpr double kRatioMargin = 1.0 + 1e-9;

inline void lowerRatio(double v, double d, double& best) {
  constexpr double kMargin = kRatioMargin;
  const double nd = -d;
  // one rarely taken branch: the tests are combined without branching
  const bool hit = static_cast<int>(nd > 0.0) &
                   (static_cast<int>(std::fabs(v) < best * nd * kMargin) | static_cast<int>(nd < 1e-280));
  if (hit) {
    const double q = std::fabs(v / d);
    if (q < best) best = q;
  }
}

// lowerRatio of the K trial directions p + ω_k d into best[k], whose largest
// value is bmax (kept up to date here). The trial values are monotone in ω
// (a rounded product and sum are), so they lie between those of the smallest
// and largest weight, wlo and whi: when both are ≥ 0 no trial can lower a
// ratio, and when both are negative (and far from underflow) none can when
// |v| ≥ bmax·|d|max·margin, the largest of the products lowerRatio tests.
// Only the other entries are tested trial by trial, so the ratios are those
// of testing every trial.
inline void lowerRatios(double v, double p, double d, const double* omega, int K, double wlo, double whi,
                        double* best, double& bmax) {
  const double a = 1.0 * p + wlo * d;
  const double b = 1.0 * p + whi * d;
  if (a >= 0.0 && b >= 0.0) return;
  if (a < 0.0 && b < 0.0) {
    const double nlo = std::min(-a, -b), nhi = std::max(-a, -b);
    if (nlo >= 1e-280 && std::fabs(v) >= bmax * nhi * kRatioMargin) return;
  }
  double m = 0.0;
  for (int k = 0; k < K; ++k) {
    lowerRatio(v, 1.0 * p + omega[k] * d, best[k]);
    m = std::max(m, best[k]);
  }
  bmax = m;
}

// Operation counts of a point per pass, the weight of its chunks.
constexpr long kPassWeight = 24;

// Work of the Newton directions of one solve, made once and reused by every
// direction.
struct DirWork {
  RefineWork refine;
  PassBlocks blocks;
};

// The complementarity target of one pair (x, z) of a direction (L: the pair
// has its lower bound; pairs of upper bounds pass L = true), as the vector
// forms below define it. px, pz: the corrected direction's entries (read by
// the correctors only).
inline double pairTarget(int iDir, double mu, bool L, double x, double z, const double* px, const double* pz,
                         int i, double aP, double aD) {
  if (iDir == 1) return (L ? mu : 0.0) - x * z;
  if (iDir == 2) return (L ? mu : 0.0) - px[i] * pz[i];
  const double p = (x + aP * px[i]) * (z + aD * pz[i]);
  if (p < 0.1 * mu) return mu - p;
  if (p > 10.0 * mu) return -5.0 * mu;
  return 0.0;
}

// The right-hand side of the direction's primal rows in one pass over the
// points, from the complementarity targets r_xz (and r_sw) of each point,
// which are not stored: the pass that makes the slacks forms them again. Each entry takes the
// operations, in their order, of the vector form
//   predictor:    r_xz = μ e - x z,  rhs = ξ_c - r_xz / x  (+ r_sw / s - w ξ_u / s,  r_sw = μ - s w)
//   second order: r_xz = δ e - dx dz,  rhs = 0 - r_xz / x  (+ r_sw / s,  r_sw = δ - ds dw)
//   centrality:   r_xz = v(x + a_P dx, z + a_D dz),  rhs = -r_xz / x  (+ r_sw / s, likewise)
// (e and the rows on where_l; the terms in brackets on where_u).
void directionRhs(DirWork& W, int iDir, double target, double aP, double aD, PDPoint* pt, PDPoint* prev,
                  Vector* xic, Vector* u, Vector* rhs_x, LogiVector* wl, LogiVector* wu) {
  PassBlocks& B = W.blocks;
  B.begin(pt->x, wl, wu);
  B.add(kZ, pt->z);
  B.add(kRHS, rhs_x);
  if (iDir == 1) B.add(kXIC, xic);
  if (iDir != 1) {
    B.add(kPX, prev->x);
    B.add(kPZ, prev->z);
  }
  if (wu) {
    B.add(kS, pt->s);
    B.add(kW, pt->w);
    if (iDir == 1) B.add(kU, u);
    if (iDir != 1) {
      B.add(kPS, prev->s);
      B.add(kPW, prev->w);
    }
  }
  const double mu = target;
  for (size_t b = 0; b < B.count; ++b) {
    const int16_t* lf = B.lf(b);
    const int16_t* uf = B.uf(b);
    const double *x = B.in(kX, b), *z = B.in(kZ, b), *s = B.in(kS, b), *w = B.in(kW, b);
    const double *px = B.in(kPX, b), *pz = B.in(kPZ, b), *ps = B.in(kPS, b), *pw = B.in(kPW, b);
    const double *xic_ = B.in(kXIC, b), *u_ = B.in(kU, b);
    double* rhs = B.out(kRHS, b);
    forChunks(
        B.dim(b),
        [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) {
            const bool L = !lf || lf[i];
            const bool U = uf && uf[i];
            const double r = pairTarget(iDir, mu, L, x[i], z[i], px, pz, i, aP, aD);
            double rx;
            if (iDir == 1) {
              rx = xic_[i];
              if (L) rx -= r / x[i];
            } else if (iDir == 2) {
              rx = 0.0;
              if (L) rx -= r / x[i];
            } else {
              rx = L ? -r / x[i] : 0.0;
            }
            if (U) {
              const double q = pairTarget(iDir, mu, true, s[i], w[i], ps, pw, i, aP, aD);
              rx += q / s[i];
              if (iDir == 1) rx -= w[i] * upperResidual(u_, x, s, i) / s[i];
            }
            rhs[i] = rx;
          }
        },
        kPassWeight);
  }
}

// The slack and dual parts of a direction from its primal part dx, in one
// pass over the points (r_xz and r_sw the targets of directionRhs for the
// same iDir, mu, aP, aD and corrected direction prev, formed again),
//   dz = (r_xz - z dx) / x on where_l (0 elsewhere),
//   ds = ξ_u - dx (predictor) or -dx, dw = (r_sw - w ds) / s on where_u
//   (0 elsewhere),
// with the step ratios of the K trial directions base + ω_k dir (of dir
// itself without a base) in the same pass: `ratios` as MaxStepRatio gives
// them for x, z on where_l and s, w on where_u (1e20 for s, w without upper
// bounds).
void slackDirections(DirWork& W, int iDir, double mu, double aP, double aD, PDPoint* pt, PDPoint* prev,
                     PDPoint* dir, PDPoint* base, const double* omega, int K, Vector* u, LogiVector* wl,
                     LogiVector* wu, StepRatios* ratios) {
  TARN_CHECK(K >= 1 && K <= kMaxWeights, "1 <= K <= 9");
  PassBlocks& B = W.blocks;
  B.begin(pt->x, wl, wu);
  B.add(kZ, pt->z);
  B.add(kDX, dir->x);
  B.add(kDZ, dir->z);
  if (base) {
    B.add(kPX, base->x);
    B.add(kPZ, base->z);
  }
  if (iDir != 1) {
    B.add(kQX, prev->x);
    B.add(kQZ, prev->z);
  }
  if (wu) {
    B.add(kS, pt->s);
    B.add(kW, pt->w);
    B.add(kDS, dir->s);
    B.add(kDW, dir->w);
    if (iDir == 1) B.add(kU, u);
    if (base) {
      B.add(kPS, base->s);
      B.add(kPW, base->w);
    }
    if (iDir != 1) {
      B.add(kQS, prev->s);
      B.add(kQW, prev->w);
    }
  }
  StepRatios best;
  double wlo = omega[0], whi = omega[0];
  for (int k = 1; k < K; ++k) {
    wlo = std::min(wlo, omega[k]);
    whi = std::max(whi, omega[k]);
  }
  for (size_t b = 0; b < B.count; ++b) {
    const int16_t* lf = B.lf(b);
    const int16_t* uf = B.uf(b);
    const double *x = B.in(kX, b), *z = B.in(kZ, b), *s = B.in(kS, b), *w = B.in(kW, b);
    const double *px = B.in(kPX, b), *pz = B.in(kPZ, b), *ps = B.in(kPS, b), *pw = B.in(kPW, b);
    const double *qx = B.in(kQX, b), *qz = B.in(kQZ, b), *qs = B.in(kQS, b), *qw = B.in(kQW, b);
    const double* u_ = B.in(kU, b);
    const double* dx = B.in(kDX, b);
    double* dz = B.out(kDZ, b);
    double* ds = B.out(kDS, b);
    double* dw = B.out(kDW, b);
    best += chunkedSum<StepRatios>(
        B.dim(b),
        [&](int lo, int hi) {
          StepRatios part;
          // the largest of each quantity's K ratios so far
          double mx = 1e30, mz = 1e30, ms = 1e30, mw = 1e30;
          for (int i = lo; i < hi; ++i) {
            const bool L = !lf || lf[i];
            const double dzi =
                L ? (pairTarget(iDir, mu, L, x[i], z[i], qx, qz, i, aP, aD) - z[i] * dx[i]) / x[i] : 0.0;
            dz[i] = dzi;
            if (L) {
              if (base) {
                lowerRatios(x[i], px[i], dx[i], omega, K, wlo, whi, part.x, mx);
                lowerRatios(z[i], pz[i], dzi, omega, K, wlo, whi, part.z, mz);
              } else {
                lowerRatio(x[i], dx[i], part.x[0]);
                lowerRatio(z[i], dzi, part.z[0]);
              }
            }
            if (!ds) continue;
            if (!uf[i]) {
              ds[i] = 0.0;
              dw[i] = 0.0;
              continue;
            }
            const double dsi =
                iDir == 1 ? 1.0 * upperResidual(u_, x, s, i) + -1.0 * dx[i] : -1.0 * dx[i] + 0.0 * dx[i];
            const double dwi =
                (pairTarget(iDir, mu, true, s[i], w[i], qs, qw, i, aP, aD) - w[i] * dsi) / s[i];
            ds[i] = dsi;
            dw[i] = dwi;
            if (base) {
              lowerRatios(s[i], ps[i], dsi, omega, K, wlo, whi, part.s, ms);
              lowerRatios(w[i], pw[i], dwi, omega, K, wlo, whi, part.w, mw);
            } else {
              lowerRatio(s[i], dsi, part.s[0]);
              lowerRatio(w[i], dwi, part.w[0]);
            }
          }
          return part;
        },
        kPassWeight * K);
  }
  // The smallest ratios over every process's points.
  for (int k = 0; k < K; ++k) {
    ratios->x[k] = commMin(best.x[k]);
    ratios->z[k] = commMin(best.z[k]);
    ratios->s[k] = wu ? commMin(best.s[k]) : 1e20;
    ratios->w[k] = wu ? commMin(best.w[k]) : 1e20;
  }
}

// dc := ω_P dc + dp on its primal and slack parts (x, s) and ω_D dc + dp on
// its dual slacks (z, w), in one pass over the points; s and w take dp on
// where_u only, where they are not zero. The values are those of scaling dc
// and adding dp as vectors.
void combineDirections(PassBlocks& B, PDPoint* dc, PDPoint* dp, double omegaP, double omegaD,
                       LogiVector* wu) {
  B.begin(dc->x, nullptr, wu);
  B.add(kDX, dc->x);
  B.add(kDZ, dc->z);
  B.add(kPX, dp->x);
  B.add(kPZ, dp->z);
  if (wu) {
    B.add(kDS, dc->s);
    B.add(kDW, dc->w);
    B.add(kPS, dp->s);
    B.add(kPW, dp->w);
  }
  for (size_t b = 0; b < B.count; ++b) {
    const int16_t* uf = B.uf(b);
    const double *px = B.in(kPX, b), *pz = B.in(kPZ, b), *ps = B.in(kPS, b), *pw = B.in(kPW, b);
    double* x = B.out(kDX, b);
    double* z = B.out(kDZ, b);
    double* s = B.out(kDS, b);
    double* w = B.out(kDW, b);
    forChunks(
        B.dim(b),
        [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) {
            x[i] = omegaP * x[i] + px[i];
            z[i] = omegaD * z[i] + pz[i];
            if (!s) continue;
            s[i] = omegaP * s[i];
            w[i] = omegaD * w[i];
            if (uf[i]) {
              s[i] += ps[i];
              w[i] += pw[i];
            }
          }
        },
        kPassWeight);
  }
}

// Newton direction: iDir 1 predictor, 2 second-order corrector, 3 centrality
// corrector (weighted by opt.weighted_hoc), into `dir`, with the step ratios
// of the K trial directions base + ω_k dir (dir itself without a base).
// Returns the refinement passes of its solve.
int MorvaDir(FILE* out, InverseRep* inv, int iDir, double mu0, double mu, double alphaP, double alphaD,
             Vector* xib, Vector* xic, Vector* u, PDPoint* pt, PDPoint* prev, PDPoint* dir, PDPoint* base,
             const double* omega, int K, StepRatios* ratios, LogiVector* where_u, LogiVector* where_l,
             Vector* rhs_x, Vector* rhs_y, double tol, const GlobalOpt& opt, DirWork& W) {
  double target = mu, aP = 0.0, aD = 0.0;
  if (iDir == 2) {
    target = mu - mu0;
  } else if (iDir == 3) {
    // centrality corrector at enlarged trial steps
    double a = 1.08, b = 0.08;
    if (opt.weighted_hoc != 0) {
      a = 1.5;
      b = 0.3;
    }
    aP = std::min(1.0, a * alphaP + b);
    aD = std::min(1.0, a * alphaD + b);
  }
  directionRhs(W, iDir, target, aP, aD, pt, prev, xic, u, rhs_x, where_l, where_u);
  if (iDir == 1)
    CopyVector(xib, rhs_y);
  else
    ZeroVector(rhs_y);

  int status = 0;
  const int passes =
      refinedSolve(out, inv, &status, rhs_x, rhs_y, dir->xy, dir->x, dir->y, dir->z, nullptr, tol, W.refine);
  slackDirections(W, iDir, target, aP, aD, pt, prev, dir, base, omega, K, u, where_l, where_u, ratios);
  return passes;
}

}  // namespace

void MaxStepRatio(Vector* value, Vector* dir, Vector*, LogiVector*, LogiVector* mask, double* ratio) {
  // one fused pass: smallest |value/dir| over the entries with dir < 0 in mask
  // The quotient is formed only for entries that can lower the minimum:
  // |v| < r |d| (with a margin far above the rounding of either side, and
  // every entry whose |d| is so small that the product could underflow).
  constexpr double kMargin = 1.0 + 1e-9;
  double r = 1e30;
  forBlocks(value, dir, mask, nullptr,
            [&r](DenseVector* V, DenseVector* D, DenseLogiVector* M, DenseLogiVector*) {
              const double* v = V->elts;
              const double* d = D->elts;
              const int16_t* f = M ? M->elts : nullptr;
              // The minimum is exact, so the point chunks (each on one thread)
              // may meet in any order.
              const double start = r;
              r = -chunkedExtreme(V->dim, -start, std::greater<double>(), [&](int lo, int hi) {
                double best = start;
                // Runs are first screened without branches; the few that hold
                // a candidate are then scanned entry by entry.
                constexpr int kChunk = 64;
                for (int i0 = lo; i0 < hi; i0 += kChunk) {
                  const int i1 = std::min(hi, i0 + kChunk);
                  const double bound = best * kMargin;
                  int hit = 0;
                  if (f) {
                    for (int i = i0; i < i1; ++i) {
                      const double m = -d[i];
                      const double nd = m > 0.0 ? m : 0.0;
                      hit |= static_cast<int>(f[i] != 0) &
                             (static_cast<int>(std::fabs(v[i]) < bound * nd) |
                              (static_cast<int>(nd > 0.0) & static_cast<int>(nd < 1e-280)));
                    }
                  } else {
                    for (int i = i0; i < i1; ++i) {
                      const double m = -d[i];
                      const double nd = m > 0.0 ? m : 0.0;
                      hit |= static_cast<int>(std::fabs(v[i]) < bound * nd) |
                             (static_cast<int>(nd > 0.0) & static_cast<int>(nd < 1e-280));
                    }
                  }
                  if (!hit) continue;
                  for (int i = i0; i < i1; ++i) {
                    const double nd = (d[i] < 0 && (!f || f[i])) ? -d[i] : 0.0;
                    if (std::fabs(v[i]) < best * nd * kMargin || (nd > 0.0 && nd < 1e-280)) {
                      const double q = std::fabs(v[i] / d[i]);
                      if (q < best) best = q;
                    }
                  }
                }
                return -best;
              });
            });
  // The smallest ratio over every process's points.
  *ratio = commMin(r);
}

void MaxStep(FILE*, PDPoint* pt, PDPoint* dir, double* aX, double* aZ, double* aS, double* aW, Algebra*,
             LogiVector* where_u, LogiVector* where_l, Vector* wrk, MorvaPrt*) {
  *aX = *aZ = *aS = *aW = 1e20;
  MaxStepRatio(pt->x, dir->x, wrk, nullptr, where_l, aX);
  MaxStepRatio(pt->z, dir->z, wrk, nullptr, where_l, aZ);
  if (where_u) {
    MaxStepRatio(pt->s, dir->s, wrk, nullptr, where_u, aS);
    MaxStepRatio(pt->w, dir->w, wrk, nullptr, where_u, aW);
  }
}

namespace {

// Smallest ratios of up to kMaxWeights trial directions at once (a "sum" of
// chunks is their element-wise minimum).
struct WeightRatios {
  double r[kMaxWeights];
  WeightRatios(int = 0) {
    for (double& v : r) v = 1e30;
  }
  WeightRatios& operator+=(const WeightRatios& o) {
    for (int k = 0; k < kMaxWeights; ++k) r[k] = std::min(r[k], o.r[k]);
    return *this;
  }
};

// Calls f on the value blocks of three vectors and the matching flag block of
// a mask (null when absent), as forBlocks does for two.
template <class F>
void forBlocks3(Vector* a, Vector* b, Vector* c, LogiVector* m, F&& f) {
  const Tree* N = a->node;
  if (N->local == 1 || N->above) {
    f(a->subvectors[N->index]->dense, b->subvectors[b->node->index]->dense,
      c->subvectors[c->node->index]->dense, m ? m->subvectors[m->node->index]->dense : nullptr);
    return;
  }
  for (int k = 0; k < N->nb_sons; ++k)
    forBlocks3(a->subvectors[N->sons[k]->index], b->subvectors[b->node->sons[k]->index],
               c->subvectors[c->node->sons[k]->index], m ? m->subvectors[m->node->sons[k]->index] : nullptr,
               f);
}

}  // namespace

void MaxStepRatiosWeighted(Vector* value, Vector* d1, Vector* d2, const double* omega, int K,
                           LogiVector* mask, double* ratio) {
  TARN_CHECK(K >= 1 && K <= kMaxWeights, "1 <= K <= 9");
  // The trial direction d1 + ω d2 is formed entry by entry exactly as a
  // vector of it would hold it, so each ratio equals MaxStepRatio's.
  WeightRatios best;
  forBlocks3(value, d1, d2, mask, [&](DenseVector* V, DenseVector* D1, DenseVector* D2, DenseLogiVector* M) {
    const double* v = V->elts;
    const double* a = D1->elts;
    const double* b = D2->elts;
    const int16_t* f = M ? M->elts : nullptr;
    best += chunkedSum<WeightRatios>(V->dim, [&](int lo, int hi) {
      WeightRatios part;
      for (int i = lo; i < hi; ++i) {
        if (f && !f[i]) continue;
        for (int k = 0; k < K; ++k) {
          const double d = 1.0 * a[i] + omega[k] * b[i];
          if (d < 0) part.r[k] = std::min(part.r[k], std::fabs(v[i] / d));
        }
      }
      return part;
    });
  });
  // The smallest ratios over every process's points.
  for (int k = 0; k < K; ++k) ratio[k] = commMin(best.r[k]);
}

void MakeStepClamped(Vector* value, Vector* dir, LogiVector*, LogiVector* stepMask, LogiVector* clampMask,
                     double alpha) {
  // one fused pass: step on stepMask, then clamp below 1e-14 on clampMask
  forBlocks(value, dir, stepMask, clampMask,
            [alpha](DenseVector* V, DenseVector* D, DenseLogiVector* S, DenseLogiVector* C) {
              double* v = V->elts;
              const double* d = D->elts;
              const int16_t* sf = S ? S->elts : nullptr;
              const int16_t* cf = C ? C->elts : nullptr;
              for (int i = 0; i < V->dim; ++i) {
                if (!sf || sf[i]) v[i] += alpha * d[i];
                if ((!cf || cf[i]) && v[i] < 1e-14) v[i] = 1e-14;
              }
              V->is_zero = 0;
            });
}

// ---------------------------------------------------------------------------
// The iteration
// ---------------------------------------------------------------------------

namespace {

// Everything one solve works on: the problem and its bound classification,
// the iterate, the directions, residuals and factorization context, the
// counters and the values the iteration carries from one pass to the next.
struct MorvaState {
  FILE* out = nullptr;
  PDProblem* Prob = nullptr;
  MorvaPrt* prt = nullptr;
  const GlobalOpt* opt = nullptr;
  MorvaResult* res = nullptr;
  Algebra* Aug = nullptr;
  Algebra* A = nullptr;
  Algebra* Q = nullptr;
  Tree* Tc = nullptr;
  int n = 0;

  // Bounds. where_l: entries with a lower bound (absent: every entry);
  // where_shift: lower bounds other than 0 moved to 0, shiftL holding them
  // and K the objective constant of the move; where_u: entries with an upper
  // bound (absent: none).
  LogiVectorPtr where_l, where_shift, where_u;
  VectorPtr shiftL;
  double K = 0.0;
  int nlower = 0;
  int nbounded = 0;
  int npairs = 0;  // complementarity pairs
  double np = 1;   // npairs, at least 1
  LogiVector* wl = nullptr;
  LogiVector* wu = nullptr;

  // Iterate pt, predictor direction dp, corrector direction dc.
  AugVec xy;
  VectorPtr ownS, ownW;
  PDPoint pt;
  AugVec dxyp;
  VectorPtr dzp, dsp, dwp;
  AugVec dxyc;
  VectorPtr dzc, dsc, dwc;
  PDPoint dp, dc;
  // Residuals (xibc: xib dual part, xic primal part), scaling and
  // regularisation of the factorised system.
  AugVec xibc;
  VectorPtr theta;  // the primal proximal regularisation is one value (inv->pdregthValue)
  AugVec pdReg;
  InverseRepPtr inv;
  LogiVectorPtr LogiWrk;
  DirWork dirWork;  // work vectors of the directions
  Vector* xib = nullptr;
  Vector* xic = nullptr;

  // Counters.
  int maxCorr = 1;           // corrector passes allowed per iteration
  double pushVarFact = 1.0;  // scale of the push from the boundary
  int Iter = 0;              // interior point iteration
  int MinIter = 0;           // corrector pass within the iteration
  int MinMinIter = 0;        // refinement passes of the latest solve

  // Carried from one iteration to the next.
  double alphaP = 0.0, alphaD = 0.0;
  double rho = 1e20;
  double refG = 0.0, refP = 0.0, refD = 0.0;
  double bestGap = 1e20;
  int judgeIter = -5;
  bool nearConv = false, recovering = false;
  MorvaStatus status = MorvaOptimal;
  bool writeBack = false;
  bool kAdded = false;
  double pobj = 0.0, dobj = 0.0;
  double nxib = 0, nxic = 0, nxiu = 0;

  // Optimality certificate of the caller's problem (may be empty), a work
  // copy of x in the caller's variables, and the precision of the stop.
  std::function<double(const Vector*, const Vector*)> certificate;
  VectorPtr callerX;
  double stopPrecision = 0.0;

  // Of the current iteration: average complementarity, barrier target and
  // tolerance of the refined solves.
  double mu = 0.0;
  double beta = 0.0;
  double tol = 0.0;
  bool lagging = false;  // FORCE_FEAS: feasibility lags optimality in this iteration
};

// Set-up: classifies the bounds and moves finite non-zero lower bounds to 0
// (sigma = -l changes u, c, b and the objective constant K). False when an
// upper bound lies below its lower bound.
bool setUpAndShift(MorvaState& S) {
  PDProblem* Prob = S.Prob;
  Algebra* A = S.A;
  Algebra* Q = S.Q;
  Tree* Tc = S.Tc;
  S.nlower = S.n;
  if (Prob->l) {
    S.where_l.reset(NewLogiVector(Tc));
    SetLogiVectorFromVectorGr(S.where_l.get(), Prob->l, -1e20);
    S.nlower = CountLogiVector(S.where_l.get());

    S.where_shift.reset(NewLogiVector(Tc));
    LogiVectorPtr neg(NewLogiVector(Tc));
    SetLogiVectorFromVectorGr(S.where_shift.get(), Prob->l, 0.0);
    SetLogiVectorFromVector(neg.get(), Prob->l, 0.0);
    OrLogiVector(S.where_shift.get(), S.where_shift.get(), neg.get());
    AndLogiVector(S.where_shift.get(), S.where_shift.get(), S.where_l.get());
    if (CountLogiVector(S.where_shift.get()) == 0) {
      S.where_shift.reset();
    } else {
      // sigma = -l on where_shift
      VectorPtr sigma(NewVector(Tc, "sigma"));
      VectorPtr workc(NewVector(Tc, "workc"));
      VectorPtr qs(NewVector(Tc, "Qsigma"));
      CopyVectorWhere(Prob->l, sigma.get(), S.where_shift.get());
      MultScalarVector(sigma.get(), -1.0);
      CopyVector(Prob->c, workc.get());
      Q->MatrixTimesVect(Q, sigma.get(), qs.get(), 0, 1.0);
      S.K = -(ddotVectorPar(sigma.get(), workc.get()) - 0.5 * ddotVectorPar(sigma.get(), qs.get()));
      daxpyVectorWhere(sigma.get(), Prob->u, 1.0, S.where_shift.get());
      daxpyVector(qs.get(), Prob->c, -1.0);
      A->MatrixTimesVect(A, sigma.get(), Prob->b, 1, 1.0);
      S.shiftL.reset(NewVector(Tc, "l"));
      CopyVectorWhere(Prob->l, S.shiftL.get(), S.where_shift.get());
    }
  }
  const int nfree = S.n - S.nlower;

  // u_i < l_i (after the shift: u_i < 0) on a variable with a lower bound
  const double umin = minCompM(Prob->u, S.where_l.get());
  if (S.nlower > 0 && umin < 0) {
    Cfprintf(S.out, "\nEXIT TARN: inconsistent bounds\n");
    return false;
  }
  S.where_u.reset(NewLogiVector(Tc));
  SetLogiVectorFromVector(S.where_u.get(), Prob->u, 1e20);
  S.nbounded = CountLogiVector(S.where_u.get());
  if (S.nbounded == 0) S.where_u.reset();
  if (nfree == 0) S.where_l.reset();
  S.wl = S.where_l.get();
  S.wu = S.where_u.get();
  S.npairs = S.n - nfree + S.nbounded;
  S.np = S.npairs > 0 ? S.npairs : 1;
  return true;
}

// Corrector passes of an iteration (MAX_CORR at most): the second-order
// corrector always, and centrality correctors only as long as their solves
// together cost less than kCorrectorWorth factorisations (a corrector saves
// iterations, each of which pays a factorisation and its own solves). The
// costs are operation counts from the sizes alone, so that the count, and
// with it the iteration sequence, is the same from run to run. Per point, the
// factorisation forms the Schur complement of the m linking rows (m²
// operations at the rate of matrix-matrix products, counted as m²/8 vector
// operations) after some 10 vector operations of the scaling; a solve reads
// the point's border row twice (2m) and makes some 30 vector operations of
// the direction's right-hand side, slacks and step ratios. Each iteration
// also has a part that does not grow with the points (kIterationWork:
// residual norms, the dense factor of the linking rows, the pool's runs).
// The worth is such that the linear kernel on 20 features keeps every pass
// (there its correctors save the time they cost) and on a handful of
// features three centrality correctors (more cost time and save no
// iteration); small problems keep them all.
constexpr double kCorrectorWorth = 9.0;
constexpr double kIterationWork = 2e5;

int correctorPasses(const MorvaState& S) {
  const double n = S.n;
  const double m = GlobalSizeTree(S.A->Trow);
  const double factor = n * (m * m / 8 + 10) + m * m * m / 3 + kIterationWork;
  const double solve = n * (2 * m + 30) + 2 * m * m;
  const double centrality = std::floor(kCorrectorWorth * factor / solve);
  const double passes = std::min(1.0 + centrality, static_cast<double>(S.opt->max_corr));
  return std::max(1, static_cast<int>(passes));
}

// The iterate, directions, residuals and scaling vectors of the solve.
void allocateWork(MorvaState& S) {
  S.maxCorr = correctorPasses(S);
  PDProblem* Prob = S.Prob;
  Algebra* Aug = S.Aug;
  Tree* Tc = S.Tc;
  LogiVector* wu = S.wu;
  S.xy.reset(Aug, "xy");
  CopyVector(Prob->x, S.xy.x.get());
  CopyVector(Prob->y, S.xy.y.get());
  Vector* s = Prob->s;
  Vector* w = Prob->w;
  if (wu && !s) {
    S.ownS.reset(NewVector(Tc, "s"));
    s = S.ownS.get();
  }
  if (wu && !w) {
    S.ownW.reset(NewVector(Tc, "w"));
    w = S.ownW.get();
  }
  if (!wu) {
    s = nullptr;
    w = nullptr;
  }
  S.pt = PDPoint{S.xy.x.get(), S.xy.y.get(), Prob->z, s, w, S.xy.xy.get()};

  S.dxyp.reset(Aug, "deltaxyp");
  S.dzp.reset(NewVector(Tc, "deltazp"));
  S.dxyc.reset(Aug, "deltaxyc");
  S.dzc.reset(NewVector(Tc, "deltazc"));
  if (wu) {
    S.dsp.reset(NewVector(Tc, "deltasp"));
    S.dwp.reset(NewVector(Tc, "deltawp"));
    S.dsc.reset(NewVector(Tc, "deltasc"));
    S.dwc.reset(NewVector(Tc, "deltawc"));
  }
  S.dp = PDPoint{S.dxyp.x.get(), S.dxyp.y.get(), S.dzp.get(), S.dsp.get(), S.dwp.get(), S.dxyp.xy.get()};
  S.dc = PDPoint{S.dxyc.x.get(), S.dxyc.y.get(), S.dzc.get(), S.dsc.get(), S.dwc.get(), S.dxyc.xy.get()};

  S.xibc.reset(Aug, "xibc");
  S.xib = S.xibc.y.get();
  S.xic = S.xibc.x.get();
  // The residuals are read by the predictor's right-hand side alone: from
  // then on to the next iteration's residuals the refined solves take their
  // own residuals in the same vector.
  S.dirWork.refine.rxy = S.xibc.xy.get();
  S.dirWork.refine.rx = S.xibc.x.get();
  S.dirWork.refine.ry = S.xibc.y.get();
  S.theta.reset(NewVector(Tc, "theta"));
  S.pdReg.reset(Aug, "pdReg");
  S.inv.reset(NewInverseRep(Aug, S.theta.get(), nullptr, S.pdReg.x.get(), S.pdReg.y.get()));
  S.inv->pdregthValue = 0.0;  // the start's; DEF_PDREGTH from the first iteration on

  S.LogiWrk.reset(NewLogiVector(Tc));
}

// x := x clamped to [kappa u, (1 - kappa) u] on `box`.
void projectIntoBox(Vector* x, Vector* u, LogiVector* box, double kappa) {
  forBlocks(x, u, box, nullptr,
            [kappa](DenseVector* X, DenseVector* U, DenseLogiVector* B, DenseLogiVector*) {
              double* xe = X->elts;
              const double* ue = U->elts;
              const int16_t* f = B->elts;
              for (int i = 0; i < X->dim; ++i) {
                if (f[i]) xe[i] = std::min(std::max(xe[i], kappa * ue[i]), (1.0 - kappa) * ue[i]);
              }
              X->is_zero = 0;
            });
}

// Whether the start of CENTRING 3 takes the short path of a well-scaled
// problem: every boxed estimate x lies within one box width of its box
// (−u ≤ x ≤ 2u; badly scaled data put some far outside), the estimates
// average at most a tenth of their boxes (most of them near the lower
// bound: few of the points become support vectors), and the bounds are not
// small against the dual estimates (the primal side's sum at least 0.05 of
// the dual side's: with a small C every point presses on its upper bound).
// Those problems start best near their estimates: boxed values within
// kWellScaledBox of their bounds and the shifts of CENTRING 2. The others
// keep the start of CENTRING 1. `r` (a direction's vector, unused before
// the first iteration) holds the estimates relative to their bounds.
constexpr double kWellScaledBox = 0.01;

bool wellScaledStart(MorvaState& S, const Vector* est, const LogiVector* box, const Vector* ones, double Sx,
                     double Sz) {
  if (!(Sx >= 0.05 * Sz)) return false;
  Vector* r = S.dc.w;
  Vector* u = S.Prob->u;
  CopyVector(est, r);
  InvKroneckProdVectorWhere(r, u, nullptr, box);  // x / u
  const double lowest = minCompM(r, box);
  const double mean = ddotVectorParWhere(r, ones, box) / ddotVectorParWhere(ones, ones, box);
  daypbzVectorWhere(r, u, est, 1.0, -1.0, box);
  InvKroneckProdVectorWhere(r, u, nullptr, box);  // (u − x) / u
  const double highest = 1.0 - minCompM(r, box);
  return lowest >= -1.0 && highest <= 2.0 && mean <= 0.1;
}

// Starting point: two solves with Θ = 1 (0.5 on bounded variables, 1e40 on
// free ones) for primal and dual estimates, then shifts into the interior.
// One shift moves every primal variable by 1.5 times the deepest violation.
// With START_BOX kappa > 0 the variables with both bounds take no part in
// that shift: each is projected on its own into [kappa u, (1 - kappa) u].
// Otherwise a few estimates far outside their box (points far from the rest
// of the data, whose feature values dwarf the others') would move every
// variable far outside its box and the iteration would spend its first
// steps undoing the scale of the start.
//
// The directions' vectors are not in use before the first iteration: the
// start borrows them for its work (the solves' right-hand sides are the
// caller's x and y, which the iterate has copied).
void startingPoint(MorvaState& S) {
  PDProblem* Prob = S.Prob;
  PDPoint* pt = &S.pt;
  Vector* s = pt->s;
  Vector* w = pt->w;
  Vector* ones = S.dp.z;  // set once the factorisation no longer works in it
  LogiVector* wl = S.wl;
  LogiVector* wu = S.wu;
  const int nlower = S.nlower;
  const int nbounded = S.nbounded;
  SetVectorToDouble(S.inv->theta, 1e40);
  setM(S.inv->theta, 1.0, wl);
  if (wu) SetVectorToDoubleWhere(S.inv->theta, 0.5, wu);
  pdFactor(S.out, S.Aug, S.inv->theta, nullptr, S.inv->pdRegx, S.inv->pdRegy, *S.opt, S.dp.z,
           S.inv->pdregthValue);

  Vector* rhs_x = Prob->x;
  Vector* rhs_y = Prob->y;
  PDPoint& del = S.dc;
  int st = 0;
  // primal estimate
  ZeroVector(rhs_x);
  if (wu) daxpyVectorWhere(Prob->u, rhs_x, -1.0, wu);
  CopyVector(Prob->b, rhs_y);
  S.MinMinIter = refinedSolve(S.out, S.inv.get(), &st, rhs_x, rhs_y, del.xy, del.x, del.y, S.dp.x, nullptr,
                              1e-8, S.dirWork.refine);
  CopyVector(del.x, pt->x);
  if (wu) daypbzVectorWhere(s, Prob->u, pt->x, 1.0, -1.0, wu);
  // dual estimate
  CopyVector(Prob->c, rhs_x);
  ZeroVector(rhs_y);
  S.MinMinIter = refinedSolve(S.out, S.inv.get(), &st, rhs_x, rhs_y, del.xy, del.x, del.y, S.dp.x, nullptr,
                              1e-8, S.dirWork.refine);
  CopyVector(del.y, pt->y);
  ZeroVector(pt->z);
  copyM(del.x, pt->z, wl);
  MultScalarVector(pt->z, -1.0);
  if (wu) {
    ZeroVector(w);
    CopyVectorWhere(del.x, w, wu);
  }

  // variables with both bounds, projected on their own (START_BOX)
  LogiVectorPtr box;
  Vector *boxX = nullptr, *minX = nullptr, *minS = nullptr;
  const double kappa = S.opt->start_box;
  if (wu && kappa > 0) {
    box.reset(NewLogiVector(S.Tc));
    CopyLogiVector(wu, box.get());
    if (wl) AndLogiVector(box.get(), box.get(), wl);
    boxX = S.dp.s;
    CopyVector(pt->x, boxX);
    // the primal shift is measured without them
    minX = S.dp.w;
    minS = S.dc.s;
    CopyVector(pt->x, minX);
    CopyVector(s, minS);
    SetVectorToDoubleWhere(minX, 1.0, box.get());
    SetVectorToDoubleWhere(minS, 1.0, box.get());
  }
  Vector* shiftX = minX ? minX : pt->x;
  Vector* shiftS = minS ? minS : s;

  // shifts into the interior
  SetVectorToDouble(ones, 1.0);
  auto mostNeg = [](double v) { return v < 0 ? v : 1.0; };
  double dP = 0.0, dD = 1e-5;
  if (nlower > 0) {
    dP = std::max(dP, -1.5 * mostNeg(minCompM(shiftX, wl)));
    dD = std::max(dD, -1.5 * mostNeg(minCompM(pt->z, wl)));
  }
  if (wu) {
    dP = std::max(dP, -1.5 * mostNeg(minCompM(shiftS, wu)));
    dD = std::max(dD, -1.5 * mostNeg(minCompM(w, wu)));
  }
  double Sx = 0, Sz = 0, Sxz = 0;
  if (nlower > 0) {
    Sx = dotM(pt->x, ones, wl) + dP * nlower;
    Sz = dotM(pt->z, ones, wl) + dD * nlower;
    Sxz = linCombM(pt->x, pt->z, ones, ones, dP, dD, wl);
  }
  if (wu) {
    Sx += ddotVectorParWhere(s, ones, wu) + dP * nbounded;
    Sz += ddotVectorParWhere(w, ones, wu) + dD * nbounded;
    Sxz += ddotLinCombParWhere(s, w, ones, ones, dP, dD, wu);
  }
  // CENTRING 3: a problem whose boxed estimates are well scaled starts by
  // the rule of CENTRING 2 and with its boxed values nearer their bounds.
  double kappaStart = kappa;
  const bool wellScaled = box && S.opt->centring == 3 && wellScaledStart(S, boxX, box.get(), ones, Sx, Sz);
  if (wellScaled) kappaStart = std::min(kappa, kWellScaledBox);
  if (S.opt->centring == 2 || wellScaled) {
    // Each side's shift from the other side's average, as the products
    // x z weight them: x (of the size of the bounds) moves z by an amount
    // of z's own size, so the start's complementarity grows with the
    // bounds rather than with their square.
    const double shiftP = Sz > 0 ? 0.5 * Sxz / Sz : 0.0;
    const double shiftD = Sx > 0 ? 0.5 * Sxz / Sx : 0.0;
    dP += shiftP;
    dD += shiftD;
  } else {
    if (Sx > 0) dP += 0.5 * Sxz / Sx;
    if (Sz > 0) dD += 0.5 * Sxz / Sz;
  }
  if (nlower > 0) {
    axpyM(ones, pt->x, dP, wl);
    axpyM(ones, pt->z, dD, wl);
  }
  if (wu) {
    daxpyVectorWhere(ones, s, dP, wu);
    daxpyVectorWhere(ones, w, dD, wu);
  }
  if (box) {
    CopyVectorWhere(boxX, pt->x, box.get());
    projectIntoBox(pt->x, Prob->u, box.get(), kappaStart);
    daypbzVectorWhere(s, Prob->u, pt->x, 1.0, -1.0, box.get());
  }
}

// Whether a point whose relative gap is below the tolerance is optimal.
// STOP_RULE 0 takes the gap alone. Otherwise the primal and dual
// infeasibilities of the point must be below the tolerance too, relative to
// 1 + |b| and 1 + |c|: a small gap alone can hide a point that is far from
// both feasible sets. With STOP_RULE 2 and a problem that brings its own
// certificate of optimality, that certificate decides instead. Sets the
// precision that the stop message reports.
constexpr double kCertifyGap = 0.1;

bool optimalityConfirmed(MorvaState& S) {
  const GlobalOpt& opt = *S.opt;
  S.stopPrecision = S.rho;
  if (opt.stop_rule == 0) return true;
  if (opt.stop_rule == 2 && S.certificate) {
    if (S.Iter <= 2) return false;
    const Vector* x = S.pt.x;
    if (S.shiftL) {
      // the caller's variables: the lower-bound shift undone
      if (!S.callerX) S.callerX.reset(NewVector(S.Tc, "callerX"));
      CopyVector(S.pt.x, S.callerX.get());
      daxpyVectorWhere(S.shiftL.get(), S.callerX.get(), 1.0, S.where_shift.get());
      x = S.callerX.get();
    }
    const double gap = S.certificate(x, S.pt.y);
    if (!(gap < opt.conv_tol)) return false;
    S.stopPrecision = gap;
    return true;
  }
  double pinf = 0, dinf = 0, uinf = 0;
  CompPDRes(S.out, S.A, S.Q, S.Prob->b, S.Prob->c, S.Prob->u, &S.pt, S.xib, S.xic, nullptr, &pinf, &dinf,
            &uinf, S.wu, S.prt);
  pinf = std::max(pinf, uinf) / (1.0 + infNorm(S.Prob->b));
  dinf /= 1.0 + infNorm(S.Prob->c);
  return pinf < opt.conv_tol && dinf < opt.conv_tol;
}

// The end of the iteration log at a stop: a last row for the point the
// solver stopped at (reached by the steps of the rows above, so no step
// lengths) with its relative gap and infeasibilities; for an optimal stop,
// which test stopped it and the value that test took; for a caller's problem
// with a certificate (SVM training), why the log's objectives are negative.
// Nothing without rows.
void logStop(MorvaState& S, bool optimal) {
  if (!(S.prt && S.prt->iter_log) || S.Iter < 2) return;
  double nxib = 0, nxic = 0, nxiu = 0;
  CompPDRes(S.out, S.A, S.Q, S.Prob->b, S.Prob->c, S.Prob->u, &S.pt, S.xib, S.xic, nullptr, &nxib, &nxic,
            &nxiu, S.wu, S.prt);
  Cfprintf(S.out, "%3d %11.4e %11.4e   %8s  %8s  %9.2e %9.2e %9.2e\n", S.Iter, S.pobj, S.dobj, "-", "-",
           S.rho, nxib, nxic);
  const GlobalOpt& opt = *S.opt;
  if (optimal && opt.stop_rule == 2 && S.certificate) {
    Cfprintf(S.out,
             "Stopped: the certificate's relative precision %.3e is below the tolerance %g (relGap need not "
             "be).\n",
             S.stopPrecision, opt.conv_tol);
  } else if (optimal && opt.stop_rule == 0) {
    Cfprintf(S.out, "Stopped: relGap %.3e is below the tolerance %g.\n", S.stopPrecision, opt.conv_tol);
  } else if (optimal) {
    Cfprintf(S.out, "Stopped: relGap %.3e and the relative infeasibilities are below the tolerance %g.\n",
             S.stopPrecision, opt.conv_tol);
  }
  if (S.certificate) {
    Cfprintf(S.out,
             "(pObj and dObj are the solver's program's, the SVM's dual minimised: near minus the Dual obj "
             "and minus the Primal obj below.)\n");
  }
}

// Head of an iteration: objectives, relative gap and the termination tests
// (unboundedness, optimality, failing final convergence, iteration limit).
// True when the iteration ends here.
bool terminationTest(MorvaState& S) {
  checkInterrupt();
  PDProblem* Prob = S.Prob;
  PDPoint* pt = &S.pt;
  const GlobalOpt& opt = *S.opt;
  ++S.Iter;
  S.MinIter = 0;
  // Between iterations the corrector direction's vectors are free: Q x in dc.z.
  Vector* qx = S.dc.z;
  S.Q->MatrixTimesVect(S.Q, pt->x, qx, 0, 1.0);
  const double h = 0.5 * ddotVectorPar(pt->x, qx);
  S.pobj = ddotVectorPar(Prob->c, pt->x) + h;
  S.dobj = ddotVectorPar(Prob->b, pt->y) - h;
  if (S.wu) S.dobj -= ddotVectorParWhere(Prob->u, pt->w, S.wu);
  const double gap = S.pobj - S.dobj;

  if (S.Iter == 1) {
    S.refP = std::fabs(S.pobj) + 1e8;
    S.refD = std::fabs(S.dobj) + 1e8;
    S.refG = std::fabs(gap) + 1e8;
  } else if (S.refG > std::fabs(gap)) {
    S.refP = S.pobj + 1e-6;
    S.refD = S.dobj - 1e-6;
    S.refG = std::fabs(gap);
  }

  if (std::fabs(gap) / S.refG > 100 && S.Iter > 3) {
    if (std::fabs(S.pobj) / (std::fabs(S.refP) + 1) > 1e4) {
      Cfprintf(S.out, "\nExit TARN after %d iters: UNBOUNDED primal or INFEASIBLE dual.\n", S.Iter - 1);
      S.status = MorvaPrimalUnbounded;
      return true;
    }
    if (std::fabs(S.dobj) / (std::fabs(S.refD) + 1) > 1e4) {
      Cfprintf(S.out, "\nExit TARN after %d iters: UNBOUNDED dual or INFEASIBLE primal.\n", S.Iter - 1);
      S.status = MorvaDualUnbounded;
      return true;
    }
  }

  S.rho = std::fabs(gap) / (std::fabs(S.dobj) + 1);
  S.res->rel_gap = S.rho;
  if (S.Iter <= 2) S.rho += 0.5;

  bool stop = false;
  // A certificate is asked for once the relative gap is below kCertifyGap:
  // it may prove the point optimal before the gap reaches the tolerance.
  const bool certified = S.certificate && opt.stop_rule == 2;
  const double askBelow = certified ? std::max(opt.conv_tol, kCertifyGap) : opt.conv_tol;
  if (S.rho < askBelow && !optimalityConfirmed(S)) {
    // Not optimal yet (whatever the gap says): go on iterating.
  } else if (S.rho < askBelow) {
    logStop(S, true);
    S.pobj += S.K;
    S.dobj += S.K;
    S.kAdded = true;
    Cfprintf(S.out, "\nOpt Sol %.8e found after %d iters (rel precision %.3e).\n", S.pobj, S.Iter - 1,
             S.stopPrecision);
    S.status = MorvaOptimal;
    stop = true;
  }
  if (opt.det_num_prob && S.nearConv && S.rho > S.bestGap && !S.recovering) {
    logInfo("Problems with final convergence => allow 2 iters to recover\n");
    S.recovering = true;
    S.judgeIter = S.Iter + 2;
    if (opt.cure_num_prob) {
      S.pushVarFact *= 0.25;
      logInfo("Now pushVarFact = %f\n", S.pushVarFact);
    }
  }
  if (S.Iter == S.judgeIter) {
    if (S.rho >= 0.5 * S.bestGap) {
      if (!stop) logStop(S, false);
      Cfprintf(S.out, "\nNEAR Opt Sol %.8e found after %d iters (rel precision %.3e).\n\n",
               S.pobj - (S.kAdded ? S.K : 0.0), S.Iter - 1, S.rho);
      S.status = MorvaNearOptimal;
      stop = true;
    } else {
      logInfo("Recovered\n");
      S.recovering = false;
      S.bestGap = S.rho;
    }
  }
  if (S.Iter > opt.iter_limit) {
    if (!stop) logStop(S, false);
    Cfprintf(S.out, "\nExcess Iters Limit: (rel precision %.3e).\n", S.rho);
    S.status = MorvaIterationLimit;
    stop = true;
  }
  if (stop) S.writeBack = true;
  return stop;
}

// Moves the complementarity products towards their average and pushes x, z
// (and s, w) away from the boundary by amounts that shrink with the gap.
void pushFromBoundary(MorvaState& S) {
  PDPoint* pt = &S.pt;
  LogiVector* wl = S.wl;
  LogiVector* wu = S.wu;
  double xz = ddotVectorPar(pt->x, pt->z);
  if (wu) xz += ddotVectorParWhere(pt->s, pt->w, wu);
  const double mup = xz / (1000.0 * S.n);
  if (wl)
    BalanceKronProdVectorWhere(pt->x, pt->z, mup, wl);
  else
    BalanceKronProdVector(pt->x, pt->z, mup);
  if (wu) BalanceKronProdVectorWhere(pt->s, pt->w, mup, wu);
  double pX, pZ;
  if (S.rho >= 0.1) {
    pX = 1e-8;
    pZ = 1e-6;
  } else if (S.rho >= 1e-3) {
    pX = 1e-9;
    pZ = 1e-7;
  } else if (S.rho >= 1e-4) {
    pX = 1e-10;
    pZ = 1e-8;
  } else if (S.rho >= 1e-5) {
    pX = 1e-11;
    pZ = 1e-9;
  } else {
    pX = 1e-14;
    pZ = 1e-14;
  }
  if (S.pushVarFact != 1.0) {
    pX *= S.pushVarFact;
    pZ *= S.pushVarFact;
  }
  addScalarM(pt->x, pX, nullptr);
  addScalarM(pt->z, pZ, wl);
  if (wu) {
    addScalarM(pt->s, pX, wu);
    addScalarM(pt->w, pZ, wu);
  }
}

// Residuals, scaling Θ and the factorization of the augmented system. False
// when the scaling fails.
bool residualsAndFactor(MorvaState& S) {
  PDProblem* Prob = S.Prob;
  PDPoint* pt = &S.pt;
  CompPDRes(S.out, S.A, S.Q, Prob->b, Prob->c, Prob->u, pt, S.xib, S.xic, nullptr, &S.nxib, &S.nxic, &S.nxiu,
            S.wu, S.prt);
  S.res->xib = S.nxib;
  S.res->xic = S.nxic;
  S.res->xiu = S.nxiu;

  // The directions of the previous iteration are no longer needed: their
  // vectors are the scaling's and the factorisation's work.
  if (DefTheta(S.out, pt->x, pt->s, pt->z, pt->w, S.theta.get(), S.wu, S.wl, S.prt, S.dp.z, S.dc.z) != 0) {
    S.status = MorvaScalingFailure;
    return false;
  }
  S.inv->pdregthValue = S.opt->def_pdregth;
  pdFactor(S.out, S.Aug, S.theta.get(), nullptr, S.pdReg.x.get(), S.pdReg.y.get(), *S.opt, S.dp.z,
           S.inv->pdregthValue);
  return true;
}

// Average complementarity mu and the barrier target beta of the iteration.
void barrierTarget(MorvaState& S) {
  PDPoint* pt = &S.pt;
  LogiVector* wl = S.wl;
  LogiVector* wu = S.wu;
  Vector* prod = S.dc.z;  // free until the correctors
  CopyVector(pt->x, prod);
  KroneckProdVector(prod, pt->z, nullptr);
  double sumxz = dotM(pt->x, pt->z, wl);
  if (wu) sumxz += ddotVectorParWhere(pt->s, pt->w, wu);
  const double mu = sumxz / S.np;
  markBelow(S.LogiWrk.get(), prod, mu / 100, wl);
  int ksmall = CountLogiVector(S.LogiWrk.get());
  if (wu) {
    CopyVectorWhere(pt->s, prod, wu);
    KroneckProdVectorWhere(prod, pt->w, nullptr, wu);
    markBelow(S.LogiWrk.get(), prod, mu / 2, wu);
    ksmall += CountLogiVector(S.LogiWrk.get());
  }

  const double alpha = std::min(S.alphaP, S.alphaD);
  double mut;
  if (alpha < 0.1)
    mut = 0.2 * mu;
  else if (alpha < 0.2)
    mut = 0.1 * mu;
  else if (alpha < 0.5)
    mut = 0.01 * mu;
  else
    mut = 0.001 * mu;
  if (100 * ksmall > S.npairs && mut < 0.1 * mu) mut = 0.1 * mu;
  if (S.Iter == 1)
    mut = 0.2 * mu;
  else if (S.Iter == 2 || S.Iter == 3)
    mut = 0.1 * mu;
  if (S.rho < 1e-4 && S.nxib < 1e-4 && S.nxic < 1e-4) S.nearConv = true;
  if (S.nearConv && !S.recovering) S.bestGap = S.rho;
  S.lagging = false;
  if (S.opt->force_feas && S.nxib + S.nxic > 10 * S.rho && S.nxib + S.nxic > 1e-5) {
    logInfo("FEASIBILITY LAGGING OPTIMALITY: barr = %.4e\n", 0.5 * mu);
    mut = 0.5 * mu;
    S.lagging = true;
  }
  double beta = mut;
  if (S.Iter >= 4) beta = std::max(mut, 0.05 * std::fabs(S.pobj - S.dobj) / S.np);
  if (beta < 0) tarnFail(stdout, 0, "Negative barr, stop!\n");
  S.mu = mu;
  S.beta = beta;
}

// Barrier target of the predictor: none with CENTRING (the affine-scaling
// direction, whose step sets the target of the correctors), else beta.
double predictorTarget(const MorvaState& S) { return S.opt->centring ? 0.0 : S.beta; }

// Predictor: the direction towards the predictor's target and its step lengths.
void predictor(MorvaState& S) {
  PDPoint* pt = &S.pt;
  S.tol = 0.1 * (S.nxib + S.nxic);
  StepRatios R;
  const double one = 1.0;
  S.MinMinIter =
      MorvaDir(S.out, S.inv.get(), 1, 0.0, predictorTarget(S), 0.0, 0.0, S.xib, S.xic, S.Prob->u, pt, nullptr,
               &S.dp, nullptr, &one, 1, &R, S.wu, S.wl, S.Prob->x, S.Prob->y, S.tol, *S.opt, S.dirWork);
  S.alphaP = std::min({1.0, R.x[0], R.s[0]});
  S.alphaD = std::min({1.0, R.z[0], R.w[0]});
}

// Second-order and centrality corrector passes; leave the accepted direction
// in dp and its step lengths in alphaP, alphaD.
void correctors(MorvaState& S) {
  PDPoint* pt = &S.pt;
  PDPoint* dp = &S.dp;
  PDPoint* dc = &S.dc;
  LogiVector* wu = S.wu;
  LogiVector* wl = S.wl;
  const double np = S.np;
  const double beta = S.beta;
  const double mu = S.mu;
  double& alphaP = S.alphaP;
  double& alphaD = S.alphaD;

  // corrector barrier
  const double amin = std::min(alphaP, alphaD);
  double g = ddotVectorPar(pt->x, pt->z);
  double ga = ddotLinCombPar(pt->x, pt->z, dp->x, dp->z, alphaP, alphaD);
  if (wu) {
    g += ddotVectorParWhere(pt->s, pt->w, wu);
    ga += ddotLinCombParWhere(pt->s, pt->w, dp->s, dp->w, alphaP, alphaD, wu);
  }
  double betaM = g > 0 ? ga * ga * ga / (g * g * np) : 0.0;
  const bool adaptive = S.opt->centring != 0;
  if (adaptive) {
    // σ μ with σ = (μ_aff / μ)³ (at most 1): a long affine step asks for
    // little centring, a short one for much.
    betaM = g > 0 ? std::min(1.0, std::pow(std::max(ga, 0.0) / g, 3)) * g / np : 0.0;
    if (S.lagging) betaM = std::max(betaM, 0.5 * mu);
  } else {
    const double f = amin <= 0.1 ? 0.33 : (amin <= 0.2 ? 0.2 : 0.1);
    betaM = std::min(betaM, f * ga / np);
    betaM = std::max(betaM, beta);
    if (S.Iter == 1)
      betaM = 0.2 * mu;
    else if (S.Iter == 2 || S.Iter == 3)
      betaM = 0.1 * mu;
  }

  double saveP = alphaP, saveD = alphaD;
  double prevBarrier = predictorTarget(S);
  const int K = S.opt->weighted_hoc;

  // pass 2 is the second-order corrector, the passes after it (S.maxCorr - 1
  // at most) centrality correctors
  for (int k = 2; k <= 1 + S.maxCorr; ++k) {
    S.MinIter = k;
    const int iDir = k == 2 ? 2 : 3;
    // The trial weights ω of the search over dp + ω dc (one, ω = 1, without
    // WEIGHTED_HOC): the step ratios of each come with the direction.
    const double p0 = alphaP * alphaD;
    double om[kMaxWeights];
    const int trials = K > 0 ? K : 1;
    if (K > 0) {
      for (int j = 0; j < K; ++j) om[j] = p0 + j * (1.0 - p0) / K;
    } else {
      om[0] = 1.0;
    }
    StepRatios R;
    S.MinMinIter =
        MorvaDir(S.out, S.inv.get(), iDir, prevBarrier, betaM, alphaP, alphaD, S.xib, S.xic, S.Prob->u, pt,
                 dp, dc, dp, om, trials, &R, wu, wl, S.Prob->x, S.Prob->y, S.tol, *S.opt, S.dirWork);

    int jP = 0, jD = 0;
    double omegaP = 1.0, omegaD = 1.0;
    if (K > 0) {
      double bestP = 0.0, bestD = 0.0;
      omegaP = omegaD = 0.01;
      for (int j = 0; j < K; ++j) {
        const double aP = std::min(R.x[j], R.s[j]), aD = std::min(R.z[j], R.w[j]);
        if (aP >= bestP) {
          bestP = aP;
          omegaP = om[j];
          jP = j;
        }
        if (aD >= bestD) {
          bestD = aD;
          omegaD = om[j];
          jD = j;
        }
      }
    }
    // dc := ω dc + dp, whose step ratios are those of its trial weight
    combineDirections(S.dirWork.blocks, dc, dp, omegaP, omegaD, wu);
    if (K > 0) MultScalarVector(dc->y, omegaD);
    daxpyVector(dp->y, dc->y, 1.0);
    alphaP = std::min({1.0, R.x[jP], R.s[jP]});
    alphaD = std::min({1.0, R.z[jD], R.w[jD]});

    int improved = 0;
    if (adaptive && iDir == 2) {
      // The affine direction alone has no centring: the second-order
      // direction, which brings the target σ μ, is always taken (the two
      // directions change places: dc is made anew by the next pass).
      std::swap(*dp, *dc);
      saveP = alphaP;
      saveD = alphaD;
      prevBarrier = betaM;
      continue;
    }
    const bool takeP = alphaP > 1.01 * saveP, takeD = alphaD > 1.01 * saveD;
    if (takeP && takeD) {
      std::swap(*dp, *dc);
    } else if (takeP) {
      CopyVector(dc->x, dp->x);
      if (wu) CopyVectorWhere(dc->s, dp->s, wu);
    } else if (takeD) {
      CopyVector(dc->z, dp->z);
      CopyVector(dc->y, dp->y);
      if (wu) CopyVectorWhere(dc->w, dp->w, wu);
    }
    if (takeP) {
      saveP = alphaP;
      ++improved;
    } else {
      alphaP = saveP;
    }
    if (takeD) {
      saveD = alphaD;
      ++improved;
    } else {
      alphaD = saveD;
    }

    if (improved == 0) {
      if (iDir != 2) break;
      if (!S.opt->always_hoc) break;
    }
    prevBarrier = betaM;
  }
  alphaP = saveP;
  alphaD = saveD;
}

// Step: a fraction STEP_FRAC of the step lengths along dp, the primal and
// dual parts separately.
void makeStep(MorvaState& S) {
  PDPoint* pt = &S.pt;
  LogiVector* wl = S.wl;
  LogiVector* wu = S.wu;
  S.alphaP *= S.opt->step_frac;
  S.alphaD *= S.opt->step_frac;
  MakeStepClamped(pt->x, S.dp.x, S.LogiWrk.get(), nullptr, wl, S.alphaP);
  MakeStepClamped(pt->z, S.dp.z, S.LogiWrk.get(), wl, wl, S.alphaD);
  if (wu) {
    MakeStepClamped(pt->s, S.dp.s, S.LogiWrk.get(), wu, wu, S.alphaP);
    MakeStepClamped(pt->w, S.dp.w, S.LogiWrk.get(), wu, wu, S.alphaD);
  }
  daxpyVector(S.dp.y, pt->y, S.alphaD);
}

// Line of the per-iteration log (with its header on the first iteration).
void logLine(const MorvaState& S) {
  if (!(S.prt && S.prt->iter_log)) return;
  if (S.Iter == 1) Cfprintf(S.out, " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic\n");
  Cfprintf(S.out, "%3d %11.4e %11.4e   %5.2e  %5.2e  %9.2e %9.2e %9.2e\n", S.Iter, S.pobj, S.dobj, S.alphaP,
           S.alphaD, S.rho, S.nxib, S.nxic);
}

// Exit: the solution moved back by the lower-bound shift into the caller's
// x, y (when the iteration ended with a solution) and the result record.
void finish(MorvaState& S) {
  PDProblem* Prob = S.Prob;
  if (S.writeBack) {
    if (S.shiftL.get()) daxpyVectorWhere(S.shiftL.get(), S.pt.x, 1.0, S.where_shift.get());
    CopyVector(S.pt.x, Prob->x);
    CopyVector(S.pt.y, Prob->y);
  }
  // The reported objectives are those of the caller's problem: they include
  // the constant of the lower-bound shift.
  if (!S.kAdded) {
    S.pobj += S.K;
    S.dobj += S.K;
  }
  MorvaResult* res = S.res;
  res->pobj = S.pobj;
  res->dobj = S.dobj;
  res->status = S.status;
  res->iter = S.Iter - 1;
  res->rel_gap = S.status == MorvaOptimal ? S.stopPrecision : S.rho;
}

}  // namespace

MorvaResultPtr morva(FILE* out, PDProblem* problem, MorvaOptions* options, MorvaPrt* prt) {
  return morva_pr(out, problem, options, prt);
}

MorvaResultPtr morva_pr(FILE* out, PDProblem* Prob, MorvaOptions* options, MorvaPrt* prt) {
  static const GlobalOpt kDefaults;  // tuning of a solve without options
  // The work vectors made and freed in every iteration reuse their storage.
  DenseVectorReuse reuse;
  auto result = std::make_unique<MorvaResult>();
  TARN_CHECK(Prob->set_by_constr, "Prob->set_by_constr");

  MorvaState S;
  S.out = out;
  S.Prob = Prob;
  S.prt = prt;
  S.opt = (options && options->glopt) ? options->glopt.get() : &kDefaults;
  S.res = result.get();
  S.Aug = Prob->AlgAug;
  S.A = S.Aug->AugSystem->A;
  S.Q = S.Aug->AugSystem->Q;
  S.Tc = S.A->Tcol;
  S.n = GlobalSizeTree(S.Tc);  // every process's columns (points spread over processes)
  if (options) S.certificate = options->certificate;

  if (!setUpAndShift(S)) {
    result->status = MorvaInconsistentBounds;
    return result;
  }
  allocateWork(S);
  startingPoint(S);
  for (;;) {
    if (terminationTest(S)) break;
    pushFromBoundary(S);
    if (!residualsAndFactor(S)) break;
    barrierTarget(S);
    predictor(S);
    correctors(S);
    makeStep(S);
    logLine(S);
  }
  finish(S);
  return result;
}

}  // namespace svmtarn
