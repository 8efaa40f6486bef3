/*
 * Checks how trees are created, numbered and marked, and how the bounded pointer stack Lifo
 * behaves. NewTree leaves index and local at -1; the trees from vt::Build carry indices from 0, a
 * shared node count, and `above` links from nodes inside a local block to the local node that
 * holds them. The stack tests cover the order of pops and the ways misuse ends the process.
 */
#include "vector/Tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/tarn_death.h"
#include "vector/Lifo.h"
#include "vector_fixtures.h"

using namespace svmtarn;

namespace {

TEST(Tree, NewTreeStartsUndecidedWithEmptySons) {
  Tree* T = NewTree(2, 7, 3);
  EXPECT_EQ(T->begin, 2);
  EXPECT_EQ(T->end, 7);
  EXPECT_EQ(T->nb_sons, 3);
  EXPECT_EQ(T->index, -1);
  EXPECT_EQ(T->local, -1);
  EXPECT_EQ(T->above, nullptr);
  EXPECT_EQ(T->alg, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(T->sons[k], nullptr);
  FreeTree(T);
  Tree* leaf = NewTree(0, 0, 0);
  EXPECT_EQ(leaf->sons, nullptr);
  EXPECT_EQ(leaf->nb_sons, 0);
  FreeTree(leaf);
}

TEST(Tree, RootWithTwoLeavesIsNumberedLastSonFirst) {
  Tree* T = vt::Build(vt::N({vt::L(2), vt::L(3)}));
  EXPECT_EQ(T->index, 0);
  EXPECT_EQ(T->sons[1]->index, 1);
  EXPECT_EQ(T->sons[0]->index, 2);
  for (const Tree* n : {T, T->sons[0], T->sons[1]}) EXPECT_EQ(n->nb_nodes, 3);
  EXPECT_EQ(T->local, 0);
  EXPECT_EQ(T->sons[0]->local, 1);
  EXPECT_EQ(T->sons[1]->local, 1);
  EXPECT_EQ(T->sons[0]->above, nullptr);
  FreeTree(T);
}

TEST(Tree, PreOrderDescendsIntoTheLastSonFirst) {
  // root(0) -> last son (1) -> its last son (2) ...
  Tree* T = vt::Build(vt::N({vt::L(1), vt::N({vt::L(1), vt::L(1)})}));
  EXPECT_EQ(T->index, 0);
  EXPECT_EQ(T->sons[1]->index, 1);
  EXPECT_EQ(T->sons[1]->sons[1]->index, 2);
  EXPECT_EQ(T->sons[1]->sons[0]->index, 3);
  // The first son is numbered after the whole subtree of the last one, so it gets 4 rather than 2.
  EXPECT_EQ(T->sons[0]->index, 4);
  EXPECT_EQ(T->nb_nodes, 5);
  FreeTree(T);
}

TEST(Tree, MarkedLocalRootHoldsItsSonsAsViews) {
  Tree* T = vt::Build(vt::N({vt::L(2), vt::L(3)}, true));
  EXPECT_EQ(T->local, 1);
  EXPECT_EQ(T->above, nullptr);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(T->sons[k]->local, 0);
    EXPECT_EQ(T->sons[k]->above, T);
  }
  FreeTree(T);
}

TEST(Tree, EveryShapeGetsDistinctIndicesAndConsistentMarks) {
  for (const auto& s : vt::Shapes()) {
    SCOPED_TRACE(s.name);
    Tree* T = vt::Build(s.shape);
    std::set<int> seen;
    std::function<void(const Tree*, const Tree*)> visit = [&](const Tree* n, const Tree* local_above) {
      // Distinct indices within 0 to nb_nodes - 1, together with the final size check, prove that
      // the numbering has neither gaps nor repeats.
      EXPECT_TRUE(seen.insert(n->index).second);
      EXPECT_GE(n->index, 0);
      EXPECT_LT(n->index, T->nb_nodes);
      EXPECT_EQ(n->nb_nodes, T->nb_nodes);
      EXPECT_EQ(n->above, local_above);
      if (local_above) {
        EXPECT_EQ(n->local, 0);
      }
      if (n->nb_sons == 0 && !local_above) {
        EXPECT_EQ(n->local, 1);
      }
      // Once a local node has been passed it stays the expected `above` for all deeper levels, so
      // a grandchild points to the local node and not to its direct parent.
      const Tree* next = local_above ? local_above : (n->local == 1 ? n : nullptr);
      for (int k = 0; k < n->nb_sons; ++k) visit(n->sons[k], next);
    };
    visit(T, nullptr);
    EXPECT_EQ(static_cast<int>(seen.size()), T->nb_nodes);
    FreeTree(T);
  }
}

TEST(Lifo, PopsInReverseOrder) {
  Lifo* S = NewLifo(3);
  EXPECT_EQ(S->max_nb_el, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(S->stack[k], nullptr);
  int a = 1, b = 2, c = 3;
  PushLifo(S, &a);
  PushLifo(S, &b);
  PushLifo(S, &c);
  EXPECT_EQ(S->nb_el, 3);
  EXPECT_EQ(PopLifo(S), &c);
  EXPECT_EQ(PopLifo(S), &b);
  EXPECT_EQ(PopLifo(S), &a);
  EXPECT_EQ(S->nb_el, 0);
  FreeLifo(S);
}

// A capacity of 0 and a pop from an empty stack fail a check with status 255, whereas a push
// beyond the capacity prints an error report and exits with 1.
TEST(LifoDeath, MisuseStopsTheProgram) {
  TARN_EXPECT_EXIT(NewLifo(0), testing::ExitedWithCode(255), vt::Esc("max_nb_el>0"));
  TARN_EXPECT_EXIT(
      {
        Lifo* S = NewLifo(1);
        PopLifo(S);
      },
      testing::ExitedWithCode(255), vt::Esc("S->nb_el >0"));
  // With room for one element the second push overflows, even though the pushed pointers are null:
  // the limit counts pushes, not distinct or non-null values.
  TARN_EXPECT_EXIT(
      {
        dup2(2, 1);  // the report goes to standard output
        Lifo* S = NewLifo(1);
        PushLifo(S, nullptr);
        PushLifo(S, nullptr);
      },
      testing::ExitedWithCode(1),
      "Error \\( Variable: \"\"excessive number of push\"\", File: Lifo, Line:[0-9]+ \\)\n");
}

}  // namespace
