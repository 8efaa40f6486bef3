// LDL' factorisation of a quasi-definite matrix in compressed column factor
// storage with a trailing dense block, with pivot-by-pivot regularisation:
//
//   P (K + R) P' = L D L',   L unit lower triangular, D diagonal.
//
// Indices and pointers count from 1; every array argument points at the
// caller's entry of index 1 (its element 0). N = m + n is the order.
//
// Factor storage:
//   column j of L (strictly below the diagonal) occupies positions
//   lclpts(j) ... lclpts(j + 1) - 1 of lcoeff and lrwnbs, rows increasing.
//   Columns j >= idnsrw are dense: they store exactly rows j + 1 ... N in order.
//   idnsrw = N + 1 means there is no dense block.
#pragma once

namespace svmtarn {

//   lcoeff  in/out   lclpts(N + 1) - 1 entries: on entry the matrix entries in the
//                    factor's pattern (0 at fill positions), on return L
//   lclpts  in       N + 1 column pointers
//   lrwnbs  in       lclpts(N + 1) - 1 row numbers
//   ldiag   in/out   N entries: on entry the diagonal, on return D (regularised)
//   ldsqrt  unused   may be null
//   maxnzl  in       capacity of lcoeff/lrwnbs (no effect)
//   maxl    in       capacity of the column arrays (no effect)
//   m       in       number of dual rows
//   n       in       number of primal rows
//   idnsrw  in       first column of the dense block (1 ... N + 1)
//   ireg    in       -1: pivtol = tau * max|diag| * 1e-10; >= 0: * 1e-6;
//                    other values leave pivtol alone
//   ro      in       dual regularisation (start of pdreg at every dual pivot)
//   qperm   in       N entries: 0-based unpermuted index of the row at each pivot
//                    position; qperm(j) >= n marks a dual pivot (expected > 0),
//                    otherwise primal (expected < 0)
//   qinvp   unused   may be null
//   pivtol  out      see ireg
//   tau     in       scale of pivtol
//   dgmax, dgmin     out  largest / smallest |ldiag| on entry
//   pivmax, pivmin   out  largest / smallest |ldiag| on return
//   header, linkfd, linkbk, rstart   work  N integers each
//   dpwork  work     N doubles
//   pdreg   in/out   N entries: on entry the primal regularisation of each primal
//                    pivot; on return the value added (dual) or subtracted
//                    (primal) at every pivot
//   ioerr   unused
//   flops   out      set to 0
//   mksqrt  unused
//   rtcode  out      set to 0
//   icnvx   in       wrong-sign pivot rule set: 0 or 1 (other values: a wrong-sign
//                    pivot only receives its regularisation)
//   usepcg  unused
void qnmfct(double* lcoeff, const int* lclpts, const int* lrwnbs, double* ldiag, double* ldsqrt, int maxnzl,
            int maxl, int m, int n, int idnsrw, int ireg, double ro, const int* qperm, const int* qinvp,
            double& pivtol, double tau, double& dgmax, double& dgmin, double& pivmax, double& pivmin,
            int* header, int* linkfd, int* linkbk, int* rstart, double* dpwork, double* pdreg, int ioerr,
            double& flops, int mksqrt, int& rtcode, int icnvx, int usepcg);

// Pivot correction and regularisation of one pivot (used by qnmfct).
//   d       in/out   the updated diagonal before the correction; on return the pivot
//   reg     in/out   primal: the primal regularisation on entry; dual: ignored on
//                    entry (starts at ro); on return the regularisation applied
//   dual    in       true for a dual pivot
//   rmax    in       largest |L(j, k)| met while updating the column
//   ro      in       dual regularisation
//   icnvx   in       rule set
void qnmPivotCorrection(double& d, double& reg, bool dual, double rmax, double ro, int icnvx);

}  // namespace svmtarn
