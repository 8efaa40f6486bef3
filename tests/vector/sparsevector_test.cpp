/*
 * Checks plain sparse vectors, which hold index and value pairs up to a capacity, and structured
 * ones, which keep a sparse vector per local tree node. The usual path fills a tree-shaped Vector,
 * compresses it into a StrSparseVector, then scatters, adds, dots or packs that and compares the
 * outcome with results worked out on flat arrays. Indices inside a node count from the node's
 * begin, while packed ones are positions in the whole tree. Vectors refer to their tree, so
 * FreeTree comes last.
 */
#include "vector/SparseVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vector/StrSparseVector.h"
#include "vector/Vector.h"
#include "vector_fixtures.h"

using namespace svmtarn;

namespace {

// Reads nb_entries slots rather than max_entries, so spare capacity stays out of comparisons.
// Pairs keep their stored order, which makes checks on them sensitive to order as well as content.
std::vector<std::pair<int, double>> Entries(const SparseVector* v) {
  std::vector<std::pair<int, double>> out;
  for (int k = 0; k < v->nb_entries; ++k) out.emplace_back(v->indices[k], v->entries[k]);
  return out;
}

// The node must be local: nodes higher up have a null sparse pointer, and nodes inside a local
// block have no subvector, so the lookup would dereference null there.
const SparseVector* LocalSparse(const StrSparseVector* sx, const Tree* n) {
  return sx->subvectors[n->index]->sparse;
}

TEST(SparseVector, CreationResizeAndScatter) {
  SparseVector* v = NewSparseVector(6, "col", 3);
  EXPECT_EQ(v->dim, 6);
  EXPECT_EQ(v->max_entries, 3);
  EXPECT_EQ(v->nb_entries, 0);
  EXPECT_STREQ(v->name, "col");
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(v->entries[k], 0.0);
    EXPECT_EQ(v->indices[k], 0);
  }
  v->indices[0] = 4, v->entries[0] = 1.5;
  v->indices[1] = 1, v->entries[1] = -2.0;
  v->indices[2] = 4, v->entries[2] = 7.0;  // a later duplicate wins
  v->nb_entries = 3;
  DenseVector* d = NewDenseVector(6, "d");
  d->elts[0] = 99.0;
  ToDenseVect(d, v);
  EXPECT_EQ(std::vector<double>(d->elts, d->elts + 6), (std::vector<double>{0, -2.0, 0, 0, 7.0, 0}));

  // Resizing clears the values but not the count: nb_entries still says 3 while those slots now
  // hold 0.0, so the vector has to be refilled before use.
  SparseVectorResize(v, 5);
  EXPECT_EQ(v->max_entries, 5);
  EXPECT_EQ(v->nb_entries, 3);  // left as it was
  EXPECT_EQ(v->dim, 6);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(v->entries[k], 0.0);
  FreeDenseVector(d);
  FreeSparseVector(v);

  SparseVector* e = NewSparseVector(4, "none", 0);
  EXPECT_EQ(e->entries, nullptr);
  EXPECT_EQ(e->indices, nullptr);
  FreeSparseVector(e);
}

// Trees on which StrSparseVectors can live: local nodes without `above`.
class StrSparseOnShape : public testing::TestWithParam<vt::NamedShape> {};

