// The command line as a user sees it: usage, version, keyword list, bad
// options, missing data file, option values and the choice of mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

const std::string kUsageHead =
    "TARN SVM Solver:\n\n"
    "Support Vector Machine training and test software, based on the TARN interior point solver.\n"
    "It is based on a separable QP reformulation of the standard L1 SVM binary classification problem.\n";

const std::string kUsageTail =
    "\nusage: svmtarn [options] <training data file>\n"
    "\nExamples:\n"
    "  svmtarn -sl -t 2 -g 0.05 -c 10 train.txt          RBF kernel exp(-0.05 |x-y|^2), C = 10\n"
    "  svmtarn -sl -t 2 -g 0.5 -c 10 iris.txt            any labels; more than two classes: one versus the "
    "rest\n"
    "  svmtarn -sl -test -o iris.txt.model -tl out iris.txt   per-class report, predicted labels in out\n"
    "  svmtarn -sl -t 2 -c 10 -g 0.1 -cv 5 train.txt     5-fold cross-validation accuracy for this C and g\n"
    "  svmtarn -sl -t 2 -g 0.05 -m 1000 -piv 1 train.txt  basis pivots drawn in proportion to the remaining "
    "diagonal\n"
    "\nOptions:\n"
    "\t-?        {show this help on usage}\n"
    "\t-c        {Value for loss penalty parameter}\n"
    "\t-cneg     {Multiplication factor for loss penalty parameter on negative labels}\n"
    "\t-convert  {Convert the input data file into SVM-TARN binary format}\n"
    "\t-cv       {K-fold cross-validation of the training file (K >= 2); writes no model}\n"
    "\t-d        {Polynomial kernel degree d, an integer from 1 to 20 (default 2)}\n"
    "\t-e        {Tolerance for terminating the optimization}\n"
    "\t-g        {Kernel gamma > 0: RBF exp(-g |x-y|^2), polynomial (g x.y + 1)^d (default 1)}\n"
    "\t-it       {Maximum number of IPM iterations}\n"
    "\t-m        {Number of features (use with -sized)}\n"
    "\t-n        {Number of data samples to use from training file}\n"
    "\t-o        {Filename for model}\n"
    "\t-omp      {Number of OMP threads}\n"
    "\t-piv      {Kernel basis pivots: 0 = largest remaining diagonal (default), 1 = drawn in proportion to "
    "it}\n"
    "\t-seed     {Seed of the random stream of -piv 1, an integer >= 0 (default 1)}\n"
    "\t-sized    {Use -n and -m to set the data size, rather than read from file}\n"
    "\t-sl       {Input file is in SVMlight / LibSVM format}\n"
    "\t-sld      {Input file is in SVMlight format but guaranteed to be dense}\n"
    "\t-st       {Input file is in SVMTorch format}\n"
    "\t-sv       {Write out the support vector dual variable values}\n"
    "\t-t        {Kernel type: 0=linear, 1=polynomial, 2=RBF, 3=linear approx}\n"
    "\t-test     {Test the data file based on the model}\n"
    "\t-tl       {Filename to write the predicted labels of the test file, one per line}\n"
    "\t-to       {Filename to write predictions of test file}\n"
    "\t-tr       {Stop the kernel basis once its remaining trace ratio is at most tr (0 < tr < 1; capped by "
    "-m)}\n"
    "\t-v        {just show version}\n";

// The usage text: the fixed head, one citation line, then the fixed tail.
void expectUsage(const std::string& text) {
  ASSERT_EQ(text.compare(0, kUsageHead.size(), kUsageHead), 0) << text;
  size_t citationEnd = text.find('\n', kUsageHead.size());
  ASSERT_NE(citationEnd, std::string::npos);
  EXPECT_GT(citationEnd, kUsageHead.size()) << "citation line is empty";
  EXPECT_EQ(text.substr(citationEnd + 1), kUsageTail);
}

const char* kTiny = "+1 1:1 2:0.5\n-1 2:-1\n";

}  // namespace

TEST(CliUsage, NoArgumentsAndQuestionMarkPrintUsageAndSucceed) {
  e2e::ScratchDir dir;
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-?"}, {"-sl", "-?", "data"}}) {
    e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectUsage(r.out);
  }
}

