// Weights and probabilities on the command line: a weight file and class
// weights change the penalties as repeated points would, probabilities are
// stored in the model and written by test mode, and bad weights are refused
// with the file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Splits without the newline characters. A newline at the very end adds no empty entry, so the
// size is the number of lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Stops at the first token that is not a number, so a stray word shows up as a row that is too
// short.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// The first `count` lines of heart_scale with integer weights 0..2, and the
// same points repeated as often as their weight says.
struct Weighted {
  std::string data, weights, repeated;
};

// count must not exceed the number of lines in the fixture, as all[i] is not checked.
Weighted weightedHeart(int count) {
  const std::vector<std::string> all = lines(e2e::readFile(e2e::fixturePath("train/heart_scale")));
  Weighted w;
  for (int i = 0; i < count; ++i) {
    // The weights run 0, 1, 2, 0, 1, 2 and so on, because 7 leaves remainder 1 when divided by 3.
    // With 120 points each weight occurs 40 times, and the repeated file has 40 + 80 = 120 lines.
    const int weight = (i * 7) % 3;
    w.data += all[i] + "\n";
    w.weights += std::to_string(weight) + "\n";
    for (int k = 0; k < weight; ++k) w.repeated += all[i] + "\n";
  }
  return w;
}

// Decision values of `model` on `data` (written in `dir`).
std::vector<double> decisions(const e2e::ScratchDir& dir, const std::string& model, const std::string& data) {
  // Each call overwrites the file dv and reads it back before returning, so two calls may stand in
  // one expression.
  const e2e::RunResult r = e2e::runSvmtarn({"-sl", "-test", "-o", model, "-to", "dv", data}, dir.path());
  // EXPECT and not ASSERT, since ASSERT can only be used in functions that return void.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return numbers(e2e::readFile(dir.file("dv")));
}

// The size check comes first so that b[i] stays in range. Its ASSERT leaves only this function;
// the calling test goes on, already marked as failed.
void expectClose(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

// A point of weight 2 must act like the same point given twice, and one of weight 0 like a point
// left out. Two models are trained, one from each form of the data, and compared by their decision
// values.
TEST(WeightsE2E, WeightFileEqualsRepeatedPoints) {
  for (const char* kernel : {"0", "2"}) {
    SCOPED_TRACE(kernel);
    e2e::ScratchDir dir;
    const Weighted w = weightedHeart(120);
    dir.write("d", w.data);
    dir.write("wts", w.weights);
    dir.write("rep", w.repeated);
    // Both runs share these options, so the only difference between them is how the weights are
    // expressed.
    const std::vector<std::string> common = {"-sl", "-t", kernel, "-g", "0.1", "-m", "200", "-e", "1e-7"};
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), {"-w", "wts", "-o", "weighted.model", "d"});
    b.insert(b.end(), {"-o", "repeated.model", "rep"});
    const e2e::RunResult ra = e2e::runSvmtarn(a, dir.path());
    ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
    // A third of the points have weight 0, so the weighted run has to report them.
    EXPECT_NE(ra.out.find("points of weight 0 take no part"), std::string::npos) << ra.out;
    const e2e::RunResult rb = e2e::runSvmtarn(b, dir.path());
    ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
    // Both models are applied to d, not each to its own training file. The values then belong to
    // the same 120 points in the same order, including those of weight 0.
    expectClose(decisions(dir, "weighted.model", "d"), decisions(dir, "repeated.model", "d"), 2e-4);
  }
}

