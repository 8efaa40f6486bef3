#include "util/parutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "util/tarntime.h"

using namespace svmtarn;

TEST(TarnTime, ReadingsAreOrderedWithMicrosecondResolution) {
  double a = tarntime();
  double b = tarntime();
  EXPECT_GE(b - a, 0.0);
  EXPECT_GT(a, 1e9);  // seconds since the epoch
}

TEST(LeaveTARNErrDeath, ZeroIsSilentAndNonZeroSaysLeaving) {
  EXPECT_EXIT(LeaveTARNErr(0), testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(LeaveTARNErr(-1), testing::ExitedWithCode(255), "leaving\\.\\.\\.\n");
  EXPECT_EXIT(LeaveTARNErr(TarnError(1, "report", false)), testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(LeaveTARNErr(TarnError(-1, "report")), testing::ExitedWithCode(255), "leaving\\.\\.\\.\n");
}

// Runs `f`, which must throw TarnError, and returns the error.
template <class F>
TarnError caught(F f) {
  try {
    f();
  } catch (const TarnError& e) {
    return e;
  }
  ADD_FAILURE() << "no TarnError thrown";
  return TarnError(0, "");
}

TEST(FailureReports, ThrowWithTheStatusAndThePrintedReport) {
  int nb_row = 2, dim = 3;
  testing::internal::CaptureStderr();
  TarnError check = caught([&] { TARN_CHECK(nb_row == dim, "M->nb_row == ddiag->dim"); });
  TarnError variable = caught([] { tarnVariableFailure("readfile", 42, "dataset->data", 12); });
  TarnError call = caught([] { tarnCallFailure("testdata", 7, "readModelFile", -1); });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(check.status(), -1);
  EXPECT_TRUE(check.leaving());
  EXPECT_NE(std::string(check.what()).find("Assertion failed: M->nb_row == ddiag->dim"), std::string::npos);
  EXPECT_STREQ(variable.what(),
               "Out of memory: dataset->data could not be allocated.\nVariable dataset->data not "
               "initialised.\nreadfile:42:dataset->data:12\n");
  EXPECT_STREQ(call.what(), "testdata:7:readModelFile:-1\n");
  // What is thrown is what was printed, in order.
  EXPECT_EQ(err, std::string(check.what()) + variable.what() + call.what());

  // A vector that could not be allocated: out of memory, status -1 as every
  // failed allocation.
  TarnError vec = caught([] { tarnVectorFailure("V->elts", "DenseVector", 7); });
  EXPECT_STREQ(vec.what(),
               "Out of memory: the solver could not allocate a vector.\nError ( Variable: \"V->elts\", File: "
               "DenseVector, Line:7 )\n");
  EXPECT_EQ(vec.status(), -1);
  EXPECT_TRUE(vec.leaving());
}

// Results that standard output could not take make a failed run: status
// 255 and the reason on standard error.
TEST(LeaveTARNErrDeath, AFullStandardOutputFailsTheRun) {
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/full", "w", stdout)) std::exit(2);
        std::puts("results");
        LeaveTARNErr(0);
      },
      testing::ExitedWithCode(255), "svmtarn: cannot write to standard output: .*\nleaving\\.\\.\\.\n");
}
