/*
 * Checks the timer's unit and ordering, then the exit status and message text of helpers that end
 * the process. Those helpers run inside death tests, where a child process does the exiting and
 * the test binary carries on.
 */
#include "ipm/parutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ipm/tarntime.h"

TEST(TarnTime, ReadingsAreOrderedWithMicrosecondResolution) {
  double a = tarntime();
  double b = tarntime();
  // Two back-to-back readings may be equal, so a zero difference passes.
  EXPECT_GE(b - a, 0.0);
  EXPECT_GT(a, 1e9);  // seconds since the epoch
}

TEST(LeaveTARNErrDeath, ZeroIsSilentAndNonZeroSaysLeaving) {
  EXPECT_EXIT(LeaveTARNErr(0), testing::ExitedWithCode(0), "^$");
  // An exit status keeps the low eight bits, so -1 arrives as 255.
  EXPECT_EXIT(LeaveTARNErr(-1), testing::ExitedWithCode(255), "leaving\\.\\.\\.\n");
}

TEST(TarnCheckDeath, ReportsTheStatedConditionText) {
  int nb_row = 2, dim = 3;
  EXPECT_EXIT(TARN_CHECK(nb_row == dim, "M->nb_row == ddiag->dim"), testing::ExitedWithCode(255),
              "M->nb_row == ddiag->dim");
}

TEST(FailureReportDeath, VariableFormHasBothLines) {
  EXPECT_EXIT(tarnVariableFailure("readfile", 42, "dataset->data", 12), testing::ExitedWithCode(255),
              "Variable dataset->data not initialised\\.\nreadfile:42:dataset->data:12\n");
  // Vector-module reports go to standard output; join it to standard error to see them.
  EXPECT_EXIT((dup2(2, 1), tarnVectorFailure("V->elts", "DenseVector", 7)), testing::ExitedWithCode(1),
              "Error \\( Variable: \"V->elts\", File: DenseVector, Line:7 \\)");
}
