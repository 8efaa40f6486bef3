// Iteration counts of training against C and the conditioning of the data,
// and the earlier start and path of the solver (restored through the option
// file) reaching the same optimum. price_small is a badly conditioned set
// (made by bench/conv_gen.py: 1,000 x 9, strongly correlated columns, a few
// extreme outliers per column, min-max scaled); price_raw is badly scaled as
// well (bench/conv_gen.py 3000 9 1 --raw: the columns keep scales over seven
// decades, labels without noise); heart_scale is well conditioned. Optima are compared through the hinge
// objective of each model, computed here from the model file and the data, and the dual bound of the other
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// The option file lines that give the earlier start and path.
const char kEarlierPath[] = "START_BOX 0\nSTEP_FRAC 0.9995\nMAX_CORR 4\nWEIGHTED_HOC 0\nCENTRING 0\n";

int itersOf(const std::string& out) {
  const size_t p = out.find("found after ");
  if (p == std::string::npos) return -1;
  return std::atoi(out.c_str() + p + 12);
}

double numberAfter(const std::string& text, const std::string& key) {
  const size_t p = text.find(key);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// Bias and weights of a linear model file.
struct LinearModel {
  double bias = 0.0;
  std::vector<double> w;
};

LinearModel readLinearModel(const std::string& path) {
  LinearModel m;
  std::ifstream f(path);
  std::string line;
  std::vector<std::string> body;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '#') body.push_back(line);
  if (body.size() < 2) return m;
  int rank = 0, k = 0;
  std::istringstream(body[0]) >> rank >> k >> m.bias;
  for (int j = 0; j < rank && 2 + j < static_cast<int>(body.size()); ++j)
    m.w.push_back(std::atof(body[2 + j].c_str()));
  return m;
}

// ½|w|² + C Σ max(0, 1 − y (w·x + b)) over an SVMlight file.
double hingeObjective(const LinearModel& m, const std::string& data, double C) {
  double obj = 0.0;
  for (double v : m.w) obj += 0.5 * v * v;
  std::ifstream f(data);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    double y = 0.0;
    if (!(in >> y)) continue;
    double v = m.bias;
    std::string tok;
    while (in >> tok) {
      const size_t colon = tok.find(':');
      const int j = std::atoi(tok.substr(0, colon).c_str()) - 1;
      if (j >= 0 && j < static_cast<int>(m.w.size())) v += m.w[j] * std::atof(tok.c_str() + colon + 1);
    }
    obj += C * std::max(0.0, 1.0 - y * v);
  }
  return obj;
}

struct Training {
  RunResult r;
  int iters = -1;
  double dual = std::nan("");
  LinearModel model;
};

Training train(const std::string& fixture, int kernel, double C, const char* optionFile) {
  ScratchDir dir;
  dir.copyFixture("train/" + fixture, "d");
  if (optionFile) dir.write("tarn_ct_var.dat", optionFile);
  char c[32];
  std::snprintf(c, sizeof c, "%g", C);
  Training run;
  run.r = e2e::runSvmtarn({"-sl", "-t", std::to_string(kernel), "-c", c, "-o", "m", "d"}, dir.path());
  run.iters = itersOf(run.r.out);
  run.dual = numberAfter(run.r.out, "Dual obj: ");
  if (kernel == 0) run.model = readLinearModel(dir.file("m"));
  return run;
}

// Two overlapping Gaussian classes in `features` dimensions (centres ±0.5 in
// every feature, unit variance, 60% positive), as bench/train_bench writes
// them: well scaled, with most points far from the other class.
std::string gaussianClasses(int points, int features, unsigned seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&rng] { return (static_cast<double>(rng() >> 11) + 0.5) * 0x1.0p-53; };
  std::ostringstream out;
  for (int i = 0; i < points; ++i) {
    const bool pos = uniform() < 0.6;
    out << (pos ? "+1" : "-1");
    for (int j = 0; j < features; ++j) {
      // Box-Muller
      const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
      out << ' ' << j + 1 << ':' << (pos ? 0.5 : -0.5) + g;
    }
    out << '\n';
  }
  return out.str();
}

// Fixture, kernel and C at the default tolerance, with the most iterations
// that training may take. On price_small the earlier start and path took 18
// iterations (linear, C = 10^3), 31 (RBF, C = 10^4), and 13 and 11 at C = 100.
// The fixed barrier targets (CENTRING 0, with the other defaults) take on
// price_small 11, 15, 8 and 8; on heart_scale 7 and 11; on price_raw
// (linear) 37, 30, 22 and 31 iterations at C = 0.01, 1, 100, 10^4, and
// (RBF) 9 and 16 at C = 100, 10^4.
struct Ceiling {
  const char* fixture;
  int kernel;
  double C;
  int ceiling;
};

