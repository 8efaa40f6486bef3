// Sparse text stays sparse: a file read sparse trains and tests as the same
// points read dense do, a feature index near 2^31 and a line of a million
// pairs cost memory for what is present only, and the linear kernel on very
// many features is refused at once with the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// 150 points of 40 features, a tenth of them present, written as they are
// (read sparse) and with every absent feature written as 0 (read dense).
void writeBoth(const e2e::ScratchDir& dir) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::string sparse, dense;
  for (int i = 0; i < 150; ++i) {
    const int c = i % 3;
    const std::string label = std::to_string(c + 1);
    sparse += label;
    dense += label;
    for (int j = 1; j <= 40; ++j) {
      double v = 0.0;
      if (u(rng) < 0.1 || j % 3 == c) v = u(rng) < 0.5 ? u(rng) + (j % 3 == c ? 1.0 : 0.0) : 0.0;
      std::ostringstream pair;
      pair << ' ' << j << ':' << v;
      if (v != 0.0) sparse += pair.str();
      dense += pair.str();
    }
    sparse += "\n";
    dense += "\n";
  }
  dir.write("sparse.txt", sparse);
  dir.write("dense.txt", dense);
}

TEST(SparseE2E, SparseFileTrainsAndTestsAsTheDenseOne) {
  for (const char* kernel : {"1", "2", "3"}) {
    SCOPED_TRACE(kernel);
    e2e::ScratchDir dir;
    writeBoth(dir);
    for (const char* data : {"sparse.txt", "dense.txt"}) {
      const e2e::RunResult t =
          e2e::runSvmtarn({"-sl", "-t", kernel, "-g", "0.2", "-m", "80", "-e", "1e-6", data}, dir.path());
      ASSERT_EQ(t.status, 0) << t.out << t.err;
      const e2e::RunResult p = e2e::runSvmtarn({"-sl", "-test", "-o", std::string(data) + ".model", "-to",
                                                std::string(data) + ".values", "sparse.txt"},
                                               dir.path());
      ASSERT_EQ(p.status, 0) << p.out << p.err;
    }
    EXPECT_NE(e2e::readFile(dir.file("sparse.txt.model")).find("\nsparse\t"), std::string::npos);
    EXPECT_EQ(e2e::readFile(dir.file("dense.txt.model")).find("\nsparse\t"), std::string::npos);
    const std::vector<double> a = numbers(e2e::readFile(dir.file("sparse.txt.values")));
    const std::vector<double> b = numbers(e2e::readFile(dir.file("dense.txt.values")));
    ASSERT_EQ(a.size(), 150u);  // the predicted class's value of every point
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-4) << i;
  }
}

// Under an address space of 400 MB: a dense array of the largest index
// alone would take 16 GB, the line of a million pairs 8 MB a dense row.
TEST(SparseE2E, HugeIndexAndLongLineCostOnlyWhatIsPresent) {
  e2e::ScratchDir dir;
  dir.write("huge.txt", "+1 1:1 2147483647:2\n-1 1:0.5 3:1\n+1 2:1 5:0.5\n-1 3:0.3 7:1\n");
  std::string line1 = "+1", line2 = "-1";
  for (int j = 1; j <= 1000000; j += 2) {
    line1 += " " + std::to_string(j) + ":1";
    line2 += " " + std::to_string(j + 1) + ":1";
  }
  dir.write("long.txt", line1 + "\n" + line2 + "\n" + line1 + "\n" + line2 + "\n");
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves its shadow memory up front: no limit there.
  constexpr long long kLimit = 0;
#else
  constexpr long long kLimit = 400LL << 20;
#endif
  for (const char* data : {"huge.txt", "long.txt"}) {
    SCOPED_TRACE(data);
    const e2e::RunResult t = e2e::runSvmtarn({"-sl", "-t", "2", data}, dir.path(), kLimit);
    ASSERT_EQ(t.status, 0) << t.out << t.err;
  }
  // Test mode on the huge index's points (the long lines are half full:
  // they are read dense, and the BLAS's own work buffers then need more than
  // the limit leaves).
  const e2e::RunResult p = e2e::runSvmtarn({"-sl", "-test", "huge.txt"}, dir.path(), kLimit);
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(p.out.find("Accuracy:            \t1.000000"), std::string::npos) << p.out;
}

// Test mode reads sparse text as compressed rows and forms the decision
// values a block of points at a time (4500 points: two blocks). The same
// points with their features numbered up to 2147483647 (the order kept, so
// every kernel value is the same) train and test within 400 MB to the
// decision values of the compactly numbered file, two and three classes; a
// feature past the model's count is dropped with a warning and changes no
// output.
TEST(SparseE2E, TestModeOnHugeFeatureNumbersGivesTheCompactValues) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr long long kLimit = 0;
#else
  constexpr long long kLimit = 400LL << 20;
