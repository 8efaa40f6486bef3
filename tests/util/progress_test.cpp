// Progress lines: when they are due, and which logs receive them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"

using namespace svmtarn;

namespace {

constexpr double kDelay = ProgressThrottle::kProgressDelay;
constexpr double kInterval = ProgressThrottle::kProgressInterval;

TEST(ProgressThrottle, NothingInTheFirstSecondThenAtMostTwoLinesASecond) {
  static_assert(kDelay >= 0.5 && kInterval >= 0.25, "at most a few lines a second, none for short steps");
  ProgressThrottle t(100.0);
  // A step that ends within its first second says nothing.
  for (double now = 100.0; now < 100.0 + kDelay; now += 0.01) EXPECT_FALSE(t.due(now)) << now;
  // Polled every 10 ms for 10 seconds: one line per interval.
  int lines = 0;
  double last = -1.0;
  for (double now = 100.0 + kDelay; now < 110.0 + kDelay; now += 0.01) {
    if (!t.due(now)) continue;
    if (last >= 0.0) {
      EXPECT_GE(now - last, kInterval - 1e-9);
    }
    last = now;
    ++lines;
  }
  EXPECT_GE(lines, static_cast<int>(10.0 / kInterval) - 1);
  EXPECT_LE(lines, static_cast<int>(10.0 / kInterval) + 1);
}

TEST(ProgressThrottle, ALongPauseGivesOneLineNotABurst) {
  ProgressThrottle t(0.0);
  EXPECT_TRUE(t.due(50.0));
  EXPECT_FALSE(t.due(50.0));
  EXPECT_FALSE(t.due(50.0 + 0.9 * kInterval));
  EXPECT_TRUE(t.due(50.0 + kInterval));
}

struct Said {
  std::vector<std::pair<LogLevel, std::string>> lines;
};

Log logInto(Said* said, bool progress) {
  Log log;
  log.sink = [said](LogLevel level, const std::string& text) { said->lines.emplace_back(level, text); };
  log.progress = progress;
  return log;
}

TEST(LogProgress, OnlyALogThatAsksGetsTheLinesAndOnlyWhenDue) {
  Said asks, silent;
  const Log wants = logInto(&asks, true);
  const Log plain = logInto(&silent, false);
  // A step that started long ago is due at once; one started now is not.
  ProgressThrottle old(progressClock() - 10.0 * kDelay);
  ProgressThrottle fresh;
  {
    LogScope scope(wants);
    logProgress(old, "Kernel basis: %d of %d columns\n", 120, 255);
    logProgress(old, "Kernel basis: %d of %d columns\n", 130, 255);  // within the interval: dropped
    logProgress(fresh, "Feature rows: %d%%\n", 40);
  }
  ProgressThrottle old2(progressClock() - 10.0 * kDelay);
  {
    LogScope scope(plain);
    logProgress(old2, "Kernel basis: %d of %d columns\n", 120, 255);
    logInfo("done\n");
  }
  ASSERT_EQ(asks.lines.size(), 1u);
  EXPECT_EQ(asks.lines[0].first, LogLevel::Progress);
  EXPECT_EQ(asks.lines[0].second, "Kernel basis: 120 of 255 columns\n");
  ASSERT_EQ(silent.lines.size(), 1u);
  EXPECT_EQ(silent.lines[0].first, LogLevel::Info);
  // A log that does not take progress leaves the throttle untouched.
  EXPECT_TRUE(old2.due(progressClock()));
}

}  // namespace
