// Helpers of the sparse matrix tests: records from dense arrays, random
// patterns, trees and vectors for an algebra, dense references.
#pragma once

#include <random>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/MatrixSparseSimple.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace sparsetest {

// Column-major dense matrix.
struct Dense {
  int rows = 0, cols = 0;
  std::vector<double> a;
  Dense() = default;
  Dense(int r, int c) : rows(r), cols(c), a((size_t)r * c, 0.0) {}
  double& operator()(int i, int j) { return a[(size_t)j * rows + i]; }
  double operator()(int i, int j) const { return a[(size_t)j * rows + i]; }
};

inline int countNonzeros(const Dense& D) {
  int c = 0;
  for (double v : D.a)
    if (v != 0.0) ++c;
  return c;
}

// Record holding the nonzeros of D by columns, rows increasing.
inline SparseMatrix* makeSparse(const Dense& D, const char* name) {
  SparseMatrix* M = NewSparseMatrix(D.rows, D.cols, countNonzeros(D), name);
  int p = 0;
  for (int j = 0; j < D.cols; ++j) {
    M->col_beg[j] = p;
    for (int i = 0; i < D.rows; ++i)
      if (D(i, j) != 0.0) {
        M->row_nbs[p] = i;
        M->element[p] = D(i, j);
        ++p;
      }
    M->col_len[j] = p - M->col_beg[j];
  }
  M->col_beg[D.cols] = p;
  return M;
}

inline Dense toDense(const SparseMatrix* M) {
  Dense D(M->nb_row, M->nb_col);
  for (int j = 0; j < M->nb_col; ++j)
    for (int p = M->col_beg[j]; p < M->col_beg[j] + M->col_len[j]; ++p) D(M->row_nbs[p], j) += M->element[p];
  return D;
}

// Random matrix with roughly `density` of its entries nonzero.
inline Dense randomDense(int r, int c, double density, std::mt19937& g) {
  std::uniform_real_distribution<double> u(0.0, 1.0), v(-2.0, 2.0);
  Dense D(r, c);
  for (double& x : D.a)
    if (u(g) < density) x = v(g);
  return D;
}

// Random symmetric positive semidefinite-ish sparse Hessian with a symmetric pattern.
inline Dense randomSymmetric(int n, double density, std::mt19937& g) {
  std::uniform_real_distribution<double> u(0.0, 1.0), v(-0.5, 0.5);
  Dense D(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i)
      if (u(g) < density) D(i, j) = D(j, i) = v(g);
  for (int j = 0; j < n; ++j) {
    double s = 0.1;
    for (int i = 0; i < n; ++i)
      if (i != j) s += std::abs(D(i, j));
    if (u(g) < 0.7) D(j, j) = s;  // some columns without a stored diagonal
  }
  return D;
}

inline DenseVector* root(Vector* v) { return v->subvectors[v->node->index]->dense; }

// Leaf trees of an elementary algebra, marked and numbered.
inline void setUpTrees(Algebra* alg) {
  alg->SetStructure(alg, 0, 0, nullptr, nullptr, 0);
  LeavesAreLocalTree(alg->Trow, nullptr);
  LeavesAreLocalTree(alg->Tcol, nullptr);
  SetIndexTree(alg->Tcol);
  SetIndexTree(alg->Trow);
}

inline void fill(Vector* v, const std::vector<double>& x) {
  DenseVector* d = root(v);
  for (int i = 0; i < d->dim; ++i) d->elts[i] = x[i];
  d->is_zero = 0;
}

inline std::vector<double> values(Vector* v) {
  DenseVector* d = root(v);
  return std::vector<double>(d->elts, d->elts + d->dim);
}

inline std::vector<double> randomVec(int n, std::mt19937& g) {
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& t : x) t = v(g);
  return x;
}

// y = M x (or Mᵀ x).
inline std::vector<double> mult(const Dense& M, const std::vector<double>& x, bool trans = false) {
  std::vector<double> y(trans ? M.cols : M.rows, 0.0);
  for (int j = 0; j < M.cols; ++j)
    for (int i = 0; i < M.rows; ++i) {
      if (trans)
        y[j] += M(i, j) * x[i];
      else
        y[i] += M(i, j) * x[j];
    }
  return y;
}

}  // namespace sparsetest
