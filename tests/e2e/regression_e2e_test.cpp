// Epsilon-regression (-s 3) end to end. The model's objective
//
//   P(w, b) = ½|w|² + Σ_j C (h(t_j − ε − f_j) + h(f_j − t_j − ε)),  f_j = w·φ_j + b,
//
// (h the loss of the classifier smoothed by the remaining kernel diagonal q_j;
// at full rank and for the linear kernel h(t) = max(0, t), and the two terms
// are C max(0, |t_j − f_j| − ε)) is computed here from the model file and the
// data, and compared with the optimum found here by an exact solver of the
// dual: SMO on the 2n box variables with the one equality, run until its
// violation is below 1e-12, on the kernel matrix computed here from the data
// (full rank) or from the model's own basis (low rank). A hand-solved case of
// three points on a line fixes the weights and the sign of the bias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

const char* const kFixture = "regression/reg.svm";

struct Data {
  int n = 0;
  int m = 0;
  std::vector<double> x;  // n x m
  std::vector<double> y;
};

Data readSvmLight(const std::string& path, int most = 1 << 30) {
  Data d;
  std::ifstream f(path);
  std::vector<std::vector<std::pair<int, double>>> rows;
  for (std::string line; d.n < most && std::getline(f, line);) {
    std::istringstream in(line);
    double label = 0.0;
    if (!(in >> label)) continue;
    d.y.push_back(label);
    rows.emplace_back();
    for (std::string tok; in >> tok;) {
      const size_t colon = tok.find(':');
      const int j = std::atoi(tok.substr(0, colon).c_str());
      rows.back().emplace_back(j - 1, std::atof(tok.c_str() + colon + 1));
      d.m = std::max(d.m, j);
    }
    ++d.n;
  }
  d.x.assign(static_cast<size_t>(d.n) * d.m, 0.0);
  for (int i = 0; i < d.n; ++i)
    for (const auto& [j, v] : rows[i]) d.x[static_cast<size_t>(i) * d.m + j] = v;
  return d;
}

// A regression model file: "rank regression bias", the kernel line, the
// weights and (nonlinear kernels) the basis points, dense or sparse.
struct Model {
  bool regression = false;
  int rank = 0, m = 0, kernel = 0, degree = 0;
  double gamma = 0.0, bias = 0.0;
  std::vector<double> w;
  std::vector<double> samples;  // rank x m
};

Model readModel(const std::string& path) {
  Model md;
  std::ifstream f(path);
  std::vector<std::string> body;
  for (std::string line; std::getline(f, line);)
    if (!line.empty() && line[0] != '#') body.push_back(line);
  if (body.size() < 2) return md;
  std::string type;
  std::istringstream(body[0]) >> md.rank >> type >> md.bias;
  md.regression = type == "regression";
  std::istringstream(body[1]) >> md.m >> md.kernel >> md.degree >> md.gamma;
  size_t at = 2;
  for (int j = 0; j < md.rank && at < body.size(); ++j) md.w.push_back(std::atof(body[at++].c_str()));
  for (int i = 0; md.kernel != 0 && i < md.rank && at < body.size(); ++i) {
    std::istringstream in(body[at++]);
    std::vector<double> row(md.m, 0.0);
    std::string tok;
    for (int j = 0; in >> tok; ++j) {
      if (tok == "sparse") {
        --j;
        continue;
      }
      const size_t colon = tok.find(':');
      if (colon == std::string::npos)
        row[j] = std::atof(tok.c_str());
      else
        row[std::atoi(tok.c_str()) - 1] = std::atof(tok.c_str() + colon + 1);
    }
    md.samples.insert(md.samples.end(), row.begin(), row.end());
  }
  return md;
}

double kernelValue(int kernel, double gamma, int degree, const double* a, const double* b, int m) {
  double s = 0.0;
  if (kernel == 2) {
    for (int j = 0; j < m; ++j) s += (a[j] - b[j]) * (a[j] - b[j]);
    return std::exp(-gamma * s);
  }
  for (int j = 0; j < m; ++j) s += a[j] * b[j];
  return kernel == 1 ? std::pow(gamma * s + 1.0, degree) : s;
}

