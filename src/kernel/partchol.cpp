#include "kernel/partchol.h"

#include <cblas.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/basis_parts.h"
#include "kernel/rows.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/interrupt.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

const char* const kUnit = "partchol";

// Sum of n values in index order.

}  // namespace

double linearKernel(const KernelSettings&, int m, const double* x, const double* y, double*) {
  return cblas_ddot(m, x, 1, y, 1);
}

double polynomialKernel(const KernelSettings& settings, int m, const double* x, const double* y, double*) {
  return std::pow(settings.kernelParam * cblas_ddot(m, x, 1, y, 1) + 1.0, settings.kernelDegree);
}

double rbfKernel(const KernelSettings& settings, int m, const double* x, const double* y, double* work) {
  for (int i = 0; i < m; ++i) work[i] = x[i] - y[i];
  return std::exp(-settings.kernelParam * cblas_ddot(m, work, 1, work, 1));
}

void setKernels(const KernelSettings& settings, KernelFunction* kernel) {
  switch (settings.kernelType) {
    case 0:
    case 3:
      logInfo("Setting up linear kernel\n");
      *kernel = linearKernel;
      return;
    case 1:
      *kernel = polynomialKernel;
      return;
    case 2:
      *kernel = rbfKernel;
      return;
    default:
      tarnVariableFailure(kUnit, __LINE__, "Unknown kernel", -3);
  }
}

// The pieces of the basis that the split form over several processes
// (partchol_spread.cpp) shares; see kernel/basis_parts.h.
namespace basis_parts {

int firstLargest(int n, const double* d) {
  double best = 0.0;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (d[i] > best) {
      best = d[i];
      at = i;
    }
  }
  return at;
}

// Rows per chunk of the feature matrix.
constexpr int kPhiChunkRows = 2048;

KernelEval kernelEval(KernelFunction fn, const KernelSettings& settings, int m) {
  KernelForm form = KernelForm::other;
  if (fn == linearKernel) {
    form = KernelForm::dot;
  } else if (fn == polynomialKernel) {
    form = KernelForm::polynomial;
  } else if (fn == rbfKernel) {
    form = KernelForm::rbf;
  }
  return {fn, &settings, form, m, settings.kernelParam, static_cast<double>(settings.kernelDegree)};
}

// allocOrFail for a large array: its memory is offered to the system for
// large pages before it is first touched, which saves most of the page
// faults of filling it (on some virtual machines as costly as the
// arithmetic that fills it).
void allocLargeOrFail(std::vector<double>& v, size_t count, int line, const char* name) {
  reserveOrFail(v, count, kUnit, line, name);
  constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(v.data());
  const uintptr_t end = begin + count * sizeof(double);
  const uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = end & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  allocOrFail(v, count, kUnit, line, name);
}

// Squared distance below which |x|^2 + |y|^2 - 2 x.y has lost most of its
// digits to cancellation, relative to |x|^2 + |y|^2: such pairs (copies of a
// point above all) are summed from their differences instead.
constexpr double kCancellation = 1e-6;

