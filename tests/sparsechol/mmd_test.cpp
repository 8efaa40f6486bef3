#include "sparsechol/mmd.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "sparsechol/chol_test_util.h"

using namespace svmtarn;

using cholt::Graph;
using cholt::Ordering;

namespace {

void expectValidPermutation(const Ordering& o, int n) {
  ASSERT_EQ(static_cast<int>(o.perm.size()), n);
  std::vector<int> seen(n + 1, 0);
  for (int k = 1; k <= n; ++k) {
    const int v = o.perm[k - 1];
    ASSERT_GE(v, 1);
    ASSERT_LE(v, n);
    EXPECT_EQ(seen[v]++, 0) << "node " << v << " numbered twice";
    EXPECT_EQ(o.invp[v - 1], k);
  }
}

}  // namespace

TEST(Mmd, EmptyGraphWritesNothing) {
  int xadj[1] = {1};
  int adjncy[1] = {7};
  int invp[1] = {-5}, perm[1] = {-6}, dhead[1] = {-7}, qsize[1] = {-8}, llist[1] = {-9}, marker[1] = {-10};
  int nofsub = 42;
  mmd(0, xadj, adjncy, invp, perm, 10, dhead, qsize, llist, marker, 10000000, nofsub);
  EXPECT_EQ(nofsub, 42);
  EXPECT_EQ(invp[0], -5);
  EXPECT_EQ(perm[0], -6);
  EXPECT_EQ(dhead[0], -7);
  EXPECT_EQ(adjncy[0], 7);
}

TEST(Mmd, GraphWithoutEdgesIsNumberedInDecreasingNodeOrder) {
  const int n = 6;
  Graph g = cholt::graphFromEdges(n, {});
  Ordering o = cholt::orderMmd(g);
  for (int k = 1; k <= n; ++k) EXPECT_EQ(o.perm[k - 1], n + 1 - k);
  for (int v = 1; v <= n; ++v) EXPECT_EQ(o.invp[v - 1], n + 1 - v);
  EXPECT_EQ(o.nofsub, 0);
}

TEST(Mmd, PathOfThreeNodes) {
  Graph g = cholt::graphFromEdges(3, {{1, 2}, {2, 3}});
  Ordering o = cholt::orderMmd(g, 10);
  EXPECT_EQ(o.perm, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(o.invp, (std::vector<int>{2, 3, 1}));
}

// With a negative tolerance only node 3 is eliminated in the first stage; the
// degree update then puts node 2 (degree value 2) ahead of node 1, and node 1
// becomes indistinguishable from node 2 when 2 is eliminated.
TEST(Mmd, NegativeDeltaEliminatesOneNodePerStage) {
  Graph g = cholt::graphFromEdges(3, {{1, 2}, {2, 3}});
  Ordering o = cholt::orderMmd(g, -1);
  EXPECT_EQ(o.perm, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(o.invp, (std::vector<int>{3, 2, 1}));
}

// In a clique every node is indistinguishable from the first one eliminated
// (the head of the highest list, node n); the merged nodes follow it in
// increasing node order.
TEST(Mmd, MergedNodesFollowTheirRepresentative) {
  const int n = 5;
  std::vector<std::pair<int, int>> e;
  for (int a = 1; a <= n; ++a)
    for (int b = a + 1; b <= n; ++b) e.emplace_back(a, b);
  Ordering o = cholt::orderMmd(cholt::graphFromEdges(n, e));
  EXPECT_EQ(o.perm, (std::vector<int>{5, 1, 2, 3, 4}));
  // One eliminated representative (degree value n, size 1 when it is picked):
  // its column holds the n - 1 subscripts of the whole clique.
  EXPECT_EQ(o.nofsub, n - 1);
}

TEST(Mmd, RandomGraphsGiveValidPermutations) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + static_cast<int>(rng() % 120);
    const double p = (trial % 3 == 0) ? 0.3 : 3.0 / n;
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::vector<std::pair<int, int>> e;
    for (int a = 1; a <= n; ++a)
      for (int b = a + 1; b <= n; ++b)
        if (coin(rng) < p) e.emplace_back(a, b);
    Graph g = cholt::graphFromEdges(n, e);
    for (int delta : {10, 0, -1}) {
      Ordering o = cholt::orderMmd(g, delta);
      expectValidPermutation(o, n);
      // nofsub counts the subscripts of a compressed factor: never more than
      // the factor's entries.
      EXPECT_LE(o.nofsub, cholt::factorNnz(cholt::symbolicFactor(g, o)));
      EXPECT_GE(o.nofsub, 0);
    }
  }
}

