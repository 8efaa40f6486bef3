// Solver option file reader (tarn_ct_var.dat in the working directory; the
// reader takes any path).
#include "cli/optionfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::writeInput(data, size);
  fuzz::expectNoFault([&] { readOptionFile(path.c_str()); });
  return 0;
}
