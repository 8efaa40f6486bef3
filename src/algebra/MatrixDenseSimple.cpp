// Dense matrix stored by columns: construction, deferred fill, products and
// the two augmented-system builders over it.
#include "algebra/MatrixDenseSimple.h"

#include <cblas.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "algebra/BlockDiagAlg.h"
#include "algebra/MatrixSimpleDenseAug.h"
#include "algebra/MatrixSparseSimple.h"
#include "util/parutil.h"
#include "util/threads.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

// Numbers of unnamed records: atomic, as records may be made from several threads.
std::atomic<int> noNameCounter{0};

DenseSimpleMatrix* rec(void* M) { return static_cast<DenseSimpleMatrix*>(M); }

void zeroDense(DenseVector* y) {
  forChunks(y->dim, [&](int lo, int hi) { std::fill(y->elts + lo, y->elts + hi, 0.0); });
}

void checkValues(const DenseSimpleMatrix* M) {
  TARN_CHECK(M->nb_mirror >= 0 && M->nb_mirror <= DenseSimpleStoredCols(M), "0 <= M->nb_mirror <= stored");
  TARN_CHECK(
      M->elements.size() >= static_cast<size_t>(M->nb_row) * static_cast<size_t>(DenseSimpleStoredCols(M)),
      "M->elements != ((void *)0)");
}

// A matrix with at most this many rows and many more columns (the linking
// rows over the points) is multiplied by a direct pass over its columns: each
// column is a short contiguous run, and the library's general kernels spend
// more time in their blocking than in reading the data.
constexpr int kShortRows = 64;

bool shortAndWide(const DenseSimpleMatrix* M) {
  return M->nb_row <= kShortRows && DenseSimpleStoredCols(M) >= 4 * M->nb_row;
}

// acc += x0 a0 + x1 a1 + x2 a2 + x3 a3 for four columns, added in that order.
inline void fourColumnsAccumulate(int m, const double* a0, const double* a1, const double* a2,
                                  const double* a3, double x0, double x1, double x2, double x3, double* acc) {
  for (int i = 0; i < m; ++i) {
    double t = acc[i] + a0[i] * x0;
    t += a1[i] * x1;
    t += a2[i] * x2;
    acc[i] = t + a3[i] * x3;
  }
}

// y = alpha M x + beta y, one pass over the columns.
// acc = M x over the columns [0, n) (a: the first column, x: its entry).
void shortTimesAcc(int m, int n, const double* a, const double* x, double* acc) {
  for (int i = 0; i < m; ++i) acc[i] = 0.0;
  int j = 0;
  for (; j + 4 <= n; j += 4, a += 4 * m) {
    const double* a1 = a + m;
    const double* a2 = a1 + m;
    const double* a3 = a2 + m;
    const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    fourColumnsAccumulate(m, a, a1, a2, a3, x0, x1, x2, x3, acc);
  }
  for (; j < n; ++j, a += m) {
    const double xj = x[j];
    for (int i = 0; i < m; ++i) acc[i] += a[i] * xj;
  }
}

// y = alpha M x + beta y: the column chunks' sums (each on one thread) added
// in chunk order.
void shortTimes(int m, int n, double alpha, const double* a, const double* x, double beta, double* y) {
  const int chunks = pointChunks(n);
  std::vector<double> part(static_cast<size_t>(chunks) * m);
  forChunks(
      n,
      [&](int lo, int hi) {
        shortTimesAcc(m, hi - lo, a + static_cast<size_t>(lo) * m, x + lo,
                      part.data() + static_cast<size_t>(lo / kPointChunk) * m);
      },
      m);
  for (int c = 1; c < chunks; ++c)
    for (int i = 0; i < m; ++i) part[i] += part[static_cast<size_t>(c) * m + i];
  for (int i = 0; i < m; ++i) y[i] = (beta == 0.0 ? 0.0 : beta * y[i]) + alpha * part[i];
}

// The dot products of four columns with x, side by side.
inline void fourColumnSums(int m, const double* a0, const double* a1, const double* a2, const double* a3,
                           const double* x, double* s0, double* s1, double* s2, double* s3) {
  double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (int i = 0; i < m; ++i) {
    const double xi = x[i];
    t0 += a0[i] * xi;
    t1 += a1[i] * xi;
    t2 += a2[i] * xi;
    t3 += a3[i] * xi;
  }
  *s0 = t0, *s1 = t1, *s2 = t2, *s3 = t3;
}

