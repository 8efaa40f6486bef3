/*
 * Builds vectors over numbered index trees and runs the arithmetic on them. Construction makes one
 * record per tree node: a local node gets a value block, nodes inside it get views, and nodes
 * above it stay without values. The operations hand a tree check and a per-block kernel to the
 * walkers of vecwalk, which pair the operands' blocks, and the kernels split a block into index
 * chunks. Trees must be numbered first, since records are found by node index, and must outlive
 * their vectors. Blocks also carry an is_zero flag, which some kernels maintain beside the values.
 */
#include "vector/Vector.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "util/comm.h"
#include "util/parutil.h"
#include "util/threads.h"
#include "vector/VectorWalk.h"

namespace svmtarn {

using vecwalk::AddRecord;
using vecwalk::Covers;
using vecwalk::Extreme;
using vecwalk::Walk;
using vecwalk::WalkExtreme;
using vecwalk::WalkN;
using vecwalk::WalkSum;

namespace {

constexpr const char* kViewCond = "(node->local == 0) && (node->above != ((void *)0))";
// These relations let an operand's block be longer than x's: the kernels loop over x's dim and
// leave the operand's tail untouched.
constexpr const char* kCoverY = "y_dense->dim >= x_dense->dim";
constexpr const char* kCoverZ = "z_dense->dim >= x_dense->dim";
constexpr const char* kCoverW = "w_dense->dim >= x_dense->dim";

// Views for every node strictly inside a local block.
void BuildViews(Vector* handle, Tree* m) {
  TARN_CHECK((m->local == 0) && (m->above != nullptr), kViewCond);
  Vector* r = AddRecord(handle, m);
  // The enclosing record must already hold its block, which is why BuildRecords allocates before
  // it calls this. For [6, 9) inside [4, 9) the view starts at offset 2 and has length 3; deeper
  // nodes also measure from the local node, not from their parent.
  DenseVector* block = handle->subvectors[m->above->index]->dense;
  r->dense = SubDenseVector(block, m->begin - m->above->begin, m->end - m->begin);
  r->own_dense = 1;
  for (int k = 0; k < m->nb_sons; ++k) BuildViews(handle, m->sons[k]);
}

// Descends through non-local nodes, whose records stay without a block, and allocates at the first
// local node on each path; everything beneath that one shares its storage through views.
void BuildRecords(Vector* handle, Tree* n) {
  Vector* r = AddRecord(handle, n);
  if (n->local != 1) {
    for (int k = 0; k < n->nb_sons; ++k) BuildRecords(handle, n->sons[k]);
    return;
  }
  r->dense = NewDenseVector(n->end - n->begin, "_");
  r->own_dense = 1;
  for (int k = 0; k < n->nb_sons; ++k) BuildViews(handle, n->sons[k]);
}

Vector* NewHandle(Tree* T) { return vecwalk::NewHandle<Vector>(T).release(); }

// Walks A's tree and looks up x's records through map. An index outside x's numbering counts as no
// source, which an inner node may have but a leaf may not. A leaf's source must also span the same
// length, though its range may begin elsewhere.
void BorrowParts(Vector* y, Tree* n, const Vector* x, const int* map) {
  Vector* r = AddRecord(y, n);
  const int m = map[n->index];
  const Vector* src = (m >= 0 && m < x->node->nb_nodes) ? x->subvectors[m] : nullptr;
  r->dense = src ? src->dense : nullptr;
  // Keeps FreeVector(y) from releasing blocks that x owns; the borrowed blocks are usable only
  // while x lives.
  r->own_dense = 0;
  if (n->nb_sons == 0) {
    TARN_CHECK(src && n->end - n->begin == src->node->end - src->node->begin,
               "Anode->end-Anode->begin == aSV_sub->node->end-aSV_sub->node->begin");
  }
  for (int k = 0; k < n->nb_sons; ++k) BorrowParts(y, n->sons[k], x, map);
}

// Sets the flag on the local block's own record and does not go on to the views below it. The
// stored values stay as they are.
void SetZeroFlag(Vector* x, int16_t flag) {
  const Tree* T = x->node;
  Vector* r = x->subvectors[T->index];
  if (T->local == 1) {
    if (r && r->dense) r->dense->is_zero = flag;
    return;
  }
  for (int k = 0; k < T->nb_sons; ++k) SetZeroFlag(x->subvectors[T->sons[k]->index], flag);
}

// Accepts two nodes that both lie inside local blocks or both do not. Unlike the test in
// CopyVector, the enclosing nodes may differ, so operands on different trees can be combined.
void CheckAbove2(const Tree* Tx, const Tree* Ty) {
  TARN_CHECK(vecwalk::SameAbove2(Tx, Ty), "(Tx->above && Ty->above) || (!Tx->above && !Ty->above)");
}

void CheckAbove3(const Tree* Tx, const Tree* Ty, const Tree* Tz) {
  TARN_CHECK(vecwalk::SameAbove3(Tx, Ty, Tz),
             "(Tx->above && Ty->above && Tz->above) || (!Tx->above && !Ty->above && !Tz->above)");
}

}  // namespace

// ---------------------------------------------------------------- lifetime

Vector* NewVectorParcel(Tree* T, const char* /*name*/) {
  // A tree that SetIndexTree has not numbered still has nb_nodes = 0, and its node indices of -1
  // could not address the record table.
  TARN_CHECK(T && T->nb_nodes > 0, "T && T->nb_nodes > 0");
  Vector* x = NewHandle(T);
  // A root strictly inside a local block would need views into a block that this handle does not
  // allocate, so it is rejected before any record is built.
  if (T->local != 1 && T->above) vecwalk::BuggyCodeFailure("Vector", __LINE__);
  BuildRecords(x, T);
  return x;
}

// Reads the tree, so a vector has to be freed before its tree; a null handle fails the check.
// Blocks and views are released where own_dense is 1 and merely dropped where borrowed. Deleting
// the handle then frees the records through records_mem.
void FreeVector(Vector* x) {
  const Tree* T = x ? x->node : nullptr;
  TARN_CHECK(T && T->nb_nodes > 0, "T && T->nb_nodes > 0");
  for (auto& rec : x->records_mem) {
    if (rec->dense && rec->own_dense == 1) FreeDenseVector(rec->dense);
    rec->dense = nullptr;
  }
  std::unique_ptr<Vector> owned(x);
}

// map is read at the index of every node of A, so it needs A->nb_nodes entries; a negative entry
// marks a node without a counterpart in x.
Vector* GetPrimalDualVectorParts(Vector* x, Tree* A, const int* map) {
  TARN_CHECK(A && A->nb_nodes > 0, "T && T->nb_nodes > 0");
  TARN_CHECK(x && map, "x && map");
  Vector* y = NewHandle(A);
  BorrowParts(y, A, x, map);
  return y;
}

// ---------------------------------------------------------------- transfer

void CopyVector(const Vector* x, Vector* y) {
  // Demands the very same enclosing node on both sides, which is stricter than CheckAbove2, and
  // equal block sizes. The zero flag travels with the values.
  Walk([](const Tree* Tx, const Tree* Ty) { TARN_CHECK(Tx->above == Ty->above, "Tx->above == Ty->above"); },
       [](const DenseVector* xd, DenseVector* yd) {
         TARN_CHECK(xd->dim == yd->dim, "x_dense->dim == y_dense->dim");
         forChunks(xd->dim,
                   [&](int lo, int hi) { cblas_dcopy(hi - lo, xd->elts + lo, 1, yd->elts + lo, 1); });
         yd->is_zero = xd->is_zero;
       },
       x, y);
}

// Offsets count from the start of x's own range, not from 0: for x on [4, 9), a block [6, 9) lands
// in d[2] to d[4]. d may be longer than x's range, and its remaining elements keep their values.
void CopyToDenseVector(const Vector* x, DenseVector* d) {
  const int base = x->node->begin;
  WalkN(
      vecwalk::NoCheck,
      [&](const Tree* T, const DenseVector* xd) {
        const int offset = T->begin - base;
        TARN_CHECK(offset >= 0 && offset + T->end - T->begin <= d->dim && xd->dim <= T->end - T->begin,
                   "offset + T->end - T->begin <= y->dim");
        std::copy(xd->elts, xd->elts + xd->dim, d->elts + offset);
      },
      x);
}

// Reverses CopyToDenseVector with a tighter precondition: d must be exactly as long as x's range.
void CopyDenseToVector(const DenseVector* d, Vector* x) {
  const Tree* root = x->node;
  TARN_CHECK(d->dim == root->end - root->begin, "y->dim == T->end - T->begin");
  const int base = root->begin;
  WalkN(
      vecwalk::NoCheck,
      [&](const Tree* T, DenseVector* xd) {
        const int offset = T->begin - base;
        TARN_CHECK(offset >= 0 && offset + T->end - T->begin <= d->dim && xd->dim <= T->end - T->begin,
                   "offset + T->end - T->begin <= y->dim");
        std::copy(d->elts + offset, d->elts + offset + xd->dim, xd->elts);
      },
      x);
}

// ---------------------------------------------------------------- filling

void ZeroVector(Vector* x) {
  Walk(
      vecwalk::NoCheck,
      [](DenseVector* xd) {
        forChunks(xd->dim, [&](int lo, int hi) { std::fill(xd->elts + lo, xd->elts + hi, 0.0); });
      },
      x);
}

void SetVectorToDouble(Vector* x, double a) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd) {
        forChunks(xd->dim, [&](int lo, int hi) { std::fill(xd->elts + lo, xd->elts + hi, a); });
        // A cleared flag means only that the block may hold nonzeros, so it is cleared for a = 0.0
        // as well.
        xd->is_zero = 0;
      },
      x);
}

