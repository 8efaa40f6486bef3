#include "svm/testdata.h"

#include <cstdio>

#include "ipm/parutil.h"

void testData(const char*) {
  std::fputs("Test mode is not available in this build.\n", stderr);
  LeaveTARNErr(1);
}
