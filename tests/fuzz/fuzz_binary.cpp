// Binary pair reader: the input is the label file, a NUL byte, then the raw
// bytes of the data file (no NUL: an empty data file). The reader makes the
// two names of the pair from one, so the pair is written to a directory.
#include <cstring>

#include "data/readfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::silenceOutput();
  static fuzz::ScratchDir dir({"pair.lab", "pair.dat"});
  static const std::string name = dir.dir() + "/pair";
  const void* nul = size ? std::memchr(data, 0, size) : nullptr;
  const size_t labels = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  dir.write(0, data, labels);
  dir.write(1, nul ? data + labels + 1 : data, nul ? size - labels - 1 : 0);
  fuzz::expectNoFault([&] {
    ReadSettings settings;
    DataSet set;
    readData(&set, name.c_str(), 0, settings);
  });
  return 0;
}
