// SVMlight reader of the dense form (-sld).
#include "data/readfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

// Writes the input bytes to a file and reads them back as dense SVMlight, with settings and data
// set built anew each call.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::writeInput(data, size);
  fuzz::expectNoFault([&] {
    ReadSettings settings;
    settings.inputFormat = kFormatSVMlightDense;
    DataSet set;
    readData(&set, path.c_str(), 0, settings);
  });
  return 0;
}
