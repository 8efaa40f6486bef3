// Test mode on a hand-written linear model: the report is checked against a
// hand computation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Model (tests/fixtures/model/linear2.model): w = (1, -2), w0 = 0.5.
// Data (linear2.svm), f = 0.5 + x1 - 2 x2:
//   +1 (1, 0)     f =  1.5   correct              hinge 0
//   +1 (0, 0.5)   f = -0.5   misclassified        hinge 1 - f = 1.5
//   -1 (0, 1)     f = -1.5   correct              hinge 0
//   -1 (1, 0.25)  f =  1     misclassified        hinge (f + 1) * cneg = 2 * cneg
//   +1 (0.5, 0)   f =  1     correct, f = 1       hinge 0
// With -c 2 -cneg 3: total hinge 1.5 + 6 = 7.5; 0.5 w'w = 0.5 * 5 = 2.5;
// objective 7.5 * 2 + 2.5 = 17.5; accuracy 3/5, Pos 2/3, Neg 1/2.
TEST(TestModeLinear, ReportMatchesHandComputation) {
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  const std::string data = dir.copyFixture("model/linear2.svm");
  e2e::RunResult r = e2e::runSvmtarn(
      {"-test", "-sl", "-c", "2", "-cneg", "3", "-o", model, "-to", "pred.txt", data}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("#w=:2\tk=2\tw0=0.5\n#f=:2\tker=0\tki=2\tkd=1\n"), std::string::npos) << r.out;
  const char* expected =
      "0.5wTw=2.5\tC=2\tTotal error=7.5\n"
      "Recalculated objective value:\t17.5\n"
      "Number data points:\t5\n"
      "Number misclassified:\t2\n"
      "Accuracy:            \t0.600000\tPos: 0.666667\tNeg: 0.500000\n"
      "Timings:\tSetting basis: ";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tin seconds\tThreads: "), std::string::npos);
  // One value per point, each followed by one blank, in data order, no line feed.
  EXPECT_EQ(e2e::readFile(dir.file("pred.txt")), "1.5 -0.5 -1.5 1 1 ");
}

TEST(TestModeLinear, NoNegativePointsGiveNanNegativeRatio) {
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  dir.write("pos.svm", "+1 1:1 2:0\n+1 1:0 2:0.5\n");
  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "-o", model, "pos.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // f = 1.5 and -0.5: one misclassified, hinge 1.5, objective 1.5 + 2.5.
  EXPECT_NE(r.out.find("0.5wTw=2.5\tC=1\tTotal error=1.5\nRecalculated objective value:\t4\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Accuracy:            \t0.500000\tPos: 0.500000\tNeg: nan\n"), std::string::npos)
      << r.out;
}

// f = 0 on a negative point: the sign bit is clear, so it is misclassified
// and adds (0 + 1) * cneg; f = 0.5 on a positive point adds 0.5.
//   -1 (0.5, 0.5)  f = 0.5 + 0.5 - 1 = 0   hinge 1 * 2
//   +1 (0, 0)      f = 0.5                 hinge 0.5
TEST(TestModeLinear, ZeroDecisionValueOnNegativePointCountsAsPositive) {
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  dir.write("z.svm", "-1 1:0.5 2:0.5\n+1 1:0\n");
  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "-cneg", "2", "-o", model, "z.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0.5wTw=2.5\tC=1\tTotal error=2.5\nRecalculated objective value:\t5\n"
                       "Number data points:\t2\nNumber misclassified:\t1\n"
                       "Accuracy:            \t0.500000\tPos: 1.000000\tNeg: 0.000000\n"),
            std::string::npos)
      << r.out;
}

