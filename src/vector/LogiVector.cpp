/*
 * Builds masks over the local == 1 nodes of a tree and applies vector operations only at the
 * entries where a mask is nonzero. A mask starts as all zeros from NewLogiVector, gets its values
 * from a threshold test on a vector or from other masks, and is then passed to the Where
 * functions. Each operation hands a tree check and a loop over dense blocks to Walk, WalkSum or
 * WalkExtreme. The masked loops go through forChunks, chunkedSum or chunkedExtreme, so a large
 * block may be shared between threads. The is_zero marks of vectors are cleared here but never
 * set.
 */
#include "vector/LogiVector.h"

#include <cmath>
#include <memory>
#include <new>

#include "util/parutil.h"
#include "util/threads.h"
#include "vector/VectorWalk.h"

namespace svmtarn {

using vecwalk::AddRecord;
using vecwalk::Covers;
using vecwalk::Extreme;
using vecwalk::Walk;
using vecwalk::WalkExtreme;
using vecwalk::WalkSum;

namespace {

// Condition texts handed to Covers with the length a block must have. The x block sets the loop
// length in the functions that use them, so the other blocks may be longer but not shorter.
constexpr const char* kCoverY = "y_dense->dim >= x_dense->dim";
constexpr const char* kCoverZ = "z_dense->dim >= x_dense->dim";
constexpr const char* kCoverW = "w_dense->dim >= x_dense->dim";
constexpr const char* kCoverL = "l_dense->dim >= x_dense->dim";

// Descends from n through every son until it meets a node with local == 1, adding a record for
// each node on the way. Only the local == 1 node gets a dense block; the nodes above it carry a
// record alone.
void BuildRecords(LogiVector* handle, Tree* n) {
  LogiVector* r = AddRecord(handle, n);
  if (n->local != 1) {
    for (int k = 0; k < n->nb_sons; ++k) BuildRecords(handle, n->sons[k]);
    return;
  }
  // The block covers the half-open range [begin, end) of the node: begin 10 and end 25 give 15
  // entries. The name must not be null, or NewDenseLogiVector would return null instead of a
  // block.
  r->dense = NewDenseLogiVector(n->end - n->begin, "_");
  if (n->nb_sons > 0) {
    Tree* node = n->sons[0];
    AddRecord(handle, node);
    TARN_CHECK((node->local == 0) && (node->above != nullptr),
               "(node->local == 0) && (node->above != ((void *)0))");
    vecwalk::BuggyCodeFailure("LogiVector", __LINE__);
  }
}

// Accepts the three trees when all of them have an `above` node or none has; a mix fails with the
// condition's text.
void CheckAbove3(const Tree* Tx, const Tree* Ty, const Tree* Tl) {
  TARN_CHECK(vecwalk::SameAbove3(Tx, Ty, Tl),
             "(Tx->above && Ty->above && Tl->above) || (!Tx->above && !Ty->above && !Tl->above)");
}

}  // namespace

// ---------------------------------------------------------------- lifetime

DenseLogiVector* NewDenseLogiVector(int dim, const char* name) {
  auto V = std::make_unique<DenseLogiVector>();
  bool allocated = dim >= 0;
  if (allocated) {
    try {
      // An empty block still gets one element, so that elts is never null and FreeDenseLogiVector
      // accepts it.
      V->mem.assign(static_cast<size_t>(dim > 0 ? dim : 1), 0);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) tarnVectorFailure("V->elts", "LogiVector", __LINE__);
  if (!name) {
    tarnVectorErrorLine("V->name", "LogiVector", __LINE__);
    return nullptr;
  }
  V->name_mem = name;
  V->dim = dim;
  V->own_mem = 1;
  V->elts = V->mem.data();
  // Both elts and name point into storage of the record itself, so mem and name_mem must not be
  // resized or reassigned afterwards.
  V->name = V->name_mem.c_str();
  return V.release();
}

// Deleting the record releases the values only when they live in its own mem; a record with
// own_mem 0 may have null elts or name and still be freed.
void FreeDenseLogiVector(DenseLogiVector* D) {
  if (!D || (D->own_mem != 0 && (!D->elts || !D->name)))
    tarnVectorFailure("V->elts_or_V->name", "LogiVector", __LINE__);
  std::unique_ptr<DenseLogiVector> owned(D);
}

LogiVector* NewLogiVector(Tree* T) {
  TARN_CHECK(T && T->nb_nodes > 0, "T && T->nb_nodes > 0");
  auto l = vecwalk::NewHandle<LogiVector>(T);
  // A node that is not local but has an `above` is replaced by that node, so the records start
  // there. A local node is its own start and yields a single dense block.
  Tree* start = (T->local != 1 && T->above) ? T->above : T;
  BuildRecords(l.get(), start);
  return l.release();
}

void FreeLogiVector(LogiVector* l) {
  // The tree is read here through the handle, so it must still exist when its masks are freed.
  const Tree* T = l ? l->node : nullptr;
  TARN_CHECK(T && T->nb_nodes > 0, "T && T->nb_nodes > 0");
  // Dense blocks are raw pointers that the records do not free by themselves, so they go first,
  // before the handle that holds the records is deleted.
  for (auto& rec : l->records_mem) {
    if (rec->dense) FreeDenseLogiVector(rec->dense);
    rec->dense = nullptr;
  }
  std::unique_ptr<LogiVector> owned(l);
}

// ---------------------------------------------------------------- logic

void SetLogiVectorFromVector(LogiVector* l, const Vector* v, double t) {
  Walk(
      vecwalk::NoCheck,
      [t](const DenseVector* vd, DenseLogiVector* ld) {
        const int v_dim = vd->dim, l_dim = ld->dim;
        TARN_CHECK(v_dim == l_dim, "v_dim == l_dim");
        const double* ve = vd->elts;
        int16_t* le = ld->elts;
        for (int i = 0; i < v_dim; ++i) le[i] = ve[i] < t ? 1 : 0;
      },
      v, l);
}

// Marks the entries strictly above t, so (1, 2, 3) with t = 2 gives (0, 0, 1). This is not the
// complement of SetLogiVectorFromVector: an entry equal to t is in neither mask.
void SetLogiVectorFromVectorGr(LogiVector* l, const Vector* v, double t) {
  Walk(
      vecwalk::NoCheck,
      [t](const DenseVector* vd, DenseLogiVector* ld) {
        const int v_dim = vd->dim, l_dim = ld->dim;
        TARN_CHECK(v_dim == l_dim, "v_dim == l_dim");
        const double* ve = vd->elts;
        int16_t* le = ld->elts;
        for (int i = 0; i < v_dim; ++i) le[i] = ve[i] > t ? 1 : 0;
      },
      v, l);
}

namespace {
// Same rule as CheckAbove3, kept apart so that a failure names the mask operands l1, l2 and l3.
void CheckLogi3(const Tree* Tl1, const Tree* Tl2, const Tree* Tl3) {
  TARN_CHECK(vecwalk::SameAbove3(Tl1, Tl2, Tl3),
             "(Tl1->above && Tl2->above && Tl3->above) || (!Tl1->above && !Tl2->above && "
             "!Tl3->above)");
}
}  // namespace

void AndLogiVector(LogiVector* l1, const LogiVector* l2, const LogiVector* l3) {
  Walk(
      CheckLogi3,
      [](DenseLogiVector* a, const DenseLogiVector* b, const DenseLogiVector* c) {
        const int n = a->dim;
        Covers(b, n, "l2_dense->dim >= l1_dense->dim");
        Covers(c, n, "l3_dense->dim >= l1_dense->dim");
        // Any nonzero input counts as set, and the result is normalised to 0 or 1. Entry i depends
        // only on entry i of the inputs, so l1 may also be one of the operands.
        for (int i = 0; i < n; ++i) a->elts[i] = (b->elts[i] && c->elts[i]) ? 1 : 0;
      },
      l1, l2, l3);
}

void OrLogiVector(LogiVector* l1, const LogiVector* l2, const LogiVector* l3) {
  Walk(
      CheckLogi3,
      [](DenseLogiVector* a, const DenseLogiVector* b, const DenseLogiVector* c) {
        const int n = a->dim;
        Covers(b, n, "l2_dense->dim >= l1_dense->dim");
        Covers(c, n, "l3_dense->dim >= l1_dense->dim");
        for (int i = 0; i < n; ++i) a->elts[i] = (b->elts[i] || c->elts[i]) ? 1 : 0;
      },
      l1, l2, l3);
}

// The source comes first and the destination second, the reverse of AndLogiVector and
// OrLogiVector. Values are copied as they are, without normalising to 0 or 1, and entries of l2
// past the length of l1 keep their values.
void CopyLogiVector(const LogiVector* l1, LogiVector* l2) {
  Walk(
      [](const Tree* Tl1, const Tree* Tl2) {
        TARN_CHECK(vecwalk::SameAbove2(Tl1, Tl2),
                   "(Tl1->above && Tl2->above) || (!Tl1->above && !Tl2->above)");
      },
      [](const DenseLogiVector* a, DenseLogiVector* b) {
        const int n = a->dim;
        Covers(b, n, "l2_dense->dim >= l1_dense->dim");
        for (int i = 0; i < n; ++i) b->elts[i] = a->elts[i];
      },
      l1, l2);
}

int CountLogiVector(const LogiVector* l) {
  return WalkSum<int>(
      vecwalk::NoCheck,
      [](const DenseLogiVector* d) {
        int count = 0;
        // Counts entries instead of adding their values, so a mask value other than 0 or 1 still
        // counts once.
        for (int i = 0; i < d->dim; ++i) count += d->elts[i] != 0 ? 1 : 0;
        return count;
      },
      l);
}

// ---------------------------------------------------------------- masked operations

void SetVectorToDoubleWhere(Vector* x, double a, const LogiVector* l) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(ld, n, kCoverL);
        double* xe = xd->elts;
        const int16_t* le = ld->elts;
        // With the default weight of 1 the chunks go to several threads only from 524288 entries
        // on: a block of 100000 entries has 13 chunks but stays on the calling thread. Each entry
        // belongs to one chunk, so the writes need no lock.
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i]) xe[i] = a;
        });
        // Cleared whatever a and the mask are: 0 only means that the block is not known to be
        // zero, so it is right even if nothing was written.
        xd->is_zero = 0;
      },
      x, l);
}

