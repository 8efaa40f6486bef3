// Constructors and destructors of the solver records.
#include "ipm/morva_util.h"

#include <cstdarg>

#include "algebra/Algebra.h"
#include "util/log.h"
#include "util/textformat.h"
#include "vector/Vector.h"

namespace svmtarn {

// The null test comes before any formatting, so a call without a stream costs almost nothing.
void Cfprintf(FILE* out, const char* format, ...) {
  if (!out) return;
  va_list args;
  va_start(args, format);
  if (out != stdout && out != stderr) {
    std::vfprintf(out, format, args);
    va_end(args);
    return;
  }
  // The standard streams stand for the caller's log: standard output for
  // the iteration log, standard error for failure reports.
  const std::string text = formatTextV(format, args);
  // Both paths past va_start close the argument list once; here the text is already built, so
  // logging needs no arguments.
  va_end(args);
  logText(out == stdout ? LogLevel::Info : LogLevel::Error, text);
}

// Stores the pointers as given, and FreePDProblem later releases them with the record. s and w
// keep their null defaults until someone assigns them.
PDProblem* NewPDProblem(Algebra* AlgAug, Vector* b, Vector* c, Vector* u, Vector* x, Vector* y, Vector* z) {
  auto P = std::make_unique<PDProblem>();
  P->AlgAug = AlgAug;
  P->b = b;
  P->c = c;
  P->u = u;
  P->x = x;
  P->y = y;
  P->z = z;
  P->l = nullptr;
  P->set_by_constr = 1;
  return P.release();
}

PDPoint* NewPDPoint(Vector* x, Vector* y, Vector* z, Vector* s, Vector* w, Vector* xy) {
  auto p = std::make_unique<PDPoint>();
  p->x = x;
  p->y = y;
  p->z = z;
  p->s = s;
  p->w = w;
  p->xy = xy;
  return p.release();
}

void FreePDProblem(PDProblem* P) {
  if (!P) return;
  // Deletes the record itself on return, so the fields read below stay valid until the last vector
  // is released.
  std::unique_ptr<PDProblem> owned(P);
  if (P->AlgAug) FreeAlgebraAlg(P->AlgAug);
  FreeVector(P->b);
  FreeVector(P->c);
  FreeVector(P->u);
  FreeVector(P->x);
  FreeVector(P->y);
  FreeVector(P->z);
  if (P->s) FreeVector(P->s);
  if (P->w) FreeVector(P->w);
  if (P->l) FreeVector(P->l);
}

void FreePDPoint(PDPoint* p) {
  if (!p) return;
  std::unique_ptr<PDPoint> owned(p);
  // x and y are the parts of xy when it is present, so keep their release ahead of it.
  FreeVector(p->x);
  FreeVector(p->y);
  FreeVector(p->z);
  if (p->s) FreeVector(p->s);
  if (p->w) FreeVector(p->w);
  if (p->xy) FreeVector(p->xy);
}

// pdregthValue stays 0.0 here; a caller passing a null pdregth sets it afterwards if it wants
// regularisation.
InverseRep* NewInverseRep(Algebra* AlgAug, Vector* theta, Vector* pdregth, Vector* pdRegx, Vector* pdRegy) {
  auto r = std::make_unique<InverseRep>();
  r->AlgAug = AlgAug;
  r->theta = theta;
  r->pdregth = pdregth;
  r->pdRegx = pdRegx;
  r->pdRegy = pdRegy;
  return r.release();
}

// Deletes the record alone, since its algebra and vectors are borrowed.
void FreeInverseRep(InverseRep* r) { std::unique_ptr<InverseRep> owned(r); }

MorvaOptions* NewMorvaOptions() {
  auto o = std::make_unique<MorvaOptions>();
  o->glopt = std::make_unique<GlobalOpt>();
  return o.release();
}

// The record's unique_ptr member takes glopt with it.
void FreeMorvaOptions(MorvaOptions* o) { std::unique_ptr<MorvaOptions> owned(o); }

MorvaPrt* NewMorvaPrt(int level) {
  auto p = std::make_unique<MorvaPrt>();
  p->level = level;
  // Levels 1 and 3 both give 1; level 0 or a negative one gives 0.
  p->iter_log = level >= 1 ? 1 : 0;
  return p.release();
}

void FreeMorvaPrt(MorvaPrt* prt) { std::unique_ptr<MorvaPrt> owned(prt); }

}  // namespace svmtarn
