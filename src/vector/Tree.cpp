/*
 * Builds index trees and settles which nodes own value blocks. LeavesAreLocalTree decides `local`
 * from the top down, then SetIndexTree numbers the nodes and derives `above` again from those
 * decisions, so it has to run second. The numbers address per-node tables, for which nb_nodes is
 * the bound.
 */
#include "vector/Tree.h"

#include <memory>

#include "util/comm.h"
#include "vector/Lifo.h"

namespace svmtarn {

Tree* NewTree(int begin, int end, int nb_sons) {
  auto T = std::make_unique<Tree>();
  T->begin = begin;
  T->end = end;
  T->index = -1;
  T->local = -1;
  if (nb_sons > 0) {
    T->sons_mem.assign(static_cast<size_t>(nb_sons), nullptr);
    T->sons = T->sons_mem.data();
    T->nb_sons = nb_sons;
  }
  return T.release();
}

void FreeTree(Tree* T) {
  if (!T) return;
  std::unique_ptr<Tree> owned(T);
  if (T->owns_sons)
    for (int k = 0; k < T->nb_sons; ++k) FreeTree(T->sons[k]);
}

void MarkDistributedTree(Tree* T) {
  if (!T) return;
  T->distributed = 1;
  for (int k = 0; k < T->nb_sons; ++k) MarkDistributedTree(T->sons[k]);
}

namespace {
void sizeParts(const Tree* T, long* replicated, long* spread, bool* seen) {
  // A distributed node adds its whole range and ends the descent, so marked nodes below it are not
  // counted twice. With 3 replicated indices and shares of 4 and 5 on two processes, both get 3 +
  // 9 = 12.
  if (T->distributed) {
    *spread += T->end - T->begin;
    *seen = true;
  } else if (T->nb_sons == 0) {
    *replicated += T->end - T->begin;
  } else {
    for (int k = 0; k < T->nb_sons; ++k) sizeParts(T->sons[k], replicated, spread, seen);
  }
}
}  // namespace

int GlobalSizeTree(const Tree* T) {
  long replicated = 0, spread = 0;
  bool seen = false;
  sizeParts(T, &replicated, &spread, &seen);
  if (!seen) return T->end - T->begin;
  return static_cast<int>(replicated + commSum(spread));
}

void LeavesAreLocalTree(Tree* T, Tree* parent) {
  if (T->nb_sons > 0 && T->local != 1)
    T->local = 0;
  else
    T->local = 1;

  if (parent) {
    if (parent->above) {
      T->above = parent->above;
      T->local = 0;
    } else if (parent->local == 1) {
      T->above = parent;
      T->local = 0;
    } else if (T->above) {
      T->local = 0;
    }
  } else if (T->above) {
    T->local = 0;
  }

  for (int k = 0; k < T->nb_sons; ++k) LeavesAreLocalTree(T->sons[k], T);
}

void SetIndexTree(Tree* root) {
  LifoPtr owned(NewLifo(10000));
  Lifo* stack = owned.get();
  PushLifo(stack, root);
  root->above = nullptr;
  int counter = 0;
  while (stack->nb_el > 0) {
    Tree* node = static_cast<Tree*>(PopLifo(stack));
    node->index = counter++;
    for (int k = 0; k < node->nb_sons; ++k) {
      Tree* son = node->sons[k];
      // The last son is popped first: [0, 9) over [0, 4) and [4, 9) numbers the root 0, [4, 9) 1
      // and [0, 4) 2.
      PushLifo(stack, son);
      son->above = node->local != 0 ? node : node->above;
    }
  }

  // The count is final only after the first pass, hence a second one.
  PushLifo(stack, root);
  while (stack->nb_el > 0) {
    Tree* node = static_cast<Tree*>(PopLifo(stack));
    node->nb_nodes = counter;
    for (int k = 0; k < node->nb_sons; ++k) PushLifo(stack, node->sons[k]);
  }
}

}  // namespace svmtarn
