// Failure reports, the failure exception of library code, the process exit
// routine and the always-on consistency check.
//
// Library code never ends the process. A failure prints its report where it
// happens (so that it stands in the right place among the progress lines) and
// throws TarnError carrying the exit status and the report; only the program's
// main turns it into the process exit through LeaveTARNErr.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "svmtarn/error.h"

namespace svmtarn {

// Ends the process with `status`. A non-zero status first writes
// "leaving...\n" to standard error and standard output. Flushes every stream;
// when standard output could not take everything written to it, a status 0
// becomes -1 after "svmtarn: cannot write to standard output: <reason>" on
// standard error. Called only by the program's main.
[[noreturn]] void LeaveTARNErr(int status);

// Ends the process as the failure `e` asks: through LeaveTARNErr when it
// announces leaving, otherwise with its status after flushing the streams.
[[noreturn]] void LeaveTARNErr(const TarnError& e);

// Says `text` through the caller's log and throws TarnError(status, text,
// leaving): a `stream` of standard output makes it a plain message
// (LogLevel::Message; LogLevel::Info for status 0, which is no failure), any
// other a failure report (LogLevel::Error).
[[noreturn]] void tarnFail(FILE* stream, int status, const std::string& text, bool leaving = true);

// Consistency condition report: writes the condition's own text to standard
// error and throws with status -1.
[[noreturn]] void tarnCheckFailed(const char* conditionText, const char* file, int line);

// Mode-side failure report of a failed allocation or open:
//   "Variable <name> not initialised."        (standard error, flushed)
//   "<unit>:<line>:<name>:<code>"
// then throws with status -1. Code 12 is used for allocation failures; their
// report starts with the plain line "Out of memory: <name> could not be
// allocated.".
[[noreturn]] void tarnVariableFailure(const char* unit, int line, const char* name, int code);

// Mode-side report of a called operation that returned a negative result:
// only the second line "<unit>:<line>:<call>:<code>", then throws with status -1.
[[noreturn]] void tarnCallFailure(const char* unit, int line, const char* call, int code);

// Vector-module failure line:
//   Error ( Variable: "<variable>", File: <unit>, Line:<line> )
// written to standard output, like every vector-module report; the caller decides whether the run ends
// (tarnVectorFailure throws with status 1 without the leaving line; for the
// values "V->elts", a failed allocation, with status -1 as every failed
// allocation, the plain line "Out of memory: ..." first).
void tarnVectorErrorLine(const char* variable, const char* unit, int line);
[[noreturn]] void tarnVectorFailure(const char* variable, const char* unit, int line);

// Always-on consistency check. `text` is the condition as the program states
// it (for example "M->nb_row == ddiag->dim"), reported verbatim on failure.
// Stays active in every build type; never use assert().
#define TARN_CHECK(cond, text)                                \
  do {                                                        \
    if (!(cond)) tarnCheckFailed((text), __FILE__, __LINE__); \
  } while (0)

}  // namespace svmtarn
