#include "util/tarntime.h"

#include <sys/time.h>

namespace svmtarn {

double tarntime() {
  // Seconds since the epoch; only differences of two readings are used.
  struct timeval current = {0, 0};
  gettimeofday(&current, nullptr);
  return static_cast<double>(current.tv_sec) + static_cast<double>(current.tv_usec) * 1e-6;
}

}  // namespace svmtarn
