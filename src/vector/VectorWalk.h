// Shared descent over tree-structured vectors, masks and sparse vectors
// (internal to the vector module).
//
// An operation starts at the first argument's node. At a node that is local
// or lies inside a local block (has `above`) it works on the blocks of all its
// arguments; otherwise it repeats itself for every son position, handing each
// argument its record for the son at that position.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include "util/comm.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/LogiVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace vecwalk {

// A new handle over tree T: the node table, still without records.
template <class R>
std::unique_ptr<R> NewHandle(Tree* T) {
  auto h = std::make_unique<R>();
  h->node = T;
  h->table_mem.assign(static_cast<size_t>(T->nb_nodes), nullptr);
  h->subvectors = h->table_mem.data();
  return h;
}

// The record of node n: entered in handle's table and kept by the handle.
template <class R>
R* AddRecord(R* handle, Tree* n) {
  TARN_CHECK(n->index >= 0 && n->index < handle->node->nb_nodes,
             "node->index >= 0 && node->index < T->nb_nodes");
  auto rec = std::make_unique<R>();
  rec->node = n;
  rec->subvectors = handle->subvectors;
  R* r = rec.get();
  handle->records_mem.push_back(std::move(rec));
  handle->subvectors[n->index] = r;
  return r;
}

inline bool BlockLevel(const Tree* T) { return T->local == 1 || T->above != nullptr; }

inline DenseVector* Payload(const Vector* r) { return r->dense; }
inline DenseLogiVector* Payload(const LogiVector* r) { return r->dense; }
inline SparseVector* Payload(const StrSparseVector* r) { return r->sparse; }

template <class R>
inline const Tree* NodeOf(const R* v) {
  return v ? v->node : nullptr;
}

// The record of v for son k of v's node (null for an absent argument).
template <class R>
inline R* SonOf(const R* v, int k) {
  if (!v) return nullptr;
  TARN_CHECK(k < v->node->nb_sons, "Tx->nb_sons==Ty->nb_sons");
  return v->subvectors[v->node->sons[k]->index];
}

// The block of v at its node (null for an absent argument).
template <class R>
inline auto BlockOf(const R* v) -> decltype(Payload(v)) {
  if (!v) return nullptr;
  const R* rec = v->subvectors[v->node->index];
  TARN_CHECK(rec && Payload(rec), "v->dense != ((void *)0)");
  return Payload(rec);
}

// Visits the blocks: block(node, payload...) at every block-level node.
template <class Check, class Block, class X, class... R>
void WalkN(const Check& check, const Block& block, X* x, R*... rest) {
  check(x->node, NodeOf(rest)...);
  if (BlockLevel(x->node)) {
    block(x->node, BlockOf(x), BlockOf(rest)...);
    return;
  }
  const int n = x->node->nb_sons;
  for (int k = 0; k < n; ++k) WalkN(check, block, SonOf(x, k), SonOf(rest, k)...);
}

template <class Check, class Block, class X, class... R>
void Walk(const Check& check, const Block& block, X* x, R*... rest) {
  WalkN(
      check, [&](const Tree*, auto*... d) { block(d...); }, x, rest...);
}

// Sums block(payload...) over the blocks, sons added in son order. Blocks of
// points spread over the processes (Tree::distributed) are summed apart in
// *spread (and *seen set); the others go to the result.
template <class T, class Check, class Block, class X, class... R>
T WalkSumParts(T* spread, bool* seen, const Check& check, const Block& block, X* x, R*... rest) {
  check(x->node, NodeOf(rest)...);
  if (BlockLevel(x->node)) {
    if (!x->node->distributed) return block(BlockOf(x), BlockOf(rest)...);
    *spread += block(BlockOf(x), BlockOf(rest)...);
    *seen = true;
    return T(0);
  }
  T sum = 0;
  const int n = x->node->nb_sons;
  for (int k = 0; k < n; ++k)
    sum += WalkSumParts<T>(spread, seen, check, block, SonOf(x, k), SonOf(rest, k)...);
  return sum;
}

