// Kernel parameters, any labels, multi-class, predicted labels, short sparse
// test files, cross-validation and the adaptive rank, run through the program.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// The data lines of a model file, as numbers per line (the labels and biases
// lines without their keyword).
std::vector<std::vector<double>> modelLines(const std::string& path) {
  // A file that cannot be opened gives an empty list, just as a file of comments does.
  std::ifstream in(path);
  std::vector<std::vector<double>> lines;
  for (std::string line; std::getline(in, line);) {
    // Empty lines and # lines are not counted, so callers can address lines by position: 0 and 1
    // are the two header lines whatever comments the model holds.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string word;
    std::vector<double> values;
    // Only the two keywords are dropped: "labels 0 1" becomes {0, 1}. Another word that is not a
    // number makes std::stod throw, which fails the test.
    while (ls >> word)
      if (word != "labels" && word != "biases") values.push_back(std::stod(word));
    lines.push_back(values);
  }
  return lines;
}

// Reads numbers separated by blanks or newlines and stops at the first token that is not one,
// dropping the rest without a word. Callers therefore compare the count with the number of points.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// One data line in dense form: y is the label as written in the file, and x[j] holds the feature
// with index j + 1.
struct Point {
  double y;
  std::vector<double> x;
};

// m must be at least the largest feature index in the file, because the index is used on x without
// a check.
std::vector<Point> readSparse(const std::string& path, int m) {
  std::ifstream in(path);
  std::vector<Point> points;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    Point p;
    ls >> p.y;
    // A sparse line leaves out features, so all m start at 0 and only those named are overwritten.
    p.x.assign(m, 0.0);
    for (std::string pair; ls >> pair;) {
      const size_t colon = pair.find(':');
      // Indices in the file count from 1: "2:0.5" sets x[1] to 0.5.
      p.x[std::stoi(pair.substr(0, colon)) - 1] = std::stod(pair.substr(colon + 1));
    }
    points.push_back(p);
  }
  return points;
}

// Gives the number that follows the first occurrence of key. NAN for a missing key makes every
// later EXPECT_NEAR, EXPECT_GT or EXPECT_LE on it fail, so a report line that disappears cannot
// pass unnoticed.
double numberAfter(const std::string& text, const std::string& key) {
  const size_t p = text.find(key);
  if (p == std::string::npos) return NAN;
  return std::stod(text.substr(p + key.size()));
}

// Two interleaved spirals-like classes in 2 features, small enough to test quickly.
std::string smallData(const char* negative, const char* positive) {
  // Even i are positive and odd i negative, giving 15 points of each class. The label test below
  // relies on both the 15 and the total of 30.
  std::ostringstream out;
  for (int i = 0; i < 30; ++i) {
    const double t = 0.3 * i;
    const bool pos = i % 2 == 0;
    // Both radii grow by 0.05 per step, but the positive one starts 0.6 further out: i = 0 lies at
    // radius 1.0, i = 1 at 0.45, i = 2 at 1.1.
    const double r = pos ? 1.0 + 0.05 * i : 0.4 + 0.05 * i;
    out << (pos ? positive : negative) << " 1:" << r * std::cos(t) << " 2:" << r * std::sin(t) << "\n";
  }
  return out.str();
}

