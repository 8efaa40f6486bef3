#include "vector/DenseVector.h"

#include <memory>
#include <new>

#include "util/log.h"
#include "util/parutil.h"

namespace svmtarn {

DenseVector* NewDenseVector(int dim, const char* name) {
  auto V = std::make_unique<DenseVector>();
  bool allocated = dim >= 0;
  if (allocated) {
    try {
      // At least one element, so that an empty block still has an address.
      V->mem.assign(static_cast<size_t>(dim > 0 ? dim : 1), 0.0);
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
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
}

}  // namespace svmtarn