//   out[i * ldo + j] = K(a_i, b_j),  i < a.n, j < b.n
//
// for the rows of a and b with their squared norms aNorm and bNorm (read
// for the RBF kernel only). The dot products are one matrix product for
// dense rows (sparse dot products otherwise); the kernel is then applied
// entry by entry (RBF: exp(-gamma (|a|^2 + |b|^2 - 2 a.b))), rows spread
// over the threads when there is enough work.
void kernelMatrix(const KernelEval& ke, const Rows& a, const double* aNorm, const Rows& b,
                  const double* bNorm, double* out, long ldo) {
  const int na = a.n, nb = b.n;
  if (na <= 0 || nb <= 0) return;
  const int m = ke.m;
  if (ke.form == KernelForm::other) {
    std::vector<double> work, ra, rb;
    allocOrFail(work, static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
    allocOrFail(ra, static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
    allocOrFail(rb, static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
    for (int i = 0; i < na; ++i) {
      copyRow(a, i, ra.data());
      for (int j = 0; j < nb; ++j) {
        copyRow(b, j, rb.data());
        out[i * ldo + j] = ke.fn(*ke.settings, m, ra.data(), rb.data(), work.data());
      }
    }
    return;
  }
  rowDots(a, b, out, ldo);
  if (ke.form == KernelForm::dot) return;
  const bool parallel = runChunksInParallel(na > nb ? na : nb, static_cast<long>(na < nb ? na : nb) * 8);
  const double gamma = ke.gamma, degree = ke.degree;
  const KernelForm form = ke.form;
  forShares(na, parallel, [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      double* row = out + i * ldo;
      if (form == KernelForm::polynomial) {
        for (int j = 0; j < nb; ++j) row[j] = std::pow(gamma * row[j] + 1.0, degree);
        continue;
      }
      for (int j = 0; j < nb; ++j) {
        const double norms = aNorm[i] + bNorm[j];
        double d2 = norms - 2.0 * row[j];
        if (d2 < kCancellation * norms) d2 = rowDistance2(a, i, b, j);
        row[j] = std::exp(-gamma * d2);
      }
    }
  });
}

// Columns k0 .. k0+nb-1 of L for all n points (row i of L at L + i ld),
// from the block's nb basis points S (squared norms in sNorm) and the factor
// rows k0.. of `basis` (row stride r, columns 0 .. k0+nb-1 filled):
//
//   block = K(X, S) - L[:, 0:k0] B21^T,  then  block B22^T = that,
//
// with B21, B22 the block's rows of the factor left of and on the diagonal.
// xNorm holds the squared norms of the n points.
void blockColumns(const KernelEval& ke, const Rows& X, const double* xNorm, int r, int k0, const Rows& S,
                  const double* sNorm, const double* basis, double* L, long ld) {
  const int n = X.n, nb = S.n;
  double* block = L + k0;
  kernelMatrix(ke, X, xNorm, S, sNorm, block, ld);
  // block -= L[:, 0:k0] * (rows k0.. of the factor)^T, then solve with
  // the block's lower triangle of the factor: column k of a row becomes
  // (value - sum over earlier block columns) / q_k.
  // Rows of points are independent: each thread takes a run of them.
  const int ldi = static_cast<int>(ld);
  forShares(n, runChunksInParallel(n, static_cast<long>(nb) * (k0 + nb)), [&](int i0, int i1) {
    double* rows = block + static_cast<size_t>(i0) * ld;
    if (k0 > 0) {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i1 - i0, nb, k0, -1.0,
                  L + static_cast<size_t>(i0) * ld, ldi, basis + static_cast<size_t>(k0) * r, r, 1.0, rows,
                  ldi);
    }
    cblas_dtrsm(CblasRowMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, i1 - i0, nb, 1.0,
                basis + static_cast<size_t>(k0) * r + k0, r, rows, ldi);
  });
}

// The row stride of a factor of rank r: `stride` when given (at least r).
long factorStrideOf(int r, int stride) {
  TARN_CHECK(stride == 0 || stride >= r, "factor stride >= rank");
  return stride > 0 ? stride : (r > 0 ? r : 1);
}

// Columns steps .. r-1 of the n factor rows (stride ld) set to 0: what
// blocks cut short left there is no part of the factor.
void clearColumnsPast(std::vector<double>& L, int n, long ld, int steps, int r) {
  if (steps >= r) return;
  for (int i = 0; i < n; ++i) std::fill(L.data() + i * ld + steps, L.data() + i * ld + r, 0.0);
}

// The kernel diagonal of the rows, its sum and its largest value. Dense rows
// go through the kernel function; sparse ones through their norms (the
// kernels of this file depend on |x|^2 alone on the diagonal).
void kernelDiagonalOf(const KernelEval& ke, const Rows& X, const double* xNorm, double* work, double* diag,
                      double* total, double* largest) {
  if (!X.sparse() || ke.form == KernelForm::other) {
    if (!X.sparse() && !X.pick) {
      kernelDiagonal(X.n, X.m, X.dense, ke.fn, *ke.settings, work, diag, total, largest);
      return;
    }
  }
  *total = 0.0;
  *largest = 0.0;
  for (int i = 0; i < X.n; ++i) {
    double d;
    switch (ke.form) {
      case KernelForm::dot:
        d = xNorm[i];
        break;
      case KernelForm::polynomial:
        d = std::pow(ke.gamma * xNorm[i] + 1.0, ke.degree);
        break;
      case KernelForm::rbf:
        d = 1.0;
        break;
      default: {
        std::vector<double> row(static_cast<size_t>(X.m) + 1);
        copyRow(X, i, row.data());
        d = ke.fn(*ke.settings, X.m, row.data(), row.data(), work);
      }
    }
    diag[i] = d;
    *total += d;
    if (d > *largest) *largest = d;
  }
}

// The steps k0 .. kc-1 of a block replayed on all n points, whose factor
// rows (stride ld) hold the block's columns: before each step the first
// largest remaining diagonal (as firstLargest finds it) must be the step's
// pivot (when checkPivots is set), and after each step the remaining
// diagonal's sum in index order is compared with traceTarget (when it is not
// negative). Returns how many of the steps stand: up to the first whose
// pivot is not the first largest, or through the first that brings the sum
// to traceTarget or less (*traceReached). `diag` becomes the remaining
// diagonal after the steps that stand, a step's pivot 0 from its step on.
// Two passes over the rows, each reading a row's block columns together,
// instead of one pass down a column per step.
int replaySteps(int n, double* diag, const double* L, long ld, int k0, int kc, const int* pivots,
                const char* inBasis, bool checkPivots, double traceTarget, bool* traceReached,
                std::vector<double>& best, std::vector<int>& at, std::vector<double>& sums) {
  const int nb = kc - k0;
  if (nb <= 0) return 0;
  best.assign(static_cast<size_t>(nb), 0.0);
  at.assign(static_cast<size_t>(nb), 0);
  sums.assign(static_cast<size_t>(nb), 0.0);
  const bool summed = traceTarget >= 0.0;
  // The block step at which point i is the pivot (nb: none).
  auto ownStep = [&](int i) {
    if (inBasis[i])
      for (int s = 0; s < nb; ++s)
        if (pivots[k0 + s] == i) return s;
    return nb;
  };
  for (int i = 0; i < n; ++i) {
    const double* row = L + i * ld + k0;
    const int own = ownStep(i);
    double d = diag[i];
    for (int s = 0; s < nb; ++s) {
      if (d > best[s]) {
        best[s] = d;
        at[s] = i;
      }
      d -= row[s] * row[s];
      if (s == own) d = 0.0;
      if (summed) sums[s] += d;
    }
  }
  int kept = nb;
  for (int s = 0; s < nb; ++s) {
    if (checkPivots && at[s] != pivots[k0 + s]) {
      kept = s;
      break;
    }
    if (summed && sums[s] <= traceTarget) {
      *traceReached = true;
      kept = s + 1;
      break;
    }
  }
  for (int i = 0; i < n; ++i) {
    const double* row = L + i * ld + k0;
    const int own = ownStep(i);
    double d = diag[i];
    for (int s = 0; s < kept; ++s) {
      d -= row[s] * row[s];
      if (s == own) d = 0.0;
    }
    diag[i] = d;
  }
  return kept;
}

// Rows lo .. lo+count-1 of X.
Rows rowRange(const Rows& X, int lo, int count) {
  Rows s = X;
  s.n = count;
  if (X.pick) {
    s.pick = X.pick + lo;
  } else if (X.sparse()) {
    s.indptr = X.indptr + lo;
  } else {
    s.dense = X.dense + static_cast<size_t>(lo) * X.m;
  }
  return s;
}

// The basis points of steps k0 .. k0+count-1: the rows of the dense sample
// array when there is one, otherwise the pivots' own rows of X.
Rows sampleRows(const Rows& X, const double* samples, const int* pivots, int k0, int count) {
  if (samples) return denseRows(count, X.m, samples + static_cast<size_t>(k0) * X.m);
  Rows s = X;
  s.n = count;
  s.pick = pivots + k0;
  TARN_CHECK(!X.pick, "!X.pick");
  return s;
}

}  // namespace basis_parts

