// Sparse text stays sparse: a file read sparse trains and tests as the same
// points read dense do, a feature index near 2^31 and a line of a million
// pairs cost memory for what is present only, and the linear kernel on very
// many features is refused at once with the way out.
#include <gtest/gtest.h>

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