// The sum over all points of all processes: the replicated blocks once, the
// spread blocks summed over the processes. On one process the blocks are
// added in son order.
template <class T, class Check, class Block, class X, class... R>
T WalkSum(const Check& check, const Block& block, X* x, R*... rest) {
  T spread = 0;
  bool seen = false;
  T sum = WalkSumParts<T>(&spread, &seen, check, block, x, rest...);
  if (!seen) return sum;
  if constexpr (std::is_integral_v<T>)
    return sum + static_cast<T>(commSum(static_cast<long>(spread)));
  else
    return sum + static_cast<T>(commSum(static_cast<double>(spread)));
}

// An extreme value and its position inside the block where it was found.
struct Extreme {
  double value;
  int position;
};

// Combines the sons' extremes: a son result replaces the candidate only when
// better(son, candidate) holds strictly, so the earlier son wins ties.
// *seen tells that a block of points spread over the processes was visited.
template <class Better, class Block, class X, class... R>
Extreme WalkExtremeParts(bool* seen, double start, const Better& better, const Block& block, X* x,
                         R*... rest) {
  if (BlockLevel(x->node)) {
    if (x->node->distributed) *seen = true;
    return block(BlockOf(x), BlockOf(rest)...);
  }
  Extreme best{start, 0};
  const int n = x->node->nb_sons;
  for (int k = 0; k < n; ++k) {
    Extreme e = WalkExtremeParts(seen, start, better, block, SonOf(x, k), SonOf(rest, k)...);
    if (better(e.value, best.value)) best = e;
  }
  return best;
}

// The extreme over all points of all processes (the replicated blocks are
// the same everywhere, so the extreme of the local extremes). The position
// stays the one found on this process.
template <class Better, class Block, class X, class... R>
Extreme WalkExtreme(double start, const Better& better, const Block& block, X* x, R*... rest) {
  bool seen = false;
  Extreme e = WalkExtremeParts(&seen, start, better, block, x, rest...);
  if (seen) e.value = better(1.0, 0.0) ? commMax(e.value) : commMin(e.value);
  return e;
}

// Every operand block must reach as far as the first argument's block.
template <class D>
inline void Covers(const D* d, int n, const char* text) {
  TARN_CHECK(d != nullptr && d->dim >= n, text);
}

// For operations that check nothing across their operands.
struct NoCheckT {
  template <class... T>
  void operator()(const T*...) const {}
};
inline constexpr NoCheckT NoCheck{};

inline bool SameAbove2(const Tree* a, const Tree* b) {
  return (a->above && b->above) || (!a->above && !b->above);
}
inline bool SameAbove3(const Tree* a, const Tree* b, const Tree* c) {
  return (a->above && b->above && c->above) || (!a->above && !b->above && !c->above);
}
inline bool SameAbove4(const Tree* a, const Tree* b, const Tree* c, const Tree* d) {
  return (a->above && b->above && c->above && d->above) || (!a->above && !b->above && !c->above && !d->above);
}

// The dot-product rule: the operand without `above` is named when only one
// of the two has it.
inline void DotAbove(const Tree* Tx, const Tree* Ty) {
  if (!Tx->above && Ty->above) TARN_CHECK(Tx->above, "Tx->above");
  if (Tx->above && !Ty->above) TARN_CHECK(Ty->above, "Ty->above");
}

// Framed report of a request the module does not support (standard output),
// then TarnError with status 1 (no leaving line).
[[noreturn]] inline void BuggyCodeFailure(const char* unit, int line) {
  tarnFail(stdout, 1,
           std::string("--------------------------------------------------------\n"
                       "\"Executing potentially buggy code\"\n in file") +
               unit + "\nat line " + std::to_string(line) +
               "\n--------------------------------------------------------\n",
           false);
}

}  // namespace vecwalk

}  // namespace svmtarn