void CopyVectorWhere(const Vector* x, Vector* y, const LogiVector* l) {
  Walk(
      [](const Tree* Tx, const Tree* Ty, const Tree* Tl) {
        // The checked condition contradicts the branch that leads to it, so reaching it means
        // failure; the branch only picks which text is reported. A mask with an `above` passes
        // when neither x nor y has one.
        if (!Tx->above && Ty->above) TARN_CHECK(Tx->above && Tl->above, "Tx->above && Tl->above");
        if (Tx->above && (!Ty->above || !Tl->above))
          TARN_CHECK(Ty->above && Tl->above, "Ty->above && Tl->above");
      },
      [](const DenseVector* xd, DenseVector* yd, const DenseLogiVector* ld) {
        // Here x and y must have equal lengths; only the mask may be longer.
        TARN_CHECK(xd->dim == yd->dim, "x_dense->dim == y_dense->dim");
        const int n = xd->dim;
        Covers(ld, n, kCoverL);
        const double* xe = xd->elts;
        double* ye = yd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i]) ye[i] = xe[i];
        });
        // When x is known to be zero, only zeros were copied, so a y marked as zero still deserves
        // its mark and keeps it.
        if (xd->is_zero == 0) yd->is_zero = 0;
      },
      x, y, l);
}

// Adds a * x_i to y_i where the mask is set; other entries of y keep their values. Unlike
// CopyVectorWhere, y may be longer than x, and its extra entries are not touched.
void daxpyVectorWhere(const Vector* x, Vector* y, double a, const LogiVector* l) {
  Walk(
      CheckAbove3,
      [a](const DenseVector* xd, DenseVector* yd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(ld, n, kCoverL);
        const double* xe = xd->elts;
        double* ye = yd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i]) ye[i] += a * xe[i];
        });
        if (xd->is_zero == 0) yd->is_zero = 0;
      },
      x, y, l);
}

