// Forward solve L y = rhs with the unit lower triangular factor of qnmfct.
// Indices count from 1; array arguments point at the caller's entry of index 1.
#pragma once

namespace svmtarn {

//   lcoeff  in     factor entries (lclpts(m + 1) - 1)
//   lclpts  in     m + 1 column pointers
//   lrwnbs  in     row numbers of the factor entries
//   maxnzl  in     capacity of lcoeff (no effect)
//   maxm    in     capacity of the column arrays (no effect)
//   m       in     order of L
//   idnsrw  in     first column of the dense block (m + 1: none)
//   column  out    m entries: the solution y (may be the same array as rhs)
//   rhs     in     m entries
//   ioerr   unused
//   flops   out    number of stored entries used (one multiply-add each)
void solvl(const double* lcoeff, const int* lclpts, const int* lrwnbs, int maxnzl, int maxm, int m,
           int idnsrw, double* column, const double* rhs, int ioerr, double& flops);

}  // namespace svmtarn