using namespace basis_parts;

double sumOf(int n, const double* d) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += d[i];
  return sum;
}

void kernelDiagonal(int n, int m, const double* x, KernelFunction kernel, const KernelSettings& settings,
                    double* work, double* diag, double* total, double* largest) {
  *total = 0.0;
  *largest = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* xi = x + static_cast<size_t>(i) * m;
    diag[i] = kernel(settings, m, xi, xi, work);
    *total += diag[i];
    if (diag[i] > *largest) *largest = diag[i];
  }
}

void finishBasis(int n, double* diag, double remaining, double total, int steps, int r, bool traceReached,
                 double stopRatio, double* remainingRatio) {
  if (steps == 0) remaining = total;
  if (traceReached) {
    logInfo("Remaining trace ratio reached %g after %d of at most %d steps: rank %d\n", stopRatio, steps, r,
            steps);
  } else if (steps < r) {
    logInfo(
        "Kernel matrix has no pivot above %g of its largest diagonal after %d of %d steps: rank lowered to "
        "%d\n",
        kBasisPivotTolerance, steps, r, steps);
  }
  *remainingRatio = total > 0.0 ? remaining / total : 0.0;
  logInfo("Partial Cholesky factorization complete: %g remaining\n", *remainingRatio);
  // The remaining diagonal is non-negative; rounding may leave tiny negatives.
  for (int i = 0; i < n; ++i) {
    if (diag[i] < 0.0) diag[i] = 0.0;
  }
}

int drawPivot(int n, const double* diag, double u) {
  double total = 0.0;
  for (int i = 0; i < n; ++i) total += diag[i] > 0.0 ? diag[i] : 0.0;
  if (!(total > 0.0)) return -1;
  const double target = u * total;
  double below = 0.0;
  int last = -1;
  for (int i = 0; i < n; ++i) {
    if (!(diag[i] > 0.0)) continue;
    below += diag[i];
    last = i;
    if (target < below) return i;
  }
  // Rounding of the running sum against the total: the last positive value.
  return last;
}

PivotStream::PivotStream(std::uint64_t seed) : state_(seed) {}

// splitmix64, its top 53 bits as a fraction.
double PivotStream::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

int partialCholesky(int n, int m, const double* x, int r, KernelFunction kernel,
                    const KernelSettings& settings, double* samples, double* basis, double* diag,
                    double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                    std::vector<double>* factor, int factorStride) {
  return partialCholeskyRows(denseRows(n, m, x), r, kernel, settings, samples, nullptr, basis, diag,
                             remainingRatio, stopRatio, pivot, factor, factorStride);
}

int partialCholeskyRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                        double* samples, int* pivots, double* basis, double* diag, double* remainingRatio,
                        double stopRatio, const PivotSettings& pivot, std::vector<double>* factor,
                        int factorStride) {
  // Points split over several processes: the global pivot of every step.
  if (commSplit()) {
    TARN_CHECK(!X.sparse() && !X.pick && samples, "dense rows and samples over several processes");
    return partialCholeskySpreadRows(X, r, kernel, settings, samples, nullptr, basis, diag, remainingRatio,
                                     stopRatio, pivot, factor, factorStride);
  }
  if (pivot.rule == kPivotRandom) {
    return partialCholeskyRandomRows(X, r, kernel, settings, pivot.seed, kBasisBlockSteps, samples, pivots,
                                     basis, diag, remainingRatio, stopRatio, factor, factorStride);
  }
  TARN_CHECK(pivot.rule == kPivotGreedy, "pivot.rule");
  return partialCholeskyBlockedRows(X, r, kernel, settings, kBasisBlockSteps, kBasisCandidates, samples,
                                    pivots, basis, diag, remainingRatio, stopRatio, factor, factorStride);
}

//  L (n x r) holds one row per point and is built one column per step k:
//
//        col:  0 .. k-1 | k
//    pivot p   [ l_p^T  |  q ]      q = sqrt(d_p)
//    other i   [ l_i^T  | (K(x_i,x_p) - l_i . l_p) / q ]
//    in basis  [ l_i^T  |  0 ]
//
//  d_i = K(x_i,x_i) - |l_i|^2 is the remaining diagonal. L is kept by rows
//  (row i at L + i ld, ld >= r), so that it can be the caller's feature
//  matrix as it stands.
//
//  Computing column k for every point reads all of L once per step, which
//  makes the plain factorisation bound by memory traffic. The steps are
//  therefore taken in blocks: a block runs the plain steps on a candidate
//  set only (the points with the largest remaining diagonals, in index
//  order), then computes the block's columns for all points at once, one
//  matrix product with the earlier columns and a triangular solve with the
//  block's part of the factor. Replaying the pivot rule on the remaining
//  diagonals of all points confirms each step of the block; at the first
//  step where a point outside the candidates would have been the pivot the
//  block is cut there and the next block starts from that step with twice as
//  many candidates. The first step of a block always stands, and a candidate
//  set of all points is the plain factorisation itself.
int partialCholeskyBlocked(int n, int m, const double* x, int r, KernelFunction kernel,
                           const KernelSettings& settings, int blockSteps, int candidates, double* samples,
                           double* basis, double* diag, double* remainingRatio, double stopRatio,
                           std::vector<double>* factor, int factorStride) {
  return partialCholeskyBlockedRows(denseRows(n, m, x), r, kernel, settings, blockSteps, candidates, samples,
                                    nullptr, basis, diag, remainingRatio, stopRatio, factor, factorStride);
}

int partialCholeskyBlockedRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                               int blockSteps, int candidates, double* samples, int* pivotsOut, double* basis,
                               double* diag, double* remainingRatio, double stopRatio,
                               std::vector<double>* factor, int factorStride) {
  const int n = X.n, m = X.m;
  const bool sparse = X.sparse();
  TARN_CHECK(!X.pick, "!X.pick");
  std::vector<double> L;
  std::vector<char> inBasis;
  std::vector<double> wrkKernel;
  const size_t nn = static_cast<size_t>(n);
  const long ld = factorStrideOf(r, factorStride);
  allocLargeOrFail(L, nn * static_cast<size_t>(ld), __LINE__, "L");
  allocOrFail(inBasis, nn, kUnit, __LINE__, "inBasis");
  // A work row for kernels evaluated on dense rows (sparse ones need none).
  allocOrFail(wrkKernel, sparse ? 1 : static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
  double* work = wrkKernel.data();
  const KernelEval ke = kernelEval(kernel, settings, m);
  if (blockSteps < 1) blockSteps = 1;
  int want = candidates < 1 ? 1 : candidates;

  std::vector<int> order, cand, pivots, at;
  std::vector<double> Lc, xc, dc, xcNorm, xNorm, sNorm, best, sums;
  allocOrFail(pivots, static_cast<size_t>(r), kUnit, __LINE__, "pivots");
  allocOrFail(xNorm, nn, kUnit, __LINE__, "xNorm");
  allocOrFail(sNorm, static_cast<size_t>(r), kUnit, __LINE__, "sNorm");
  rowNorms(X, xNorm.data());

  double total = 0.0;
  double largest = 0.0;
  kernelDiagonalOf(ke, X, xNorm.data(), work, diag, &total, &largest);
  const double threshold = kBasisPivotTolerance * largest;
  // With a stop ratio the basis ends once the remaining trace is this small.
  const double traceTarget = stopRatio > 0.0 ? stopRatio * total : -1.0;
  bool traceReached = false;

  int steps = 0;
  int written = 0;  // rows of basis and samples written so far
  bool done = false;
  ProgressThrottle progress;
  while (!done && steps < r) {
    checkInterrupt();  // a caller's stop request, between blocks
    logProgress(progress, "Kernel basis: %d of %d columns\n", steps, r);
    const int k0 = steps;
    const int mc = want < n ? want : n;
    const bool all = mc == n;
    const size_t ldc = static_cast<size_t>(mc);
    // The rows worked on: element (c, j) at Lcp[c rs + j cs].
    double* Lcp = L.data();
    long rs = ld, cs = 1;
    Rows C = X;  // the candidates' rows
    const double* xnp = xNorm.data();
    double* dcp = diag;
    if (!all) {
      // Candidates: the mc largest remaining diagonals (lower index first on
      // ties; NaN counts as smallest), kept in index order.
      if (order.size() != nn) allocOrFail(order, nn, kUnit, __LINE__, "order");
      for (int i = 0; i < n; ++i) order[i] = i;
      auto key = [diag](int i) { return diag[i] == diag[i] ? diag[i] : -HUGE_VAL; };
      std::nth_element(order.begin(), order.begin() + mc, order.end(), [&key](int a, int b) {
        const double ka = key(a), kb = key(b);
        return ka > kb || (ka == kb && a < b);
      });
      cand.assign(order.begin(), order.begin() + mc);
      std::sort(cand.begin(), cand.end());
      const size_t lcSize = ldc * static_cast<size_t>(r), xcSize = sparse ? 0 : ldc * static_cast<size_t>(m);
      if (Lc.size() < lcSize) allocOrFail(Lc, lcSize, kUnit, __LINE__, "Lc");
      if (xc.size() < xcSize) allocOrFail(xc, xcSize, kUnit, __LINE__, "xc");
      if (dc.size() < ldc) allocOrFail(dc, ldc, kUnit, __LINE__, "dc");
      if (xcNorm.size() < ldc) allocOrFail(xcNorm, ldc, kUnit, __LINE__, "xcNorm");
      for (int c = 0; c < mc; ++c) {
        const size_t i = static_cast<size_t>(cand[c]);
        if (!sparse) std::copy(X.dense + i * m, X.dense + (i + 1) * m, xc.begin() + static_cast<long>(c) * m);
        dc[c] = diag[i];
        xcNorm[c] = xNorm[i];
      }
      // The candidates' factor rows into columns, eight columns a pass:
      // one cache line of a row read, eight columns written in order.
      for (int j0 = 0; j0 < k0; j0 += 8) {
        const int j1 = j0 + 8 < k0 ? j0 + 8 : k0;
        for (int c = 0; c < mc; ++c) {
          const double* row = L.data() + static_cast<size_t>(cand[c]) * ld;
          for (int j = j0; j < j1; ++j) Lc[static_cast<size_t>(j) * ldc + c] = row[j];
        }
      }
      Lcp = Lc.data();
      rs = 1;
      cs = static_cast<long>(ldc);
      C = sparse ? X.select(cand.data(), mc, nullptr) : denseRows(mc, m, xc.data());
      xnp = xcNorm.data();
      dcp = dc.data();
    }

    // Plain steps on the candidates.
    const int kEnd = all ? r : (r - k0 < blockSteps ? r : k0 + blockSteps);
    int lp = firstLargest(mc, dcp);
    bool stopped = false;
    int k = k0;
    for (; k < kEnd; ++k) {
      // A pivot at rounding level would divide by noise: stop the basis here.
      if (!(dcp[lp] > threshold)) {
        stopped = true;
        break;
      }
      const int p = all ? lp : cand[lp];
      inBasis[p] = 1;
      pivots[k] = p;
      double* bk = basis + static_cast<size_t>(k) * r;
      for (int j = 0; j < k; ++j) bk[j] = Lcp[j * cs + lp * rs];
      const double q = std::sqrt(dcp[lp]);
      bk[k] = q;
      if (samples) copyRow(X, p, samples + static_cast<size_t>(k) * m);
      const Rows P = sampleRows(X, samples, pivots.data(), k, 1);
      sNorm[k] = xNorm[p];
      if (k + 1 > written) written = k + 1;

      double* Lk = Lcp + k * cs;
      kernelMatrix(ke, C, xnp, P, &sNorm[k], Lk, rs);
      if (k > 0) {
        // Each thread a run of the candidates' rows.
        forShares(mc, runChunksInParallel(mc, k), [&](int i0, int i1) {
          if (rs == 1) {
            cblas_dgemv(CblasColMajor, CblasNoTrans, i1 - i0, k, -1.0, Lcp + i0, static_cast<int>(cs), bk, 1,
                        1.0, Lk + i0, 1);
          } else {
            cblas_dgemv(CblasRowMajor, CblasNoTrans, i1 - i0, k, -1.0, Lcp + static_cast<size_t>(i0) * rs,
                        static_cast<int>(rs), bk, 1, 1.0, Lk + static_cast<size_t>(i0) * rs,
                        static_cast<int>(rs));
          }
        });
      }
      const double invq = 1.0 / q;
      for (int c = 0; c < mc; ++c) {
        const int i = all ? c : cand[c];
        const double lik = inBasis[i] ? 0.0 : Lk[c * rs] * invq;
        Lk[c * rs] = lik;
        dcp[c] -= lik * lik;
      }
      Lk[lp * rs] = q;
      dcp[lp] = 0.0;
      lp = firstLargest(mc, dcp);
      if (all && traceTarget >= 0.0 && sumOf(mc, dcp) <= traceTarget) {
        traceReached = true;
        ++k;
        break;
      }
    }
    const int kc = k;
    if (all) {
      steps = kc;
      done = true;
      break;
    }

    // The block's columns for all points.
    const int nb = kc - k0;
    if (nb > 0) {
      blockColumns(ke, X, xNorm.data(), r, k0, sampleRows(X, samples, pivots.data(), k0, nb),
                   sNorm.data() + k0, basis, L.data(), ld);
      double* block = L.data() + k0;
      for (int i = 0; i < n; ++i) {
        if (inBasis[i]) std::fill(block + i * ld, block + i * ld + nb, 0.0);
      }
      for (int c = 0; c < mc; ++c) {
        double* row = block + static_cast<long>(cand[c]) * ld;
        for (int s = 0; s < nb; ++s) row[s] = Lc[static_cast<size_t>(k0 + s) * ldc + c];
      }
    }

    // Replay the pivot rule on all points.
    const int kf = k0 + replaySteps(n, diag, L.data(), ld, k0, kc, pivots.data(), inBasis.data(), true,
                                    traceTarget, &traceReached, best, at, sums);
    if (traceReached) {
      for (int kk = kf; kk < kc; ++kk) inBasis[pivots[kk]] = 0;
      steps = kf;
      done = true;
    } else if (kf < kc) {
      for (int kk = kf; kk < kc; ++kk) inBasis[pivots[kk]] = 0;
      steps = kf;
      want = want < n / 2 ? 2 * want : n;
    } else {
      steps = kc;
      // The candidates ran out of pivots; the block is over only if all
      // points did.
      if (stopped && !(diag[firstLargest(n, diag)] > threshold)) done = true;
    }
  }

  // Rows of blocks that were cut short and not taken again.
  for (int k = steps; k < written; ++k) {
    for (int j = 0; j < r; ++j) basis[static_cast<size_t>(k) * r + j] = 0.0;
    if (samples)
      std::fill(samples + static_cast<size_t>(k) * m, samples + static_cast<size_t>(k + 1) * m, 0.0);
  }
  if (pivotsOut) std::copy(pivots.begin(), pivots.begin() + steps, pivotsOut);

  finishBasis(n, diag, sumOf(n, diag), total, steps, r, traceReached, stopRatio, remainingRatio);
  if (factor) {
    clearColumnsPast(L, n, ld, steps, r);
    *factor = std::move(L);
  }
  return steps;
}

//  Random pivots in blocks. A block draws b candidates c_0 .. c_{b-1} from
//  the remaining diagonal d (independent draws, repeats allowed) and forms
//  their remaining kernel matrix
//
//      A = K(C, C) - L[C, :] L[C, :]^T        (b x b)
//
//  Candidate j is taken when u_j d_{c_j} < A_jj, and a taken candidate's
//  Cholesky step is applied to the rest of A: with this acceptance the
//  pivots are distributed as one draw per step from the remaining diagonal.
//  The taken steps' factor rows come from A's steps; their columns for all
//  points are one matrix product and one triangular solve (blockColumns).
int partialCholeskyRandom(int n, int m, const double* x, int r, KernelFunction kernel,
                          const KernelSettings& settings, std::uint64_t seed, int blockSteps, double* samples,
                          double* basis, double* diag, double* remainingRatio, double stopRatio,
                          std::vector<double>* factor, int factorStride) {
  return partialCholeskyRandomRows(denseRows(n, m, x), r, kernel, settings, seed, blockSteps, samples,
                                   nullptr, basis, diag, remainingRatio, stopRatio, factor, factorStride);
}

int partialCholeskyRandomRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                              std::uint64_t seed, int blockSteps, double* samples, int* pivotsOut,
                              double* basis, double* diag, double* remainingRatio, double stopRatio,
                              std::vector<double>* factor, int factorStride) {
  const int n = X.n, m = X.m;
  const bool sparse = X.sparse();
  TARN_CHECK(!X.pick, "!X.pick");
  std::vector<double> L;
  std::vector<char> inBasis;
  std::vector<double> wrkKernel;
  const size_t nn = static_cast<size_t>(n);
  const long ld = factorStrideOf(r, factorStride);
  allocLargeOrFail(L, nn * static_cast<size_t>(ld), __LINE__, "L");
  allocOrFail(inBasis, nn, kUnit, __LINE__, "inBasis");
  // A work row for kernels evaluated on dense rows (sparse ones need none).
  allocOrFail(wrkKernel, sparse ? 1 : static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
  double* work = wrkKernel.data();
  const KernelEval ke = kernelEval(kernel, settings, m);
  const int bmax = blockSteps < 1 ? 1 : blockSteps;

  std::vector<double> xNorm;
  allocOrFail(xNorm, nn, kUnit, __LINE__, "xNorm");
  rowNorms(X, xNorm.data());
  double total = 0.0;
  double largest = 0.0;
  kernelDiagonalOf(ke, X, xNorm.data(), work, diag, &total, &largest);
  const double threshold = kBasisPivotTolerance * largest;
  const double traceTarget = stopRatio > 0.0 ? stopRatio * total : -1.0;
  bool traceReached = false;

  std::vector<int> cand, taken, pivots;
  std::vector<double> xc, xcNorm, A, d0, sNorm;
  allocOrFail(cand, static_cast<size_t>(bmax), kUnit, __LINE__, "cand");
  allocOrFail(taken, static_cast<size_t>(bmax), kUnit, __LINE__, "taken");
  allocOrFail(pivots, static_cast<size_t>(r), kUnit, __LINE__, "pivots");
  if (!sparse) allocOrFail(xc, static_cast<size_t>(bmax) * m, kUnit, __LINE__, "xc");
  allocOrFail(xcNorm, static_cast<size_t>(bmax), kUnit, __LINE__, "xcNorm");
  allocOrFail(sNorm, static_cast<size_t>(r), kUnit, __LINE__, "sNorm");
  allocOrFail(A, static_cast<size_t>(bmax) * bmax, kUnit, __LINE__, "A");
  allocOrFail(d0, static_cast<size_t>(bmax), kUnit, __LINE__, "d0");
  std::vector<double> Lc, best, sums;
  std::vector<int> at;
  PivotStream stream(seed);

  // Blocks in a row that took no step; a pivot above the threshold is drawn
  // and taken with probability near 1, so many empty blocks mean the
  // remaining diagonal is rounding noise.
  constexpr int kMaxEmptyBlocks = 64;
  int emptyBlocks = 0;
  int steps = 0;
  ProgressThrottle progress;
  while (steps < r) {
    checkInterrupt();  // a caller's stop request, between blocks
    logProgress(progress, "Kernel basis: %d of %d columns\n", steps, r);
    if (!(diag[firstLargest(n, diag)] > threshold) || emptyBlocks >= kMaxEmptyBlocks) break;
    const int k0 = steps;
    const int b = r - k0 < bmax ? r - k0 : bmax;
    for (int c = 0; c < b; ++c) cand[c] = drawPivot(n, diag, stream.next());
    if (cand[0] < 0) break;
    for (int c = 0; c < b; ++c) {
      if (cand[c] < 0) cand[c] = cand[0];
      if (!sparse) copyRow(X, cand[c], xc.data() + static_cast<size_t>(c) * m);
      d0[c] = diag[cand[c]];
      xcNorm[c] = xNorm[cand[c]];
    }
    // A = K(C, C) - Lc Lc^T, column-major b x b (symmetric).
    const Rows C = sparse ? X.select(cand.data(), b, nullptr) : denseRows(b, m, xc.data());
    kernelMatrix(ke, C, xcNorm.data(), C, xcNorm.data(), A.data(), b);
    if (k0 > 0) {
      if (Lc.size() < static_cast<size_t>(b) * k0)
        allocOrFail(Lc, static_cast<size_t>(b) * r, kUnit, __LINE__, "Lc");
      for (int c = 0; c < b; ++c) {
        const double* row = L.data() + static_cast<size_t>(cand[c]) * ld;
        for (int j = 0; j < k0; ++j) Lc[static_cast<size_t>(j) * b + c] = row[j];
      }
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, b, b, k0, -1.0, Lc.data(), b, Lc.data(), b, 1.0,
                  A.data(), b);
    }
    // Acceptance in candidate order; every candidate uses one value of the
    // stream whatever happens, so the stream does not depend on rounding.
    int nb = 0;
    for (int j = 0; j < b; ++j) {
      const double u = stream.next();
      double* aj = A.data() + static_cast<size_t>(j) * b;
      const double ajj = aj[j];
      const int p = cand[j];
      if (inBasis[p] || !(ajj > threshold) || !(u * d0[j] < ajj)) continue;
      // Step on A: column j / sqrt(A_jj) becomes the step's column over the
      // candidates, and the later candidates lose its outer product.
      const double q = std::sqrt(ajj);
      for (int c = j; c < b; ++c) aj[c] /= q;
      for (int l = j + 1; l < b; ++l) {
        double* al = A.data() + static_cast<size_t>(l) * b;
        for (int c = l; c < b; ++c) al[c] -= aj[c] * aj[l];
      }
      const int k = k0 + nb;
      inBasis[p] = 1;
      pivots[k] = p;
      taken[nb] = j;
      // Factor row k: the point's earlier columns, then the block's steps.
      double* bk = basis + static_cast<size_t>(k) * r;
      for (int t = 0; t < k0; ++t) bk[t] = L[static_cast<size_t>(p) * ld + t];
      for (int t = 0; t < nb; ++t) bk[k0 + t] = A[static_cast<size_t>(taken[t]) * b + j];
      bk[k] = q;
      for (int t = k + 1; t < r; ++t) bk[t] = 0.0;
      if (samples) copyRow(X, p, samples + static_cast<size_t>(k) * m);
      sNorm[k] = xNorm[p];
      ++nb;
    }
    if (nb == 0) {
      ++emptyBlocks;
      continue;
    }
    emptyBlocks = 0;
    blockColumns(ke, X, xNorm.data(), r, k0, sampleRows(X, samples, pivots.data(), k0, nb), sNorm.data() + k0,
                 basis, L.data(), ld);
    // Basis points: their own factor rows, 0 past their step.
    for (int i = 0; i < k0; ++i) {
      double* row = L.data() + static_cast<size_t>(pivots[i]) * ld + k0;
      std::fill(row, row + nb, 0.0);
    }
    for (int t = 0; t < nb; ++t) {
      const double* bk = basis + static_cast<size_t>(k0 + t) * r;
      double* row = L.data() + static_cast<size_t>(pivots[k0 + t]) * ld + k0;
      for (int s = 0; s < nb; ++s) row[s] = bk[k0 + s];
    }
    // Remaining diagonal after the block's steps, and the trace rule.
    const int kept = replaySteps(n, diag, L.data(), ld, k0, k0 + nb, pivots.data(), inBasis.data(), false,
                                 traceTarget, &traceReached, best, at, sums);
    for (int t = kept; t < nb; ++t) {
      inBasis[pivots[k0 + t]] = 0;
      for (int j = 0; j < r; ++j) basis[static_cast<size_t>(k0 + t) * r + j] = 0.0;
      if (samples)
        std::fill(samples + static_cast<size_t>(k0 + t) * m, samples + static_cast<size_t>(k0 + t + 1) * m,
                  0.0);
    }
    steps = k0 + kept;
    if (traceReached) break;
  }
  finishBasis(n, diag, sumOf(n, diag), total, steps, r, traceReached, stopRatio, remainingRatio);
  if (pivotsOut) std::copy(pivots.begin(), pivots.begin() + steps, pivotsOut);
  if (factor) {
    clearColumnsPast(L, n, ld, steps, r);
    *factor = std::move(L);
  }
  return steps;
}

