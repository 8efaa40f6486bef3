// Training and testing called as library functions: two trainings and two
// tests in one process, on different data with different settings, and a
// training that fails. Each run prints, writes and fails exactly as a run of
// the built program on the same inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "data/readfile.h"
#include "e2e/harness.h"
#include "svm/testdata.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace {

namespace fs = std::filesystem;

// Timing figures change from run to run.
std::string maskTimings(const std::string& text) {
  static const std::regex timing(R"((^|\n)Timings:[^\n]*)");
  return std::regex_replace(text, timing, "$1Timings: <masked>");
}

// What a run printed and how it ended, as the program's main would end it.
struct Outcome {
  int status = 0;  // exit status (0..255)
  std::string out, err;
};

// Runs `call` in `dir` with both streams captured. A TarnError becomes the
// exit status and the "leaving..." lines the program's main adds.
template <class F>
Outcome inProcess(const fs::path& dir, F&& call) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  std::string leaving;
  try {
    call();
  } catch (const TarnError& e) {
    o.status = e.status() & 0xff;
    if (e.leaving() && e.status() != 0) leaving = "leaving...\n";
  }
  std::fflush(nullptr);
  o.out = maskTimings(testing::internal::GetCapturedStdout()) + leaving;
  o.err = testing::internal::GetCapturedStderr() + leaving;
  fs::current_path(old);
  return o;
}

Outcome ofProgram(const std::vector<std::string>& args, const fs::path& dir) {
  const e2e::RunResult r = e2e::runSvmtarn(args, dir);
  EXPECT_EQ(r.signal, 0);
  return {r.status, maskTimings(r.out), r.err};
}

void expectSame(const Outcome& program, const Outcome& library, const std::string& what) {
  EXPECT_EQ(library.status, program.status) << what;
  EXPECT_EQ(library.out, program.out) << what;
  EXPECT_EQ(library.err, program.err) << what;
}

void expectSameFile(const e2e::ScratchDir& program, const e2e::ScratchDir& library, const std::string& name) {
  ASSERT_TRUE(e2e::fileExists(program.file(name))) << name;
  ASSERT_TRUE(e2e::fileExists(library.file(name))) << name;
  EXPECT_EQ(e2e::readFile(library.file(name)), e2e::readFile(program.file(name))) << name;
}

ReadSettings svmlight() {
  ReadSettings read;
  read.inputFormat = kFormatSVMlight;
  return read;
}

}  // namespace

TEST(LibraryRuns, TwoTrainingsTwoTestsAndAFailureEqualRunsOfTheProgram) {
  // The program and the library work in directories of their own, on files
  // of the same names.
  e2e::ScratchDir program, library;
  for (const e2e::ScratchDir* d : {&program, &library}) {
    d->copyFixture("data/heart_scale", "hs");
    d->copyFixture("train/breast_cancer.train", "bc");
    d->copyFixture("train/breast_cancer.test", "bc.test");
    d->write("bad", "+1 1:0.5 2:1\nnot-a-label 1:1\n");
  }

  // Linear kernel, C = 10, on one data set.
  TrainRun linear;
  linear.read = svmlight();
  linear.train.penalty = 10;
  linear.modelFile = "hs.model";
  // RBF kernel of rank 40 and another C, on another.
  TrainRun rbf;
  rbf.read = svmlight();
  rbf.train.kernel.kernelType = 2;
  rbf.train.maxRank = 40;
  rbf.read.numFeatures = 40;
  rbf.train.penalty = 3;
  rbf.modelFile = "bc.model";
  TestSettings testLinear;
  testLinear.read = svmlight();
  testLinear.modelFile = "hs.model";
  testLinear.predictionFile = "p.txt";
  testLinear.penalty = 10;
  TestSettings testRbf;
  testRbf.read = svmlight();
  testRbf.modelFile = "bc.model";
  testRbf.predictionFile = "q.txt";
  testRbf.penalty = 3;

  // All library runs in one process, the failure between them.
  const Outcome trainedLinear = inProcess(library.path(), [&] { trainData("hs", linear); });
  const Outcome trainedRbf = inProcess(library.path(), [&] { trainData("bc", rbf); });
  const Outcome failed = inProcess(library.path(), [&] { trainData("bad", linear); });
  const Outcome testedLinear = inProcess(library.path(), [&] { testData("hs", testLinear); });
  const Outcome testedRbf = inProcess(library.path(), [&] { testData("bc.test", testRbf); });

  expectSame(ofProgram({"-sl", "-c", "10", "-o", "hs.model", "hs"}, program.path()), trainedLinear,
             "linear training");
  expectSame(ofProgram({"-sl", "-t", "2", "-m", "40", "-c", "3", "bc"}, program.path()), trainedRbf,
             "RBF training");
  expectSame(ofProgram({"-sl", "-c", "10", "-o", "hs.model", "bad"}, program.path()), failed,
             "failed training");
  expectSame(ofProgram({"-sl", "-test", "-c", "10", "-o", "hs.model", "-to", "p.txt", "hs"}, program.path()),
             testedLinear, "linear test");
  expectSame(
      ofProgram({"-sl", "-test", "-c", "3", "-o", "bc.model", "-to", "q.txt", "bc.test"}, program.path()),
      testedRbf, "RBF test");

  EXPECT_EQ(trainedRbf.status, 0);
  EXPECT_NE(trainedRbf.out.find("Objective values from final SVM solve"), std::string::npos);
  EXPECT_EQ(failed.status, 255);
  EXPECT_NE(failed.err.find("Error in data file bad, line 2: the label is not a number"), std::string::npos)
      << failed.err;
  EXPECT_FALSE(e2e::fileExists(library.file("bad.model")));
  for (const char* name : {"hs.model", "bc.model", "p.txt", "q.txt"}) expectSameFile(program, library, name);
  // Both remove the work file of the kernel diagonals after a successful run.
  EXPECT_FALSE(e2e::fileExists(program.file("bc.diag")));
  EXPECT_FALSE(e2e::fileExists(library.file("bc.diag")));
}
