/*
 * Keeps one sparse list per local tree block and converts, combines and packs these lists against
 * dense vectors on a matching tree. Building allocates the lists, and VectorToSparse fills them
 * with block-relative indices. The arithmetic routines then visit only stored entries, and Pack
 * shifts the indices by each block's begin to form a single list. Conversions recurse by hand,
 * while the other operations hand a per-block function to the shared tree walkers.
 */
#include "vector/StrSparseVector.h"

#include <memory>

#include "util/parutil.h"
#include "vector/VectorWalk.h"

namespace svmtarn {

using vecwalk::BlockLevel;
using vecwalk::WalkN;
using vecwalk::WalkSum;

namespace {

// Recursion stops at nodes with local equal to 1. Capacity is the full block length, so even a
// block without zeros fits: begin 4 and end 10 give room for 6 entries.
void BuildRecords(StrSparseVector* handle, Tree* n) {
  StrSparseVector* r = vecwalk::AddRecord(handle, n);
  if (n->local == 1) {
    const int len = n->end - n->begin;
    r->sparse = NewSparseVector(len, "sparse", len);
    return;
  }
  for (int k = 0; k < n->nb_sons; ++k) BuildRecords(handle, n->sons[k]);
}

void CheckHandleNode(const Tree* T) {
  TARN_CHECK(T && T->nb_nodes > 0, "T && T->nb_nodes > 0");
  TARN_CHECK(!(T->above != nullptr), "!(T->above != ((void *)0))");
}

// Block-level requirements on the sparse side of a conversion.
void CheckSparseBlockNode(const Tree* Ty) {
  // Taken together, the two checks demand a node with no above part and with local set, since the
  // second can then pass only through local.
  TARN_CHECK(!Ty->above, "!Ty->above");
  TARN_CHECK(Ty->above || Ty->local, "Ty->above || Ty->local");
}

SparseVector* SparseOf(const StrSparseVector* sx) {
  const StrSparseVector* rec = sx->subvectors[sx->node->index];
  TARN_CHECK(rec && rec->sparse, "sparse_y != ((void *)0)");
  return rec->sparse;
}

void VectorToSparse(const Vector* x, StrSparseVector* y) {
  const Tree* Tx = x->node;
  const Tree* Ty = y->node;
  if (BlockLevel(Tx)) {
    CheckSparseBlockNode(Ty);
    TARN_CHECK(Ty->begin == Tx->begin, "Ty->begin == Tx->begin");
    TARN_CHECK(Ty->end == Tx->end, "Ty->end == Tx->end");
    const DenseVector* xd = vecwalk::BlockOf(x);
    SparseVector* sparse_y = SparseOf(y);
    const double* xe = xd->elts;
    const int n = xd->dim;
    const int cap = sparse_y->max_entries;
    int nb_el = 0;
    for (int i = 0; i < n; ++i) {
      if (xe[i] != 0.0) {
        // Counting goes on past the capacity while writing stops, so the check after the loop sees
        // the true total and the arrays are never overrun. A block (0, 3, 0, 5) stores indices 1,
        // 3 and values 3, 5, with nb_el ending at 2.
        if (nb_el < cap) {
          sparse_y->indices[nb_el] = i;
          sparse_y->entries[nb_el] = xe[i];
        }
        ++nb_el;
      }
    }
    TARN_CHECK(nb_el <= sparse_y->max_entries, "nb_el<=sparse_y->max_entries");
    sparse_y->nb_entries = nb_el;
    return;
  }
  TARN_CHECK(Tx->nb_sons == Ty->nb_sons, "Tx->nb_sons==Ty->nb_sons");
  for (int k = 0; k < Tx->nb_sons; ++k) VectorToSparse(vecwalk::SonOf(x, k), vecwalk::SonOf(y, k));
}

void SparseToVector(const StrSparseVector* x, Vector* y) {
  const Tree* Tx = x->node;
  if (BlockLevel(Tx)) {
    CheckSparseBlockNode(Tx);
    const SparseVector* sv = SparseOf(x);
    DenseVector* yd = vecwalk::BlockOf(y);
    if (sv->nb_entries == 0) {
      // An empty list is passed on through the flag alone; elts keeps its old contents, so readers
      // must test is_zero before using them.
      yd->is_zero = 1;
      return;
    }
    for (int k = 0; k < sv->nb_entries; ++k) {
      const int i = sv->indices[k];
      TARN_CHECK(i >= 0 && i < yd->dim, "0 <= sparse_x->indices[k] < y_dense->dim");
      yd->elts[i] = sv->entries[k];
    }
    return;
  }
  TARN_CHECK(Tx->nb_sons == y->node->nb_sons, "Tx->nb_sons==Ty->nb_sons");
  for (int k = 0; k < Tx->nb_sons; ++k) SparseToVector(vecwalk::SonOf(x, k), vecwalk::SonOf(y, k));
}

// Appends each block's entries at v->nb_entries, so the caller must set that count and provide
// enough capacity beforehand. Room is checked per block before anything from it is written. Local
// index 1 in a block with begin 4 is stored as 5.
void Pack(const StrSparseVector* sx, SparseVector* v) {
  WalkN(
      vecwalk::NoCheck,
      [v](const Tree* T, const SparseVector* sv) {
        TARN_CHECK(v->nb_entries + sv->nb_entries <= v->max_entries,
                   "v->nb_entries+sv->nb_entries <= v->max_entries");
        for (int k = 0; k < sv->nb_entries; ++k) {
          v->indices[v->nb_entries] = sv->indices[k] + T->begin;
          v->entries[v->nb_entries] = sv->entries[k];
          ++v->nb_entries;
        }
      },
      sx);
}

}  // namespace

StrSparseVector* NewStrSparseVector(Tree* T) {
  CheckHandleNode(T);
  auto sx = vecwalk::NewHandle<StrSparseVector>(T);
  BuildRecords(sx.get(), T);
  return sx.release();
}

void FreeStrSparseVector(StrSparseVector* sx) {
  CheckHandleNode(sx ? sx->node : nullptr);
  // The lists were allocated separately in BuildRecords and are reached through records_mem, so
  // they have to be released while the handle still exists.
  for (auto& rec : sx->records_mem) {
    if (rec->sparse) FreeSparseVector(rec->sparse);
    rec->sparse = nullptr;
  }
  std::unique_ptr<StrSparseVector> owned(sx);
}

void CopyVectorToStrSparseVector(const Vector* y, StrSparseVector* sx) { VectorToSparse(y, sx); }

void CopyStrSparseVectorToVector(const StrSparseVector* sx, Vector* y) { SparseToVector(sx, y); }

void daxpyStrSparseVectorToVector(const StrSparseVector* sx, Vector* y, double a) {
  vecwalk::Walk(
      [](const Tree* Tx, const Tree* Ty) {
        TARN_CHECK(vecwalk::SameAbove2(Tx, Ty), "(Tx->above && Ty->above) || (!Tx->above && !Ty->above)");
      },
      [a](const SparseVector* sv, DenseVector* yd) {
        // The cost follows the number of stored entries, not the block length; a repeated index
        // would add each of its contributions.
        for (int k = 0; k < sv->nb_entries; ++k) {
          const int i = sv->indices[k];
          TARN_CHECK(i >= 0 && i < yd->dim, "0 <= sparse_x->indices[k] < y_dense->dim");
          yd->elts[i] += a * sv->entries[k];
        }
      },
      sx, y);
}

double ddotStrSparseVectorPar(const StrSparseVector* sx, const Vector* y) {
  return WalkSum<double>(
      vecwalk::DotAbove,
      [](const SparseVector* sv, const DenseVector* yd) {
        // A block flagged as zero contributes nothing, and its elts may be stale, so they are not
        // read.
        if (yd->is_zero == 1) return 0.0;
        double sum = 0.0;
        for (int k = 0; k < sv->nb_entries; ++k) {
          const int i = sv->indices[k];
          TARN_CHECK(i >= 0 && i < yd->dim, "0 <= sparse_x->indices[k] < y_dense->dim");
          sum += sv->entries[k] * yd->elts[i];
        }
        return sum;
      },
      sx, y);
}

int StrSparseVectorCountElements(const StrSparseVector* sx) {
  const Tree* T = sx->node;
  TARN_CHECK(!T->above, "!T->above");
  return WalkSum<int>(
      vecwalk::NoCheck, [](const SparseVector* sv) { return static_cast<int>(sv->nb_entries); }, sx);
}

SparseVector* GetSparseVectorFromStrSparseVector(const StrSparseVector* sx) {
  // Counting first gives the exact capacity Pack needs. The new vector starts with nb_entries at
  // 0, and the caller must free it.
  const int count = StrSparseVectorCountElements(sx);
  SparseVector* v = NewSparseVector(sx->node->end - sx->node->begin, "", count);
  Pack(sx, v);
  return v;
}

void StrSparseVector2SparseVector(const StrSparseVector* sx, SparseVector* v) {
  const int count = StrSparseVectorCountElements(sx);
  // Existing arrays are kept when large enough. Resizing replaces the arrays but not nb_entries,
  // and Pack appends, so the count is reset in either case before packing.
  if (v->max_entries < count) SparseVectorResize(v, count);
  v->nb_entries = 0;
  Pack(sx, v);
}

}  // namespace svmtarn
