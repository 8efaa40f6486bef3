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

#include <cmath>

#include "sparsechol/onebased.h"

namespace svmtarn {

namespace {

// Multipliers and updates below this magnitude are treated as zero.
constexpr double kTiny = 2.3e-32;

// y += a[0] x[0] + ... + a[c - 1] x[c - 1] over len values (c is 4 or 1),
// in one pass over y: the columns are added one after the other to every
// value, each product with one rounding on processors with fused
// multiply-adds and with two elsewhere, as the BLAS's daxpy kernels add them.
// Short columns are the rule in a Schur complement of a few hundred rows,
// where a BLAS call a column costs as much as its arithmetic.
__attribute__((target("arch=haswell"))) void addColumns(int len, int c, const double* a,
                                                        const double* const* x, double* y) {
  const double* x0 = x[0];
  const double a0 = a[0];
  if (c == 4) {
    const double *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double a1 = a[1], a2 = a[2], a3 = a[3];
#pragma omp simd
    for (int i = 0; i < len; ++i)
      y[i] = std::fma(a3, x3[i], std::fma(a2, x2[i], std::fma(a1, x1[i], std::fma(a0, x0[i], y[i]))));
  } else {
#pragma omp simd
    for (int i = 0; i < len; ++i) y[i] = std::fma(a0, x0[i], y[i]);
  }
}

__attribute__((target("default"))) void addColumns(int len, int c, const double* a, const double* const* x,
                                                   double* y) {
  const double* x0 = x[0];
  const double a0 = a[0];
  if (c == 4) {
    const double *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double a1 = a[1], a2 = a[2], a3 = a[3];
#pragma omp simd
    for (int i = 0; i < len; ++i) {
      double v = y[i] + a0 * x0[i];
      v += a1 * x1[i];
      v += a2 * x2[i];
      y[i] = v + a3 * x3[i];
    }
  } else {
#pragma omp simd
    for (int i = 0; i < len; ++i) y[i] += a0 * x0[i];
  }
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

  // Dense trailing block: column j stores rows j + 1 ... nn.
  const int firstDense = idnsrw < 1 ? 1 : idnsrw;
  for (int j = firstDense; j <= nn; ++j) {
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
      alpha[group] = -t;
      from[group] = lcoeff.at(pos + 1);
      if (++group == 4) {
        addColumns(len, 4, alpha, from, dpwork.at(j + 1));
        group = 0;
      }
    }
    for (int g = 0; g < group; ++g) addColumns(len, 1, alpha + g, from + g, dpwork.at(j + 1));
    correctPivot(j, rmax);
    const double t = 1.0 / ldiag[j];
    for (int l = 1; l <= len; ++l) {
      const double w = dpwork[j + l];
      const double v = w * t;
      lcoeff[pbeg - 1 + l] = std::fabs(v) <= kTiny ? 0.0 : v;
      ldiag[j + l] -= w * w * t;
    }
  }

  absRange(pivmax, pivmin);
}

}  // namespace svmtarn
