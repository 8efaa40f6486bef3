// A training run reads its data once: strace counts the opens of the data
// file (the SVMlight file, or the label and data files of the binary pair),
// and the model file is synced before it takes the place of the old one.
// The strace tests are skipped where strace is missing (scripts/deps.sh
// installs it) or cannot trace (ptrace denied). A data file that is not a
// regular file is refused before it is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
// `calls` (by default its opens), and the run's exit status in `status`.
std::string traceRun(const e2e::ScratchDir& dir, const std::string& args, int* status,
                     const std::string& calls = "open,openat") {
  const std::string log = dir.file("run.strace");
  // A sanitizer build's leak check cannot run under a tracer.
  const std::string command = "cd " + quoted(dir.path().string()) +
                              " && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=" + calls + " -o " +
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

// The model file is written to a temporary file that is synced before the
// rename puts it in place: a crash leaves the old model or the whole new one.
TEST_P(DataReads, ModelFileSyncedBeforeItReplacesTheOldOne) {
  dir_.write("heart_scale.model", "previous model\n");
  int status = -1;
  const std::string trace = traceRun(dir_, std::string("-sl ") + GetParam() + " heart_scale", &status,
                                     "openat,fsync,fdatasync,close,rename,renameat,renameat2");
  ASSERT_EQ(status, 0) << e2e::readFile(dir_.file("run.out"));
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The rename onto the model file names the temporary file.
  auto renamed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("rename") != std::string::npos && l.find("\"heart_scale.model\")") != std::string::npos;
  });
  ASSERT_NE(renamed, lines.end()) << trace;
  const size_t first = renamed->find('"');
  const std::string temp = renamed->substr(first, renamed->find('"', first + 1) - first + 1);
  ASSERT_NE(temp, "\"heart_scale.model\"") << *renamed;
  // Its open, the descriptor it got, and a sync of that descriptor after
  // the open and before the rename.
  auto opened = std::find_if(lines.begin(), renamed, [&temp](const std::string& l) {
    return l.find("openat(") != std::string::npos && l.find(temp) != std::string::npos;
  });
  ASSERT_NE(opened, renamed) << trace;
  const size_t eq = opened->rfind("= ");
  ASSERT_NE(eq, std::string::npos) << *opened;
  const std::string fd = opened->substr(eq + 2, opened->find_first_not_of("0123456789", eq + 2) - eq - 2);
  ASSERT_FALSE(fd.empty()) << *opened;
  auto synced = std::find_if(opened + 1, renamed, [&fd](const std::string& l) {
    return l.find("fsync(" + fd + ")") != std::string::npos ||
           l.find("fdatasync(" + fd + ")") != std::string::npos;
  });
  EXPECT_NE(synced, renamed) << "no sync of descriptor " << fd << " of " << temp << " before the rename:\n"
                             << trace;
  EXPECT_NE(e2e::readFile(dir_.file("heart_scale.model")), "previous model\n");
}

INSTANTIATE_TEST_SUITE_P(Kernels, DataReads, ::testing::Values("-t 2 -m 20", "-t 0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Rbf") : std::string("Linear");
                         });

// A data file that is not a regular file (a FIFO would block the open or be
// read only once, a device never ends or reads as nothing) is refused by
// name, in every mode and for either file of the binary pair.
struct NotRegular {
  const char* name;
  std::vector<std::string> args;
  const char* fifo;  // the FIFO made in the directory, or ""
  const char* message;
};

void PrintTo(const NotRegular& c, std::ostream* os) { *os << c.name; }

class NotRegularData : public ::testing::TestWithParam<NotRegular> {};

TEST_P(NotRegularData, RefusedByNameWithStatus255) {
  const NotRegular& c = GetParam();
  e2e::ScratchDir dir;
  // A linear model of two features, and a binary pair of two points.
  dir.write("m", "2 2 0\n2 0 2 1\n1\n-1\n");
  dir.write("p.txt", "+1 1:1 2:1\n-1 1:-1\n");
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "p.txt"}, dir.path()).status, 0);
  if (*c.fifo) {
    std::filesystem::remove(dir.file(c.fifo));
    ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0600), 0);
  }
  const e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
  EXPECT_EQ(r.signal, 0) << "the run hung";
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotRegularData,
    ::testing::Values(
        NotRegular{"TextFifo", {"-sl", "fifo"}, "fifo", "Cannot read data file fifo: not a regular file"},
        NotRegular{
            "TextDevNull", {"-sl", "/dev/null"}, "", "Cannot read data file /dev/null: not a regular file"},
        NotRegular{"TestModeFifo",
                   {"-sl", "-test", "-o", "m", "fifo"},
                   "fifo",
                   "Cannot read data file fifo: not a regular file"},
        NotRegular{"TestModeDevNull",
                   {"-sl", "-test", "-o", "m", "/dev/null"},
                   "",
                   "Cannot read data file /dev/null: not a regular file"},
        NotRegular{"ConvertFifo",
                   {"-sl", "-convert", "fifo"},
                   "fifo",
                   "Cannot read data file fifo: not a regular file"},
        NotRegular{
            "LabelFileFifo", {"p.txt"}, "p.txt.lab", "Cannot read label file p.txt.lab: not a regular file"},
        NotRegular{"ValuesFileFifo",
                   {"p.txt"},
                   "p.txt.dat",
                   "Cannot read binary data file p.txt.dat: not a regular file"}),
    [](const ::testing::TestParamInfo<NotRegular>& info) { return std::string(info.param.name); });

}  // namespace
