// Run parameters: defaults, the program's keyword table and the completion
// of the parameters before a mode runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli/main.h"
#include "util/parutil.h"
#include "util/threads.h"

using namespace svmtarn;

namespace {

// The parser and the completion work on the shared `params`, so the fixture resets it before and
// after each test; otherwise values set by one test would show up in the next.
class Driver : public testing::Test {
 protected:
  void SetUp() override { params = RunParams{}; }
  void TearDown() override { params = RunParams{}; }

  // Parses `args` with the program's keyword table; returns the stub or "(null)".
  static std::string parse(std::vector<std::string> args) {
    // The parser expects the program name first, as in the arguments of main.
    args.insert(args.begin(), "svmtarn");
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must not be resized from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The parser takes the address of the argument pointer, so it needs a variable it can move,
    // not the vector's own data pointer.
    char** p = argv.data();
    char* stub = parseCommandLine(&p);
    // Copied into a string because the stub may point into `args`, which ends with this call.
    return stub ? std::string(stub) : std::string("(null)");
  }
};

}  // namespace

// The tolerance of 0.001 and the limit of 100 iterations belong to the run; a fresh GlobalOpt has
// 1e-6 and 75.
TEST_F(Driver, DefaultsOfTheRunParameters) {
  EXPECT_TRUE(params.modelFile.empty());
  EXPECT_TRUE(params.predictionFile.empty());
  EXPECT_EQ(params.testMode, 0);
  EXPECT_EQ(params.convertMode, 0);
  EXPECT_EQ(params.quiet, 0);
  EXPECT_EQ(params.penalty, 1.0);
  EXPECT_EQ(params.negativeFactor, 1.0);
  EXPECT_EQ(params.wBound, std::numeric_limits<double>::infinity());
  EXPECT_EQ(params.inputFormat, 5);
  EXPECT_EQ(params.maxSamples, 2147483647);
  EXPECT_EQ(params.sized, 0);
  EXPECT_EQ(params.kernelType, 0);
  EXPECT_EQ(params.kernelParam, 1.0);
  EXPECT_EQ(params.kernelDegree, 2);
  EXPECT_EQ(params.numFeatures, 255);
  EXPECT_EQ(params.tolerance, 0.001);
  EXPECT_EQ(params.maxIterations, 100);
  EXPECT_TRUE(params.ompThreads.empty());
  EXPECT_EQ(params.sampleFraction, 1.0);
}

// Mixes values given as the next argument, a value after "=" and switches without a value. A
// switch that swallowed its neighbour would upset a later check or the stub.
TEST_F(Driver, EveryKeywordSetsItsParameter) {
  EXPECT_EQ(parse({"-c",     "2",  "-cneg=3", "-convert", "-e",    "1e-6",    "-it",   "7",
                   "-m",     "12", "-n",      "40",       "-o",    "a.model", "-omp",  "4",
                   "-sized", "-q", "-t",      "2",        "-test", "-to",     "p.txt", "train.txt"}),
            "train.txt");
  EXPECT_EQ(params.penalty, 2.0);
  EXPECT_EQ(params.negativeFactor, 3.0);
  EXPECT_EQ(params.convertMode, 1);
  EXPECT_EQ(params.tolerance, 1e-6);
  EXPECT_EQ(params.maxIterations, 7);
  EXPECT_EQ(params.numFeatures, 12);
  EXPECT_EQ(params.maxSamples, 40);
  EXPECT_EQ(params.modelFile, "a.model");
  EXPECT_EQ(params.ompThreads, "4");
  EXPECT_EQ(params.sized, 1);
  EXPECT_EQ(params.quiet, 1);
  EXPECT_EQ(params.kernelType, 2);
  EXPECT_EQ(params.testMode, 1);
  EXPECT_EQ(params.predictionFile, "p.txt");
}

TEST_F(Driver, FormatFlagsChooseTheInputFormatAndLeaveTheNextArgument) {
  struct Case {
    const char* flag;
    int format;
  } cases[] = {{"-sl", 1}, {"-sld", 2}, {"-st", 0}, {"-SL", 1}};
  for (const Case& c : cases) {
    // Without the reset, the penalty of 2 left by the previous flag would let the last check pass
    // even if "-c" had been swallowed.
    params = RunParams{};
    EXPECT_EQ(parse({c.flag, "-c", "2", "data"}), "data") << c.flag;
    EXPECT_EQ(params.inputFormat, c.format) << c.flag;
    EXPECT_EQ(params.penalty, 2.0) << c.flag;
  }
}

