/*
 * Reports fatal errors and ends the process. The check, variable and call reports write to
 * standard error and finish through LeaveTARNErr, which flushes the streams before exiting. Vector
 * reports go to standard output instead, and tarnVectorFailure exits directly with status 1.
 */
#include "ipm/parutil.h"

#include <cstdlib>

FILE* printout = nullptr;

void LeaveTARNErr(int status) {
  if (status != 0) {
    std::fputs("leaving...\n", stderr);
    std::fputs("leaving...\n", stdout);
  }
  std::fflush(stderr);
  std::fflush(stdout);
  // With no stream set this flushes every open output stream.
  std::fflush(printout);
  // On POSIX a parent sees only the low eight bits, so the -1 passed by the reports arrives as
  // 255.
  std::exit(status);
}

void tarnCheckFailed(const char* conditionText, const char* file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", conditionText, file, line);
  LeaveTARNErr(-1);
}

void tarnVariableFailure(const char* unit, int line, const char* name, int code) {
  std::fprintf(stderr, "Variable %s not initialised.\n", name);
  std::fflush(stderr);
  std::fprintf(stderr, "%s:%d:%s:%d\n", unit, line, name, code);
  LeaveTARNErr(-1);
}

void tarnCallFailure(const char* unit, int line, const char* call, int code) {
  std::fprintf(stderr, "%s:%d:%s:%d\n", unit, line, call, code);
  LeaveTARNErr(-1);
}

void tarnVectorErrorLine(const char* variable, const char* unit, int line) {
  std::fprintf(stdout, "Error ( Variable: \"%s\", File: %s, Line:%d )\n", variable, unit, line);
  std::fflush(stdout);
}

void tarnVectorFailure(const char* variable, const char* unit, int line) {
  tarnVectorErrorLine(variable, unit, line);
  std::fflush(stdout);
  std::exit(1);
}
