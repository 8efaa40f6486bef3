// Helpers shared by the block kinds: sub-vectors of a tree vector at the
// sons of its node, and the kernels that accumulate Schur-complement
// contributions into a dense lower triangle.
#pragma once

#include "algebra/Algebra.h"

namespace svmtarn {

struct DenseVector;

// The record of v for son k of v's node (the sub-vector of block k).
Vector* BlockSubVector(Vector* v, int k);
// The values of v at its own node (a block or a view).
DenseVector* BlockRootDense(Vector* v);

// Calls visit(r, j) for every 0 <= j <= r < d (j < r when `strict`), tile by
// tile of 32 x 32: copies between a matrix by rows and one by columns (or
// packed by columns) then touch a few cache lines at a time, where a
// column-by-column sweep of a few hundred rows takes a cache line a value.
// Every entry is visited once; the order within the triangle is the tiles'.
template <class Visit>
void forLowerTiles(int d, bool strict, Visit&& visit) {
  constexpr int kTile = 32;
  for (int r0 = 0; r0 < d; r0 += kTile) {
    const int r1 = r0 + kTile < d ? r0 + kTile : d;
    for (int j0 = 0; j0 <= r0; j0 += kTile) {
      for (int r = r0; r < r1; ++r) {
        const int jEnd = strict ? r : r + 1;
        const int j1 = j0 + kTile < jEnd ? j0 + kTile : jEnd;
        for (int j = j0; j < j1; ++j) visit(r, j);
      }
    }
  }
}

// Dense contribution of one block with a dense coupling Bd (h x n, by
// columns, leading dimension h) and a diagonal factor `diag` (n):
//   T := T + Bd diag⁻¹ Bdᵀ        (T h x h by columns, leading dimension ldt)
// on the lower triangle (i >= j) at least. Up to 8192 points (one point
// chunk): one matrix product per panel of 256 columns, both triangles. Beyond,
// the lower triangle only: up to 64 rows the points go in fixed chunks over
// the threads (the result does not depend on the thread count); above, one
// symmetric rank-k update per panel (threaded BLAS, the same result from run
// to run for a given thread count). W is a work panel of h * 256 doubles.
void DenseOuterProdPanels(int h, int n, const double* Bd, const double* diag, double* T, int ldt, double* W);

// Sparse contributions of the rows of V = L⁻¹ P Eᵀ to the lower triangle of
// the dense S:
//   S(c, a) := S(c, a) - v_c v_a / pivot_k   for the entries of row k with
//                                            |v| > 1e-8, a <= c in index order
//   n        rows of V
//   rstart   n + 1 row starts into idx/val
//   idx,val  entries of each row (column index of V = index into S), increasing
//   pivots   D of the block's factor, by factor position
//   invp     factor position of every row k (pivot of row k = pivots[invp[k]])
//   sidx, sval  scratch of at least the longest row
//   rows     the rows of S (S(i, j) = rows[i][j]); must be present ("*c")
void OuterProdSparseVector(int n, const int* rstart, const int* idx, const double* val, const double* pivots,
                           const int* invp, int* sidx, double* sval, double** rows);

}  // namespace svmtarn
