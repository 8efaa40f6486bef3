// Binary pair reader: the input is the label file, a NUL byte, then the raw
// bytes of the data file (no NUL: an empty data file).
#include <cstring>

#include "data/readfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const void* nul = size ? std::memchr(data, 0, size) : nullptr;
  const size_t labels = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  fuzz::writeInput("pair.lab", data, labels);
  fuzz::writeInput("pair.dat", nul ? data + labels + 1 : data, nul ? size - labels - 1 : 0);
  const std::string name = fuzz::workDir() + "/pair";
  fuzz::expectNoFault([&] {
    ReadSettings settings;
    DataSet set;
    readData(&set, name.c_str(), 0, settings);
  });
  return 0;
}
