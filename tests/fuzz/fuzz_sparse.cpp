// SVMlight / LibSVM sparse reader, then the dense conversion of what it read.
#include "data/readfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeInput("in.svm", data, size);
  fuzz::expectNoFault([&] {
    ReadSettings settings;
    settings.inputFormat = kFormatSVMlight;
    DataSet set;
    readSparseData(&set, path.c_str(), settings);
    if (!set.sparseList.empty()) convertSparseToDense(&set, settings);
  });
  return 0;
}
