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
#include <memory>

#include "algebra/Algebra.h"
#include "util/parutil.h"
#include "vector/LogiVector.h"
#include "vector/Vector.h"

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
void axpyKronM(Vector* x, const Vector* y, const Vector* z, double a, const LogiVector* l) {
  if (l)
    daxpyKroneckProdVectorWhere(x, y, z, a, l);
  else
    daxpyKroneckProdVector(x, y, z, a);
}
void axpyInvKronM(Vector* x, const Vector* y, const Vector* z, double a, const LogiVector* l) {
  if (l)
    daxpyInvKroneckProdVectorWhere(x, y, z, a, l);
  else
    daxpyInvKroneckProdVector(x, y, z, a);
}
void invKronM(Vector* x, const Vector* y, const LogiVector* l) {
  if (l)
    InvKroneckProdVectorWhere(x, y, nullptr, l);
  else
    InvKroneckProdVector(x, y, nullptr);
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

double dampTheta(double t) { return std::sqrt(1e10 * t); }

Algebra* augA(InverseRep* inv) { return inv->AlgAug->AugSystem->A; }
Algebra* augQ(InverseRep* inv) { return inv->AlgAug->AugSystem->Q; }

// An augmented-space vector with its primal and dual parts.
struct AugVec {
  Vector* xy = nullptr;
  Vector* x = nullptr;
  Vector* y = nullptr;
  AugVec(Algebra* Aug, const char* name) {
    Algebra* A = Aug->AugSystem->A;
    xy = NewVector(Aug->Tcol, name);
    x = GetPrimalDualVectorParts(xy, A->Tcol, Aug->AugSystem->QMap);
    y = GetPrimalDualVectorParts(xy, A->Trow, Aug->AugSystem->AMap);
  }
  ~AugVec() {
    FreeVector(x);
    FreeVector(y);
    FreeVector(xy);
  }
  AugVec(const AugVec&) = delete;
  AugVec& operator=(const AugVec&) = delete;
};

// Owns a vector made by NewVector (null allowed).
struct OwnedVec {
  Vector* v = nullptr;
  OwnedVec() = default;
  OwnedVec(Tree* T, const char* name) : v(NewVector(T, name)) {}
  ~OwnedVec() {
    if (v) FreeVector(v);
  }
  OwnedVec(const OwnedVec&) = delete;
  OwnedVec& operator=(const OwnedVec&) = delete;
  void reset(Tree* T, const char* name) {
    if (v) FreeVector(v);
    v = NewVector(T, name);
  }
};

struct OwnedMask {
  LogiVector* l = nullptr;
  OwnedMask() = default;
  explicit OwnedMask(Tree* T) : l(NewLogiVector(T)) {}
  ~OwnedMask() { release(); }
  OwnedMask(const OwnedMask&) = delete;
  OwnedMask& operator=(const OwnedMask&) = delete;
  void release() {
    if (l) FreeLogiVector(l);
    l = nullptr;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Newton-direction kernels
// ---------------------------------------------------------------------------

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
    // xiu = u - x - s on where_u, 0 elsewhere
    ZeroVector(xiu);
    daypbzVectorWhere(xiu, u, pt->x, 1.0, -1.0, where_u);
    daxpyVectorWhere(pt->s, xiu, -1.0, where_u);
    *nxiu = infNorm(xiu);
  } else {
    *nxiu = 0.0;
  }
  *nxic = infNorm(xic);
}

int DefTheta(FILE* out, Vector* x, Vector* s, Vector* z, Vector* w, Vector* theta, LogiVector* where_u,
             LogiVector* where_l, MorvaPrt*) {
  Tree* T = x->node;
  OwnedVec dp(T, "dp");
  OwnedVec nwrk(T, "Nwrk");
  OwnedMask where_ls(T);
  int result = 0;

  // dp = z; on where_u: z s + x w
  CopyVector(z, dp.v);
  if (where_u) {
    KroneckProdVectorWhere(dp.v, s, nullptr, where_u);
    daxpyKroneckProdVectorWhere(dp.v, x, w, 1.0, where_u);
  }

  markBelow(where_ls.l, dp.v, 1e-20, where_l);
  if (CountLogiVector(where_ls.l) > 0) {
    Cfprintf(out, "DefTheta: dp(xszw) is too small.\n");
    result = 99;
  }
  SetVectorToDoubleWhere(dp.v, 1e-20, where_ls.l);

  // numerator x (times s on where_u)
  CopyVector(x, nwrk.v);
  if (where_u) KroneckProdVectorWhere(nwrk.v, s, nullptr, where_u);
  invKronM(nwrk.v, dp.v, nullptr);

  if (!where_l) {
    CopyVector(nwrk.v, theta);
  } else {
    SetVectorToDouble(theta, 1e40);
    if (where_u) {
      // An upper-bounded variable without a lower bound has only the (s, w)
      // pair: Θ = s / w. Entries with a lower bound are overwritten below.
      CopyVectorWhere(s, theta, where_u);
      InvKroneckProdVectorWhere(theta, w, nullptr, where_u);
    }
    CopyVectorWhere(nwrk.v, theta, where_l);
  }

  // damping of large values
  SetLogiVectorFromVectorGr(where_ls.l, theta, 1e10);
  FuncVectorWhere(theta, dampTheta, where_ls.l);
  return result;
}

void pdFactor(FILE* out, Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy,
              MorvaPrt*) {
  OwnedVec theta2(theta->node, "theta2");
  getThetaVector(theta2.v, theta, pdregth);
  AlgAug->AddAugmentedSystemDiag(AlgAug, 1.0, theta2.v, nullptr);
  AlgAug->ComputeCholesky(AlgAug, out, pdRegx, pdRegy, glopt->init_regxy);
}

void IterRefSolveNew(FILE* out, InverseRep* inv, int* status, Vector* rhs_x, Vector* rhs_y, Vector* sol,
                     Vector* dx, Vector* dy, MorvaPrt*, Vector* saveX, Vector* saveY, double tol) {
  Algebra* Aug = inv->AlgAug;
  Algebra* A = augA(inv);
  Algebra* Q = augQ(inv);

  OwnedVec ownX, ownY;
  if (!saveX) {
    ownX.reset(A->Tcol, "vNwrk3");
    saveX = ownX.v;
  }
  if (!saveY) {
    ownY.reset(A->Trow, "vMwrk3");
    saveY = ownY.v;
  }
  MinMinIter = 0;
  *status = 0;

  AugVec r(Aug, "MNwrk1");
  CopyVector(rhs_x, r.x);
  CopyVector(rhs_y, r.y);
  const double rho = infNorm(r.xy);
  const bool scaled = rho > 1e6;
  if (scaled) {
    MultScalarVector(r.xy, 0.001);
    MultScalarVector(rhs_x, 0.001);
    MultScalarVector(rhs_y, 0.001);
  }

  Aug->SolveCholesky(Aug, r.xy, sol, out);
  CopyVector(dx, saveX);
  CopyVector(dy, saveY);

  // primal diagonal of the factorised system: 1/(1e-24 + theta2) + R_x
  OwnedVec diag(A->Tcol, "theta2");
  getThetaVector(diag.v, inv->theta, inv->pdregth);
  invertVector(diag.v, 1e-24);
  daxpyVector(inv->pdRegx, diag.v, 1.0);

  double E1 = 0.0;
  for (int k = 1;; ++k) {
    ++MinMinIter;
    // r_y = rhs_y - (A dx + R_y dy)
    // r_x = rhs_x + (1/(1e-24 + theta2) + R_x) dx + Q dx - Aᵀ dy
    // (A dx and Aᵀ dy formed together: one read of the constraint data)
    CopyVector(rhs_y, r.y);
    CopyVector(rhs_x, r.x);
    daxpyKroneckProdVector(r.x, diag.v, dx, 1.0);
    Q->MatrixTimesVect(Q, dx, r.x, 1, 1.0);
    MatrixBothTimesVectAlg(A, dx, r.y, dy, r.x, 1, -1.0);
    daxpyKroneckProdVector(r.y, inv->pdRegy, dy, -1.0);
    const double ed = infNorm(r.y);
    const double ep = infNorm(r.x);

    const double E = ep + ed;
    if (k == 1) E1 = E;
    bool cont = E >= 1e-8;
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

    Aug->SolveCholesky(Aug, r.xy, r.xy, out);
    daxpyVector(r.x, dx, 1.0);
    daxpyVector(r.y, dy, 1.0);
  }

  if (scaled) {
    MultScalarVector(dx, 1000.0);
    MultScalarVector(dy, 1000.0);
    MultScalarVector(rhs_x, 1000.0);
    MultScalarVector(rhs_y, 1000.0);
  }
}

void MorvaDir(FILE* out, InverseRep* inv, int iDir, double mu0, double mu, double alphaP, double alphaD,
              Vector* xib, Vector* xic, Vector* xiu, PDPoint* pt, PDPoint* prev, PDPoint* dir,
              LogiVector* where_u, LogiVector* where_l, MorvaPrt* prt, Vector* rhs_x, Vector* rhs_y,
              double tol) {
  Algebra* A = augA(inv);
  Tree* Tc = A->Tcol;
  Tree* Tr = A->Trow;

  OwnedVec r_xz(Tc, "r_xz");
  OwnedVec r_sw;
  if (where_u) r_sw.reset(Tc, "r_sw");
  OwnedVec ownRx, ownRy;
  if (!rhs_x) {
    ownRx.reset(Tc, "rhs_x");
    rhs_x = ownRx.v;
  }
  if (!rhs_y) {
    ownRy.reset(Tr, "rhs_y");
    rhs_y = ownRy.v;
  }

  if (iDir == 1) {
    // predictor: r_xz = mu e - x z, r_sw = mu - s w
    ZeroVector(r_xz.v);
    setM(r_xz.v, mu, where_l);
    daxpyKroneckProdVector(r_xz.v, pt->x, pt->z, -1.0);
    CopyVector(xic, rhs_x);
    axpyInvKronM(rhs_x, r_xz.v, pt->x, -1.0, where_l);
    if (where_u) {
      ZeroVector(r_sw.v);
      SetVectorToDoubleWhere(r_sw.v, mu, where_u);
      daxpyKroneckProdVectorWhere(r_sw.v, pt->s, pt->w, -1.0, where_u);
      daxpyInvKroneckProdVectorWhere(rhs_x, r_sw.v, pt->s, 1.0, where_u);
      // - w xiu / s
      OwnedVec t(Tc, "r_sw");
      CopyVector(pt->w, t.v);
      KroneckProdVectorWhere(t.v, xiu, nullptr, where_u);
      daxpyInvKroneckProdVectorWhere(rhs_x, t.v, pt->s, -1.0, where_u);
    }
    CopyVector(xib, rhs_y);
  } else if (iDir == 2) {
    // second-order corrector: r_xz = delta e - dx dz, r_sw = delta - ds dw
    const double delta = mu - mu0;
    ZeroVector(r_xz.v);
    setM(r_xz.v, delta, where_l);
    daxpyKroneckProdVector(r_xz.v, prev->x, prev->z, -1.0);
    ZeroVector(rhs_x);
    axpyInvKronM(rhs_x, r_xz.v, pt->x, -1.0, where_l);
    if (where_u) {
      ZeroVector(r_sw.v);
      SetVectorToDoubleWhere(r_sw.v, delta, where_u);
      daxpyKroneckProdVectorWhere(r_sw.v, prev->s, prev->w, -1.0, where_u);
      daxpyInvKroneckProdVectorWhere(rhs_x, r_sw.v, pt->s, 1.0, where_u);
    }
    ZeroVector(rhs_y);
  } else {
    // centrality corrector at enlarged trial steps
    double a = 1.08, b = 0.08;
    if (glopt->weighted_hoc != 0) {
      a = 1.5;
      b = 0.3;
    }
    const double aP = std::min(1.0, a * alphaP + b);
    const double aD = std::min(1.0, a * alphaD + b);
    ZeroVector(rhs_x);
    if (where_l) {
      OwnedVec t(Tc, "rhs_x");
      CentricCorrVector(pt->x, prev->x, pt->z, prev->z, r_xz.v, t.v, mu, aP, aD);
      CopyVectorWhere(t.v, rhs_x, where_l);
    } else {
      CentricCorrVector(pt->x, prev->x, pt->z, prev->z, r_xz.v, rhs_x, mu, aP, aD);
    }
    if (where_u) {
      ZeroVector(r_sw.v);
      CentricCorrVectorWhere(pt->s, prev->s, pt->w, prev->w, r_sw.v, rhs_x, mu, aP, aD, where_u);
    }
    ZeroVector(rhs_y);
  }

  int status = 0;
  IterRefSolveNew(out, inv, &status, rhs_x, rhs_y, dir->xy, dir->x, dir->y, prt, dir->z, nullptr, tol);

  // dz = (r_xz - z dx) / x on where_l, 0 elsewhere
  ZeroVector(dir->z);
  copyM(r_xz.v, dir->z, where_l);
  axpyKronM(dir->z, pt->z, dir->x, -1.0, where_l);
  invKronM(dir->z, pt->x, where_l);

  if (where_u) {
    ZeroVector(dir->s);
    if (iDir == 1)
      daypbzVectorWhere(dir->s, xiu, dir->x, 1.0, -1.0, where_u);
    else
      daypbzVectorWhere(dir->s, dir->x, dir->x, -1.0, 0.0, where_u);
    // dw = (r_sw - w ds) / s
    ZeroVector(dir->w);
    CopyVectorWhere(r_sw.v, dir->w, where_u);
    daxpyKroneckProdVectorWhere(dir->w, pt->w, dir->s, -1.0, where_u);
    InvKroneckProdVectorWhere(dir->w, pt->s, nullptr, where_u);
  }
}

void _MaxStep(Vector* value, Vector* dir, Vector*, LogiVector*, LogiVector* mask, double* ratio) {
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
              double best = r;
              // Chunks are first screened without branches; the few that hold
              // a candidate are then scanned entry by entry.
              constexpr int kChunk = 64;
              for (int i0 = 0; i0 < V->dim; i0 += kChunk) {
                const int i1 = std::min(V->dim, i0 + kChunk);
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
              r = best;
            });
  *ratio = r;
}

