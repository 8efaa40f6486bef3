/*
 * Solves from row m down to 1: each unknown is rhs[j] minus the dot product of factor column j
 * with the unknowns already found below it. The dense block goes first because the sparse columns
 * can reach into its rows.
 */
#include "sparsechol/solvlt.h"

#include <cblas.h>

#include "sparsechol/onebased.h"

namespace svmtarn {

void solvlt(const double* lcoeff_, const int* lclpts_, const int* lrwnbs_, int /*maxnzl*/, int /*maxm*/,
            int m, int idnsrw, double* column_, const double* rhs_, int /*ioerr*/, double& flops) {
  auto lcoeff = oneBased(lcoeff_);
  auto lclpts = oneBased(lclpts_);
  auto lrwnbs = oneBased(lrwnbs_);
  auto column = oneBased(column_);
  auto rhs = oneBased(rhs_);
  flops = 0;
  if (m <= 0) return;

  const int firstDense = idnsrw < 1 ? 1 : idnsrw;
  for (int j = m; j >= firstDense; --j) {
    const int len = m - j;
    const double dot = len > 0 ? cblas_ddot(len, lcoeff.at(lclpts[j]), 1, column.at(j + 1), 1) : 0.0;
    // rhs[j] is read before column[j] is overwritten, which lets both be one array.
    column[j] = rhs[j] - dot;
  }
  const int lastSparse = idnsrw - 1 < m ? idnsrw - 1 : m;
  for (int j = lastSparse; j >= 1; --j) {
    double s = rhs[j];
    const int pend = lclpts[j + 1];
    for (int p = lclpts[j]; p < pend; ++p) s -= column[lrwnbs[p]] * lcoeff[p];
    column[j] = s;
  }
  flops = static_cast<double>(lclpts[m + 1] - lclpts[1]);
}

}  // namespace svmtarn