// Tags are reset before they reach maxint; a small maxint forces resets (in
// the degree update and, for many eliminations in one stage, in the driver)
// and must not change the ordering.
TEST(Mmd, TagResetGivesTheSameOrdering) {
  std::vector<std::pair<int, int>> matching;
  for (int v = 1; v < 120; v += 2) matching.emplace_back(v, v + 1);
  // maxint must stay well above the degree values plus delta.
  const std::pair<Graph, std::vector<int>> cases[] = {{cholt::gridGraph(12), {200, 1000}},
                                                      {cholt::graphFromEdges(120, matching), {20, 50}}};
  for (const auto& [g, maxints] : cases) {
    Ordering big = cholt::orderMmd(g);
    for (int maxint : maxints) {
      std::vector<int> adj = g.adjncy;
      Ordering small;
      small.perm.assign(g.n, 0);
      small.invp.assign(g.n, 0);
      std::vector<int> dhead(g.n + 100), qsize(g.n + 1), llist(g.n + 1), marker(g.n + 1);
      mmd(g.n, g.xadj.data(), adj.data(), small.invp.data(), small.perm.data(), 10, dhead.data(),
          qsize.data(), llist.data(), marker.data(), maxint, small.nofsub);
      EXPECT_EQ(small.perm, big.perm) << "maxint=" << maxint;
      EXPECT_EQ(small.nofsub, big.nofsub) << "maxint=" << maxint;
    }
  }
}

TEST(Mmd, GridFillFarBelowNaturalOrder) {
  for (int k : {10, 30, 60}) {
    Graph g = cholt::gridGraph(k);
    Ordering o = cholt::orderMmd(g);
    expectValidPermutation(o, g.n);
    const long long fillMmd = cholt::factorNnz(cholt::symbolicFactor(g, o));
    const long long fillNat = cholt::factorNnz(cholt::symbolicFactor(g, cholt::naturalOrder(g.n)));
    // Natural order of a k x k grid is banded: about k entries per column.
    EXPECT_GT(fillNat, static_cast<long long>(g.n) * (k - 2));
    if (k >= 30) {
      EXPECT_LT(2 * fillMmd, fillNat) << "k=" << k;
    }
    EXPECT_LT(fillMmd, fillNat) << "k=" << k;
  }
}

namespace {

// Plain minimum degree on the explicit elimination graph: the factor's
// off-diagonal count is the sum of the degrees at elimination.
long long naiveMinimumDegreeFill(const Graph& g) {
  std::vector<std::vector<char>> adj(g.n + 1, std::vector<char>(g.n + 1, 0));
  std::vector<int> deg(g.n + 1, 0);
  for (int v = 1; v <= g.n; ++v)
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p) adj[v][g.adjncy[p - 1]] = 1;
  for (int v = 1; v <= g.n; ++v) deg[v] = g.xadj[v] - g.xadj[v - 1];
  std::vector<char> gone(g.n + 1, 0);
  long long fill = 0;
  for (int step = 0; step < g.n; ++step) {
    int best = 0;
    for (int v = 1; v <= g.n; ++v)
      if (!gone[v] && (best == 0 || deg[v] < deg[best])) best = v;
    fill += deg[best];
    gone[best] = 1;
    std::vector<int> nb;
    for (int u = 1; u <= g.n; ++u)
      if (!gone[u] && adj[best][u]) nb.push_back(u);
    for (int u : nb) {
      adj[u][best] = 0;
      --deg[u];
      for (int w : nb)
        if (w != u && !adj[u][w]) {
          adj[u][w] = 1;
          ++deg[u];
        }
    }
  }
  return fill;
}

}  // namespace

// Multiple elimination with delta = 10 trades a little fill for speed; its
// fill stays close to that of plain minimum degree.
TEST(Mmd, FillCloseToPlainMinimumDegree) {
  std::mt19937 rng(77);
  std::vector<Graph> graphs = {cholt::gridGraph(20), cholt::gridGraph(9)};
  for (int t = 0; t < 3; ++t) {
    std::vector<std::pair<int, int>> e;
    for (int k = 0; k < 500; ++k) e.emplace_back(1 + rng() % 250, 1 + rng() % 250);
    graphs.push_back(cholt::graphFromEdges(250, e));
  }
  for (const Graph& g : graphs) {
    const long long naive = naiveMinimumDegreeFill(g);
    for (int delta : {-1, 0, 10}) {
      const long long fill = cholt::factorNnz(cholt::symbolicFactor(g, cholt::orderMmd(g, delta)));
      EXPECT_LT(fill, 1.3 * naive + 10) << "n=" << g.n << " delta=" << delta;
      EXPECT_GT(fill, 0.7 * naive - 10) << "n=" << g.n << " delta=" << delta;
    }
  }
}
