// Helpers of the bordered-system tests: bordered problems made of sparse
// and dense blocks with their data kept as dense arrays, the assembled
// augmented matrix, and a dense LU solve as the reference.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "algebra/Algebra.h"
#include "algebra/BlockDiagSimpleAlg.h"
#include "algebra/DblBordDiagAlg.h"
#include "algebra/DblBordDiagSimpleAlg.h"
#include "algebra/MatrixDense.h"
#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "algebra/MatrixSparseSimple.h"
#include "sparse_test_util.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace bordtest {

using sparsetest::Dense;

// Fill-in callback of the test's dense and diagonal blocks: the data is a
// std::vector<double> (by columns) that the test keeps alive.
inline void copyFillin(FillinRequest* req) {
  auto* src = static_cast<std::vector<double>*>(req->data);
  if (!req->element) {
    req->nb_el = 0;
    return;
  }
  for (size_t k = 0; k < src->size(); ++k) req->element[k] = (*src)[k];
}

struct BlockShape {
  bool dense;  // dense constraint block with diagonal Hessian (no rows of its own)
  int n;       // primal variables
  int m;       // rows of the diagonal block (0 for a dense block)
};

// Dense solve with partial pivoting; returns x with M x = b.
inline std::vector<double> luSolve(Dense M, std::vector<double> b) {
  const int n = M.rows;
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(M(i, k)) > std::fabs(M(piv, k))) piv = i;
    if (piv != k) {
      for (int j = 0; j < n; ++j) std::swap(M(k, j), M(piv, j));
      std::swap(b[k], b[piv]);
    }
    for (int i = k + 1; i < n; ++i) {
      const double f = M(i, k) / M(k, k);
      if (f == 0.0) continue;
      for (int j = k; j < n; ++j) M(i, j) -= f * M(k, j);
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= M(i, j) * x[j];
    x[i] = s / M(i, i);
  }
  return x;
}

// X with M X = R for several right-hand sides (R n x k), one elimination.
inline Dense luSolveMany(Dense M, Dense R) {
  const int n = M.rows, k = R.cols;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(M(i, c)) > std::fabs(M(piv, c))) piv = i;
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(M(c, j), M(piv, j));
      for (int j = 0; j < k; ++j) std::swap(R(c, j), R(piv, j));
    }
    for (int i = c + 1; i < n; ++i) {
      const double f = M(i, c) / M(c, c);
      if (f == 0.0) continue;
      for (int j = c; j < n; ++j) M(i, j) -= f * M(c, j);
      for (int j = 0; j < k; ++j) R(i, j) -= f * R(c, j);
    }
  }
  Dense X(n, k);
  for (int j = 0; j < k; ++j)
    for (int i = n - 1; i >= 0; --i) {
      double s = R(i, j);
      for (int l = i + 1; l < n; ++l) s -= M(i, l) * X(l, j);
      X(i, j) = s / M(i, i);
    }
  return X;
}

inline std::vector<double> flat(const Vector* v) {
  DenseVector* d = NewDenseVector(v->node->end - v->node->begin, "flat");
  CopyToDenseVector(v, d);
  std::vector<double> out(d->elts, d->elts + d->dim);
  FreeDenseVector(d);
  return out;
}

inline void setFlat(Vector* v, const std::vector<double>& x) {
  DenseVector* d = NewDenseVector(static_cast<int>(x.size()), "flat");
  for (size_t i = 0; i < x.size(); ++i) d->elts[i] = x[i];
  CopyDenseToVector(d, v);
  FreeDenseVector(d);
  // Every block carries values now.
  UnMarkZero(v);
}

// A bordered problem: blocks i < nb with constraint rows A_i (m_i x n_i),
// Hessian Q_i, bottom border B_i (mN x n_i), right border C_i (m_i x nN);
// the linking block A_N (mN x nN) with Hessian Q_N; a block-diagonal Q.
struct Problem {
  int nb = 0, nN = 0, mN = 0;
  std::vector<BlockShape> shape;
  std::vector<Dense> Ai, Qi, Bi, Ci;
  Dense AN, QN;
  // Per block (empty: none): a dense block's bottom border holding its first
  // n - k columns only and mirroring the last k (Bi's last k columns must be
  // the negatives of its first k).
  std::vector<int> mirror;
  std::vector<std::unique_ptr<std::vector<double>>> store;
  Algebra* A = nullptr;
  Algebra* Q = nullptr;
  Algebra* Aug = nullptr;

