#include "cli/stdlog.h"

#include <unistd.h>

#include <cstdio>

#include "util/comm.h"

namespace svmtarn {

namespace {
bool quietLog = false;  // the lines come from the thread of the run, one at a time
}  // namespace

Log standardStreamsLog() {
  Log log;
  log.sink = [](LogLevel level, const std::string& text) {
    if (level == LogLevel::Info) {
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (level == LogLevel::Message) {
      // A failure's plain message: with the results, and where failures go.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    } else {
      std::fflush(stdout);
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
  };
  return log;
}

const Log& programLog() {
  // Progress lines only for a person watching standard error on a terminal
  // (not with -q, and from the first process only): a pipe or a file never
  // gets them, so transcripts are the same with and without them.
  static const Log log = [] {
    Log l;
    l.sink = [streams = standardStreamsLog()](LogLevel level, const std::string& text) {
      if (quietLog && (level == LogLevel::Info || level == LogLevel::Progress)) return;
      if (level == LogLevel::Progress && commRank() != 0) return;
      streams.sink(level, text);
    };
    l.progress = isatty(STDERR_FILENO) == 1;
    return l;
  }();
  return log;
}

void setProgramLogQuiet(bool quiet) { quietLog = quiet; }

}  // namespace svmtarn