// The dot product of one column with x, in index order.
inline double columnSum(int m, const double* a, const double* x) {
  double s = 0.0;
  for (int i = 0; i < m; ++i) s += a[i] * x[i];
  return s;
}

// y[0..3] = alpha s + beta y[0..3] (alpha s alone when beta is 0).
inline void storeFour(double alpha, double beta, double s0, double s1, double s2, double s3, double* y) {
  if (beta == 0.0) {
    y[0] = alpha * s0, y[1] = alpha * s1, y[2] = alpha * s2, y[3] = alpha * s3;
  } else {
    y[0] = beta * y[0] + alpha * s0;
    y[1] = beta * y[1] + alpha * s1;
    y[2] = beta * y[2] + alpha * s2;
    y[3] = beta * y[3] + alpha * s3;
  }
}

// y = alpha Mᵀ x + beta y, one pass over the columns; four columns at a time
// so that their sums proceed side by side.
void shortTrTimesPart(int m, int n, double alpha, const double* a, const double* x, double beta, double* y) {
  int j = 0;
  for (; j + 4 <= n; j += 4, a += 4 * m) {
    const double* a1 = a + m;
    const double* a2 = a1 + m;
    const double* a3 = a2 + m;
    double s0, s1, s2, s3;
    fourColumnSums(m, a, a1, a2, a3, x, &s0, &s1, &s2, &s3);
    storeFour(alpha, beta, s0, s1, s2, s3, y + j);
  }
  for (; j < n; ++j, a += m) {
    const double s = columnSum(m, a, x);
    y[j] = (beta == 0.0 ? 0.0 : beta * y[j]) + alpha * s;
  }
}

// The same over column chunks, each on one thread.
void shortTrTimes(int m, int n, double alpha, const double* a, const double* x, double beta, double* y) {
  forChunks(
      n,
      [&](int lo, int hi) {
        shortTrTimesPart(m, hi - lo, alpha, a + static_cast<size_t>(lo) * m, x, beta, y + lo);
      },
      m);
}

// Both at once: y = alpha M x + beta y and v = alpha Mᵀ u + beta v, reading
// each column once (four columns at a time, as above).
// Here acc = M x over the columns [0, n), v as in shortTrTimes.
void shortBothTimesPart(int m, int n, double alpha, const double* a, const double* x, const double* u,
                        double beta, double* acc, double* v) {
  for (int i = 0; i < m; ++i) acc[i] = 0.0;
  int j = 0;
  for (; j + 4 <= n; j += 4, a += 4 * m) {
    const double* a1 = a + m;
    const double* a2 = a1 + m;
    const double* a3 = a2 + m;
    const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
    double s0, s1, s2, s3;
    fourColumnSums(m, a, a1, a2, a3, u, &s0, &s1, &s2, &s3);
    fourColumnsAccumulate(m, a, a1, a2, a3, x0, x1, x2, x3, acc);
    storeFour(alpha, beta, s0, s1, s2, s3, v + j);
  }
  for (; j < n; ++j, a += m) {
    const double xj = x[j];
    for (int i = 0; i < m; ++i) acc[i] += a[i] * xj;
    const double s = columnSum(m, a, u);
    v[j] = (beta == 0.0 ? 0.0 : beta * v[j]) + alpha * s;
  }
}

// y = alpha M x + betaY y and v = alpha Mᵀ u + betaV v.
void shortBothTimes(int m, int n, double alpha, const double* a, const double* x, const double* u,
                    double betaY, double* y, double betaV, double* v) {
  const int chunks = pointChunks(n);
  std::vector<double> part(static_cast<size_t>(chunks) * m);
  forChunks(
      n,
      [&](int lo, int hi) {
        shortBothTimesPart(m, hi - lo, alpha, a + static_cast<size_t>(lo) * m, x + lo, u, betaV,
                           part.data() + static_cast<size_t>(lo / kPointChunk) * m, v + lo);
      },
      2L * m);
  for (int c = 1; c < chunks; ++c)
    for (int i = 0; i < m; ++i) part[i] += part[static_cast<size_t>(c) * m + i];
  for (int i = 0; i < m; ++i) y[i] = (betaY == 0.0 ? 0.0 : betaY * y[i]) + alpha * part[i];
}

