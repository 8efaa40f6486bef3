/*
 * Keeps a fixed-capacity stack of pointers: a push on a full stack or a pop from an empty one ends
 * in a failure, and what the pointers refer to is never freed here.
 */
#include "vector/Lifo.h"

#include <memory>

#include "util/parutil.h"

namespace svmtarn {

Lifo* NewLifo(int capacity) {
  TARN_CHECK(capacity > 0, "max_nb_el>0");
  auto S = std::make_unique<Lifo>();
  S->mem.assign(static_cast<size_t>(capacity), nullptr);
  S->stack = S->mem.data();
  S->max_nb_el = capacity;
  S->nb_el = 0;
  return S.release();
}

void PushLifo(Lifo* S, void* p) {
  if (S->nb_el >= S->max_nb_el) tarnVectorFailure("\"excessive number of push\"", "Lifo", __LINE__);
  S->stack[S->nb_el++] = p;
}

void* PopLifo(Lifo* S) {
  TARN_CHECK(S->nb_el > 0, "S->nb_el >0");
  return S->stack[--S->nb_el];
}

void FreeLifo(Lifo* S) { std::unique_ptr<Lifo> owned(S); }

}  // namespace svmtarn
