// A request to stop long library work early, made from outside it (a signal
// handler or another thread) and honoured at the next check point (the head
// of every interior point iteration).
//
// The request is one process-wide flag: setting it is async-signal-safe. A
// run that sees it fails with kInterruptedStatus, so callers that never set
// it see no change. A thread's work may also have a flag of its own.
#pragma once

#include <atomic>

namespace svmtarn {

// Exit status of a run that was stopped by an interrupt request.
inline constexpr int kInterruptedStatus = 130;

// Asks the running library work to stop at its next check point.
void requestInterrupt() noexcept;

// Withdraws a request (call before starting work that may be interrupted).
void clearInterrupt() noexcept;

// Whether a request is pending.
bool interruptRequested() noexcept;

// Check point: with a pending request, withdraws it, prints "Interrupted\n"
// to standard output and throws TarnError(kInterruptedStatus). A check point
// on a thread whose work has a flag of its own (ThreadInterrupt) also fails
// while that flag is set (the flag is the caller's to clear).
void checkInterrupt();

// While it lives, the check points of the calling thread's work honour
// `flag` too: a caller that runs several works at once (one per thread) can
// stop one of them without stopping the others. `flag` must outlive it and
// may be set from a signal handler.
class ThreadInterrupt {
 public:
  explicit ThreadInterrupt(const std::atomic<bool>* flag) noexcept;
  ThreadInterrupt(const ThreadInterrupt&) = delete;
  ThreadInterrupt& operator=(const ThreadInterrupt&) = delete;
  ~ThreadInterrupt();

 private:
  const std::atomic<bool>* saved_;
};

}  // namespace svmtarn
