// Conversion mode end to end: every text format to the binary pair and back,
// and malformed input files of every format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// The two parsers and readPair all fill this one form, so that expectSamePoints can compare any
// two sources. Value j of point i, both counted from 0, is x[i * m + j]: with 13 values a point,
// point 2 starts at x[26].
struct Points {
  int n = 0, m = 0;
  std::vector<double> x;  // n rows of m values
  std::vector<double> y;
};

// Parses an SVMlight file (sparse or dense) with the standard streams: the
// reference the converted pair is compared with.
Points parseSvmlight(const std::string& text) {
  std::vector<std::vector<std::pair<int, double>>> rows;
  Points p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    double label;
    // A line that does not start with a number, a blank one included, ends the parse instead of
    // being skipped.
    if (!(ls >> label)) break;
    p.y.push_back(label);
    rows.emplace_back();
    std::string tok;
    while (ls >> tok) {
      size_t colon = tok.find(':');
      int k = std::stoi(tok.substr(0, colon));
      rows.back().emplace_back(k, std::strtod(tok.c_str() + colon + 1, nullptr));
      // The width is the largest index seen, so it is known only after the last line. That is why
      // the rows are kept as pairs first and laid out in x afterwards.
      p.m = std::max(p.m, k);
    }
  }
  p.n = static_cast<int>(rows.size());
  p.x.assign(size_t(p.n) * p.m, 0.0);
  // Indices in the text start at 1, hence the - 1: with m = 13, "3:0.5" in point 1 lands in x[13 +
  // 3 - 1] = x[15]. Features a line leaves out keep the 0.0 from assign.
  for (int i = 0; i < p.n; ++i)
    for (auto& [k, v] : rows[i]) p.x[size_t(i) * p.m + k - 1] = v;
  return p;
}

// The second header number counts the label column too: under "2 3", the line "1 2 1" is two
// values and the label 1.
Points parseTorch(const std::string& text) {
  std::istringstream in(text);
  Points p;
  int cols;
  in >> p.n >> cols;
  p.m = cols - 1;
  for (int i = 0; i < p.n; ++i) {
    for (int j = 0; j < p.m; ++j) {
      double v;
      in >> v;
      p.x.push_back(v);
    }
    int label;
    in >> label;
    p.y.push_back(label);
  }
  return p;
}

// The label text holds n, m and then the labels; the data is raw doubles without a header, taken
// in this machine's own byte order.
Points readPair(const std::string& lab, const std::string& dat) {
  Points p;
  std::istringstream in(lab);
  in >> p.n >> p.m;
  for (int i = 0; i < p.n; ++i) {
    double v;
    in >> v;
    p.y.push_back(v);
  }
  // Sized by the bytes present, not by n * m, so a data file of the wrong length shows up in the
  // size check of expectSamePoints.
  p.x.resize(dat.size() / sizeof(double));
  std::memcpy(p.x.data(), dat.data(), p.x.size() * sizeof(double));
  return p;
}

// Labels pass through "%g": compare them at six significant digits.
void expectSamePoints(const Points& a, const Points& b, const std::string& what) {
  // The sizes must agree before the loops index both sides. A failed ASSERT leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(a.n, b.n) << what;
  ASSERT_EQ(a.m, b.m) << what;
  ASSERT_EQ(a.x.size(), b.x.size()) << what;
  // Values are stored as binary doubles, so they must match exactly. The label tolerance below is
  // relative to b, which therefore has to be the reference.
  for (size_t k = 0; k < a.x.size(); ++k) ASSERT_EQ(a.x[k], b.x[k]) << what << " value " << k;
  for (int i = 0; i < a.n; ++i) EXPECT_NEAR(a.y[i], b.y[i], 1e-6 * std::abs(b.y[i])) << what;
}

}  // namespace