// The feature rows phi (n x r) of the data under the model and the remaining
// diagonals q: phi(x) = L^{-1} k(x) over the model's basis points (L L^T
// their kernel matrix), q = K(x, x) − |phi(x)|²; the points themselves for
// the linear kernel.
struct Features {
  int n = 0, r = 0;
  std::vector<double> phi, q;
};

Features featureRows(const Model& md, const Data& d) {
  Features f;
  f.n = d.n;
  f.r = md.rank;
  f.phi.assign(static_cast<size_t>(f.n) * f.r, 0.0);
  f.q.assign(f.n, 0.0);
  const int m = md.m, r = md.rank;
  if (md.kernel == 0) {
    for (int i = 0; i < f.n; ++i)
      for (int j = 0; j < std::min(m, d.m); ++j) f.phi[static_cast<size_t>(i) * r + j] = d.x[i * d.m + j];
    return f;
  }
  std::vector<double> L(static_cast<size_t>(r) * r, 0.0);
  auto K = [&](const double* a, const double* b) {
    return kernelValue(md.kernel, md.gamma, md.degree, a, b, m);
  };
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = K(&md.samples[static_cast<size_t>(i) * m], &md.samples[static_cast<size_t>(j) * m]);
      for (int t = 0; t < j; ++t) s -= L[i * r + t] * L[j * r + t];
      L[i * r + j] = i == j ? std::sqrt(std::max(s, 0.0)) : s / L[j * r + j];
    }
  std::vector<double> x(m, 0.0);
  for (int i = 0; i < f.n; ++i) {
    std::fill(x.begin(), x.end(), 0.0);
    std::copy_n(d.x.begin() + static_cast<size_t>(i) * d.m, std::min(m, d.m), x.begin());
    double* phi = &f.phi[static_cast<size_t>(i) * r];
    double norm = 0.0;
    for (int j = 0; j < r; ++j) {
      double s = K(&md.samples[static_cast<size_t>(j) * m], x.data());
      for (int t = 0; t < j; ++t) s -= L[j * r + t] * phi[t];
      phi[j] = s / L[j * r + j];
      norm += phi[j] * phi[j];
    }
    f.q[i] = std::max(0.0, K(x.data(), x.data()) - norm);
  }
  return f;
}

// The classifier's loss of a margin violation t, smoothed by q.
double loss(double t, double q, double C) {
  if (t <= 0.0) return 0.0;
  return t > C * q ? C * t - 0.5 * C * C * q : t * t / (2.0 * q);
}

// P of the model (its w and bias) on the data, computed from its feature rows.
double modelObjective(const Model& md, const Features& f, const Data& d, double C, double eps) {
  double p = 0.0;
  for (double v : md.w) p += 0.5 * v * v;
  for (int i = 0; i < f.n; ++i) {
    double fi = md.bias;
    for (int j = 0; j < f.r; ++j) fi += md.w[j] * f.phi[static_cast<size_t>(i) * f.r + j];
    p += loss(d.y[i] - eps - fi, f.q[i], C) + loss(fi - d.y[i] - eps, f.q[i], C);
  }
  return p;
}

