// Helpers shared by the block kinds: sub-vectors at the sons of a vector's
// node and the dense accumulation kernels of the Schur complement.
#include "algebra/BlockDiagAlg.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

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
constexpr int kPanel = 256;  // columns per matrix-matrix product
}

void DenseOuterProdPanels(int h, int n, const double* Bd, const double* diag, double* T, int ldt, double* W) {
  if (h <= 0 || n <= 0) return;
  for (int j0 = 0; j0 < n; j0 += kPanel) {
    const int nb = std::min(kPanel, n - j0);
    // W(:, jj) = Bd(:, j0 + jj) / diag[j0 + jj]
    for (int jj = 0; jj < nb; ++jj) {
      const double s = 1.0 / diag[j0 + jj];
      const double* b = Bd + static_cast<size_t>(j0 + jj) * h;
      double* w = W + static_cast<size_t>(jj) * h;
      for (int i = 0; i < h; ++i) w[i] = s * b[i];
    }
    // T += Bd_panel * Wᵀ
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, h, h, nb, 1.0, Bd + static_cast<size_t>(j0) * h, h,
                W, h, 1.0, T, ldt);
  }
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