// Overwrites x_i with a * y_i + b * z_i where the mask is set; the old x_i does not enter. With a
// = 2, b = -1, y_i = 3 and z_i = 4 the entry becomes 2.
void daypbzVectorWhere(Vector* x, const Vector* y, const Vector* z, double a, double b, const LogiVector* l) {
  Walk(
      [](const Tree* Tx, const Tree* Ty, const Tree* Tz, const Tree* Tl) {
        TARN_CHECK(vecwalk::SameAbove4(Tx, Ty, Tz, Tl),
                   "(Tx->above && Ty->above && Tz->above && Tl->above) || (!Tx->above && "
                   "!Ty->above && !Tz->above && !Tl->above)");
      },
      [a, b](DenseVector* xd, const DenseVector* yd, const DenseVector* zd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(zd, n, kCoverZ);
        Covers(ld, n, kCoverL);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i]) xe[i] = a * ye[i] + b * ze[i];
        });
        // Only if both y and z are known to be zero are the written values zeros, so one unmarked
        // operand is enough to clear the mark of x.
        if (yd->is_zero == 0 || zd->is_zero == 0) xd->is_zero = 0;
      },
      x, y, z, l);
}

// Raises x_i to y_i where the mask is set and y_i is larger: x = (1, 5) and y = (4, 2) under a
// full mask give (4, 5). A NaN in y fails the comparison and leaves x_i as it was.
void MaxVectorWhere(Vector* x, const Vector* y, const LogiVector* l) {
  Walk(
      CheckAbove3,
      [](DenseVector* xd, const DenseVector* yd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(ld, n, kCoverL);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i] && ye[i] > xe[i]) xe[i] = ye[i];
        });
        if (yd->is_zero == 0) xd->is_zero = 0;
      },
      x, y, l);
}

