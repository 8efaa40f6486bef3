/*
 * Solves column by column: once column[j] is final, its multiple of factor column j is subtracted
 * from the rows below. Columns before idnsrw scatter through their row numbers; later ones are
 * contiguous and go through daxpy.
 */
#include "sparsechol/solvl.h"

#include <cblas.h>

#include "sparsechol/onebased.h"

namespace svmtarn {

void solvl(const double* lcoeff_, const int* lclpts_, const int* lrwnbs_, int /*maxnzl*/, int /*maxm*/, int m,
           int idnsrw, double* column_, const double* rhs_, int /*ioerr*/, double& flops) {
  auto lcoeff = oneBased(lcoeff_);
  auto lclpts = oneBased(lclpts_);
  auto lrwnbs = oneBased(lrwnbs_);
  auto column = oneBased(column_);
  auto rhs = oneBased(rhs_);
  flops = 0;
  if (m <= 0) return;
  // With one array for both, column already holds rhs.
  if (column_ != rhs_)
    for (int i = 1; i <= m; ++i) column[i] = rhs[i];

  const int lastSparse = idnsrw - 1 < m ? idnsrw - 1 : m;
  for (int j = 1; j <= lastSparse; ++j) {
    const double cj = column[j];
    const int pend = lclpts[j + 1];
    for (int p = lclpts[j]; p < pend; ++p) column[lrwnbs[p]] -= cj * lcoeff[p];
  }
  // Column m has no rows below it, so the loop stops at m - 1.
  for (int j = idnsrw < 1 ? 1 : idnsrw; j < m; ++j) {
    const int len = m - j;
    cblas_daxpy(len, -column[j], lcoeff.at(lclpts[j]), 1, column.at(j + 1), 1);
  }
  flops = static_cast<double>(lclpts[m + 1] - lclpts[1]);
}

}  // namespace svmtarn
