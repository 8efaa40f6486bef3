#include "data/readfile.h"

#include "cli/main.h"
#include "ipm/parutil.h"

namespace {
[[noreturn]] void unavailable() {
  std::fputs("Data files are not available in this build.\n", stderr);
  LeaveTARNErr(1);
}
}  // namespace

int readData(DataSet*, const char*, int) { unavailable(); }
int readDimensions(DataSet*, const char*) { unavailable(); }
int readSparseData(DataSet*, const char*) { unavailable(); }
int readDataSVMTorchFormat(DataSet*, const char*, int) { unavailable(); }
int readDataSVMlightDenseFormat(DataSet*, const char*, int) { unavailable(); }
int readDataSvmTarnBinaryFormat(DataSet*, const char*, int) { unavailable(); }
void readDimensionsSvmTarnBinaryFormat(FILE*, const char*, int*, int*) { unavailable(); }
void convertSparseToDense(DataSet*) { unavailable(); }
void freeOriginalData(DataSet* dataset) {
  dataset->data.clear();
  dataset->target.clear();
  dataset->sparseList.clear();
}
std::string createFileName(const char* stub, int) { return stub; }
void convertData(const char*) { unavailable(); }
void recordDiag(const char*, const double*, int) { unavailable(); }
void readDiag(const char*, double*, int) { unavailable(); }
