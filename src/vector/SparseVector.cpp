/*
 * Allocates, resizes and expands a list of index and value pairs. The vectors inside the object
 * own the storage, and the raw pointers that callers read are views into them, so each
 * reallocation must refresh both. Creation and resizing share one allocator, while expansion
 * trusts nb_entries as the number of filled slots.
 */
#include "vector/SparseVector.h"

#include <algorithm>
#include <memory>
#include <new>

#include "util/parutil.h"

namespace svmtarn {

namespace {

// Replaces both arrays by zeroed ones of the given capacity; false when that
// capacity cannot be allocated.
bool AllocateEntries(SparseVector* v, int max_entries) {
  // A negative count cast to size_t would become a huge request, so it is refused first.
  if (max_entries < 0) return false;
  try {
    v->entries_mem.assign(static_cast<size_t>(max_entries), 0.0);
    v->indices_mem.assign(static_cast<size_t>(max_entries), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  v->max_entries = max_entries;
  // Zero capacity is valid and leaves both pointers null, so loops must be bounded by nb_entries.
  v->entries = max_entries > 0 ? v->entries_mem.data() : nullptr;
  v->indices = max_entries > 0 ? v->indices_mem.data() : nullptr;
  return true;
}

}  // namespace

SparseVector* NewSparseVector(int dim, const char* name, int max_entries) {
  std::unique_ptr<SparseVector> V;
  try {
    V = std::make_unique<SparseVector>();
  } catch (const std::bad_alloc&) {
  }
  TARN_CHECK(V != nullptr, "V");
  V->dim = dim;
  V->nb_entries = 0;
  const bool ok = AllocateEntries(V.get(), max_entries);
  TARN_CHECK(ok, "V->entries != ((void *)0) && V->indices != ((void *)0)");
  V->name_mem = name ? name : "";
  V->name = V->name_mem.c_str();
  return V.release();
}

void FreeSparseVector(SparseVector* v) {
  if (!v) tarnVectorFailure("V", "SparseVector", __LINE__);
  std::unique_ptr<SparseVector> owned(v);
}

void SparseVectorResize(SparseVector* v, int max_entries) {
  const bool ok = AllocateEntries(v, max_entries);
  TARN_CHECK(ok, "v->entries!=((void *)0) && v->indices!= ((void *)0)");
}

void ToDenseVect(DenseVector* d, const SparseVector* sv) {
  TARN_CHECK(sv->dim == d->dim, "sparse->dim == dense->dim");
  // Clearing comes first because only listed positions are written; if an index repeats, the later
  // entry wins.
  std::fill(d->elts, d->elts + d->dim, 0.0);
  for (int k = 0; k < sv->nb_entries; ++k) {
    const int i = sv->indices[k];
    TARN_CHECK(i >= 0 && i < d->dim, "0 <= sparse->indices[k] < dense->dim");
    d->elts[i] = sv->entries[k];
  }
}

}  // namespace svmtarn