// Three ways to give positive points penalty 3 and negative points 0.5 must lead to the same
// decision values.
TEST(WeightsE2E, ClassWeightsEqualTheWeightFileAndCneg) {
  e2e::ScratchDir dir;
  const std::string data = e2e::readFile(e2e::fixturePath("train/heart_scale"));
  dir.write("d", data);
  std::string weights;
  // rfind with position 0 tests whether the line starts with "+1"; all other lines count as
  // negative.
  for (const std::string& line : lines(data)) weights += line.rfind("+1", 0) == 0 ? "3\n" : "0.5\n";
  dir.write("wts", weights);
  // In the last run -cneg is a factor on -c: 3 times 0.1666666666666667 gives the 0.5 that the
  // other two runs state directly.
  const std::vector<std::vector<std::string>> runs = {
      {"-sl", "-e", "1e-7", "-w+1", "3", "-w-1", "0.5", "-o", "a.model", "d"},
      {"-sl", "-e", "1e-7", "-w", "wts", "-o", "b.model", "d"},
      {"-sl", "-e", "1e-7", "-c", "3", "-cneg", "0.1666666666666667", "-o", "c.model", "d"},
  };
  for (const auto& args : runs) {
    const e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // The class-weight model is the reference for the other two.
  const std::vector<double> a = decisions(dir, "a.model", "d");
  expectClose(a, decisions(dir, "b.model", "d"), 1e-4);
  expectClose(a, decisions(dir, "c.model", "d"), 1e-4);
}

// The label file of -b 1: a header of the classes, then per point the
// predicted label and one probability per class; rows sum to 1 and the most
// probable class is nearly always the predicted one.
TEST(WeightsE2E, ProbabilitiesAreStoredAndWritten) {
  struct Case {
    const char* fixture;
    std::vector<std::string> train;
    int classes;
  };
  // One case with two classes and one with three, as the number of probability columns follows the
  // classes.
  for (const Case& c : {Case{"train/heart_scale", {"-sl", "-t", "2", "-g", "0.1", "-b", "1"}, 2},
                        Case{"train/iris.txt", {"-sl", "-t", "2", "-g", "0.5", "-c", "10", "-b", "1"}, 3}}) {
    SCOPED_TRACE(c.fixture);
    e2e::ScratchDir dir;
    dir.copyFixture(c.fixture, "d");
    std::vector<std::string> args = c.train;
    args.push_back("d");
    const e2e::RunResult t = e2e::runSvmtarn(args, dir.path());
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    const std::string model = e2e::readFile(dir.file("d.model"));
    // The newline in front demands that the keyword starts a line of the model.
    EXPECT_NE(model.find("\nprobA\t"), std::string::npos);
    EXPECT_NE(model.find("\nprobB\t"), std::string::npos);
    const e2e::RunResult r = e2e::runSvmtarn({"-sl", "-test", "-b", "1", "-tl", "p", "d"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = lines(e2e::readFile(dir.file("p")));
    // Ensures that there are rows to judge; with a header alone the agreement check at the end
    // would hold trivially.
    ASSERT_GT(out.size(), 10u);
    std::vector<double> header;
    {
      // The header fixes the order of the columns: the k-th value after the word "labels" is the
      // class of probability column k.
      std::istringstream in(out[0]);
      std::string word;
      in >> word;
      EXPECT_EQ(word, "labels");
      for (double v; in >> v;) header.push_back(v);
    }
    ASSERT_EQ(header.size(), static_cast<size_t>(c.classes));
    size_t agree = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      const std::vector<double> row = numbers(out[i]);
      ASSERT_EQ(row.size(), static_cast<size_t>(c.classes) + 1) << out[i];
      double sum = 0.0;
      // Column 0 is the predicted label, so the search starts at 1. The strict comparison below
      // keeps the first of equal probabilities.
      size_t best = 1;
      for (size_t k = 1; k < row.size(); ++k) {
        EXPECT_GE(row[k], 0.0);
        sum += row[k];
        if (row[k] > row[best]) best = k;
      }
      EXPECT_NEAR(sum, 1.0, 1e-4);
      // Column best belongs to header[best - 1], because the header values carry no leading label
      // column.
      agree += header[best - 1] == row[0];
    }
    // At least 97 percent, in whole numbers to avoid rounding. For the 150 iris points, agree *
    // 100 must reach 14550, so 146 rows have to match.
    EXPECT_GE(agree * 100, (out.size() - 1) * 97);
  }
}

// One refused run. The status is 255 when the weight file cannot be used or the weights leave a
// single class, and 1 for a bad option or a model without probabilities. The message only has to
// occur somewhere in the error output.
struct BadWeights {
  const char* name;
  std::vector<std::string> args;
  const char* weights;  // contents of the file "wts"
  int status;
  const char* message;  // on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const BadWeights& c, std::ostream* os) { *os << c.name; }

class BadWeightsE2E : public testing::TestWithParam<BadWeights> {};

TEST_P(BadWeightsE2E, AreRefusedWithFileAndLine) {
  const BadWeights& c = GetParam();
  e2e::ScratchDir dir;
  dir.write("d", "+1 1:1 2:0\n-1 1:0 2:1\n+1 1:1 2:0.2\n");
  // Written for every case; those that do not name the file are unaffected by it.
  dir.write("wts", c.weights);
  dir.write("m", "2 2 0\n2 0 2 1\n1\n-1\n");  // a linear model without probabilities
  const e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // No training case gives -o, so a model would appear under the default name d.model.
  EXPECT_FALSE(e2e::fileExists(dir.file("d.model")));
}

// nan and 2x fail for different reasons: the first reads as a number but is not finite, the second
// is no number at all. In OneClassLeft the factor 0 removes the only -1 point, which leaves
// nothing to separate. ClassFactorMissing ends its arguments right after the flag, so there is no
// value to take.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadWeightsE2E,
    testing::Values(
        BadWeights{"Negative",
                   {"-sl", "-w", "wts", "d"},
                   "1\n-2\n1\n",
                   255,
                   "Error in weight file wts, line 2: the weight -2 is not a finite number of at least 0"},
        BadWeights{"NotANumber",
                   {"-sl", "-w", "wts", "d"},
                   "1\n1\nnan\n",
                   255,
                   "Error in weight file wts, line 3: the weight nan"},
        BadWeights{"NonNumeric",
                   {"-sl", "-w", "wts", "d"},
                   "1\n2x\n1\n",
                   255,
                   "Error in weight file wts, line 2: \"2x\" is not a weight"},
        BadWeights{"TooFew", {"-sl", "-w", "wts", "d"}, "1\n1\n", 255, "holds 2 weights for 3 points"},
        BadWeights{"TooMany",
                   {"-sl", "-w", "wts", "d"},
                   "1\n1\n1\n1\n",
                   255,
                   "holds more weights than the 3 points of the data (line 4)"},
        BadWeights{"Missing", {"-sl", "-w", "nofile", "d"}, "", 255, "Cannot open weight file nofile"},
        BadWeights{"ClassFactorNegative", {"-sl", "-w1", "-3", "d"}, "", 1, "bad value for -w1: \"-3\""},
        BadWeights{"ClassFactorMissing", {"-sl", "-w1"}, "", 1, "bad value for -w1"},
        BadWeights{"ClassLabelBad", {"-sl", "-w1x", "2", "d"}, "", 1, "bad class label in -w1x"},
        BadWeights{"OneClassLeft",
                   {"-sl", "-w-1", "0", "d"},
                   "",
                   255,
                   "The points of weight above 0 in d are all labelled 1"},
        BadWeights{"ProbabilityBadValue", {"-sl", "-b", "2", "d"}, "", 1, "-b"},
        BadWeights{"TestWithoutProbabilities",
                   {"-sl", "-test", "-b", "1", "-o", "m", "-tl", "p", "d"},
                   "",
                   1,
                   "The model file m holds no probability estimates"}));

}  // namespace
