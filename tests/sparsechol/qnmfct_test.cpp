/*
 * Checks the numerical factorisation and the triangular solves against plain dense arithmetic. A
 * random matrix is ordered, its fill pattern is computed, and its values are loaded into storage
 * laid out for a chosen idnsrw. The factorisation then overwrites that storage with L and the
 * pivots, and overwrites pdreg with the regularisation applied. Anything a test needs from the
 * entry values must therefore be copied first. The factor is judged by multiplying it back
 * together, by comparing storage layouts with each other, and by solving with it.
 */
#include "sparsechol/qnmfct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sparsechol/chol_test_util.h"
#include "sparsechol/solvl.h"
#include "sparsechol/solvlt.h"
#include "sparsechol/sslvl.h"

using namespace svmtarn;

using cholt::Dense;
using cholt::FactorStore;
using cholt::Ordering;

namespace {

// The start values are sentinels that a successful run should not produce, so an output that was
// never written fails its check. The -7 in pivtol is also an expected result:
// PivotToleranceSelection uses it to see that the tolerance was left alone.
struct QnmOut {
  double pivtol = -7.0, dgmax = -1, dgmin = -1, pivmax = -1, pivmin = -1, flops = -1;
  int rtcode = -1;
};

// Runs qnmfct on the storage; pdreg holds the primal regularisation on entry.
QnmOut factor(FactorStore& f, int n, int m, const std::vector<int>& qperm, std::vector<double>& pdreg,
              double ro, int icnvx, int ireg = 0, double tau = 2.3e-16) {
  const int nn = n + m;
  // The integer work arrays start at -3, which is no valid row or column, so a factorisation that
  // relied on cleared work space would be likely to go wrong here.
  std::vector<int> header(nn + 1, -3), linkfd(nn + 1, -3), linkbk(nn + 1, -3), rstart(nn + 1, -3);
  std::vector<double> dpwork(nn + 1, 1e300);  // garbage on entry must not matter
  QnmOut o;
  // The storage and pdreg are modified in place, so a second run on the same problem needs a
  // freshly loaded FactorStore and a refilled pdreg.
  qnmfct(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), f.ldiag.data(), nullptr,
         static_cast<int>(f.lcoeff.size()), nn, m, n, f.idnsrw, ireg, ro, qperm.data(), qperm.data(),
         o.pivtol, tau, o.dgmax, o.dgmin, o.pivmax, o.pivmin, header.data(), linkfd.data(), linkbk.data(),
         rstart.data(), dpwork.data(), pdreg.data(), 6, o.flops, 0, o.rtcode, icnvx, 0);
  return o;
}

// A random quasi-definite problem with its ordering and symbolic factor.
struct Problem {
  // Variables 0 to np-1 are primal and the next md are dual; comparing qperm[a] with np is how the
  // tests tell the class of position a.
  int np, md;
  Dense k;
  Ordering o;
  std::vector<std::vector<int>> str;
  std::vector<int> qperm;
};

// The steps depend on each other: the fill pattern in str is valid only for the ordering in o,
// which comes from the graph of k. Changing diagonal values of k afterwards is harmless, but a new
// off-diagonal nonzero would need a new Problem.
Problem makeProblem(int np, int md, double density, unsigned seed) {
  std::mt19937 rng(seed);
  Problem p{np, md, cholt::randomQuasiDefinite(np, md, density, rng), {}, {}, {}};
  cholt::Graph g = cholt::graphOf(p.k);
  p.o = cholt::orderMmd(g);
  p.str = cholt::symbolicFactor(g, p.o);
  // perm counts variables from 1, while qperm counts them from 0.
  for (int v : p.o.perm) p.qperm.push_back(v - 1);
  return p;
}

// Storage variants of one problem: no dense block, the detected dense block,
// everything dense, and a dense block from the middle.
std::vector<int> storageVariants(const Problem& p) {
  // idnsrw is the 1-based position where the dense block starts, so nn + 1 means there is none.
  // For nn = 40 the fixed variants are 41, 1 and 21. The fully sparse one must stay first, because
  // the storage comparison takes the first variant as its reference.
  const int nn = p.np + p.md;
  return {nn + 1, cholt::denseStart(p.str), 1, nn / 2 + 1};
}

