// A named plain array of doubles, owning its values or viewing someone else's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vector/FreeWith.h"

namespace svmtarn {

struct DenseVector {
  int32_t dim = 0;
  int16_t own_mem = 0;  // 1: elts and name are freed with the record
  int16_t is_zero = 0;  // 1: values known to be all zero
  double* elts = nullptr;
  const char* name = nullptr;

  std::vector<double> mem;  // storage behind `elts` when owned
  std::string name_mem;     // storage behind `name` when owned
};

// dim zeroed values and a copy of name.
DenseVector* NewDenseVector(int dim, const char* name);

// While one exists on a thread, the storage of large dense vectors freed on
// that thread is kept and handed to the next ones of the same length (zeroed
// again), instead of going back to the system and being faulted in afresh:
// an interior point solve makes and frees the same work vectors in every
// iteration. Released when the scope ends; scopes nest (the outer one keeps).
class DenseVectorReuse {
 public:
  DenseVectorReuse();
  ~DenseVectorReuse();
  DenseVectorReuse(const DenseVectorReuse&) = delete;
  DenseVectorReuse& operator=(const DenseVectorReuse&) = delete;

 private:
  bool owner_;
};
// Header over the caller's memory and name (neither copied nor freed).
DenseVector* NewDenseVectorMem(int dim, const char* name, double* memory);
// View of V's elements begin .. begin+dim-1.
DenseVector* SubDenseVector(DenseVector* V, int begin, int dim);
void FreeDenseVector(DenseVector* V);
using DenseVectorPtr = OwnedBy<DenseVector, FreeDenseVector>;

}  // namespace svmtarn
