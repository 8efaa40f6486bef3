// Backward solve L' y = rhs with the unit lower triangular factor of qnmfct.
// Indices count from 1; array arguments point at the caller's entry of index 1.
#pragma once

namespace svmtarn {

// Arguments as for solvl: column (m entries, out; may be the same array as rhs)
// receives y with L' y = rhs; flops returns the number of stored entries used.
void solvlt(const double* lcoeff, const int* lclpts, const int* lrwnbs, int maxnzl, int maxm, int m,
            int idnsrw, double* column, const double* rhs, int ioerr, double& flops);

}  // namespace svmtarn
