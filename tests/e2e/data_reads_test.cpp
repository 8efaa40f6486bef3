// A training run reads its data once: strace counts the opens of the data
// file (the SVMlight file, or the label and data files of the binary pair).
// Skipped where strace is missing (scripts/deps.sh installs it) or cannot
// trace (ptrace denied).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "e2e/harness.h"

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Why strace cannot be used here; empty when it can.
std::string straceUnusable(const e2e::ScratchDir& dir) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "strace is not installed";
  const std::string log = dir.file("probe.strace");
  const std::string probe = "strace -f -e trace=open,openat -o " + quoted(log) + " /bin/true >" +
                            quoted(dir.file("probe.out")) + " 2>&1";
  if (std::system(probe.c_str()) != 0)
    return "strace cannot trace in this environment: " + e2e::readFile(dir.file("probe.out"));
  return "";
}

// Runs svmtarn with `args` in `dir` under strace; returns the trace of its
// opens, and the run's exit status in `status`.
std::string traceRun(const e2e::ScratchDir& dir, const std::string& args, int* status) {
  const std::string log = dir.file("run.strace");
  // A sanitizer build's leak check cannot run under a tracer.
  const std::string command = "cd " + quoted(dir.path().string()) +
                              " && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=open,openat -o " +
                              quoted(log) + " " + quoted(SVMTARN_BIN) + " " + args + " >run.out 2>&1";
  const int raw = std::system(command.c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return e2e::readFile(log);
}

// The open calls of the trace whose path names the file `name` (in any
// directory), one line each.
std::string opensOf(const std::string& trace, const std::string& name) {
  std::string found;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const size_t call = line.find("open");
    if (call == std::string::npos || line.find("resumed>") != std::string::npos) continue;
    const size_t start = line.find('"', call);
    const size_t end = start == std::string::npos ? start : line.find('"', start + 1);
    if (end == std::string::npos) continue;
    const std::string path = line.substr(start + 1, end - start - 1);
    const size_t slash = path.rfind('/');
    if ((slash == std::string::npos ? path : path.substr(slash + 1)) == name) found += line + "\n";
  }
  return found;
}

// Expects `times` opens of `name` in the trace; shows them otherwise.
void expectOpens(const std::string& trace, const std::string& name, long times) {
  const std::string opens = opensOf(trace, name);
  EXPECT_EQ(std::count(opens.begin(), opens.end(), '\n'), times) << name << " opened:\n" << opens;
}

class DataReads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    dir_.copyFixture("train/heart_scale");
    const std::string why = straceUnusable(dir_);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  e2e::ScratchDir dir_;
};

TEST_P(DataReads, SvmlightFileOpenedOnce) {
  int status = -1;
  const std::string trace = traceRun(dir_, std::string("-sl ") + GetParam() + " heart_scale", &status);
  ASSERT_EQ(status, 0) << e2e::readFile(dir_.file("run.out"));
  expectOpens(trace, "heart_scale", 1);
}

TEST_P(DataReads, BinaryDataFileOpenedOnce) {
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "heart_scale"}, dir_.path()).status, 0);
  int status = -1;
  const std::string trace = traceRun(dir_, std::string(GetParam()) + " heart_scale", &status);
  ASSERT_EQ(status, 0) << e2e::readFile(dir_.file("run.out"));
  expectOpens(trace, "heart_scale.dat", 1);
  expectOpens(trace, "heart_scale", 0);
}

// The label file: its header and its labels from one open.
TEST_P(DataReads, BinaryLabelFileOpenedOnce) {
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "heart_scale"}, dir_.path()).status, 0);
  int status = -1;
  const std::string trace = traceRun(dir_, std::string(GetParam()) + " heart_scale", &status);
  ASSERT_EQ(status, 0) << e2e::readFile(dir_.file("run.out"));
  expectOpens(trace, "heart_scale.lab", 1);
}

INSTANTIATE_TEST_SUITE_P(Kernels, DataReads, ::testing::Values("-t 2 -m 20", "-t 0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Rbf") : std::string("Linear");
                         });

}  // namespace