  Problem() = default;
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;
  // The system first (its blocks use the trees of A's and Q's blocks), then
  // the problem algebras with their blocks.
  ~Problem() {
    for (Algebra* a : {Aug, A, Q})
      if (a) FreeAlgebraAlg(a);
  }

  std::vector<double>* keep(const Dense& D) {
    store.push_back(std::make_unique<std::vector<double>>(D.a));
    return store.back().get();
  }
  Algebra* denseAlg(const Dense& D, const char* name) {
    Algebra* a = NewDenseSimpleAlgebra(NewDenseSimpleMatrixNoMem(D.rows, D.cols, copyFillin, name));
    a->FillinData = keep(D);
    return a;
  }
  // D (whose last k columns are the negatives of its first k) held as its
  // first D.cols - k columns, mirroring the rest.
  Algebra* mirroredAlg(const Dense& D, int k, const char* name) {
    Dense stored(D.rows, D.cols - k);
    std::copy(D.a.begin(), D.a.begin() + static_cast<long>(stored.a.size()), stored.a.begin());
    DenseSimpleMatrix* M = NewDenseSimpleMatrixNoMem(D.rows, D.cols, copyFillin, name);
    M->nb_mirror = k;
    Algebra* a = NewDenseSimpleAlgebra(M);
    a->FillinData = keep(stored);
    return a;
  }
  Algebra* diagAlg(const Dense& D, const char* name) {
    Dense d(D.rows, 1);
    for (int i = 0; i < D.rows; ++i) d(i, 0) = D(i, i);
    Algebra* a = NewDiagonalSimpleAlgebra(NewDiagonalSimpleMatrixNoMem(D.rows, copyFillin, name));
    a->FillinData = keep(d);
    return a;
  }
  static Algebra* sparseAlg(const Dense& D, const char* name) {
    return NewSparseSimpleAlgebra(sparsetest::makeSparse(D, name));
  }

  // Random data for the given shape; every dense block is diagonal in Q.
  void make(const std::vector<BlockShape>& s, int nN_, int mN_, std::mt19937& g) {
    shape = s;
    nb = static_cast<int>(s.size());
    nN = nN_;
    mN = mN_;
    std::uniform_real_distribution<double> pos(0.5, 2.0);
    for (const BlockShape& b : s) {
      if (b.dense) {
        Ai.push_back(Dense(0, b.n));
        Dense q(b.n, b.n);
        for (int j = 0; j < b.n; ++j) q(j, j) = pos(g) - 0.5;
        Qi.push_back(q);
        Bi.push_back(sparsetest::randomDense(mN, b.n, 1.0, g));
        Ci.push_back(Dense(0, nN));
      } else {
        Ai.push_back(sparsetest::randomDense(b.m, b.n, 0.5, g));
        for (int i = 0; i < b.m && i < b.n; ++i) Ai.back()(i, i) = 2.0 + pos(g);
        Qi.push_back(sparsetest::randomSymmetric(b.n, 0.3, g));
        Bi.push_back(sparsetest::randomDense(mN, b.n, 0.4, g));
        Ci.push_back(sparsetest::randomDense(b.m, nN, 0.4, g));
      }
    }
    AN = sparsetest::randomDense(mN, nN, 0.5, g);
    QN = sparsetest::randomSymmetric(nN, 0.5, g);
    // Rows of the linking block reach every block, so that S is definite.
    for (int i = 0; i < mN && i < nN; ++i) AN(i, i) = 1.0 + pos(g);
  }