// The optimum of the regression's dual by SMO: columns k < n are (+1, point
// k) with target y_k − ε, columns n + k are (−1, point k) with target −y_k −
// ε; minimise ½ zᵀQz − eᵀz over 0 ≤ z ≤ C, Σ s_k z_k = 0, Q_kl = s_k s_l
// (K_{k mod n, l mod n} + [k = l] q_k). Returns the optimum of the primal,
// −(½ zᵀQz − eᵀz), once the largest violating pair is below 1e-12.
double smoOptimum(const std::vector<double>& K, const std::vector<double>& q, const std::vector<double>& y,
                  double C, double eps) {
  const int n = static_cast<int>(y.size()), N = 2 * n;
  std::vector<double> z(N, 0.0), G(N), s(N), e(N);
  for (int k = 0; k < N; ++k) {
    s[k] = k < n ? 1.0 : -1.0;
    e[k] = k < n ? y[k] - eps : -y[k - n] - eps;
    G[k] = -e[k];
  }
  auto Kc = [&](int k, int l) {
    return K[static_cast<size_t>(k % n) * n + l % n] + (k == l ? q[k % n] : 0.0);
  };
  for (long step = 0; step < 20000000; ++step) {
    int i = -1, j = -1;
    double up = -HUGE_VAL, low = HUGE_VAL;
    for (int k = 0; k < N; ++k) {
      const double v = -s[k] * G[k];
      const bool canUp = s[k] > 0 ? z[k] < C : z[k] > 0.0;
      const bool canLow = s[k] > 0 ? z[k] > 0.0 : z[k] < C;
      if (canUp && v > up) up = v, i = k;
      if (canLow && v < low) low = v, j = k;
    }
    if (i < 0 || j < 0 || up - low < 1e-12) break;
    // z_i += s_i τ, z_j −= s_j τ keeps Σ s z; the objective falls by τ (up − low) − ½ a τ².
    const double a = Kc(i, i) + Kc(j, j) - 2.0 * Kc(i, j);
    const double roomI = s[i] > 0 ? C - z[i] : z[i];
    const double roomJ = s[j] > 0 ? z[j] : C - z[j];
    double tau = std::min(roomI, roomJ);
    if (a > 1e-15) tau = std::min(tau, (up - low) / a);
    const double zi = z[i], zj = z[j];
    z[i] = std::clamp(zi + s[i] * tau, 0.0, C);
    z[j] = std::clamp(zj - s[j] * tau, 0.0, C);
    const double di = z[i] - zi, dj = z[j] - zj;
    for (int k = 0; k < N; ++k) G[k] += s[k] * (s[i] * Kc(k, i) * di + s[j] * Kc(k, j) * dj);
  }
  // ½ zᵀQz − eᵀz = ½ zᵀ(G + e) − eᵀz = ½ (zᵀG − eᵀz)
  double value = 0.0;
  for (int k = 0; k < N; ++k) value += 0.5 * z[k] * (G[k] - e[k]);
  return -value;
}

// The kernel matrix of the data itself (full rank).
std::vector<double> dataKernel(const Data& d, int kernel, double gamma, int degree) {
  std::vector<double> K(static_cast<size_t>(d.n) * d.n);
  for (int i = 0; i < d.n; ++i)
    for (int j = 0; j < d.n; ++j)
      K[static_cast<size_t>(i) * d.n + j] = kernelValue(
          kernel, gamma, degree, &d.x[static_cast<size_t>(i) * d.m], &d.x[static_cast<size_t>(j) * d.m], d.m);
  return K;
}

// The kernel matrix of the model's feature rows, Φ Φᵀ.
std::vector<double> featureKernel(const Features& f) {
  std::vector<double> K(static_cast<size_t>(f.n) * f.n, 0.0);
  for (int i = 0; i < f.n; ++i)
    for (int j = 0; j < f.n; ++j)
      for (int t = 0; t < f.r; ++t)
        K[static_cast<size_t>(i) * f.n + j] +=
            f.phi[static_cast<size_t>(i) * f.r + t] * f.phi[static_cast<size_t>(j) * f.r + t];
  return K;
}

