/*
 * Formats messages and hands them to the sink of the current log, which is the calling thread's if
 * a LogScope set one and the process's otherwise. Without a sink, messages are dropped. Progress
 * messages must also pass a throttle that limits how often they appear.
 */
#include "util/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace svmtarn {

namespace {

thread_local const Log* threadLog = nullptr;
const Log* processLog = nullptr;

const Log* currentLog() { return threadLog ? threadLog : processLog; }

std::string format(const char* fmt, va_list args) {
  va_list copy;
  // vsnprintf uses up its argument list, and a long text needs a second pass over args.
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n excludes the terminator: 511 characters still fit in small, while 512 need the vector of
  // 513.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

// Formats and says one text at `level`; nothing is formatted for a silent log.
void logFormatted(LogLevel level, const char* fmt, va_list args) {
  const Log* log = currentLog();
  if (!log || !log->sink) return;
  const std::string text = format(fmt, args);
  if (!text.empty()) log->sink(level, text);
}

}  // namespace

// Only the address is kept, so the log must outlive the scope.
LogScope::LogScope(const Log& log) : previous_(threadLog) { threadLog = &log; }

LogScope::~LogScope() { threadLog = previous_; }

void setProcessLog(const Log* log) { processLog = log; }

void logText(LogLevel level, const std::string& text) {
  const Log* log = currentLog();
  if (log && log->sink && !text.empty()) log->sink(level, text);
}

void logPrintf(LogLevel level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(level, fmt, args);
  va_end(args);
}

void logInfo(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Info, fmt, args);
  va_end(args);
}

void logWarning(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Warning, fmt, args);
  va_end(args);
}

ProgressThrottle::ProgressThrottle() : ProgressThrottle(progressClock()) {}

ProgressThrottle::ProgressThrottle(double start) : next_(start + kProgressDelay) {}

bool ProgressThrottle::due(double now) {
  if (now < next_) return false;
  // Counted from now rather than from the old deadline, so a long gap is not followed by a burst.
  next_ = now + kProgressInterval;
  return true;
}

double progressClock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void logProgress(ProgressThrottle& throttle, const char* fmt, ...) {
  const Log* log = currentLog();
  // due comes last because it moves the deadline, which a log that shows no progress must not do.
  if (!log || !log->sink || !log->progress || !throttle.due(progressClock())) return;
  va_list args;
  va_start(args, fmt);
  logFormatted(LogLevel::Progress, fmt, args);
  va_end(args);
}

}  // namespace svmtarn