// P (K + R) P' with R = +pdreg at dual, -pdreg at primal positions.
Dense regularisedPermuted(const Problem& p, const std::vector<double>& pdreg) {
  const int nn = p.np + p.md;
  Dense m(nn);
  for (int a = 0; a < nn; ++a)
    for (int b = 0; b < nn; ++b) m(a, b) = p.k(p.o.perm[a] - 1, p.o.perm[b] - 1);
  // The sign follows the class of the variable at position a, not the sign of its pivot, so
  // regularisation pushes dual diagonals up and primal ones down.
  for (int a = 0; a < nn; ++a) m(a, a) += (p.qperm[a] >= p.np ? 1.0 : -1.0) * pdreg[a];
  return m;
}

double maxAbs(const Dense& d) {
  double t = 0;
  for (double v : d.a) t = std::max(t, std::fabs(v));
  return t;
}

}  // namespace

// P (K + R) P' = L D L' with R the reported regularisation, and the solves
// with L, D and L' reproduce a dense solve of the regularised system.
TEST(Qnmfct, RandomQuasiDefiniteFactorAndSolve) {
  struct Case {
    int np, md;
    double density;
  };
  const Case cases[] = {{1, 1, 1.0}, {5, 3, 0.5}, {20, 12, 0.15}, {30, 30, 0.08}, {12, 40, 0.1}};
  unsigned seed = 7;
  for (const Case& c : cases) {
    Problem p = makeProblem(c.np, c.md, c.density, seed++);
    const int nn = c.np + c.md;
    for (int idnsrw : storageVariants(p)) {
      for (int icnvx : {0, 1}) {
        SCOPED_TRACE(testing::Message()
                     << "np=" << c.np << " md=" << c.md << " idnsrw=" << idnsrw << " icnvx=" << icnvx);
        FactorStore f = cholt::makeStore(p.str, idnsrw);
        cholt::loadMatrix(f, p.k, p.o);
        // Copied before factoring, because ldiag holds the pivots afterwards while dgmax and dgmin
        // refer to the entry diagonal.
        std::vector<double> entryDiag(f.ldiag.begin(), f.ldiag.begin() + nn);
        std::vector<double> pdreg(nn + 1);
        // Primal positions get 1e-8, 2e-8 or 3e-8, so a value moved to another position would
        // usually show. Dual positions get -99, which must be ignored and replaced by ro = 1e-7.
        for (int a = 0; a < nn; ++a) pdreg[a] = p.qperm[a] < c.np ? 1e-8 * (1 + a % 3) : -99.0;
        const std::vector<double> pdregIn = pdreg;
        QnmOut out = factor(f, c.np, nn - c.np, p.qperm, pdreg, 1e-7, icnvx);

        EXPECT_EQ(out.rtcode, 0);
        EXPECT_EQ(out.flops, 0.0);
        double emax = 0, emin = 1e300, dmax = 0, dmin = 1e300;
        for (int a = 0; a < nn; ++a) {
          emax = std::max(emax, std::fabs(entryDiag[a]));
          emin = std::min(emin, std::fabs(entryDiag[a]));
          dmax = std::max(dmax, std::fabs(f.ldiag[a]));
          dmin = std::min(dmin, std::fabs(f.ldiag[a]));
          const bool dual = p.qperm[a] >= c.np;
          // Quasi-definite: no wrong sign, so each pivot only gets its regularisation.
          if (dual) {
            EXPECT_GT(f.ldiag[a], 0.0);
            EXPECT_EQ(pdreg[a], 1e-7);
          } else {
            EXPECT_LT(f.ldiag[a], 0.0);
            EXPECT_EQ(pdreg[a], pdregIn[a]);
          }
        }
        EXPECT_EQ(out.dgmax, emax);
        EXPECT_EQ(out.dgmin, emin);
        EXPECT_EQ(out.pivmax, dmax);
        EXPECT_EQ(out.pivmin, dmin);
        // With ireg = 0 the tolerance is tau times the largest entry diagonal times 1e-6.
        EXPECT_DOUBLE_EQ(out.pivtol, 2.3e-16 * emax * 1e-6);

        const Dense m = regularisedPermuted(p, pdreg);
        const Dense l = cholt::denseL(f);
        double err = 0;
        // Both sides are symmetric, so the lower triangle is enough. The sum stops at q = b
        // because L has nothing to the right of its diagonal; the term q = b needs denseL to
        // supply the unit diagonal.
        for (int a = 0; a < nn; ++a)
          for (int b = 0; b <= a; ++b) {
            double s = 0;
            for (int q = 0; q <= b; ++q) s += l(a, q) * f.ldiag[q] * l(b, q);
            err = std::max(err, std::fabs(s - m(a, b)));
          }
        EXPECT_LT(err, 1e-12 * (1 + maxAbs(m)));

        std::mt19937 rng(99);
        std::uniform_real_distribution<double> u(-1, 1);
        std::vector<double> b(nn), y(nn), z(nn);
        for (double& v : b) v = u(rng);
        double fl1 = -1, fl2 = -1;
        // The order is fixed: L first, then the division by the pivots, then L'. The right-hand
        // side is drawn directly in elimination order, as is m, so neither z nor ref has to be
        // permuted before they are compared.
        solvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, y.data(), b.data(), 6,
              fl1);
        for (int a = 0; a < nn; ++a) y[a] /= f.ldiag[a];
        solvlt(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, z.data(), y.data(), 6,
               fl2);
        const std::vector<double> ref = cholt::denseSolve(m, b);
        double xmax = 0, serr = 0;
        for (int a = 0; a < nn; ++a) {
          xmax = std::max(xmax, std::fabs(ref[a]));
          serr = std::max(serr, std::fabs(ref[a] - z[a]));
        }
        EXPECT_LT(serr, 1e-10 * (1 + xmax));
        // Each solve counts one operation per stored entry below the diagonal, taken from the
        // column pointers.
        const double stored = f.lclpts[nn] - f.lclpts[0];
        EXPECT_EQ(fl1, stored);
        EXPECT_EQ(fl2, stored);
      }
    }
  }
}