void phiRows(int n, int m, const double* x, int r, const double* samples, const double* basis,
             KernelFunction kernel, const KernelSettings& settings, double* phi) {
  phiRowsOf(denseRows(n, m, x), denseRows(r, m, samples), basis, kernel, settings, phi);
}

void phiRowsOf(const Rows& X, const Rows& S, const double* basis, KernelFunction kernel,
               const KernelSettings& settings, double* phi) {
  const int n = X.n, r = S.n, m = X.m;
  if (n <= 0 || r <= 0) return;
  std::vector<double> sNorm, xNorm;
  allocOrFail(sNorm, static_cast<size_t>(r), kUnit, __LINE__, "sNorm");
  allocOrFail(xNorm, static_cast<size_t>(n < kPhiChunkRows ? n : kPhiChunkRows), kUnit, __LINE__, "xNorm");
  rowNorms(S, sNorm.data());
  const KernelEval ke = kernelEval(kernel, settings, m);
  // Row blocks: the kernel values of a block (one matrix product), then one
  // triangular solve on it while it is still in cache.
  ProgressThrottle progress;
  for (int c0 = 0; c0 < n; c0 += kPhiChunkRows) {
    checkInterrupt();  // a caller's stop request, between row blocks
    logProgress(progress, "Feature rows: %d%%\n", static_cast<int>(100.0 * c0 / n));
    const int nc = n - c0 < kPhiChunkRows ? n - c0 : kPhiChunkRows;
    double* chunk = phi + static_cast<size_t>(c0) * r;
    const Rows C = rowRange(X, c0, nc);
    rowNorms(C, xNorm.data());
    kernelMatrix(ke, C, xNorm.data(), S, sNorm.data(), chunk, r);
    // phi * L^T = K(x, s)  =>  row i = L^{-1} k(x_i)
    cblas_dtrsm(CblasRowMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, nc, r, 1.0, basis, r, chunk,
                r);
  }
}

