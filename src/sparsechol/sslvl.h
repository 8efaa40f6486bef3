// Forward solve L y = b with a sparse right-hand side b; the pattern of y
// grows as the solve proceeds. Fill values below 1e-12 in magnitude are not
// added to the pattern (a row that receives only such fill before the dense
// block is missing from the result).
// Indices count from 1; array arguments point at the caller's entry of index 1.
#pragma once

namespace svmtarn {

//   lcoeff, lclpts, lrwnbs, maxnzl, maxm, m, idnsrw   the factor, as for solvl
//   dpx     work   m doubles, all zero on entry (values by row)
//   mapx    work   m integers, all zero on entry (position of a row in listx, 0 = absent)
//   listx   work   m integers (rows of the current pattern)
//   x       out    values of y (up to m entries)
//   ixrw    out    rows of those values (up to m entries), not sorted
//   lenx    out    number of entries of y
//   rhs     in     lenrhs values of b
//   irhsrw  in     lenrhs distinct rows of b
//   lenrhs  in     number of entries of b
//   ioerr   unused
//   flops   out    multiply-adds of the sparse stage plus those of the dense block
void sslvl(const double* lcoeff, const int* lclpts, const int* lrwnbs, int maxnzl, int maxm, int m,
           int idnsrw, double* dpx, int* mapx, int* listx, double* x, int* ixrw, int& lenx, const double* rhs,
           const int* irhsrw, int lenrhs, int ioerr, double& flops);

}  // namespace svmtarn