void SetCompValueVector(Vector* x, int j, double a) {
  WalkN(
      vecwalk::NoCheck,
      [=](const Tree* T, DenseVector* xd) {
        // j is a global index: with j = 7 the block of [4, 9) changes its element 3, and blocks
        // that do not contain j skip. The last test guards against a block shorter than its node's
        // range.
        if (j >= T->begin && j < T->end && j - T->begin < xd->dim) {
          xd->elts[j - T->begin] = a;
          xd->is_zero = 0;
        }
      },
      x);
}

void MarkZero(Vector* x) { SetZeroFlag(x, 1); }
void UnMarkZero(Vector* x) { SetZeroFlag(x, 0); }

// ---------------------------------------------------------------- element-wise

void invertVector(Vector* x, double a) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd) {
        double* xe = xd->elts;
        const int n = xd->dim;
        forChunks(n, [&](int lo, int hi) {
          // a + x_i must be nonzero for a finite result; a = 1 and x_i = 3 give 0.25.
          for (int i = lo; i < hi; ++i) xe[i] = 1.0 / (a + xe[i]);
        });
      },
      x);
}

void MultScalarVector(Vector* x, double a) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd) {
        double* xe = xd->elts;
        const int n = xd->dim;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) xe[i] = a * xe[i];
        });
      },
      x);
}

