// Model file: exact line formats, round trip, comment lines and refusal of
// malformed files.
#include "data/modelfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tarn_death.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Writes and reads model files in a directory of their own per test, comparing the text, the
// restored fields and the progress lines on standard output. saveResultsToModel fills in weights
// and bias, writeModel adds kernel settings and returns the file text, and readModelFile then
// loads that file into a second model. A file that cannot be opened gives -1, whereas malformed
// content ends the process, so those cases run in a child process through the parameterized
// fixture derived from this one.
class ModelFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("modelfile_test_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    // Creates nested directories because the name of a parameterized test contains a slash, as in
    // EndsWithAMessageAndStatus255/Empty.
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Writes `model` with the given kernel settings and returns the file text.
  std::string writeModel(SvmModel& model, int type, int degree, double param) {
    modelFile = path("m.model");
    model.kernel.kernelType = type;
    model.kernel.kernelDegree = degree;
    model.kernel.kernelParam = param;
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(writeModelFile(&model, modelFile, notes), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing to file: " + modelFile + "\n");
    return slurp(modelFile);
  }

  fs::path dir_;
  std::string modelFile;
  ModelFileNotes notes;
};

// Kernel type 0 writes no basis lines: after the two header lines come just the three weights.
// Numbers are right-aligned in 16 columns, and the penalty from notes appears under Lambda.
TEST_F(ModelFileTest, LinearModelHasTheDocumentedLinesAndNoBasis) {
  SvmModel model;
  model.dataFile = "train.txt";
  model.sizeFeatures = 3;
  const double w[3] = {1.5, -0.25, 2.0};
  saveResultsToModel(3, w, 0.5, &model);
  EXPECT_EQ(model.k, 2);
  notes.penalty = 10;
  notes.tolerance = 0.001;
  const std::string text = writeModel(model, 0, 2, 1.0);
  EXPECT_EQ(text,
            "#SVM model file for data file train.txt\n"
            "#Input features:\t3\n"
            "#Kernel:\t0\t2\t1\n"
            "#Rank of approximation:\t3\n"
            "#Lambda:\t10\n"
            "#Tolerance:\t0.001\n"
            "#W bound limit:\tinf\n"
            "3\t2\t             0.5\n"
            "3\t0\t2\t               1\n"
            "             1.5\n"
            "           -0.25\n"
            "               2\n");

  SvmModel back;
  testing::internal::CaptureStdout();
  ASSERT_EQ(readModelFile(modelFile.c_str(), &back), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "#w=:3\tk=2\tw0=0.5\n#f=:3\tker=0\tki=2\tkd=1\n");
  EXPECT_EQ(back.rank, 3);
  EXPECT_EQ(back.sizeFeatures, 3);
  EXPECT_EQ(back.w, std::vector<double>({1.5, -0.25, 2.0}));
  EXPECT_TRUE(back.samples.empty());
}

TEST_F(ModelFileTest, RbfModelRoundTripsToTenDigitsAndSetsKernel) {
  SvmModel model;
  model.dataFile = "d";
  model.sizeFeatures = 4;
  const double w[2] = {1.0 / 3.0, -M_PI * 1e5};
  saveResultsToModel(2, w, std::sqrt(2.0) * 1e-7, &model);
  model.samples = {M_E, -1.0 / 7.0, 0.0, 123456.789012345, 1e-300, -2.5, 1.0 / 9.0, 42.0};
  const std::string text = writeModel(model, 2, 3, 0.123456789012);

  // 2 weight lines, then 2 lines of 4 tab-terminated numbers.
  std::istringstream lines(text);
  std::vector<std::string> data;
  for (std::string l; std::getline(lines, l);) {
    if (l[0] != '#') data.push_back(l);
  }
  // Two header lines, two weights and two basis vectors; comment lines are already dropped.
  ASSERT_EQ(data.size(), 2u + 2u + 2u);
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(std::count(data[i].begin(), data[i].end(), '\t'), 4);
    EXPECT_EQ(data[i].back(), '\t');
    // Each number takes 16 columns and a tab, so a line of four is 68 characters.
    EXPECT_EQ(data[i].size(), 4u * 17u);
  }

  SvmModel back;
  back.kernel = {0, 9, 7};  // stale settings are replaced by the file's
  testing::internal::CaptureStdout();
  ASSERT_EQ(readModelFile(modelFile.c_str(), &back), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back.kernel.kernelType, 2);
  EXPECT_EQ(back.kernel.kernelDegree, 3);
  // Ten digits turn 0.123456789012 into 0.1234567890, off by 1.2e-11, which is just inside the
  // allowed 1.23e-11.
  EXPECT_NEAR(back.kernel.kernelParam, 0.123456789012, 0.123456789012 * 1e-10);
  EXPECT_EQ(back.rank, 2);
  EXPECT_EQ(back.k, 2);
  EXPECT_EQ(back.sizeFeatures, 4);
  // Rounding to ten significant digits changes a value by at most 5e-10 of its size, reached near
  // a leading 1. For an expected 0 the bound is 0, so zero has to come back exactly.
  auto near10 = [](double a, double b) { return std::fabs(a - b) <= 5e-10 * std::fabs(b); };
  EXPECT_TRUE(near10(back.w0, model.w0));
  ASSERT_EQ(back.w.size(), 2u);
  for (int j = 0; j < 2; ++j) EXPECT_TRUE(near10(back.w[j], model.w[j])) << j;
  ASSERT_EQ(back.samples.size(), 8u);
  for (int j = 0; j < 8; ++j) EXPECT_TRUE(near10(back.samples[j], model.samples[j])) << j;
}

