#include "util/threads.h"

#include <cblas.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace svmtarn {

namespace {

// The pool's own bookkeeping of the calling thread: inside a run, and its index there.
thread_local bool tlInRun = false;
thread_local int tlIndex = 0;

// Marks the calling thread as running thread t of a run for its lifetime.
class InRun {
 public:
  explicit InRun(int t) : savedIn_(tlInRun), savedIndex_(tlIndex) {
    tlInRun = true;
    tlIndex = t;
  }
  InRun(const InRun&) = delete;
  InRun& operator=(const InRun&) = delete;
  ~InRun() {
    tlInRun = savedIn_;
    tlIndex = savedIndex_;
  }

 private:
  bool savedIn_;
  int savedIndex_;
};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Pauses a thread spins before it sleeps: a few microseconds, so that the
// next loop of a solve, which usually follows within that time, finds its
// workers awake, while an idle worker gives its core back at once.
constexpr int kSpinPauses = 2000;

// Waits until `value` differs from `old` and returns the new value.
template <class T>
T awaitChange(const std::atomic<T>& value, T old) {
  for (int k = 0; k < kSpinPauses; ++k) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    spinPause();
  }
  for (;;) {
    value.wait(old, std::memory_order_acquire);
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

// Workers that sleep between runs. One run at a time: the run lock is held
// by the caller for the whole run, and only the workers a run needs are
// woken (each has its own signal, so a worker never reads the work of a run
// it is not part of). The pool is made for the process that uses it; a child
// made by fork (which has none of the parent's threads) makes a pool of its
// own.
class Pool {
 public:
  Pool() : owner_(getpid()) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  pid_t owner() const { return owner_; }

  // False when another run holds the workers. The bodies of a run claim
  // their work from what is left (so whichever of the threads take part, all
  // of it is done): the run ends when the caller's own body has returned and
  // the workers that had joined by then have finished. A worker that wakes
  // later, as on a machine busy with other work, takes no part and is not
  // waited for.
  bool run(int threads, void (*body)(void*, int), void* context) {
    std::unique_lock<std::mutex> lock(runLock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    grow(threads - 1);
    body_ = body;
    context_ = context;
    failure_ = nullptr;
    const uint32_t signal = ++generation_;
    open_.store(signal, std::memory_order_seq_cst);
    for (int w = 0; w < threads - 1; ++w) {
      Signal& s = *signals_[w];
      s.generation.store(signal, std::memory_order_release);
      s.generation.notify_one();
    }
    runBody(0);
    // Closed: a worker that joins from now on finds it closed. One that
    // joined before is counted in active_ (both sides' operations are
    // sequentially consistent, so either this load sees its count or it sees
    // the run closed).
    open_.store(0, std::memory_order_seq_cst);
    for (int a = active_.load(std::memory_order_seq_cst); a != 0;) a = awaitChange(active_, a);
    if (failure_) std::rethrow_exception(failure_);
    return true;
  }

 private:
  struct Signal {
    alignas(64) std::atomic<uint32_t> generation{0};
  };

  void grow(int workers) {
    while (static_cast<int>(signals_.size()) < workers) {
      signals_.push_back(std::make_unique<Signal>());
      Signal* signal = signals_.back().get();
      const uint32_t seen = generation_;
      signal->generation.store(seen, std::memory_order_relaxed);
      const int index = static_cast<int>(signals_.size());
      // Workers live as long as the process and wait asleep. A worker may
      // start after its first run was signalled: it waits for a change from
      // the generation it was made at, not from the one it finds.
      std::thread([this, signal, index, seen] { work(*signal, index, seen); }).detach();
    }
  }

  void work(Signal& signal, int index, uint32_t seen) {
    for (;;) {
      seen = awaitChange(signal.generation, seen);
      // Joined only while the run signalled is still open (a later run has
      // another signal, and a closed one none).
      active_.fetch_add(1, std::memory_order_seq_cst);
      if (open_.load(std::memory_order_seq_cst) == seen) runBody(index);
      if (active_.fetch_sub(1, std::memory_order_acq_rel) == 1) active_.notify_one();
    }
  }

  void runBody(int index) {
    InRun in(index);
    try {
      body_(context_, index);
    } catch (...) {
      keepFailure(std::current_exception());
    }
  }

  void keepFailure(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(failureLock_);
    if (!failure_) failure_ = e;
  }

  const pid_t owner_;
  std::mutex runLock_;
  std::vector<std::unique_ptr<Signal>> signals_;
  uint32_t generation_ = 0;
  // The signal of the run open now (0: none), and the workers inside it.
  std::atomic<uint32_t> open_{0};
  std::atomic<int> active_{0};
  // The run's work, written by the caller before it signals the workers.
  void (*body_)(void*, int) = nullptr;
  void* context_ = nullptr;
  std::mutex failureLock_;
  std::exception_ptr failure_;
};

std::atomic<Pool*> thePool{nullptr};
std::mutex poolMaking;

Pool* poolOfThisProcess() {
  Pool* p = thePool.load(std::memory_order_acquire);
  const pid_t self = getpid();
  if (p && p->owner() == self) return p;
  std::lock_guard<std::mutex> lock(poolMaking);
  p = thePool.load(std::memory_order_acquire);
  if (p && p->owner() == self) return p;
  // The pool (and a parent's pool copied by fork, whose workers do not exist
  // here) stays for the process's lifetime: its workers may still read it.
  p = new Pool();
  thePool.store(p, std::memory_order_release);
  return p;
}

}  // namespace

int setRunThreads(int n) {
  if (n < 1) n = 1;
#ifdef _OPENMP
  omp_set_num_threads(n);
#endif
  // The BLAS runs on one thread inside the pool's shares: its own threads
  // would spin beside them and split even small products, which on a busy
  // machine costs more than they save.
  openblas_set_num_threads(1);
  return n;
}

int runThreads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

int threadIndex() { return tlIndex; }

namespace {

// The items of a run: each thread that takes part runs the items it claims,
// item t as body(context, t) (the items, not the threads, decide what is
// computed).
struct Items {
  int count;
  void (*body)(void*, int);
  void* context;
  std::atomic<int> next{0};
};

void claimItems(void* items, int) {
  Items& s = *static_cast<Items*>(items);
  for (int t = s.next.fetch_add(1, std::memory_order_relaxed); t < s.count;
       t = s.next.fetch_add(1, std::memory_order_relaxed)) {
    InRun in(t);
    s.body(s.context, t);
  }
}

}  // namespace

void runClaimed(int threads, int count, void (*body)(void*, int), void* context) {
  if (threads > 1 && count > 1 && !tlInRun) {
    Items items{count, body, context};
    if (poolOfThisProcess()->run(threads < count ? threads : count, claimItems, &items)) return;
  }
  for (int t = 0; t < count; ++t) {
    InRun in(t);
    body(context, t);
  }
}

void runOnThreads(int threads, void (*body)(void*, int), void* context) {
  runClaimed(threads, threads, body, context);
}

}  // namespace svmtarn
