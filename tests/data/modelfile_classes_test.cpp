// Model files with the user's labels and with more than two classes: exact
// lines, round trip, and files of -1/+1 models unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/modelfile.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Writes small linear models to a temporary file, reads them back and compares both the exact text
// and the restored fields. Models with more than two classes keep one bias per class in biases,
// while two-class models use the single w0. Malformed texts are written to the same path and must
// make the reader throw TarnError. The path depends only on the process id, so one process uses a
// single TempFile at a time; the destructor removes it.
struct TempFile {
  std::string path = (fs::temp_directory_path() / ("classes_model_" + std::to_string(::getpid()))).string();
  ~TempFile() { fs::remove(path); }
  std::string text() const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Weights are stored class after class, rank values each, so w holds k * rank numbers for three
// classes but only rank numbers for two, where one weight vector separates both.
SvmModel linearModel(int k, std::vector<double> labels) {
  SvmModel m;
  m.k = k;
  m.rank = 2;
  m.sizeFeatures = 2;
  m.dataFile = "d";
  m.labels = std::move(labels);
  if (k > 2) {
    m.w = {1, 2, 3, 4, 5, 6};  // class 0: (1, 2), class 1: (3, 4), class 2: (5, 6)
    m.biases = {0.5, -0.25, 0.125};
  } else {
    m.w = {1.5, -2};
    m.w0 = 0.75;
  }
  return m;
}

std::string dataLines(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

TEST(ModelFileClasses, ThreeClassesWriteLabelsBiasesAndOneWeightLinePerFeature) {
  TempFile f;
  SvmModel m = linearModel(3, {1, 2, 7.5});
  ASSERT_EQ(writeModelFile(&m, f.path, ModelFileNotes{}), 0);
  EXPECT_EQ(dataLines(f.text()),
            "2\t3\t               0\n"
            "2\t0\t2\t               1\n"
            "labels\t1\t2\t7.5\n"
            "biases\t             0.5\t           -0.25\t           0.125\n"
            "               1\t               3\t               5\n"
            "               2\t               4\t               6\n");
  SvmModel back;
  ASSERT_EQ(readModelFile(f.path.c_str(), &back), 0);
  EXPECT_EQ(back.k, 3);
  EXPECT_EQ(back.labels, m.labels);
  EXPECT_EQ(back.biases, m.biases);
  EXPECT_EQ(back.w, m.w);
}

TEST(ModelFileClasses, TwoLabelsAddOnlyTheLabelsLineAndPlusMinusOneNone) {
  TempFile f;
  SvmModel plain = linearModel(2, {});
  ASSERT_EQ(writeModelFile(&plain, f.path, ModelFileNotes{}), 0);
  const std::string plainText = f.text();
  EXPECT_EQ(plainText.find("labels"), std::string::npos);

  SvmModel labelled = linearModel(2, {0, 1});
  ASSERT_EQ(writeModelFile(&labelled, f.path, ModelFileNotes{}), 0);
  std::string text = f.text();
  const size_t at = text.find("labels\t0\t1\n");
  ASSERT_NE(at, std::string::npos);
  // Cutting out the 11 characters of "labels", two tabs, two digits and the newline must leave the
  // unlabelled file, comment lines included.
  EXPECT_EQ(text.erase(at, 11), plainText);

  SvmModel back;
  ASSERT_EQ(readModelFile(f.path.c_str(), &back), 0);
  EXPECT_EQ(back.labels, labelled.labels);
  EXPECT_TRUE(back.biases.empty());
  EXPECT_EQ(back.w, labelled.w);
  EXPECT_EQ(back.w0, labelled.w0);
}

// Labels of many digits and of small magnitude come back bit for bit, in a
// binary model and in a model of three classes.
TEST(ModelFileClasses, LabelsOfEveryDigitRoundTripExactly) {
  TempFile f;
  // Labels stand in strictly ascending order, as the reader demands. 1/3 cut to ten digits would
  // read back as a different double, so labels need more digits than that.
  const std::vector<double> binary = {2.5e-9, 0.1234567};
  const std::vector<double> three = {-0.1234567, 2.5e-9, 1.0 / 3.0};
  for (const SvmModel& m : {linearModel(2, binary), linearModel(3, three)}) {
    ASSERT_EQ(writeModelFile(&m, f.path, ModelFileNotes{}), 0);
    SvmModel back;
    ASSERT_EQ(readModelFile(f.path.c_str(), &back), 0);
    ASSERT_EQ(back.labels.size(), m.labels.size());
    for (size_t c = 0; c < m.labels.size(); ++c) {
      EXPECT_EQ(std::memcmp(&back.labels[c], &m.labels[c], sizeof(double)), 0)
          << "label " << c << ": " << back.labels[c] << " written as " << m.labels[c];
    }
  }
}

TEST(ModelFileClasses, MalformedLabelLinesAreRefused) {
  TempFile f;
  const char* cases[] = {
      "2 3 0\n2 0 2 1\nlabels 1 2\n",                                // too few labels
      "2 2 0\n2 0 2 1\nlabels 2 1\n1\n2\n",                          // not ascending
      "2 3 0\n2 0 2 1\nlabels 1 2 3\n1 2 3\n1 2 3\n",                // no biases line
      "2 3 0\n2 0 2 1\nlabels 1 2 3\nbiases 0 0 0\n1 2\n",           // a weight line short
      "2 2 0\n2 0 2 1\nlabels 1 1\n1\n2\n",                          // the same label twice
      "2 3 0\n2 0 2 1\nlabels 1 2 2\nbiases 0 0 0\n1 2 3\n1 2 3\n",  // twice, among three
      "2 2 0\n2 0 2 1\nlabels nan 1\n1\n2\n",                        // not a number
      "2 2 0\n2 0 2 1\nlabels 1 inf\n1\n2\n",                        // not finite
  };
  for (const char* text : cases) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the reader opens it, and each case replaces the one before.
    std::ofstream(f.path) << text;
    SvmModel m;
    EXPECT_THROW(readModelFile(f.path.c_str(), &m), TarnError) << text;
  }
}

}  // namespace