// The decision value from the model file and the kernel formula: K(s_i, s_j)
// of the basis points, its Cholesky factor L, phi = L^-1 k(x), w0 + w.phi.
double decisionFromModel(const std::vector<std::vector<double>>& lines, const std::vector<double>& x) {
  // Holds for two-class models without a labels line: the rank and the bias are values 0 and 2 of
  // the first line, the kernel type, degree and gamma are values 1 to 3 of the second. One weight
  // line per rank follows, then the basis points.
  const int r = static_cast<int>(lines[0][0]);
  const double w0 = lines[0][2];
  const int type = static_cast<int>(lines[1][1]);
  const double degree = lines[1][2], gamma = lines[1][3];
  auto kernel = [&](const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, dist = 0;
    for (size_t j = 0; j < a.size(); ++j) {
      dot += a[j] * b[j];
      dist += (a[j] - b[j]) * (a[j] - b[j]);
    }
    // Type 1 is the polynomial kernel and everything else is taken as Gaussian, so a linear model
    // (type 0) must not be passed in.
    return type == 1 ? std::pow(gamma * dot + 1.0, degree) : std::exp(-gamma * dist);
  };
  std::vector<std::vector<double>> s(lines.begin() + 2 + r, lines.begin() + 2 + 2 * r);
  std::vector<double> L(static_cast<size_t>(r) * r, 0.0), phi(r);
  for (int i = 0; i < r; ++i) {
    // Fills the lower triangle row by row. Each entry needs only earlier rows and the entries to
    // its left, and the diagonal comes last in its row. The square root needs v above 0, which
    // holds while no basis point depends on the earlier ones in the kernel's feature space.
    for (int j = 0; j <= i; ++j) {
      double v = kernel(s[i], s[j]);
      for (int t = 0; t < j; ++t) v -= L[i * r + t] * L[j * r + t];
      L[i * r + j] = i == j ? std::sqrt(v) : v / L[j * r + j];
    }
  }
  double f = w0;
  // Forward substitution: phi[i] uses phi[0] to phi[i - 1], which are already final, so the
  // weighted sum can be built in the same pass.
  for (int i = 0; i < r; ++i) {
    double v = kernel(x, s[i]);
    for (int t = 0; t < i; ++t) v -= L[i * r + t] * phi[t];
    phi[i] = v / L[i * r + i];
    f += lines[2 + i][0] * phi[i];
  }
  return f;
}

