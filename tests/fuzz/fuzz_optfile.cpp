// Solver option file reader (tarn_ct_var.dat in the working directory).
#include "fuzz_common.h"
#include "ipm/GlobalOpt.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::writeInput("tarn_ct_var.dat", data, size);
  fuzz::expectNoFault([] { ReadGlobalOpt(); });
  return 0;
}