double numberAfter(const std::string& text, const std::string& key) {
  const size_t p = text.find(key);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

std::vector<double> numbersOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

struct RefCase {
  const char* name;
  int kernel;
  double C, eps;
};

class RegressionOptimum : public ::testing::TestWithParam<RefCase> {};

// At full rank (-m n) the model's objective, from its file, is the optimum
// of the exact dual solve on the data's kernel matrix.
TEST_P(RegressionOptimum, ModelObjectiveIsTheExactOptimum) {
  const RefCase& c = GetParam();
  ScratchDir dir;
  const int n = 40;
  const Data all = readSvmLight(e2e::fixturePath(kFixture), n);
  ASSERT_EQ(all.n, n);
  std::ifstream src(e2e::fixturePath(kFixture));
  std::string text, line;
  for (int i = 0; i < n && std::getline(src, line); ++i) text += line + "\n";
  dir.write("d.svm", text);
  const std::string C = std::to_string(c.C), eps = std::to_string(c.eps);
  const RunResult r =
      e2e::runSvmtarn({"-sl", "-s", "3", "-p", eps, "-c", C, "-t", std::to_string(c.kernel), "-g", "0.5",
                       "-m", std::to_string(n), "-e", "1e-7", "-o", "d.model", "d.svm"},
                      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Model md = readModel(dir.file("d.model"));
  ASSERT_TRUE(md.regression);
  const Features f = featureRows(md, all);
  const double P = modelObjective(md, f, all, c.C, c.eps);
  const double best =
      smoOptimum(dataKernel(all, c.kernel, 0.5, 2), std::vector<double>(n, 0.0), all.y, c.C, c.eps);
  EXPECT_NEAR(P, best, 1e-4 * std::max(1.0, std::fabs(best))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegressionOptimum,
    ::testing::Values(RefCase{"linear_c01_e0", 0, 0.1, 0.0}, RefCase{"linear_c10_e01", 0, 10, 0.1},
                      RefCase{"linear_c1_e05", 0, 1, 0.5}, RefCase{"rbf_c01_e01", 2, 0.1, 0.1},
                      RefCase{"rbf_c10_e0", 2, 10, 0.0}, RefCase{"rbf_c1_e05", 2, 1, 0.5}),
    [](const ::testing::TestParamInfo<RefCase>& info) { return std::string(info.param.name); });

// Three points on a line, targets 0, 1, 2, ε = 0.1. With C = 10 the flattest
// line inside the tube: w = 0.9, b = 0.1, P = 0.405. With C = 0.1 shrinking w
// costs 2C of slack per unit: w = 2C = 0.2, P = ½ 0.04 + 0.1 (1.8 − 0.4) =
// 0.16, and any b in [0.7, 0.9] keeps the middle point in the tube.
TEST(RegressionHandSolved, ThreePointsOnALine) {
  ScratchDir dir;
  dir.write("line.svm", "0 1:0\n1 1:1\n2 1:2\n");
  struct Row {
    const char* C;
    double w, bLow, bHigh, P;
  };
  for (const Row& row : {Row{"10", 0.9, 0.1, 0.1, 0.405}, Row{"0.1", 0.2, 0.7, 0.9, 0.16}}) {
    const RunResult r = e2e::runSvmtarn(
        {"-sl", "-s", "3", "-p", "0.1", "-c", row.C, "-e", "1e-8", "-o", "line.model", "line.svm"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Model md = readModel(dir.file("line.model"));
    ASSERT_TRUE(md.regression);
    ASSERT_EQ(md.w.size(), 1u);
    // (an objective within 1e-8 leaves w within about its square root)
    EXPECT_NEAR(md.w[0], row.w, 1e-4) << "C = " << row.C;
    EXPECT_GE(md.bias, row.bLow - 1e-4) << "C = " << row.C;
    EXPECT_LE(md.bias, row.bHigh + 1e-4) << "C = " << row.C;
    EXPECT_NEAR(numberAfter(r.out, "Primal obj: "), row.P, 1e-6) << r.out;
  }
}

// Low rank, every kernel and pivot rule, threads: the model's objective (with
// the remaining diagonals of its own basis) is the exact optimum of the QP on
// that basis.
struct LowRankCase {
  const char* name;
  std::vector<std::string> options;
};

class RegressionLowRank : public ::testing::TestWithParam<LowRankCase> {};

TEST_P(RegressionLowRank, ModelIsOptimalOnItsBasis) {
  const LowRankCase& c = GetParam();
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  std::vector<std::string> args = {"-sl", "-s", "3", "-c", "2", "-e", "1e-7", "-o", "reg.model"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("reg.svm");
  const RunResult r = e2e::runSvmtarn(args, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Data d = readSvmLight(dir.file("reg.svm"));
  const Model md = readModel(dir.file("reg.model"));
  ASSERT_TRUE(md.regression);
  const Features f = featureRows(md, d);
  const double P = modelObjective(md, f, d, 2.0, 0.1);
  const double best = smoOptimum(featureKernel(f), f.q, d.y, 2.0, 0.1);
  EXPECT_NEAR(P, best, 1e-4 * std::max(1.0, std::fabs(best))) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegressionLowRank,
    ::testing::Values(LowRankCase{"poly", {"-t", "1", "-g", "0.5", "-d", "3", "-m", "12"}},
                      LowRankCase{"rbf_greedy", {"-t", "2", "-g", "0.5", "-m", "15"}},
                      LowRankCase{"rbf_random",
                                  {"-t", "2", "-g", "0.5", "-m", "15", "-piv", "1", "-seed", "3"}},
                      LowRankCase{"linear_basis", {"-t", "3", "-m", "3"}},
                      LowRankCase{"rbf_threads", {"-t", "2", "-g", "0.5", "-m", "25", "-omp", "2"}}),
    [](const ::testing::TestParamInfo<LowRankCase>& info) { return std::string(info.param.name); });

// Every input format of the same points trains the same model: the targets
// are real numbers in each (SVMTorch's last column and the binary pair's
// label file included).
TEST(RegressionFormats, EveryFormatTrainsTheSameModel) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  const Data d = readSvmLight(dir.file("reg.svm"));
  std::ostringstream dense, torch;
  dense.precision(17);
  torch.precision(17);
  torch << d.n << ' ' << d.m + 1 << '\n';
  for (int i = 0; i < d.n; ++i) {
    dense << d.y[i];
    for (int j = 0; j < d.m; ++j) {
      dense << ' ' << j + 1 << ':' << d.x[static_cast<size_t>(i) * d.m + j];
      torch << d.x[static_cast<size_t>(i) * d.m + j] << ' ';
    }
    dense << '\n';
    torch << d.y[i] << '\n';
  }
  dir.write("reg.dense", dense.str());
  dir.write("reg.torch", torch.str());
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "reg.svm"}, dir.path()).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"-sl", "reg.svm"}, {"-sld", "reg.dense"}, {"-st", "reg.torch"}, {"reg.svm"}};
  std::vector<double> reference;
  for (const auto& run : runs) {
    std::vector<std::string> args = {"-s", "3",  "-t", "2",    "-g", "0.5",
                                     "-m", "30", "-e", "1e-9", "-o", "f.model"};
    args.insert(args.end(), run.begin(), run.end());
    const RunResult r = e2e::runSvmtarn(args, dir.path());
    ASSERT_EQ(r.status, 0) << run[0] << "\n" << r.out << r.err;
    const Model md = readModel(dir.file("f.model"));
    ASSERT_TRUE(md.regression) << run[0];
    std::vector<double> words = md.w;
    words.push_back(md.bias);
    if (reference.empty()) reference = words;
    ASSERT_EQ(words.size(), reference.size()) << run[0];
    for (size_t k = 0; k < words.size(); ++k)
      EXPECT_NEAR(words[k], reference[k], 1e-6 * (1.0 + std::fabs(reference[k]))) << run[0] << " word " << k;
  }
}

// Test mode: the predicted values (-to, -tl) are the model's f(x) computed
// here, and the two figures are those of the values against the targets.
TEST(RegressionTestMode, ValuesAndFigures) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  const RunResult train = e2e::runSvmtarn(
      {"-sl", "-s", "3", "-p", "0.05", "-t", "2", "-g", "0.5", "-c", "5", "reg.svm"}, dir.path());
  ASSERT_EQ(train.status, 0) << train.out << train.err;
  const std::string modelText = e2e::readFile(dir.file("reg.svm.model"));
  EXPECT_NE(modelText.find("#Epsilon:\t0.05\n"), std::string::npos) << modelText;
  const RunResult test = e2e::runSvmtarn(
      {"-sl", "-test", "-o", "reg.svm.model", "-to", "values", "-tl", "labels", "reg.svm"}, dir.path());
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const Data d = readSvmLight(dir.file("reg.svm"));
  const Model md = readModel(dir.file("reg.svm.model"));
  const Features f = featureRows(md, d);
  const std::vector<double> values = numbersOf(e2e::readFile(dir.file("values")));
  EXPECT_EQ(e2e::readFile(dir.file("labels")), e2e::readFile(dir.file("values")));
  ASSERT_EQ(values.size(), static_cast<size_t>(d.n));
  double se = 0.0, sf = 0.0, sy = 0.0, sff = 0.0, syy = 0.0, sfy = 0.0;
  for (int i = 0; i < d.n; ++i) {
    double fi = md.bias;
    for (int j = 0; j < f.r; ++j) fi += md.w[j] * f.phi[static_cast<size_t>(i) * f.r + j];
    EXPECT_NEAR(values[i], fi, 1e-8 * (1.0 + std::fabs(fi))) << i;
    const double v = values[i], y = d.y[i];
    se += (v - y) * (v - y);
    sf += v, sy += y, sff += v * v, syy += y * y, sfy += v * y;
  }
  const double N = d.n;
  const double mse = se / N;
  const double scc = (N * sfy - sf * sy) * (N * sfy - sf * sy) / ((N * sff - sf * sf) * (N * syy - sy * sy));
  EXPECT_NEAR(numberAfter(test.out, "Mean squared error = "), mse, 1e-5 * mse) << test.out;
  EXPECT_NEAR(numberAfter(test.out, "Squared correlation coefficient = "), scc, 1e-5) << test.out;
  EXPECT_NE(test.out.find(" (regression)\n"), std::string::npos);
  EXPECT_LT(mse, 0.1);  // the fixture's noise has variance 0.01
  EXPECT_EQ(test.out.find("Accuracy"), std::string::npos) << test.out;
}

// -cv K splits the points at random (sizes differ by at most one, not by
// class), the per-fold errors average to the overall one, and the seed fixes
// the folds.
TEST(RegressionCrossValidation, FoldsAndFigures) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  auto run = [&](const char* seed) {
    return e2e::runSvmtarn(
        {"-sl", "-s", "3", "-t", "2", "-g", "0.5", "-c", "5", "-cv", "3", "-seed", seed, "reg.svm"},
        dir.path());
  };
  const RunResult a = run("1"), b = run("1"), c = run("2");
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(a.out.substr(a.out.find("Fold 1")), b.out.substr(b.out.find("Fold 1")));
  const double mse = numberAfter(a.out, "Cross-validation mean squared error = ");
  const double scc = numberAfter(a.out, "Cross-validation squared correlation coefficient = ");
  EXPECT_GT(mse, 0.0);
  EXPECT_LT(mse, 0.2);
  EXPECT_GT(scc, 0.8);
  EXPECT_LE(scc, 1.0);
  EXPECT_NE(mse, numberAfter(c.out, "Cross-validation mean squared error = "));
  double weighted = 0.0;
  int points = 0;
  for (int f = 1; f <= 3; ++f) {
    const std::string key = "Fold " + std::to_string(f) + " of 3 mean squared error: ";
    const size_t at = a.out.find(key);
    ASSERT_NE(at, std::string::npos) << a.out;
    double foldMse = 0.0;
    int foldPoints = 0;
    ASSERT_EQ(std::sscanf(a.out.c_str() + at + key.size(), "%lf (%d points)", &foldMse, &foldPoints), 2);
    EXPECT_TRUE(foldPoints == 26 || foldPoints == 27) << foldPoints;
    weighted += foldMse * foldPoints;
    points += foldPoints;
  }
  EXPECT_EQ(points, 80);
  EXPECT_NEAR(weighted / points, mse, 1e-5 * mse);
  EXPECT_FALSE(dir.path().empty() || e2e::fileExists(dir.file("reg.svm.model")));
}