// acc = M g over the columns [0, n) with g_j = num_j / den_j formed as the
// columns are read: shortTimesAcc's sums on the quotients.
void shortQuotientAcc(int m, int n, const double* a, const double* num, const double* den, double* acc) {
  for (int i = 0; i < m; ++i) acc[i] = 0.0;
  int j = 0;
  for (; j + 4 <= n; j += 4, a += 4 * m) {
    const double* a1 = a + m;
    const double* a2 = a1 + m;
    const double* a3 = a2 + m;
    const double x0 = num[j] / den[j], x1 = num[j + 1] / den[j + 1], x2 = num[j + 2] / den[j + 2],
                 x3 = num[j + 3] / den[j + 3];
    fourColumnsAccumulate(m, a, a1, a2, a3, x0, x1, x2, x3, acc);
  }
  for (; j < n; ++j, a += m) {
    const double xj = num[j] / den[j];
    for (int i = 0; i < m; ++i) acc[i] += a[i] * xj;
  }
}

// r_j -= (Mᵀ u)_j / d_j, then s_j = r_j, over the columns [0, n): the sums of
// shortTrTimesPart (alpha 1, beta 0), each used as it is formed.
void shortTrDivideUpdatePart(int m, int n, const double* a, const double* u, const double* d, double* r,
                             double* s) {
  int j = 0;
  for (; j + 4 <= n; j += 4, a += 4 * m) {
    const double* a1 = a + m;
    const double* a2 = a1 + m;
    const double* a3 = a2 + m;
    double s0, s1, s2, s3;
    fourColumnSums(m, a, a1, a2, a3, u, &s0, &s1, &s2, &s3);
    const double w[4] = {1.0 * s0, 1.0 * s1, 1.0 * s2, 1.0 * s3};
    for (int k = 0; k < 4; ++k) {
      r[j + k] -= w[k] / d[j + k];
      s[j + k] = r[j + k];
    }
  }
  for (; j < n; ++j, a += m) {
    const double t = columnSum(m, a, u);
    r[j] -= (0.0 + 1.0 * t) / d[j];
    s[j] = r[j];
  }
}

// ---- mirrored columns ------------------------------------------------------
// A product with a mirrored matrix is one with its stored columns S:
// M x = S fold(x), and Mᵀu = (Sᵀu, −(Sᵀu)[0:k]).

// fold(x) over the stored columns into M->fold: x_j − x_{stored+j} for the
// mirrored columns j, x_j for the others.
const double* foldInput(DenseSimpleMatrix* M, const double* x) {
  const int stored = DenseSimpleStoredCols(M), k = M->nb_mirror;
  M->fold.resize(static_cast<size_t>(stored));
  double* f = M->fold.data();
  forChunks(stored, [&](int lo, int hi) {
    const int cut = std::clamp(k, lo, hi);
    for (int j = lo; j < cut; ++j) f[j] = x[j] - x[stored + j];
    for (int j = cut; j < hi; ++j) f[j] = x[j];
  });
  return f;
}

// The stored columns' part Sᵀu of a transposed product is in t (stored
// values). apart = false: t is y's own leading part, and the mirrored
// entries of y become its negatives; apart = true: t is added to y's leading
// part and subtracted from its mirrored entries.
void spreadTransposed(const DenseSimpleMatrix* M, const double* t, bool apart, double* y) {
  const int stored = DenseSimpleStoredCols(M), k = M->nb_mirror;
  forChunks(stored, [&](int lo, int hi) {
    const int cut = std::clamp(k, lo, hi);
    if (!apart) {
      for (int j = lo; j < cut; ++j) y[stored + j] = -t[j];
      return;
    }
    for (int j = lo; j < cut; ++j) {
      y[j] += t[j];
      y[stored + j] -= t[j];
    }
    for (int j = cut; j < hi; ++j) y[j] += t[j];
  });
}

