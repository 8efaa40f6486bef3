// Solver option file "tarn_ct_var.dat" and the solver's iteration log and
// termination messages, seen from the command line of a training run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
            "DEF_PDREGTH 1e-11\n"
            "MAX_CORR 6\n"
            "ALWAYS_HOC 1\n");
  RunResult r = train(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(optionLines(r.out),
            "OPTION: Use the weighted correctors technique with 9 steps\n"
            "OPTION: Set default PDREGTH to 1e-11\n"
            "OPTION: At most 6 corrector passes per iteration\n"
            "OPTION: Always do at least one higher-order corrector\n");
  EXPECT_NE(r.out.find(kHeader), std::string::npos);
  EXPECT_NE(r.out.find("\nOpt Sol "), std::string::npos);
}

// Every barrier-target rule is announced and trains to an optimal model (the
// certificate of the stop is below the tolerance, and the dual bound lies
// below the primal objective); a value outside 0, 1, 2, 3 refuses training.
TEST(SolverOptionFile, EachCentringRuleIsAnnouncedAndOptimal) {
  const struct {
    const char* line;
    const char* announced;
  } kRules[] = {
      {"CENTRING 0\n", "OPTION: Fixed barrier targets\n"},
      {"CENTRING 1\n", "OPTION: Barrier targets from the affine-scaling step\n"},
      {"CENTRING 2\n",
       "OPTION: Barrier targets from the affine-scaling step, start scaled with the bounds\n"},
      {"CENTRING 3\n",
       "OPTION: Barrier targets from the affine-scaling step, start chosen by the scaling of the "
       "estimates\n"},
  };
  for (const auto& k : kRules) {
    ScratchDir dir;
    dir.write("tarn_ct_var.dat", k.line);
    RunResult r = train(dir, {"-c", "100"});
    ASSERT_EQ(r.status, 0) << k.line << r.out << r.err;
    EXPECT_EQ(optionLines(r.out), k.announced);
    const size_t p = r.out.find("Primal obj: "), d = r.out.find("Dual obj: ");
    ASSERT_NE(p, std::string::npos) << r.out;
    ASSERT_NE(d, std::string::npos) << r.out;
    const double primal = std::atof(r.out.c_str() + p + 12), dual = std::atof(r.out.c_str() + d + 10);
    EXPECT_LE(dual, primal) << k.line;
    EXPECT_LT(primal - dual, 1e-3 * std::max(1.0, std::fabs(primal))) << k.line;
  }
  ScratchDir dir;
  dir.write("tarn_ct_var.dat", "CENTRING 4\n");
  RunResult r = train(dir);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("bad value for CENTRING on line 1 of tarn_ct_var.dat: \"4\" (0, 1, 2 or 3)"),
            std::string::npos)
      << r.err;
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

// An announced value is the value used: the file's ITER_LIMIT limits the
// solve unless the command line gives -it, which then replaces it silently.
TEST(SolverOptionFile, IterationLimitOfTheFileIsTheOneUsedUnlessTheCommandLineGivesOne) {
  ScratchDir dir;
  dir.write("tarn_ct_var.dat", "ITER_LIMIT 2\n");
  RunResult limited = train(dir);
  EXPECT_EQ(limited.status, 3) << limited.out << limited.err;
  EXPECT_NE(limited.out.find("OPTION: Set Iteration Limit to 2\n"), std::string::npos);
  EXPECT_NE(limited.out.find("Excess Iters Limit"), std::string::npos);
  // Two steps: rows 1 and 2, then the row of the point the limit stopped at,
  // from which no step was taken.
  const size_t third = limited.out.find("\n  3 ");
  ASSERT_NE(third, std::string::npos) << limited.out;
  const std::string row = limited.out.substr(third + 1, limited.out.find('\n', third + 1) - third - 1);
  EXPECT_NE(row.find("          -         -   "), std::string::npos) << row;
  EXPECT_EQ(limited.out.find("\n  4 "), std::string::npos) << limited.out;
  for (const std::vector<std::string>& it : {std::vector<std::string>{"-it", "50"}, {"-IT=50"}}) {
    RunResult given = train(dir, it);
    EXPECT_EQ(given.status, 0) << given.out << given.err;
    EXPECT_EQ(given.out.find("OPTION:"), std::string::npos);
    EXPECT_NE(given.out.find("\n  3 "), std::string::npos) << given.out;
  }
}

// A keyword's line with a value the keyword does not take refuses training
// before the data are read; a test run does not read the file.
TEST(SolverOptionFile, ABadValueRefusesTrainingButNotATestRun) {
  ScratchDir dir;
  dir.write("tarn_ct_var.dat", "# tuning\nMAX_CORR 2.5\n");
  RunResult refused = train(dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(
      refused.err,
      "svmtarn: bad value for MAX_CORR on line 2 of tarn_ct_var.dat: \"2.5\" (an integer of at least 1; "
      "above 20 counts as 20)\n");
  EXPECT_FALSE(e2e::fileExists(dir.file("bc.train.model")));
  ScratchDir plain;
  ASSERT_EQ(train(plain).status, 0);
  const std::string model = plain.file("bc.train.model");
  RunResult tested = e2e::runSvmtarn({"-sl", "-test", "-o", model, dir.file("bc.train")}, dir.path());
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("Accuracy:"), std::string::npos) << tested.out;
}

// Keywords of features the solver does not have are not options: a run with
// them trains as without them.
TEST(SolverOptionFile, KeywordsWithoutAnEffectChangeNothing) {
  ScratchDir plain, dir;
  dir.write("tarn_ct_var.dat", "WS_BALANCE_XZ 0.5\nWS_DO 1\nPRTLEV 3\n");
  RunResult a = train(plain), b = train(dir);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_EQ(b.out.find("OPTION:"), std::string::npos);
  // The same model, but for the first line that names the data file.
  auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
  EXPECT_EQ(body(e2e::readFile(plain.file("bc.train.model"))),
            body(e2e::readFile(dir.file("bc.train.model"))));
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
  // The row of the point the limit stopped at: no step from it.
  std::getline(rest, line);
  EXPECT_EQ(std::sscanf(line.c_str(), "%d", &it), 1) << line;
  EXPECT_EQ(it, 2);
  EXPECT_NE(line.find("   -    "), std::string::npos) << line;
  // Then the note on the objectives' sign, and the limit's message.
  std::getline(rest, line);
  EXPECT_EQ(line.rfind("(pObj and dObj ", 0), 0u) << line;
  std::getline(rest, line);
  EXPECT_EQ(line, "");
  std::getline(rest, line);
  EXPECT_EQ(line.rfind("Excess Iters Limit: (rel precision ", 0), 0u) << line;
}

}  // namespace
