// The process group as a program started without a launcher sees it (one
// process, every collective operation the identity) and the split of n
// points over P processes.
#include "util/comm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace svmtarn;

namespace {

TEST(Comm, OneProcessWithoutALauncher) {
  EXPECT_EQ(commSize(), 1);
  EXPECT_EQ(commRank(), 0);
  EXPECT_FALSE(commSplit());
  double v[2] = {1.5, -2.0};
  commSum(v, 2);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], -2.0);
  EXPECT_EQ(commMin(3.0), 3.0);
  EXPECT_EQ(commMax(7L), 7L);
  EXPECT_EQ(commMaxLoc(2.5, 4), (std::pair<double, long>(2.5, 4)));
  EXPECT_EQ(commExclusiveSum(9L), 0L);
  EXPECT_EQ(commGather({1.0, 2.0}), (std::vector<double>{1.0, 2.0}));
}

// The ranges of the processes follow each other, cover [0, n) and differ in
// size by at most one point, the larger ones first.
TEST(Comm, RangesSplitThePointsContiguously) {
  for (long n : {0L, 1L, 2L, 7L, 270L, 1000001L}) {
    for (int size : {1, 2, 3, 4, 16}) {
      long next = 0, smallest = n, largest = 0, previous = n + 1;
      for (int rank = 0; rank < size; ++rank) {
        const auto [first, count] = commRange(n, rank, size);
        EXPECT_EQ(first, next) << n << " points, process " << rank << " of " << size;
        EXPECT_LE(count, previous) << n << " points, process " << rank << " of " << size;
        next = first + count;
        previous = count;
        smallest = std::min(smallest, count);
        largest = std::max(largest, count);
      }
      EXPECT_EQ(next, n) << n << " points over " << size;
      EXPECT_LE(largest - smallest, 1) << n << " points over " << size;
    }
  }
}

}  // namespace