// Work of the stored columns' length for a transposed product kept apart
// (zeroed: the library's product with beta = 0 is not relied on to ignore
// what it overwrites).
double* partOutput(DenseSimpleMatrix* M) {
  const int stored = DenseSimpleStoredCols(M);
  M->part.resize(static_cast<size_t>(stored));
  double* t = M->part.data();
  forChunks(stored, [&](int lo, int hi) { std::fill(t + lo, t + hi, 0.0); });
  return t;
}

}  // namespace

void DenseSimpleFoldDiagonal(const DenseSimpleMatrix* M, const double* d, std::vector<double>* f) {
  const int stored = DenseSimpleStoredCols(M), k = M->nb_mirror;
  f->resize(static_cast<size_t>(stored));
  double* out = f->data();
  forChunks(stored, [&](int lo, int hi) {
    const int cut = std::clamp(k, lo, hi);
    for (int j = lo; j < cut; ++j) out[j] = 1.0 / (1.0 / d[j] + 1.0 / d[stored + j]);
    for (int j = cut; j < hi; ++j) out[j] = d[j];
  });
}

DenseSimpleMatrix* NewDenseSimpleMatrixNoMem(int nb_row, int nb_col, FillinFct fillin, const char* name) {
  auto M = std::make_unique<DenseSimpleMatrix>();
  M->nb_row = nb_row;
  M->nb_col = nb_col;
  M->Fillin = fillin;
  M->name = RecordName(name, noNameCounter);
  return M.release();
}

void FreeDenseSimpleMatrix(void* M) { std::unique_ptr<DenseSimpleMatrix> owned(rec(M)); }

Algebra* NewDenseSimpleAlgebra(DenseSimpleMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DenseSimpleMatrix_type;
  alg->IsAugSystem = 0;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  SetAlgebraName(alg, M->name.c_str());
  SetWholeNzBounds(alg);
  alg->MatrixTimesVect = DenseSimpleMtxVectProd;
  alg->MatrixTransTimesVect = DenseSimpleMtxTrVectProd;
  alg->Free = FreeDenseSimpleMatrix;
  alg->SetStructure = DenseSimpleSetStruct;
  alg->ParProcess = DenseSimpleParProcess;
  alg->MakeAugmentedSystemNoMem = DenseSimpleMakeAugmentedSystemNoMem;
  alg->MakeAugmentedSystemUnsymNoMem = DenseSimpleMakeAugmentedSystemUnsymNoMem;
  return alg;
}

// y = alpha M x (+ y when add > 0)
void DenseSimpleMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  DenseVector* x_dense = BlockRootDense(x);
  DenseVector* y_dense = BlockRootDense(y);
  TARN_CHECK(M->nb_col == x_dense->dim && M->nb_row == y_dense->dim,
             "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
  if (M->nb_row == 0 || M->nb_col == 0) {
    if (add <= 0) {
      zeroDense(y_dense);
      y_dense->is_zero = 1;
    }
    return;
  }
  checkValues(M);
  const double beta = add > 0 ? 1.0 : 0.0;
  const int stored = DenseSimpleStoredCols(M);
  const double* xs = M->nb_mirror > 0 ? foldInput(M, x_dense->elts) : x_dense->elts;
  if (shortAndWide(M)) {
    shortTimes(M->nb_row, stored, alpha, M->elements.data(), xs, beta, y_dense->elts);
  } else {
    // Runs of rows, eight at a time, on the threads: the BLAS forms a row's
    // value the same whichever rows a call is given, as long as the runs
    // start at multiples of eight.
    const int m = M->nb_row;
    const double* a = M->elements.data();
    double* y = y_dense->elts;
    const int groups = (m + 7) / 8;
    forShares(groups, groups > 1 && runChunksInParallel(stored, m), [&](int g0, int g1) {
      const int i0 = 8 * g0, i1 = std::min(m, 8 * g1);
      cblas_dgemv(CblasColMajor, CblasNoTrans, i1 - i0, stored, alpha, a + i0, m, xs, 1, beta, y + i0, 1);
    });
  }
  y_dense->is_zero = 0;
}

