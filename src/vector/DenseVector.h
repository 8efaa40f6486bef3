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
// Header over the caller's memory and name (neither copied nor freed).
DenseVector* NewDenseVectorMem(int dim, const char* name, double* memory);
// View of V's elements begin .. begin+dim-1.
DenseVector* SubDenseVector(DenseVector* V, int begin, int dim);
void FreeDenseVector(DenseVector* V);
using DenseVectorPtr = OwnedBy<DenseVector, FreeDenseVector>;

}  // namespace svmtarn