TEST(CliUsage, VersionLine) {
  e2e::ScratchDir dir;
  e2e::RunResult r = e2e::runSvmtarn({"-v", "data"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "TARN SVM Solver:\nVersion: 0.50\t(built 07/16/09)\n");
  EXPECT_EQ(r.err, "");
}

TEST(CliUsage, KeywordList) {
  e2e::ScratchDir dir;
  e2e::RunResult r = e2e::runSvmtarn({"-="}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "c        Value for loss penalty parameter\n"
      "cneg     Multiplication factor for loss penalty parameter on negative labels\n"
      "convert  Convert the input data file into SVM-TARN binary format\n"
      "cv       K-fold cross-validation of the training file (K >= 2); writes no model\n"
      "d        Polynomial kernel degree d, an integer from 1 to 20 (default 2)\n"
      "e        Tolerance for terminating the optimization\n"
      "g        Kernel gamma > 0: RBF exp(-g |x-y|^2), polynomial (g x.y + 1)^d (default 1)\n"
      "it       Maximum number of IPM iterations\n"
      "m        Number of features (use with -sized)\n"
      "n        Number of data samples to use from training file\n"
      "o        Filename for model\n"
      "omp      Number of OMP threads\n"
      "piv      Kernel basis pivots: 0 = largest remaining diagonal (default), 1 = drawn in proportion to "
      "it\n"
      "seed     Seed of the random stream of -piv 1, an integer >= 0 (default 1)\n"
      "sized    Use -n and -m to set the data size, rather than read from file\n"
      "sl       Input file is in SVMlight / LibSVM format\n"
      "sld      Input file is in SVMlight format but guaranteed to be dense\n"
      "st       Input file is in SVMTorch format\n"
      "sv       Write out the support vector dual variable values\n"
      "t        Kernel type: 0=linear, 1=polynomial, 2=RBF, 3=linear approx\n"
      "test     Test the data file based on the model\n"
      "tl       Filename to write the predicted labels of the test file, one per line\n"
      "to       Filename to write predictions of test file\n"
      "tr       Stop the kernel basis once its remaining trace ratio is at most tr (0 < tr < 1; capped by "
      "-m)\n");
}

TEST(CliUsage, BadOptionsAndMissingDataFileGoToStandardErrorWithStatusOne) {
  e2e::ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"-x"}, std::string(SVMTARN_BIN) + ": bad option -x\n"},
      {{"-co", "2", "data"}, std::string(SVMTARN_BIN) + ": bad option -co\n"},
      {{"-sl", "-testing", "data"}, std::string(SVMTARN_BIN) + ": bad option -testing\n"},
      {{"-", "data"}, std::string(SVMTARN_BIN) + ": bad option -\n"},
      {{"-sl"}, "No stub!\n"},
      {{"-c", "2", "-o"}, "No stub!\n"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_EQ(r.out, "") << c.firstLine;
    ASSERT_EQ(r.err.compare(0, c.firstLine.size(), c.firstLine), 0) << r.err;
    expectUsage(r.err.substr(c.firstLine.size()));
  }
}

TEST(CliValues, QuestionMarkShowsTheCurrentValueAndMalformedNumbersAreIgnored) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"-c=?", "-sl", "-convert", "f"}, "c=1\n"},
      {{"-c", "?", "-sl", "-convert", "f"}, "c 1\n"},
      {{"-C=3", "-c=?", "-sl", "-convert", "f"}, "c=3\n"},
      {{"-it", "5x", "-it", "?", "-sl", "-convert", "f"}, "it 100\n"},
      {{"-it", "7", "-IT=?", "-e", "abc", "-e=?", "-sl", "-convert", "f"}, "it=7\ne=0.001\n"},
      {{"-n", "?", "-m=?", "-cneg=?", "-t", "?", "-sl", "-convert", "f"},
       "n 2147483647\nm=255\ncneg=1\nt 0\n"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = e2e::runSvmtarn(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << c.printed;
    EXPECT_EQ(r.out.compare(0, c.printed.size(), c.printed), 0) << r.out;
    EXPECT_NE(r.out.find("Writing completed (4 values written)"), std::string::npos) << r.out;
  }
}

TEST(CliModes, OmpSetsThreadsAndConversionRuns) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  e2e::RunResult r = e2e::runSvmtarn({"-omp", "4", "-sv", "-sl", "-convert", "f"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("In convertData\n", 0), 0u) << r.out;
  EXPECT_EQ(e2e::readFile(dir.file("f.lab")), "2 2\n1\n-1\n");
}

TEST(CliModes, TestModeWinsOverConversion) {
  e2e::ScratchDir dir;
  dir.write("f", kTiny);
  e2e::RunResult r = e2e::runSvmtarn({"-convert", "-test", "-sl", "f"}, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out.find("In convertData"), std::string::npos) << r.out;
  EXPECT_FALSE(e2e::fileExists(dir.file("f.lab")));
  EXPECT_FALSE(e2e::fileExists(dir.file("f.dat")));
}

TEST(CliModes, NegativeIterationLimitSubSamplesTheData) {
  e2e::ScratchDir dir;
  std::string dense;
  for (int i = 0; i < 10; ++i) dense += (i % 2 ? "-1 1:" : "+1 1:") + std::to_string(i) + "\n";
  dir.write("f", dense);
  e2e::RunResult r = e2e::runSvmtarn({"-it", "-1", "-sld", "-convert", "f"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::readFile(dir.file("f.lab")), "2 1\n1\n-1\n");
  EXPECT_EQ(e2e::readFile(dir.file("f.dat")).size(), 16u);
}
