// Left-looking LDL' factorisation of a quasi-definite matrix with per-pivot
// regularisation.
//
//   [ -Q - Θ⁻¹   Aᵀ ]   primal pivots: expected negative, regularisation subtracted
//   [    A       R  ]   dual pivots:   expected positive, regularisation added
//
// Off-diagonal entries of column j are computed left-looking: each earlier
// column k with L(j, k) != 0 sits on the list of row j (header/linkfd/linkbk)
// with rstart(k) at that entry, and moves on to the list of its next row once
// applied. The diagonal is updated right-looking as soon as a column is done.
// The trailing dense columns go through BLAS on contiguous storage.
#include "sparsechol/qnmfct.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sparsechol/onebased.h"

namespace svmtarn {

namespace {

// Multipliers and updates below this magnitude are treated as zero.
constexpr double kTiny = 2.3e-32;

// y + a x, with one rounding (Fused) or with two.
template <bool Fused>
[[gnu::always_inline]] inline double addProduct(double a, double x, double y) {
  if constexpr (Fused)
    return std::fma(a, x, y);
  else
    return y + a * x;
}

// v + c0 u0 + c1 u1 + c2 u2 + c3 u3, added in that order.
template <bool Fused>
[[gnu::always_inline]] inline double addFour(double v, double c0, double c1, double c2, double c3, double u0,
                                             double u1, double u2, double u3) {
  return addProduct<Fused>(
      c3, u3, addProduct<Fused>(c2, u2, addProduct<Fused>(c1, u1, addProduct<Fused>(c0, u0, v))));
}

// y += a[0] x[0] + ... + a[c - 1] x[c - 1] over len values (c is 4 or 1),
// in one pass over y: the columns are added one after the other to every
// value, each product with one rounding on processors with fused
// multiply-adds and with two elsewhere, as the BLAS's daxpy kernels add them.
// Short columns are the rule in a Schur complement of a few hundred rows,
// where a BLAS call a column costs as much as its arithmetic.
template <bool Fused>
[[gnu::always_inline]] inline void addColumnsOf(int len, int c, const double* a, const double* const* x,
                                                double* y) {
  const double* x0 = x[0];
  const double a0 = a[0];
  if (c == 4) {
    const double *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double a1 = a[1], a2 = a[2], a3 = a[3];
#pragma omp simd
    for (int i = 0; i < len; ++i) y[i] = addFour<Fused>(y[i], a0, a1, a2, a3, x0[i], x1[i], x2[i], x3[i]);
  } else {
#pragma omp simd
    for (int i = 0; i < len; ++i) y[i] = addProduct<Fused>(a0, x0[i], y[i]);
  }
}

__attribute__((target("avx2,fma"))) void addColumns(int len, int c, const double* a, const double* const* x,
                                                    double* y) {
  addColumnsOf<true>(len, c, a, x, y);
}

__attribute__((target("default"))) void addColumns(int len, int c, const double* a, const double* const* x,
                                                   double* y) {
  addColumnsOf<false>(len, c, a, x, y);
}

// The same for two neighbouring columns of the factor at once, one pass
// over the earlier columns x[] for both: y0 (len values) gets a0[] x[] and y1
// (len - 1 values, the rows below y0's first) a1[] x[] from x's second value
// on. Each value of y0 and y1 gets its products in the order addColumns gives.
template <bool Fused>
[[gnu::always_inline]] inline void addColumnPairOf(int len, int c, const double* a0, const double* a1,
                                                   const double* const* x, double* y0, double* y1) {
  const double* x0 = x[0];
  if (c == 4) {
    const double *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double b0 = a0[0], b1 = a0[1], b2 = a0[2], b3 = a0[3];
    const double e0 = a1[0], e1 = a1[1], e2 = a1[2], e3 = a1[3];
    y0[0] = addFour<Fused>(y0[0], b0, b1, b2, b3, x0[0], x1[0], x2[0], x3[0]);
#pragma omp simd
    for (int i = 1; i < len; ++i) {
      const double u0 = x0[i], u1 = x1[i], u2 = x2[i], u3 = x3[i];
      y0[i] = addFour<Fused>(y0[i], b0, b1, b2, b3, u0, u1, u2, u3);
      y1[i - 1] = addFour<Fused>(y1[i - 1], e0, e1, e2, e3, u0, u1, u2, u3);
    }
  } else {
    const double b0 = a0[0], e0 = a1[0];
    y0[0] = addProduct<Fused>(b0, x0[0], y0[0]);
#pragma omp simd
    for (int i = 1; i < len; ++i) {
      y0[i] = addProduct<Fused>(b0, x0[i], y0[i]);
      y1[i - 1] = addProduct<Fused>(e0, x0[i], y1[i - 1]);
    }
  }
}

__attribute__((target("avx2,fma"))) void addColumnPair(int len, int c, const double* a0, const double* a1,
                                                       const double* const* x, double* y0, double* y1) {
  addColumnPairOf<true>(len, c, a0, a1, x, y0, y1);
}

__attribute__((target("default"))) void addColumnPair(int len, int c, const double* a0, const double* a1,
                                                      const double* const* x, double* y0, double* y1) {
  addColumnPairOf<false>(len, c, a0, a1, x, y0, y1);
}

// Whether the kernels above add as the BLAS's daxpy does, bit for bit: the
// factor is then the one of a daxpy a column. Checked once, on columns of
// many lengths whose products round differently with one rounding and with
// two (a BLAS whose daxpy rounds otherwise, or only in part of a column,
// keeps its daxpy).
bool kernelsMatchDaxpy() {
  static const bool match = [] {
    constexpr int kLongest = 260;
    std::vector<double> x(4 * (kLongest + 4)), y(kLongest + 8), ours, theirs;
    unsigned long long state = 88172645463325252ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
    };
    for (double& v : x) v = next();
    for (int len = 1; len <= kLongest; len += len < 40 ? 1 : 37) {
      for (int shift = 0; shift < 3; ++shift) {
        for (double& v : y) v = next();
        const double a[4] = {next(), next(), next(), next()};
        const double* from[4];
        for (int q = 0; q < 4; ++q) from[q] = x.data() + q * (kLongest + 4) + shift;
        theirs.assign(y.begin(), y.end());
        for (int q = 0; q < 4; ++q) cblas_daxpy(len, a[q], from[q], 1, theirs.data() + shift, 1);
        ours.assign(y.begin(), y.end());
        addColumns(len, 4, a, from, ours.data() + shift);
        if (ours != theirs) return false;
        for (int q = 0; q < 4; ++q) addColumns(len, 1, a + q, from + q, y.data() + shift);
        if (y != theirs) return false;
        // The pair: its second column is the first's from the second value on.
        std::vector<double> y1(y.size()), pairTheirs(y.size());
        for (double& v : y) v = next();
        for (double& v : y1) v = next();
        const double b[4] = {next(), next(), next(), next()};
        theirs.assign(y.begin(), y.end());
        pairTheirs.assign(y1.begin(), y1.end());
        for (int q = 0; q < 4; ++q) {
          cblas_daxpy(len, a[q], from[q], 1, theirs.data(), 1);
          if (len > 1) cblas_daxpy(len - 1, b[q], from[q] + 1, 1, pairTheirs.data(), 1);
        }
        addColumnPair(len, 4, a, b, from, y.data(), y1.data());
        if (y != theirs || y1 != pairTheirs) return false;
        cblas_daxpy(len, a[0], from[0], 1, theirs.data(), 1);
        if (len > 1) cblas_daxpy(len - 1, b[0], from[0] + 1, 1, pairTheirs.data(), 1);
        addColumnPair(len, 1, a, b, from, y.data(), y1.data());
        if (y != theirs || y1 != pairTheirs) return false;
      }
    }
    return true;
  }();
  return match;
}

}  // namespace