const Ceiling kCeilings[] = {
    {"price_small", 0, 1e3, 11}, {"price_small", 2, 1e4, 14}, {"price_small", 0, 100, 9},
    {"price_small", 2, 100, 8},  {"heart_scale", 0, 100, 7},  {"heart_scale", 2, 100, 9},
    {"price_raw", 0, 0.01, 26},  {"price_raw", 0, 1, 27},     {"price_raw", 0, 100, 19},
    {"price_raw", 0, 1e4, 27},   {"price_raw", 2, 100, 7},    {"price_raw", 2, 1e4, 12},
};

class IterationCeiling : public testing::TestWithParam<Ceiling> {};

TEST_P(IterationCeiling, TrainingStaysUnderTheCeiling) {
  const Ceiling& k = GetParam();
  // price_raw at C = 1 takes 25, 26 or 29 iterations by the kernels' rounding.
  e2e::pinBlasKernels();
  const Training run = train(k.fixture, k.kernel, k.C, nullptr);
  ASSERT_EQ(run.r.status, 0) << run.r.out << run.r.err;
  EXPECT_GE(run.iters, 2) << run.r.out;
  EXPECT_LE(run.iters, k.ceiling) << run.r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, IterationCeiling, testing::ValuesIn(kCeilings),
                         [](const testing::TestParamInfo<Ceiling>& i) {
                           std::string c = std::to_string(i.param.C);
                           if (i.param.C < 1)
                             c = "1_" + std::to_string(static_cast<int>(1 / i.param.C));
                           else
                             c = std::to_string(static_cast<int>(i.param.C));
                           return std::string(i.param.fixture) + "_t" + std::to_string(i.param.kernel) +
                                  "_C" + c;
                         });

// Epsilon-regression (-s 3, ε = 0.1) on the same solver, C from 0.01 to 10^4:
// the real targets of regression/reg.svm and price_small's ±1 labels taken
// as targets stay within the classifier's range of iterations.
struct RegressionCeiling {
  const char* name;
  const char* fixture;  // under tests/fixtures
  int kernel;
  const char* C;
  int ceiling;
};

const RegressionCeiling kRegressionCeilings[] = {
    {"reg_t0_C1_100", "regression/reg.svm", 0, "0.01", 2},
    {"reg_t0_C1", "regression/reg.svm", 0, "1", 4},
    {"reg_t0_C100", "regression/reg.svm", 0, "100", 6},
    {"reg_t0_C10000", "regression/reg.svm", 0, "1e4", 7},
    {"reg_t2_C1_100", "regression/reg.svm", 2, "0.01", 2},
    {"reg_t2_C1", "regression/reg.svm", 2, "1", 4},
    {"reg_t2_C100", "regression/reg.svm", 2, "100", 6},
    {"reg_t2_C10000", "regression/reg.svm", 2, "1e4", 9},
    {"price_small_t0_C1_100", "train/price_small", 0, "0.01", 2},
    {"price_small_t0_C100", "train/price_small", 0, "100", 7},
    {"price_small_t2_C1_100", "train/price_small", 2, "0.01", 2},
    {"price_small_t2_C100", "train/price_small", 2, "100", 6},
    {"price_small_t0_C1", "train/price_small", 0, "1", 4},
    {"price_small_t0_C10000", "train/price_small", 0, "1e4", 9},
    {"price_small_t2_C1", "train/price_small", 2, "1", 5},
    {"price_small_t2_C10000", "train/price_small", 2, "1e4", 7},
};

class RegressionIterationCeiling : public testing::TestWithParam<RegressionCeiling> {};

