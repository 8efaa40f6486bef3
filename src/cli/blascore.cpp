#include "cli/blascore.h"

#include <cblas.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "util/blaskernels.h"

namespace svmtarn {

bool blasThreadsToSettle(int blasThreads, bool userSetBlasCount) {
  return blasThreads > 1 && !userSetBlasCount;
}

void restartForBlas(char** argv) {
  bool restart = false;
  // Setting the variables first also keeps a restarted program from
  // restarting again.
  if (std::getenv("OPENBLAS_CORETYPE") == nullptr) {
    const char* core = betterBlasCore(blasCoreInUse(), cpuFeatures());
    if (core != nullptr && setenv("OPENBLAS_CORETYPE", core, 1) == 0) restart = true;
  }
  const bool userCount =
      std::getenv("OPENBLAS_NUM_THREADS") != nullptr || std::getenv("GOTO_NUM_THREADS") != nullptr;
  if (blasThreadsToSettle(openblas_get_num_threads(), userCount) && setenv("GOTO_NUM_THREADS", "1", 1) == 0)
    restart = true;
  if (!restart) return;
  // The program's own file by its path, not by /proc/self/exe, which would
  // rename the process "exe" (in ps, top, killall).
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  execv(path, argv);
  // Not restarted (no /proc, say): run on as the BLAS was loaded.
}

}  // namespace svmtarn