// The same matrix in sparse storage, with a dense trailing block and fully
// dense (idnsrw = 1) gives the same factor.
TEST(Qnmfct, SparseAndDenseStorageGiveTheSameFactor) {
  for (unsigned seed : {3u, 4u, 5u}) {
    Problem p = makeProblem(25, 15, 0.12, seed);
    const int nn = 40;
    Dense refL(0);
    std::vector<double> refD;
    for (int idnsrw : storageVariants(p)) {
      FactorStore f = cholt::makeStore(p.str, idnsrw);
      cholt::loadMatrix(f, p.k, p.o);
      std::vector<double> pdreg(nn + 1, 1e-9);
      factor(f, 25, 15, p.qperm, pdreg, 1e-8, 1);
      Dense l = cholt::denseL(f);
      std::vector<double> d(f.ldiag.begin(), f.ldiag.begin() + nn);
      // The first pass only records the reference; later layouts are compared with it.
      if (refD.empty()) {
        refL = l;
        refD = d;
        continue;
      }
      for (int a = 0; a < nn; ++a) {
        EXPECT_NEAR(d[a], refD[a], 1e-13 * std::fabs(refD[a])) << "idnsrw=" << idnsrw;
        // The bound is absolute because a position outside the sparse pattern is exactly zero in
        // one layout and may carry rounding residue in another, where a relative bound would fail.
        for (int b = 0; b < a; ++b) EXPECT_NEAR(l(a, b), refL(a, b), 1e-12) << "idnsrw=" << idnsrw;
      }
    }
  }
}