void MaxVector(Vector* x, const Vector* y) {
  Walk(
      CheckAbove2,
      [](DenseVector* xd, const DenseVector* yd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i)
            if (ye[i] > xe[i]) xe[i] = ye[i];
        });
        // If y is marked zero, x keeps its flag, because the larger of two zeros is still zero.
        if (yd->is_zero == 0) xd->is_zero = 0;
      },
      x, y);
}

void daxpyVector(const Vector* x, Vector* y, double a) {
  Walk(
      CheckAbove2,
      [a](const DenseVector* xd, DenseVector* yd) {
        Covers(yd, xd->dim, kCoverY);
        // Both pointers advance by the same lo, so the chunks update disjoint pieces of y and may
        // run in any order.
        forChunks(xd->dim,
                  [&](int lo, int hi) { cblas_daxpy(hi - lo, a, xd->elts + lo, 1, yd->elts + lo, 1); });
        // Adding a multiple of a zero block cannot make y nonzero, so only an unmarked x clears
        // y's flag.
        if (xd->is_zero == 0) yd->is_zero = 0;
      },
      x, y);
}

void daypbzVector(Vector* x, const Vector* y, const Vector* z, double a, double b) {
  Walk(
      CheckAbove3,
      [a, b](DenseVector* xd, const DenseVector* yd, const DenseVector* zd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(zd, n, kCoverZ);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        forChunks(n, [&](int lo, int hi) {
          // Element i depends only on elements i of y and z, so x may be the same vector as either
          // of them.
          for (int i = lo; i < hi; ++i) xe[i] = a * ye[i] + b * ze[i];
        });
        // One unmarked input is enough to clear the flag; when both are marked, x's earlier flag
        // stays as it was.
        if (yd->is_zero == 0 || zd->is_zero == 0) xd->is_zero = 0;
      },
      x, y, z);
}

