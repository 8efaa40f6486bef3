// Helpers shared by the sparse factorisation tests and benchmark: graphs,
// orderings, a reference symbolic factorisation, factor storage set-up and
// dense reference computations. Every index array holds 1-based values and is
// handed to the kernels through .data().
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "sparsechol/mmd.h"

using namespace svmtarn;

namespace cholt {

// Symmetric adjacency (no self loops), 1-based values: neighbours of v are
// adjncy[xadj[v-1]-1 .. xadj[v]-2].
struct Graph {
  int n = 0;
  std::vector<int> xadj;
  std::vector<int> adjncy;
};

inline Graph graphFromEdges(int n, const std::vector<std::pair<int, int>>& edges) {
  std::vector<std::vector<int>> nb(n + 1);
  for (auto [a, b] : edges) {
    if (a == b) continue;
    nb[a].push_back(b);
    nb[b].push_back(a);
  }
  Graph g;
  g.n = n;
  g.xadj.assign(n + 1, 0);
  g.xadj[0] = 1;
  for (int v = 1; v <= n; ++v) {
    auto& l = nb[v];
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    for (int u : l) g.adjncy.push_back(u);
    g.xadj[v] = g.xadj[v - 1] + static_cast<int>(l.size());
  }
  return g;
}

// k x k five-point grid, nodes numbered row by row.
inline Graph gridGraph(int k) {
  std::vector<std::pair<int, int>> e;
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      const int v = r * k + c + 1;
      if (c + 1 < k) e.emplace_back(v, v + 1);
      if (r + 1 < k) e.emplace_back(v, v + k);
    }
  return graphFromEdges(k * k, e);
}

struct Ordering {
  std::vector<int> perm;  // perm[k-1] = node numbered k
  std::vector<int> invp;  // invp[v-1] = number of node v
  int nofsub = 0;
};

inline Ordering orderMmd(const Graph& g, int delta = 10) {
  const int n = g.n;
  Ordering o;
  o.perm.assign(n, 0);
  o.invp.assign(n, 0);
  std::vector<int> adj = g.adjncy;
  adj.push_back(0);  // keeps .data() valid for graphs without edges
  std::vector<int> dhead(n + 100, 0), qsize(n + 1, 0), llist(n + 1, 0), marker(n + 1, 0);
  mmd(n, g.xadj.data(), adj.data(), o.invp.data(), o.perm.data(), delta, dhead.data(), qsize.data(),
      llist.data(), marker.data(), 10000000, o.nofsub);
  return o;
}

inline Ordering naturalOrder(int n) {
  Ordering o;
  for (int i = 1; i <= n; ++i) {
    o.perm.push_back(i);
    o.invp.push_back(i);
  }
  return o;
}

// Reference symbolic factorisation: for each position c (1-based) the sorted
// rows (> c) of column c of L under the ordering.
inline std::vector<std::vector<int>> symbolicFactor(const Graph& g, const Ordering& o) {
  const int n = g.n;
  std::vector<std::vector<int>> str(n + 1), children(n + 1);
  std::vector<int> flag(n + 2, 0);
  for (int c = 1; c <= n; ++c) {
    auto& s = str[c];
    const int v = o.perm[c - 1];
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p) {
      const int r = o.invp[g.adjncy[p - 1] - 1];
      if (r > c && flag[r] != c) {
        flag[r] = c;
        s.push_back(r);
      }
    }
    for (int ch : children[c])
      for (int r : str[ch])
        if (r > c && flag[r] != c) {
          flag[r] = c;
          s.push_back(r);
        }
    std::sort(s.begin(), s.end());
    if (!s.empty()) children[s.front()].push_back(c);
  }
  return str;
}

inline long long factorNnz(const std::vector<std::vector<int>>& str) {
  long long t = 0;
  for (auto& s : str) t += static_cast<long long>(s.size());
  return t;
}

// First column of the trailing block in which every column is full.
inline int denseStart(const std::vector<std::vector<int>>& str) {
  const int n = static_cast<int>(str.size()) - 1;
  int j = n + 1;
  while (j > 1 && static_cast<int>(str[j - 1].size()) == n - (j - 1)) --j;
  return j;
}

// Factor storage (1-based values) for qnmfct and the solves.
struct FactorStore {
  int N = 0;
  int idnsrw = 1;
  std::vector<int> lclpts;
  std::vector<int> lrwnbs;
  std::vector<double> lcoeff;
  std::vector<double> ldiag;
};

// Pattern from a symbolic factor; columns from idnsrw on are stored full.
inline FactorStore makeStore(const std::vector<std::vector<int>>& str, int idnsrw) {
  FactorStore f;
  f.N = static_cast<int>(str.size()) - 1;
  f.idnsrw = idnsrw;
  f.lclpts.push_back(1);
  for (int c = 1; c <= f.N; ++c) {
    if (c >= idnsrw) {
      for (int r = c + 1; r <= f.N; ++r) f.lrwnbs.push_back(r);
    } else {
      for (int r : str[c]) f.lrwnbs.push_back(r);
    }
    f.lclpts.push_back(static_cast<int>(f.lrwnbs.size()) + 1);
  }
  f.lcoeff.assign(f.lrwnbs.size() + 1, 0.0);  // one spare entry keeps .data() valid
  f.lrwnbs.push_back(0);
  f.ldiag.assign(f.N + 1, 0.0);
  return f;
}

