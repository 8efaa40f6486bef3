/*
 * Holds a process-wide stop flag and a per-thread pointer to a second one; checkInterrupt turns
 * either into a failure of the run. ThreadInterrupt saves the previous pointer and restores it, so
 * scopes nest.
 */
#include "util/interrupt.h"

#include <atomic>
#include <cstdio>

#include "util/parutil.h"

namespace svmtarn {

namespace {

std::atomic<bool> pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the request is set from signal handlers");

}  // namespace

void requestInterrupt() noexcept { pending.store(true, std::memory_order_relaxed); }

void clearInterrupt() noexcept { pending.store(false, std::memory_order_relaxed); }

bool interruptRequested() noexcept { return pending.load(std::memory_order_relaxed); }

namespace {

// The flag of the calling thread's work, when it has one.
thread_local const std::atomic<bool>* threadFlag = nullptr;

}  // namespace

ThreadInterrupt::ThreadInterrupt(const std::atomic<bool>* flag) noexcept : saved_(threadFlag) {
  threadFlag = flag;
}

ThreadInterrupt::~ThreadInterrupt() { threadFlag = saved_; }

void checkInterrupt() {
  const bool own = threadFlag && threadFlag->load(std::memory_order_relaxed);
  // A set thread flag skips the exchange, leaving a process-wide request pending; otherwise one
  // check point consumes it.
  if (!own && !pending.exchange(false, std::memory_order_relaxed)) return;
  tarnFail(stdout, kInterruptedStatus, "Interrupted\n");
}

}  // namespace svmtarn