// y = alpha Mᵀ x (+ y when add > 0)
void DenseSimpleMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  DenseVector* x_dense = BlockRootDense(x);
  DenseVector* y_dense = BlockRootDense(y);
  TARN_CHECK(M->nb_row == x_dense->dim && M->nb_col == y_dense->dim,
             "M->nb_row == x_dense->dim && M->nb_col == y_dense->dim");
  // The direct pass writes every entry of y when it does not add: zeroing
  // first would only be an extra pass.
  const bool direct = M->nb_row > 0 && M->nb_col > 0 && shortAndWide(M);
  if (add == 0 && !direct) {
    zeroDense(y_dense);
    y_dense->is_zero = 1;
  }
  if (M->nb_row == 0 || M->nb_col == 0) return;
  checkValues(M);
  const int stored = DenseSimpleStoredCols(M);
  // A mirrored matrix that adds to y forms its stored columns' part apart.
  const bool apart = M->nb_mirror > 0 && add > 0;
  double* out = apart ? partOutput(M) : y_dense->elts;
  const double beta = add > 0 && !apart ? 1.0 : 0.0;
  if (direct) {
    shortTrTimes(M->nb_row, stored, alpha, M->elements.data(), x_dense->elts, beta, out);
  } else {
    // Each entry is one column's product with x, the same whichever columns
    // a call is given: the point chunks' columns on the threads.
    const int m = M->nb_row;
    const double* a = M->elements.data();
    const double* xe = x_dense->elts;
    forChunks(
        stored,
        [&](int lo, int hi) {
          cblas_dgemv(CblasColMajor, CblasTrans, m, hi - lo, alpha, a + static_cast<size_t>(lo) * m, m, xe, 1,
                      beta, out + lo, 1);
        },
        m);
  }
  if (M->nb_mirror > 0) spreadTransposed(M, out, apart, y_dense->elts);
  y_dense->is_zero = 0;
}

// y = alpha M x (+ y) and v = alpha Mᵀ u (+ v) with the add flag of both
// products; a short wide matrix is read once for the two.
void DenseSimpleMtxBothVectProd(Algebra* alg, Vector* x, Vector* y, Vector* u, Vector* v, int add,
                                double alpha) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  if (M->nb_row == 0 || M->nb_col == 0 || !shortAndWide(M)) {
    DenseSimpleMtxVectProd(alg, x, y, add, alpha);
    DenseSimpleMtxTrVectProd(alg, u, v, add, alpha);
    return;
  }
  DenseVector* x_dense = BlockRootDense(x);
  DenseVector* y_dense = BlockRootDense(y);
  DenseVector* u_dense = BlockRootDense(u);
  DenseVector* v_dense = BlockRootDense(v);
  TARN_CHECK(M->nb_col == x_dense->dim && M->nb_row == y_dense->dim,
             "M->nb_col == x_dense->dim && M->nb_row == y_dense->dim");
  TARN_CHECK(M->nb_row == u_dense->dim && M->nb_col == v_dense->dim,
             "M->nb_row == x_dense->dim && M->nb_col == y_dense->dim");
  checkValues(M);
  const double beta = add > 0 ? 1.0 : 0.0;
  const bool mirrored = M->nb_mirror > 0;
  const bool apart = mirrored && add > 0;
  const double* xs = mirrored ? foldInput(M, x_dense->elts) : x_dense->elts;
  // The direct pass writes every entry of its output when it does not add.
  if (apart) M->part.resize(static_cast<size_t>(DenseSimpleStoredCols(M)));
  double* vs = apart ? M->part.data() : v_dense->elts;
  shortBothTimes(M->nb_row, DenseSimpleStoredCols(M), alpha, M->elements.data(), xs, u_dense->elts, beta,
                 y_dense->elts, apart ? 0.0 : beta, vs);
  if (mirrored) spreadTransposed(M, vs, apart, v_dense->elts);
  y_dense->is_zero = 0;
  v_dense->is_zero = 0;
}