TEST_P(RegressionIterationCeiling, TrainingStaysUnderTheCeiling) {
  const RegressionCeiling& k = GetParam();
  e2e::pinBlasKernels();
  ScratchDir dir;
  dir.copyFixture(k.fixture, "d");
  const RunResult r = e2e::runSvmtarn(
      {"-sl", "-s", "3", "-t", std::to_string(k.kernel), "-c", k.C, "-o", "m", "d"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GE(itersOf(r.out), 2) << r.out;
  EXPECT_LE(itersOf(r.out), k.ceiling) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, RegressionIterationCeiling, testing::ValuesIn(kRegressionCeilings),
                         [](const testing::TestParamInfo<RegressionCeiling>& i) {
                           return std::string(i.param.name);
                         });

// Linear models of the default and of the earlier start and path: each
// model's hinge objective lies within the tolerance of the other run's dual
// bound, so both are optimal to the tolerance and their optima agree.
struct Agreement {
  const char* fixture;
  double C;
};

class EarlierPath : public testing::TestWithParam<Agreement> {};

TEST_P(EarlierPath, ReachesTheSameOptimum) {
  const Agreement& k = GetParam();
  const Training now = train(k.fixture, 0, k.C, nullptr);
  const Training before = train(k.fixture, 0, k.C, kEarlierPath);
  ASSERT_EQ(now.r.status, 0) << now.r.out << now.r.err;
  ASSERT_EQ(before.r.status, 0) << before.r.out << before.r.err;
  EXPECT_NE(before.r.out.find("OPTION: Start from one shift of every variable"), std::string::npos);

  const std::string data = e2e::fixturePath("train/" + std::string(k.fixture));
  const double pNow = hingeObjective(now.model, data, k.C);
  const double pBefore = hingeObjective(before.model, data, k.C);
  const double tol = 1e-3;  // the default tolerance, relative
  for (double p : {pNow, pBefore}) {
    for (double d : {now.dual, before.dual}) {
      EXPECT_GT(p, d * (1 - 1e-9)) << "a model below a dual bound";
      EXPECT_LT(p - d, 3 * tol * std::fabs(p)) << p << " " << d;
    }
  }
  EXPECT_LT(std::fabs(pNow - pBefore), 3 * tol * std::fabs(pNow));
}

INSTANTIATE_TEST_SUITE_P(Table, EarlierPath,
                         testing::Values(Agreement{"price_small", 1e3}, Agreement{"price_small", 1},
                                         Agreement{"heart_scale", 100}, Agreement{"price_raw", 1e4},
                                         Agreement{"price_raw", 1}),
                         [](const testing::TestParamInfo<Agreement>& i) {
                           return std::string(i.param.fixture) + "_C" +
                                  std::to_string(static_cast<int>(i.param.C));
                         });

// CENTRING 3 on a well-scaled set (every start estimate within its box's
// width of the box, few support vectors): fewer iterations than CENTRING 1
// to the same optimum, each model's hinge objective within the tolerance of
// the other run's dual bound. On a badly scaled set (price_raw) and at a C
// small against the data (heart_scale, C = 0.01) it starts as CENTRING 1
// does: the same iterations and the same objectives.
TEST(WellScaledStart, TakesFewerIterationsToTheSameOptimum) {
  for (const char* C : {"1", "100"}) {
    ScratchDir dir;
    const std::string data = dir.write("g", gaussianClasses(3000, 20, 43));
    Training run[2];
    for (int k = 0; k < 2; ++k) {
      ScratchDir cwd;
      cwd.write("tarn_ct_var.dat", k == 0 ? "CENTRING 1\n" : "CENTRING 3\n");
      run[k].r = e2e::runSvmtarn({"-sl", "-t", "0", "-c", C, "-o", "m", data}, cwd.path());
      ASSERT_EQ(run[k].r.status, 0) << run[k].r.out << run[k].r.err;
      run[k].iters = itersOf(run[k].r.out);
      run[k].dual = numberAfter(run[k].r.out, "Dual obj: ");
      run[k].model = readLinearModel(cwd.file("m"));
    }
    EXPECT_LT(run[1].iters, run[0].iters) << run[1].r.out;
    const double c = std::atof(C), tol = 1e-3;
    for (const Training& a : run) {
      const double p = hingeObjective(a.model, data, c);
      for (const Training& b : run) {
        EXPECT_GT(p, b.dual * (1 - 1e-9)) << "a model below a dual bound";
        EXPECT_LT(p - b.dual, 3 * tol * std::fabs(p)) << p << " " << b.dual;
      }
    }
  }
  for (const Agreement& k : {Agreement{"price_raw", 100}, Agreement{"heart_scale", 0.01}}) {
    const Training before = train(k.fixture, 0, k.C, "CENTRING 1\n");
    const Training now = train(k.fixture, 0, k.C, "CENTRING 3\n");
    ASSERT_EQ(now.r.status, 0) << now.r.out << now.r.err;
    EXPECT_EQ(now.iters, before.iters) << k.fixture;
    EXPECT_EQ(numberAfter(now.r.out, "Primal obj: "), numberAfter(before.r.out, "Primal obj: ")) << k.fixture;
    EXPECT_EQ(now.dual, before.dual) << k.fixture;
  }
}

}  // namespace