void qnmPivotCorrection(double& d, double& reg, bool dual, double rmax, double ro, int icnvx) {
  const double d0 = d;
  if (dual) {
    reg = ro;
    if (d0 <= -0.1 * ro) {  // wrong sign
      if (icnvx == 0) {
        d = 1e-12;
        reg += 1e-4;
        const double r = rmax / (d + reg);
        if (r >= 1e8) reg += 1e-3;
        if (r >= 1e10) reg += 1e-2;
        if (d0 <= -1e-4 && r >= 1e16) d = 1e64;
      } else if (icnvx == 1) {
        reg += 1e-4;
        if (-1e-8 <= d0 && d0 <= -1e-12) reg += 1e-5;
        if (-1e-5 <= d0 && d0 <= -1e-8) reg += 1e-4;
        const double r = rmax / std::fabs(reg + d);
        if (r >= 1e12) d = 1e64;
      }
    }
    d += reg;
  } else {
    if (d0 >= 1e-12) {  // wrong sign
      if (icnvx == 0) {
        d = -1e-12;
        reg += 1e-6;
        if (d0 >= 1e-6) reg += 1e-3;
        if (d0 >= 1e-4) reg += 0.1;
        const double r = rmax / std::fabs(d - reg);
        if (d0 >= 1e-3 || r >= 1e16) d = -1e48;
      } else if (icnvx == 1) {
        reg += 1e-6;
        if (1e-12 <= d0 && d0 <= 1e-8) reg += 1e-5;
        if (1e-8 <= d0 && d0 <= 1e-5) reg += 1e-4;
        const double r = rmax / std::fabs(d - reg);
        if (r >= 1e12) d = -1e48;
      }
    }
    d -= reg;
  }
}