namespace {
// x_i *= f(y_i); without f, x_i *= y_i (Divide: x_i /= y_i). The product
// leaves x zero where y is; the quotient keeps x's flag.
template <bool Divide>
void kroneckProd(Vector* x, const Vector* y, double (*f)(double)) {
  Walk(
      vecwalk::NoCheck,
      [f](DenseVector* xd, const DenseVector* yd) {
        TARN_CHECK(xd->dim == yd->dim, "x_dim == y_dim");
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const int n = xd->dim;
        forChunks(n, [&](int lo, int hi) {
          // f is tested first and so wins over Divide: InvKroneckProdVector with f multiplies by
          // f(y_i), and it is up to f to form any reciprocal. Without f, x_i = 8 and y_i = 4 give
          // 2 in the quotient and 32 in the product.
          if (f) {
            for (int i = lo; i < hi; ++i) xe[i] = xe[i] * f(ye[i]);
          } else if constexpr (Divide) {
            for (int i = lo; i < hi; ++i) xe[i] = xe[i] / ye[i];
          } else {
            for (int i = lo; i < hi; ++i) xe[i] = xe[i] * ye[i];
          }
        });
        if constexpr (!Divide) {
          if (yd->is_zero == 1) xd->is_zero = 1;
        }
      },
      x, y);
}
}  // namespace

void KroneckProdVector(Vector* x, const Vector* y, double (*f)(double)) { kroneckProd<false>(x, y, f); }

void InvKroneckProdVector(Vector* x, const Vector* y, double (*f)(double)) { kroneckProd<true>(x, y, f); }

void daxpyKroneckProdVector(Vector* x, const Vector* y, const Vector* z, double a) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd, const DenseVector* yd, const DenseVector* zd) {
        // y must match x exactly, while z may be longer.
        TARN_CHECK(xd->dim == yd->dim, "x_dim == y_dim");
        const int n = xd->dim;
        Covers(zd, n, kCoverZ);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        forChunks(n, [&](int lo, int hi) {
          // The cases 1 and -1 save one multiplication per element; the test sits outside the
          // loops so that it runs once per chunk.
          if (a == 1.0) {
            for (int i = lo; i < hi; ++i) xe[i] += ye[i] * ze[i];
          } else if (a == -1.0) {
            for (int i = lo; i < hi; ++i) xe[i] -= ye[i] * ze[i];
          } else {
            for (int i = lo; i < hi; ++i) xe[i] += a * ye[i] * ze[i];
          }
        });
        // A product with a zero factor is zero, so x's flag is cleared only when both y and z are
        // unmarked.
        if (yd->is_zero == 0 && zd->is_zero == 0) xd->is_zero = 0;
      },
      x, y, z);
}

