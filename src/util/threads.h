// Thread count of a run and the fixed partition of per-point work.
//
// One count serves OpenMP and the BLAS together. Work over the n data points
// is cut into chunks whose size depends only on n (never on the thread count
// or on timing); reductions combine the chunks' partial results in chunk
// order, so a result does not depend on scheduling and, for the reductions
// written this way, not on the thread count either.
#pragma once

#include <string>
#include <vector>

namespace svmtarn {

// Sets the thread count of OpenMP and of the BLAS (at least 1) and returns it.
int setRunThreads(int n);

// The thread count the parallel loops use now.
int runThreads();

// The index of the calling thread within its parallel loop (0 outside one).
int threadIndex();

// Points per chunk of the fixed partition of n points: chunks of this size,
// the last one shorter.
constexpr int kPointChunk = 8192;
inline int pointChunks(int n) { return n <= 0 ? 0 : (n + kPointChunk - 1) / kPointChunk; }

// Work (points times the operations per point, the `weight` of the calls
// below) under which the chunks run on the calling thread alone: waking the
// other threads costs more than they would save, most of all on a machine
// busy with other work. The chunks, and so the results, stay the same.
constexpr long kMinParallelWork = 1L << 19;
inline bool runChunksInParallel(int n, long weight) {
  return pointChunks(n) > 1 && static_cast<long>(n) * weight >= kMinParallelWork && runThreads() > 1;
}

// Runs f(lo, hi) over the chunks [lo, hi) of [0, n), in parallel when there
// are several chunks (each chunk on one thread, the chunks independent).
template <class F>
void forChunks(int n, F&& f, long weight = 1) {
  const int chunks = pointChunks(n);
  if (!runChunksInParallel(n, weight)) {
    // The chunks in a plain loop on this thread (the body inlined here).
    for (int lo = 0; lo < n; lo += kPointChunk) f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
    return;
  }
#pragma omp parallel for schedule(static)
  for (int c = 0; c < chunks; ++c) {
    const int lo = c * kPointChunk;
    f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
  }
}

// Sum of f(lo, hi) over the chunks [lo, hi) of [0, n), each chunk's value
// computed by one thread, added in chunk order. With a single chunk it is
// f(0, n) itself.
template <class T = double, class F>
T chunkedSum(int n, F&& f, long weight = 1) {
  const int chunks = pointChunks(n);
  if (chunks <= 1) return n > 0 ? f(0, n) : T(0);
  std::vector<T> part(chunks);
#pragma omp parallel for schedule(static) if (runChunksInParallel(n, weight))
  for (int c = 0; c < chunks; ++c) {
    const int lo = c * kPointChunk;
    const int hi = lo + kPointChunk < n ? lo + kPointChunk : n;
    part[c] = f(lo, hi);
  }
  T s = part[0];
  for (int c = 1; c < chunks; ++c) s += part[c];
  return s;
}

// The first extreme element: f(lo, hi) returns the chunk's best (value,
// position) by `better` (strict), the chunks are compared in order, so the
// result is the one a single pass from 0 to n finds.
template <class R, class Better, class F>
R chunkedExtreme(int n, R none, Better&& better, F&& f, long weight = 1) {
  const int chunks = pointChunks(n);
  if (chunks <= 1) return n > 0 ? f(0, n) : none;
  std::vector<R> part(chunks, none);
#pragma omp parallel for schedule(static) if (runChunksInParallel(n, weight))
  for (int c = 0; c < chunks; ++c) {
    const int lo = c * kPointChunk;
    part[c] = f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
  }
  R best = part[0];
  for (int c = 1; c < chunks; ++c)
    if (better(part[c], best)) best = part[c];
  return best;
}

}  // namespace svmtarn
