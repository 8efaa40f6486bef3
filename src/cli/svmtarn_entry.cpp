// Process entry: hands the argument vector to the driver. The only place the
// process ends: a failure anywhere below arrives here as TarnError.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "cli/blascore.h"
#include "cli/main.h"
#include "cli/modes.h"
#include "cli/stdlog.h"
#include "util/atomicout.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"

using namespace svmtarn;

int main(int argc, char** argv) {
  // The BLAS's kernels for this processor, and the BLAS on one thread,
  // before anything else happens.
  restartForBlas(argv);
  // A pipe gets the output line by line, as a terminal does.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The library's lines go to the standard streams.
  setProcessLog(&programLog());
  // Outputs are whole or absent, even when a signal ends the run; the
  // solver's per-iteration work vectors are kept by malloc for reuse instead
  // of being handed back to the system and faulted in again.
  installOutputCleanupHandlers();
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The process group of an MPI build (one process otherwise); LeaveTARNErr ends it.
  commInit(&argc, &argv);
  // Only the first process prints its progress; failure reports of the
  // others go to their standard error (tarnFail).
  if (commRank() > 0 && !std::freopen("/dev/null", "w", stdout)) return 255;
  try {
    LeaveTARNErr(svmtarnMain(argc, argv));
  } catch (const TarnError& e) {
    // A model written but not optimal: every process ends here together.
    if (e.status() == kTrainNotOptimal && !e.leaving()) {
      std::fflush(nullptr);
      commFinish();
      std::exit(e.status());
    }
    LeaveTARNErr(e);
  } catch (const std::bad_alloc&) {
    // An allocation that no allocate-or-fail helper guarded: still a report, not an abort.
    std::fflush(stdout);
    std::fputs("Out of memory: an allocation failed.\nsvmtarn:0:allocation:12\n", stderr);
    LeaveTARNErr(-1);
  }
}
