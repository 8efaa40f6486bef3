// The interrupt request: a check point passes without one, and fails once
// (with the interrupted status) after one.
#include "util/interrupt.h"

#include <gtest/gtest.h>

#include "util/parutil.h"

using namespace svmtarn;

TEST(Interrupt, CheckPointFailsOnceAfterARequest) {
  clearInterrupt();
  EXPECT_NO_THROW(checkInterrupt());
  requestInterrupt();
  EXPECT_TRUE(interruptRequested());
  try {
    checkInterrupt();
    FAIL() << "no failure after a request";
  } catch (const TarnError& e) {
    EXPECT_EQ(e.status(), kInterruptedStatus);
    EXPECT_STREQ(e.what(), "Interrupted\n");
  }
  EXPECT_FALSE(interruptRequested());
  EXPECT_NO_THROW(checkInterrupt());
}
