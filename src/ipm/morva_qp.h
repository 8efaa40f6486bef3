// Primal-dual interior point solver for convex QPs
//   min cᵀx + ½xᵀQx  s.t.  Ax = b,  l ≤ x ≤ u
// with Mehrotra-type predictor, second-order and centrality correctors.
#pragma once

#include <cstdio>

#include "ipm/morva_util.h"

namespace svmtarn {

struct LogiVector;

// Solver entry point: solves `problem` with the tuning of `options` (the
// defaults when absent) and returns its result (never absent). Messages go to
// `out`. Every solve starts from a fresh state: nothing carries over from an
// earlier call. The problem's x and y receive the solution; its b, c and u are
// changed by the shift of non-zero lower bounds.
MorvaResultPtr morva(FILE* out, PDProblem* problem, MorvaOptions* options, MorvaPrt* prt);
// The iteration itself (morva calls it).
MorvaResultPtr morva_pr(FILE* out, PDProblem* problem, MorvaOptions* options, MorvaPrt* prt);

// ---- Newton direction kernels ---------------------------------------------

// Residuals xib = b - Ax, xic = c + Qx - Aᵀy - z (+ w on where_u),
// xiu = u - x - s on where_u (0 elsewhere); their ∞-norms. A null xiu: its
// norm alone (the residual is not stored).
void CompPDRes(FILE* out, Algebra* A, Algebra* Q, Vector* b, Vector* c, Vector* u, PDPoint* pt, Vector* xib,
               Vector* xic, Vector* xiu, double* nxib, double* nxic, double* nxiu, LogiVector* where_u,
               MorvaPrt* prt);

// Scaling Θ = (z/x + w/s)⁻¹ (1e40 outside where_l); 0, or 99 when a
// denominator was too small. work1 and work2, when given, are two vectors of
// x's tree that it may overwrite (else it makes its own).
int DefTheta(FILE* out, Vector* x, Vector* s, Vector* z, Vector* w, Vector* theta, LogiVector* where_u,
             LogiVector* where_l, MorvaPrt* prt, Vector* work1 = nullptr, Vector* work2 = nullptr);

// Puts (Θ⁻¹ + R_p)⁻¹ into the augmented system and factorizes it with the
// regularisation and factorization settings of `opt`. `work`, when given, is
// a vector of theta's tree that it may overwrite (else it makes its own).
// Without the vector pdregth, R_p is pdregthValue on every entry.
void pdFactor(FILE* out, Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy,
              const GlobalOpt& opt, Vector* work = nullptr, double pdregthValue = 0.0);

// Solve with the current factorization and iterative refinement; returns the
// number of refinement passes. When the factorization bounds the residual of
// its solve far below the refinement level (Algebra::solve_residual), the
// residual is not formed and the one solve is returned (1 pass).
int IterRefSolveNew(FILE* out, InverseRep* inv, int* status, Vector* rhs_x, Vector* rhs_y, Vector* sol,
                    Vector* dx, Vector* dy, MorvaPrt* prt, Vector* saveX, Vector* saveY, double tol);

// Step ratios aX, aZ, aS, aW (1e20 when not limited).
void MaxStep(FILE* out, PDPoint* pt, PDPoint* dir, double* aX, double* aZ, double* aS, double* aW, Algebra* A,
             LogiVector* where_u, LogiVector* where_l, Vector* wrk, MorvaPrt* prt);

// Smallest |value/direction| over negative direction entries (in mask); 1e30
// when there is none.
void MaxStepRatio(Vector* value, Vector* dir, Vector* wrk, LogiVector* lwrk, LogiVector* mask, double* ratio);

// MaxStepRatio of each of the K (at most 9) trial directions d1 + ω_k d2,
// from one read of value, d1 and d2: ratio[k] for omega[k].
void MaxStepRatiosWeighted(Vector* value, Vector* d1, Vector* d2, const double* omega, int K,
                           LogiVector* mask, double* ratio);

// value += alpha·direction (on stepMask), then entries < 1e-14 (in clampMask)
// are set to 1e-14.
void MakeStepClamped(Vector* value, Vector* dir, LogiVector* lwrk, LogiVector* stepMask,
                     LogiVector* clampMask, double alpha);

}  // namespace svmtarn
