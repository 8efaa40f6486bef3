// The interrupt request: a check point passes without one, and fails once
// (with the interrupted status) after one; a thread's own flag.
#include "util/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

// A thread's own flag stops the check points of that thread's work only; the
// process-wide request still reaches every thread.
TEST(Interrupt, AThreadsOwnFlagStopsThatThreadAlone) {
  clearInterrupt();
  std::atomic<bool> flag{true};
  auto checkOn = [](const std::atomic<bool>* own) {
    ThreadInterrupt scope(own);
    try {
      checkInterrupt();
      return 0;
    } catch (const TarnError& e) {
      return e.status();
    }
  };
  int flagged = -1, other = -1;
  std::thread a([&] { flagged = checkOn(&flag); });
  std::thread b([&] { other = checkOn(nullptr); });
  a.join();
  b.join();
  EXPECT_EQ(flagged, kInterruptedStatus);
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(flag.load());  // the caller's to clear
  // Outside the scope the thread's flag no longer counts.
  EXPECT_NO_THROW(checkInterrupt());
  // The process-wide request on a thread with a flag of its own (not set).
  std::atomic<bool> quiet{false};
  requestInterrupt();
  EXPECT_EQ(checkOn(&quiet), kInterruptedStatus);
  EXPECT_FALSE(interruptRequested());
}