void daxpyInvKroneckProdVector(Vector* x, const Vector* y, const Vector* z, double a) {
  Walk(
      vecwalk::NoCheck,
      [a](DenseVector* xd, const DenseVector* yd, const DenseVector* zd) {
        const int n = xd->dim;
        double* xe = xd->elts;
        const double* ze;
        // A null y reaches the kernel as a null yd, and the missing numerator then counts as 1: a
        // = -1 and z_i = 4 subtract 0.25. Both branches need nonzero z_i for a finite result.
        if (yd) {
          TARN_CHECK(xd->dim == yd->dim, "x_dim == y_dim");
          Covers(zd, n, kCoverZ);
          ze = zd->elts;
          const double* ye = yd->elts;
          forChunks(n, [&](int lo, int hi) {
            if (a == 1.0) {
              for (int i = lo; i < hi; ++i) xe[i] += ye[i] / ze[i];
            } else if (a == -1.0) {
              for (int i = lo; i < hi; ++i) xe[i] -= ye[i] / ze[i];
            } else {
              for (int i = lo; i < hi; ++i) xe[i] += a * ye[i] / ze[i];
            }
          });
          if (yd->is_zero == 0) xd->is_zero = 0;
        } else {
          // Without y, z has to meet the exact size match that is otherwise asked of y.
          TARN_CHECK(xd->dim == zd->dim, "x_dim == z_dim");
          ze = zd->elts;
          forChunks(n, [&](int lo, int hi) {
            if (a == 1.0) {
              for (int i = lo; i < hi; ++i) xe[i] += 1.0 / ze[i];
            } else if (a == -1.0) {
              for (int i = lo; i < hi; ++i) xe[i] -= 1.0 / ze[i];
            } else {
              for (int i = lo; i < hi; ++i) xe[i] += a / ze[i];
            }
          });
        }
      },
      x, y, z);
}

void getThetaVectorScalar(Vector* x, const Vector* y, double z) {
  Walk(
      vecwalk::NoCheck,
      [z](DenseVector* xd, const DenseVector* yd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        forChunks(n, [&](int lo, int hi) {
          // Equals 1 / (1 / y_i + z) for nonzero y_i but takes no reciprocal of y_i, so y_i = 0
          // simply gives 0. With y_i = 2 and z = 0.5 the result is 2 / 2 = 1.
          for (int i = lo; i < hi; ++i) xe[i] = ye[i] / (1.0 + ye[i] * z);
        });
      },
      x, y);
}

void getThetaVector(Vector* x, const Vector* y, const Vector* z) {
  Walk(
      CheckAbove3,
      [](DenseVector* xd, const DenseVector* yd, const DenseVector* zd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(zd, n, kCoverZ);
        double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        forChunks(n, [&](int lo, int hi) {
          // x may coincide with y or z, since the elements at i are read before x_i is written.
          for (int i = lo; i < hi; ++i) xe[i] = ye[i] / (1.0 + ye[i] * ze[i]);
        });
      },
      x, y, z);
}

void BalanceKronProdVector(Vector* x, Vector* y, double a) {
  Walk(
      CheckAbove2,
      [a](DenseVector* xd, DenseVector* yd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        double* xe = xd->elts;
        double* ye = yd->elts;
        forChunks(n, [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) {
            // For positive entries the larger factor is the divisor and stays unchanged. With a =
            // 4, x_i = 1 and y_i = 2 the product 2 is too small, so x_i becomes 4 / 2 = 2. On a
            // tie x is the one raised.
            if (xe[i] * ye[i] < a) {
              if (xe[i] <= ye[i])
                xe[i] = a / ye[i];
              else
                ye[i] = a / xe[i];
            }
          }
        });
      },
      x, y);
}

// ---------------------------------------------------------------- reductions

double ddotVectorPar(const Vector* x, const Vector* y) {
  // The kernel returns one block's sum and WalkSum combines the blocks. Chunks are summed
  // separately, so the last digits can depend on how a block is cut.
  return WalkSum<double>(
      vecwalk::DotAbove,
      [](const DenseVector* xd, const DenseVector* yd) {
        Covers(yd, xd->dim, kCoverY);
        return chunkedSum(
            xd->dim, [&](int lo, int hi) { return cblas_ddot(hi - lo, xd->elts + lo, 1, yd->elts + lo, 1); });
      },
      x, y);
}