// What has no meaning for regression, and bad values of -s and -p, are
// refused with status 1; -s and -p leave the keywords that start like them
// alone.
TEST(RegressionOptions, RefusalsAndKeywords) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Refused> refused = {
      {{"-s", "3", "-b", "1"}, "probability estimates (-b 1) are for classification"},
      {{"-s", "3", "-cneg", "2"}, "class weights (-cneg, -w<label>) are for classification"},
      {{"-s", "3", "-w1", "2"}, "class weights (-cneg, -w<label>) are for classification"},
      {{"-s", "2"}, "bad value for -s: \"2\""},
      {{"-s", "x"}, "bad value for -s: \"x\""},
      {{"-s3"}, "bad option -s3"},
      {{"-s", "3", "-p", "-0.1"}, "bad value for -p: \"-0.1\""},
      {{"-s", "3", "-p", "nan"}, "bad value for -p: \"nan\""},
  };
  for (const Refused& c : refused) {
    std::vector<std::string> args = {"-sl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("reg.svm");
    const RunResult r = e2e::runSvmtarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // A test run with probabilities of a regression model.
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-s", "3", "-o", "r.model", "reg.svm"}, dir.path()).status, 0);
  const RunResult probabilities =
      e2e::runSvmtarn({"-sl", "-test", "-b", "1", "-o", "r.model", "-tl", "l", "reg.svm"}, dir.path());
  EXPECT_EQ(probabilities.status, 1);
  EXPECT_NE(probabilities.err.find("is a regression model: it predicts values"), std::string::npos)
      << probabilities.err;
  // -s and -p next to -sl, -seed, -piv, -sized and -st: each keyword keeps its meaning.
  const RunResult ok = e2e::runSvmtarn({"-s=3", "-sl", "-seed", "4", "-piv", "1", "-p", "0.2", "-t", "2",
                                        "-m", "20", "-o", "k.model", "reg.svm"},
                                       dir.path());
  ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_TRUE(readModel(dir.file("k.model")).regression);
  EXPECT_NE(e2e::readFile(dir.file("k.model")).find("#Epsilon:\t0.2\n"), std::string::npos);
  const RunResult sized = e2e::runSvmtarn(
      {"-sl", "-sized", "-n", "80", "-m", "4", "-s", "3", "-o", "z.model", "reg.svm"}, dir.path());
  ASSERT_EQ(sized.status, 0) << sized.out << sized.err;
  EXPECT_TRUE(readModel(dir.file("z.model")).regression);
  // -s 0 is the classifier: real targets are many classes.
  const RunResult classes =
      e2e::runSvmtarn({"-sl", "-s", "0", "-n", "6", "-o", "c.model", "reg.svm"}, dir.path());
  ASSERT_EQ(classes.status, 0) << classes.out << classes.err;
  EXPECT_FALSE(readModel(dir.file("c.model")).regression);
}

// Regression targets need no two classes: constant targets train the
// constant model, and point weights apply (a point of weight 2 counts as two).
TEST(RegressionData, ConstantTargetsAndPointWeights) {
  ScratchDir dir;
  dir.write("flat.svm", "3 1:0.5\n3 1:-1\n3 1:2\n");
  const RunResult flat = e2e::runSvmtarn({"-sl", "-s", "3", "-o", "flat.model", "flat.svm"}, dir.path());
  ASSERT_EQ(flat.status, 0) << flat.out << flat.err;
  const Model md = readModel(dir.file("flat.model"));
  EXPECT_NEAR(md.w[0], 0.0, 1e-6);
  EXPECT_GE(md.bias, 2.9 - 1e-6);
  EXPECT_LE(md.bias, 3.1 + 1e-6);

  dir.write("w.svm", "0 1:0\n1 1:1\n5 1:2\n");
  dir.write("w.weights", "1\n2\n1\n");
  dir.write("dup.svm", "0 1:0\n1 1:1\n1 1:1\n5 1:2\n");
  const RunResult weighted =
      e2e::runSvmtarn({"-sl", "-s", "3", "-c", "0.3", "-e", "1e-8", "-w", "w.weights", "w.svm"}, dir.path());
  const RunResult twice =
      e2e::runSvmtarn({"-sl", "-s", "3", "-c", "0.3", "-e", "1e-8", "dup.svm"}, dir.path());
  ASSERT_EQ(weighted.status, 0) << weighted.out << weighted.err;
  ASSERT_EQ(twice.status, 0) << twice.out << twice.err;
  const double pw = numberAfter(weighted.out, "Primal obj: "), pd = numberAfter(twice.out, "Primal obj: ");
  EXPECT_NEAR(pw, pd, 1e-6 * pd);
  EXPECT_NEAR(readModel(dir.file("w.svm.model")).w[0], readModel(dir.file("dup.svm.model")).w[0], 1e-5);
}

// The model file says "regression" where a classifier's has its number of
// classes; the reader of this program takes it back (test mode above), and
// a classifier's reading of that field refuses it by name.
TEST(RegressionModelFile, TypeWordAndRefusalOfClassesField) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-s", "3", "-o", "r.model", "reg.svm"}, dir.path()).status, 0);
  const std::string text = e2e::readFile(dir.file("r.model"));
  EXPECT_NE(text.find("\n4\tregression\t"), std::string::npos) << text;
  // The field as a classifier reads it, a count of classes: another word
  // there is refused by name (an older reader refuses "regression" so).
  std::string typo = text;
  typo.replace(typo.find("\tregression\t"), 12, "\tregresion\t");
  dir.write("typo.model", typo);
  const RunResult old = e2e::runSvmtarn({"-sl", "-test", "-o", "typo.model", "reg.svm"}, dir.path());
  EXPECT_NE(old.status, 0);
  EXPECT_NE(old.out.find("\"regresion\" is not a valid number of classes"), std::string::npos) << old.out;
  // A regression model with a labels line is malformed.
  std::string withLabels = text;
  const size_t kernelLine = withLabels.find("\n4\t0\t", withLabels.find("\tregression\t"));
  ASSERT_NE(kernelLine, std::string::npos);
  withLabels.insert(withLabels.find('\n', kernelLine + 1) + 1, "labels\t1\t2\n");
  dir.write("bad.model", withLabels);
  const RunResult bad = e2e::runSvmtarn({"-sl", "-test", "-o", "bad.model", "reg.svm"}, dir.path());
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("a regression model has no labels line"), std::string::npos) << bad.out << bad.err;
}

}  // namespace

