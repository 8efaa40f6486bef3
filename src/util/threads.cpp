#include "util/threads.h"

#include <cblas.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "util/parutil.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace svmtarn {

namespace {

// A positive thread count from `text`, or 0.
int positiveCount(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < 1 || v > 4096) return 0;
  return static_cast<int>(v);
}

}  // namespace

int setRunThreads(const std::string& text) {
  int n = 0;
  if (!text.empty()) {
    n = positiveCount(text.c_str());
    if (n == 0)
      tarnFail(stderr, 1,
               "svmtarn: bad value for -omp: \"" + text + "\" (a positive number of threads, at most 4096)\n",
               false);
  } else {
    n = positiveCount(std::getenv("OMP_NUM_THREADS"));
    if (n == 0) n = positiveCount(std::getenv("OPENBLAS_NUM_THREADS"));
    if (n == 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    if (n < 1) n = 1;
  }
#ifdef _OPENMP
  omp_set_num_threads(n);
#endif
  openblas_set_num_threads(n);
  return n;
}

int runThreads() {
#ifdef _OPENMP
  return omp_get_max_threads();
#else
  return 1;
#endif
}

int threadIndex() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

}  // namespace svmtarn