double ddotLinCombPar(const Vector* x, const Vector* y, const Vector* z, const Vector* w, double a,
                      double b) {
  return WalkSum<double>(
      [](const Tree* Tx, const Tree* Ty, const Tree*, const Tree*) { vecwalk::DotAbove(Tx, Ty); },
      [a, b](const DenseVector* xd, const DenseVector* yd, const DenseVector* zd, const DenseVector* wd) {
        const int n = xd->dim;
        Covers(yd, n, kCoverY);
        Covers(zd, n, kCoverZ);
        Covers(wd, n, kCoverW);
        const double* xe = xd->elts;
        const double* ye = yd->elts;
        const double* ze = zd->elts;
        const double* we = wd->elts;
        return chunkedSum(n, [&](int lo, int hi) {
          double sum = 0.0;
          // Forms both shifted factors on the fly, so the product after a step is known without
          // storing a vector. x_i = 1, z_i = 2, a = 0.5 and y_i = 3, w_i = -1, b = 1 add 2 * 2 =
          // 4.
          for (int i = lo; i < hi; ++i) sum += (xe[i] + a * ze[i]) * (ye[i] + b * we[i]);
          return sum;
        });
      },
      x, y, z, w);
}

void InfNormVector(const Vector* x, double* norm, int* position) {
  Extreme e = WalkExtreme(
      -1.0, [](double c, double best) { return c > best; },
      [](const DenseVector* xd) {
        const double* xe = xd->elts;
        return chunkedExtreme(
            xd->dim, Extreme{-1.0, 0}, [](const Extreme& c, const Extreme& b) { return c.value > b.value; },
            [&](int lo, int hi) {
              // Starting below zero lets even a zero element win. The strict comparison keeps the
              // first of equal values within a chunk: -3, 2, 3 give 3 at position 0. i counts from
              // the start of the block, not of the chunk.
              Extreme best{-1.0, 0};
              for (int i = lo; i < hi; ++i) {
                const double v = std::fabs(xe[i]);
                if (v > best.value) best = {v, i};
              }
              return best;
            });
      },
      x);
  *norm = e.value;
  *position = e.position;
}

void MinInfNormVector(const Vector* x, double* value, int* position, double floor) {
  Extreme e = WalkExtreme(
      1e30, [](double c, double best) { return c < best; },
      [floor](const DenseVector* xd) {
        const double* xe = xd->elts;
        return chunkedExtreme(
            xd->dim, Extreme{1e30, 0}, [](const Extreme& c, const Extreme& b) { return c.value < b.value; },
            [&](int lo, int hi) {
              // 1e30 doubles as the not-found value, so a magnitude at or above it cannot be
              // picked, and the position means something only once the value has been tested. With
              // floor = 0.1 the elements 0, -0.5, 2 give 0.5 at position 1.
              Extreme best{1e30, 0};
              for (int i = lo; i < hi; ++i) {
                const double v = std::fabs(xe[i]);
                if (v >= floor && v < best.value) best = {v, i};
              }
              return best;
            });
      },
      x);
  *value = e.value;
  *position = e.position;
}

void MinCompVector(const Vector* x, double* value, int* position) {
  Extreme e = WalkExtreme(
      1e30, [](double c, double best) { return c < best; },
      [](const DenseVector* xd) {
        const double* xe = xd->elts;
        return chunkedExtreme(
            xd->dim, Extreme{1e30, 0}, [](const Extreme& c, const Extreme& b) { return c.value < b.value; },
            [&](int lo, int hi) {
              Extreme best{1e30, 0};
              // Compares signed values: of -3 and 1 this picks -3, where MinInfNormVector with
              // floor 0 picks 1.
              for (int i = lo; i < hi; ++i)
                if (xe[i] < best.value) best = {xe[i], i};
              return best;
            });
      },
      x);
  *value = e.value;
  *position = e.position;
}