bool DenseSimpleTimesQuotient(Algebra* alg, const double* num, const double* den, Vector* y) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  if (M->nb_row == 0 || M->nb_col == 0 || M->nb_mirror > 0 || !shortAndWide(M)) return false;
  DenseVector* y_dense = BlockRootDense(y);
  TARN_CHECK(M->nb_row == y_dense->dim, "M->nb_row == y_dense->dim");
  checkValues(M);
  const int m = M->nb_row, n = M->nb_col;
  const double* a = M->elements.data();
  // As shortTimes: the column chunks' sums added in chunk order.
  const int chunks = pointChunks(n);
  std::vector<double> part(static_cast<size_t>(chunks) * m);
  forChunks(
      n,
      [&](int lo, int hi) {
        shortQuotientAcc(m, hi - lo, a + static_cast<size_t>(lo) * m, num + lo, den + lo,
                         part.data() + static_cast<size_t>(lo / kPointChunk) * m);
      },
      m);
  for (int c = 1; c < chunks; ++c)
    for (int i = 0; i < m; ++i) part[i] += part[static_cast<size_t>(c) * m + i];
  double* out = y_dense->elts;
  for (int i = 0; i < m; ++i) out[i] = 0.0 + 1.0 * part[i];
  y_dense->is_zero = 0;
  return true;
}

bool DenseSimpleTrTimesDivideUpdate(Algebra* alg, Vector* u, const double* d, double* r, double* s) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  if (M->nb_row == 0 || M->nb_col == 0 || M->nb_mirror > 0 || !shortAndWide(M)) return false;
  const DenseVector* u_dense = BlockRootDense(u);
  TARN_CHECK(M->nb_row == u_dense->dim, "M->nb_row == u_dense->dim");
  checkValues(M);
  const int m = M->nb_row;
  const double* a = M->elements.data();
  const double* ue = u_dense->elts;
  forChunks(
      M->nb_col,
      [&](int lo, int hi) {
        shortTrDivideUpdatePart(m, hi - lo, a + static_cast<size_t>(lo) * m, ue, d + lo, r + lo, s + lo);
      },
      m);
  return true;
}

void DenseSimpleSetStruct(Algebra* alg, int first_row, int first_col, Tree* Tcol, Tree* Trow, int copy) {
  SetLeafStructure(alg, first_row, first_col, Tcol, Trow, copy);
}

void DenseSimpleParProcess(Algebra* alg) {
  DenseSimpleMatrix* M = rec(alg->Matrix);
  RunFillin(M->Fillin, alg->FillinData, [M](FillinRequest& req) {
    M->elements.assign(static_cast<size_t>(M->nb_row) * static_cast<size_t>(DenseSimpleStoredCols(M)), 0.0);
    req.element = M->elements.data();
  });
  SetWholeNzBounds(alg);
}

Algebra* DenseSimpleMakeAugmentedSystemNoMem(Algebra* A, Algebra* Q) {
  TARN_CHECK(A->Type == DenseSimpleMatrix_type && Q->Type == DiagonalSimpleMatrix_type,
             "A->Type == DenseSimpleMatrix_type && Q->Type == DiagonalSimpleMatrix_type");
  std::string name = std::string(A->name) + ":" + Q->name;
  return TagAugmentedSystem(
      NewSimpleDenseAugAlgebra(NewSimpleDenseAugMatrixNoMem(A, Q, nullptr, name.c_str())), A, nullptr, Q);
}

Algebra* DenseSimpleMakeAugmentedSystemUnsymNoMem(Algebra* Q, Algebra* B, Algebra* C) {
  TARN_CHECK(C->Type == DenseSimpleMatrix_type && B->Type == DenseSimpleMatrix_type,
             "C->Type==DenseSimpleMatrix_type && B->Type==DenseSimpleMatrix_type");
  int own_Q = 0;
  if (Q) {
    TARN_CHECK(Q->Type == SparseSimpleMatrix_type, "Q->Type==SparseSimpleMatrix_type");
    TARN_CHECK(Q->nb_col == B->nb_col && Q->nb_row == C->nb_col,
               "Q->nb_col==B->nb_col && Q->nb_row==C->nb_col");
  } else {
    Q = NewSparseSimpleAlgebra(NewSparseMatrix(C->nb_col, B->nb_col, 0, "SparseMakeAugDummy1"));
    SetAlgebraTrees(Q, C->Trow, B->Tcol, false);
    own_Q = 1;
  }
  std::string name = std::string(B->name) + ":" + Q->name + ":" + C->name;
  SimpleDenseAugMatrix* M = NewSimpleDenseAugMatrixNoMem(B, Q, C, name.c_str());
  M->own_Q = own_Q;
  return TagAugmentedSystem(NewSimpleDenseAugAlgebra(M), B, C, Q);
}

}  // namespace svmtarn
