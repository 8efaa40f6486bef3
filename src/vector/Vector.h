// Tree-structured vectors: values stored as one contiguous block per local
// node of an index tree; nodes inside a local node view into its block.
//
// Every operation descends from the handle's node and works at the first node
// on each path that is local or lies inside a local block (has `above`).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vector/DenseVector.h"
#include "vector/FreeWith.h"
#include "vector/Tree.h"

namespace svmtarn {

// One record type for the handle and for every per-node record.
struct Vector {
  Tree* node = nullptr;           // described node (handle: creation tree)
  Vector** subvectors = nullptr;  // per-node records indexed by node index
  DenseVector* dense = nullptr;   // block, view, or none above the local level
  int32_t own_dense = 0;          // 1: `dense` is freed with the record

  // Handle only: storage behind `subvectors` and the node records.
  std::vector<Vector*> table_mem;
  std::vector<std::unique_ptr<Vector>> records_mem;
};

// All-zero vector on T (the name is not used).
Vector* NewVectorParcel(Tree* T, const char* name);
// The constructor every caller uses: NewVectorParcel.
inline Vector* NewVector(Tree* T, const char* name) { return NewVectorParcel(T, name); }
void FreeVector(Vector* x);
using VectorPtr = OwnedBy<Vector, FreeVector>;
// A vector on tree A whose node n borrows the block of x's node map[n->index].
Vector* GetPrimalDualVectorParts(Vector* x, Tree* A, const int* map);

void CopyVector(const Vector* x, Vector* y);
void CopyToDenseVector(const Vector* x, DenseVector* d);
void CopyDenseToVector(const DenseVector* d, Vector* x);

void ZeroVector(Vector* x);
void SetVectorToDouble(Vector* x, double a);
// Component with global index j := a (nothing when no block holds j).
void SetCompValueVector(Vector* x, int j, double a);
void MarkZero(Vector* x);
void UnMarkZero(Vector* x);

// x := 1 / (a + x)
void invertVector(Vector* x, double a);
// x := a x
void MultScalarVector(Vector* x, double a);
// x := max(x, y)
void MaxVector(Vector* x, const Vector* y);
// y := y + a x
void daxpyVector(const Vector* x, Vector* y, double a);
// x := a y + b z
void daypbzVector(Vector* x, const Vector* y, const Vector* z, double a, double b);
// x := x .* y, or x .* f(y) when f is given
void KroneckProdVector(Vector* x, const Vector* y, double (*f)(double));
// x := x ./ y, or x .* f(y) when f is given
void InvKroneckProdVector(Vector* x, const Vector* y, double (*f)(double));
// x := x + a y .* z
void daxpyKroneckProdVector(Vector* x, const Vector* y, const Vector* z, double a);
// x := x + a y ./ z (y may be null: x := x + a ./ z)
void daxpyInvKroneckProdVector(Vector* x, const Vector* y, const Vector* z, double a);
// x := y ./ (1 + y .* z)
void getThetaVector(Vector* x, const Vector* y, const Vector* z);
// The same with every z_i = z.
void getThetaVectorScalar(Vector* x, const Vector* y, double z);
// where x y < a: raise the smaller of x, y so that x y = a
void BalanceKronProdVector(Vector* x, Vector* y, double a);

double ddotVectorPar(const Vector* x, const Vector* y);
// sum (x + a z) .* (y + b w)
double ddotLinCombPar(const Vector* x, const Vector* y, const Vector* z, const Vector* w, double a, double b);
// Largest |x_i| (-1 when there are no elements); position inside its block.
void InfNormVector(const Vector* x, double* norm, int* position);
// Smallest |x_i| among |x_i| >= floor (1e30 when none).
void MinInfNormVector(const Vector* x, double* value, int* position, double floor);
// Smallest x_i (1e30 when there are no elements).
void MinCompVector(const Vector* x, double* value, int* position);
// Number of components with |x_i| > 1e-10.
int CountNzVector(const Vector* x);

// x := the sum of x over the processes (a vector of the replicated linking
// rows that holds each process's contribution of its own points); a no-op
// on one process.
void SumOverProcessesVector(Vector* x);

// Multiple-centrality corrector on one block:
//   p = (x + alpha_x dx)(z + alpha_z dz);  v = mu - p if p < 0.1 mu,
//   -5 mu if p > 10 mu, else 0;  xz := v;  rhs := -v / x.
void CentricCorr(const DenseVector* x, const DenseVector* dx, const DenseVector* z, const DenseVector* dz,
                 DenseVector* xz, DenseVector* rhs, double mu, double alpha_x, double alpha_z);
void CentricCorrVector(const Vector* x, const Vector* dx, const Vector* z, const Vector* dz, Vector* xz,
                       Vector* rhs, double mu, double alpha_x, double alpha_z);

}  // namespace svmtarn
