// Benchmark of the sparse factorisation kernels on the augmented system of a
// random sparse problem
//
//   [ -Q - Θ⁻¹   Aᵀ ]   primal part (n columns of A)
//   [    A       δI ]   dual part (m rows of A)
//
// with Q diagonal and a fixed number of nonzeros per column of A: minimum
// degree ordering, symbolic factorisation, numerical factorisation (qnmfct)
// and one solve whose residual is checked. Also prints the fill of a 100 x 100
// grid under natural and minimum degree order.
//
// Usage: sparsechol_bench [n [m [nnz_per_column [seed]]]]
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../tests/sparsechol/chol_test_util.h"
#include "sparsechol/qnmfct.h"
#include "sparsechol/solvl.h"
#include "sparsechol/solvlt.h"
#include "util/tarntime.h"

using namespace svmtarn;

namespace {

// One nonzero of A. The list of these outlives the factorisation: it places the values in the
// factor storage and later forms the residual.
struct Entry {
  int row, col;  // 0-based in A
  double val;
};

// Position of unpermuted entry (a, b) of the lower triangle in the factor storage.
int storagePosition(const cholt::FactorStore& f, int pa, int pb) {
  // The positions pa and pb are 1-based in factor order. The ordering may put a row of A before a
  // column it meets, so the smaller one becomes the column to stay in the lower triangle.
  const int c = pa < pb ? pa : pb;
  const int r = pa < pb ? pb : pa;
  // From column idnsrw on, all rows below the diagonal are stored in sequence, so the position is
  // computed. With c = 5, r = 8 and a column start of 41 it is 41 + 2 = 43, after rows 6 and 7.
  if (c >= f.idnsrw) return f.lclpts[c - 1] + (r - c - 1);
  const int* beg = f.lrwnbs.data() + (f.lclpts[c - 1] - 1);
  const int* end = f.lrwnbs.data() + (f.lclpts[c] - 1);
  // The search needs ascending row numbers within the column and an entry that belongs to the
  // symbolic structure; for an absent row it would give the place of the next larger one.
  const int* it = std::lower_bound(beg, end, r);
  return static_cast<int>(it - f.lrwnbs.data()) + 1;
}

void gridFigures() {
  const int k = 100;
  cholt::Graph g = cholt::gridGraph(k);
  double t0 = tarntime();
  cholt::Ordering o = cholt::orderMmd(g);
  const double tmmd = tarntime() - t0;
  const long long fillMmd = cholt::factorNnz(cholt::symbolicFactor(g, o));
  const long long fillNat = cholt::factorNnz(cholt::symbolicFactor(g, cholt::naturalOrder(g.n)));
  std::printf(
      "grid %dx%d: nonzeros of L below the diagonal: natural order %lld, minimum degree %lld "
      "(ratio %.2f); ordering %.3f s, nofsub %d\n",
      k, k, fillNat, fillMmd, static_cast<double>(fillNat) / fillMmd, tmmd, o.nofsub);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int m = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int perCol = argc > 3 ? std::atoi(argv[3]) : 3;
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u;
  // More than m distinct rows cannot be drawn, so perCol > m would keep the rejection loop below
  // running forever.
  if (n <= 0 || m <= 0 || perCol <= 0 || perCol > m) {
    std::fprintf(stderr, "usage: sparsechol_bench [n [m [nnz_per_column [seed]]]]\n");
    return 1;
  }
  gridFigures();

  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(-1.0, 1.0), logTheta(-2.0, 2.0), qd(0.0, 1.0);
  std::vector<Entry> a;
  std::vector<std::pair<int, int>> edges;
  for (int j = 0; j < n; ++j) {
    std::vector<int> rows;
    while (static_cast<int>(rows.size()) < perCol) {
      const int r = static_cast<int>(rng() % m);
      if (std::find(rows.begin(), rows.end(), r) == rows.end()) rows.push_back(r);
    }
    for (int r : rows) {
      a.push_back({r, j, val(rng)});
      // Graph nodes are 1-based, with columns of A as 1..n and rows as n + 1..n + m. For n =
      // 100000, the entry in row 0, column 0 joins nodes 1 and 100001.
      edges.emplace_back(j + 1, n + r + 1);
    }
  }
  const int nn = n + m;
  std::vector<double> diag(nn);
  // The primal diagonal is negative, from about -101 to -0.01, and the dual one is positive. This
  // quasidefinite form has an LDLᵀ factorisation under any symmetric permutation.
  for (int j = 0; j < n; ++j) diag[j] = -qd(rng) - 1.0 / std::pow(10.0, logTheta(rng));
  const double delta = 1e-6;
  for (int i = 0; i < m; ++i) diag[n + i] = delta;
  std::printf("augmented system: n = %d, m = %d, %d nonzeros per column, order %d, %zu nonzeros in A\n", n, m,
              perCol, nn, a.size());

  cholt::Graph g = cholt::graphFromEdges(nn, edges);
  double t0 = tarntime();
  cholt::Ordering o = cholt::orderMmd(g);
  const double tOrder = tarntime() - t0;

  t0 = tarntime();
  cholt::FactorStore f = cholt::symbolicStore(g, o);
  const double tSymb = tarntime() - t0;
  // The column pointers are 1-based, so the one past the last column is the number of stored
  // entries plus one.
  const long long fill = f.lclpts[nn] - 1;

  // Values are placed between two clock readings, so their cost appears in no printed time. perm
  // leads from factor position to original index, invp the other way.
  for (int c = 1; c <= nn; ++c) f.ldiag[c - 1] = diag[o.perm[c - 1] - 1];
  for (const Entry& e : a) {
    const int p = storagePosition(f, o.invp[e.col], o.invp[n + e.row]);
    f.lcoeff[p - 1] = e.val;
  }
  std::vector<int> qperm(nn), header(nn + 1), linkfd(nn + 1), linkbk(nn + 1), rstart(nn + 1);
  for (int c = 0; c < nn; ++c) qperm[c] = o.perm[c] - 1;
  std::vector<double> dpwork(nn + 1), pdreg(nn + 1, 1e-10), d0(f.ldiag.begin(), f.ldiag.begin() + nn);
  double pivtol = 2.3e-16, dgmax, dgmin, pivmax, pivmin, flops;
  int rtcode;
  t0 = tarntime();
  // Works in place: lcoeff and ldiag hold K before the call and L and D after it. The residual
  // therefore has to use diag and a.
  qnmfct(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), f.ldiag.data(), nullptr,
         static_cast<int>(f.lcoeff.size()), nn, m, n, f.idnsrw, 0, 1e-8, qperm.data(), o.invp.data(), pivtol,
         2.3e-16, dgmax, dgmin, pivmax, pivmin, header.data(), linkfd.data(), linkbk.data(), rstart.data(),
         dpwork.data(), pdreg.data(), 6, flops, 0, rtcode, 1, 0);
  const double tFact = tarntime() - t0;

