// The fixed partition of per-point work: every point in exactly one chunk,
// sums added in chunk order and the first extreme found, whatever the thread
// count, and the thread count itself; the pool of sleeping workers that runs
// the chunks.
#include "util/threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace svmtarn;

namespace {

constexpr long kForceParallel = kMinParallelWork;  // weight that runs any two chunks in parallel

std::vector<double> values(int n) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = std::sin(0.37 * i) * (1.0 + 1e-3 * (i % 97));
  return v;
}

TEST(PointChunks, ChunksCoverEveryPointOnceAndSumsAddInChunkOrder) {
  const int n = 5 * kPointChunk + 123;
  const std::vector<double> v = values(n);
  // The sum written out: each chunk in order, the chunks' sums in order.
  double expected = 0.0;
  for (int lo = 0; lo < n; lo += kPointChunk) {
    double s = 0.0;
    for (int i = lo; i < std::min(n, lo + kPointChunk); ++i) s += v[i];
    expected += s;
  }
  for (const char* count : {"1", "2", "3"}) {
    ASSERT_EQ(setRunThreads(std::stoi(count)), std::stoi(count));
    std::vector<int> seen(n, 0);
    forChunks(
        n,
        [&](int lo, int hi) {
          for (int i = lo; i < hi; ++i) ++seen[i];
        },
        kForceParallel);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n) << count;
    const double sum = chunkedSum(
        n,
        [&](int lo, int hi) {
          double s = 0.0;
          for (int i = lo; i < hi; ++i) s += v[i];
          return s;
        },
        kForceParallel);
    EXPECT_EQ(sum, expected) << count << " threads";
  }
  setRunThreads(1);
}

// Chunk values whose sum depends on the order of the additions, the first
// chunk held back until the chunks of the other threads are done: the sum is
// still the one of the chunks in order.
TEST(PointChunks, SumsAddInChunkOrderWhenTheFirstChunkFinishesLast) {
  const double chunkValue[] = {1e16, -1e16, 1.0};
  const int chunks = 3;
  const int n = chunks * kPointChunk;
  const double inOrder = (chunkValue[0] + chunkValue[1]) + chunkValue[2];
  // Any order that adds the first chunk last gives another sum.
  ASSERT_NE(inOrder, (chunkValue[1] + chunkValue[2]) + chunkValue[0]);
  ASSERT_NE(inOrder, (chunkValue[2] + chunkValue[1]) + chunkValue[0]);
  ASSERT_NE(inOrder, (chunkValue[2] + chunkValue[0]) + chunkValue[1]);
  for (int threads : {2, 3}) {
    setRunThreads(threads);
    if (runThreads() < 2) GTEST_SKIP() << "built without threads";
    // The thread that claims the first chunk waits until the others have
    // done every other chunk.
    const int others = chunks - 1;
    std::atomic<int> done{0};
    const double sum = chunkedSum(
        n,
        [&](int lo, int) {
          const int c = lo / kPointChunk;
          if (c == 0) {
            // Bounded, so that a schedule that never runs the others cannot hang.
            for (long spins = 0; done.load() < others && spins < 50000000L; ++spins)
              std::this_thread::yield();
            EXPECT_GE(done.load(), others) << threads << " threads: the other chunks did not finish first";
          } else {
            ++done;
          }
          return chunkValue[c];
        },
        kForceParallel);
    EXPECT_EQ(sum, inOrder) << threads << " threads";
  }
  setRunThreads(1);
}

TEST(PointChunks, TheFirstExtremeIsFoundOnEveryCount) {
  const int n = 4 * kPointChunk + 7;
  std::vector<double> v = values(n);
  // The smallest value twice, in two chunks: the first one wins.
  v[kPointChunk + 5] = -10.0;
  v[3 * kPointChunk + 1] = -10.0;
  struct Best {
    double value;
    int position;
  };
  for (const char* count : {"1", "3"}) {
    setRunThreads(std::stoi(count));
    const Best b = chunkedExtreme(
        n, Best{1e30, -1}, [](const Best& c, const Best& best) { return c.value < best.value; },
        [&](int lo, int hi) {
          Best best{1e30, -1};
          for (int i = lo; i < hi; ++i)
            if (v[i] < best.value) best = {v[i], i};
          return best;
        },
        kForceParallel);
    EXPECT_EQ(b.value, -10.0) << count;
    EXPECT_EQ(b.position, kPointChunk + 5) << count;
  }
  setRunThreads(1);
}

}  // namespace