namespace {
// Where l is set: x_i *= f(y_i); without f, x_i *= y_i (Divide: x_i /= y_i).
template <bool Divide>
void kroneckProdWhere(Vector* x, const Vector* y, double (*f)(double), const LogiVector* l) {
  Walk(
      vecwalk::NoCheck,
      [f](DenseVector* xd, const DenseVector* yd, const DenseLogiVector* ld) {
        const int x_dim = xd->dim, y_dim = yd->dim, l_dim = ld->dim;
        TARN_CHECK(x_dim == y_dim, "x_dim == y_dim");
        TARN_CHECK(x_dim == l_dim, "x_dim == l_dim");
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const int16_t* le = ld->elts;
        // A non-null f takes precedence over Divide. It may be called from several threads at once
        // on a large block, so it must not depend on unguarded shared state or on the order of the
        // entries.
        if (f) {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] = xe[i] * f(ye[i]);
          });
        } else if constexpr (Divide) {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] = xe[i] / ye[i];
          });
        } else {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] = xe[i] * ye[i];
          });
        }
      },
      x, y, l);
}
}  // namespace

void KroneckProdVectorWhere(Vector* x, const Vector* y, double (*f)(double), const LogiVector* l) {
  kroneckProdWhere<false>(x, y, f, l);
}

// Division happens only when f is null. A caller that passes f gets x_i * f(y_i), and so has to
// put the inversion into f itself.
void InvKroneckProdVectorWhere(Vector* x, const Vector* y, double (*f)(double), const LogiVector* l) {
  kroneckProdWhere<true>(x, y, f, l);
}

// Adds a * y_i * z_i to x_i where the mask is set. The lengths of x, y and l must be equal, while
// z may be longer.
void daxpyKroneckProdVectorWhere(Vector* x, const Vector* y, const Vector* z, double a, const LogiVector* l) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd, const DenseVector* yd, const DenseVector* zd, const DenseLogiVector* ld) {
        const int x_dim = xd->dim, y_dim = yd->dim, l_dim = ld->dim;
        TARN_CHECK(x_dim == y_dim, "x_dim == y_dim");
        TARN_CHECK(x_dim == l_dim, "x_dim == l_dim");
        Covers(zd, x_dim, kCoverZ);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        const int16_t* le = ld->elts;
        // The branches for 1 and -1 save a multiplication per entry; the exact comparison is
        // enough, since a value merely close to them takes the general branch.
        if (a == 1.0) {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] += ye[i] * ze[i];
          });
        } else if (a == -1.0) {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] -= ye[i] * ze[i];
          });
        } else {
          forChunks(x_dim, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i)
              if (le[i]) xe[i] += a * ye[i] * ze[i];
          });
        }
        // One factor known to be zero makes every added product zero, so the mark of x is cleared
        // only when neither factor is marked.
        if (yd->is_zero == 0 && zd->is_zero == 0) xd->is_zero = 0;
      },
      x, y, z, l);
}

