// Helpers shared by the block kinds: sub-vectors at the sons of a vector's
// node and the dense accumulation kernels of the Schur complement.
#include "algebra/BlockDiagAlg.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "util/parutil.h"
#include "util/threads.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

Vector* BlockSubVector(Vector* v, int k) {
  TARN_CHECK(v && v->node && k < v->node->nb_sons, "k < v->node->nb_sons");
  return v->subvectors[v->node->sons[k]->index];
}

DenseVector* BlockRootDense(Vector* v) {
  Vector* r = v->subvectors[v->node->index];
  TARN_CHECK(r && r->dense, "v->dense != ((void *)0)");
  return r->dense;
}

namespace {
constexpr int kPanel = 256;         // columns per matrix product
constexpr int kWidePanel = 1024;    // columns per symmetric rank-k update
constexpr int kShortCoupling = 64;  // at most this many rows: the point-chunk kind

// acc (h x h, lower triangle by columns) = sum over the columns j of the
// chunk of Bd(:, j) Bd(:, j)ᵀ / diag[j]; four columns per sweep over acc.
// Built for AVX2 with FMA as well as for the baseline instruction set.
__attribute__((target_clones("arch=haswell", "default"))) void chunkOuterProducts(int h, int n,
                                                                                  const double* Bd,
                                                                                  const double* diag,
                                                                                  double* acc) {
  std::fill(acc, acc + static_cast<size_t>(h) * h, 0.0);
  double t[4][kShortCoupling];
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    const double* b0 = Bd + static_cast<size_t>(j) * h;
    const double* b1 = b0 + h;
    const double* b2 = b1 + h;
    const double* b3 = b2 + h;
    for (int q = 0; q < 4; ++q) {
      const double s = 1.0 / diag[j + q];
      const double* b = b0 + static_cast<size_t>(q) * h;
      for (int a = 0; a < h; ++a) t[q][a] = s * b[a];
    }
    for (int c = 0; c < h; ++c) {
      double* col = acc + static_cast<size_t>(c) * h;
      const double u0 = t[0][c], u1 = t[1][c], u2 = t[2][c], u3 = t[3][c];
#pragma omp simd
      for (int r = c; r < h; ++r) col[r] += b0[r] * u0 + b1[r] * u1 + b2[r] * u2 + b3[r] * u3;
    }
  }
  for (; j < n; ++j) {
    const double* b0 = Bd + static_cast<size_t>(j) * h;
    const double s0 = 1.0 / diag[j];
    for (int c = 0; c < h; ++c) {
      double* col = acc + static_cast<size_t>(c) * h;
      const double u0 = s0 * b0[c];
#pragma omp simd
      for (int r = c; r < h; ++r) col[r] += b0[r] * u0;
    }
  }
}
}  // namespace

namespace {

// W(:, jj) = rows [r0, r0 + rows) of Bd(:, j0 + jj) divided by diag[j0 + jj]
// (by sqrt|diag[j0 + jj]| when `root`), jj < nb; W's columns are `rows` long.
void scalePanel(int h, int r0, int rows, int j0, int nb, const double* Bd, const double* diag, bool root,
                double* W) {
  for (int jj = 0; jj < nb; ++jj) {
    const double s = root ? 1.0 / std::sqrt(std::fabs(diag[j0 + jj])) : 1.0 / diag[j0 + jj];
    const double* b = Bd + static_cast<size_t>(j0 + jj) * h + r0;
    double* w = W + static_cast<size_t>(jj) * rows;
#pragma omp simd
    for (int i = 0; i < rows; ++i) w[i] = s * b[i];
  }
}

// The many-rows accumulation: symmetric rank-k updates of panels of scaled
// columns Bd(:, j) / sqrt|diag[j]| (wide panels: fewer, larger updates) or,
// when diag has both signs, products of Bd with Bd diag⁻¹. On several
// threads each takes a run of columns of T (of equal shares of the lower
// triangle when `symmetric`) and goes through all the panels for them with
// its own scaled copy of the panel rows it needs, one single-threaded BLAS
// update a panel. The panels are added in the same order on every thread, so
// the result depends only on the thread count.
void DenseOuterProdColumns(int h, int n, const double* Bd, const double* diag, double* T, int ldt,
                           bool symmetric, bool negative, int threads) {
  std::vector<int> cut(threads + 1, h);
  cut[0] = 0;
  for (int t = 1; t < threads; ++t) {
    if (!symmetric) {
      cut[t] = static_cast<int>(static_cast<long>(h) * t / threads);
      continue;
    }
    // First column c whose columns before it hold t / threads of the triangle.
    const double total = 0.5 * static_cast<double>(h) * (h + 1), want = total * t / threads;
    int c = cut[t - 1];
    while (c < h && static_cast<double>(c) * h - 0.5 * static_cast<double>(c) * (c - 1) < want) ++c;
    cut[t] = c;
  }
  const int panel = symmetric ? kWidePanel : kPanel;
  auto share = [&](int t) {
    const int c0 = cut[t], c1 = cut[t + 1];
    if (c0 >= c1) return;
    const int w = c1 - c0;
    // Rows of the scaled panel this share reads: c0.. (lower triangle) or c0..c1.
    const int rows = symmetric ? h - c0 : w;
    // As many columns as a panel of these points takes, each written by
    // scalePanel before it is read.
    const size_t width = static_cast<size_t>(std::min(panel, n));
    std::unique_ptr<double[]> W(new double[static_cast<size_t>(rows) * width]);
    for (int j0 = 0; j0 < n; j0 += panel) {
      const int nb = std::min(panel, n - j0);
      scalePanel(h, c0, rows, j0, nb, Bd, diag, symmetric, W.get());
      double* Tc = T + c0 + static_cast<size_t>(c0) * ldt;
      if (symmetric) {
        const double alpha = negative ? -1.0 : 1.0;
        cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, w, nb, alpha, W.get(), rows, 1.0, Tc, ldt);
        if (rows > w)
          cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, rows - w, w, nb, alpha, W.get() + w, rows,
                      W.get(), rows, 1.0, Tc + w, ldt);
      } else {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, h, w, nb, 1.0, Bd + static_cast<size_t>(j0) * h,
                    h, W.get(), w, 1.0, T + static_cast<size_t>(c0) * ldt, ldt);
      }
    }
  };
  onThreads(threads, share);
}

}  // namespace

