// Writing to the caller's log (svmtarn/log.h) from anywhere in the library.
//
// An entry point of the library installs the caller's log for its thread with
// a LogScope; the code below it writes through logPrintf and friends, which
// go to the innermost scope of the calling thread. Worker threads of a call
// write nothing. A thread without a scope writes to the process log, which
// only a program's main (or a test program) sets; without one it is silent.
#pragma once

#include <string>

#include "svmtarn/log.h"

namespace svmtarn {

// Installs `log` as the calling thread's log until destroyed; scopes nest.
class LogScope {
 public:
  explicit LogScope(const Log& log);
  ~LogScope();
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  const Log* previous_;
};

// The log of threads without a scope (null: silent). For a program's main.
void setProcessLog(const Log* log);

// Writes `text` at `level` to the current log.
void logText(LogLevel level, const std::string& text);
void logPrintf(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// logPrintf at the levels Info and Warning.
void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// When the Progress lines of one long step are due: none during the step's
// first kProgressDelay seconds (a short step says nothing), then one at most
// every kProgressInterval seconds.
class ProgressThrottle {
 public:
  static constexpr double kProgressDelay = 1.0;
  static constexpr double kProgressInterval = 0.5;

  // A step that starts now (progressClock()).
  ProgressThrottle();
  // A step that started at `start` seconds of progressClock().
  explicit ProgressThrottle(double start);

  // True when a line is due at `now` (seconds of progressClock()); the next
  // one is then due kProgressInterval later.
  bool due(double now);

 private:
  double next_;
};

// Seconds of a steady clock (differences only).
double progressClock();

// Says the line at level Progress when the current log takes Progress lines
// and `throttle` has a line due; nothing is formatted otherwise. For the
// thread of the call, never from a parallel region's workers.
void logProgress(ProgressThrottle& throttle, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace svmtarn