void daxpyInvKroneckProdVectorWhere(Vector* x, const Vector* y, const Vector* z, double a,
                                    const LogiVector* l) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd, const DenseVector* yd, const DenseVector* zd, const DenseLogiVector* ld) {
        const int x_dim = xd->dim, l_dim = ld->dim;
        double* xe = xd->elts;
        const int16_t* le = ld->elts;
        // Without a y block the numerator is 1, so the update becomes a / z_i: a = 0.5 and z_i = 4
        // add 0.125. The division has no guard, so z_i must be nonzero wherever the mask is set.
        if (yd) {
          const int y_dim = yd->dim;
          TARN_CHECK(x_dim == y_dim, "x_dim == y_dim");
          TARN_CHECK(x_dim == l_dim, "x_dim == l_dim");
          Covers(zd, x_dim, kCoverZ);
          const double* ye = yd->elts;
          const double* ze = zd->elts;
          if (a == 1.0) {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] += ye[i] / ze[i];
            });
          } else if (a == -1.0) {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] -= ye[i] / ze[i];
            });
          } else {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] += a * ye[i] / ze[i];
            });
          }
          if (yd->is_zero == 0 && zd->is_zero == 0) xd->is_zero = 0;
        } else {
          TARN_CHECK(x_dim == l_dim, "x_dim == l_dim");
          Covers(zd, x_dim, kCoverZ);
          const double* ze = zd->elts;
          if (a == 1.0) {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] += 1.0 / ze[i];
            });
          } else if (a == -1.0) {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] -= 1.0 / ze[i];
            });
          } else {
            forChunks(x_dim, [&](int lo, int hi) {
              for (int i = lo; i < hi; ++i)
                if (le[i]) xe[i] += a / ze[i];
            });
          }
          if (zd->is_zero == 0) xd->is_zero = 0;
        }
      },
      x, y, z, l);
}

// Lifts products x_i * y_i that lie below a up to a, changing only the smaller member of the pair.
// With a = 1, x_i = 0.1 and y_i = 2 the product is 0.2, so x_i becomes 1 / 2 = 0.5 and y_i stays.
void BalanceKronProdVectorWhere(Vector* x, Vector* y, double a, const LogiVector* l) {
  Walk(
      [](const Tree* Tx, const Tree* Ty, const Tree*) {
        TARN_CHECK(vecwalk::SameAbove2(Tx, Ty), "(Tx->above && Ty->above) || (!Tx->above && !Ty->above)");
      },
      [a](DenseVector* xd, DenseVector* yd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(ld, n, kCoverL);
        double* xe = xd->elts;
        double* ye = yd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) {
            if (le[i] && xe[i] * ye[i] < a) {
              // The larger member is the divisor, so a pair of one zero and one positive value
              // still gets a finite result; on a tie x changes.
              if (xe[i] <= ye[i])
                xe[i] = a / ye[i];
              else
                ye[i] = a / xe[i];
            }
          }
        });
      },
      x, y, l);
}

// Replaces x_i by f(x_i) where the mask is set. f is required here, unlike in the Kronecker
// functions, where null selects the plain product or quotient.
void FuncVectorWhere(Vector* x, double (*f)(double), const LogiVector* l) {
  TARN_CHECK(f, "f");
  Walk(
      vecwalk::NoCheck,
      [f](DenseVector* xd, const DenseLogiVector* ld) {
        const int n = xd->dim;
        Covers(ld, n, kCoverL);
        double* xe = xd->elts;
        const int16_t* le = ld->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (le[i]) xe[i] = f(xe[i]);
        });
      },
      x, l);
}

// ---------------------------------------------------------------- masked reductions