#endif
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> word(0, 39);
  std::uniform_real_distribution<double> u(0.1, 1.1);
  std::vector<std::vector<std::pair<int, double>>> points(4500);
  std::vector<double> scores;
  for (auto& p : points) {
    double score = 0.0;
    for (int t = 0; t < 5; ++t) {
      const int w = word(rng);
      bool seen = false;
      for (const auto& [f, v] : p) seen = seen || f == w;
      if (seen) continue;
      p.emplace_back(w, u(rng));
      score += (w < 12 ? 1.0 : -0.6) * p.back().second;
    }
    std::sort(p.begin(), p.end());
    scores.push_back(score);
  }
  for (const int classes : {2, 3}) {
    SCOPED_TRACE(classes);
    e2e::ScratchDir dir;
    std::string compact, huge, extra;
    for (size_t i = 0; i < points.size(); ++i) {
      const double s = scores[i];
      const std::string label =
          classes == 2 ? (s > 0.0 ? "+1" : "-1") : (s > 0.8 ? "3" : (s > -0.4 ? "2" : "1"));
      std::string c = label, h = label;
      for (const auto& [w, v] : points[i]) {
        std::ostringstream value;
        value << v;
        c += " " + std::to_string(w + 1) + ":" + value.str();
        h += " " + std::to_string(w < 20 ? w + 1L : 2147483647L - (39 - w)) + ":" + value.str();
      }
      compact += c + "\n";
      huge += h + "\n";
      extra += c + (i % 2 == 0 ? " 2147483647:1" : "") + "\n";
    }
    dir.write("compact.txt", compact);
    dir.write("huge.txt", huge);
    dir.write("extra.txt", extra);
    for (const char* data : {"compact.txt", "huge.txt"}) {
      const e2e::RunResult t =
          e2e::runSvmtarn({"-sl", "-t", "2", "-g", "0.5", "-m", "20", "-c", "10", data}, dir.path(), kLimit);
      ASSERT_EQ(t.status, 0) << data << "\n" << t.out << t.err;
    }
    struct Test {
      const char* model;
      const char* data;
    };
    for (const Test& t : {Test{"huge.txt.model", "huge.txt"}, Test{"compact.txt.model", "compact.txt"},
                          Test{"compact.txt.model", "extra.txt"}}) {
      const e2e::RunResult p =
          e2e::runSvmtarn({"-sl", "-test", "-o", t.model, "-to", std::string(t.data) + ".values", "-tl",
                           std::string(t.data) + ".labels", t.data},
                          dir.path(), kLimit);
      ASSERT_EQ(p.status, 0) << t.data << "\n" << p.out << p.err;
      EXPECT_NE(p.out.find("Number data points:\t4500"), std::string::npos) << p.out;
      const bool dropped = std::string(t.data) == "extra.txt";
      EXPECT_EQ(
          p.err.find("Warning: 2250 of 4500 points have features past the model's 40") != std::string::npos,
          dropped)
          << p.err;
    }
    // The dropped features change nothing; the huge numbers nothing beyond rounding.
    EXPECT_EQ(e2e::readFile(dir.file("extra.txt.values")), e2e::readFile(dir.file("compact.txt.values")));
    EXPECT_EQ(e2e::readFile(dir.file("extra.txt.labels")), e2e::readFile(dir.file("compact.txt.labels")));
    const std::vector<double> a = numbers(e2e::readFile(dir.file("huge.txt.values")));
    const std::vector<double> b = numbers(e2e::readFile(dir.file("compact.txt.values")));
    ASSERT_EQ(a.size(), 4500u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-7 * (1.0 + std::fabs(b[i]))) << i;
  }
}

TEST(SparseE2E, LinearKernelOnManyFeaturesIsRefusedWithTheWayOut) {
  e2e::ScratchDir dir;
  dir.write("wide.txt", "+1 1:1 200000:1\n-1 2:1 199999:1\n+1 1:1 3:1\n-1 2:1 4:1\n");
  const e2e::RunResult r = e2e::runSvmtarn({"-sl", "-t", "0", "wide.txt"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The linear kernel (-t 0) on 200000 features of wide.txt"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("-t 3 -m R"), std::string::npos) << r.err;
  EXPECT_FALSE(e2e::fileExists(dir.file("wide.txt.model")));
  const e2e::RunResult ok = e2e::runSvmtarn({"-sl", "-t", "3", "wide.txt"}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
}

}  // namespace