namespace {

// The pool runs every thread's body once, gives each its index, and is
// reused run after run (the workers asleep in between).
TEST(ThreadPool, RunsEachIndexOnceRunAfterRun) {
  for (int run = 0; run < 200; ++run) {
    const int threads = 1 + run % 4;
    std::vector<std::atomic<int>> calls(threads);
    std::vector<int> index(threads, -1);
    auto body = [&](int t) {
      ++calls[t];
      index[t] = threadIndex();
    };
    onThreads(threads, body);
    for (int t = 0; t < threads; ++t) {
      ASSERT_EQ(calls[t].load(), 1) << "run " << run << " thread " << t;
      ASSERT_EQ(index[t], t);
    }
  }
  EXPECT_EQ(threadIndex(), 0);
}

// Claimed runs, which do not wait for workers that wake late, between runs
// that wait for every worker: each claimed item is done once in every run,
// each waiting run's body runs once per index, whatever the workers' timing
// (short runs, so that workers are often still waking from the run before).
TEST(ThreadPool, ClaimedRunsDoEachItemOnceBetweenRunsThatWaitForAll) {
  std::vector<std::atomic<int>> done(64);
  for (int run = 0; run < 3000; ++run) {
    const int threads = 2 + run % 3;
    if (run % 5 == 4) {
      std::vector<std::atomic<int>> calls(threads);
      auto body = [&](int t) { ++calls[t]; };
      onThreads(threads, body);
      for (int t = 0; t < threads; ++t) ASSERT_EQ(calls[t].load(), 1) << "run " << run;
      continue;
    }
    setRunThreads(threads);
    const int count = 1 + run % 64;
    for (auto& d : done) d.store(0);
    forClaimed(count, true, [&](int c) { ++done[c]; });
    for (int c = 0; c < 64; ++c)
      ASSERT_EQ(done[c].load(), c < count ? 1 : 0) << "run " << run << " item " << c;
  }
  setRunThreads(1);
}

// A failure on a worker reaches the caller, after every body has ended.
TEST(ThreadPool, AWorkersExceptionIsRethrownAfterAllEnd) {
  std::atomic<int> ended{0};
  std::atomic<bool> thrown{false};
  auto body = [&](int t) {
    if (t == 2) {
      thrown = true;
      throw std::runtime_error("worker failed");
    }
    // The others end only after the failure (bounded by a spin count, so
    // that a run that never starts thread 2 cannot hang).
    for (long spins = 0; !thrown.load() && spins < 50000000L; ++spins) std::this_thread::yield();
    ++ended;
  };
  EXPECT_THROW(onThreads(3, body), std::runtime_error);
  EXPECT_EQ(ended.load(), 2);
  // The pool works on after a failure.
  std::atomic<int> calls{0};
  auto count = [&](int) { ++calls; };
  onThreads(3, count);
  EXPECT_EQ(calls.load(), 3);
}

// A run inside a run, and runs of several callers at once, all complete,
// each body once (the ones that find the workers busy run on their caller).
TEST(ThreadPool, NestedAndConcurrentRunsComplete) {
  std::atomic<int> inner{0};
  auto outer = [&](int) {
    auto in = [&](int) { ++inner; };
    onThreads(3, in);
  };
  onThreads(2, outer);
  EXPECT_EQ(inner.load(), 6);

  std::vector<std::thread> callers;
  std::atomic<long> total{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int run = 0; run < 100; ++run) {
        auto body = [&](int t) { total += t + 1; };
        onThreads(3, body);
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(total.load(), 4L * 100 * (1 + 2 + 3));
}

// A child made by fork has none of the parent's workers: its runs complete.
TEST(ThreadPool, AForkedChildRunsWithItsOwnWorkers) {
  std::atomic<int> calls{0};
  auto body = [&](int) { ++calls; };
  onThreads(3, body);  // the parent's workers exist
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> childCalls{0};
    auto childBody = [&](int) { ++childCalls; };
    onThreads(3, childBody);
    _exit(childCalls.load() == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