  // One solve of (K + R) x = b and its residual, in unpermuted order.
  std::vector<double> b(nn), w1(nn), w2(nn), x(nn);
  for (double& v : b) v = val(rng);
  t0 = tarntime();
  // The steps are permute b, solve with L, divide by D, solve with Lᵀ and permute back, with w1 as
  // input and w2 as output of both triangular solves.
  for (int i = 0; i < nn; ++i) w1[o.invp[i] - 1] = b[i];
  double fl;
  solvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, f.idnsrw, w2.data(), w1.data(), 6, fl);
  for (int k = 0; k < nn; ++k) w1[k] = w2[k] / f.ldiag[k];
  solvlt(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, f.idnsrw, w2.data(), w1.data(), 6, fl);
  for (int k = 0; k < nn; ++k) x[o.perm[k] - 1] = w2[k];
  const double tSolve = tarntime() - t0;
  std::vector<double> r(nn);
  for (int i = 0; i < nn; ++i) {
    const int pos = o.invp[i] - 1;
    // The factor belongs to K + R, so R enters the residual too: added on dual rows, subtracted on
    // primal ones. pdreg is in factor order, hence the index pos.
    const double reg = qperm[pos] >= n ? pdreg[pos] : -pdreg[pos];
    r[i] = b[i] - (diag[i] + reg) * x[i];
  }
  // Each entry of A stands for two symmetric entries of K and contributes to both a dual and a
  // primal row.
  for (const Entry& e : a) {
    r[n + e.row] -= e.val * x[e.col];
    r[e.col] -= e.val * x[n + e.row];
  }
  double rmax = 0, bmax = 0;
  for (int i = 0; i < nn; ++i) {
    rmax = std::max(rmax, std::fabs(r[i]));
    bmax = std::max(bmax, std::fabs(b[i]));
  }

  // Both end columns count: order 101000 with idnsrw = 100001 gives 1000.
  const long long dense = nn - f.idnsrw + 1;
  std::printf("ordering (mmd)        %8.3f s   nofsub %d\n", tOrder, o.nofsub);
  std::printf(
      "symbolic              %8.3f s   nonzeros of L below the diagonal %lld (%.2f per column, "
      "%.1f x nnz(A))\n",
      tSymb, fill, static_cast<double>(fill) / nn, static_cast<double>(fill) / a.size());
  std::printf("dense trailing block  %lld columns (idnsrw = %d)\n", dense, f.idnsrw);
  std::printf("numerical factor      %8.3f s   pivots |D| in [%.3e, %.3e]\n", tFact, pivmin, pivmax);
  std::printf("solve                 %8.3f s   residual max|b - (K+R)x| = %.3e (max|b| = %.3e)\n", tSolve,
              rmax, bmax);
  return 0;
}
