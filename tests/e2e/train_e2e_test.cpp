// Training end to end: every kernel on every input format, the training
// options, and the refusal of data that cannot give a sound model. Results
// are checked against facts computed here or by the test mode on the training
// data, never against numbers printed once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// The number that follows `key` in `text`; NaN when the key is missing.
double numberAfter(const std::string& text, const std::string& key) {
  // Searches for the first occurrence of the key. strtod skips leading blanks, stops at the first
  // character that is not part of a number and yields 0 when none follows, so a key that is
  // present without a number reads as 0, not NaN.
  const size_t p = text.find(key);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

// The NaN defaults matter: comparisons with NaN are false, so a line missing from the output makes
// the checks on that value fail instead of passing on a zero.
struct Objectives {
  double primal = std::nan("");
  double dual = std::nan("");
  double precision = std::nan("");
};

Objectives objectivesOf(const std::string& out) {
  Objectives o;
  o.primal = numberAfter(out, "Primal obj: ");
  o.dual = numberAfter(out, "Dual obj: ");
  o.precision = numberAfter(out, "Precision: ");
  return o;
}

// A model file: rank, bias and weights (lines 8 onward of the file).
struct ModelFile {
  // The values -1 mark a file that was missing or had fewer than two content lines; a caller can
  // tell this from a model of rank 0.
  int rank = -1;
  int features = -1;
  int kernel = -1;
  double w0 = 0.0;
  std::vector<double> w;
  int basisLines = 0;
};

// Drops empty lines and lines starting with '#', then reads by position: the first remaining line
// holds the rank and, as third field, the bias; the second holds the feature count and the kernel
// type; then come one weight per rank and the basis lines. For example "2 2 0.5", "2 0 2 1", "1",
// "-2" gives rank 2, w0 0.5, w = (1, -2) and 4 - 2 - 2 = 0 basis lines.
ModelFile readModel(const std::string& path) {
  ModelFile m;
  std::ifstream f(path);
  std::string line;
  std::vector<std::string> body;
  while (std::getline(f, line)) {
    if (!line.empty() && line[0] != '#') body.push_back(line);
  }
  // A file that cannot be opened also ends here, because the first getline fails and body stays
  // empty.
  if (body.size() < 2) return m;
  int k = 0;
  std::istringstream(body[0]) >> m.rank >> k >> m.w0;
  int degree = 0;
  std::istringstream(body[1]) >> m.features >> m.kernel >> degree;
  // Bounded by the lines present as well as by the rank, so a file cut short gives fewer weights
  // than its rank instead of a read past the end of body.
  for (int j = 0; j < m.rank && 2 + j < static_cast<int>(body.size()); ++j)
    m.w.push_back(std::atof(body[2 + j].c_str()));
  // Whatever is left after the two header lines and the weights; negative when the file has fewer
  // weight lines than its rank.
  m.basisLines = static_cast<int>(body.size()) - 2 - m.rank;
  return m;
}

// Points of an SVMlight text file (sparse or dense).
struct Points {
  std::vector<double> labels;
  std::vector<std::vector<double>> x;
};

// Gives each row exactly `features` entries. Indices in the file start at 1, and features not
// listed stay 0: with features = 2, the line "+1 1:1 3:5" becomes label 1 and row (1, 0).
Points readSvmlight(const std::string& path, int features) {
  Points p;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    double y;
    // Reading ends at the first line that does not begin with a number, a blank line included;
    // points after it are not returned.
    if (!(in >> y)) break;
    std::vector<double> row(features, 0.0);
    std::string tok;
    while (in >> tok) {
      const size_t colon = tok.find(':');
      if (colon == std::string::npos) break;
      const int idx = std::atoi(tok.substr(0, colon).c_str());
      // The range check keeps index 0 and indices past the requested width from writing outside
      // the row.
      if (idx >= 1 && idx <= features) row[idx - 1] = std::atof(tok.c_str() + colon + 1);
    }
    p.labels.push_back(y);
    p.x.push_back(row);
  }
  return p;
}

// ½|w|² + C Σ hinge of a linear model on the first `count` points.
double linearHingeObjective(const ModelFile& m, const Points& p, double C, double cneg, size_t count) {
  double obj = 0.0;
  // The bias w0 is not part of the squared norm; it enters only through the decision values.
  for (double v : m.w) obj += 0.5 * v * v;
  for (size_t i = 0; i < count && i < p.labels.size(); ++i) {
    double f = m.w0;
    // Needs rows at least as wide as the weight vector. Callers get this by passing the model's
    // own feature count to readSvmlight.
    for (size_t j = 0; j < m.w.size(); ++j) f += m.w[j] * p.x[i][j];
    const double y = p.labels[i];
    // The negative factor multiplies C, it does not replace it: with C = 0.5 and cneg = 2 a
    // negative point weighs 1 and a positive one 0.5. The hinge below takes y as the factor
    // itself, so labels must be +1 or -1.
    const double Ci = y < 0 ? C * cneg : C;
    obj += Ci * std::max(0.0, 1.0 - y * f);
  }
  return obj;
}

