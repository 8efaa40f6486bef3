// Process entry: hands the argument vector to the driver. The only place the
// process ends: a failure anywhere below arrives here as TarnError.
#include <cstdio>
#include <new>

#include "cli/main.h"
#include "util/parutil.h"

int main(int argc, char** argv) {
  try {
    LeaveTARNErr(svmtarnMain(argc, argv));
  } catch (const TarnError& e) {
    LeaveTARNErr(e);
  } catch (const std::bad_alloc&) {
    // An allocation that no allocate-or-fail helper guarded: still a report, not an abort.
    std::fflush(stdout);
    std::fputs("Out of memory: an allocation failed.\nsvmtarn:0:allocation:12\n", stderr);
    LeaveTARNErr(-1);
  }
}