int CountNzVector(const Vector* x) {
  return WalkSum<int>(
      vecwalk::NoCheck,
      [](const DenseVector* xd) {
        const double* xe = xd->elts;
        return chunkedSum<int>(xd->dim, [&](int lo, int hi) {
          int count = 0;
          // A magnitude of exactly 1e-10 still counts as zero. The kernel judges by the values and
          // does not look at is_zero.
          for (int i = lo; i < hi; ++i) count += std::fabs(xe[i]) > 1e-10 ? 1 : 0;
          return count;
        });
      },
      x);
}

void SumOverProcessesVector(Vector* x) {
  if (!commSplit()) return;
  const Tree* T = x->node;
  // Collects the blocks in one contiguous buffer so that a single commSum covers the vector, then
  // scatters the sums back. The processes must reach this call together, with ranges of equal
  // length. Contributions of 2 and 3 to a component leave 5 on both.
  DenseVectorPtr d(NewDenseVector(T->end - T->begin, "sum"));
  CopyToDenseVector(x, d.get());
  commSum(d->elts, d->dim);
  CopyDenseToVector(d.get(), x);
}

// ---------------------------------------------------------------- corrector

void CentricCorr(const DenseVector* x, const DenseVector* dx, const DenseVector* z, const DenseVector* dz,
                 DenseVector* xz, DenseVector* rhs, double mu, double alpha_x, double alpha_z) {
  const int x_dim = x->dim;
  // z must match x exactly; the other blocks, outputs included, may be longer, and the tails of
  // the outputs stay unwritten.
  TARN_CHECK(x_dim == z->dim, "x_dim == z_dense->dim");
  Covers(dx, x_dim, "dx_dense->dim >= x_dense->dim");
  Covers(dz, x_dim, "dz_dense->dim >= x_dense->dim");
  Covers(xz, x_dim, "xz_dense->dim >= x_dense->dim");
  Covers(rhs, x_dim, "rhs_dense->dim >= x_dense->dim");
  const double* xe = x->elts;
  const double* dxe = dx->elts;
  const double* ze = z->elts;
  const double* dze = dz->elts;
  double* xze = xz->elts;
  double* re = rhs->elts;
  const double t = mu;
  forChunks(x_dim, [&](int lo, int hi) {
    for (int i = lo; i < hi; ++i) {
      // Products from 0.1 mu to 10 mu need no correction. With mu = 1, p = 0.05 gives v = 0.95, p
      // = 1 gives 0, and p = 20 gives -5 where mu - p would be -19, so the correction for a large
      // product is bounded.
      const double p = (xe[i] + alpha_x * dxe[i]) * (ze[i] + alpha_z * dze[i]);
      double v;
      if (p < 0.1 * t)
        v = t - p;
      else if (p > 10.0 * t)
        v = -5.0 * t;
      else
        v = 0.0;
      xze[i] = v;
      // x_i must be nonzero; for x_i = 2 the values v = 0.95 and v = -5 yield -0.475 and 2.5.
      re[i] = -v / xe[i];
    }
  });
}

void CentricCorrVector(const Vector* x, const Vector* dx, const Vector* z, const Vector* dz, Vector* xz,
                       Vector* rhs, double mu, double alpha_x, double alpha_z) {
  // Applies CentricCorr to matching blocks of six vectors. The test on enclosing nodes takes in x,
  // z and the two outputs; the unnamed parameters are the trees of dx and dz. mu and the step
  // lengths are captured by value and are the same for every block.
  Walk(
      [](const Tree* Tx, const Tree*, const Tree* Tz, const Tree*, const Tree* Txz, const Tree* Trhs) {
        TARN_CHECK(vecwalk::SameAbove4(Tx, Tz, Txz, Trhs),
                   "(Tx->above && Tz->above && Txz->above && Trhs->above) || (!Tx->above && "
                   "!Tz->above && !Txz->above && !Trhs->above)");
      },
      [=](const DenseVector* xd, const DenseVector* dxd, const DenseVector* zd, const DenseVector* dzd,
          DenseVector* xzd,
          DenseVector* rd) { CentricCorr(xd, dxd, zd, dzd, xzd, rd, mu, alpha_x, alpha_z); },
      x, dx, z, dz, xz, rhs);
}

}  // namespace svmtarn
