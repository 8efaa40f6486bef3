// The log of the library: every line it has to say goes to a sink of the
// caller's choosing, with a level. The library itself never writes to
// standard output or standard error.
#pragma once

#include <functional>
#include <string>

namespace svmtarn {

// Levels of a log line. The command line prints Info and Message lines on
// standard output and Warning and Error lines on standard error; Progress
// lines it shows on standard error only when that is a terminal (and not
// with -q), so that transcripts and pipes never hold them.
enum class LogLevel : int {
  Info = 0,      // the steps of a run, the solver's iteration log, results
  Message = 1,   // a failure's plain message, shown with the results
  Warning = 2,   // a result to doubt (a model that is not optimal)
  Error = 3,     // a failure's report
  Progress = 4,  // how far a long step has come ("Kernel basis: 120 of 255
                 // columns"): at most a few lines a second, none for a step
                 // that ends within a second; only to a log that asks for them
};

// Receives every line (or part of a line: a text may hold several lines or
// end without a newline) in the order the library says them.
using LogSink = std::function<void(LogLevel level, const std::string& text)>;

// Where a call's log goes; an empty sink keeps the call silent.
struct Log {
  LogSink sink;
  // Whether the sink takes Progress lines: a log that leaves this false
  // never receives one (and the library does not format them).
  bool progress = false;
};

}  // namespace svmtarn
