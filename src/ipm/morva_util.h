// Records of the primal-dual interior point solver: problem, point,
// factorization context, options, print levels and result; the solver's
// process-wide state; the formatted output helper of the solver.
//
// The QP handled by one solve:
//   minimise   cᵀx + ½ xᵀQx
//   subject to Ax = b,  l ≤ x ≤ u
// A lower bound ≤ -1e20 means "no lower bound"; an upper bound ≥ 1e20 means
// "no upper bound".
#pragma once

#include <cstdio>
#include <memory>

#include "ipm/GlobalOpt.h"

struct Vector;
struct Algebra;

// Problem record. The vectors belong to the record and are released by
// FreePDProblem; AlgAug is the augmented system [-Q-Θ⁻¹ Aᵀ; A 0] whose
// AugSystem record gives A and Q.
struct PDProblem {
  Algebra* AlgAug = nullptr;
  Vector* b = nullptr;  // dual space (A's Trow)
  Vector* c = nullptr;  // primal space (A's Tcol)
  Vector* u = nullptr;  // primal space
  Vector* l = nullptr;  // primal space, optional (absent: all lower bounds 0)
  Vector* x = nullptr;  // primal space: work vector, solution on return
  Vector* y = nullptr;  // dual space: work vector, solution on return
  Vector* z = nullptr;  // primal space: dual slacks of the lower bounds
  Vector* s = nullptr;  // primal space, optional: primal slacks of the upper bounds
  Vector* w = nullptr;  // primal space, optional: dual slacks of the upper bounds
  int set_by_constr = 0;
};

PDProblem* NewPDProblem(Algebra* AlgAug, Vector* b, Vector* c, Vector* u, Vector* x, Vector* y, Vector* z);
// Frees AlgAug (FreeAlgebraAlg), b, c, u, x, y, z, and s, w, l when present.
void FreePDProblem(PDProblem* P);

// Primal-dual point (x, y, z, s, w); also used for directions. s and w are
// absent without upper bounds; xy is an optional augmented-space vector whose
// primal and dual parts are x and y.
struct PDPoint {
  Vector* x = nullptr;
  Vector* y = nullptr;
  Vector* z = nullptr;
  Vector* s = nullptr;
  Vector* w = nullptr;
  Vector* xy = nullptr;
};

PDPoint* NewPDPoint(Vector* x, Vector* y, Vector* z, Vector* s, Vector* w, Vector* xy);
// Frees x, y, z and, when present, s, w and xy (x and y before xy), then the record.
void FreePDPoint(PDPoint* p);
// Releases only the record; its vectors are owned elsewhere.
void FreePDPointRecord(PDPoint* p);

// Everything needed to apply the inverse of the current augmented system.
// The vectors are borrowed.
struct InverseRep {
  Algebra* AlgAug = nullptr;
  Vector* theta = nullptr;    // primal scaling Θ
  Vector* pdregth = nullptr;  // primal proximal regularisation
  Vector* pdRegx = nullptr;   // dynamic regularisation, primal part
  Vector* pdRegy = nullptr;   // dynamic regularisation, dual part
};

InverseRep* NewInverseRep(Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy);
void FreeInverseRep(InverseRep* r);

// Per-call options; glopt is a fresh record read from the option file.
struct MorvaOptions {
  std::unique_ptr<GlobalOpt> glopt;
};

MorvaOptions* NewMorvaOptions();
// Frees glopt and the record; accepts an absent record. When the global
// glopt pointed to this record's options it is reset to the defaults record.
void FreeMorvaOptions(MorvaOptions* o);

// Print levels. Level 1 asks for the per-iteration log and nothing else.
struct MorvaPrt {
  int level = 0;
  int iter_log = 0;  // per-iteration log of the iteration
};

MorvaPrt* NewMorvaPrt(int level);
void FreeMorvaPrt(MorvaPrt* prt);

// Result of a solve; allocated by the solver, owned by the caller.
struct MorvaResult {
  double pobj = 0.0;
  double dobj = 0.0;
  int status = 0;  // 0 optimal, 1 dual unbounded / primal infeasible,
                   // 2 primal unbounded / dual infeasible, 3 inconsistent bounds,
                   // 4 iteration limit, 5 near-optimal, 99 scaling failure
  int iter = 0;
  double xib = 0.0;
  double xic = 0.0;
  double xiu = 0.0;
  double rel_gap = 0.0;
};

void FreeMorvaResult(MorvaResult* r);

// Process-wide solver state.
extern double pushVarFact;  // reset to 1.0 at the start of every solve
extern int Iter;            // interior point iteration
extern int MinIter;         // corrector pass within an iteration
extern int MinMinIter;      // refinement step

// Formatted output to the solver's stream `out`.
void Cfprintf(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
