// Data sets: the three text readers, the dimension scan, sparse to dense,
// the binary pair, conversion and the diagonal work file; the inputs kept
// by the readers' fuzzing.
#include "data/readfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/modelfile.h"
#include "support/tarn_death.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Read settings of the test under way.
ReadSettings settings;

// Every test runs inside a fresh temporary directory made the current one, so tests name their
// files without a path. The file-level settings carry the options: a test sets what it needs, and
// read() changes just the format before calling the reader, so an option set once holds for later
// reads until the test resets it.
class ReadFile : public testing::Test {
 protected:
  void SetUp() override {
    // The settings live outside the fixture object, so without this an option left by an earlier
    // test in the same process would apply here too.
    settings = ReadSettings{};
    std::random_device rd;
    // The process number and a random number together keep test processes running side by side out
    // of each other's files.
    dir_ = fs::temp_directory_path() /
           ("svmtarn-data-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
    // The old directory has to be noted before the change below, since TearDown needs it to get
    // out again.
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    settings = ReadSettings{};
    // This comes before the removal: deleting the directory the process stands in would leave it
    // without a valid current path, and the next SetUp would fail when it asks for one.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  static void write(const std::string& name, const std::string& content) {
    // Binary mode keeps CR LF ends and NUL bytes as given. The unnamed stream is closed at the end
    // of the statement, so the content is on disk before a reader opens the file; an existing file
    // of that name is replaced.
    std::ofstream(name, std::ios::binary) << content;
  }
  static std::string slurp(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void writeDoubles(const std::string& name, const std::vector<double>& v) {
    std::ofstream f(name, std::ios::binary);
    // The doubles go out as raw memory with no header, so the file says nothing of rows and
    // columns; the sizes must come from the first line of the .lab file.
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
  }

  // Reads `name` in `format`, with standard output silenced.
  static DataSet read(const std::string& name, int format) {
    // Sizes, fractions and -sized stay as the test left them, which is how a test passes them to
    // this helper.
    settings.inputFormat = format;
    DataSet d;
    testing::internal::CaptureStdout();
    // EXPECT is needed here because ASSERT returns without a value, which a function returning a
    // DataSet can't do.
    EXPECT_EQ(readData(&d, name.c_str(), 0, settings), 0);
    testing::internal::GetCapturedStdout();
    return d;
  }

  // Ten points of two features in every text format: point i has features
  // (i, -i) and label +1 for even i, -1 for odd i.
  static void writeTenPoints() {
    // The header's 3 columns are two features and the label, while the .lab header further down
    // says 2 because it counts features alone.
    std::string sparse, dense, torch = "10 3\n";
    for (int i = 0; i < 10; ++i) {
      const char* label = i % 2 ? "-1" : "+1";
      sparse += std::string(label) + " 1:" + std::to_string(i) + " 2:" + std::to_string(-i) + "\n";
      torch += std::to_string(i) + " " + std::to_string(-i) + " " + (i % 2 ? "-1" : "1") + "\n";
    }
    // One text serves both readers because every line names both features, zeros included. The
    // first line, "+1 1:0 2:0", thereby tells the dense reader that rows are two wide.
    dense = sparse;
    write("ten.sl", sparse);
    write("ten.sld", dense);
    write("ten.st", torch);
    std::string lab = "10 2\n";
    std::vector<double> values;
    for (int i = 0; i < 10; ++i) {
      lab += i % 2 ? "-1\n" : "1\n";
      values.push_back(i);
      values.push_back(-i);
    }
    write("ten.lab", lab);
    writeDoubles("ten.dat", values);
  }

  fs::path dir_, old_;
};

}  // namespace

TEST_F(ReadFile, SparseLinesCommentsAndBlankLines) {
  // The word "comment" ends the pairs of its line, so 9:4 after it must not count: the point has
  // two pairs and the largest feature is 7, not 9. The empty line and the one of blanks yield no
  // points, which leaves 3 points from 5 lines.
  write("s", "+1 3:0.5 7:1 comment 9:4\n-1 2:-2.5\n\n \t\n+1 1:1\n");
  DataSet d = read("s", kFormatSVMlight);
  ASSERT_EQ(d.sparseList.size(), 3u);
  EXPECT_EQ(d.sizeData, 3);
  EXPECT_EQ(d.sizeFeatures, 7);
  const SparseNode& a = d.sparseList[0];
  EXPECT_EQ(a.label, 1.0);
  EXPECT_EQ(a.count, 2);
  // The list keeps feature numbers from 1 as written; the shift to positions from 0 happens in the
  // conversion to dense.
  EXPECT_EQ(a.index, (std::vector<int>{3, 7}));
  EXPECT_EQ(a.data, (std::vector<double>{0.5, 1.0}));
  // The link must lead into the list d holds now, after read() has handed the set back by value; a
  // pointer to a moved or copied element would show up here.
  EXPECT_EQ(a.next, &d.sparseList[1]);
  EXPECT_EQ(d.sparseList[2].next, nullptr);
  EXPECT_EQ(d.target, (std::vector<double>{1.0, -1.0, 1.0}));

  convertSparseToDense(&d, settings);
  // Three rows of 7 make 21 values, with feature j of point i at 7i + j - 1. Feature 2 of the
  // second point is therefore at 7 + 1 = 8.
  std::vector<double> expected(21, 0.0);
  expected[2] = 0.5;
  expected[6] = 1.0;
  expected[7 + 1] = -2.5;
  expected[14] = 1.0;
  EXPECT_EQ(d.data, expected);
  EXPECT_EQ(d.sparseList.size(), 3u);  // the list stays

  freeOriginalData(&d);
  EXPECT_TRUE(d.data.empty());
  EXPECT_TRUE(d.target.empty());
  EXPECT_TRUE(d.sparseList.empty());
}

TEST_F(ReadFile, SparseKeepsEveryLineButUsesMaxSamples) {
  writeTenPoints();
  settings.maxSamples = 4;
  DataSet d = read("ten.sl", kFormatSVMlight);
  // The limit lowers sizeData but not the list or the targets, so code that walks the list must
  // stop at sizeData. The conversion does: 4 points of 2 features give 8 values, not 20.
  EXPECT_EQ(d.sparseList.size(), 10u);
  EXPECT_EQ(d.target.size(), 10u);
  EXPECT_EQ(d.sizeData, 4);
  convertSparseToDense(&d, settings);
  EXPECT_EQ(d.data.size(), 8u);
}

TEST_F(ReadFile, SparseSizedTakesTheSizesFromTheCommandLine) {
  write("s", "+1 1:1\n-1 2:2\n+1 3:3\n");
  settings.sized = 1;
  settings.numFeatures = 5;
  settings.maxSamples = 2;
  // The file has 3 points of up to 3 features, but -sized asks for 2 of 5. The dense form has 10
  // values, the pair 2:2 of the second point lands at 5 + 1 = 6, and the third line is left out.
  DataSet d = read("s", kFormatSVMlight);
  convertSparseToDense(&d, settings);
  EXPECT_EQ(d.sizeData, 2);
  EXPECT_EQ(d.sizeFeatures, 5);
  EXPECT_EQ(d.data, (std::vector<double>{1, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  // More points than lines read is lowered to the lines read.
  settings.maxSamples = 50;
  // The width of 5 from above still holds, so 3 lines read give 15 values.
  DataSet e = read("s", kFormatSVMlight);
  convertSparseToDense(&e, settings);
  EXPECT_EQ(e.sizeData, 3);
  EXPECT_EQ(e.data.size(), 15u);
}

TEST_F(ReadFile, DenseRowsWithOrWithoutAFinalLineFeed) {
  for (const char* tail : {"\n", ""}) {
    // The first line names features 1 to 3 and so fixes the width; features a later line omits
    // become 0. Without the tail the last line ends at the end of the file and must still give the
    // third row, 7 0 9.
    write("d", std::string("+1 1:1 2:2 3:3\n-1 2:3.5\n+1 1:7 3:9") + tail);
    DataSet d = read("d", kFormatSVMlightDense);
    EXPECT_EQ(d.sizeData, 3);
    EXPECT_EQ(d.sizeFeatures, 3);
    EXPECT_EQ(d.data, (std::vector<double>{1, 2, 3, 0, 3.5, 0, 7, 0, 9}));
    EXPECT_EQ(d.target, (std::vector<double>{1, -1, 1}));
  }
}

TEST_F(ReadFile, TorchHeaderGivesRowsAndColumnsWithTheLabelLast) {
  // Three columns with the label last leave two features. The value 1e2 checks that exponents are
  // read.
  write("t", "4 3\n0.5 1 1\n2 -3 -1\n1e2 0 1\n-4 4.25 -1\n");
  DataSet d = read("t", kFormatSVMTorch);
  EXPECT_EQ(d.sizeData, 4);
  EXPECT_EQ(d.sizeFeatures, 2);
  EXPECT_EQ(d.data, (std::vector<double>{0.5, 1, 2, -3, 100, 0, -4, 4.25}));
  EXPECT_EQ(d.target, (std::vector<double>{1, -1, 1, -1}));
}

TEST_F(ReadFile, EveryFormatGivesTheSameTenPointsAndSubSamples) {
  writeTenPoints();
  // A quarter of 10 points is 2.5, which is cut to 2. The name "ten" has no file of its own: the
  // binary reader finds ten.lab and ten.dat from it.
  struct Case {
    const char* name;
    int format;
    int pointsAtQuarter;
  } cases[] = {{"ten.sl", 1, 10}, {"ten.sld", 2, 2}, {"ten.st", 0, 2}, {"ten", 5, 2}};
  for (const Case& c : cases) {
    // The previous round left sampleFraction at 0.25, which would spoil the full read that
    // follows.
    settings = ReadSettings{};
    DataSet d = read(c.name, c.format);
    // The sparse reader fills the list and leaves the dense array to this conversion; the other
    // readers fill the dense array themselves.
    if (!d.sparseList.empty()) convertSparseToDense(&d, settings);
    ASSERT_EQ(d.sizeData, 10) << c.name;
    ASSERT_EQ(d.sizeFeatures, 2) << c.name;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(d.data[2 * i], i) << c.name;
      EXPECT_EQ(d.data[2 * i + 1], -i) << c.name;
      EXPECT_EQ(d.target[i], i % 2 ? -1.0 : 1.0) << c.name;
    }
    // -it -1: a quarter of the points, truncated; the sparse reader keeps all.
    settings.sampleFraction = 0.25;
    DataSet q = read(c.name, c.format);
    EXPECT_EQ(q.sizeData, c.pointsAtQuarter) << c.name;
    // The sparse set has not been converted this time, so there is no dense array to measure.
    if (q.sparseList.empty()) {
      EXPECT_EQ(q.data.size(), size_t(2 * c.pointsAtQuarter)) << c.name;
    }
  }
}

TEST_F(ReadFile, DimensionScan) {
  writeTenPoints();
  // sizeDataIn is what sizeData holds before the scan. With 0 the points of the dense text are
  // counted; with -1 its count stays -1 and just the features are found. The torch header gives
  // both numbers at once, so -1 makes no difference there.
  struct Case {
    const char* name;
    int format;
    int sizeDataIn;
    int points, features;
  } cases[] = {{"ten.sld", 2, 0, 10, 2},
               {"ten.sld", 2, -1, -1, 2},
               {"ten.st", 0, 0, 10, 2},
               {"ten.st", 0, -1, 10, 2},
               {"ten.lab", 5, 0, 10, 2}};
  for (const Case& c : cases) {
    settings.inputFormat = c.format;
    DataSet d;
    // sizeData is input as well as output of the scan, so it must be set before the call.
    d.sizeData = c.sizeDataIn;
    EXPECT_EQ(readDimensions(&d, c.name, settings), c.points) << c.name;
    EXPECT_EQ(d.sizeData, c.points) << c.name;
    EXPECT_EQ(d.sizeFeatures, c.features) << c.name;
  }
  settings.inputFormat = kFormatSVMlightDense;
  // The limit lowers the 10 points of the file to 3. With -sized, below, the given 6 and 9 are
  // taken as they are, although the file has 2 features.
  settings.maxSamples = 3;
  DataSet d;
  EXPECT_EQ(readDimensions(&d, "ten.sld", settings), 3);
  settings.sized = 1;
  settings.maxSamples = 6;
  settings.numFeatures = 9;
  EXPECT_EQ(readDimensions(&d, "ten.sld", settings), 6);
  EXPECT_EQ(d.sizeFeatures, 9);
}

TEST_F(ReadFile, CreateFileNameAppendsLabOnlyForTheBinaryFormat) {
  // A name holding ".lab" anywhere is left alone, not just one ending in it: "x.lab.old" stays as
  // it is.
  struct Case {
    int format;
    const char* stub;
    const char* name;
  } cases[] = {{5, "d", "d.lab"}, {5, "d.lab", "d.lab"}, {5, "x.lab.old", "x.lab.old"},
               {1, "d", "d"},     {2, "d.txt", "d.txt"}, {0, "d", "d"}};
  for (const Case& c : cases) {
    settings.inputFormat = c.format;
    EXPECT_EQ(createFileName(c.stub, 3, settings.inputFormat), c.name);
  }
}

TEST_F(ReadFile, ConversionWritesThePairAndReadsBackTheSameValues) {
  write("d", "+1 1:0.5 2:-1\n-1 2:2.25\n+1 1:3\n");
  settings.inputFormat = kFormatSVMlight;
  testing::internal::CaptureStdout();
  convertData("d", settings);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "In convertData\nReading input data ... done\n"
            "Read 3 points of 2 features from d\n"
            "Writing labels to file d.lab ... done\n"
            "Writing binary data to file d.dat ... Writing completed (6 values written)\n");
  EXPECT_EQ(slurp("d.lab"), "3 2\n1\n-1\n1\n");
  // Three rows of two doubles are 6 x 8 = 48 bytes. Features absent from the text are written as
  // 0, so each row has its full width.
  std::string raw = slurp("d.dat");
  ASSERT_EQ(raw.size(), 48u);
  std::vector<double> values(6);
  std::memcpy(values.data(), raw.data(), 48);
  EXPECT_EQ(values, (std::vector<double>{0.5, -1, 0, 2.25, 3, 0}));

  // Reading the pair by either name.
  for (const char* name : {"d", "d.lab"}) {
    settings = ReadSettings{};
    DataSet b = read(name, kFormatSvmTarnBinary);
    EXPECT_EQ(b.data, values) << name;
    EXPECT_EQ(b.target, (std::vector<double>{1, -1, 1})) << name;
  }
  // The first points only.
  settings.maxSamples = 2;
  // Two points of two features take the first 4 of the 6 values in d.dat.
  DataSet two = read("d", kFormatSvmTarnBinary);
  EXPECT_EQ(two.data, (std::vector<double>{0.5, -1, 0, 2.25}));
  EXPECT_EQ(two.target, (std::vector<double>{1, -1}));

  // Converting the pair again reproduces it byte for byte.
  settings = ReadSettings{};
  // The conversion below reads and writes the same pair of names, so the old contents must be held
  // in memory to compare with.
  std::string lab = slurp("d.lab");
  testing::internal::CaptureStdout();
  convertData("d", settings);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp("d.lab"), lab);
  EXPECT_EQ(slurp("d.dat"), raw);
}

TEST_F(ReadFile, BinaryReadReportsTheClassBalance) {
  write("b.lab", "4 1\n1\n-1\n1\n1\n");
  writeDoubles("b.dat", {1, 2, 3, 4});
  settings.inputFormat = kFormatSvmTarnBinary;
  DataSet d;
  testing::internal::CaptureStdout();
  readData(&d, "b", 0, settings);
  // The exact text also fixes the order: labels and their balance are reported before the data
  // file is read. Three of the four labels are +1, hence 0.75 and 0.25.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Reading labels from file b.lab ... done\n"
            "+1 class: 3 (0.75)\t-1 class: 1 (0.25)\n"
            "Reading 4 data values from file b.dat ... done (4 values read)\n"
            "Read 4 points of 1 features from b.lab\n");
  // A last label without a line feed still counts.
  write("c.lab", "2 2\n-1\n1");
  writeDoubles("c.dat", {1, 2, 3, 4});
  DataSet c = read("c", kFormatSvmTarnBinary);
  EXPECT_EQ(c.target, (std::vector<double>{-1, 1}));
  EXPECT_EQ(c.data, (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(ReadFile, LinesLongerThanAnyBufferAreReadWhole) {
  // 2500 pairs with long values: well over 62500 bytes on one line.
  std::string line = "+1";
  // Every pair takes 24 to 27 characters, about 66000 in all. At the same time 2500 is the largest
  // number of pairs a line may have; 2501 are refused in MalformedFilesAreRefused.
  for (int j = 1; j <= 2500; ++j) line += " " + std::to_string(j) + ":0.1234567890123456789";
  ASSERT_GT(line.size(), 62500u);
  write("long", line + "\n-1 1:1\n");
  DataSet d = read("long", kFormatSVMlight);
  ASSERT_EQ(d.sparseList.size(), 2u);
  EXPECT_EQ(d.sparseList[0].count, 2500);
  EXPECT_EQ(d.sizeFeatures, 2500);
  // The short second line shows that reading resumes exactly after the long one.
  EXPECT_EQ(d.sparseList[1].index, (std::vector<int>{1}));
  write("longd", line + "\n-1 1:1\n");
  DataSet e = read("longd", kFormatSVMlightDense);
  EXPECT_EQ(e.sizeData, 2);
  EXPECT_EQ(e.sizeFeatures, 2500);
  EXPECT_DOUBLE_EQ(e.data[2499], 0.1234567890123456789);
}

TEST_F(ReadFile, LongFilesAreReadWholeAcrossReadBlocks) {
  // About 1.5 MB of lines of 1 to 7 pairs, with blank lines and CR LF ends
  // between them: lines straddle every block boundary of the reads.
  const int points = 40000;
  std::string text;
  for (int i = 0; i < points; ++i) {
    text += i % 3 ? "-1" : "+1";
    // The value i * 10 + j names its point and its feature, since j stays below 10: feature 3 of
    // point 12 is 123. A pair lost, cut or given to the wrong line at a block boundary therefore
    // shows as a wrong value.
    for (int j = 1; j <= i % 7 + 1; ++j) text += " " + std::to_string(j) + ":" + std::to_string(i * 10 + j);
    text += i % 5 == 0 ? "\r\n" : "\n";
    if (i % 1000 == 999) text += "\n \n";
  }
  ASSERT_GT(text.size(), 1000000u);
  write("many", text);
  DataSet d = read("many", kFormatSVMlight);
  ASSERT_EQ(d.sparseList.size(), size_t(points));
  EXPECT_EQ(d.sizeFeatures, 7);
  // Mismatches are counted and checked once, so that a fault does not print thousands of failures.
  int wrong = 0;
  for (int i = 0; i < points; ++i) {
    const SparseNode& node = d.sparseList[i];
    bool ok = node.label == (i % 3 ? -1.0 : 1.0) && node.count == i % 7 + 1;
    for (int j = 1; ok && j <= node.count; ++j)
      ok = node.index[j - 1] == j && node.data[j - 1] == static_cast<double>(i * 10 + j);
    wrong += !ok;
  }
  EXPECT_EQ(wrong, 0);
  // The dense form of the same file below a first line of all 7 features.
  write("many7", "+1 1:0 2:0 3:0 4:0 5:0 6:0 7:0\n" + text);
  DataSet e = read("many7", kFormatSVMlightDense);
  ASSERT_EQ(e.sizeData, points + 1);
  ASSERT_EQ(e.sizeFeatures, 7);
  wrong = 0;
  for (int i = 0; i < points; ++i)
    for (int j = 1; j <= 7; ++j)
      wrong += e.data[size_t(i + 1) * 7 + size_t(j - 1)] != (j <= i % 7 + 1 ? i * 10 + j : 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(ReadFile, DiagonalFileRoundTrip) {
  // Zero, a negative number and one as tiny as 1e-300 must come back bit for bit. Five values fill
  // exactly 40 bytes, so the file has no header.
  std::vector<double> d = {0.0, 1.5, -2.0, 1e-300, 3.25};
  recordDiag("train.lab", d.data(), 5);
  EXPECT_EQ(fs::file_size("train.lab.diag"), 40u);
  std::vector<double> back(5);
  readDiag("train.lab", back.data(), 5);
  EXPECT_EQ(back, d);
}

TEST_F(ReadFile, DiagonalFileFailures) {
  std::vector<double> d(3, 1.0);
  // The file holds two values and three are asked for below, so the read must end in an exit and
  // not return a partly filled array.
  recordDiag("short", d.data(), 2);
  TARN_EXPECT_EXIT(readDiag("short", d.data(), 3), testing::ExitedWithCode(255), "leaving");
  TARN_EXPECT_EXIT(readDiag("absent", d.data(), 3), testing::ExitedWithCode(255),
                   "Variable Fp not initialised\\.");
  TARN_EXPECT_EXIT(recordDiag("nodir/x", d.data(), 3), testing::ExitedWithCode(255),
                   "Cannot write work file nodir/x.diag: No such file or directory");
}

// Malformed, short and hostile files: a message and exit status 255, never a crash.
TEST_F(ReadFile, MalformedFilesAreRefused) {
  std::string wide = "1";
  for (int j = 1; j <= 2501; ++j) wide += " " + std::to_string(j) + ":1";
  std::string wideTorch = "1 2502\n";
  for (int j = 0; j < 2501; ++j) wideTorch += "1 ";
  wideTorch += "1\n";
  // The messages are regular expressions, hence the escaped dots. Numbers too large for int or
  // long must be quoted as written in the file, not as a clamped or wrapped value, and a huge
  // negative index must be refused as not positive rather than as too large.
  struct Case {
    const char* what;
    int format;
    std::string content;
    const char* message;  // expected on standard output
  } cases[] = {
      {"sparse pair without value", 1, "+1 1:0.5 3:\n", "line 1: the pair \"3:\" has no value"},
      {"sparse index without colon", 1, "+1 1:0.5\n-1 4\n", "line 2: the pair \"4\" has no value"},
      {"sparse zero index", 1, "+1 0:1\n",
       "line 1: feature index 0 is not positive: feature indices start at 1"},
      {"sparse index twice", 1, "+1 3:1 1:1 3:2\n", "line 1: feature index 3 appears twice"},
      {"sparse index just beyond int", 1, "+1 1:1\n-1 2147483648:1\n",
       "line 2: feature index 2147483648 is too large: feature indices go up to 2147483647"},
      {"sparse index beyond long", 1, "+1 99999999999999999999:1\n",
       "line 1: feature index 99999999999999999999 is too large: feature indices go up to 2147483647"},
      {"sparse negative index beyond long", 1, "+1 -99999999999999999999:1\n",
       "line 1: feature index -99999999999999999999 is not positive"},
      {"dense index beyond long", 2, "+1 1:1 2:2\n-1 99999999999999999999:1\n",
       "line 2: feature index 99999999999999999999 outside 1\\.\\.2"},
      {"sparse label", 1, "abc 1:1\n", "line 1: the label is not a number"},
      {"sparse too many pairs", 1, wide + "\n", "line 1: more than 2500 index:value pairs"},
      {"sparse pair without index", 1, "+1 1:1 :3 2:1\n", "line 1: \":3\" is not an index:value pair"},
      {"sparse word with a colon", 1, "+1 1:1 abc:3 2:1\n", "line 1: \"abc:3\" is not an index:value pair"},
      {"dense index out of range", 2, "+1 1:1 2:2\n-1 3:1\n", "line 2: feature index 3 outside 1\\.\\.2"},
      {"dense index zero", 2, "+1 1:1 2:2\n-1 0:1\n", "line 2: feature index 0 outside 1\\.\\.2"},
      {"dense index twice", 2, "+1 1:1 2:2\n-1 2:1 2:1\n", "line 2: feature index 2 appears twice"},
      {"dense pair without value", 2, "+1 1:1 2:2\n-1 1:x\n", "line 2: the pair \"1:x\" has no value"},
      {"dense empty file", 2, "\n \n", "Error in data file bad: no data points"},
      {"dense too wide", 2, wide + "\n", "line 1: 2501 features; at most 2500 are supported"},
      {"torch short line", 0, "2 3\n1 2 1\n1 2\n", "line 3: 2 values and a label required, no label found"},
      {"torch very short line", 0, "2 4\n1 2 3 1\n1\n",
       "line 3: 3 values and a label required, 1 values found"},
      {"torch bad value", 0, "1 3\n1 x 1\n", "line 2: value 2 is not a number"},
      {"torch bad label", 0, "1 3\n1 2 y\n", "line 2: the label is not an integer"},
      {"torch missing lines", 0, "3 3\n1 2 1\n\n1 1 1\n",
       "line 4: the file ends after 2 of the 3 points the header promises"},
      {"torch no header", 0, "", "line 1: empty file: the header \"rows columns\" is missing"},
      {"torch bad header", 0, "three 3\n", "line 1: the header must hold"},
      {"torch header with a third word", 0, "1 3 x\n1 2 1\n",
       "line 1: the header must hold two whole numbers"},
      {"torch negative header", 0, "-3 3\n", "line 1: invalid header: -3 rows of 3 columns"},
      {"torch header rows beyond int", 0, "2147483648 3\n",
       "line 1: the row count 2147483648 of the header is too large: at most 2147483647"},
      {"torch header columns beyond long", 0, "1 99999999999999999999\n",
       "line 1: the column count 99999999999999999999 of the header is too large: at most 2147483647"},
      {"torch header rows below long", 0, "-99999999999999999999 3\n",
       "line 1: invalid header: -99999999999999999999 rows of 3 columns"},
      {"torch label beyond int", 0, "1 2\n1 2147483648\n",
       "line 2: the label 2147483648 is beyond the integers -2147483648\\.\\.2147483647"},
      {"torch too wide", 0, wideTorch, "line 1: 2501 features; at most 2500 are supported"},
  };
  for (const Case& c : cases) {
    write("bad", c.content);
    settings.inputFormat = c.format;
    // The flush has to precede the redirection: text still waiting in the output buffer would
    // otherwise be written into the stream the message is looked for in.
    TARN_EXPECT_EXIT(
        {
          DataSet d;
          std::fflush(stdout);
          ::dup2(2, 1);  // standard output to where the death test looks
          readData(&d, "bad", 0, settings);
        },
        testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

TEST_F(ReadFile, DenseLastLineShortOfTheRequiredCount) {
  write("d", "+1 1:1\n-1 1:2\n+1 1:3");
  settings.sized = 1;
  // The dense reader refuses a file with fewer lines than -sized promises, while the sparse reader
  // lowers the count to the lines read. The missing final line feed must not hide the third point
  // from the count.
  settings.maxSamples = 5;
  settings.numFeatures = 1;
  settings.inputFormat = kFormatSVMlightDense;
  TARN_EXPECT_EXIT(
      {
        DataSet d;
        ::dup2(2, 1);
        readData(&d, "d", 0, settings);
      },
      testing::ExitedWithCode(255), "line 3: the file ends after 3 of the 5 points of -sized -n");
}

TEST_F(ReadFile, BadBinaryPairsAreRefused) {
  // 270 labels under a header of 2 points of 1755 features: as many values.
  std::string labels270;
  for (int i = 0; i < 270; ++i) labels270 += i % 2 ? "-1\n" : "1\n";
  struct Case {
    const char* what;
    std::string lab;
    size_t datValues;
    const char* message;
  } cases[] = {
      {"header promises more lines", "3 1\n1\n-1\n", 3,
       "p\\.lab, line 3: the file ends after 2 labels; the header promises 3"},
      {"header with a third word", "2 1 junk\n1\n-1\n", 2,
       "p\\.lab, line 1: the header must hold two whole numbers"},
      {"header with a fraction", "2 1.5\n1\n-1\n", 2,
       "p\\.lab, line 1: the header must hold two whole numbers"},
      {"more labels than points", "2 1\n1\n-1\n\n1\n", 2,
       "p\\.lab, line 5: more labels than the 2 points the header \\(line 1\\) promises"},
      {"header of another shape", "2 1755\n" + labels270, 3510,
       "p\\.lab, line 4: more labels than the 2 points"},
      {"negative header", "-3 1\n1\n", 3, "invalid header: -3 points of 1 features"},
      {"zero points", "0 1\n", 3, "invalid header: 0 points of 1 features"},
      {"zero features", "2 0\n1\n1\n", 3, "invalid header: 2 points of 0 features"},
      {"points beyond int", "2147483648 1\n1\n", 1,
       "p\\.lab, line 1: the point count 2147483648 of the header is too large: at most 2147483647"},
      {"features beyond long", "1 99999999999999999999\n1\n", 1,
       "p\\.lab, line 1: the feature count 99999999999999999999 of the header is too large: at most "
       "2147483647"},
      {"empty label file", "", 3, "p\\.lab, line 1: empty file"},
      {"header larger than the data file", "3 2\n1\n1\n1\n", 5,
       "promises 6 values \\(3 points of 2 features\\) but p\\.dat holds only 5"},
      {"label not a number", "2 1\n1\nz\n", 2, "p\\.lab, line 3: the label is not a number"},
  };
  for (const Case& c : cases) {
    write("p.lab", c.lab);
    writeDoubles("p.dat", std::vector<double>(c.datValues, 1.0));
    settings.inputFormat = kFormatSvmTarnBinary;
    TARN_EXPECT_EXIT(
        {
          DataSet d;
          std::fflush(stdout);
          ::dup2(2, 1);
          readData(&d, "p", 0, settings);
        },
        testing::ExitedWithCode(255), c.message)
        << c.what;
  }
  // This label file is sound and q.dat is never written, so the refusal must come from opening the
  // data file. The binary format is still set from the loop.
  write("q.lab", "1 1\n1\n");
  TARN_EXPECT_EXIT(
      {
        DataSet d;
        ::dup2(2, 1);
        readData(&d, "q", 0, settings);
      },
      testing::ExitedWithCode(255), "Cannot open binary data file q\\.dat: No such file or directory");
}

TEST_F(ReadFile, MissingFilesAndUnknownFormats) {
  for (int format : {0, 1, 2}) {
    settings.inputFormat = format;
    TARN_EXPECT_EXIT(
        {
          DataSet d;
          readData(&d, "absent", 0, settings);
        },
        testing::ExitedWithCode(255), "Variable Fp not initialised\\.\nreadfile:[0-9]+:Fp:-1\n")
        << format;
  }
  // The file is absent here too, yet the message names readData and not Fp: an unknown format is
  // refused before any file is opened.
  settings.inputFormat = 3;
  TARN_EXPECT_EXIT(
      {
        DataSet d;
        readData(&d, "absent", 0, settings);
      },
      testing::ExitedWithCode(255), "Variable readData not initialised\\.\nreadfile:[0-9]+:readData:-1\n");
  settings.inputFormat = kFormatSvmTarnBinary;
  // With both outputs joined, the pattern can match the message and the closing readfile line in
  // one text, whatever stands between them.
  TARN_EXPECT_EXIT(
      {
        DataSet d;
        ::dup2(2, 1);
        readData(&d, "absent", 0, settings);
      },
      testing::ExitedWithCode(255), "Error with absent\\.lab\n(.|\n)*readfile:[0-9]+:readDimensions:-1\n");
}

// The inputs kept by the readers' fuzzing (tests/fuzz/corpus/<reader>/) are
// read here as the fuzz harnesses read them: each is read or refused, never
// ends in a failed consistency check or a crash.
TEST_F(ReadFile, KeptFuzzInputsAreReadOrRefusedWithoutFault) {
  // SetUp has changed the current directory, so FIXTURE_DIR must be an absolute path for the
  // corpus to be found.
  const fs::path corpus = fs::path(FIXTURE_DIR) / ".." / "fuzz" / "corpus";
  // Returns an empty string when the input was read or refused with an ordinary TarnError, and the
  // message when a consistency check failed. Exceptions of other types are not caught and fail the
  // test.
  const auto readWith = [](const std::function<void()>& read) -> std::string {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string fault;
    try {
      read();
    } catch (const TarnError& e) {
      // 16 is the length of "Assertion failed", so just the start of the message is compared.
      if (std::strncmp(e.what(), "Assertion failed", 16) == 0) fault = e.what();
    }
    // The handler above falls through to here, so both captures end after a refusal as well; a
    // capture left open would break the next one.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return fault;
  };
  const std::pair<const char*, int> textReaders[] = {
      {"sparse", kFormatSVMlight}, {"dense", kFormatSVMlightDense}, {"torch", kFormatSVMTorch}};
  for (const auto& [reader, format] : textReaders) {
    int inputs = 0;
    for (const auto& entry : fs::directory_iterator(corpus / reader)) {
      ++inputs;
      fs::copy_file(entry.path(), "in", fs::copy_options::overwrite_existing);
      // The format is copied under its own name because C++17 lambdas can't capture a structured
      // binding directly.
      const std::string fault = readWith([format = format] {
        ReadSettings s;
        s.inputFormat = format;
        DataSet d;
        // The limit below is 33554432 values, or 256 MiB of doubles. A single short line may name
        // feature 2147483647 and so ask for 16 GiB; the product is taken in double because it
        // could overflow an int.
        readData(&d, "in", 0, s);
        // The fuzzer converts what fits in its memory limit.
        if (!d.sparseList.empty() && double(d.sparseList.size()) * d.sizeFeatures <= 32.0 * 1024 * 1024)
          convertSparseToDense(&d, s);
      });
      EXPECT_EQ(fault, "") << entry.path();
    }
    // An empty corpus directory would let the loop pass without testing anything.
    EXPECT_GT(inputs, 0) << reader;
  }
  int inputs = 0;
  for (const auto& entry : fs::directory_iterator(corpus / "binary")) {
    ++inputs;
    // The label file, a NUL byte, the data file.
    const std::string bytes = slurp(entry.path());
    // Without a NUL the whole input becomes the label file and pair.dat is written empty, which
    // also clears the data of the previous input.
    const size_t nul = bytes.find('\0');
    write("pair.lab", bytes.substr(0, nul));
    write("pair.dat", nul == std::string::npos ? std::string() : bytes.substr(nul + 1));
    const std::string fault = readWith([] {
      ReadSettings s;
      DataSet d;
      readData(&d, "pair", 0, s);
    });
    EXPECT_EQ(fault, "") << entry.path();
  }
  EXPECT_GT(inputs, 0) << "binary";
  inputs = 0;
  for (const auto& entry : fs::directory_iterator(corpus / "model")) {
    ++inputs;
    // The model reader takes the corpus file by its own path, with no copy, and each input gets a
    // new model so nothing carries over from the last.
    const std::string fault = readWith([&] {
      SvmModel model;
      readModelFile(entry.path().c_str(), &model);
    });
    EXPECT_EQ(fault, "") << entry.path();
  }
  EXPECT_GT(inputs, 0) << "model";
}
