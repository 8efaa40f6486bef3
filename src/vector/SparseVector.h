// Compressed (index, value) list; entries keep their append order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vector/DenseVector.h"
#include "vector/FreeWith.h"

namespace svmtarn {

struct SparseVector {
  int32_t dim = 0;             // length of the vector the entries belong to
  double* entries = nullptr;   // max_entries values
  int32_t* indices = nullptr;  // max_entries 0-based positions
  int32_t nb_entries = 0;
  int32_t max_entries = 0;
  const char* name = nullptr;

  std::vector<double> entries_mem;
  std::vector<int32_t> indices_mem;
  std::string name_mem;
};

SparseVector* NewSparseVector(int dim, const char* name, int max_entries);
void FreeSparseVector(SparseVector* v);
using SparseVectorPtr = OwnedBy<SparseVector, FreeSparseVector>;
// New zeroed arrays of the given capacity; old entries are discarded.
void SparseVectorResize(SparseVector* v, int max_entries);
// d := 0, then d[indices[k]] := entries[k].
void ToDenseVect(DenseVector* d, const SparseVector* sv);

}  // namespace svmtarn
