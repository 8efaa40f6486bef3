#include "svm/traindata.h"

#include <cstdio>

#include "ipm/parutil.h"

void trainData(const char*) {
  std::fputs("Training mode is not available in this build.\n", stderr);
  LeaveTARNErr(1);
}
