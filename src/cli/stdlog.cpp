#include "cli/stdlog.h"

#include <cstdio>

namespace svmtarn {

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
  static const Log log = standardStreamsLog();
  return log;
}

}  // namespace svmtarn
