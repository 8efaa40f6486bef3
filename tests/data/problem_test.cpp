// Sparse text read into a problem: compressed rows when few values are
// present (feature numbers from 0, ascending, whatever order the file gives
// them in), dense rows otherwise or with -sized, every value the one
// written, across read blocks and however the density changes along the file.
#include "data/problem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/parutil.h"

using namespace svmtarn;

namespace fs = std::filesystem;

namespace {

// Points made by the test: each row's (feature from 0, value) pairs ascending.
struct Points {
  std::vector<double> labels;
  std::vector<std::vector<std::pair<int, double>>> rows;
  int features = 0;  // the largest feature number, from 1
};

// `lines` points of up to `features` features; line i holds about
// density(i) x features pairs, written in a shuffled order on every third
// line, with blank lines and comments between them.
template <class Density>
Points makePoints(int lines, int features, Density density, std::string* text, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Points p;
  for (int i = 0; i < lines; ++i) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < features; ++j) {
      if (std::uniform_real_distribution<double>(0.0, 1.0)(rng) < density(i))
        row.emplace_back(j, u(rng) * std::pow(10.0, static_cast<int>(rng() % 9) - 4));
    }
    p.labels.push_back(i % 2 ? -1.0 : 1.0);
    for (const auto& [j, v] : row) p.features = std::max(p.features, j + 1);
    std::vector<std::pair<int, double>> written = row;
    if (i % 3 == 0) std::shuffle(written.begin(), written.end(), rng);
    *text += i % 2 ? "-1" : "+1";
    char pair[64];
    for (const auto& [j, v] : written) {
      std::snprintf(pair, sizeof pair, " %d:%.17g", j + 1, v);
      *text += pair;
    }
    *text += i % 7 == 0 ? " # a comment 5:5\n" : "\n";
    if (i % 100 == 50) *text += "\n \t\n";
    p.rows.push_back(std::move(row));
  }
  return p;
}

class ReadProblem : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("svmtarn-problem-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Problem read(const std::string& text, const ReadSettings& settings) {
    const std::string name = (dir_ / "d").string();
    std::ofstream(name, std::ios::binary) << text;
    testing::internal::CaptureStdout();
    try {
      Problem p = readProblem(name.c_str(), settings);
      testing::internal::GetCapturedStdout();
      return p;
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
  }

  fs::path dir_;
};

ReadSettings sparseText() {
  ReadSettings s;
  s.inputFormat = kFormatSVMlight;
  return s;
}

// The problem's first n rows hold exactly the points' first n rows.
void expectRows(const Problem& got, const Points& want, int n, int m) {
  ASSERT_EQ(got.n, n);
  ASSERT_EQ(got.m, m);
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    wrong += got.labels[i] != want.labels[i];
    std::vector<std::pair<int, double>> row;
    if (got.sparse()) {
      for (std::int64_t k = got.indptr[i]; k < got.indptr[i + 1]; ++k)
        row.emplace_back(got.indices[k], got.values[k]);
    } else {
      for (int j = 0; j < m; ++j)
        if (got.values[static_cast<size_t>(i) * m + j] != 0.0)
          row.emplace_back(j, got.values[static_cast<size_t>(i) * m + j]);
    }
    wrong += row != want.rows[i];
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST_F(ReadProblem, FewValuesStayCompressedRowsInAscendingOrder) {
  std::string text;
  const Points p = makePoints(
      3000, 400, [](int) { return 0.05; }, &text, 1);
  const Problem got = read(text, sparseText());
  EXPECT_TRUE(got.sparse());
  expectRows(got, p, 3000, p.features);
  EXPECT_EQ(got.firstLine, 1);
}

TEST_F(ReadProblem, ManyValuesBecomeDenseRows) {
  std::string text;
  const Points p = makePoints(
      500, 30, [](int) { return 0.9; }, &text, 2);
  const Problem got = read(text, sparseText());
  EXPECT_FALSE(got.sparse());
  expectRows(got, p, 500, p.features);
}

// A file far larger than the read blocks whose density changes along it:
// the arrays grow by estimates that the later lines prove wrong both ways.
TEST_F(ReadProblem, DensityChangingAlongALongFile) {
  for (int shape = 0; shape < 2; ++shape) {
    SCOPED_TRACE(shape);
    std::string text;
    const Points p = makePoints(
        20000, 200, [shape](int i) { return (i < 4000) == (shape == 0) ? 0.002 : 0.08; }, &text, 3 + shape);
    ASSERT_GT(text.size(), 1u << 20);
    const Problem got = read(text, sparseText());
    EXPECT_TRUE(got.sparse());
    expectRows(got, p, 20000, p.features);
  }
}

TEST_F(ReadProblem, MaxSamplesAndSizedSettings) {
  std::string text;
  const Points p = makePoints(
      300, 100, [](int) { return 0.05; }, &text, 5);
  ReadSettings s = sparseText();
  s.maxSamples = 120;
  const Problem few = read(text, s);
  EXPECT_TRUE(few.sparse());
  expectRows(few, p, 120, p.features);
  // -sized: dense rows of the given sizes, the features beyond the file's zero.
  s.sized = 1;
  s.maxSamples = 200;
  s.numFeatures = p.features + 5;
  const Problem sized = read(text, s);
  EXPECT_FALSE(sized.sparse());
  expectRows(sized, p, 200, p.features + 5);
  // More points than lines: the lines read.
  s.maxSamples = 1000;
  expectRows(read(text, s), p, 300, p.features + 5);
}

TEST_F(ReadProblem, FilesWithoutPoints) {
  for (const char* text : {"", "\n \n\t\n"}) {
    const Problem got = read(text, sparseText());
    EXPECT_EQ(got.n, 0) << '"' << text << '"';
    EXPECT_FALSE(got.sparse());
  }
}

TEST_F(ReadProblem, MalformedLinesAreRefusedWithTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"+1 1:1\n-1 3:1 2:1 3:2\n", "line 2: feature index 3 appears twice"},
      {"+1 1:1\n\n-1 2:x\n", "line 3: the pair \"2:x\" has no value"},
      {"+1 0:1\n", "line 1: feature index 0 is not positive"},
      {"+1 2147483648:1\n", "line 1: feature index 2147483648 is too large"},
      {"x 1:1\n", "line 1: the label is not a number"},
  };
  for (const auto& [text, message] : cases) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(read(text, sparseText()), TarnError) << text;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message), std::string::npos) << text << err;
  }
}