  void build() {
    std::vector<Algebra*> B(nb), C(nb), D(nb + 1), Qs(nb + 1);
    for (int i = 0; i < nb; ++i) {
      if (shape[i].dense) {
        D[i] = denseAlg(Ai[i], "A_i");
        Qs[i] = diagAlg(Qi[i], "Q_i");
        B[i] = i < static_cast<int>(mirror.size()) && mirror[i] > 0 ? mirroredAlg(Bi[i], mirror[i], "B_i")
                                                                    : denseAlg(Bi[i], "B_i");
        C[i] = denseAlg(Ci[i], "C_i");
      } else {
        D[i] = sparseAlg(Ai[i], "A_i");
        Qs[i] = sparseAlg(Qi[i], "Q_i");
        B[i] = sparseAlg(Bi[i], "B_i");
        C[i] = sparseAlg(Ci[i], "C_i");
      }
    }
    D[nb] = sparseAlg(AN, "A_N");
    Qs[nb] = sparseAlg(QN, "Q_N");
    A = NewDblBordDiagSimpleAlgebra(NewDblBordDiagSimpleMatrix(nb, B.data(), C.data(), D.data(), "A"));
    Q = NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(nb + 1, Qs.data(), "Q"));
    Aug = InitAlgebrasNew(A, Q);
  }

  // Offsets of the blocks in the augmented ordering; the last entry is the
  // linking block's, followed by the order.
  std::vector<int> offsets() const {
    std::vector<int> off;
    int o = 0;
    for (const BlockShape& b : shape) {
      off.push_back(o);
      o += b.n + b.m;
    }
    off.push_back(o);
    off.push_back(o + nN + mN);
    return off;
  }
  int order() const { return offsets().back(); }

  // Positions in the augmented ordering of the primal (A's columns) and dual
  // (A's rows) variables, in the order of A's column and row trees.
  void positions(std::vector<int>& primal, std::vector<int>& dual) const {
    std::vector<int> off = offsets();
    primal.clear();
    dual.clear();
    for (int i = 0; i <= nb; ++i) {
      const int n = i < nb ? shape[i].n : nN;
      const int m = i < nb ? shape[i].m : mN;
      for (int j = 0; j < n; ++j) primal.push_back(off[i] + j);
      for (int j = 0; j < m; ++j) dual.push_back(off[i] + n + j);
    }
  }

  // K with primal diagonal -Q - Θ⁻¹ and dual diagonal R (theta on A's
  // columns, dual on A's rows, in tree order).
  Dense assemble(const std::vector<double>& theta, const std::vector<double>& dual) const {
    const int N = order();
    std::vector<int> off = offsets();
    Dense K(N, N);
    auto put = [&](int r, int c, double v) {
      K(r, c) += v;
      if (r != c) K(c, r) += v;
    };
    const int lp = off[nb], ld = off[nb] + nN;  // linking primal / dual starts
    for (int i = 0; i < nb; ++i) {
      const int p0 = off[i], d0 = off[i] + shape[i].n;
      for (int c = 0; c < shape[i].n; ++c)
        for (int r = c; r < shape[i].n; ++r) put(p0 + r, p0 + c, -Qi[i](r, c));
      for (int r = 0; r < shape[i].m; ++r)
        for (int c = 0; c < shape[i].n; ++c) put(d0 + r, p0 + c, Ai[i](r, c));
      for (int r = 0; r < mN; ++r)
        for (int c = 0; c < shape[i].n; ++c) put(ld + r, p0 + c, Bi[i](r, c));
      for (int r = 0; r < shape[i].m; ++r)
        for (int c = 0; c < nN; ++c) put(lp + c, d0 + r, Ci[i](r, c));
    }
    for (int c = 0; c < nN; ++c)
      for (int r = c; r < nN; ++r) put(lp + r, lp + c, -QN(r, c));
    for (int r = 0; r < mN; ++r)
      for (int c = 0; c < nN; ++c) put(ld + r, lp + c, AN(r, c));
    std::vector<int> prim, du;
    positions(prim, du);
    for (size_t k = 0; k < prim.size(); ++k) K(prim[k], prim[k]) -= 1.0 / theta[k];
    for (size_t k = 0; k < du.size(); ++k) K(du[k], du[k]) += dual[k];
    return K;
  }

  // K plus the regularisation a factorisation reported (subtracted at
  // primal pivots, added at dual ones).
  Dense regularised(Dense K, const std::vector<double>& p, const std::vector<double>& q) const {
    std::vector<int> prim, du;
    positions(prim, du);
    for (size_t k = 0; k < prim.size(); ++k) K(prim[k], prim[k]) -= p[k];
    for (size_t k = 0; k < du.size(); ++k) K(du[k], du[k]) += q[k];
    return K;
  }
};

// The Schur complement L D Lᵀ held by a factorised dense Schur matrix.
inline Dense schurFromFactor(Algebra* Aug) {
  auto* M = static_cast<DblBordDiagMatrix*>(Aug->Matrix);
  auto* S = static_cast<DenseMatrix*>(M->Schur->Matrix);
  const int d = S->nb_row;
  Dense L(d, d), out(d, d);
  for (int i = 0; i < d; ++i) {
    L(i, i) = 1.0;
    for (int k = 0; k < i; ++k) L(i, k) = S->row_ptr[i][k];
  }
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) {
      double s = 0;
      for (int k = 0; k <= std::min(i, j); ++k) s += L(i, k) * S->row_ptr[k][k] * L(j, k);
      out(i, j) = s;
    }
  return out;
}

inline double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

inline double maxAbs(const std::vector<double>& a) {
  double m = 0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

}  // namespace bordtest
