#include "cli/blascore.h"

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
  execv("/proc/self/exe", argv);
  // Not restarted (no /proc, say): run on with the kernels the BLAS chose.
}

}  // namespace svmtarn
