// Solver option file reader (tarn_ct_var.dat in the working directory).
#include "cli/optionfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::writeInput("tarn_ct_var.dat", data, size);
  fuzz::expectNoFault([] { readOptionFile("tarn_ct_var.dat"); });
  return 0;
}
