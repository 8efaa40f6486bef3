// Bounded stack of pointers used to walk trees.
#pragma once

#include <cstdint>
#include <vector>

#include "vector/FreeWith.h"

namespace svmtarn {

struct Lifo {
  void** stack = nullptr;  // max_nb_el entries
  int32_t max_nb_el = 0;
  int32_t nb_el = 0;

  std::vector<void*> mem;  // storage behind `stack`
};

Lifo* NewLifo(int capacity);
void PushLifo(Lifo* S, void* p);
void* PopLifo(Lifo* S);
void FreeLifo(Lifo* S);
using LifoPtr = OwnedBy<Lifo, FreeLifo>;

}  // namespace svmtarn
