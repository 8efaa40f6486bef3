// The partial Cholesky basis over several processes (training split by
// mpirun): every process holds the rows of its own points; each step takes
// the largest remaining diagonal of all points (a max-location reduction),
// the process holding it sends the point and its factor row to the others,
// and every process updates its own rows. The pivots are those of one
// process taking plain steps over all points.
#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/partchol.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

const char* const kUnit = "partchol";

}  // namespace

int partialCholeskySpread(int n, int m, const double* x, int r, KernelFunction kernel,
                          const KernelSettings& settings, double* samples, double* basis, double* diag,
                          double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                          std::vector<double>* factor, int factorStride) {
  if (pivot.rule != kPivotGreedy) {
    // A setting the split run cannot honour: refused as a bad option is.
    tarnFail(stderr, 1,
             formatText("The random pivot rule (-piv 1) runs on one process; training over %d processes "
                        "takes the largest remaining diagonal (-piv 0).\n",
                        commSize()),
             false);
  }
  const size_t nn = static_cast<size_t>(n);
  const long first = commExclusiveSum(static_cast<long>(n));
  // The first point of every process, in rank order: the owner of a pivot.
  const std::vector<double> firsts = commGather(std::vector<double>{static_cast<double>(first)});
  std::vector<double> L, work, sent;
  std::vector<char> inBasis;
  TARN_CHECK(factorStride == 0 || factorStride >= r, "factor stride >= rank");
  const long ld = factorStride > 0 ? factorStride : (r > 0 ? r : 1);
  allocOrFail(L, nn * static_cast<size_t>(ld), kUnit, __LINE__, "L");
  allocOrFail(inBasis, nn, kUnit, __LINE__, "inBasis");
  allocOrFail(work, static_cast<size_t>(m) + 1, kUnit, __LINE__, "work");
  allocOrFail(sent, static_cast<size_t>(m + r + 1), kUnit, __LINE__, "sent");

  double total = 0.0, largest = 0.0;
  kernelDiagonal(n, m, x, kernel, settings, work.data(), diag, &total, &largest);
  total = commSum(total);
  largest = commMax(largest);
  const double threshold = kBasisPivotTolerance * largest;
  const double traceTarget = stopRatio > 0.0 ? stopRatio * total : -1.0;
  bool traceReached = false;

  int k = 0;
  for (; k < r; ++k) {
    // This process's first largest remaining diagonal (0 when none is
    // positive), then the first largest of all.
    double best = 0.0;
    int at = 0;
    for (int i = 0; i < n; ++i) {
      if (diag[i] > best) {
        best = diag[i];
        at = i;
      }
    }
    const auto [value, where] = commMaxLoc(best, first + at);
    // A pivot at rounding level would divide by noise: stop the basis here.
    if (!(value > threshold)) break;
    int owner = 0;
    while (owner + 1 < static_cast<int>(firsts.size()) && firsts[owner + 1] <= static_cast<double>(where))
      ++owner;
    const int p = static_cast<int>(where - first);  // local index on the owner
    const bool mine = owner == commRank();
    // The pivot's features, its factor row and its remaining diagonal.
    if (mine) {
      const double* xp = x + static_cast<size_t>(p) * m;
      for (int j = 0; j < m; ++j) sent[j] = xp[j];
      for (int j = 0; j < k; ++j) sent[static_cast<size_t>(m + j)] = L[static_cast<size_t>(p) * ld + j];
      sent[static_cast<size_t>(m + k)] = diag[p];
    }
    commBroadcast(sent.data(), sizeof(double) * static_cast<size_t>(m + k + 1), owner);
    const double* xp = sent.data();
    double* bk = basis + static_cast<size_t>(k) * r;
    for (int j = 0; j < k; ++j) bk[j] = sent[static_cast<size_t>(m + j)];
    const double q = std::sqrt(sent[static_cast<size_t>(m + k)]);
    bk[k] = q;
    for (int j = 0; j < m; ++j) samples[static_cast<size_t>(k) * m + j] = xp[j];
    if (mine) inBasis[p] = 1;

    // Column k of L (rows at stride ld).
    double* Lk = L.data() + k;
    for (int i = 0; i < n; ++i)
      Lk[i * ld] = kernel(settings, m, x + static_cast<size_t>(i) * m, xp, work.data());
    if (k > 0 && n > 0) {
      cblas_dgemv(CblasRowMajor, CblasNoTrans, n, k, -1.0, L.data(), static_cast<int>(ld), bk, 1, 1.0, Lk,
                  static_cast<int>(ld));
    }
    const double invq = 1.0 / q;
    for (int i = 0; i < n; ++i) {
      const double lik = inBasis[i] ? 0.0 : Lk[i * ld] * invq;
      Lk[i * ld] = lik;
      diag[i] -= lik * lik;
    }
    if (mine) {
      Lk[p * ld] = q;
      diag[p] = 0.0;
    }
    if (traceTarget >= 0.0 && commSum(sumOf(n, diag)) <= traceTarget) {
      traceReached = true;
      ++k;
      break;
    }
  }
  const int steps = k;

  // The closing lines of the basis, over all points.
  const double remaining = steps == 0 ? total : commSum(sumOf(n, diag));
  finishBasis(n, diag, remaining, total, steps, r, traceReached, stopRatio, remainingRatio);
  if (factor) *factor = std::move(L);
  return steps;
}

}  // namespace svmtarn