struct Format {
  const char* name;
  // Empty for the binary format; prepare and the test below use the emptiness to recognise it.
  std::vector<std::string> flags;  // input format options
  const char* fixture;             // file under tests/fixtures/train
  // Compared with the point count printed by test mode and with the number of predictions, and
  // used as the upper bound of the rank.
  int points;
};

// Test parameters index this array, so its length must agree with the first Range of the
// instantiation below.
const Format kFormats[] = {
    {"sparse", {"-sl"}, "heart_scale", 270},
    {"dense", {"-sld"}, "breast_cancer.train", 398},
    {"svmtorch", {"-st"}, "breast_cancer.torch.train", 398},
    {"binary", {}, "breast_cancer.train", 398},
};

// Copies the fixture into the scratch directory; for the binary format it is
// converted first. Returns the data file name to hand to the program.
std::string prepare(const ScratchDir& dir, const Format& fmt) {
  const std::string file = dir.copyFixture(std::string("train/") + fmt.fixture);
  if (fmt.flags.empty()) {
    RunResult conv = e2e::runSvmtarn({"-sld", "-convert", fmt.fixture}, dir.path());
    // EXPECT and not ASSERT: the fatal gtest macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(conv.status, 0) << conv.out << conv.err;
  }
  return fmt.fixture;
}