TEST(DataConvert, EveryTextFormatWritesAPairThatReadsBackAndReconvertsByteForByte) {
  struct Case {
    const char* fixture;
    const char* flag;
    bool torch;
    int n, m;
  } cases[] = {
      {"data/heart_scale", "-sl", false, 270, 13},
      {"data/breast_cancer.train", "-sl", false, 398, 30},
      {"data/breast_cancer.dense.train", "-sld", false, 398, 30},
      {"data/breast_cancer.torch.train", "-st", true, 398, 30},
  };
  for (const Case& c : cases) {
    e2e::ScratchDir dir;
    std::string text = e2e::readFile(e2e::fixturePath(c.fixture));
    dir.write("f", text);
    e2e::RunResult r = e2e::runSvmtarn({c.flag, "-convert", "f"}, dir.path());
    ASSERT_EQ(r.status, 0) << c.fixture << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::string lab = e2e::readFile(dir.file("f.lab"));
    std::string dat = e2e::readFile(dir.file("f.dat"));
    // Zeros left out of a sparse file are written as well: heart_scale gives 270 * 13 * 8 = 28080
    // bytes.
    EXPECT_EQ(dat.size(), size_t(c.n) * c.m * sizeof(double)) << c.fixture;
    Points expected = c.torch ? parseTorch(text) : parseSvmlight(text);
    EXPECT_EQ(expected.n, c.n);
    expectSamePoints(readPair(lab, dat), expected, c.fixture);
    std::string head = "In convertData\nReading input data ...";
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Writing completed (" + std::to_string(c.n * c.m) + " values written)\n"),
              std::string::npos);

    // The pair converted again, by the default format and by the label file name.
    r = e2e::runSvmtarn({"-convert", "f"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // This run read the pair and wrote it under the same names, so the comparison is with the
    // contents read before it.
    EXPECT_EQ(e2e::readFile(dir.file("f.lab")), lab) << c.fixture;
    EXPECT_EQ(e2e::readFile(dir.file("f.dat")), dat) << c.fixture;
    // The output names are the argument with a suffix added, so "f.lab" gives f.lab.lab and
    // f.lab.dat.
    r = e2e::runSvmtarn({"-convert", "f.lab"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::readFile(dir.file("f.lab.lab")), lab) << c.fixture;
    EXPECT_EQ(e2e::readFile(dir.file("f.lab.dat")), dat) << c.fixture;
  }
}

TEST(DataConvert, FirstPointsOnlyWithMaxSamples) {
  e2e::ScratchDir dir;
  dir.copyFixture("data/heart_scale", "h");
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "h"}, dir.path()).status, 0);
  // The full pair has to be read now, because the next run replaces it with the first 2 points, 2
  // * 13 = 26 values.
  Points all = readPair(e2e::readFile(dir.file("h.lab")), e2e::readFile(dir.file("h.dat")));
  e2e::RunResult r = e2e::runSvmtarn({"-n", "2", "-convert", "h"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Reading 26 data values from file h.dat ... done (26 values read)\n"),
            std::string::npos)
      << r.out;
  Points two = readPair(e2e::readFile(dir.file("h.lab")), e2e::readFile(dir.file("h.dat")));
  ASSERT_EQ(two.n, 2);
  EXPECT_EQ(two.x, std::vector<double>(all.x.begin(), all.x.begin() + 26));
  EXPECT_EQ(two.y, std::vector<double>(all.y.begin(), all.y.begin() + 2));
}

TEST(DataConvert, MalformedFilesOfEveryFormatEndWithAMessageAndStatus255) {
  struct Case {
    const char* flag;
    std::string content;
    const char* message;
  } cases[] = {
      {"-sl", "+1 1:0.5 3:\n", "Error in data file f, line 1: the pair \"3:\" has no value\n"},
      {"-sl", "+1 2:1 0:1\n",
       "Error in data file f, line 1: feature index 0 is not positive: feature indices start at 1"},
      {"-sld", "+1 1:1 2:2\n-1 5:1\n", "Error in data file f, line 2: feature index 5 outside 1..2\n"},
      {"-sld", "+1 1:1 2:1\n-1 2:1 2:2\n", "Error in data file f, line 2: feature index 2 appears twice\n"},
      {"-st", "2 3\n1 2 1\n1 2\n",
       "Error in data file f, line 3: 2 values and a label required, no label found\n"},
      {"-st", "5 3\n1 2 1\n", "Error in data file f, line 2: the file ends after 1 of the 5 points"},
      {"-st", "2 3\n1 2 1\n\n", "Error in data file f, line 3: the file ends after 1 of the 2 points"},
      {"", "", "Error in data file f.lab, line 1: empty file"},
  };
  for (const Case& c : cases) {
    e2e::ScratchDir dir;
    std::vector<std::string> args = {"-convert", "f"};
    if (*c.flag) {
      args.insert(args.begin(), c.flag);
    } else {
      // An empty data file is present so that the label file is what the run complains about.
      dir.write("f.dat", "");
    }
    dir.write(*c.flag ? "f" : "f.lab", c.content);
    e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.signal, 0) << c.message;
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (*c.flag) {
      // A refused text file must not leave a data file behind. The pair case is left out because
      // the test itself wrote f.dat.
      EXPECT_FALSE(e2e::fileExists(dir.file("f.dat"))) << c.message;
    }
  }
}

TEST(DataConvert, MissingInputAndUnwritableOutput) {
  e2e::ScratchDir dir;
  e2e::RunResult r = e2e::runSvmtarn({"-sl", "-convert", "absent"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Variable Fp not initialised.\n"), std::string::npos) << r.err;
  r = e2e::runSvmtarn({"-convert", "absent"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Error with absent.lab\n"), std::string::npos) << r.out;

  dir.write("f", "+1 1:1\n");
  // A directory under the output's name makes creating the label file fail whatever the user's
  // permissions, even for root.
  std::filesystem::create_directory(dir.path() / "f.lab");
  r = e2e::runSvmtarn({"-sl", "-convert", "f"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("\nFailed to create label file f.lab: Is a directory\n"), std::string::npos) << r.out;
}