void MaxStep(FILE*, PDPoint* pt, PDPoint* dir, double* aX, double* aZ, double* aS, double* aW, Algebra*,
             LogiVector* where_u, LogiVector* where_l, Vector* wrk, MorvaPrt*) {
  *aX = *aZ = *aS = *aW = 1e20;
  _MaxStep(pt->x, dir->x, wrk, nullptr, where_l, aX);
  _MaxStep(pt->z, dir->z, wrk, nullptr, where_l, aZ);
  if (where_u) {
    _MaxStep(pt->s, dir->s, wrk, nullptr, where_u, aS);
    _MaxStep(pt->w, dir->w, wrk, nullptr, where_u, aW);
  }
}

void _MakeStep(Vector* value, Vector* dir, LogiVector*, LogiVector* stepMask, LogiVector* clampMask,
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

// Iterate, directions, residuals and factorization context of one solve.
struct SolveState {
  Algebra* Aug;
  Algebra* A;
  Algebra* Q;
  LogiVector* where_l;
  LogiVector* where_u;
  int npairs;
  MorvaPrt* prt;
  FILE* out;
  InverseRep* inv;
  PDPoint* pt;
  PDPoint* dp;
  PDPoint* dc;
  Vector* xib;
  Vector* xic;
  Vector* xiu;
  Vector* wrk;
  Vector* rhs_x;
  Vector* rhs_y;
};

// Second-order and centrality corrector passes; leave the accepted direction
// in dp and its step lengths in alphaP, alphaD.
void morvaCorrectors(SolveState& S, double beta, double mu, double tol, double& alphaP, double& alphaD) {
  PDPoint* pt = S.pt;
  PDPoint* dp = S.dp;
  PDPoint* dc = S.dc;
  LogiVector* wu = S.where_u;
  LogiVector* wl = S.where_l;
  const double np = S.npairs > 0 ? S.npairs : 1;

  // corrector barrier
  const double amin = std::min(alphaP, alphaD);
  double g = ddotVectorPar(pt->x, pt->z);
  double ga = ddotLinCombPar(pt->x, pt->z, dp->x, dp->z, alphaP, alphaD);
  if (wu) {
    g += ddotVectorParWhere(pt->s, pt->w, wu);
    ga += ddotLinCombParWhere(pt->s, pt->w, dp->s, dp->w, alphaP, alphaD, wu);
  }
  double betaM = g > 0 ? ga * ga * ga / (g * g * np) : 0.0;
  const double f = amin <= 0.1 ? 0.33 : (amin <= 0.2 ? 0.2 : 0.1);
  betaM = std::min(betaM, f * ga / np);
  betaM = std::max(betaM, beta);
  if (Iter == 1)
    betaM = 0.2 * mu;
  else if (Iter == 2 || Iter == 3)
    betaM = 0.1 * mu;

  double saveP = alphaP, saveD = alphaD;
  double prevBarrier = beta;
  const int K = glopt->weighted_hoc;

  for (int k = 2; k <= 5; ++k) {
    MinIter = k;
    const int iDir = k == 2 ? 2 : 3;
    MorvaDir(S.out, S.inv, iDir, prevBarrier, betaM, alphaP, alphaD, S.xib, S.xic, S.xiu, pt, dp, dc, wu, wl,
             S.prt, S.rhs_x, S.rhs_y, tol);

    if (K > 0) {
      // weighted search over dp + omega dc
      OwnedVec ox(S.A->Tcol, "dx_omega"), oz(S.A->Tcol, "dz_omega");
      OwnedVec os, ow;
      if (wu) {
        os.reset(S.A->Tcol, "ds_omega");
        ow.reset(S.A->Tcol, "dw_omega");
      }
      PDPoint trial{ox.v, nullptr, oz.v, os.v, ow.v, nullptr};
      const double p0 = alphaP * alphaD;
      double bestP = 0.0, bestD = 0.0, omegaP = 0.01, omegaD = 0.01;
      for (int j = 0; j < K; ++j) {
        const double om = p0 + j * (1.0 - p0) / K;
        daypbzVector(ox.v, dp->x, dc->x, 1.0, om);
        daypbzVector(oz.v, dp->z, dc->z, 1.0, om);
        if (wu) {
          daypbzVector(os.v, dp->s, dc->s, 1.0, om);
          daypbzVector(ow.v, dp->w, dc->w, 1.0, om);
        }
        double aX, aZ, aS, aW;
        MaxStep(S.out, pt, &trial, &aX, &aZ, &aS, &aW, S.A, wu, wl, S.wrk, S.prt);
        const double aP = std::min(aX, aS), aD = std::min(aZ, aW);
        if (aP >= bestP) {
          bestP = aP;
          omegaP = om;
        }
        if (aD >= bestD) {
          bestD = aD;
          omegaD = om;
        }
      }
      MultScalarVector(dc->x, omegaP);
      MultScalarVector(dc->z, omegaD);
      MultScalarVector(dc->y, omegaD);
      if (wu) {
        MultScalarVector(dc->s, omegaP);
        MultScalarVector(dc->w, omegaD);
      }
    }

    // dc := dc + dp
    daxpyVector(dp->x, dc->x, 1.0);
    daxpyVector(dp->z, dc->z, 1.0);
    daxpyVector(dp->y, dc->y, 1.0);
    if (wu) {
      daxpyVectorWhere(dp->s, dc->s, 1.0, wu);
      daxpyVectorWhere(dp->w, dc->w, 1.0, wu);
    }

    double aX, aZ, aS, aW;
    MaxStep(S.out, pt, dc, &aX, &aZ, &aS, &aW, S.A, wu, wl, S.wrk, S.prt);
    alphaP = std::min({1.0, aX, aS});
    alphaD = std::min({1.0, aZ, aW});

    int improved = 0;
    if (alphaP > 1.01 * saveP) {
      CopyVector(dc->x, dp->x);
      if (wu) CopyVectorWhere(dc->s, dp->s, wu);
      saveP = alphaP;
      ++improved;
    } else {
      alphaP = saveP;
    }
    if (alphaD > 1.01 * saveD) {
      CopyVector(dc->z, dp->z);
      CopyVector(dc->y, dp->y);
      if (wu) CopyVectorWhere(dc->w, dp->w, wu);
      saveD = alphaD;
      ++improved;
    } else {
      alphaD = saveD;
    }

    if (improved == 0) {
      if (iDir != 2) break;
      if (!glopt->always_hoc) break;
    }
    prevBarrier = betaM;
  }
  alphaP = saveP;
  alphaD = saveD;
}

// Starting point: two solves with Θ = 1 (0.5 on bounded variables, 1e40 on
// free ones) for primal and dual estimates, then shifts into the interior.
void startingPoint(SolveState& S, PDProblem* Prob, Vector* ones, int nlower, int nbounded) {
  PDPoint* pt = S.pt;
  Vector* s = pt->s;
  Vector* w = pt->w;
  LogiVector* wl = S.where_l;
  LogiVector* wu = S.where_u;
  SetVectorToDouble(S.inv->theta, 1e40);
  setM(S.inv->theta, 1.0, wl);
  if (wu) SetVectorToDoubleWhere(S.inv->theta, 0.5, wu);
  pdFactor(S.out, S.Aug, S.inv->theta, S.inv->pdregth, S.inv->pdRegx, S.inv->pdRegy, S.prt);

  OwnedVec rhs_x(S.A->Tcol, "rhs_x"), rhs_y(S.A->Trow, "rhs_y");
  AugVec del(S.Aug, "del_xy");
  int st = 0;
  // primal estimate
  ZeroVector(rhs_x.v);
  if (wu) daxpyVectorWhere(Prob->u, rhs_x.v, -1.0, wu);
  CopyVector(Prob->b, rhs_y.v);
  IterRefSolveNew(S.out, S.inv, &st, rhs_x.v, rhs_y.v, del.xy, del.x, del.y, S.prt, nullptr, nullptr, 1e-8);
  CopyVector(del.x, pt->x);
  if (wu) daypbzVectorWhere(s, Prob->u, pt->x, 1.0, -1.0, wu);
  // dual estimate
  CopyVector(Prob->c, rhs_x.v);
  ZeroVector(rhs_y.v);
  IterRefSolveNew(S.out, S.inv, &st, rhs_x.v, rhs_y.v, del.xy, del.x, del.y, S.prt, nullptr, nullptr, 1e-8);
  CopyVector(del.y, pt->y);
  ZeroVector(pt->z);
  copyM(del.x, pt->z, wl);
  MultScalarVector(pt->z, -1.0);
  if (wu) {
    ZeroVector(w);
    CopyVectorWhere(del.x, w, wu);
  }

  // shifts into the interior
  auto mostNeg = [](double v) { return v < 0 ? v : 1.0; };
  double dP = 0.0, dD = 1e-5;
  if (nlower > 0) {
    dP = std::max(dP, -1.5 * mostNeg(minCompM(pt->x, wl)));
    dD = std::max(dD, -1.5 * mostNeg(minCompM(pt->z, wl)));
  }
  if (wu) {
    dP = std::max(dP, -1.5 * mostNeg(minCompM(s, wu)));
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
  if (Sx > 0) dP += 0.5 * Sxz / Sx;
  if (Sz > 0) dD += 0.5 * Sxz / Sz;
  if (nlower > 0) {
    axpyM(ones, pt->x, dP, wl);
    axpyM(ones, pt->z, dD, wl);
  }
  if (wu) {
    daxpyVectorWhere(ones, s, dP, wu);
    daxpyVectorWhere(ones, w, dD, wu);
  }
}

}  // namespace

MorvaResult* morva(FILE* out, PDProblem* problem, MorvaOptions* options, MorvaPrt* prt) {
  return morva_pr(out, problem, options, prt);
}

MorvaResult* morva_pr(FILE* out, PDProblem* Prob, MorvaOptions* options, MorvaPrt* prt) {
  auto result = std::make_unique<MorvaResult>();
  MorvaResult* res = result.get();
  res->xib = res->xic = res->xiu = 0.0;

  const GlobalOpt* optsGlobal = (options && options->glopt) ? options->glopt.get() : glopt;
  const int iter_limit = optsGlobal->iter_limit;
  const double conv_tol = glopt->conv_tol;
  TARN_CHECK(Prob->set_by_constr, "Prob->set_by_constr");
  pushVarFact = 1.0;
  Iter = 0;
  MinIter = 0;
  const bool iterLog = prt && prt->iter_log;

  Algebra* Aug = Prob->AlgAug;
  Algebra* A = Aug->AugSystem->A;
  Algebra* Q = Aug->AugSystem->Q;
  Tree* Tc = A->Tcol;
  const int n = A->nb_col;

  // ---- lower bounds: classification and shift ----
  OwnedMask where_l, where_shift, where_u;
  OwnedVec shiftL;  // the caller's l on where_shift, to move x back at the end
  double K = 0.0;
  int nlower = n;
  if (Prob->l) {
    where_l.l = NewLogiVector(Tc);
    SetLogiVectorFromVectorGr(where_l.l, Prob->l, -1e20);
    nlower = CountLogiVector(where_l.l);

    where_shift.l = NewLogiVector(Tc);
    OwnedMask neg(Tc);
    SetLogiVectorFromVectorGr(where_shift.l, Prob->l, 0.0);
    SetLogiVectorFromVector(neg.l, Prob->l, 0.0);
    OrLogiVector(where_shift.l, where_shift.l, neg.l);
    AndLogiVector(where_shift.l, where_shift.l, where_l.l);
    if (CountLogiVector(where_shift.l) == 0) {
      where_shift.release();
    } else {
      // sigma = -l on where_shift
      OwnedVec sigma(Tc, "sigma");
      OwnedVec workc(Tc, "workc");
      OwnedVec qs(Tc, "Qsigma");
      CopyVectorWhere(Prob->l, sigma.v, where_shift.l);
      MultScalarVector(sigma.v, -1.0);
      CopyVector(Prob->c, workc.v);
      Q->MatrixTimesVect(Q, sigma.v, qs.v, 0, 1.0);
      K = -(ddotVectorPar(sigma.v, workc.v) - 0.5 * ddotVectorPar(sigma.v, qs.v));
      daxpyVectorWhere(sigma.v, Prob->u, 1.0, where_shift.l);
      daxpyVector(qs.v, Prob->c, -1.0);
      A->MatrixTimesVect(A, sigma.v, Prob->b, 1, 1.0);
      shiftL.reset(Tc, "l");
      CopyVectorWhere(Prob->l, shiftL.v, where_shift.l);
    }
  }
  const int nfree = n - nlower;

  // ---- upper bounds ----
  {
    // u_i < l_i (after the shift: u_i < 0) on a variable with a lower bound
    double umin = minCompM(Prob->u, where_l.l);
    if (nlower > 0 && umin < 0) {
      Cfprintf(out, "\nEXIT TARN: inconsistent bounds\n");
      res->status = 3;
      return result.release();
    }
  }
  where_u.l = NewLogiVector(Tc);
  SetLogiVectorFromVector(where_u.l, Prob->u, 1e20);
  const int nbounded = CountLogiVector(where_u.l);
  if (nbounded == 0) where_u.release();
  if (nfree == 0) where_l.release();
  LogiVector* wl = where_l.l;
  LogiVector* wu = where_u.l;
  const int npairs = n - nfree + nbounded;
  const double np = npairs > 0 ? npairs : 1;

  // ---- vectors of the solve ----
  AugVec xy(Aug, "xy");
  CopyVector(Prob->x, xy.x);
  CopyVector(Prob->y, xy.y);
  OwnedVec ownS, ownW;
  Vector* s = Prob->s;
  Vector* w = Prob->w;
  if (wu && !s) {
    ownS.reset(Tc, "s");
    s = ownS.v;
  }
  if (wu && !w) {
    ownW.reset(Tc, "w");
    w = ownW.v;
  }
  if (!wu) {
    s = nullptr;
    w = nullptr;
  }
  PDPoint ptRec{xy.x, xy.y, Prob->z, s, w, xy.xy};

  AugVec dxyp(Aug, "deltaxyp");
  OwnedVec dzp(Tc, "deltazp"), dsp, dwp;
  AugVec dxyc(Aug, "deltaxyc");
  OwnedVec dzc(Tc, "deltazc"), dsc, dwc;
  if (wu) {
    dsp.reset(Tc, "deltasp");
    dwp.reset(Tc, "deltawp");
    dsc.reset(Tc, "deltasc");
    dwc.reset(Tc, "deltawc");
  }
  PDPoint dpRec{dxyp.x, dxyp.y, dzp.v, dsp.v, dwp.v, dxyp.xy};
  PDPoint dcRec{dxyc.x, dxyc.y, dzc.v, dsc.v, dwc.v, dxyc.xy};

  AugVec xibc(Aug, "xibc");
  OwnedVec xiu;
  if (wu) xiu.reset(Tc, "xiu");
  OwnedVec theta(Tc, "theta"), pdregth(Tc, "theta");
  AugVec pdReg(Aug, "pdReg");
  std::unique_ptr<InverseRep, void (*)(InverseRep*)> inv(
      NewInverseRep(Aug, theta.v, pdregth.v, pdReg.x, pdReg.y), FreeInverseRep);

  OwnedVec ones(Tc, "e");
  SetVectorToDouble(ones.v, 1.0);
  OwnedVec wrk(Tc, "Nwrk");
  OwnedVec prod(Tc, "xz");
  OwnedMask LogiWrk(Tc);

  PDPoint* pt = &ptRec;
  SolveState S{Aug, A,      Q,      wl,     wu,     npairs, prt,   out,     inv.get(),
               pt,  &dpRec, &dcRec, xibc.y, xibc.x, xiu.v,  wrk.v, Prob->x, Prob->y};

  startingPoint(S, Prob, ones.v, nlower, nbounded);

  // ---- iteration ----
  double alphaP = 0.0, alphaD = 0.0;
  double rho = 1e20;
  double refG = 0.0, refP = 0.0, refD = 0.0;
  double bestGap = 1e20;
  int judgeIter = -5;
  bool nearConv = false, recovering = false;
  int status = 0;
  bool writeBack = false;
  bool kAdded = false;
  double pobj = 0.0, dobj = 0.0;
  double nxib = 0, nxic = 0, nxiu = 0;

  for (;;) {
    // ---- head ----
    ++Iter;
    MinIter = 0;
    Q->MatrixTimesVect(Q, pt->x, wrk.v, 0, 1.0);
    const double h = 0.5 * ddotVectorPar(pt->x, wrk.v);
    pobj = ddotVectorPar(Prob->c, pt->x) + h;
    dobj = ddotVectorPar(Prob->b, pt->y) - h;
    if (wu) dobj -= ddotVectorParWhere(Prob->u, w, wu);
    const double gap = pobj - dobj;

    if (Iter == 1) {
      refP = std::fabs(pobj) + 1e8;
      refD = std::fabs(dobj) + 1e8;
      refG = std::fabs(gap) + 1e8;
    } else if (refG > std::fabs(gap)) {
      refP = pobj + 1e-6;
      refD = dobj - 1e-6;
      refG = std::fabs(gap);
    }

    if (std::fabs(gap) / refG > 100 && Iter > 3) {
      if (std::fabs(pobj) / (std::fabs(refP) + 1) > 1e4) {
        Cfprintf(out, "\nExit TARN after %d iters: UNBOUNDED primal or INFEASIBLE dual.\n", Iter - 1);
        status = 2;
        break;
      }
      if (std::fabs(dobj) / (std::fabs(refD) + 1) > 1e4) {
        Cfprintf(out, "\nExit TARN after %d iters: UNBOUNDED dual or INFEASIBLE primal.\n", Iter - 1);
        status = 1;
        break;
      }
    }

    rho = std::fabs(gap) / (std::fabs(dobj) + 1);
    res->rel_gap = rho;
    if (Iter <= 2) rho += 0.5;

    bool stop = false;
    if (rho < conv_tol) {
      pobj += K;
      dobj += K;
      kAdded = true;
      Cfprintf(out, "\nOpt Sol %.8e found after %d iters (rel precision %.3e).\n", pobj, Iter - 1, rho);
      status = 0;
      stop = true;
    }
    if (glopt->det_num_prob && nearConv && rho > bestGap && !recovering) {
      std::printf("Problems with final convergence => allow 2 iters to recover\n");
      recovering = true;
      judgeIter = Iter + 2;
      if (glopt->cure_num_prob) {
        pushVarFact *= 0.25;
        std::printf("Now pushVarFact = %f\n", pushVarFact);
      }
    }
    if (Iter == judgeIter) {
      if (rho >= 0.5 * bestGap) {
        Cfprintf(out, "\nNEAR Opt Sol %.8e found after %d iters (rel precision %.3e).\n\n",
                 pobj - (kAdded ? K : 0.0), Iter - 1, rho);
        status = 5;
        stop = true;
      } else {
        std::printf("Recovered\n");
        recovering = false;
        bestGap = rho;
      }
    }
    if (Iter > iter_limit) {
      Cfprintf(out, "\nExcess Iters Limit: (rel precision %.3e).\n", rho);
      status = 4;
      stop = true;
    }
    if (stop) {
      writeBack = true;
      break;
    }

    // ---- body ----
    // push from the boundary
    {
      double xz = ddotVectorPar(pt->x, pt->z);
      if (wu) xz += ddotVectorParWhere(s, w, wu);
      const double mup = xz / (1000.0 * n);
      if (wl)
        BalanceKronProdVectorWhere(pt->x, pt->z, mup, wl);
      else
        BalanceKronProdVector(pt->x, pt->z, mup);
      if (wu) BalanceKronProdVectorWhere(s, w, mup, wu);
      double pX, pZ;
      if (rho >= 0.1) {
        pX = 1e-8;
        pZ = 1e-6;
      } else if (rho >= 1e-3) {
        pX = 1e-9;
        pZ = 1e-7;
      } else if (rho >= 1e-4) {
        pX = 1e-10;
        pZ = 1e-8;
      } else if (rho >= 1e-5) {
        pX = 1e-11;
        pZ = 1e-9;
      } else {
        pX = 1e-14;
        pZ = 1e-14;
      }
      if (pushVarFact != 1.0) {
        pX *= pushVarFact;
        pZ *= pushVarFact;
      }
      daxpyVector(ones.v, pt->x, pX);
      axpyM(ones.v, pt->z, pZ, wl);
      if (wu) {
        daxpyVectorWhere(ones.v, s, pX, wu);
        daxpyVectorWhere(ones.v, w, pZ, wu);
      }
    }

    CompPDRes(out, A, Q, Prob->b, Prob->c, Prob->u, pt, S.xib, S.xic, S.xiu, &nxib, &nxic, &nxiu, wu, prt);
    res->xib = nxib;
    res->xic = nxic;
    res->xiu = nxiu;

    if (DefTheta(out, pt->x, s, pt->z, w, theta.v, wu, wl, prt) != 0) {
      status = 99;
      break;
    }
    SetVectorToDouble(pdregth.v, glopt->def_pdregth);
    pdFactor(out, Aug, theta.v, pdregth.v, pdReg.x, pdReg.y, prt);

    // complementarity statistics
    CopyVector(pt->x, prod.v);
    KroneckProdVector(prod.v, pt->z, nullptr);
    double sumxz = dotM(pt->x, pt->z, wl);
    if (wu) sumxz += ddotVectorParWhere(s, w, wu);
    const double mu = sumxz / np;
    markBelow(LogiWrk.l, prod.v, mu / 100, wl);
    int ksmall = CountLogiVector(LogiWrk.l);
    if (wu) {
      CopyVectorWhere(s, prod.v, wu);
      KroneckProdVectorWhere(prod.v, w, nullptr, wu);
      markBelow(LogiWrk.l, prod.v, mu / 2, wu);
      ksmall += CountLogiVector(LogiWrk.l);
    }

    // barrier target
    const double alpha = std::min(alphaP, alphaD);
    double mut;
    if (alpha < 0.1)
      mut = 0.2 * mu;
    else if (alpha < 0.2)
      mut = 0.1 * mu;
    else if (alpha < 0.5)
      mut = 0.01 * mu;
    else
      mut = 0.001 * mu;
    if (100 * ksmall > npairs && mut < 0.1 * mu) mut = 0.1 * mu;
    if (Iter == 1)
      mut = 0.2 * mu;
    else if (Iter == 2 || Iter == 3)
      mut = 0.1 * mu;
    if (rho < 1e-4 && nxib < 1e-4 && nxic < 1e-4) nearConv = true;
    if (nearConv && !recovering) bestGap = rho;
    if (glopt->force_feas && nxib + nxic > 10 * rho && nxib + nxic > 1e-5) {
      std::printf("FEASIBILITY LAGGING OPTIMALITY: barr = %.4e\n", 0.5 * mu);
      mut = 0.5 * mu;
    }
    double beta = mut;
    if (Iter >= 4) beta = std::max(mut, 0.05 * std::fabs(pobj - dobj) / np);
    if (beta < 0) {
      std::printf("Negative barr, stop!\n");
      LeaveTARNErr(0);
    }

    // predictor
    const double tol = 0.1 * (nxib + nxic);
    MorvaDir(out, inv.get(), 1, 0.0, beta, 0.0, 0.0, S.xib, S.xic, S.xiu, pt, nullptr, &dpRec, wu, wl, prt,
             Prob->x, Prob->y, tol);
    double aX, aZ, aS, aW;
    MaxStep(out, pt, &dpRec, &aX, &aZ, &aS, &aW, A, wu, wl, wrk.v, prt);
    MaxStep(out, pt, &dpRec, &aX, &aZ, &aS, &aW, A, wu, wl, wrk.v, prt);
    alphaP = std::min({1.0, aX, aS});
    alphaD = std::min({1.0, aZ, aW});

    morvaCorrectors(S, beta, mu, tol, alphaP, alphaD);

    // step
    alphaP *= 0.9995;
    alphaD *= 0.9995;
    _MakeStep(pt->x, dpRec.x, LogiWrk.l, nullptr, wl, alphaP);
    _MakeStep(pt->z, dpRec.z, LogiWrk.l, wl, wl, alphaD);
    if (wu) {
      _MakeStep(s, dpRec.s, LogiWrk.l, wu, wu, alphaP);
      _MakeStep(w, dpRec.w, LogiWrk.l, wu, wu, alphaD);
    }
    daxpyVector(dpRec.y, pt->y, alphaD);

    if (iterLog) {
      if (Iter == 1) Cfprintf(out, " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic\n");
      Cfprintf(out, "%3d %11.4e %11.4e   %5.2e  %5.2e  %9.2e %9.2e %9.2e\n", Iter, pobj, dobj, alphaP, alphaD,
               rho, nxib, nxic);
    }
  }

  // ---- exit ----
  if (writeBack) {
    if (shiftL.v) daxpyVectorWhere(shiftL.v, pt->x, 1.0, where_shift.l);
    CopyVector(pt->x, Prob->x);
    CopyVector(pt->y, Prob->y);
  }
  // The reported objectives are those of the caller's problem: they include
  // the constant of the lower-bound shift.
  if (!kAdded) {
    pobj += K;
    dobj += K;
  }
  res->pobj = pobj;
  res->dobj = dobj;
  res->status = status;
  res->iter = Iter - 1;
  res->rel_gap = rho;
  return result.release();
}
