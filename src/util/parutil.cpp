#include "util/parutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/comm.h"
#include "util/log.h"

namespace svmtarn {

namespace {
// Ends the process; on several processes a failure ends all of them (the
// others may wait in a collective operation), a success ends the group.
// A run whose results could not all be written to standard output (a full
// disk, a closed pipe) has failed, whatever it did besides.
[[noreturn]] void endProcess(int status) {
  errno = 0;
  std::fflush(nullptr);
  if (status == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    const int err = errno;
    std::fprintf(stderr, "svmtarn: cannot write to standard output: %s\n",
                 err ? std::strerror(err) : "a write failed");
    std::fputs("leaving...\n", stderr);
    std::fflush(stderr);
    status = -1;
  }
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
  // results (with status 0 it is no failure at all: the usage, the version);
  // processes other than the first show it as a failure report.
  const bool first = commRank() == 0;
  logText(stream != stdout || !first ? LogLevel::Error
          : status == 0              ? LogLevel::Info
                                     : LogLevel::Message,
          text);
  throw TarnError(status, text, leaving);
}

void tarnCheckFailed(const char* conditionText, const char* file, int line) {
  tarnFail(
      stderr, -1,
      "Assertion failed: " + std::string(conditionText) + " (" + file + ":" + std::to_string(line) + ")\n");
}

void tarnVariableFailure(const char* unit, int line, const char* name, int code) {
  // Code 12 is a failed allocation: say so plainly before the report.
  const std::string plain =
      code == 12 ? "Out of memory: " + std::string(name) + " could not be allocated.\n" : "";
  tarnFail(stderr, -1,
           plain + "Variable " + std::string(name) + " not initialised.\n" + unit + ":" +
               std::to_string(line) + ":" + name + ":" + std::to_string(code) + "\n");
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
  // A vector's values that could not be allocated: out of memory, a failure
  // of the run like any other failed allocation (status -1); the module's
  // other reports (a misuse) keep its status 1.
  if (std::string(variable) == "V->elts") {
    tarnFail(
        stdout, -1,
        "Out of memory: the solver could not allocate a vector.\n" + vectorErrorText(variable, unit, line));
  }
  tarnFail(stdout, 1, vectorErrorText(variable, unit, line), false);
}

}  // namespace svmtarn