// Dense rows of a data set: sparse input is converted first, with the sizes
// the reader gave the data set.
static void ensureDense(DataSet* dataset) {
  if (dataset->data.empty() && !dataset->sparseList.empty()) convertSparseToDense(dataset, ReadSettings{});
  TARN_CHECK(dataset->sizeData >= 0 && dataset->data.size() >= static_cast<size_t>(dataset->sizeData) *
                                                                   static_cast<size_t>(dataset->sizeFeatures),
             "dataset->data");
}

void determineBasis(DataSet* dataset, SvmModel* model, const char* filename, double stopRatio,
                    const PivotSettings& pivot) {
  TARN_CHECK(dataset, "dataset");
  TARN_CHECK(model, "model");
  ensureDense(dataset);
  const int n = dataset->sizeData;
  const int m = dataset->sizeFeatures;
  const int r = model->rank;
  // Over several processes n is this process's share of the points.
  TARN_CHECK(r >= 0 && r <= (commSplit() ? commSum(static_cast<long>(n)) : n),
             "model->rank <= dataset->sizeData");
  TARN_CHECK(model->sizeFeatures == m, "model->sizeFeatures == dataset->sizeFeatures");
  if (model->samples.size() != static_cast<size_t>(r) * m) {
    allocOrFail(model->samples, static_cast<size_t>(r) * m, kUnit, __LINE__, "model->samples");
  }
  if (model->basis.size() != static_cast<size_t>(r) * r) {
    allocOrFail(model->basis, static_cast<size_t>(r) * r, kUnit, __LINE__, "model->basis");
  }
  KernelFunction kernel = nullptr;
  setKernels(model->kernel, &kernel);

  std::vector<double> diag;
  allocOrFail(diag, static_cast<size_t>(n), kUnit, __LINE__, "diag");
  double ratio = 0.0;
  const int steps =
      partialCholesky(n, m, dataset->data.data(), r, kernel, model->kernel, model->samples.data(),
                      model->basis.data(), diag.data(), &ratio, stopRatio, pivot);
  if (steps < r) {
    // Keep the leading steps x steps factor, packed with its own row length.
    for (int i = 0; i < steps; ++i) {
      for (int j = 0; j < steps; ++j) {
        model->basis[static_cast<size_t>(i) * steps + j] = model->basis[static_cast<size_t>(i) * r + j];
      }
    }
    model->basis.resize(static_cast<size_t>(steps) * steps);
    model->samples.resize(static_cast<size_t>(steps) * m);
    model->rank = steps;
  }
  recordDiag(filename, diag.data(), n);
}

