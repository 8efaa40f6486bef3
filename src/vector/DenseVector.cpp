/*
 * Makes, views and frees dense vectors, and recycles large buffers on a thread while a
 * DenseVectorReuse scope exists there. FreeDenseVector hands an owned buffer to keep, and
 * NewDenseVector asks takeKept for one before it allocates. Both work on the thread's list, which
 * the outermost scope creates and deletes.
 */
#include "vector/DenseVector.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "util/log.h"
#include "util/parutil.h"

namespace svmtarn {

namespace {

// Storage kept for reuse by the thread's DenseVectorReuse scope (null: none).
// Only vectors of at least kReuseLength values are kept, at most kReuseKept.
constexpr size_t kReuseLength = 4096;
constexpr size_t kReuseKept = 64;
thread_local std::vector<std::vector<double>>* reusable = nullptr;

// A kept buffer of exactly `length` values, or an empty one.
std::vector<double> takeKept(size_t length) {
  if (!reusable || length < kReuseLength) return {};
  for (size_t i = reusable->size(); i-- > 0;) {
    if ((*reusable)[i].size() == length) {
      // The last buffer fills the hole, so nothing else shifts; the caller gets old values and
      // must zero them.
      std::vector<double> v = std::move((*reusable)[i]);
      (*reusable)[i] = std::move(reusable->back());
      reusable->pop_back();
      return v;
    }
  }
  return {};
}

void keep(std::vector<double>&& v) {
  if (!reusable || v.size() < kReuseLength) return;
  // A full list gives up its front buffer, so at most kReuseKept stay.
  if (reusable->size() >= kReuseKept) reusable->erase(reusable->begin());
  reusable->push_back(std::move(v));
}

}  // namespace

// Only the scope that finds no list owns one; a nested scope leaves it alone at both ends.
DenseVectorReuse::DenseVectorReuse() : owner_(reusable == nullptr) {
  if (owner_) reusable = new std::vector<std::vector<double>>();
}

DenseVectorReuse::~DenseVectorReuse() {
  if (!owner_) return;
  delete reusable;
  reusable = nullptr;
}

DenseVector* NewDenseVector(int dim, const char* name) {
  auto V = std::make_unique<DenseVector>();
  bool allocated = dim >= 0;
  if (allocated) {
    try {
      // At least one element, so that an empty block still has an address.
      const size_t length = static_cast<size_t>(dim > 0 ? dim : 1);
      V->mem = takeKept(length);
      // length is at least 1, so the empty result of takeKept never passes for a kept buffer.
      if (V->mem.size() == length)
        std::fill(V->mem.begin(), V->mem.end(), 0.0);
      else
        V->mem.assign(length, 0.0);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    // The dimension is logged first because the failure report does not carry it.
    logPrintf(LogLevel::Message, "Trying to allocate a dense vector of dimension %d.\n", dim);
    tarnVectorFailure("V->elts", "DenseVector", __LINE__);
  }
  if (!name) {
    tarnVectorErrorLine("V->name", "DenseVector", __LINE__);
    return nullptr;
  }
  V->name_mem = name;
  V->dim = dim;
  V->own_mem = 1;
  V->is_zero = 0;
  V->elts = V->mem.data();
  V->name = V->name_mem.c_str();
  return V.release();
}

DenseVector* NewDenseVectorMem(int dim, const char* name, double* memory) {
  auto V = std::make_unique<DenseVector>();
  V->dim = dim;
  V->own_mem = 0;
  V->is_zero = 0;
  V->elts = memory;
  V->name = name;
  return V.release();
}

// The view borrows both values and name, so V must outlive it; writes through it change V's values
// but not V's is_zero.
DenseVector* SubDenseVector(DenseVector* V, int begin, int dim) {
  TARN_CHECK(begin >= 0 && dim >= 0 && begin + dim <= V->dim, "begin + dim <= V->dim");
  std::unique_ptr<DenseVector> sub;
  try {
    sub = std::make_unique<DenseVector>();
  } catch (const std::bad_alloc&) {
    tarnVectorErrorLine("subvect", "DenseVector", __LINE__);
    return nullptr;
  }
  sub->dim = dim;
  sub->own_mem = 0;
  sub->is_zero = 0;
  sub->elts = V->elts + begin;
  sub->name = V->name;
  return sub.release();
}

void FreeDenseVector(DenseVector* V) {
  if (!V || (V->own_mem == 1 && (!V->elts || !V->name)))
    tarnVectorFailure("V->elts_or_V->name", "DenseVector", __LINE__);
  std::unique_ptr<DenseVector> owned(V);
  // The buffer must be moved out here, before `owned` destroys the record.
  if (V->own_mem == 1) keep(std::move(V->mem));
}

}  // namespace svmtarn
