#include "util/threads.h"

#include <cblas.h>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace svmtarn {

int setRunThreads(int n) {
  if (n < 1) n = 1;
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
