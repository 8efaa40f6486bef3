// Pivot rules of the kernel basis through the program: -piv and -seed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// Trains a model on one fixture by running the built program, then compares the saved model files
// as text to see what the pivot options change. trainArgs fixes the kernel, the rank of 40 and the
// model path, so two runs differ only in the extra options and the output file. basisLines cuts
// the basis points off the end of a model, which lets a test tell a changed basis from a changed
// header. The parameterized suite covers option values that must stop the run before a model is
// written.
std::vector<std::string> trainArgs(const std::string& data, const std::string& model,
                                   const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-sl", "-t", "2", "-g", "0.1", "-m", "40", "-o", model};
  // The data file has to stay last, so extra options go in ahead of it.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(data);
  return args;
}

// The last `rank` lines of a model file: its basis points, as text.
std::vector<std::string> basisLines(const std::string& text, int rank) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Without this check, end() - rank would point before the first line. An empty result also fails
  // the count of 40 distinct points.
  if (static_cast<int>(lines.size()) < rank) return {};
  return std::vector<std::string>(lines.end() - rank, lines.end());
}

TEST(BasisPivot, FixedSeedRepeatsTheModelAndTheModelTests) {
  ScratchDir dir;
  const std::string data = dir.copyFixture("train/heart_scale");
  const std::string a = dir.file("a.model"), b = dir.file("b.model"), c = dir.file("c.model");
  const std::string greedy = dir.file("greedy.model");
  ASSERT_EQ(e2e::runSvmtarn(trainArgs(data, a, {"-piv", "1", "-seed", "3"}), dir.path()).status, 0);
  ASSERT_EQ(e2e::runSvmtarn(trainArgs(data, b, {"-piv", "1", "-seed", "3"}), dir.path()).status, 0);
  ASSERT_EQ(e2e::runSvmtarn(trainArgs(data, c, {"-piv", "1", "-seed", "4"}), dir.path()).status, 0);
  const RunResult g = e2e::runSvmtarn(trainArgs(data, greedy, {}), dir.path());
  ASSERT_EQ(g.status, 0);
  const std::string textA = e2e::readFile(a);
  EXPECT_EQ(textA, e2e::readFile(b));
  EXPECT_NE(textA, e2e::readFile(c));
  // Compares the basis alone: a difference elsewhere in the model would not show that other pivots
  // were drawn.
  EXPECT_NE(basisLines(textA, 40), basisLines(e2e::readFile(greedy), 40));

  // No point enters the basis twice.
  const std::vector<std::string> pts = basisLines(textA, 40);
  // A set drops repeated lines, so a point picked twice would leave at most 39.
  EXPECT_EQ(std::set<std::string>(pts.begin(), pts.end()).size(), 40u);

  // In test mode -o names the model to read, and neither kernel type nor gamma is passed again.
  const RunResult t = e2e::runSvmtarn({"-sl", "-test", "-o", a, data}, dir.path());
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("ccuracy"), std::string::npos) << t.out;
}

TEST(BasisPivot, ExplicitGreedyRuleIsTheDefault) {
  ScratchDir dir;
  const std::string data = dir.copyFixture("train/heart_scale");
  const std::string a = dir.file("a.model"), b = dir.file("b.model");
  ASSERT_EQ(e2e::runSvmtarn(trainArgs(data, a, {}), dir.path()).status, 0);
  // The seed is set too, to show that it has no effect on the greedy rule.
  ASSERT_EQ(e2e::runSvmtarn(trainArgs(data, b, {"-piv", "0", "-seed", "9"}), dir.path()).status, 0);
  EXPECT_EQ(e2e::readFile(a), e2e::readFile(b));
}

struct BadValue {
  const char* option;
  const char* value;
};

class BasisPivotBadValue : public testing::TestWithParam<BadValue> {};

TEST_P(BasisPivotBadValue, RefusedWithStatusOne) {
  const BadValue bv = GetParam();
  ScratchDir dir;
  const std::string data = dir.copyFixture("train/heart_scale");
  const RunResult r =
      e2e::runSvmtarn(trainArgs(data, dir.file("x.model"), {bv.option, bv.value}), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(std::string("bad value for ") + bv.option), std::string::npos) << r.err;
  EXPECT_FALSE(e2e::fileExists(dir.file("x.model")));
}

// The last seed has 20 digits and exceeds the largest unsigned 64-bit integer,
// 18446744073709551615, so it checks overflow rather than syntax.
INSTANTIATE_TEST_SUITE_P(Values, BasisPivotBadValue,
                         testing::Values(BadValue{"-piv", "2"}, BadValue{"-piv", "x"}, BadValue{"-piv", "-1"},
                                         BadValue{"-seed", "-1"}, BadValue{"-seed", "1.5"},
                                         BadValue{"-seed", "99999999999999999999"}));

}  // namespace
