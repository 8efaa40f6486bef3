// Records of the primal-dual interior point solver: problem, point,
// factorization context, options, print levels and result with its status
// values; the owning pointers of these records; the formatted output helper of
// the solver.
//
// The QP handled by one solve:
//   minimise   cᵀx + ½ xᵀQx
//   subject to Ax = b,  l ≤ x ≤ u
// A lower bound ≤ -1e20 means "no lower bound"; an upper bound ≥ 1e20 means
// "no upper bound".
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "ipm/GlobalOpt.h"
#include "vector/FreeWith.h"

namespace svmtarn {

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

// Everything needed to apply the inverse of the current augmented system.
// The vectors are borrowed.
struct InverseRep {
  Algebra* AlgAug = nullptr;
  Vector* theta = nullptr;    // primal scaling Θ
  Vector* pdregth = nullptr;  // primal proximal regularisation
  Vector* pdRegx = nullptr;   // dynamic regularisation, primal part
  Vector* pdRegy = nullptr;   // dynamic regularisation, dual part
  // Without the vector pdregth, the primal proximal regularisation of every
  // entry.
  double pdregthValue = 0.0;
};

InverseRep* NewInverseRep(Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy);
void FreeInverseRep(InverseRep* r);

// Per-call options: the solver's tuning record, read from the option file by
// NewMorvaOptions and adjusted by the caller before the solve.
//
// `certificate`, when set, measures the optimality of the point (x, y), given
// in the caller's variables (lower-bound shifts undone): the relative gap
// between the objective of a primal point and the bound of a feasible dual
// point built from it, NaN when it cannot tell. With STOP_RULE 2 the solve
// stops when it is below the tolerance.
struct MorvaOptions {
  std::unique_ptr<GlobalOpt> glopt;
  std::function<double(const Vector* x, const Vector* y)> certificate;
};

MorvaOptions* NewMorvaOptions();
// Frees glopt and the record; accepts an absent record.
void FreeMorvaOptions(MorvaOptions* o);

// Print levels. Level 1 asks for the per-iteration log and nothing else.
struct MorvaPrt {
  int level = 0;
  int iter_log = 0;  // per-iteration log of the iteration
};

MorvaPrt* NewMorvaPrt(int level);
void FreeMorvaPrt(MorvaPrt* prt);

// How a solve ended (the numeric values are those the program reports).
enum MorvaStatus : int {
  MorvaOptimal = 0,
  MorvaDualUnbounded = 1,    // dual unbounded / primal infeasible
  MorvaPrimalUnbounded = 2,  // primal unbounded / dual infeasible
  MorvaInconsistentBounds = 3,
  MorvaIterationLimit = 4,
  MorvaNearOptimal = 5,
  MorvaScalingFailure = 99,
};

// Result of a solve; allocated by the solver, owned by the caller.
struct MorvaResult {
  double pobj = 0.0;
  double dobj = 0.0;
  MorvaStatus status = MorvaOptimal;
  int iter = 0;
  double xib = 0.0;
  double xic = 0.0;
  double xiu = 0.0;
  double rel_gap = 0.0;
};

// Owning pointers of the solver records.
using PDProblemPtr = OwnedBy<PDProblem, FreePDProblem>;
using PDPointPtr = OwnedBy<PDPoint, FreePDPoint>;
using InverseRepPtr = OwnedBy<InverseRep, FreeInverseRep>;
using MorvaOptionsPtr = OwnedBy<MorvaOptions, FreeMorvaOptions>;
using MorvaPrtPtr = OwnedBy<MorvaPrt, FreeMorvaPrt>;
using MorvaResultPtr = std::unique_ptr<MorvaResult>;

// Formatted output to the solver's stream `out`: standard output goes to
// the caller's log as Info, standard error as Error, any other stream is
// written to, and a null `out` says nothing.
void Cfprintf(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace svmtarn
