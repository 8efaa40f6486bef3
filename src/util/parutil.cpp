#include "util/parutil.h"

#include <cstdlib>

#include "util/comm.h"
#include "util/log.h"

namespace svmtarn {

namespace {
// Ends the process; on several processes a failure ends all of them (the
// others may wait in a collective operation), a success ends the group.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  if (status != 0) commAbort(status);
  commFinish();
  std::exit(status);
}
}  // namespace

void LeaveTARNErr(int status) {
  if (status != 0) {
    std::fputs("leaving...\n", stderr);
    std::fputs("leaving...\n", stdout);
  }
  // Flushes every open output stream.
  std::fflush(nullptr);
  endProcess(status);
}

void LeaveTARNErr(const TarnError& e) {
  if (e.leaving()) LeaveTARNErr(e.status());
  std::fflush(nullptr);
  endProcess(e.status());
}

void tarnFail(FILE* stream, int status, const std::string& text, bool leaving) {
  // A report for standard output is a plain message that goes with the
  // results; processes other than the first show it as a failure report.
  logText(stream == stdout && commRank() == 0 ? LogLevel::Message : LogLevel::Error, text);
  throw TarnError(status, text, leaving);
}

void tarnCheckFailed(const char* conditionText, const char* file, int line) {
  tarnFail(
      stderr, -1,
      "Assertion failed: " + std::string(conditionText) + " (" + file + ":" + std::to_string(line) + ")\n");
}

void tarnVariableFailure(const char* unit, int line, const char* name, int code) {
  tarnFail(stderr, -1,
           "Variable " + std::string(name) + " not initialised.\n" + unit + ":" + std::to_string(line) + ":" +
               name + ":" + std::to_string(code) + "\n");
}

void tarnCallFailure(const char* unit, int line, const char* call, int code) {
  tarnFail(stderr, -1,
           std::string(unit) + ":" + std::to_string(line) + ":" + call + ":" + std::to_string(code) + "\n");
}

namespace {
std::string vectorErrorText(const char* variable, const char* unit, int line) {
  return "Error ( Variable: \"" + std::string(variable) + "\", File: " + unit +
         ", Line:" + std::to_string(line) + " )\n";
}
}  // namespace

void tarnVectorErrorLine(const char* variable, const char* unit, int line) {
  logText(LogLevel::Message, vectorErrorText(variable, unit, line));
}

void tarnVectorFailure(const char* variable, const char* unit, int line) {
  tarnFail(stdout, 1, vectorErrorText(variable, unit, line), false);
}

}  // namespace svmtarn
