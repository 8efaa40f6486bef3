// A run of the program ends up on BLAS kernels that use what the processor
// offers; a choice the user made stands.
#include "cli/blascore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../e2e/harness.h"
#include "util/blaskernels.h"

using namespace svmtarn;

// With the choice left to the program, the kernels the BLAS reports last (it
// reports on every load when OPENBLAS_VERBOSE is 2) are never an older
// fallback on this processor; a choice the user made stands.
TEST(BlasCore, TheProgramRunsOnKernelsForThisProcessor) {
  e2e::ScratchDir dir;
  const std::string data = dir.copyFixture("train/heart_scale", "h.txt");
  const char* saved = std::getenv("OPENBLAS_CORETYPE");
  const std::string savedValue = saved ? saved : "";
  ::setenv("OPENBLAS_VERBOSE", "2", 1);
  auto lastCore = [&](const e2e::RunResult& r) {
    const size_t at = r.err.rfind("Core: ");
    if (at == std::string::npos) return std::string();
    const size_t end = r.err.find_first_of("\r\n", at);
    return r.err.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
  };
  ::unsetenv("OPENBLAS_CORETYPE");
  const e2e::RunResult chosen = e2e::runSvmtarn({"-sl", "-q", "-t", "2", "-o", "m", data}, dir.path());
  ::setenv("OPENBLAS_CORETYPE", "Prescott", 1);
  const e2e::RunResult forced = e2e::runSvmtarn({"-sl", "-q", "-t", "2", "-o", "m2", data}, dir.path());
  ::unsetenv("OPENBLAS_VERBOSE");
  if (saved)
    ::setenv("OPENBLAS_CORETYPE", savedValue.c_str(), 1);
  else
    ::unsetenv("OPENBLAS_CORETYPE");

  ASSERT_EQ(chosen.status, 0) << chosen.err;
  ASSERT_EQ(forced.status, 0) << forced.err;
  const std::string core = lastCore(chosen);
  if (core.empty()) GTEST_SKIP() << "this BLAS does not report its kernels";
  EXPECT_EQ(betterBlasCore(core.c_str(), cpuFeatures()), nullptr) << "runs on " << core;
  EXPECT_EQ(lastCore(forced), "Prescott");
}
