// Test programs show the library's log on the standard streams, as the
// program does, so that tests can capture what a call says.
#include <cstdio>

#include "util/log.h"

namespace {

struct StandardStreams {
  svmtarn::Log log;
  StandardStreams() {
    log.sink = [](svmtarn::LogLevel level, const std::string& text) {
      const bool out = level == svmtarn::LogLevel::Info || level == svmtarn::LogLevel::Message;
      if (!out) std::fflush(stdout);
      std::fwrite(text.data(), 1, text.size(), out ? stdout : stderr);
      if (!out) std::fflush(stderr);
    };
    svmtarn::setProcessLog(&log);
  }
};

const StandardStreams installed;

}  // namespace
