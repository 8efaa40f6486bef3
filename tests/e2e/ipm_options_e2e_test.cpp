// Solver option file "tarn_ct_var.dat" and the solver's iteration log and
// termination messages, seen from the command line of a training run.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

const char kHeader[] = " Itn\tpObj\t    dObj       AlphaP\t AlphaD     relGap\txib\t  xic\n";

RunResult train(const ScratchDir& dir, const std::vector<std::string>& extra = {}) {
  const std::string data = dir.copyFixture("train/breast_cancer.train", "bc.train");
  std::vector<std::string> args = {"-sl"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(data);
  return e2e::runSvmtarn(args, dir.path());
}

// The lines printed between "Setting up options" and the solver log.
std::string optionLines(const std::string& out) {
  const std::string start = "Setting up options\n";
  const size_t a = out.find(start);
  if (a == std::string::npos) return "<no options line>";
  const size_t b = out.find(" Itn\t", a);
  return out.substr(a + start.size(), b == std::string::npos ? std::string::npos : b - a - start.size());
}

TEST(SolverOptionFile, LinesAreReportedInFileOrderAndTheSolveCompletes) {
  ScratchDir dir;
  dir.write("tarn_ct_var.dat",
            "# solver options\n"
            "WEIGHTED_HOC 20\n"
            "UNKNOWN_KEY 4\n"
            "ITER_LIMIT zero\n"
            "DEF_PDREGTH 1e-11\n"
            "SPARSE_ORD 1\n"
            "ALWAYS_HOC 1\n");
  RunResult r = train(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(optionLines(r.out),
            "OPTION: Use the weighted correctors technique with 9 steps\n"
            "OPTION: Set default PDREGTH to 1e-11\n"
            "OPTION: Set Ordering Scheme to MMD\n"
            "OPTION: Always do at least one higher-order corrector\n");
  EXPECT_NE(r.out.find(kHeader), std::string::npos);
  EXPECT_NE(r.out.find("\nOpt Sol "), std::string::npos);
}

TEST(SolverOptionFile, OnlyTheWorkingDirectoryIsSearched) {
  ScratchDir dataDir, cwd;
  dataDir.write("tarn_ct_var.dat", "WEIGHTED_HOC 2\n");
  const std::string data = dataDir.copyFixture("train/breast_cancer.train", "bc.train");
  RunResult r = e2e::runSvmtarn({"-sl", "-o", cwd.file("bc.model"), data}, cwd.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(optionLines(r.out), "");
  EXPECT_EQ(r.out.find("OPTION:"), std::string::npos);
}

TEST(SolverOptionFile, BalanceFactorBelowOneEndsTheRunWithStatusZero) {
  ScratchDir dir;
  dir.write("tarn_ct_var.dat", "WS_BALANCE_XZ 0.5\n");
  RunResult r = train(dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("OPTION: ERROR cannot accept WS_balance_xz=0.500000 < 1\n"), std::string::npos);
  EXPECT_EQ(r.out.find(" Itn\t"), std::string::npos);
  EXPECT_FALSE(e2e::fileExists(dir.file("bc.train.model")));
}

TEST(SolverLog, IterationLimitOfOneGivesOneLogLineAndTheLimitMessage) {
  ScratchDir dir;
  RunResult r = train(dir, {"-it", "1"});
  // The model is written but not optimal: status 3.
  ASSERT_EQ(r.status, 3) << r.out << r.err;
  const size_t h = r.out.find(kHeader);
  ASSERT_NE(h, std::string::npos) << r.out;
  std::istringstream rest(r.out.substr(h + sizeof kHeader - 1));
  std::string line;
  std::getline(rest, line);
  int it = 0;
  double v[7];
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf", &it, &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6]),
            8)
      << line;
  EXPECT_EQ(it, 1);
  char again[200];
  std::snprintf(again, sizeof again, "%3d %11.4e %11.4e   %5.2e  %5.2e  %9.2e %9.2e %9.2e", it, v[0], v[1],
                v[2], v[3], v[4], v[5], v[6]);
  EXPECT_EQ(line, again);
  std::getline(rest, line);
  EXPECT_EQ(line, "");
  std::getline(rest, line);
  EXPECT_EQ(line.rfind("Excess Iters Limit: (rel precision ", 0), 0u) << line;
}

}  // namespace
