// Trees of several shapes and flat views of tree vectors for the vector tests.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vector/DenseVector.h"
#include "vector/LogiVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace vt {

// A tree description: a leaf of `len` components, or sons; `marked` makes the
// node local as a matrix would (one block for its whole subtree).
struct Shape {
  int len = 0;
  std::vector<Shape> sons;
  bool marked = false;
};

inline Shape L(int len) { return Shape{len, {}, false}; }
inline Shape N(std::vector<Shape> sons, bool marked = false) { return Shape{0, std::move(sons), marked}; }

inline Tree* BuildRaw(const Shape& s, int begin) {
  if (s.sons.empty()) {
    Tree* T = NewTree(begin, begin + s.len, 0);
    if (s.marked) T->local = 1;
    return T;
  }
  std::vector<Tree*> sons;
  int at = begin;
  for (const Shape& son : s.sons) {
    sons.push_back(BuildRaw(son, at));
    at = sons.back()->end;
  }
  Tree* T = NewTree(begin, at, static_cast<int>(sons.size()));
  for (size_t k = 0; k < sons.size(); ++k) T->sons[k] = sons[k];
  if (s.marked) T->local = 1;
  return T;
}

// Builds, decides local nodes and numbers the tree, as the matrices do.
inline Tree* Build(const Shape& s, int begin = 0) {
  Tree* T = BuildRaw(s, begin);
  LeavesAreLocalTree(T, nullptr);
  SetIndexTree(T);
  return T;
}

struct NamedShape {
  const char* name;
  Shape shape;
  bool mask_ok;  // local nodes without sons (masks allowed)
};

// flat: one leaf; two-level with an empty block; nested; matrix-marked local
// root with two sons (views); deeper mix.
inline std::vector<NamedShape> Shapes() {
  return {
      {"Flat", L(6), true},
      {"TwoLevelWithEmptyBlock", N({L(3), L(0), L(4)}), true},
      {"Nested", N({N({L(1), L(3)}), L(2), N({L(2), N({L(1), L(0), L(2)})})}), true},
      {"MarkedLocalRoot", N({L(2), L(3)}, true), false},
      {"MarkedInnerNode", N({L(2), N({L(3), N({L(1), L(2)})}, true), L(1)}), false},
  };
}

// Block-level nodes of the subtree in descent order.
inline void Blocks(const Tree* T, std::vector<const Tree*>* out) {
  if (T->local == 1 || T->above) {
    out->push_back(T);
    return;
  }
  for (int k = 0; k < T->nb_sons; ++k) Blocks(T->sons[k], out);
}

inline std::vector<const Tree*> Blocks(const Tree* T) {
  std::vector<const Tree*> out;
  Blocks(T, &out);
  return out;
}

inline DenseVector* BlockOf(const Vector* x, const Tree* n) { return x->subvectors[n->index]->dense; }

// Flat copy of x over its handle node's range, read block by block directly.
inline std::vector<double> Flat(const Vector* x) {
  std::vector<double> f(static_cast<size_t>(x->node->end - x->node->begin), NAN);
  for (const Tree* b : Blocks(x->node)) {
    const DenseVector* d = BlockOf(x, b);
    for (int i = 0; i < d->dim; ++i) f[static_cast<size_t>(b->begin - x->node->begin + i)] = d->elts[i];
  }
  return f;
}

inline void Fill(Vector* x, const std::vector<double>& f) {
  for (const Tree* b : Blocks(x->node)) {
    DenseVector* d = BlockOf(x, b);
    for (int i = 0; i < d->dim; ++i) d->elts[i] = f[static_cast<size_t>(b->begin - x->node->begin + i)];
  }
}

// Deterministic values: kind 0 mixed sign, kind 1 strictly positive.
inline std::vector<double> Values(int n, int seed, int kind) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double s = std::sin(1.7 * i + 0.9 * seed + 0.3);
    v[static_cast<size_t>(i)] = kind == 1 ? 0.5 + 2.0 * std::fabs(s) : 3.0 * s;
  }
  return v;
}

inline void SetFlags(Vector* x, int16_t flag) {
  for (const Tree* b : Blocks(x->node)) BlockOf(x, b)->is_zero = flag;
}

// Regex matching `text` literally (POSIX extended syntax of the death tests).
inline std::string Esc(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace vt
