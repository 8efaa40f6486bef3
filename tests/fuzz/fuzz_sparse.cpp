// SVMlight / LibSVM sparse reader, then the dense conversion of what it read.
#include "data/readfile.h"
#include "fuzz_common.h"

using namespace svmtarn;

namespace {
constexpr double kMostDenseValues = 32.0 * 1024 * 1024;  // 256 MB of doubles
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::writeInput(data, size);
  fuzz::expectNoFault([&] {
    ReadSettings settings;
    settings.inputFormat = kFormatSVMlight;
    DataSet set;
    readSparseData(&set, path.c_str(), settings);
    // A dense array the machine could hold but the fuzzer's memory limit
    // cannot (a few large indices) is the conversion's memory check's
    // business, which the end-to-end tests cover; the fuzzer converts what
    // fits in its limit.
    const double values = static_cast<double>(set.sparseList.size()) * static_cast<double>(set.sizeFeatures);
    if (!set.sparseList.empty() && values <= kMostDenseValues) convertSparseToDense(&set, settings);
  });
  return 0;
}
