// A run of the program ends up on BLAS kernels that use what the processor
// offers; a choice the user made stands.
#include "cli/blascore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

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

TEST(BlasCore, TheBlasOwnThreadsAreSettledUnlessTheUserCountedThem) {
  EXPECT_TRUE(blasThreadsToSettle(2, false));
  EXPECT_TRUE(blasThreadsToSettle(64, false));
  EXPECT_FALSE(blasThreadsToSettle(1, false));  // none to settle
  EXPECT_FALSE(blasThreadsToSettle(8, true));   // the user's count stands
}

// With the kernels chosen (no restart for them), the program loads the BLAS
// a second time, on one thread, when the BLAS started threads of its own
// (OPENBLAS_VERBOSE=2 reports each load); a count the user gave the BLAS
// keeps it to one load.
TEST(BlasCore, TheProgramRestartsOnceForTheBlasThreads) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one core: the BLAS starts no threads";
  e2e::ScratchDir dir;
  const std::string data = dir.copyFixture("train/heart_scale", "h.txt");
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return std::make_pair(v != nullptr, std::string(v ? v : ""));
  };
  const auto core = saved("OPENBLAS_CORETYPE"), openblas = saved("OPENBLAS_NUM_THREADS"),
             gotoCount = saved("GOTO_NUM_THREADS");
  ::setenv("OPENBLAS_VERBOSE", "2", 1);
  ::setenv("OPENBLAS_CORETYPE", "Prescott", 1);
  ::unsetenv("OPENBLAS_NUM_THREADS");
  ::unsetenv("GOTO_NUM_THREADS");
  const e2e::RunResult settled = e2e::runSvmtarn({"-sl", "-q", "-t", "0", "-o", "m", data}, dir.path());
  ::setenv("GOTO_NUM_THREADS", "2", 1);
  const e2e::RunResult counted = e2e::runSvmtarn({"-sl", "-q", "-t", "0", "-o", "m2", data}, dir.path());
  ::unsetenv("OPENBLAS_VERBOSE");
  auto restore = [](const char* name, const std::pair<bool, std::string>& v) {
    if (v.first)
      ::setenv(name, v.second.c_str(), 1);
    else
      ::unsetenv(name);
  };
  restore("OPENBLAS_CORETYPE", core);
  restore("OPENBLAS_NUM_THREADS", openblas);
  restore("GOTO_NUM_THREADS", gotoCount);

  ASSERT_EQ(settled.status, 0) << settled.err;
  ASSERT_EQ(counted.status, 0) << counted.err;
  auto loads = [](const std::string& err) {
    int n = 0;
    for (size_t at = err.find("Core: "); at != std::string::npos; at = err.find("Core: ", at + 1)) ++n;
    return n;
  };
  if (loads(counted.err) == 0) GTEST_SKIP() << "this BLAS does not report its loads";
  EXPECT_EQ(loads(settled.err), 2) << settled.err;
  EXPECT_EQ(loads(counted.err), 1) << counted.err;
}