// Takes the first list by value, so extending a format's flags leaves the shared table unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tuple holds an index into kFormats and the number passed to -t.
class TrainEveryFormatAndKernel : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(TrainEveryFormatAndKernel, TrainsTestsAndReproducesItsObjective) {
  const Format& fmt = kFormats[std::get<0>(GetParam())];
  const int kernel = std::get<1>(GetParam());
  ScratchDir dir;
  const std::string data = prepare(dir, fmt);
  // A rank of at least the number of points makes every kernel exact (no
  // remaining diagonal), so the test mode's hinge objective on the training
  // data is the primal objective of the solve.
  const std::vector<std::string> opts =
      concat(fmt.flags, {"-t", std::to_string(kernel), "-m", "400", "-e", "1e-7", "-o", "trained.model"});
  RunResult train = e2e::runSvmtarn(concat(opts, {data}), dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  ASSERT_EQ(train.signal, 0);
  EXPECT_NE(train.out.find("Data loaded. Starting timing for solve here."), std::string::npos);
  EXPECT_NE(train.out.find("Opt Sol"), std::string::npos) << train.out;
  const Objectives obj = objectivesOf(train.out);
  ASSERT_TRUE(std::isfinite(obj.primal)) << train.out;
  // Same bound as the -e option above.
  EXPECT_LT(obj.precision, 1e-7);
  // By weak duality the primal of a minimisation cannot lie below its dual; the 1e-9 allows for
  // rounding.
  EXPECT_GE(obj.primal, obj.dual - 1e-9);
  // The factor 1 + |dual| makes the tolerance relative for large objectives and keeps it from
  // vanishing near zero.
  EXPECT_NEAR(obj.primal, obj.dual, 1e-6 * (1 + std::fabs(obj.dual)));

  const ModelFile model = readModel(dir.file("trained.model"));
  EXPECT_EQ(model.kernel, kernel);
  // A linear model stores one weight per feature and no basis points; the other kernels store one
  // weight for each basis point.
  if (kernel == 0) {
    EXPECT_EQ(model.basisLines, 0);
    EXPECT_EQ(model.rank, model.features);
  } else {
    EXPECT_EQ(model.basisLines, model.rank);
    // The requested 400 exceeds the number of points, 270 or 398, so the rank has to be cut to
    // what the data can supply.
    EXPECT_LE(model.rank, fmt.points);
  }

  // Neither run sets -c or -cneg, so both objectives use the default penalties and can be
  // compared.
  RunResult test = e2e::runSvmtarn(
      concat(fmt.flags, {"-test", "-o", "trained.model", "-to", "pred.txt", data}), dir.path());
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const double recalculated = numberAfter(test.out, "Recalculated objective value:\t");
  EXPECT_NEAR(recalculated, obj.primal, 1e-5 * (1 + std::fabs(obj.primal))) << test.out;
  EXPECT_EQ(numberAfter(test.out, "Number data points:\t"), fmt.points);
  // The key must repeat the padding blanks and the tab exactly; otherwise the result is NaN and
  // the check below fails.
  const double accuracy = numberAfter(test.out, "Accuracy:            \t");
  EXPECT_GT(accuracy, 0.8) << test.out;

  // One decision value per point; their signs give the reported accuracy.
  std::istringstream preds(e2e::readFile(dir.file("pred.txt")));
  std::vector<double> f;
  for (double v; preds >> v;) f.push_back(v);
  // Fatal, because f is indexed by point further down.
  ASSERT_EQ(f.size(), static_cast<size_t>(fmt.points));
  // Leaves the sparse and dense formats: readSvmlight expects the label first and index:value
  // pairs, which the -st text does not have, and binary input has empty flags.
  if (kernel == 0 && fmt.flags != std::vector<std::string>{"-st"} && !fmt.flags.empty()) {
    // Linear model on SVMlight text: decision values and hinge objective
    // recomputed here from the model file and the data.
    const Points pts = readSvmlight(dir.file(data), model.features);
    EXPECT_NEAR(linearHingeObjective(model, pts, 1.0, 1.0, pts.labels.size()), obj.primal,
                1e-5 * (1 + std::fabs(obj.primal)));
    int wrong = 0;
    for (size_t i = 0; i < pts.labels.size(); ++i) {
      double v = model.w0;
      for (size_t j = 0; j < model.w.size(); ++j) v += model.w[j] * pts.x[i][j];
      EXPECT_NEAR(f[i], v, 1e-4 * (1 + std::fabs(v)));
      // A decision value of 0 counts as positive, as in test mode: label -1 with v = 0 is wrong,
      // label +1 with v = 0 is right.
      if ((v < 0) != (pts.labels[i] < 0)) ++wrong;
    }
    // The accuracy is printed with six decimals, so rounding alone can shift it by up to 5e-7.
    EXPECT_NEAR(accuracy, 1.0 - static_cast<double>(wrong) / fmt.points, 1e-6);
  }
}

// Range excludes its end, so this runs 4 formats times 4 kernels, 16 cases.
INSTANTIATE_TEST_SUITE_P(Train, TrainEveryFormatAndKernel,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Range(0, 4)),
                         [](const auto& info) {
                           // gtest needs unique names of letters, digits and underscores, such as
                           // sparse_kernel0.
                           return std::string(kFormats[std::get<0>(info.param)].name) + "_kernel" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The margins require 2w + b >= 1 and b <= -1, so w >= 1 and ½w² is least at w = 1, b = -1. Both
// multipliers are then ½, well under C = 10, so the penalty does not bind and the hinge part is 0.
TEST(TrainHandSolved, WidestMarginOfTwoPoints) {
  // Points 2 (+1) and 0 (-1): f(x) = x - 1, objective ½.
  ScratchDir dir;
  dir.write("two.txt", "+1 1:2\n-1 1:0\n");
  RunResult r = e2e::runSvmtarn({"-sld", "-c", "10", "-e", "1e-10", "two.txt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Without -o the model takes the data file's name with ".model" appended.
  const ModelFile m = readModel(dir.file("two.txt.model"));
  ASSERT_EQ(m.rank, 1);
  EXPECT_NEAR(m.w[0], 1.0, 1e-6);
  EXPECT_NEAR(m.w0, -1.0, 1e-6);
  EXPECT_NEAR(objectivesOf(r.out).primal, 0.5, 1e-6);
}

TEST(TrainOptions, PenaltyAndNegativeFactorEnterTheObjective) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  RunResult train =
      e2e::runSvmtarn({"-sl", "-c", "0.5", "-cneg", "2", "-e", "1e-8", "heart_scale"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  EXPECT_NE(train.out.find("Balancing negative labelled data using 2\n"), std::string::npos);
  const Objectives obj = objectivesOf(train.out);
  const ModelFile model = readModel(dir.file("heart_scale.model"));
  const Points pts = readSvmlight(dir.file("heart_scale"), model.features);
  EXPECT_NEAR(linearHingeObjective(model, pts, 0.5, 2.0, pts.labels.size()), obj.primal,
              1e-6 * (1 + std::fabs(obj.primal)));
  // Test mode computes with the penalties on its own command line, so -c and -cneg must repeat the
  // training values for the objectives to agree.
  RunResult test = e2e::runSvmtarn({"-sl", "-c", "0.5", "-cneg", "2", "-test", "heart_scale"}, dir.path());
  ASSERT_EQ(test.status, 0) << test.err;
  EXPECT_NEAR(numberAfter(test.out, "Recalculated objective value:\t"), obj.primal,
              1e-6 * (1 + std::fabs(obj.primal)));

  // Without balancing no line is printed.
  RunResult plain = e2e::runSvmtarn({"-sl", "heart_scale"}, dir.path());
  // This run has no -o and replaces heart_scale.model, so it has to come after the checks on the
  // balanced model.
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("Balancing"), std::string::npos);
}

TEST(TrainOptions, IterationLimitStillWritesTheModel) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  RunResult train = e2e::runSvmtarn({"-sl", "-it", "2", "heart_scale"}, dir.path());
  // Stopping at the limit has its own status, 3, apart from 0 for an optimal model and 255 for a
  // refusal.
  ASSERT_EQ(train.status, 3) << train.out << train.err;
  EXPECT_NE(train.out.find("Excess Iters Limit"), std::string::npos) << train.out;
  EXPECT_NE(
      train.err.find("Warning: the model is not optimal: the solver stopped at the iteration limit (2)"),
      std::string::npos)
      << train.err;
  const ModelFile model = readModel(dir.file("heart_scale.model"));
  EXPECT_EQ(model.rank, 13);
  for (double v : model.w) EXPECT_TRUE(std::isfinite(v));
}

TEST(TrainOptions, PointLimitAndSizedData) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  RunResult train = e2e::runSvmtarn({"-sl", "-n", "100", "-e", "1e-8", "heart_scale"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const Objectives obj = objectivesOf(train.out);
  const ModelFile model = readModel(dir.file("heart_scale.model"));
  const Points pts = readSvmlight(dir.file("heart_scale"), model.features);
  // The file still holds all its points while training saw the first 100, hence the count.
  EXPECT_NEAR(linearHingeObjective(model, pts, 1.0, 1.0, 100), obj.primal,
              1e-6 * (1 + std::fabs(obj.primal)));

  // -sized takes the sizes from -n and -m: 20 features, of which 13 are used.
  RunResult sized = e2e::runSvmtarn(
      {"-sl", "-sized", "-n", "150", "-m", "20", "-e", "1e-8", "-o", "sized.model", "heart_scale"},
      dir.path());
  ASSERT_EQ(sized.status, 0) << sized.out << sized.err;
  const ModelFile sm = readModel(dir.file("sized.model"));
  EXPECT_EQ(sm.features, 20);
  // Fatal, since the loop below reads weights up to index 19.
  ASSERT_EQ(sm.rank, 20);
  // Features 14 to 20 do not occur in the data, so their weights affect only the norm, and the
  // minimum puts them at 0.
  for (int j = 13; j < 20; ++j) EXPECT_NEAR(sm.w[j], 0.0, 1e-6);
  // Repeats the sizes so that the data has the model's 20 features and the sum runs over the same
  // 150 points.
  RunResult test = e2e::runSvmtarn(
      {"-sl", "-sized", "-n", "150", "-m", "20", "-test", "-o", "sized.model", "heart_scale"}, dir.path());
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_NEAR(numberAfter(test.out, "Recalculated objective value:\t"), objectivesOf(sized.out).primal,
              1e-4 * (1 + std::fabs(objectivesOf(sized.out).primal)));
}

TEST(TrainOptions, DefaultRankKernelBoundsTheHingeObjective) {
  // With fewer basis points than data points the QP keeps a remaining
  // diagonal; the hinge objective of the model then lies above the printed
  // primal objective, which lies above the dual.
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  RunResult train = e2e::runSvmtarn({"-sl", "-t", "2", "-m", "40", "heart_scale"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ModelFile model = readModel(dir.file("heart_scale.model"));
  EXPECT_EQ(model.rank, 40);
  const Objectives obj = objectivesOf(train.out);
  RunResult test = e2e::runSvmtarn({"-sl", "-test", "heart_scale"}, dir.path());
  ASSERT_EQ(test.status, 0);
  // The run uses the default stopping precision, so a small shortfall is allowed: for a primal of
  // 100 the hinge objective must reach 99.9.
  EXPECT_GE(numberAfter(test.out, "Recalculated objective value:\t"), obj.primal * (1 - 1e-3));
  EXPECT_GE(obj.primal, obj.dual - 1e-9);
}

TEST(TrainOutput, TimingsLineAddsUp) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  RunResult train = e2e::runSvmtarn({"-sl", "-t", "2", "heart_scale"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const size_t p = train.out.find("Timings:\tSetting basis: ");
  ASSERT_NE(p, std::string::npos);
  // Cut down to this one line so that the keys cannot match text elsewhere in the output.
  const std::string line = train.out.substr(p, train.out.find('\n', p) - p);
  const double basis = numberAfter(line, "Setting basis: ");
  const double reading = numberAfter(line, "Reading data: ");
  const double training = numberAfter(line, "Training: ");
  const double wall = numberAfter(line, " Wall-clock: ");
  // The tolerance absorbs the rounding of the printed times; a missing entry is NaN and fails the
  // check.
  EXPECT_NEAR(basis + reading + training, wall, 1e-4 * (1 + wall));
  EXPECT_NE(train.out.find("Writing to file: heart_scale.model\n"), std::string::npos);
}

TEST(TrainRefusals, OneClassAndNonFiniteValues) {
  ScratchDir dir;
  const struct {
    std::vector<std::string> flags;
    const char* content;
    const char* message;
  } cases[] = {
      {{"-sl"}, "+1 1:1\n+1 1:2\n+1 1:3\n", "both classes"},
      {{"-sl", "-t", "2"}, "-1 1:1\n-1 1:2\n", "both classes"},
      {{"-sl"}, "2 1:1\n2 1:2\n", "at least two classes"},
      {{"-sl", "-t", "2"}, "0 1:1\n0 1:2\n", "at least two classes"},
      {{"-sld"}, "+1 1:1 2:nan\n-1 1:2 2:1\n", "not a finite number"},
      {{"-sl", "-t", "1"}, "+1 1:1\n-1 1:inf\n", "not a finite number"},
      {{"-sl"}, "\n\n", "No data points"},
      {{"-sl", "-t", "2"}, "\n\n", "No data points"},
  };
  // The message depends on the labels: data with only +1 or only -1 is told about both classes, a
  // single other label such as 2 or 0 about at least two classes.
  for (const auto& c : cases) {
    dir.write("bad.txt", c.content);
    RunResult r = e2e::runSvmtarn(concat(c.flags, {"bad.txt"}), dir.path());
    EXPECT_EQ(r.status, 255) << c.content << r.out << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one file name in one directory, so a model left by any of them would also
    // show up in those that follow.
    EXPECT_FALSE(e2e::fileExists(dir.file("bad.txt.model")));
  }
}

// With all features zero the decision value of a linear model is just the bias. Either outcome is
// accepted for each kernel: a finite model with no NaN printed, or status 255 with a message.
TEST(TrainRefusals, AllZeroFeaturesGiveAWellDefinedModelOrAClearFailure) {
  ScratchDir dir;
  dir.write("zero.txt", "+1 1:0 2:0\n-1 1:0 2:0\n+1 1:0 2:0\n+1 1:0 2:0\n");
  for (const char* kernel : {"0", "1", "2", "3"}) {
    RunResult r = e2e::runSvmtarn({"-sld", "-t", kernel, "zero.txt"}, dir.path());
    ASSERT_EQ(r.signal, 0) << kernel;
    if (r.status == 0) {
      const ModelFile m = readModel(dir.file("zero.txt.model"));
      // Also shows that a model file was written, since readModel leaves the rank at -1 without
      // one.
      ASSERT_GE(m.rank, 0);
      EXPECT_TRUE(std::isfinite(m.w0)) << kernel;
      for (double v : m.w) EXPECT_TRUE(std::isfinite(v)) << kernel;
      EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 255) << kernel << r.out << r.err;
      EXPECT_FALSE(r.err.empty());
    }
    // Otherwise the next kernel could be judged by the model of the previous one.
    std::remove(dir.file("zero.txt.model").c_str());
  }
}

TEST(TrainSparseNonlinear, WritesAModelThatTestModeReads) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale");
  // Under another name the default model name would differ too, so both runs name the model with
  // -o.
  dir.copyFixture("train/heart_scale", "heart_scale.test");
  RunResult train = e2e::runSvmtarn({"-sl", "-t", "2", "-o", "rbf.model", "heart_scale"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const ModelFile m = readModel(dir.file("rbf.model"));
  EXPECT_EQ(m.kernel, 2);
  // No -m is given here, so this fixes the default rank; it is below the 270 points.
  EXPECT_EQ(m.rank, 255);
  EXPECT_EQ(m.basisLines, 255);
  RunResult test = e2e::runSvmtarn({"-sl", "-test", "-o", "rbf.model", "heart_scale.test"}, dir.path());
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  // The test file is a copy of the training file, so this is accuracy on the training points.
  EXPECT_GT(numberAfter(test.out, "Accuracy:            \t"), 0.85);
}

}  // namespace