void qnmfct(double* lcoeff_, const int* lclpts_, const int* lrwnbs_, double* ldiag_, double* /*ldsqrt*/,
            int /*maxnzl*/, int /*maxl*/, int m, int n, int idnsrw, int ireg, double ro, const int* qperm_,
            const int* /*qinvp*/, double& pivtol, double tau, double& dgmax, double& dgmin, double& pivmax,
            double& pivmin, int* header_, int* linkfd_, int* linkbk_, int* rstart_, double* dpwork_,
            double* pdreg_, int /*ioerr*/, double& flops, int /*mksqrt*/, int& rtcode, int icnvx,
            int /*usepcg*/) {
  auto lcoeff = oneBased(lcoeff_);
  auto lclpts = oneBased(lclpts_);
  auto lrwnbs = oneBased(lrwnbs_);
  auto ldiag = oneBased(ldiag_);
  auto qperm = oneBased(qperm_);
  auto header = oneBased(header_);
  auto linkfd = oneBased(linkfd_);
  auto linkbk = oneBased(linkbk_);
  auto rstart = oneBased(rstart_);
  auto dpwork = oneBased(dpwork_);
  auto pdreg = oneBased(pdreg_);
  const int nn = m + n;

  rtcode = 0;
  flops = 0;

  // Largest and smallest |diagonal| on entry.
  auto absRange = [&](double& hi, double& lo) {
    hi = 0.0;
    lo = 0.0;
    for (int i = 1; i <= nn; ++i) {
      const double a = std::fabs(ldiag[i]);
      if (i == 1 || a > hi) hi = a;
      if (i == 1 || a < lo) lo = a;
    }
  };
  absRange(dgmax, dgmin);
  if (ireg == -1) pivtol = tau * dgmax * 1e-10;
  if (ireg >= 0) pivtol = tau * dgmax * 1e-6;

  // Put column k at the head of the list of row r.
  auto pushOnRow = [&](int k, int r) {
    const int old = header[r];
    linkfd[k] = old;
    header[r] = k;
    if (old > 0) linkbk[old] = k;
    linkbk[k] = -r;
  };

  for (int i = 1; i <= nn; ++i) {
    header[i] = 0;
    rstart[i] = 0;
  }
  const int lastSparse = idnsrw - 1 < nn ? idnsrw - 1 : nn;
  for (int k = 1; k <= lastSparse; ++k) {
    if (lclpts[k + 1] > lclpts[k]) {
      pushOnRow(k, lrwnbs[lclpts[k]]);
      rstart[k] = lclpts[k];
    }
  }

  // Applies every finished sparse column waiting on row j to dpwork and moves
  // it on to its next row; returns the largest |L(j, k)| met.
  auto applySparseColumns = [&](int j) {
    double rmax = 0.0;
    int k = header[j];
    header[j] = 0;
    while (k > 0) {
      const int next = linkfd[k];
      const int p = rstart[k];
      const double ljk = lcoeff[p];
      if (std::fabs(ljk) > rmax) rmax = std::fabs(ljk);
      const double t = ldiag[k] * ljk;
      const int qend = lclpts[k + 1];
      if (std::fabs(t) > kTiny) {
        for (int q = p + 1; q < qend; ++q) dpwork[lrwnbs[q]] -= lcoeff[q] * t;
      }
      if (p + 1 < qend) {
        pushOnRow(k, lrwnbs[p + 1]);
        rstart[k] = p + 1;
      }
      k = next;
    }
    return rmax;
  };

  auto correctPivot = [&](int j, double rmax) {
    const bool dual = qperm[j] >= n;
    qnmPivotCorrection(ldiag[j], pdreg[j], dual, rmax, ro, icnvx);
  };

  // Sparse columns.
  for (int j = 1; j <= lastSparse; ++j) {
    const int pbeg = lclpts[j];
    const int pend = lclpts[j + 1];
    for (int p = pbeg; p < pend; ++p) dpwork[lrwnbs[p]] = lcoeff[p];
    const double rmax = applySparseColumns(j);
    correctPivot(j, rmax);
    const double t = 1.0 / ldiag[j];
    for (int p = pbeg; p < pend; ++p) {
      const int i = lrwnbs[p];
      const double w = dpwork[i];
      const double l = w * t;
      lcoeff[p] = std::fabs(l) <= kTiny ? 0.0 : l;
      ldiag[i] -= w * w * t;
    }
  }

  // Finishes dense column j from y, its rows j + 1 ... nn updated by every
  // earlier column: the pivot, the multipliers, the later diagonals.
  auto finishDense = [&](int j, double rmax, const double* y) {
    correctPivot(j, rmax);
    const int len = nn - j;
    const int pbeg = lclpts[j];
    const double t = 1.0 / ldiag[j];
    for (int l = 1; l <= len; ++l) {
      const double w = y[l - 1];
      const double v = w * t;
      lcoeff[pbeg - 1 + l] = std::fabs(v) <= kTiny ? 0.0 : v;
      ldiag[j + l] -= w * w * t;
    }
  };

  // Dense trailing block: column j stores rows j + 1 ... nn.
  const int firstDense = idnsrw < 1 ? 1 : idnsrw;
  int j = firstDense;
  const bool ownKernels = j < nn && kernelsMatchDaxpy();
  if (lastSparse < 1 && ownKernels) {
    // No sparse columns: two columns j, j + 1 at a time, the earlier
    // columns read once for both. Column j + 1 gets the same updates in the
    // same order as alone: those of the columns before j with column j's,
    // then column j's own once it is finished.
    std::vector<double> second(static_cast<size_t>(nn) + 1);
    for (; j + 1 <= nn; j += 2) {
      const int len0 = nn - j, len1 = len0 - 1;
      double* y0 = dpwork.at(j + 1);
      double* y1 = second.data();
      const int pbeg0 = lclpts[j];
      std::copy(lcoeff.at(pbeg0), lcoeff.at(pbeg0) + len0, y0);
      std::copy(lcoeff.at(lclpts[j + 1]), lcoeff.at(lclpts[j + 1]) + len1, y1);
      double rmax0 = 0.0, rmax1 = 0.0;
      double alpha0[4], alpha1[4];
      const double* from[4];
      int group = 0;
      auto flush = [&] {
        for (int g = 0; g < group; ++g) addColumnPair(len0, 1, alpha0 + g, alpha1 + g, from + g, y0, y1);
        group = 0;
      };
      for (int k = firstDense; k < j; ++k) {
        const int pos = lclpts[k + 1] - len0 - 1;  // L(j, k); L(j + 1, k) after it
        const double ljk = lcoeff[pos], lj1k = lcoeff[pos + 1];
        if (std::fabs(ljk) > rmax0) rmax0 = std::fabs(ljk);
        if (std::fabs(lj1k) > rmax1) rmax1 = std::fabs(lj1k);
        const double t0 = ldiag[k] * ljk, t1 = ldiag[k] * lj1k;
        if (t0 != 0.0 && t1 != 0.0) {
          alpha0[group] = -t0;
          alpha1[group] = -t1;
          from[group] = lcoeff.at(pos + 1);
          if (++group == 4) {
            addColumnPair(len0, 4, alpha0, alpha1, from, y0, y1);
            group = 0;
          }
          continue;
        }
        // A zero multiplier adds nothing to its column: this column goes
        // alone to the other, after the ones gathered before it.
        flush();
        const double* x = lcoeff.at(pos + 1);
        if (t0 != 0.0) {
          const double a = -t0;
          addColumns(len0, 1, &a, &x, y0);
        }
        if (t1 != 0.0 && len1 > 0) {
          const double a = -t1;
          const double* below = x + 1;
          addColumns(len1, 1, &a, &below, y1);
        }
      }
      flush();
      finishDense(j, rmax0, y0);
      // Column j's own update of column j + 1.
      const double lj1j = lcoeff[pbeg0];
      if (std::fabs(lj1j) > rmax1) rmax1 = std::fabs(lj1j);
      const double t = ldiag[j] * lj1j;
      if (len1 > 0 && t != 0.0) {
        const double a = -t;
        const double* x = lcoeff.at(pbeg0 + 1);
        addColumns(len1, 1, &a, &x, y1);
      }
      finishDense(j + 1, rmax1, y1);
    }
  }
  for (; j <= nn; ++j) {
    const int len = nn - j;
    const int pbeg = lclpts[j];
    if (len > 0) cblas_dcopy(len, lcoeff.at(pbeg), 1, dpwork.at(j + 1), 1);
    double rmax = applySparseColumns(j);
    // dpwork(j + 1 ...) -= L(j, k) d_k L(j + 1 ..., k) over the earlier
    // dense columns k in turn, four at a time; a zero multiplier adds nothing.
    double alpha[4];
    const double* from[4];
    int group = 0;
    for (int k = firstDense; k < j; ++k) {
      const int pos = lclpts[k + 1] - len - 1;  // L(j, k)
      const double ljk = lcoeff[pos];
      if (std::fabs(ljk) > rmax) rmax = std::fabs(ljk);
      const double t = ldiag[k] * ljk;
      if (len == 0 || t == 0.0) continue;
      if (!ownKernels) {
        cblas_daxpy(len, -t, lcoeff.at(pos + 1), 1, dpwork.at(j + 1), 1);
        continue;
      }
      alpha[group] = -t;
      from[group] = lcoeff.at(pos + 1);
      if (++group == 4) {
        addColumns(len, 4, alpha, from, dpwork.at(j + 1));
        group = 0;
      }
    }
    for (int g = 0; g < group; ++g) addColumns(len, 1, alpha + g, from + g, dpwork.at(j + 1));
    finishDense(j, rmax, dpwork.at(j + 1));
  }

  absRange(pivmax, pivmin);
}

}  // namespace svmtarn
