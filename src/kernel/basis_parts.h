// Pieces of the kernel basis (partchol.cpp) that its form over several
// processes (partchol_spread.cpp) uses as well: kernel values in bulk, the
// kernel diagonal of rows and a block of factor columns. Not part of the
// library's interface.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/partchol.h"
#include "kernel/rows.h"

namespace svmtarn::basis_parts {

// How a kernel function is evaluated in bulk: the kernels of partchol.h are
// recognised and computed from dot products in blocks (one matrix product);
// any other function is called once per pair.
enum class KernelForm { dot, polynomial, rbf, other };

struct KernelEval {
  KernelFunction fn;
  const KernelSettings* settings;  // of fn
  KernelForm form;
  int m;
  double gamma;
  double degree;
};

KernelEval kernelEval(KernelFunction fn, const KernelSettings& settings, int m);

// First index with the largest value, by a strictly-greater comparison
// against a running maximum that starts at 0; point 0 when none is positive.
int firstLargest(int n, const double* d);

// allocOrFail for a large array, offered to the system for large pages
// before it is first touched.
void allocLargeOrFail(std::vector<double>& v, size_t count, int line, const char* name);

// out[i * ldo + j] = K(a_i, b_j) for the rows of a and b with their squared
// norms aNorm and bNorm (read for the RBF kernel only; pairs close enough
// for |x|^2 + |y|^2 - 2 x.y to cancel are summed from their differences).
void kernelMatrix(const KernelEval& ke, const Rows& a, const double* aNorm, const Rows& b,
                  const double* bNorm, double* out, long ldo);

// Columns k0 .. k0 + S.n - 1 of the factor rows L (stride ld) of the points
// X (squared norms xNorm), from the block's basis points S (squared norms
// sNorm) and the factor rows k0.. of `basis` (row stride r).
void blockColumns(const KernelEval& ke, const Rows& X, const double* xNorm, int r, int k0, const Rows& S,
                  const double* sNorm, const double* basis, double* L, long ld);

// The row stride of a factor of rank r: `stride` when given (at least r).
long factorStrideOf(int r, int stride);

// Columns steps .. r-1 of the n factor rows (stride ld) set to 0.
void clearColumnsPast(std::vector<double>& L, int n, long ld, int steps, int r);

// The kernel diagonal of the rows, its sum and its largest value; `work`
// holds m + 1 values for dense rows.
void kernelDiagonalOf(const KernelEval& ke, const Rows& X, const double* xNorm, double* work, double* diag,
                      double* total, double* largest);

}  // namespace svmtarn::basis_parts
