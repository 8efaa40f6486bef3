// Threads: for a given thread count a training writes the same model file
// from run to run, and the solution does not depend on the count beyond
// rounding. 12,000 points of 3 features: the per-point work is cut into two
// chunks, the kernel tiles and the BLAS run on the threads (the chunks on
// several threads are checked in tests/util/threads_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr int kPoints = 12000;
constexpr int kFeatures = 3;

struct Point {
  int label;
  double x[kFeatures];
};

// Two overlapping classes, from a fixed linear congruential sequence.
std::vector<Point> makePoints() {
  std::vector<Point> pts(kPoints);
  unsigned long long state = 12345;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (Point& p : pts) {
    p.label = uniform() < 0.6 ? 1 : -1;
    for (double& v : p.x) v = 0.5 * p.label + 2.0 * (uniform() - 0.5);
  }
  return pts;
}

std::string svmlight(const std::vector<Point>& pts) {
  std::string text;
  char buf[64];
  for (const Point& p : pts) {
    text += p.label > 0 ? "+1" : "-1";
    for (int j = 0; j < kFeatures; ++j) {
      std::snprintf(buf, sizeof buf, " %d:%.6f", j + 1, p.x[j]);
      text += buf;
    }
    text += '\n';
  }
  return text;
}

// w and b of a linear model file: the weight lines follow the line
// "<features> 0 2 1"; the bias is the last field of the line before it.
struct Linear {
  std::vector<double> w;
  double b = 0.0;
};

Linear readLinear(const std::string& model) {
  std::istringstream in(model);
  std::string line, previous;
  Linear m;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (previous.empty()) {
      previous = line;
      std::istringstream f(line);
      double v = 0.0;
      while (f >> v) m.b = v;
      continue;
    }
    if (m.w.empty() && line.find('\t') != std::string::npos) continue;  // the dimensions line
    m.w.push_back(std::stod(line));
  }
  return m;
}

// 0.5 |w|^2 + C sum max(0, 1 - y (w.x + b)), computed here from the model.
double primalObjective(const Linear& m, const std::vector<Point>& pts, double C) {
  double ww = 0.0, loss = 0.0;
  for (double v : m.w) ww += v * v;
  for (const Point& p : pts) {
    double f = m.b;
    for (int j = 0; j < kFeatures; ++j) f += m.w[j] * p.x[j];
    loss += std::max(0.0, 1.0 - p.label * f);
  }
  return 0.5 * ww + C * loss;
}

double printedPrimal(const std::string& out) {
  const size_t p = out.find("Primal obj: ");
  return p == std::string::npos ? NAN : std::stod(out.substr(p + 12));
}

TEST(Threads, SameModelFromRunToRunAndSameSolutionOnEveryCount) {
  e2e::ScratchDir dir;
  const std::vector<Point> pts = makePoints();
  dir.write("d.svm", svmlight(pts));
  const struct {
    const char* name;
    std::vector<std::string> flags;
  } kinds[] = {
      {"linear", {"-t", "0"}},
      {"rbf rank 80 (rank-k panels)", {"-t", "2", "-g", "0.5", "-m", "80"}},
  };
  for (const auto& kind : kinds) {
    std::vector<std::string> models;
    std::vector<double> primal;
    // One thread, then three (an uneven split of the chunks) twice.
    const char* const counts[] = {"1", "3", "3"};
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> args{"-sl", "-omp", counts[k], "-o", "d.model"};
      args.insert(args.end(), kind.flags.begin(), kind.flags.end());
      args.push_back("d.svm");
      const e2e::RunResult r = e2e::runSvmtarn(args, dir.path());
      ASSERT_EQ(r.status, 0) << kind.name << r.out << r.err;
      EXPECT_NE(r.out.find(std::string("\tThreads: ") + counts[k] + "\n"), std::string::npos) << r.out;
      models.push_back(e2e::readFile(dir.file("d.model")));
      primal.push_back(printedPrimal(r.out));
    }
    EXPECT_EQ(models[2], models[1]) << kind.name << ": two runs on three threads wrote different files";
    for (size_t k = 1; k < primal.size(); ++k)
      EXPECT_NEAR(primal[k], primal[0], 1e-7 * primal[0]) << kind.name;
    if (kind.flags[1] == "0") {
      // The objective of each model, computed here, agrees across counts.
      const double p1 = primalObjective(readLinear(models[0]), pts, 1.0);
      ASSERT_EQ(readLinear(models[0]).w.size(), static_cast<size_t>(kFeatures));
      for (size_t k = 1; k < models.size(); ++k)
        EXPECT_NEAR(primalObjective(readLinear(models[k]), pts, 1.0), p1, 1e-8 * p1) << k;
    }
  }
}

}  // namespace