// Trains with each set of flags, lets test mode write its decision values, and recomputes them
// from nothing but the model file. Agreement shows that the stored parameters are the ones the
// program really used.
TEST(KernelOptions, GammaAndDegreeDefineTheKernel) {
  // The last three members are what the model must record. A flag left out shows its default: the
  // first case expects degree 2 without -d, the third gamma 1 without -g.
  const struct {
    std::vector<std::string> flags;
    int type, degree;
    double gamma;
  } cases[] = {
      {{"-t", "2", "-g", "0.3"}, 2, 2, 0.3},
      {{"-t", "1", "-g", "0.5", "-d", "3"}, 1, 3, 0.5},
      {{"-t", "1", "-d", "1"}, 1, 1, 1.0},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    dir.write("d.txt", smallData("-1", "+1"));
    std::vector<std::string> args = {"-sl", "-c", "5"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("d.txt");
    RunResult train = e2e::runSvmtarn(args, dir.path());
    ASSERT_EQ(train.status, 0) << train.out << train.err;
    RunResult test =
        e2e::runSvmtarn({"-sl", "-test", "-o", "d.txt.model", "-to", "f.txt", "d.txt"}, dir.path());
    ASSERT_EQ(test.status, 0) << test.out << test.err;
    const auto lines = modelLines(dir.file("d.txt.model"));
    // Compared exactly, so gamma must be written with enough digits for 0.3 to read back as the
    // same double.
    EXPECT_EQ(lines[1][1], c.type);
    EXPECT_EQ(lines[1][2], c.degree);
    EXPECT_EQ(lines[1][3], c.gamma);
    const std::vector<double> f = numbers(e2e::readFile(dir.file("f.txt")));
    const std::vector<Point> pts = readSparse(dir.file("d.txt"), 2);
    ASSERT_EQ(f.size(), pts.size());
    // The tolerance is absolute near zero and relative for large values: 1e-4 at f = 0, 1e-3 at
    // |f| = 9.
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_NEAR(f[i], decisionFromModel(lines, pts[i].x), 1e-4 * (1 + std::fabs(f[i]))) << i;
  }
}

// Each bad value must end the run with status 1 and a message that quotes flag and value, before a
// model is written.
TEST(KernelOptions, BadValuesAreRefused) {
  ScratchDir dir;
  dir.write("d.txt", smallData("-1", "+1"));
  // Some are numbers just outside the accepted range: -d 21, -cv 1, and both 0 and 1 for -tr.
  // Others are fractions, non-finite values or plain words.
  const std::vector<std::vector<std::string>> cases = {
      {"-g", "0"},   {"-g", "-1"}, {"-g", "inf"}, {"-g", "nan"}, {"-g", "x"},  {"-d", "0"}, {"-d", "21"},
      {"-d", "2.5"}, {"-cv", "1"}, {"-cv", "x"},  {"-tr", "0"},  {"-tr", "1"}, {"-tr", "x"}};
  for (const auto& c : cases) {
    RunResult r = e2e::runSvmtarn({"-sl", "-t", "2", c[0], c[1], "d.txt"}, dir.path());
    EXPECT_EQ(r.status, 1) << c[0] << " " << c[1];
    EXPECT_NE(r.err.find("bad value for " + c[0] + ": \"" + c[1] + "\""), std::string::npos) << r.err;
    EXPECT_FALSE(e2e::fileExists(dir.file("d.txt.model")));
  }
}

// The -1/+1 run serves as reference. Files with the same points but labels 0/1 or 1/2 must give
// the same numbers in the model, and test mode must answer in the labels of the file.
TEST(Labels, TwoClassLabelsTrainAsPlusMinusOneAndTestInTheUsersLabels) {
  for (const char* kernel : {"0", "2"}) {
    ScratchDir dir;
    dir.write("pm.txt", smallData("-1", "+1"));
    ASSERT_EQ(e2e::runSvmtarn({"-sl", "-t", kernel, "pm.txt"}, dir.path()).status, 0);
    const auto reference = modelLines(dir.file("pm.txt.model"));
    for (const auto& [neg, pos] : {std::pair{"0", "1"}, std::pair{"1", "2"}}) {
      SCOPED_TRACE(std::string(kernel) + ": " + neg + "/" + pos);
      dir.write("u.txt", smallData(neg, pos));
      RunResult train = e2e::runSvmtarn({"-sl", "-t", kernel, "u.txt"}, dir.path());
      ASSERT_EQ(train.status, 0) << train.out << train.err;
      auto lines = modelLines(dir.file("u.txt.model"));
      // The same problem as the -1/+1 file: the same model plus its labels line.
      ASSERT_EQ(lines.size(), reference.size() + 1);
      // The labels line comes right after the two header lines, negative class first. Erasing it
      // leaves lines that can be compared one by one with the reference.
      EXPECT_EQ(lines[2], (std::vector<double>{std::stod(neg), std::stod(pos)}));
      lines.erase(lines.begin() + 2);
      EXPECT_EQ(lines, reference);

      RunResult test = e2e::runSvmtarn(
          {"-sl", "-test", "-o", "u.txt.model", "-to", "f.txt", "-tl", "l.txt", "u.txt"}, dir.path());
      ASSERT_EQ(test.status, 0) << test.out << test.err;
      const std::vector<double> f = numbers(e2e::readFile(dir.file("f.txt")));
      const std::vector<double> labels = numbers(e2e::readFile(dir.file("l.txt")));
      const std::vector<Point> pts = readSparse(dir.file("u.txt"), 2);
      ASSERT_EQ(labels.size(), pts.size());
      int right = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        // A value of exactly 0 counts as the positive class.
        EXPECT_EQ(labels[i], std::stod(f[i] < 0 ? neg : pos)) << i;
        right += labels[i] == pts[i].y;
      }
      EXPECT_NEAR(numberAfter(test.out, "Accuracy:            \t"), right / 30.0, 1e-6);
      EXPECT_NE(test.out.find(std::string("Class ") + neg + ":\tpoints 15"), std::string::npos) << test.out;
      // With two classes the report has no confusion table.
      EXPECT_EQ(test.out.find("Confusion"), std::string::npos);
    }
  }
}