void initPhiMatrix(DataSet* dataset, PhiData* phiData, int r) {
  TARN_CHECK(dataset, "dataset");
  TARN_CHECK(phiData, "phiData");
  const int n = dataset->sizeData;
  TARN_CHECK(n >= 0 && r >= 0, "dataset->sizeData >= 0");
  TARN_CHECK(dataset->target.size() >= static_cast<size_t>(n), "dataset->target");
  phiData->size_n = n;
  phiData->size_r = r;
  phiData->labels = std::move(dataset->target);
  dataset->target.clear();
  phiData->labels.resize(static_cast<size_t>(n));
  allocLargeOrFail(phiData->acoeff, static_cast<size_t>(n) * static_cast<size_t>(r), __LINE__,
                   "phiData->acoeff");
}

void calcPhiMatrix(DataSet* dataset, PhiData* phiData, SvmModel* model) {
  TARN_CHECK(dataset && phiData && model, "dataset && phiData && model");
  ensureDense(dataset);
  const int n = phiData->size_n;
  const int r = phiData->size_r;
  const int m = dataset->sizeFeatures;
  TARN_CHECK(n <= dataset->sizeData, "phiData->size_n <= dataset->sizeData");
  TARN_CHECK(r == model->rank, "phiData->size_r == model->rank");
  TARN_CHECK(m == model->sizeFeatures, "dataset->sizeFeatures == model->sizeFeatures");
  TARN_CHECK(!model->sampleIndptr.empty() || model->samples.size() >= static_cast<size_t>(r) * m,
             "model->samples");
  TARN_CHECK(model->basis.size() >= static_cast<size_t>(r) * r, "model->basis");
  TARN_CHECK(phiData->acoeff.size() >= static_cast<size_t>(n) * r, "phiData->acoeff");
  KernelFunction kernel = nullptr;
  setKernels(model->kernel, &kernel);
  phiRowsOf(denseRows(n, m, dataset->data.data()), modelSampleRows(*model), model->basis.data(), kernel,
            model->kernel, phiData->acoeff.data());
}

