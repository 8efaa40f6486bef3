#include "cli/stdlog.h"

#include <cstdio>

namespace svmtarn {

namespace {
bool quietLog = false;  // the lines come from the thread of the run, one at a time
}  // namespace

Log standardStreamsLog() {
  Log log;
  log.sink = [](LogLevel level, const std::string& text) {
    if (level == LogLevel::Info || level == LogLevel::Message) {
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
      std::fflush(stdout);
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
  };
  return log;
}

const Log& programLog() {
  static const Log log{[streams = standardStreamsLog()](LogLevel level, const std::string& text) {
    if (quietLog && level == LogLevel::Info) return;
    streams.sink(level, text);
  }};
  return log;
}

void setProgramLogQuiet(bool quiet) { quietLog = quiet; }

}  // namespace svmtarn
