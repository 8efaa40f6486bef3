#include "ipm/tarntime.h"

#include <sys/time.h>

namespace {
// `start` is never set: readings are in effect seconds since the epoch.
struct timeval start = {0, 0};
struct timeval current = {0, 0};
}  // namespace

double tarntime() {
  gettimeofday(&current, nullptr);
  return static_cast<double>(current.tv_sec - start.tv_sec) +
         static_cast<double>(current.tv_usec - start.tv_usec) * 1e-6;
}