// The name is derived only while none is set: the input name plus ".model". A name already given
// survives completion.
TEST_F(Driver, CompletionSetsTheModelFileName) {
  completeRunParams("train.txt");
  EXPECT_EQ(params.modelFile, "train.txt.model");
  params.modelFile = "given";
  completeRunParams("train.txt");
  EXPECT_EQ(params.modelFile, "given");
}

// Each step below zero divides the sample by four and multiplies the penalty by four. For -2 the
// fraction is 1/16 and the penalty 2 * 16 = 32, so their product stays 2. The limit itself then
// becomes 0, while limits from 0 up change nothing.
TEST_F(Driver, NegativeIterationLimitSubSamples) {
  struct Case {
    int it;
    double fraction, penalty;
  } cases[] = {{-1, 0.25, 8.0}, {-2, 1.0 / 16, 32.0}, {0, 1.0, 2.0}, {5, 1.0, 2.0}};
  for (const Case& c : cases) {
    params = RunParams{};
    params.penalty = 2.0;
    params.maxIterations = c.it;
    completeRunParams("d");
    EXPECT_DOUBLE_EQ(params.sampleFraction, c.fraction) << c.it;
    EXPECT_DOUBLE_EQ(params.penalty, c.penalty) << c.it;
    EXPECT_EQ(params.maxIterations, c.it < 0 ? 0 : c.it) << c.it;
  }
}

TEST_F(Driver, OmpSetsTheThreadCountSilently) {
  // The order matters: "1" comes last, and the check after the refused values relies on that
  // count.
  for (const char* n : {"3", "1"}) {
    params.ompThreads = n;
    testing::internal::CaptureStdout();
    completeRunParams("d");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(runThreads(), std::stoi(n));
  }
  EXPECT_EQ(params.maxIterations, 100);
  EXPECT_EQ(params.sampleFraction, 1.0);
  // Covers counts below one, a word, and a number with trailing text, which must not be read as 2.
  for (const char* bad : {"0", "-2", "two", "2x"}) {
    params.ompThreads = bad;
    // Each capture has to be fetched before the next one starts, since googletest allows only one
    // per stream.
    testing::internal::CaptureStderr();
    EXPECT_THROW(completeRunParams("d"), TarnError) << bad;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bad value for -omp"), std::string::npos) << bad;
  }
  // A refused value leaves the thread count as the last accepted one set it.
  EXPECT_EQ(runThreads(), 1);
}

TEST_F(Driver, ThreadCountFromTheOptionOrTheEnvironment) {
  EXPECT_EQ(threadCountOf("4"), 4);
  // Without the option: OMP_NUM_THREADS, else OPENBLAS_NUM_THREADS (the suite sets it to 1).
  ::setenv("OMP_NUM_THREADS", "3", 1);
  // OMP_NUM_THREADS wins here even though the suite also sets OPENBLAS_NUM_THREADS.
  EXPECT_EQ(threadCountOf(""), 3);
  ::unsetenv("OMP_NUM_THREADS");
  ::setenv("OPENBLAS_NUM_THREADS", "2", 1);
  EXPECT_EQ(threadCountOf(""), 2);
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  // The environment belongs to the whole process, so the last value set is also the one the suite
  // started with.
  EXPECT_EQ(threadCountOf(""), 1);
}

// Without "-seed" the folds use the default seed of TrainSettings; with it, one number sets both
// the fold seed and the pivot seed.
TEST_F(Driver, SeedFixesTheFoldsOfCrossValidationToo) {
  EXPECT_EQ(parse({"-cv", "3", "d"}), "d");
  completeKernelOptions(params);
  EXPECT_EQ(trainSettingsOf(params).train.cvSeed, TrainSettings{}.cvSeed);
  params = RunParams{};
  EXPECT_EQ(parse({"-seed", "7", "-cv", "3", "d"}), "d");
  completeKernelOptions(params);
  EXPECT_EQ(trainSettingsOf(params).train.cvSeed, 7u);
  EXPECT_EQ(trainSettingsOf(params).train.pivotSeed, 7u);
}