double ddotVectorParWhere(const Vector* x, const Vector* y, const LogiVector* l) {
  // Only the trees of x and y are handed to DotAbove; the mask's tree takes no part in this check.
  return WalkSum<double>([](const Tree* Tx, const Tree* Ty, const Tree*) { vecwalk::DotAbove(Tx, Ty); },
                         [](const DenseVector* xd, const DenseVector* yd, const DenseLogiVector* ld) {
                           const int n = xd->dim;
                           Covers(yd, n, kCoverY);
                           Covers(ld, n, kCoverL);
                           const double* xe = xd->elts;
                           const double* ye = yd->elts;
                           const int16_t* le = ld->elts;
                           // The chunks depend on the length alone and their sums are added in
                           // order, so rounding in a block's sum does not vary with the thread
                           // count. A block of 20000 entries is summed as 8192, 8192 and 3616.
                           return chunkedSum(n, [&](int lo, int hi) {
                             double sum = 0.0;
                             for (int i = lo; i < hi; ++i)
                               if (le[i]) sum += xe[i] * ye[i];
                             return sum;
                           });
                         },
                         x, y, l);
}

// Computes the masked product of x + a * z and y + b * w without storing either sum, so all four
// vectors stay unchanged. With x_i = 1, z_i = 2, a = 0.5, y_i = 3, w_i = -2 and b = 1 the entry
// adds 2 * 1 = 2.
double ddotLinCombParWhere(const Vector* x, const Vector* y, const Vector* z, const Vector* w, double a,
                           double b, const LogiVector* l) {
  return WalkSum<double>([](const Tree* Tx, const Tree* Ty, const Tree*, const Tree*,
                            const Tree*) { vecwalk::DotAbove(Tx, Ty); },
                         [a, b](const DenseVector* xd, const DenseVector* yd, const DenseVector* zd,
                                const DenseVector* wd, const DenseLogiVector* ld) {
                           const int n = xd->dim;
                           Covers(yd, n, kCoverY);
                           Covers(zd, n, kCoverZ);
                           Covers(wd, n, kCoverW);
                           Covers(ld, n, kCoverL);
                           const double* xe = xd->elts;
                           const double* ye = yd->elts;
                           const double* ze = zd->elts;
                           const double* we = wd->elts;
                           const int16_t* le = ld->elts;
                           return chunkedSum(n, [&](int lo, int hi) {
                             double sum = 0.0;
                             for (int i = lo; i < hi; ++i)
                               if (le[i]) sum += (xe[i] + a * ze[i]) * (ye[i] + b * we[i]);
                             return sum;
                           });
                         },
                         x, y, z, w, l);
}

void InfNormVectorWhere(const Vector* x, double* norm, int* position, const LogiVector* l) {
  // The start value -1 lies below every absolute value, so a selected zero entry still wins over
  // it. A block without selected entries yields -1 at position 0, which tells it apart from a
  // block of zeros.
  Extreme e = WalkExtreme(
      -1.0, [](double c, double best) { return c > best; },
      [](const DenseVector* xd, const DenseLogiVector* ld) {
        Covers(ld, xd->dim, kCoverL);
        return chunkedExtreme(
            xd->dim, Extreme{-1.0, 0}, [](const Extreme& c, const Extreme& b) { return c.value > b.value; },
            [&](int lo, int hi) {
              Extreme best{-1.0, 0};
              for (int i = lo; i < hi; ++i) {
                const double v = std::fabs(xd->elts[i]);
                // The strict comparison keeps the first of equal magnitudes: (-3, 2, 3) under a
                // full mask gives 3 at position 0. The position counts from the start of the
                // block, not of the chunk.
                if (ld->elts[i] && v > best.value) best = {v, i};
              }
              return best;
            });
      },
      x, l);
  *norm = e.value;
  *position = e.position;
}

void MinInfNormVectorWhere(const Vector* x, double* value, int* position, const LogiVector* l) {
  // 1e30 stands for nothing found: a block with no selected entry yields it at position 0, and a
  // magnitude of 1e30 or more is never chosen. The outer and the inner search must use the same
  // start value and comparison.
  Extreme e = WalkExtreme(
      1e30, [](double c, double best) { return c < best; },
      [](const DenseVector* xd, const DenseLogiVector* ld) {
        Covers(ld, xd->dim, kCoverL);
        return chunkedExtreme(
            xd->dim, Extreme{1e30, 0}, [](const Extreme& c, const Extreme& b) { return c.value < b.value; },
            [&](int lo, int hi) {
              Extreme best{1e30, 0};
              for (int i = lo; i < hi; ++i) {
                const double v = std::fabs(xd->elts[i]);
                if (ld->elts[i] && v < best.value) best = {v, i};
              }
              return best;
            });
      },
      x, l);
  *value = e.value;
  *position = e.position;
}