TEST_P(StrSparseOnShape, RoundTripsThroughVectors) {
  Tree* T = vt::Build(GetParam().shape);
  const int n = T->end - T->begin;
  Vector* y = NewVector(T, "y");
  std::vector<double> f(static_cast<size_t>(n));
  // Positions 1, 4, 7 and so on are zero: n = 5 gives 1, 0, 3, 4, 0, hence three stored elements.
  for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = (i % 3 == 1) ? 0.0 : 1.0 + i;
  vt::Fill(y, f);
  StrSparseVector* sx = NewStrSparseVector(T);

  CopyVectorToStrSparseVector(y, sx);
  int want_count = 0;
  for (double e : f) want_count += e != 0.0;
  EXPECT_EQ(StrSparseVectorCountElements(sx), want_count);

  // Scatter back onto a vector of sentinels: stored positions are written,
  // the others keep their values.
  Vector* z = NewVector(T, "z");
  // No value in f is negative, so -5.0 cannot be mistaken for a copied element.
  SetVectorToDouble(z, -5.0);
  CopyStrSparseVectorToVector(sx, z);
  std::vector<double> want(f);
  for (double& e : want)
    if (e == 0.0) e = -5.0;
  EXPECT_EQ(vt::Flat(z), want);

  // Stored positions become f + 2f: for n = 5, z goes from 1, -5, 3, 4, -5 to 3, -5, 9, 12, -5.
  daxpyStrSparseVectorToVector(sx, z, 2.0);
  for (size_t i = 0; i < want.size(); ++i)
    if (f[i] != 0.0) want[i] += 2.0 * f[i];
  EXPECT_EQ(vt::Flat(z), want);

  // Sentinels meet a zero in f and add nothing; for n = 5 the sum is 1*3 + 3*9 + 4*12 = 78.
  double dot = 0.0;
  for (size_t i = 0; i < f.size(); ++i) dot += f[i] * want[i];
  EXPECT_DOUBLE_EQ(ddotStrSparseVectorPar(sx, z), dot);

  // Packing: global indices, local nodes in descent order.
  SparseVector* packed = GetSparseVectorFromStrSparseVector(sx);
  EXPECT_EQ(packed->dim, n);
  EXPECT_STREQ(packed->name, "");
  EXPECT_EQ(packed->max_entries, want_count);
  // Indexing f by b->begin relies on the tree starting at 0.
  std::vector<std::pair<int, double>> expect;
  for (const Tree* b : vt::Blocks(T))
    for (int i = b->begin; i < b->end; ++i)
      if (f[static_cast<size_t>(i)] != 0.0) expect.emplace_back(i, f[static_cast<size_t>(i)]);
  EXPECT_EQ(Entries(packed), expect);

  // A target supplied by the caller keeps its own dim, even an unrelated 123, and its capacity of
  // 1 grows only when more elements have to fit.
  SparseVector* reuse = NewSparseVector(123, "reuse", 1);
  StrSparseVector2SparseVector(sx, reuse);
  EXPECT_EQ(Entries(reuse), expect);
  EXPECT_EQ(reuse->dim, 123);
  EXPECT_EQ(reuse->max_entries, std::max(1, want_count));

  FreeSparseVector(reuse);
  FreeSparseVector(packed);
  FreeStrSparseVector(sx);
  FreeVector(z);
  FreeVector(y);
  FreeTree(T);
}

// A mask refuses a local node that has sons, but a structured sparse vector accepts one, so that
// shape is added by name. Renaming it in the fixtures would silently drop it here.
std::vector<vt::NamedShape> SparseShapes() {
  std::vector<vt::NamedShape> out;
  for (auto& s : vt::Shapes())
    if (s.mask_ok || std::string(s.name) == "MarkedLocalRoot") out.push_back(s);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, StrSparseOnShape, testing::ValuesIn(SparseShapes()),
                         [](const testing::TestParamInfo<vt::NamedShape>& p) {
                           return std::string(p.param.name);
                         });

TEST(StrSparseVector, LocalNodesGetFullCapacity) {
  Tree* T = vt::Build(vt::N({vt::L(3), vt::N({vt::L(2), vt::L(3)}, true)}));
  StrSparseVector* sx = NewStrSparseVector(T);
  const SparseVector* a = LocalSparse(sx, T->sons[0]);
  const SparseVector* b = LocalSparse(sx, T->sons[1]);
  EXPECT_EQ(a->max_entries, 3);
  EXPECT_EQ(a->dim, 3);
  EXPECT_STREQ(a->name, "sparse");
  // The marked son is stored as a single block, so its capacity is 2 + 3 = 5.
  EXPECT_EQ(b->max_entries, 5);
  EXPECT_EQ(sx->subvectors[T->index]->sparse, nullptr);
  EXPECT_EQ(sx->subvectors[T->sons[1]->sons[0]->index], nullptr);  // inside a local block
  FreeStrSparseVector(sx);
  FreeTree(T);
}

TEST(StrSparseVector, StoresNonZerosOnlyAndNaN) {
  Tree* T = vt::Build(vt::L(6));
  Vector* y = NewVector(T, "y");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The filter is a comparison with zero: -0.0 equals 0.0 and is dropped, while NaN differs from
  // everything and is kept.
  vt::Fill(y, {0.0, 3.0, 0.0, -0.0, 5.0, nan});
  StrSparseVector* sx = NewStrSparseVector(T);
  CopyVectorToStrSparseVector(y, sx);
  const SparseVector* s = LocalSparse(sx, T);
  ASSERT_EQ(s->nb_entries, 3);
  EXPECT_EQ(s->indices[0], 1);
  EXPECT_EQ(s->entries[0], 3.0);
  EXPECT_EQ(s->indices[1], 4);
  EXPECT_EQ(s->entries[1], 5.0);
  EXPECT_EQ(s->indices[2], 5);
  EXPECT_TRUE(std::isnan(s->entries[2]));
  FreeStrSparseVector(sx);
  FreeVector(y);
  FreeTree(T);
}