TEST(MultiClass, IrisTrainsOneVersusRestAndTestsWithAConfusionTable) {
  ScratchDir dir;
  dir.copyFixture("train/iris.txt", "iris");
  const std::vector<Point> pts = readSparse(dir.file("iris"), 4);
  for (const char* kernel : {"0", "2"}) {
    SCOPED_TRACE(kernel);
    RunResult train = e2e::runSvmtarn({"-sl", "-t", kernel, "-g", "0.5", "-c", "10", "iris"}, dir.path());
    ASSERT_EQ(train.status, 0) << train.out << train.err;
    RunResult test =
        e2e::runSvmtarn({"-sl", "-test", "-o", "iris.model", "-tl", "l.txt", "iris"}, dir.path());
    ASSERT_EQ(test.status, 0) << test.out << test.err;
    const auto lines = modelLines(dir.file("iris.model"));
    // The second value of the first line is the number of classes. ASSERT, because the indexing
    // below relies on three.
    ASSERT_EQ(lines[0][1], 3);
    EXPECT_EQ(lines[2], (std::vector<double>{1, 2, 3}));
    const std::vector<double> labels = numbers(e2e::readFile(dir.file("l.txt")));
    ASSERT_EQ(labels.size(), 150u);
    // Only the linear kernel is recomputed, since its weights apply directly to the features. For
    // it the rank equals the number of features, so x[j] stays in range for j < r.
    if (std::string(kernel) == "0") {
      // Linear: the label of the largest b_c + w_c.x, computed here.
      const int r = static_cast<int>(lines[0][0]);
      for (size_t i = 0; i < pts.size(); ++i) {
        int best = 0;
        double bestValue = -HUGE_VAL;
        for (int c = 0; c < 3; ++c) {
          double v = lines[3][c];
          for (int j = 0; j < r; ++j) v += lines[4 + j][c] * pts[i].x[j];
          // The strict comparison gives a tie to the class listed first.
          if (v > bestValue) bestValue = v, best = c;
        }
        EXPECT_EQ(labels[i], best + 1) << i;
      }
    }
    // The report agrees with the labels written: accuracy, classes and table.
    int right = 0;
    // Rows are the true class and columns the predicted one, both shifted by 1 because the labels
    // run from 1 to 3.
    std::vector<std::vector<int>> table(3, std::vector<int>(3, 0));
    for (size_t i = 0; i < pts.size(); ++i) {
      right += labels[i] == pts[i].y;
      ++table[static_cast<int>(pts[i].y) - 1][static_cast<int>(labels[i]) - 1];
    }
    const double accuracy = numberAfter(test.out, "Accuracy:            \t");
    EXPECT_NEAR(accuracy, right / 150.0, 1e-6);
    EXPECT_GT(accuracy, 0.9);
    for (int c = 0; c < 3; ++c) {
      // Rebuilds the printed row: if all 50 points of class 1 are right, it is "1", "50", "0", "0"
      // with tabs between. The newlines around it in the search demand a whole line.
      std::string row = std::to_string(c + 1);
      for (int d = 0; d < 3; ++d) row += "\t" + std::to_string(table[c][d]);
      EXPECT_NE(test.out.find("\n" + row + "\n"), std::string::npos) << row << "\n" << test.out;
      EXPECT_NE(test.out.find("Class " + std::to_string(c + 1) + ":\tpoints 50\tcorrect " +
                              std::to_string(table[c][c])),
                std::string::npos)
          << test.out;
    }
  }
}