// Compares signed values, where MinInfNormVectorWhere compares magnitudes: for (1, -4) under a
// full mask this finds -4 at position 1, the other 1 at position 0.
void MinCompVectorWhere(const Vector* x, double* value, int* position, const LogiVector* l) {
  Extreme e = WalkExtreme(
      1e30, [](double c, double best) { return c < best; },
      [](const DenseVector* xd, const DenseLogiVector* ld) {
        Covers(ld, xd->dim, kCoverL);
        return chunkedExtreme(
            xd->dim, Extreme{1e30, 0}, [](const Extreme& c, const Extreme& b) { return c.value < b.value; },
            [&](int lo, int hi) {
              Extreme best{1e30, 0};
              for (int i = lo; i < hi; ++i)
                if (ld->elts[i] && xd->elts[i] < best.value) best = {xd->elts[i], i};
              return best;
            });
      },
      x, l);
  *value = e.value;
  *position = e.position;
}

// ---------------------------------------------------------------- masked corrector

void CentricCorrVectorWhere(const Vector* s, const Vector* ds, const Vector* w, const Vector* dw, Vector* sw,
                            Vector* rhs, double mu, double alpha_x, double alpha_z, const LogiVector* l) {
  Walk(
      [](const Tree* Ts, const Tree*, const Tree* Tw, const Tree*, const Tree* Tsw, const Tree* Trhs,
         const Tree*) {
        TARN_CHECK(vecwalk::SameAbove4(Ts, Tw, Tsw, Trhs),
                   "(Ts->above && Tw->above && Tsw->above && Trhs->above) || (!Ts->above && "
                   "!Tw->above && !Tsw->above && !Trhs->above)");
      },
      [=](const DenseVector* sd, const DenseVector* dsd, const DenseVector* wd, const DenseVector* dwd,
          DenseVector* swd, DenseVector* rd, const DenseLogiVector* ld) {
        const int s_dim = sd->dim, w_dim = wd->dim;
        TARN_CHECK(s_dim == w_dim, "s_dim == w_dim");
        Covers(dsd, s_dim, "ds_dense->dim >= s_dense->dim");
        Covers(dwd, s_dim, "dw_dense->dim >= s_dense->dim");
        Covers(swd, s_dim, "sw_dense->dim >= s_dense->dim");
        Covers(rd, s_dim, "rhs_dense->dim >= s_dense->dim");
        Covers(ld, s_dim, "l_dense->dim >= s_dense->dim");
        const double* se = sd->elts;
        const double* dse = dsd->elts;
        const double* we = wd->elts;
        const double* dwe = dwd->elts;
        double* swe = swd->elts;
        double* re = rd->elts;
        const int16_t* le = ld->elts;
        forChunks(s_dim, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) {
            if (!le[i]) continue;
            // Reset first, because a product between 0.1 * mu and 10 * mu passes both tests below
            // and must leave no correction from an earlier call.
            swe[i] = 0.0;
            const double p = (se[i] + alpha_x * dse[i]) * (we[i] + alpha_z * dwe[i]);
            // With mu = 1, p = 0.04 gives the correction 0.96, p = 3 gives 0 and p = 12 gives -5.
            // The upper correction is fixed at -5 * mu however large p grows, while the lower one
            // makes up the full gap to mu.
            if (p < 0.1 * mu) swe[i] = mu - p;
            if (p > 10.0 * mu) swe[i] = -5.0 * mu;
            // The divisor is the current s_i, not the stepped value used in p, so s_i must be
            // nonzero wherever the mask is set. rhs accumulates, so a second call adds its
            // correction on top of the first.
            re[i] += swe[i] / se[i];
          }
        });
      },
      s, ds, w, dw, sw, rhs, l);
}

}  // namespace svmtarn