void DenseOuterProdPanels(int h, int n, const double* Bd, const double* diag, double* T, int ldt, double* W) {
  if (h <= 0 || n <= 0) return;
  // A diagonal of one sign (the usual case) lets the update be symmetric:
  // half the products.
  bool negative = true, positive = true;
  for (int j = 0; j < n; ++j) negative = negative && diag[j] < 0.0, positive = positive && diag[j] > 0.0;
  const bool symmetric = negative || positive;
  if (n <= kPointChunk && (h <= kShortCoupling || !symmetric)) {
    // A block of one point chunk: plain products of the panels with their
    // scaled copies W(:, jj) = Bd(:, j) / diag[j] (both triangles of T).
    for (int j0 = 0; j0 < n; j0 += kPanel) {
      const int nb = std::min(kPanel, n - j0);
      scalePanel(h, 0, h, j0, nb, Bd, diag, false, W);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, h, h, nb, 1.0, Bd + static_cast<size_t>(j0) * h, h,
                  W, h, 1.0, T, ldt);
    }
    return;
  }
  if (h <= kShortCoupling) {
    // Few linking rows (and several point chunks): the points are cut into fixed chunks, each chunk's sum
    // formed by one thread, the sums added in chunk order.
    const int chunks = pointChunks(n);
    const size_t hh = static_cast<size_t>(h) * h;
    std::vector<double> part(hh * chunks);
    forChunks(
        n,
        [&](int lo, int hi) {
          chunkOuterProducts(h, hi - lo, Bd + static_cast<size_t>(lo) * h, diag + lo,
                             part.data() + hh * static_cast<size_t>(lo / kPointChunk));
        },
        static_cast<long>(hh) / 2);
    for (int c = 1; c < chunks; ++c)
      for (size_t k = 0; k < hh; ++k) part[k] += part[hh * c + k];
    for (int c = 0; c < h; ++c)
      for (int r = c; r < h; ++r) T[r + static_cast<size_t>(c) * ldt] += part[r + static_cast<size_t>(c) * h];
    return;
  }
  // Many linking rows, on the threads when the work pays for them.
  const int threads =
      runChunksInParallel(n, static_cast<long>(h) * h / 2) ? std::max(1, std::min(runThreads(), h / 32)) : 1;
  DenseOuterProdColumns(h, n, Bd, diag, T, ldt, symmetric, negative, threads);
}

void OuterProdSparseVector(int n, const int* rstart, const int* idx, const double* val, const double* pivots,
                           const int* invp, int* sidx, double* sval, double** rows) {
  TARN_CHECK(rows != nullptr, "*c");
  for (int k = 0; k < n; ++k) {
    int cnt = 0;
    for (int p = rstart[k]; p < rstart[k + 1]; ++p) {
      if (std::fabs(val[p]) > 1e-8) {
        sidx[cnt] = idx[p];
        sval[cnt] = val[p];
        ++cnt;
      }
    }
    if (cnt == 0) continue;
    const double inv = 1.0 / pivots[invp[k]];
    for (int c = 0; c < cnt; ++c) {
      double* row = rows[sidx[c]];
      const double vc = sval[c] * inv;
      for (int a = 0; a <= c; ++a) row[sidx[a]] -= vc * sval[a];
    }
  }
}

}  // namespace svmtarn