// Symbolic factorisation straight into factor storage, for large problems:
// column c holds its own lower rows and the rows (> c) of its children in the
// elimination tree. Full trailing columns already have the dense layout, so
// idnsrw is set to the first of them.
inline FactorStore symbolicStore(const Graph& g, const Ordering& o) {
  const int n = g.n;
  FactorStore f;
  f.N = n;
  f.lclpts.assign(n + 1, 0);
  f.lclpts[0] = 1;
  std::vector<int> flag(n + 2, 0), firstChild(n + 2, 0), nextSibling(n + 2, 0), rows;
  for (int c = 1; c <= n; ++c) {
    rows.clear();
    const int v = o.perm[c - 1];
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p) {
      const int r = o.invp[g.adjncy[p - 1] - 1];
      if (r > c && flag[r] != c) {
        flag[r] = c;
        rows.push_back(r);
      }
    }
    for (int ch = firstChild[c]; ch != 0; ch = nextSibling[ch])
      for (int p = f.lclpts[ch - 1]; p < f.lclpts[ch]; ++p) {
        const int r = f.lrwnbs[p - 1];
        if (r > c && flag[r] != c) {
          flag[r] = c;
          rows.push_back(r);
        }
      }
    std::sort(rows.begin(), rows.end());
    f.lrwnbs.insert(f.lrwnbs.end(), rows.begin(), rows.end());
    f.lclpts[c] = static_cast<int>(f.lrwnbs.size()) + 1;
    if (!rows.empty()) {
      nextSibling[c] = firstChild[rows.front()];
      firstChild[rows.front()] = c;
    }
  }
  int j = n + 1;
  while (j > 1 && f.lclpts[j - 1] - f.lclpts[j - 2] == n - (j - 1)) --j;
  f.idnsrw = j;
  f.lcoeff.assign(f.lrwnbs.size() + 1, 0.0);
  f.lrwnbs.push_back(0);
  f.ldiag.assign(n + 1, 0.0);
  return f;
}

// Dense symmetric matrix, row-major.
struct Dense {
  int n = 0;
  std::vector<double> a;
  explicit Dense(int n_ = 0) : n(n_), a(static_cast<size_t>(n_) * n_, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// Random quasi-definite matrix: indices 0..np-1 primal (negative definite
// block), np..np+md-1 dual (positive definite block), random sparse coupling.
inline Dense randomQuasiDefinite(int np, int md, double density, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0), coin(0.0, 1.0);
  const int n = np + md;
  Dense k(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      if (coin(rng) >= density) continue;
      const bool pi = i < np, pj = j < np;
      const double v = (pi == pj) ? 0.3 * u(rng) : u(rng);  // blocks weakly coupled inside
      k(i, j) = v;
      k(j, i) = v;
    }
  for (int i = 0; i < n; ++i) {
    double off = 0;
    for (int j = 0; j < n; ++j) {
      const bool same = (i < np) == (j < np);
      if (j != i && same) off += std::fabs(k(i, j));
    }
    const double d = off + pos(rng);
    k(i, i) = i < np ? -d : d;
  }
  return k;
}

inline Graph graphOf(const Dense& k) {
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i < k.n; ++i)
    for (int j = 0; j < i; ++j)
      if (k(i, j) != 0.0) e.emplace_back(i + 1, j + 1);
  return graphFromEdges(k.n, e);
}

// Writes the permuted lower triangle and diagonal of k into the storage.
inline void loadMatrix(FactorStore& f, const Dense& k, const Ordering& o) {
  std::fill(f.lcoeff.begin(), f.lcoeff.end(), 0.0);
  for (int c = 1; c <= f.N; ++c) {
    const int oc = o.perm[c - 1] - 1;
    f.ldiag[c - 1] = k(oc, oc);
    for (int p = f.lclpts[c - 1]; p < f.lclpts[c]; ++p) {
      const int orow = o.perm[f.lrwnbs[p - 1] - 1] - 1;
      f.lcoeff[p - 1] = k(orow, oc);
    }
  }
}

// Dense L (unit lower) from the storage.
inline Dense denseL(const FactorStore& f) {
  Dense l(f.N);
  for (int c = 1; c <= f.N; ++c) {
    l(c - 1, c - 1) = 1.0;
    for (int p = f.lclpts[c - 1]; p < f.lclpts[c]; ++p) l(f.lrwnbs[p - 1] - 1, c - 1) = f.lcoeff[p - 1];
  }
  return l;
}

// Solves a x = b by Gaussian elimination with partial pivoting.
inline std::vector<double> denseSolve(Dense a, std::vector<double> b) {
  const int n = a.n;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(piv, c))) piv = r;
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(a(c, j), a(piv, j));
      std::swap(b[c], b[piv]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = a(r, c) / a(c, c);
      if (f == 0.0) continue;
      for (int j = c; j < n; ++j) a(r, j) -= f * a(c, j);
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int j = r + 1; j < n; ++j) s -= a(r, j) * x[j];
    x[r] = s / a(r, r);
  }
  return x;
}

}  // namespace cholt
