#include "cli/main.h"

#include "ipm/parutil.h"

// The driver proper (options, run parameters, modes) is being built; until it
// lands the program only ends cleanly.
int svmtarnMain(int, char**) {
  std::fputs("svmtarn: driver not built yet\n", stderr);
  LeaveTARNErr(1);
}