// Fields may be separated by blanks or tabs, and the carriage return at the end of the last line
// is not taken as part of the number. Comments are skipped even between the weights and the basis.
TEST_F(ModelFileTest, CommentLinesAnywhereAreSkipped) {
  const std::string file = write("c.model",
                                 "# a comment\n#another\n"
                                 "1 2 -0.5\n"
                                 "#between\n"
                                 "2\t1\t3\t0.5\n"
                                 "4.25\n"
                                 "# before the basis\n"
                                 "1 2\r\n");
  SvmModel back;
  testing::internal::CaptureStdout();
  ASSERT_EQ(readModelFile(file.c_str(), &back), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(back.rank, 1);
  EXPECT_EQ(back.w0, -0.5);
  EXPECT_EQ(back.w, std::vector<double>{4.25});
  EXPECT_EQ(back.samples, std::vector<double>({1.0, 2.0}));
  EXPECT_EQ(back.kernel.kernelType, 1);
}

// The reader returns to its caller here, with the system's reason in the message, instead of
// ending the process as it does for malformed content.
TEST_F(ModelFileTest, MissingFileIsReportedAndReturnsMinusOne) {
  SvmModel back;
  testing::internal::CaptureStdout();
  EXPECT_EQ(readModelFile(path("absent.model").c_str(), &back), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Cannot read model file " + path("absent.model") + ": No such file or directory\n");
}

TEST_F(ModelFileTest, UncreatableFileIsReportedAndReturnsMinusOne) {
  SvmModel model;
  model.sizeFeatures = 1;
  const double w[1] = {1.0};
  saveResultsToModel(1, w, 0.0, &model);
  // The parent directories do not exist and the writer does not create them, so opening fails
  // after the progress line has been printed.
  modelFile = path("no/such/dir/m.model");
  testing::internal::CaptureStdout();
  EXPECT_EQ(writeModelFile(&model, modelFile, notes), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing to file: " + modelFile +
                                                        "\nCannot write model file " + modelFile +
                                                        ": No such file or directory\n");
}

TEST_F(ModelFileTest, FreeModelReleasesTheArrays) {
  SvmModel model;
  const double w[2] = {1, 2};
  saveResultsToModel(2, w, 3.0, &model);
  model.samples.assign(4, 1.0);
  model.basis.assign(4, 1.0);
  freeModel(&model);
  EXPECT_TRUE(model.w.empty() && model.samples.empty() && model.basis.empty());
}

// One malformed file: name becomes part of the test name, text is the whole content, and message
// has to match what the reader prints before the process ends.
struct BadModel {
  const char* name;
  const char* text;
  const char* message;  // regex on standard output
};

// googletest finds this overload by argument lookup and shows the case name in its output instead
// of the raw bytes of the struct.
void PrintTo(const BadModel& c, std::ostream* os) { *os << c.name; }

class MalformedModel : public ModelFileTest, public testing::WithParamInterface<BadModel> {};

// The reader reports on standard output; inside the child it is sent to
// standard error so that the death test sees it.
TEST_P(MalformedModel, EndsWithAMessageAndStatus255) {
  const BadModel& c = GetParam();
  const std::string file = write("bad.model", c.text);
  TARN_EXPECT_EXIT(
      {
        ::dup2(2, 1);
        SvmModel m;
        readModelFile(file.c_str(), &m);
        std::exit(0);
      },
      testing::ExitedWithCode(255), c.message);
}

// Two kinds of oversized counts are told apart. A rank of 2000000000 fits in 32 bits, so it is
// read and then fails for lack of data, as does 100000 times 2000000000 = 2e14 basis values;
// 99999999999 does not fit and is refused as a number. The names must be unique and free of blanks
// or punctuation, because googletest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedModel,
    testing::Values(
        BadModel{"Empty", "", "Not enough data to read\\."},
        BadModel{"OnlyComments", "#SVM model file\n#x\n", "Not enough data to read\\."},
        BadModel{"TruncatedWeights", "3 2 0.1\n3 0 2 1\n1\n2\n", "Not enough data to read\\."},
        BadModel{"TruncatedBasis", "2 2 0.1\n2 2 2 1\n1\n2\n1 2\n", "Not enough data to read\\."},
        BadModel{"HugeRank", "2000000000 2 0.1\n3 2 2 1\n1\n", "Not enough data to read\\."},
        BadModel{"HugeRankTimesFeatures", "100000 2 0.1\n2000000000 2 2 1\n", "Not enough data to read\\."},
        BadModel{"NegativeRank", "-3 2 0.1\n3 0 2 1\n", "line 1: the rank is negative"},
        BadModel{"RankOverflow", "99999999999 2 0.1\n3 0 2 1\n", "line 1: .*not a valid rank"},
        BadModel{"KernelTypeOutOfRange", "1 2 0.1\n3 7 2 1\n1\n",
                 "line 2: the kernel type is not 0, 1, 2 or 3"},
        BadModel{"NegativeKernelType", "1 2 0.1\n3 -1 2 1\n1\n", "kernel type is not"},
        BadModel{"WordForWeight", "1 2 0.1\n1 0 2 1\nabc\n", "line 3: \"abc\" is not a valid weight"},
        BadModel{"NanWeight", "1 2 0.1\n1 0 2 1\nnan\n", "\"nan\" is not a valid weight"},
        BadModel{"NumberWithTail", "1 2 0.1x\n1 0 2 1\n1\n", "not a valid bias"},
        BadModel{"FractionalRank", "1.5 2 0.1\n1 0 2 1\n1\n", "not a valid rank"},
        BadModel{"ShortBasisLine", "1 2 0.1\n3 2 2 1\n1\n1 2\n", "line 4: expected 3 values"},
        BadModel{"LongBasisLine", "1 2 0.1\n2 2 2 1\n1\n1 2 3\n", "expected 2 values"},
        BadModel{"ZeroFeatures", "1 2 0.1\n0 0 2 1\n1\n", "feature count is not positive"},
        BadModel{"MissingKernelLineFields", "1 2 0.1\n3 0\n1\n", "line 2: expected 4 values"}),
    [](const testing::TestParamInfo<BadModel>& info) { return std::string(info.param.name); });

}  // namespace