// Sparse forward solve against the dense forward solve of the same factor.
TEST(Qnmfct, SparseForwardSolveMatchesDenseForwardSolve) {
  Problem p = makeProblem(40, 25, 0.05, 11);
  const int nn = 65;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int idnsrw : storageVariants(p)) {
    FactorStore f = cholt::makeStore(p.str, idnsrw);
    cholt::loadMatrix(f, p.k, p.o);
    std::vector<double> pdreg(nn + 1, 1e-8);
    factor(f, 40, 25, p.qperm, pdreg, 1e-8, 1);
    // These arrays are shared by all 40 trials, so marks left behind by one call would spoil the
    // next.
    std::vector<double> dpx(nn + 1, 0.0), x(nn + 1, 0.0);
    std::vector<int> mapx(nn + 1, 0), listx(nn + 1, 0), ixrw(nn + 1, 0);
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(testing::Message() << "idnsrw=" << idnsrw << " trial=" << trial);
      const int len = 1 + static_cast<int>(rng() % 4);
      std::vector<int> rows;
      std::vector<double> vals;
      std::vector<double> dense(nn, 0.0);
      while (static_cast<int>(rows.size()) < len) {
        const int r = 1 + static_cast<int>(rng() % nn);
        // A nonzero in dense marks a row already drawn, which keeps the row list free of
        // duplicates. Rows are numbered from 1 and dense is indexed from 0.
        if (dense[r - 1] != 0.0) continue;
        rows.push_back(r);
        vals.push_back(u(rng));
        dense[r - 1] = vals.back();
      }
      std::vector<double> y(nn);
      double fl = 0;
      solvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, y.data(), dense.data(), 6,
            fl);

      int lenx = -1;
      double flops = -1;
      sslvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, dpx.data(), mapx.data(),
            listx.data(), x.data(), ixrw.data(), lenx, vals.data(), rows.data(), len, 6, flops);
      ASSERT_GE(lenx, 1);
      ASSERT_LE(lenx, nn);
      EXPECT_GE(flops, 0.0);
      std::vector<int> seen(nn + 1, 0);
      for (int e = 0; e < lenx; ++e) {
        const int r = ixrw[e];
        ASSERT_GE(r, 1);
        ASSERT_LE(r, nn);
        // The old count must be zero, so a row reported twice fails here.
        EXPECT_EQ(seen[r]++, 0);
        EXPECT_NEAR(x[e], y[r - 1], 1e-10);
      }
      for (int r = 1; r <= nn; ++r) {
        // The sparse result may leave out a row only if the dense solution is negligible there.
        if (!seen[r]) {
          EXPECT_LT(std::fabs(y[r - 1]), 1e-10) << "row " << r << " missing";
        }
        EXPECT_EQ(mapx[r - 1], 0);
        EXPECT_LT(std::fabs(dpx[r - 1]), 1e-12);
        dpx[r - 1] = 0.0;  // callers hand fresh work arrays to every call
      }
      // The given rows must be reported whatever their final value, even if updates nearly cancel
      // it.
      for (int r : rows) EXPECT_EQ(seen[r], 1) << "given row " << r << " missing";
    }
  }
}

TEST(Qnmfct, SparseForwardSolveEdgeCases) {
  Problem p = makeProblem(20, 10, 0.1, 21);
  const int nn = 30;
  const int idnsrw = 21;
  FactorStore f = cholt::makeStore(p.str, idnsrw);
  cholt::loadMatrix(f, p.k, p.o);
  std::vector<double> pdreg(nn + 1, 1e-8);
  factor(f, 20, 10, p.qperm, pdreg, 1e-8, 1);
  std::vector<double> dpx(nn + 1, 0.0), x(nn + 1, 0.0);
  std::vector<int> mapx(nn + 1, 0), listx(nn + 1, 0), ixrw(nn + 1, 0);
  int lenx = -1;
  double flops = -1;
  double v0 = 1.0;
  int r0 = 1;
  // With a length of 0 the valid pointers must have no influence: the result is empty and no
  // operations are counted.
  sslvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, dpx.data(), mapx.data(),
        listx.data(), x.data(), ixrw.data(), lenx, &v0, &r0, 0, 6, flops);
  EXPECT_EQ(lenx, 0);
  EXPECT_EQ(flops, 0.0);

  // The only entry in the dense block: every row from it to the end.
  double v = 2.5;
  // Row 25 lies inside the dense block, which starts at 21, so the solve fills rows 25 to 30 and
  // returns six entries.
  int r = 25;
  sslvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, dpx.data(), mapx.data(),
        listx.data(), x.data(), ixrw.data(), lenx, &v, &r, 1, 6, flops);
  ASSERT_EQ(lenx, nn - r + 1);
  std::vector<double> dense(nn, 0.0), y(nn);
  dense[r - 1] = v;
  double fl;
  solvl(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), 0, 0, nn, idnsrw, y.data(), dense.data(), 6, fl);
  std::vector<int> seen(nn + 1, 0);
  for (int e = 0; e < lenx; ++e) {
    ASSERT_GE(ixrw[e], r);
    ++seen[ixrw[e]];
    EXPECT_NEAR(x[e], y[ixrw[e] - 1], 1e-12);
  }
  for (int q = r; q <= nn; ++q) EXPECT_EQ(seen[q], 1);
  // Here w = 5 and the count is 10 + 5 = 15, the number of entries below the diagonal in columns
  // 25 to 29: 5 + 4 + 3 + 2 + 1.
  const double w = nn - r;
  EXPECT_EQ(flops, w * (w - 1) / 2 + w);
}

