// Process entry: hands the argument vector to the driver. The only place the
// process ends: a failure anywhere below arrives here as TarnError.
#include "cli/main.h"
#include "util/parutil.h"

int main(int argc, char** argv) {
  try {
    LeaveTARNErr(svmtarnMain(argc, argv));
  } catch (const TarnError& e) {
    LeaveTARNErr(e);
  }
}