TEST(StrSparseVector, EmptyNodeMarksTargetZeroAndFlaggedBlocksAreSkipped) {
  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(2)}));
  Vector* y = NewVector(T, "y");
  // The first leaf has no nonzero element. Copying back then sets is_zero on that block of z but
  // leaves the old 1, 2, 3 in its storage.
  vt::Fill(y, {0.0, 0.0, 0.0, 4.0, 0.0});
  StrSparseVector* sx = NewStrSparseVector(T);
  CopyVectorToStrSparseVector(y, sx);

  Vector* z = NewVector(T, "z");
  vt::Fill(z, {1.0, 2.0, 3.0, 6.0, 7.0});
  CopyStrSparseVectorToVector(sx, z);
  EXPECT_EQ(vt::Flat(z), (std::vector<double>{1.0, 2.0, 3.0, 4.0, 7.0}));
  EXPECT_EQ(vt::BlockOf(z, T->sons[0])->is_zero, 1);
  EXPECT_EQ(vt::BlockOf(z, T->sons[1])->is_zero, 0);

  EXPECT_DOUBLE_EQ(ddotStrSparseVectorPar(sx, z), 16.0);
  vt::BlockOf(z, T->sons[1])->is_zero = 1;  // flagged zero though it holds 4
  EXPECT_EQ(ddotStrSparseVectorPar(sx, z), 0.0);
  FreeStrSparseVector(sx);
  FreeVector(z);
  FreeVector(y);
  FreeTree(T);
}

TEST(StrSparseVector, PackingUsesWholeTreeIndicesAndGrowsTheTarget) {
  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(2)}));
  StrSparseVector* sx = NewStrSparseVector(T);
  SparseVector* a = sx->subvectors[T->sons[0]->index]->sparse;
  SparseVector* b = sx->subvectors[T->sons[1]->index]->sparse;
  // Filled by hand with node-relative indices: index 0 in the second leaf, which begins at 3, must
  // come out as 3.
  a->indices[0] = 2, a->entries[0] = 1.0, a->nb_entries = 1;
  b->indices[0] = 0, b->entries[0] = 2.0, b->nb_entries = 1;
  SparseVector* v = GetSparseVectorFromStrSparseVector(sx);
  EXPECT_EQ(Entries(v), (std::vector<std::pair<int, double>>{{2, 1.0}, {3, 2.0}}));
  FreeSparseVector(v);

  b->indices[1] = 1, b->entries[1] = 3.0;
  a->indices[1] = 0, a->entries[1] = 4.0;
  a->nb_entries = b->nb_entries = 2;
  SparseVector* small = NewSparseVector(5, "small", 1);
  // Four elements force the capacity from 1 to 4. Within a block the stored order 2, 0 survives;
  // packing does not sort.
  StrSparseVector2SparseVector(sx, small);
  EXPECT_EQ(small->max_entries, 4);
  EXPECT_EQ(Entries(small), (std::vector<std::pair<int, double>>{{2, 1.0}, {0, 4.0}, {3, 2.0}, {4, 3.0}}));
  FreeSparseVector(small);
  FreeStrSparseVector(sx);
  FreeTree(T);
}

TEST(StrSparseVector, PackedIndicesOfASubtreeStayGlobal) {
  Tree* T = vt::Build(vt::N({vt::L(2), vt::N({vt::L(1), vt::L(3)})}));
  Tree* sub = T->sons[1];
  Vector* y = NewVector(sub, "y");
  // The subtree covers positions 2 to 5, so its dim is 4 and the packed index 4 is not below dim.
  // Subtract the subtree's begin before addressing an array of dim elements.
  SetCompValueVector(y, 4, 8.0);
  StrSparseVector* sx = NewStrSparseVector(sub);
  CopyVectorToStrSparseVector(y, sx);
  SparseVector* v = GetSparseVectorFromStrSparseVector(sx);
  EXPECT_EQ(v->dim, 4);
  EXPECT_EQ(Entries(v), (std::vector<std::pair<int, double>>{{4, 8.0}}));
  FreeSparseVector(v);
  FreeStrSparseVector(sx);
  FreeVector(y);
  FreeTree(T);
}

}  // namespace
