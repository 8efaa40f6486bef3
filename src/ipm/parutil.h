// Common exit routine, the program's failure reports and its always-on
// consistency check.
#pragma once

#include <cstdio>

// Output stream of the solver's progress; absent until training sets it.
extern FILE* printout;

// Ends the process with `status`. A non-zero status first writes
// "leaving...\n" to standard error and standard output. Flushes every stream.
[[noreturn]] void LeaveTARNErr(int status);

// Consistency condition report: writes the condition's own text to standard
// error and ends the process with a non-zero status.
[[noreturn]] void tarnCheckFailed(const char* conditionText, const char* file, int line);

// SVM-side failure report of a failed allocation or open:
//   "Variable <name> not initialised."        (standard error, flushed)
//   "<unit>:<line>:<name>:<code>"
// then LeaveTARNErr(-1). Code 12 is used for allocation failures.
[[noreturn]] void tarnVariableFailure(const char* unit, int line, const char* name, int code);

// SVM-side report of a called operation that returned a negative result:
// only the second line "<unit>:<line>:<call>:<code>", then LeaveTARNErr(-1).
[[noreturn]] void tarnCallFailure(const char* unit, int line, const char* call, int code);

// Vector-module failure line:
//   Error ( Variable: "<variable>", File: <unit>, Line:<line> )
// written to standard output, like every vector-module report; the caller decides whether the process ends
// (tarnVectorFailure ends it with status 1).
void tarnVectorErrorLine(const char* variable, const char* unit, int line);
[[noreturn]] void tarnVectorFailure(const char* variable, const char* unit, int line);

// Always-on consistency check. `text` is the condition as the program states
// it (for example "M->nb_row == ddiag->dim"), reported verbatim on failure.
// Stays active in every build type; never use assert().
#define TARN_CHECK(cond, text)                                \
  do {                                                        \
    if (!(cond)) tarnCheckFailed((text), __FILE__, __LINE__); \
  } while (0)