// A sparse file whose largest index is below the model's feature count is
// accepted when -sized sets the feature count:
//   +1 (1, 0)  f = 1.5   correct         hinge 0
//   -1 (2, 0)  f = 2.5   misclassified   hinge 3.5
TEST(TestModeLinear, SizedFixesTheFeatureCountOfASparseFile) {
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  dir.write("short.svm", "+1 1:1\n-1 1:2\n");
  e2e::RunResult r =
      e2e::runSvmtarn({"-test", "-sl", "-sized", "-m", "2", "-n", "2", "-o", model, "short.svm"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Total error=3.5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number data points:\t2\nNumber misclassified:\t1\n"), std::string::npos) << r.out;
}

// The binary pair written by the conversion mode gives the same report as
// the text file it came from.
TEST(TestModeLinear, BinaryPairGivesTheSameReport) {
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  dir.copyFixture("model/linear2.svm", "d.svm");
  e2e::RunResult c = e2e::runSvmtarn({"-convert", "-sl", "d.svm"}, dir.path());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  e2e::RunResult text = e2e::runSvmtarn({"-test", "-sl", "-o", model, "d.svm"}, dir.path());
  e2e::RunResult pair = e2e::runSvmtarn({"-test", "-o", model, "d.svm"}, dir.path());
  ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
  auto report = [](const std::string& out) {
    const size_t from = out.find("0.5wTw=");
    return out.substr(from, out.find("Timings:") - from);
  };
  EXPECT_EQ(report(pair.out), report(text.out));
  EXPECT_NE(report(pair.out).find("Number misclassified:\t2\n"), std::string::npos);
}

// Features past the model's two take no part: the file gives the predictions
// and the report of the same file without them, with one warning.
struct ExtraFeatures {
  const char* name;
  const char* format;
  const char* wide;    // points with features past the second
  const char* narrow;  // the same points without them
  const char* warning;
};

void PrintTo(const ExtraFeatures& c, std::ostream* os) { *os << c.name; }

class TestModeExtraFeatures : public testing::TestWithParam<ExtraFeatures> {};

TEST_P(TestModeExtraFeatures, AreIgnoredWithOneWarning) {
  const ExtraFeatures& c = GetParam();
  e2e::ScratchDir dir;
  const std::string model = dir.copyFixture("model/linear2.model");
  dir.write("wide", c.wide);
  dir.write("narrow", c.narrow);
  e2e::RunResult w = e2e::runSvmtarn({"-test", c.format, "-o", model, "-to", "pw", "wide"}, dir.path());
  e2e::RunResult n = e2e::runSvmtarn({"-test", c.format, "-o", model, "-to", "pn", "narrow"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  ASSERT_EQ(n.status, 0) << n.out << n.err;
  EXPECT_EQ(e2e::readFile(dir.file("pw")), e2e::readFile(dir.file("pn")));
  auto report = [](const std::string& out) {
    const size_t from = out.find("0.5wTw=");
    return out.substr(from, out.find("Timings:") - from);
  };
  EXPECT_EQ(report(w.out), report(n.out));
  EXPECT_EQ(w.err, std::string("Warning: ") + c.warning + "; those features are ignored.\n");
  EXPECT_EQ(n.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TestModeExtraFeatures,
    testing::Values(ExtraFeatures{"Sparse", "-sl", "+1 1:1 2:0 3:5\n-1 1:0 2:1\n+1 1:0.5 4:7\n",
                                  "+1 1:1 2:0\n-1 1:0 2:1\n+1 1:0.5\n",
                                  "2 of 3 points have features past the model's 2"},
                    ExtraFeatures{"SparseLargeFeatureNumber", "-sl", "+1 1:1 100000:1\n-1 2:1\n",
                                  "+1 1:1\n-1 2:1\n", "1 of 2 points have features past the model's 2"},
                    ExtraFeatures{"Dense", "-sld", "+1 1:1 2:0 3:5\n-1 1:0 2:1 3:2\n",
                                  "+1 1:1 2:0\n-1 1:0 2:1\n",
                                  "2 of 2 points have features past the model's 2"},
                    ExtraFeatures{"Torch", "-st", "2 4\n1 0 5 1\n0 1 2 -1\n", "2 3\n1 0 1\n0 1 -1\n",
                                  "2 of 2 points have features past the model's 2"}),
    [](const testing::TestParamInfo<ExtraFeatures>& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  const char* model;  // null: the linear2 fixture; "@absent": a file that does not exist
  const char* data;
  int status;
  const char* expected;  // on standard output
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class TestModeRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(TestModeRefusal, EndsWithMessageAndStatus) {
  const Refusal& c = GetParam();
  e2e::ScratchDir dir;
  std::string model;
  if (!c.model) {
    model = dir.copyFixture("model/linear2.model");
  } else if (std::string(c.model) == "@absent") {
    model = "absent.model";
  } else {
    model = dir.write("x.model", c.model);
  }
  dir.write("d.svm", c.data);
  e2e::RunResult r = e2e::runSvmtarn({"-test", "-sl", "-o", model, "d.svm"}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestModeRefusal,
    testing::Values(
        Refusal{"RankMismatch", "3 2 0.5\n2 0 2 1\n1\n-2\n0\n", "+1 1:1 2:1\n", 255,
                "Number of attributes do not match (model 3, data 2)\n"},
        Refusal{"MissingModel", "@absent", "+1 1:1 2:1\n", 255,
                "Cannot read model file absent.model: No such file or directory\n"},
        Refusal{"TruncatedModel", "2 2 0.5\n2 0 2 1\n1\n", "+1 1:1 2:1\n", 255, "Not enough data to read."},
        Refusal{"KernelTypeOutOfRange", "2 2 0.5\n2 9 2 1\n1\n1\n", "+1 1:1 2:1\n", 255,
                "the kernel type is not 0, 1, 2 or 3"},
        Refusal{"NegativeRank", "-2 2 0.5\n2 0 2 1\n", "+1 1:1 2:1\n", 255, "the rank is negative"},
        Refusal{"HugeRank", "2147483647 2 0.5\n2 2 2 1\n1\n", "+1 1:1 2:1\n", 255,
                "Not enough data to read."},
        Refusal{"WordInModel", "2 2 0.5\n2 0 2 1\n1\nminus-two\n", "+1 1:1 2:1\n", 255,
                "\"minus-two\" is not a valid weight"},
        // Linear kernel through the basis with a zero basis point: the basis
        // kernel matrix is singular, which no trained model's is.
        Refusal{"SingularBasis", "2 2 0.5\n2 3 2 1\n1\n1\n0 0\n1 0\n", "+1 1:1 2:1\n", 255,
                "x.model: the kernel matrix of its 2 basis points is not positive definite (its "
                "factorisation fails at basis point 1)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