TEST(TestFiles, ShortSparseFileReadsWithTheModelsFeatureCount) {
  ScratchDir dir;
  // Training sees three features; the last point leaves out feature 2.
  dir.write("d.txt", "+1 1:1 2:1 3:1\n-1 1:-1 2:0.5 3:-1\n+1 1:2 2:-1 3:0.5\n-1 1:-2 3:-0.5\n");
  for (const char* kernel : {"0", "2"}) {
    ASSERT_EQ(e2e::runSvmtarn({"-sl", "-t", kernel, "d.txt"}, dir.path()).status, 0);
    // short.txt never mentions feature 3, while full.txt gives it as 0. Both describe the same
    // points, so the two outputs must match byte for byte.
    dir.write("short.txt", "+1 1:1 2:1\n-1 1:-1\n");
    dir.write("full.txt", "+1 1:1 2:1 3:0\n-1 1:-1 3:0\n");
    RunResult a = e2e::runSvmtarn({"-sl", "-test", "-o", "d.txt.model", "-to", "a", "short.txt"}, dir.path());
    RunResult b = e2e::runSvmtarn({"-sl", "-test", "-o", "d.txt.model", "-to", "b", "full.txt"}, dir.path());
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(e2e::readFile(dir.file("a")), e2e::readFile(dir.file("b")));
    // Feature 4 is unknown to the model. The run still succeeds but must say on standard error how
    // many points are affected.
    dir.write("long.txt", "+1 1:1 4:1\n");
    RunResult c = e2e::runSvmtarn({"-sl", "-test", "-o", "d.txt.model", "long.txt"}, dir.path());
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_NE(c.err.find("1 of 1 points have features past the model's 3"), std::string::npos) << c.err;
  }
}

TEST(CrossValidation, PrintsEveryFoldAndTheOverallAccuracyAndWritesNoModel) {
  ScratchDir dir;
  dir.copyFixture("train/iris.txt", "iris");
  for (const char* folds : {"2", "5"}) {
    RunResult r =
        e2e::runSvmtarn({"-sl", "-t", "2", "-g", "0.5", "-c", "10", "-cv", folds, "iris"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(e2e::fileExists(dir.file("iris.model")));
    const int k = std::stoi(folds);
    int right = 0, total = 0;
    for (int f = 1; f <= k; ++f) {
      const std::string key = "Fold " + std::to_string(f) + " of " + std::to_string(k) + " accuracy: ";
      const size_t p = r.out.find(key);
      ASSERT_NE(p, std::string::npos) << r.out;
      int a = 0, b = 0;
      // The search for the bracket starts at this fold's own line, so the counts of an earlier
      // fold cannot be read again.
      ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find('(', p), "(%d of %d)", &a, &b), 2);
      right += a;
      total += b;
      // Stratified: every fold holds its share of every class.
      EXPECT_EQ(b, 150 / k);
    }
    EXPECT_EQ(total, 150);
    // The newline in the key ties the match to the start of a line.
    const double accuracy = numberAfter(r.out, "\nCross-validation accuracy: ");
    // The overall figure is all correct points over all 150 points, summed from the counts of the
    // folds.
    EXPECT_NEAR(accuracy, right / 150.0, 1e-6);
    EXPECT_GT(accuracy, 0.85);
  }
}

TEST(AdaptiveRank, TraceRatioLowersTheRankAndTheModelRecordsIt) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale", "hs");
  // Each run names its own model with -o, because the default name comes from the data file and
  // the second run would overwrite the first.
  RunResult full = e2e::runSvmtarn({"-sl", "-t", "2", "-m", "100", "-o", "full.model", "hs"}, dir.path());
  ASSERT_EQ(full.status, 0) << full.out;
  RunResult r =
      e2e::runSvmtarn({"-sl", "-t", "2", "-m", "100", "-tr", "0.7", "-o", "tr.model", "hs"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double remaining = numberAfter(r.out, "Partial Cholesky factorization complete: ");
  EXPECT_LE(remaining, 0.7);
  const auto lines = modelLines(dir.file("tr.model"));
  const int rank = static_cast<int>(lines[0][0]);
  // Strictly lower: an -tr that had no effect would give equal ranks and fail here.
  EXPECT_LT(rank, static_cast<int>(modelLines(dir.file("full.model"))[0][0]));
  EXPECT_GE(rank, 1);
  // rank weights and rank basis points of 13 features follow.
  EXPECT_EQ(lines.size(), 2u + 2u * rank);
  EXPECT_NE(e2e::readFile(dir.file("tr.model")).find("#Rank of approximation:\t" + std::to_string(rank)),
            std::string::npos);
  // Test mode must also accept a model whose rank was cut short.
  RunResult test = e2e::runSvmtarn({"-sl", "-test", "-o", "tr.model", "hs"}, dir.path());
  EXPECT_EQ(test.status, 0) << test.out;
}

}  // namespace
