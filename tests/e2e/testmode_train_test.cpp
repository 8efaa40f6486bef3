// A model tested on its own training data reproduces the training objective
// in the recalculated objective line (same C and negative factor; for a
// kernel, full rank so that no remaining diagonal enters the training QP).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

double valueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

struct TrainCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const TrainCase& c, std::ostream* os) { *os << c.name; }

class TestModeAfterTraining : public testing::TestWithParam<TrainCase> {};

TEST_P(TestModeAfterTraining, RecalculatedObjectiveMatchesTrainingObjective) {
  e2e::ScratchDir dir;
  dir.copyFixture("kernel/heart40.svm", "h.svm");
  std::vector<std::string> train = {"-sl", "-c", "2", "-cneg", "1.5", "-e", "1e-6"};
  train.insert(train.end(), GetParam().options.begin(), GetParam().options.end());
  train.push_back("h.svm");
  e2e::RunResult t = e2e::runSvmtarn(train, dir.path());
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  const double primal = valueAfter(t.out, "Primal obj: ");
  ASSERT_TRUE(std::isfinite(primal)) << t.out;

  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "-c", "2", "-cneg", "1.5", "h.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double recalculated = valueAfter(r.out, "Recalculated objective value:\t");
  EXPECT_NEAR(recalculated, primal, 1e-4 * std::fabs(primal)) << t.out << r.out;
  EXPECT_EQ(valueAfter(r.out, "Number data points:\t"), 40);
}

// The linear kernel through the basis has rank 2 on two features: the basis
// stops after two steps, and the model file and test mode use rank 2.
TEST(TestModeAfterTraining, LoweredRankCarriesThroughModelAndTest) {
  e2e::ScratchDir dir;
  dir.write("two.svm",
            "+1 1:1 2:0.5\n-1 1:-1 2:0.2\n+1 1:0.8 2:-0.3\n-1 1:-0.6 2:-0.9\n+1 1:0.3 2:1\n"
            "-1 1:-0.2 2:-0.4\n");
  e2e::RunResult t = e2e::runSvmtarn({"-sl", "-t", "3", "-e", "1e-6", "two.svm"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("rank lowered to 2\n"), std::string::npos) << t.out;
  const std::string model = e2e::readFile(dir.file("two.svm.model"));
  EXPECT_NE(model.find("#Rank of approximation:\t2\n"), std::string::npos) << model;
  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "two.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("#w=:2\t"), std::string::npos) << r.out;
  const double primal = valueAfter(t.out, "Primal obj: ");
  EXPECT_NEAR(valueAfter(r.out, "Recalculated objective value:\t"), primal, 1e-4 * std::fabs(primal));
}

INSTANTIATE_TEST_SUITE_P(Kernels, TestModeAfterTraining,
                         testing::Values(TrainCase{"Linear", {}}, TrainCase{"RbfFullRank", {"-t", "2"}},
                                         TrainCase{"PolynomialFullRank", {"-t", "1"}}),
                         [](const testing::TestParamInfo<TrainCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
