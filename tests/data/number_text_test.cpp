// Numbers of the SVMlight text readers: every written form of a value reads
// as the C library's strtod reads it (signs, exponents, many digits, the
// limits), indices with a sign as strtol reads them, and forms that are not
// numbers are refused with the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "data/readfile.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Feeds written numbers through the SVMlight readers and compares each result with strtod on the
// same text. read writes the content to a scratch file, loads it in the chosen format and hides
// the progress output; when the reader refuses the content, the printed text is kept in refused_
// before the error goes on to the test. The sparse and dense formats both pass this way, and the
// compressed rows are read directly in the test that needs them. Comparison is exact throughout,
// with no tolerance.
class NumberText : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("svmtarn-numbers-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads `content` in `format`; the reader's progress lines are dropped.
  DataSet read(const std::string& content, int format) {
    const std::string name = (dir_ / "d").string();
    std::ofstream(name, std::ios::binary) << content;
    ReadSettings settings;
    settings.inputFormat = format;
    DataSet d;
    testing::internal::CaptureStdout();
    // googletest allows one capture per stream at a time, so both have to be ended on the throwing
    // path as well as the normal one, or the next call to read would abort.
    testing::internal::CaptureStderr();
    try {
      readData(&d, name.c_str(), 0, settings);
    } catch (const TarnError&) {
      refused_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
      throw;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return d;
  }

  fs::path dir_;
  std::string refused_;
};

// Includes the edges of the double range: 4.9e-324 is the smallest positive value,
// 2.2250738585072014e-308 the smallest normal one, and 1e308 lies close to the largest.
const char* const kValues[] = {"0.5",
                               "-0.5",
                               "+0.5",
                               "-0",
                               "1e-3",
                               "-1.5E+2",
                               "123456789",
                               "-7",
                               ".25",
                               "-.25",
                               "5.",
                               "1e308",
                               "-2.2250738585072014e-308",
                               "4.9e-324",
                               "0.1234567890123456789",
                               "-9.999999999999999e22",
                               "+3e-5"};

TEST_F(NumberText, ValuesReadAsStrtodReadsThem) {
  std::string sparse, dense;
  int j = 0;
  for (const char* v : kValues) {
    // The sparse index grows with the line, so indices are checked along with values; row 3 holds
    // only index 3. The dense text keeps index 1, since a growing index would widen all the rows
    // and data would no longer hold one number per line.
    sparse += "+1 " + std::to_string(++j) + ":" + v + "\n";
    dense += "-1 1:" + std::string(v) + "\n";
  }
  const DataSet s = read(sparse, kFormatSVMlight);
  const DataSet d = read(dense, kFormatSVMlightDense);
  ASSERT_EQ(s.sparseList.size(), std::size(kValues));
  ASSERT_EQ(d.data.size(), std::size(kValues));
  for (size_t k = 0; k < std::size(kValues); ++k) {
    const double expected = std::strtod(kValues[k], nullptr);
    EXPECT_EQ(s.sparseList[k].data.at(0), expected) << kValues[k];
    EXPECT_EQ(s.sparseList[k].index.at(0), static_cast<int>(k) + 1) << kValues[k];
    EXPECT_EQ(d.data[k], expected) << kValues[k];
    // -0 equals 0 under ==, so the sign needs its own check.
    EXPECT_EQ(std::signbit(d.data[k]), std::signbit(expected)) << kValues[k];
  }
  EXPECT_EQ(d.target, std::vector<double>(std::size(kValues), -1.0));
}

// Many written forms of many values (digit counts up to 21, exponents far
// beyond the powers of ten a double holds exactly, leading zeros, forms a
// number only begins with): as labels and values of both readers, and in
// the compressed rows, each reads to the very double strtod gives.
TEST_F(NumberText, WrittenFormsReadAsStrtodReadsThem) {
  // The fixed seed makes a failing form appear again in the next run with the same standard
  // library.
  std::mt19937_64 rng(11);
  // Hand-picked hard cases. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds
  // to the even neighbour 9007199254740992. 7e22 and 7e23 lie on both sides of 10^22, the last
  // power of ten a double holds exactly. "2.5e" and "2.5abc" read as 2.5, and 0x1p3 is hexadecimal
  // for 8.
  std::vector<std::string> forms = {"0001.500",
                                    "-000",
                                    "1e0005",
                                    "1e-0005",
                                    "2.5e",
                                    "2.5e+",
                                    "0x1p3",
                                    "-0x1P-2",
                                    "9007199254740993",
                                    "9007199254740992",
                                    "123456789012345678901",
                                    "1234567890123456789",
                                    "4.35e-22",
                                    "4.35e-23",
                                    "7e22",
                                    "7e23",
                                    "1.e1",
                                    "2.5abc"};
  std::uniform_int_distribution<int> digits(1, 21), exponent(-40, 40), point(0, 22), kind(0, 3);
  for (int k = 0; k < 4000; ++k) {
    std::string text;
    const int count = digits(rng);
    for (int d = 0; d < count; ++d) text += static_cast<char>('0' + rng() % 10);
    const int at = point(rng);
    // Position 0 gives a leading point and position count a trailing one; a larger draw leaves the
    // digits whole.
    if (at <= count) text.insert(static_cast<size_t>(at), ".");
    if (text == ".") text = "0.";
    switch (kind(rng)) {
      case 0:
        text += "e" + std::to_string(exponent(rng));
        break;
      case 1:
        // The quotient runs from -10 to 10. A draw of 28 gives "E+7", but -28 gives "E+-7", where
        // strtod ends the number before the E.
        text += "E+" + std::to_string(exponent(rng) / 4);
        break;
      default:
        break;
    }
    forms.push_back((rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "") + text);
  }
  std::string sparse, dense;
  for (const std::string& v : forms) {
    sparse += v + " 1:" + v + "\n";
    dense += v + " 1:" + v + "\n";
  }
  const DataSet s = read(sparse, kFormatSVMlight);
  const DataSet d = read(dense, kFormatSVMlightDense);
  const std::string name = (dir_ / "rows").string();
  std::ofstream(name, std::ios::binary) << sparse;
  ReadSettings settings;
  settings.inputFormat = kFormatSVMlight;
  DataSet sizes;
  SparseRows rows;
  testing::internal::CaptureStdout();
  readSparseRows(&sizes, &rows, name.c_str(), settings);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s.sparseList.size(), forms.size());
  ASSERT_EQ(d.data.size(), forms.size());
  ASSERT_EQ(rows.values.size(), forms.size());
  // Compares bytes, so that -0 and 0 count as different, which matters for "-000".
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (size_t k = 0; k < forms.size(); ++k) {
    const double expected = std::strtod(forms[k].c_str(), nullptr);
    EXPECT_TRUE(same(s.sparseList[k].data.at(0), expected)) << forms[k];
    EXPECT_TRUE(same(s.target[k], expected)) << forms[k];
    EXPECT_TRUE(same(d.data[k], expected)) << forms[k];
    EXPECT_TRUE(same(d.target[k], expected)) << forms[k];
    EXPECT_TRUE(same(rows.values[k], expected)) << forms[k];
    EXPECT_TRUE(same(rows.labels[k], expected)) << forms[k];
  }
}

// One sign is accepted before an index or a value, two are not, and a sign alone is no number.
// "abc" is refused because no number begins there, unlike "2.5abc" above. refused_ is filled while
// read throws, so it is examined after EXPECT_THROW.
TEST_F(NumberText, SignedIndicesAndRefusedForms) {
  const DataSet s = read("-1 +2:1.5 3:-1\n+1 1:+4\n", kFormatSVMlight);
  ASSERT_EQ(s.sparseList.size(), 2u);
  EXPECT_EQ(s.sparseList[0].index, (std::vector<int>{2, 3}));
  EXPECT_EQ(s.sparseList[0].data, (std::vector<double>{1.5, -1.0}));
  EXPECT_EQ(s.sparseList[1].data, (std::vector<double>{4.0}));
  for (const char* bad : {"+1 1:+-3\n", "+1 1:--3\n", "+1 1:-\n", "+1 +-1:3\n", "+1 1:abc\n"}) {
    EXPECT_THROW(read(bad, kFormatSVMlight), TarnError) << bad;
    EXPECT_NE(refused_.find("line 1"), std::string::npos) << bad << refused_;
  }
}

}  // namespace
