#include "cli/blascore.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "util/blaskernels.h"

namespace svmtarn {

void restartForBlasKernels(char** argv) {
  if (std::getenv("OPENBLAS_CORETYPE") != nullptr) return;
  const char* core = betterBlasCore(blasCoreInUse(), cpuFeatures());
  if (core == nullptr) return;
  // Setting the variable first also keeps a restarted program from
  // restarting again.
  if (setenv("OPENBLAS_CORETYPE", core, 1) != 0) return;
  // The program's own file by its path, not by /proc/self/exe, which would
  // rename the process "exe" (in ps, top, killall).
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  execv(path, argv);
  // Not restarted (no /proc, say): run on with the kernels the BLAS chose.
}

}  // namespace svmtarn
