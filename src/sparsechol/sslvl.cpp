// Forward solve with a sparse right-hand side. The pattern of the solution
// is kept in listx (mapx(row) = position in listx, 0 = absent) and the values
// in dpx; the sparse columns are visited in increasing order, each time
// jumping to the next row of the pattern, and the trailing dense block is
// swept with BLAS.
#include "sparsechol/sslvl.h"

#include <cblas.h>

#include <cmath>

#include "sparsechol/onebased.h"

namespace svmtarn {

namespace {

// Fill below this magnitude does not enter the pattern.
constexpr double kDropTol = 1e-12;

}  // namespace

void sslvl(const double* lcoeff_, const int* lclpts_, const int* lrwnbs_, int /*maxnzl*/, int /*maxm*/, int m,
           int idnsrw, double* dpx_, int* mapx_, int* listx_, double* x_, int* ixrw_, int& lenx,
           const double* rhs_, const int* irhsrw_, int lenrhs, int /*ioerr*/, double& flops) {
  auto lcoeff = oneBased(lcoeff_);
  auto lclpts = oneBased(lclpts_);
  auto lrwnbs = oneBased(lrwnbs_);
  auto dpx = oneBased(dpx_);
  auto mapx = oneBased(mapx_);
  auto listx = oneBased(listx_);
  auto x = oneBased(x_);
  auto ixrw = oneBased(ixrw_);
  auto rhs = oneBased(rhs_);
  auto irhsrw = oneBased(irhsrw_);

  double nfl = 0;
  double ndfl = 0;
  int out = 0;
  if (lenrhs <= 0) {
    lenx = 0;
    flops = 0;
    return;
  }

  lenx = 0;
  int jcol = m + 1;
  for (int e = 1; e <= lenrhs; ++e) {
    const int row = irhsrw[e];
    dpx[row] = rhs[e];
    ++lenx;
    listx[lenx] = row;
    mapx[row] = lenx;
    if (row < jcol) jcol = row;
  }
  long long pending = lenx;

  // Moves list position pos to the result; the last list entry takes its place.
  auto emit = [&](int pos) {
    const int row = listx[pos];
    ++out;
    x[out] = dpx[row];
    ixrw[out] = row;
    dpx[row] = 0.0;
    mapx[row] = 0;
    if (pos != lenx) {
      listx[pos] = listx[lenx];
      mapx[listx[pos]] = pos;
    }
    --lenx;
  };
  auto inList = [&](int row) { return row <= m && mapx[row] != 0; };

  // Sparse stage.
  while (jcol < idnsrw && jcol <= m) {
    const int pbeg = lclpts[jcol];
    const int pend = lclpts[jcol + 1];
    nfl += pend - pbeg;
    --pending;
    const double v = dpx[jcol];
    for (int p = pbeg; p < pend; ++p) {
      const int i = lrwnbs[p];
      dpx[i] -= lcoeff[p] * v;
      if (mapx[i] == 0 && std::fabs(dpx[i]) >= kDropTol) {
        ++lenx;
        listx[lenx] = i;
        mapx[i] = lenx;
        ++pending;
      }
    }

    if (inList(jcol + 1)) {
      jcol = jcol + 1;
    } else if (inList(jcol + 2)) {
      jcol = jcol + 2;
    } else if (pending * pending < 2LL * m - jcol) {
      // Few rows pending: move the finished rows to the result and jump to
      // the smallest remaining one.
      int pos = 1;
      while (pos <= lenx) {
        if (listx[pos] <= jcol)
          emit(pos);
        else
          ++pos;
      }
      int next = m + 1;
      for (int q = 1; q <= lenx; ++q)
        if (listx[q] < next) next = listx[q];
      jcol = next;
    } else {
      int r = jcol + 3;
      while (r < idnsrw && !inList(r)) ++r;
      jcol = r < idnsrw ? r : idnsrw;
    }
  }

  // Dense stage: every row from jcol to m takes part.
  if (jcol <= m) {
    for (int row = jcol; row <= m; ++row) {
      if (mapx[row] == 0) {
        ++lenx;
        listx[lenx] = row;
        mapx[row] = lenx;
      }
    }
    for (int j = jcol; j < m; ++j) {
      cblas_daxpy(m - j, -dpx[j], lcoeff.at(lclpts[j]), 1, dpx.at(j + 1), 1);
    }
    const double w = m - jcol;
    ndfl = w * (w - 1) / 2 + w;
  }

  // The rest of the pattern, in list order.
  for (int pos = 1; pos <= lenx; ++pos) {
    const int row = listx[pos];
    ++out;
    x[out] = dpx[row];
    ixrw[out] = row;
    dpx[row] = 0.0;
    mapx[row] = 0;
  }
  lenx = out;
  flops = nfl + ndfl;
}

}  // namespace svmtarn
