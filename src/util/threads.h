// Thread count of a run and the fixed partition of per-point work.
//
// One count serves every parallel loop; the BLAS runs on one thread inside
// them. Work over the n data points is cut into chunks whose size depends
// only on n (never on the thread count or on timing), each chunk claimed in
// turn by whichever of the run's threads is free; reductions combine the
// chunks' partial results in chunk order, so a result does not depend on
// scheduling and, for the reductions written this way, not on the thread
// count either.
#pragma once

#include <string>
#include <vector>

namespace svmtarn {

// Sets the thread count of the per-point work (at least 1) and returns it;
// the BLAS is set to one thread, its large products being split between the
// pool's threads by the callers.
int setRunThreads(int n);

// The thread count the parallel loops use now.
int runThreads();

// The index of the share (or item) the calling thread runs within its
// parallel loop (0 outside one).
int threadIndex();

// Runs body(context, t) once for each t in [0, threads), at once on the
// calling thread and the workers of the process's pool, and returns when
// every call has returned (an exception of any of them is rethrown here, after
// all have ended). The threads claim the t's in turn, so the calls do not
// depend on which thread makes them, and a worker that wakes after the others
// have claimed them all takes no part: one thread waiting for a core does not
// hold up the run. The workers wait for work asleep, after a spin far shorter
// than a point chunk's work, so that idle threads take no core from other
// work on a busy machine. A call made from inside such a run, or while
// another thread's run holds the workers, runs the bodies one after another
// on the calling thread.
void runOnThreads(int threads, void (*body)(void*, int), void* context);

// Runs body(context, t) once for each t in [0, count) on up to `threads`
// threads, each claiming the next t in turn, as runOnThreads does for its
// threads' shares (runOnThreads(threads, ...) is runClaimed(threads, threads,
// ...)).
void runClaimed(int threads, int count, void (*body)(void*, int), void* context);

// f(c) for every c in [0, count), each c claimed by one of the run's threads
// in turn (on this thread alone unless `parallel`).
template <class F>
void forClaimed(int count, bool parallel, F&& f) {
  if (!parallel || runThreads() <= 1 || count <= 1) {
    for (int c = 0; c < count; ++c) f(c);
    return;
  }
  auto item = [&](int c) { f(c); };
  runClaimed(
      runThreads(), count, [](void* context, int c) { (*static_cast<decltype(item)*>(context))(c); }, &item);
}

// f(t) for t in [0, threads), as runOnThreads.
template <class F>
void onThreads(int threads, F& f) {
  runOnThreads(
      threads, [](void* c, int t) { (*static_cast<F*>(c))(t); }, &f);
}

// The share [lo, hi) of thread t of `count` items split between `threads`
// threads in contiguous runs, the first count % threads threads one item more.
inline void threadShare(int count, int threads, int t, int* lo, int* hi) {
  const int q = count / threads, r = count % threads;
  *lo = t * q + (t < r ? t : r);
  *hi = *lo + q + (t < r ? 1 : 0);
}

// Runs f(lo, hi) over the items [0, count) split between the run's threads
// as threadShare does, on this thread alone unless `parallel`.
template <class F>
void forShares(int count, bool parallel, F&& f) {
  const int threads = parallel ? (runThreads() < count ? runThreads() : count) : 1;
  if (threads <= 1) {
    if (count > 0) f(0, count);
    return;
  }
  auto share = [&](int t) {
    int lo, hi;
    threadShare(count, threads, t, &lo, &hi);
    if (lo < hi) f(lo, hi);
  };
  onThreads(threads, share);
}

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
// are several chunks (each chunk on one thread, the chunks independent and
// claimed in turn: a thread that is slow to start, or loses its core to other
// work, leaves its chunks to the others).
template <class F>
void forChunks(int n, F&& f, long weight = 1) {
  const int chunks = pointChunks(n);
  if (!runChunksInParallel(n, weight)) {
    // The chunks in a plain loop on this thread (the body inlined here).
    for (int lo = 0; lo < n; lo += kPointChunk) f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
    return;
  }
  forClaimed(chunks, true, [&](int c) {
    const int lo = c * kPointChunk;
    f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
  });
}

// Sum of f(lo, hi) over the chunks [lo, hi) of [0, n), each chunk's value
// computed by one thread, added in chunk order. With a single chunk it is
// f(0, n) itself.
template <class T = double, class F>
T chunkedSum(int n, F&& f, long weight = 1) {
  const int chunks = pointChunks(n);
  if (chunks <= 1) return n > 0 ? f(0, n) : T(0);
  std::vector<T> part(chunks);
  forClaimed(chunks, runChunksInParallel(n, weight), [&](int c) {
    const int lo = c * kPointChunk;
    part[c] = f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
  });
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
  forClaimed(chunks, runChunksInParallel(n, weight), [&](int c) {
    const int lo = c * kPointChunk;
    part[c] = f(lo, lo + kPointChunk < n ? lo + kPointChunk : n);
  });
  R best = part[0];
  for (int c = 1; c < chunks; ++c)
    if (better(part[c], best)) best = part[c];
  return best;
}

}  // namespace svmtarn
