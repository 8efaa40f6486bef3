/*
 * Runs the program without arguments, expecting a non-zero status and no signal.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

TEST(E2EHarness, RunsTheBinaryAndCapturesItsStatus) {
  e2e::ScratchDir dir;
  e2e::RunResult r = e2e::runSvmtarn({}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.status, 0);
}