void calcLinearPhiMatrix(DataSet* dataset, PhiData* phiData) {
  TARN_CHECK(dataset && phiData, "origData && phiData");
  TARN_CHECK(!(!dataset->sparseList.empty() && !dataset->data.empty()),
             "!(origData->sparseList && origData->data )");
  if (!dataset->sparseList.empty()) convertSparseToDense(dataset, ReadSettings{});
  if (dataset->data.empty() && dataset->sizeData > 0) {
    tarnVariableFailure(kUnit, __LINE__, "phiData->acoeff", 12);
  }
  const size_t need = static_cast<size_t>(phiData->size_n) * static_cast<size_t>(phiData->size_r);
  TARN_CHECK(dataset->data.size() >= need, "origData->data");
  phiData->acoeff = std::move(dataset->data);
  dataset->data.clear();
  phiData->acoeff.resize(need);
}

void readDataSetPhiMatrix(const char* dataFile, int block, SvmModel* model, PhiData* phiData,
                          const ReadSettings& settings) {
  TARN_CHECK(dataFile && model && phiData, "dataFile && model && phiData");
  const std::string filename = createFileName(dataFile, block, settings.inputFormat);
  DataSet dataset;
  const int rc = readData(&dataset, filename.c_str(), block, settings);
  if (rc < 0) tarnCallFailure(kUnit, __LINE__, "readData( dataset, filename, block )", rc);
  // Kernels and the feature rows work on dense rows; the sparse list is not
  // needed once they exist.
  if (!dataset.sparseList.empty()) {
    if (dataset.data.empty()) convertSparseToDense(&dataset, settings);
    std::vector<SparseNode>().swap(dataset.sparseList);
  }

  const bool linear = model->kernel.kernelType == 0;
  if (!linear) {
    if (dataset.sizeFeatures != model->sizeFeatures) {
      tarnFail(stdout, -1,
               formatText("Number of original features do not match (model %d, data %d)\n",
                          model->sizeFeatures, dataset.sizeFeatures),
               false);
    }
    initPhiMatrix(&dataset, phiData, model->rank);
    calcPhiMatrix(&dataset, phiData, model);
  } else {
    if (dataset.sizeFeatures != model->rank) {
      tarnFail(stdout, -1,
               formatText("Number of attributes do not match (model %d, data %d)\n", model->rank,
                          dataset.sizeFeatures),
               false);
    }
    initPhiMatrix(&dataset, phiData, 0);
    phiData->size_r = model->rank;
    calcLinearPhiMatrix(&dataset, phiData);
  }

  const int n = phiData->size_n;
  const int r = phiData->size_r;
  for (int i = 0; i < n; ++i) {
    if (phiData->labels[i] == -1.0 && r > 0) {
      cblas_dscal(r, -1.0, phiData->acoeff.data() + static_cast<size_t>(i) * r, 1);
    }
  }
  allocOrFail(phiData->qdiag, static_cast<size_t>(n), kUnit, __LINE__, "phiData->qdiag");
  if (!linear && n > 0) readDiag(filename.c_str(), phiData->qdiag.data(), n);
  freeOriginalData(&dataset);
}

Rows modelSampleRows(const SvmModel& model) {
  if (model.sampleIndptr.empty()) return denseRows(model.rank, model.sizeFeatures, model.samples.data());
  Rows s;
  s.n = model.rank;
  s.m = model.sizeFeatures;
  s.indptr = model.sampleIndptr.data();
  s.indices = model.sampleIndices.data();
  s.values = model.samples.data();
  return s;
}

void setupBasisFromModel(SvmModel* model) {
  TARN_CHECK(model, "model");
  const int r = model->rank;
  const int m = model->sizeFeatures;
  if (!model->sampleIndptr.empty()) {
    // Sparse basis points: the kernel matrix in one go, its lower triangle kept.
    TARN_CHECK(model->sampleIndptr.size() == static_cast<size_t>(r) + 1, "model->sampleIndptr");
    allocOrFail(model->basis, static_cast<size_t>(r) * r, kUnit, __LINE__, "model->basis");
    KernelFunction kernel = nullptr;
    setKernels(model->kernel, &kernel);
    const Rows S = modelSampleRows(*model);
    std::vector<double> norms(static_cast<size_t>(r));
    rowNorms(S, norms.data());
    kernelMatrix(kernelEval(kernel, model->kernel, m), S, norms.data(), S, norms.data(), model->basis.data(),
                 r);
    for (int i = 0; i < r; ++i)
      for (int j = i + 1; j < r; ++j) model->basis[static_cast<size_t>(i) * r + j] = 0.0;
    return;
  }
  TARN_CHECK(r >= 0 && model->samples.size() >= static_cast<size_t>(r) * m, "model->samples");
  allocOrFail(model->basis, static_cast<size_t>(r) * r, kUnit, __LINE__, "model->basis");
  std::vector<double> wrkKernel;
  allocOrFail(wrkKernel, static_cast<size_t>(m) + 1, kUnit, __LINE__, "wrkKernel");
  KernelFunction kernel = nullptr;
  setKernels(model->kernel, &kernel);
  const double* s = model->samples.data();
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      model->basis[static_cast<size_t>(i) * r + j] = kernel(model->kernel, m, s + static_cast<size_t>(j) * m,
                                                            s + static_cast<size_t>(i) * m, wrkKernel.data());
    }
  }
}

}  // namespace svmtarn