TEST(Qnmfct, PivotToleranceSelection) {
  struct Case {
    int ireg;
    double expected;  // -7 = left unchanged
  };
  // With tau = 0.5 and a largest diagonal of 4, ireg = -1 gives 2e-10, while 0 and 3 give 2e-6.
  // For -2 the sentinel from QnmOut has to survive.
  const Case cases[] = {{-1, 0.5 * 4.0 * 1e-10}, {0, 0.5 * 4.0 * 1e-6}, {3, 0.5 * 4.0 * 1e-6}, {-2, -7.0}};
  for (const Case& c : cases) {
    FactorStore f = cholt::makeStore({{}, {}, {}}, 3);  // order 2, no coupling
    // Position 1 is primal and negative, position 2 dual and positive, so no wrong-sign rule
    // interferes. The third value is only padding beyond the order.
    f.ldiag = {-4.0, 1.0, 0.0};
    std::vector<int> qperm = {0, 1, 2};
    std::vector<double> pdreg = {1e-8, 0, 0};
    QnmOut o = factor(f, 1, 1, qperm, pdreg, 1e-8, 1, c.ireg, 0.5);
    EXPECT_EQ(o.pivtol, c.expected) << "ireg=" << c.ireg;
    EXPECT_EQ(o.dgmax, 4.0);
    EXPECT_EQ(o.dgmin, 1.0);
  }
}

// With icnvx = 1 a wrong-sign pivot keeps its updated value and only receives
// a larger regularisation (unless the variable is removed), so the identity
// P (K + R) P' = L D L' still holds with R the reported regularisation on a
// matrix that is not quasi-definite.
TEST(Qnmfct, WrongSignPivotsStillFactorTheRegularisedMatrix) {
  // Both counters guard against a test that passes without having tested anything.
  int wrongSigns = 0, checked = 0;
  for (unsigned seed = 30; seed < 36; ++seed) {
    Problem p = makeProblem(20, 14, 0.15, seed);
    const int nn = 34;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Every third diagonal becomes a random value of either sign, which breaks quasi-definiteness
    // but leaves the sparsity pattern, and so the symbolic factor, valid.
    for (int i = 0; i < nn; i += 3) p.k(i, i) = u(rng);
    for (int idnsrw : storageVariants(p)) {
      FactorStore f = cholt::makeStore(p.str, idnsrw);
      cholt::loadMatrix(f, p.k, p.o);
      std::vector<double> pdreg(nn + 1, 1e-8);
      factor(f, 20, 14, p.qperm, pdreg, 1e-8, 1);
      bool removed = false;
      for (int a = 0; a < nn; ++a) {
        // A removed variable has its pivot replaced by a huge number (1e64 dual, -1e48 primal), so
        // the product no longer reproduces the matrix and the run is skipped below.
        removed = removed || std::fabs(f.ldiag[a]) > 1e40;
        // Right-sign pivots keep 1e-8, while the wrong-sign rules add at least 1e-6, so 2e-8
        // separates the two.
        if (pdreg[a] > 2e-8) ++wrongSigns;
      }
      if (removed) continue;
      ++checked;
      const Dense m = regularisedPermuted(p, pdreg);
      const Dense l = cholt::denseL(f);
      double err = 0, scale = maxAbs(m);
      for (int a = 0; a < nn; ++a)
        for (int b = 0; b <= a; ++b) {
          double s = 0, mag = 0;
          for (int q = 0; q <= b; ++q) {
            s += l(a, q) * f.ldiag[q] * l(b, q);
            // A small wrong-sign pivot can make entries of L large, and their products then cancel
            // in s. Rounding error follows the size of the terms rather than of the sum, so the
            // tolerance is scaled by mag.
            mag += std::fabs(l(a, q) * f.ldiag[q] * l(b, q));
          }
          scale = std::max(scale, mag);
          err = std::max(err, std::fabs(s - m(a, b)));
        }
      EXPECT_LT(err, 1e-12 * (1 + scale)) << "seed=" << seed << " idnsrw=" << idnsrw;
    }
  }
  // The cases do exercise the wrong-sign rules and the identity.
  EXPECT_GT(wrongSigns, 0);
  // Six seeds with four layouts make 24 runs, of which at least half must have escaped removal.
  EXPECT_GE(checked, 12);
}
