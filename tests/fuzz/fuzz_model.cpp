// Model file reader.
#include "data/modelfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::writeInput(data, size);
  fuzz::expectNoFault([&] {
    // A new model for each input, so nothing read from one file reaches the next.
    SvmModel model;
    readModelFile(path.c_str(), &model);
  });
  return 0;
}