#ifdef SVMTARN_MPIEXEC

namespace {

// Over several processes each process doubles its own points' rows: the model
// and its objective are those of one process (linear, and RBF with a basis
// chosen over all processes' points).
TEST(RegressionProcesses, ThreeProcessesTrainTheOneProcessModel) {
  ScratchDir dir;
  dir.copyFixture(kFixture, "reg.svm");
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  const std::string script =
      dir.write("run.sh",
                "#!/bin/sh\ncd \"$1\" && shift && OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 "
                "exec \"$@\" >out.txt 2>err.txt\n");
  const Data d = readSvmLight(dir.file("reg.svm"));
  for (const std::vector<std::string>& kernel :
       {std::vector<std::string>{"-t", "0"}, std::vector<std::string>{"-t", "2", "-g", "0.5", "-m", "30"}}) {
    std::vector<std::string> args = {"-sl", "-s", "3", "-c", "3", "-e", "1e-8"};
    args.insert(args.end(), kernel.begin(), kernel.end());
    std::vector<std::string> one = args, many = args;
    one.insert(one.end(), {"-o", "one.model", "reg.svm"});
    many.insert(many.end(), {"-o", "many.model", "reg.svm"});
    const RunResult r1 = e2e::runSvmtarn(one, dir.path());
    ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
    std::string command = "sh " + script + " " + dir.path().string() + " " + SVMTARN_MPIEXEC +
                          " -np 3 --oversubscribe " + SVMTARN_BIN;
    for (const std::string& a : many) command += " " + a;
    ASSERT_EQ(std::system(command.c_str()), 0)
        << e2e::readFile(dir.file("out.txt")) << e2e::readFile(dir.file("err.txt"));
    const std::string out = e2e::readFile(dir.file("out.txt"));
    EXPECT_NE(out.find("Processes: 3"), std::string::npos) << out;
    const Model a = readModel(dir.file("one.model")), b = readModel(dir.file("many.model"));
    ASSERT_TRUE(a.regression && b.regression);
    ASSERT_EQ(a.w.size(), b.w.size());
    const Features fa = featureRows(a, d), fb = featureRows(b, d);
    const double pa = modelObjective(a, fa, d, 3.0, 0.1), pb = modelObjective(b, fb, d, 3.0, 0.1);
    EXPECT_NEAR(pa, pb, 1e-7 * pa) << kernel[1];
    EXPECT_NEAR(numberAfter(r1.out, "Primal obj: "), numberAfter(out, "Primal obj: "), 1e-7 * pa);
    EXPECT_NEAR(a.bias, b.bias, 1e-4) << kernel[1];
  }
}

}  // namespace

#endif  // SVMTARN_MPIEXEC
