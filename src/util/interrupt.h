// A request to stop long library work early, made from outside it (a signal
// handler or another thread) and honoured at the next check point (the head
// of every interior point iteration).
//
// The request is one process-wide flag: setting it is async-signal-safe. A
// run that sees it fails with kInterruptedStatus, so callers that never set
// it see no change.
#pragma once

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
// to standard output and throws TarnError(kInterruptedStatus).
void checkInterrupt();

}  // namespace svmtarn
