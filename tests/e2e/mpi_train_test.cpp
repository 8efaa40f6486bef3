// Training over several processes (the MPI build): mpirun -np P svmtarn on
// the bundled fixtures against the one-process run of the same binary,
// linear and RBF. The objectives agree to 1e-8 relative, the model files to
// 10 significant digits, the basis points are the same (both pivot rules,
// dense and sparse points, sparse ones never made dense: a feature number of
// 2000000000 trains within a small address space); only the first
// process prints and writes; a malformed line in the
// part of the file read by the third process ends every process with the
// file and line named. Built only with -DSVMTARN_MPI=ON.
#ifdef SVMTARN_MPIEXEC

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `program` with `args` in `cwd`; a run that does not end within two
// minutes (a process left waiting for the others) is killed and reported
// through `signal`. With addressSpaceBytes > 0 the program and every process
// it starts have at most that much address space each.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     long long addressSpaceBytes = 0) {
  const std::string outPath = cwd + "/.mpi_stdout";
  const std::string errPath = cwd + "/.mpi_stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string bin = program;
    argv.push_back(bin.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setpgid(0, 0);
    if (addressSpaceBytes > 0) {
      const rlimit limit{static_cast<rlim_t>(addressSpaceBytes), static_cast<rlim_t>(addressSpaceBytes)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::alarm(120);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = e2e::readFile(outPath);
  r.err = e2e::readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

// svmtarn on `processes` processes of this machine (as root too).
RunResult runOnProcesses(int processes, std::vector<std::string> args, const ScratchDir& dir,
                         long long addressSpaceBytes = 0) {
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  ::setenv("OMP_NUM_THREADS", "1", 1);
  std::vector<std::string> all = {"-np", std::to_string(processes), "--oversubscribe", SVMTARN_BIN};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(SVMTARN_MPIEXEC, all, dir.path().string(), addressSpaceBytes);
}

double numberAfter(const std::string& text, const std::string& key) {
  const size_t p = text.find(key);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + p + key.size(), nullptr);
}

size_t count(const std::string& text, const std::string& key) {
  size_t n = 0;
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) ++n;
  return n;
}

bool nearRelative(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

// The two model files hold the same words, their numbers equal to 10
// significant digits (at most one unit apart in the tenth digit).
void expectSameModel(const std::string& one, const std::string& many, const std::string& what) {
  std::istringstream a(e2e::readFile(one)), b(e2e::readFile(many));
  std::vector<std::string> wa, wb;
  for (std::string w; a >> w;) wa.push_back(w);
  for (std::string w; b >> w;) wb.push_back(w);
  ASSERT_FALSE(wa.empty()) << what;
  ASSERT_EQ(wa.size(), wb.size()) << what;
  int numbers = 0;
  for (size_t k = 0; k < wa.size(); ++k) {
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(wa[k].c_str(), &endA);
    const double y = std::strtod(wb[k].c_str(), &endB);
    if (*endA == 0 && *endB == 0 && endA != wa[k].c_str() && std::isfinite(x)) {
      ++numbers;
      EXPECT_TRUE(nearRelative(x, y, 1e-9)) << what << ": word " << k << ": " << wa[k] << " vs " << wb[k];
    } else {
      EXPECT_EQ(wa[k], wb[k]) << what << ": word " << k;
    }
  }
  EXPECT_GT(numbers, 10) << what;
}

// The basis points of a nonlinear model: its last `rank` lines.
std::vector<std::string> basisPoints(const std::string& path) {
  std::istringstream in(e2e::readFile(path));
  std::vector<std::string> lines;
  int rank = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#Rank of approximation:", 0) == 0) rank = std::atoi(line.c_str() + 23);
    lines.push_back(line);
  }
  if (rank <= 0 || static_cast<size_t>(rank) > lines.size()) return {};
  return std::vector<std::string>(lines.end() - rank, lines.end());
}

struct Case {
  const char* name;
  const char* fixture;  // under tests/fixtures/train
  std::vector<std::string> options;
  bool binaryPair;     // converted to the binary pair first
  bool basis = false;  // a kernel basis: its points are compared as written
};

class MpiTrain : public ::testing::TestWithParam<Case> {};

// Every format, two and three classes: P = 1, 2, 3 against one process.
TEST_P(MpiTrain, AgreesWithOneProcess) {
  const Case& c = GetParam();
  ScratchDir dir;
  const std::string data = "data.txt";
  dir.copyFixture(std::string("train/") + c.fixture, data);
  if (c.binaryPair) {
    const RunResult conv = e2e::runSvmtarn({"-sl", "-convert", data}, dir.path());
    ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
  }
  auto argsFor = [&](const std::string& model) {
    std::vector<std::string> a = c.options;
    a.insert(a.end(), {"-c", "10", "-o", model, data});
    return a;
  };
  const RunResult one = e2e::runSvmtarn(argsFor("one.model"), dir.path());
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  const double primal = numberAfter(one.out, "Primal obj: ");
  const double dual = numberAfter(one.out, "Dual obj: ");
  ASSERT_TRUE(std::isfinite(primal) && std::isfinite(dual)) << one.out;
  for (int p = 1; p <= 3; ++p) {
    const std::string model = "p" + std::to_string(p) + ".model";
    const RunResult many = runOnProcesses(p, argsFor(model), dir);
    const std::string what = std::string(c.name) + " on " + std::to_string(p) + " processes";
    ASSERT_EQ(many.status, 0) << what << "\n" << many.out << many.err;
    ASSERT_EQ(many.signal, 0) << what;
    // The first process alone prints and writes.
    EXPECT_EQ(count(many.out, "Objective values from final SVM solve"),
              count(one.out, "Objective values from final SVM solve"))
        << what;
    EXPECT_EQ(count(many.out, "Writing to file"), 1u) << what << "\n" << many.out;
    EXPECT_TRUE(nearRelative(numberAfter(many.out, "Primal obj: "), primal, 1e-8)) << what << "\n"
                                                                                   << many.out;
    EXPECT_TRUE(nearRelative(numberAfter(many.out, "Dual obj: "), dual, 1e-8)) << what << "\n" << many.out;
    expectSameModel(dir.file("one.model"), dir.file(model), what);
    if (c.basis) {
      // The same basis points, chosen over all processes' points.
      const std::vector<std::string> points = basisPoints(dir.file("one.model"));
      EXPECT_GE(points.size(), 10u) << what;
      EXPECT_EQ(basisPoints(dir.file(model)), points) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MpiTrain,
    ::testing::Values(
        Case{"sparse", "heart_scale", {"-sl"}, false}, Case{"binary_pair", "breast_cancer.train", {}, true},
        Case{"dense", "../data/breast_cancer.dense.train", {"-sld"}, false},
        Case{"svmtorch", "breast_cancer.torch.train", {"-st"}, false},
        Case{"three_classes", "iris.txt", {"-sl"}, false},
        Case{"rbf_sparse", "heart_scale", {"-sl", "-t", "2", "-g", "0.1", "-m", "50"}, false, true},
        Case{"rbf_binary_pair", "breast_cancer.train", {"-t", "2", "-g", "0.1", "-m", "100"}, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A malformed line among the points read by the third of three processes:
// every process ends (no hang), with a failure status and the file and line.
TEST(MpiTrain, MalformedLineOnThirdProcessEndsAll) {
  ScratchDir dir;
  // heart_scale has 270 points: the third process reads lines 181 to 270.
  std::istringstream in(e2e::readFile(e2e::fixturePath("train/heart_scale")));
  std::string sparse, labels = "270 13\n", line;
  for (int k = 1; std::getline(in, line); ++k) {
    sparse += (k == 250 ? std::string("+1 1:0.5 2:abc") : line) + "\n";
    labels += (k == 230 ? std::string("x") : line.substr(0, line.find(' '))) + "\n";
  }
  dir.write("bad.txt", sparse);
  dir.write("pair.lab", labels);
  dir.write("pair.dat", std::string(270 * 13 * sizeof(double), '\0'));
  struct Fault {
    std::vector<std::string> args;
    std::string report;
  };
  const Fault faults[] = {
      {{"-sl", "bad.txt"}, "Error in data file bad.txt, line 250: the pair \"2:abc\" has no value"},
      {{"pair"}, "Error in data file pair.lab, line 231: the label is not a number"},
  };
  for (const Fault& f : faults) {
    const RunResult r = runOnProcesses(3, f.args, dir);
    EXPECT_EQ(r.signal, 0) << f.report;
    EXPECT_EQ(r.status, 255) << f.report << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(f.report), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(e2e::fileExists(dir.file("bad.txt.model")));
  }
}

// Fewer points than processes: a process may hold no point at all. Every
// kernel and text format trains to the one-process objective.
TEST(MpiTrain, FewerPointsThanProcesses) {
  ScratchDir dir;
  dir.write("three.svm", "+1 1:1 2:0\n-1 1:0 2:1\n+1 1:1 2:1\n");
  dir.write("three.dense", "+1 1:1 2:0\n-1 1:0 2:1\n+1 1:1 2:1\n");
  dir.write("three.torch", "3 3\n1 0 1\n0 1 -1\n1 1 1\n");
  const std::vector<std::vector<std::string>> runs = {
      {"-sl", "-t", "0", "three.svm"}, {"-sl", "-t", "1", "three.svm"},    {"-sl", "-t", "2", "three.svm"},
      {"-sl", "-t", "3", "three.svm"}, {"-sld", "-t", "2", "three.dense"}, {"-st", "-t", "2", "three.torch"},
  };
  for (const std::vector<std::string>& args : runs) {
    std::string what;
    for (const std::string& a : args) what += a + " ";
    const RunResult one = e2e::runSvmtarn(args, dir.path());
    ASSERT_EQ(one.status, 0) << what << one.out << one.err;
    const RunResult many = runOnProcesses(4, args, dir);
    ASSERT_EQ(many.signal, 0) << what;
    ASSERT_EQ(many.status, 0) << what << many.out << many.err;
    EXPECT_TRUE(
        nearRelative(numberAfter(many.out, "Primal obj: "), numberAfter(one.out, "Primal obj: "), 1e-8))
        << what << many.out;
  }
}

// Decision values of the points of `data` under `model` (a one-process test
// run writing them to a file).
std::vector<double> decisionValuesOf(const std::string& model, const std::string& data, const ScratchDir& dir,
                                     long long addressSpaceBytes = 0) {
  const RunResult t =
      e2e::runSvmtarn({"-sl", "-test", "-o", model, "-to", "values", data}, dir.path(), addressSpaceBytes);
  EXPECT_EQ(t.status, 0) << model << "\n" << t.out << t.err;
  std::istringstream text(e2e::readFile(dir.file("values")));
  std::vector<double> got;
  for (double v; text >> v;) got.push_back(v);
  return got;
}

// Both pivot rules over 3 processes choose the basis points of one process
// (the random rule draws from the same stream over the same running sums),
// dense and sparse, and the models give the training points the same
// decision values.
TEST(MpiTrain, PivotRulesChooseTheOneProcessBasis) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale", "data.txt");
  dir.copyFixture("train/breast_cancer.train", "pair.txt");
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", "pair.txt"}, dir.path()).status, 0);
  struct Run {
    std::vector<std::string> args;
    const char* data;  // read for the decision values
  };
  const Run runs[] = {
      {{"-sl", "-t", "2", "-g", "0.1", "-m", "60", "-piv", "1", "data.txt"}, "data.txt"},
      {{"-sl", "-t", "1", "-g", "0.2", "-m", "40", "-piv", "1", "-seed", "7", "data.txt"}, "data.txt"},
      {{"-t", "2", "-g", "0.1", "-m", "80", "-piv", "1", "pair.txt"}, "pair.txt"},
      {{"-sl", "-t", "2", "-g", "0.1", "-m", "200", "-piv", "1", "-tr", "0.05", "data.txt"}, "data.txt"},
      {{"-sl", "-t", "2", "-g", "0.1", "-m", "60", "-piv", "0", "data.txt"}, "data.txt"},
  };
  for (const Run& run : runs) {
    std::string what;
    for (const std::string& a : run.args) what += a + " ";
    std::vector<double> values;
    std::vector<std::string> points;
    for (int p : {1, 3}) {
      const std::string model = "p" + std::to_string(p) + ".model";
      std::vector<std::string> args = {"-c", "10", "-o", model};
      args.insert(args.end(), run.args.begin(), run.args.end());
      const RunResult r = p == 1 ? e2e::runSvmtarn(args, dir.path()) : runOnProcesses(p, args, dir);
      ASSERT_EQ(r.signal, 0) << what;
      ASSERT_EQ(r.status, 0) << what << "on " << p << "\n" << r.out << r.err;
      const std::vector<double> got = decisionValuesOf(model, run.data, dir);
      ASSERT_GT(got.size(), 200u) << what;
      if (p == 1) {
        values = got;
        points = basisPoints(dir.file(model));
        EXPECT_GE(points.size(), 10u) << what;
        continue;
      }
      EXPECT_EQ(basisPoints(dir.file(model)), points) << what;
      ASSERT_EQ(got.size(), values.size()) << what;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], values[i], 1e-7 * (1.0 + std::fabs(values[i]))) << what << ": point " << i;
    }
  }
}

// Sparse points whose largest feature number is 2000000000 (a dense row
// alone would take 16 GB): trained on 3 processes with a few hundred MB of
// address space each, so no process ever forms a dense row of them, the
// model equals the one-process model (same sparse basis points, same
// decision values on the training points) for both pivot rules, and test
// mode reads the file within the same limit.
TEST(MpiTrain, HugeFeatureNumbersStaySparse) {
  ScratchDir dir;
  std::string text;
  unsigned state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % 1000;
  };
  for (int i = 0; i < 300; ++i) {
    // A few of 40 words, some of them with huge feature numbers; the label
    // follows the first words.
    std::vector<long> features;
    for (int t = 0; t < 5; ++t) {
      const long w = static_cast<long>(next() % 40);
      const long f = w < 20 ? w + 1 : 2000000000L - (39 - w);
      if (std::find(features.begin(), features.end(), f) == features.end()) features.push_back(f);
    }
    std::sort(features.begin(), features.end());
    double score = 0.0;
    std::string line;
    for (long f : features) {
      const double v = 0.1 + static_cast<double>(next()) / 1000.0;
      score += (f <= 10 || f > 1999999995L) ? v : -v;
      line += " " + std::to_string(f) + ":" + std::to_string(v);
    }
    text += (score > 0.0 ? "+1" : "-1") + line + "\n";
  }
  dir.write("huge.txt", text);
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reserves its shadow memory up front: no limit there.
  const long long limit = 0;
#else
  const long long limit = 1200LL << 20;
#endif
  for (const char* rule : {"0", "1"}) {
    const std::string what = std::string("-piv ") + rule;
    std::vector<double> values;
    std::vector<std::string> points;
    for (int p : {1, 3}) {
      const std::string model = "huge" + std::to_string(p) + ".model";
      const std::vector<std::string> args = {"-sl", "-t", "2",    "-g", "0.5", "-m",  "20",
                                             "-c",  "10", "-piv", rule, "-o",  model, "huge.txt"};
      const RunResult r =
          p == 1 ? e2e::runSvmtarn(args, dir.path(), limit) : runOnProcesses(p, args, dir, limit);
      ASSERT_EQ(r.signal, 0) << what;
      ASSERT_EQ(r.status, 0) << what << " on " << p << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find("of 2000000000 features"), std::string::npos) << r.out;
      EXPECT_NE(e2e::readFile(dir.file(model)).find("\nsparse\t"), std::string::npos) << what;
      const std::vector<double> got = decisionValuesOf(model, "huge.txt", dir, limit);
      ASSERT_EQ(got.size(), 300u) << what;
      if (p == 1) {
        values = got;
        points = basisPoints(dir.file(model));
        EXPECT_EQ(points.size(), 20u) << what;
        continue;
      }
      EXPECT_EQ(basisPoints(dir.file(model)), points) << what;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], values[i], 1e-7 * (1.0 + std::fabs(values[i]))) << what << ": point " << i;
    }
  }
}

// Test mode and cross-validation run on the first process alone: their
// reports are those of one-process runs.
TEST(MpiTrain, TestModeOnFirstProcess) {
  ScratchDir dir;
  dir.copyFixture("train/heart_scale", "data.txt");
  ASSERT_EQ(e2e::runSvmtarn({"-sl", "-c", "10", "data.txt"}, dir.path()).status, 0);
  const std::vector<std::string> test = {"-sl", "-test", "-o", "data.txt.model", "data.txt"};
  const RunResult one = e2e::runSvmtarn(test, dir.path());
  const RunResult many = runOnProcesses(2, test, dir);
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  ASSERT_EQ(many.status, 0) << many.out << many.err;
  const double accuracy = numberAfter(one.out, "Accuracy:");
  EXPECT_EQ(count(many.out, "ccuracy"), count(one.out, "ccuracy")) << many.out;
  EXPECT_EQ(numberAfter(many.out, "Accuracy:"), accuracy) << many.out;
  // Cross-validation too (it solves on the first process's whole data).
  const std::vector<std::string> cv = {"-sl", "-c", "10", "-cv", "3", "data.txt"};
  const RunResult cvOne = e2e::runSvmtarn(cv, dir.path());
  const RunResult cvMany = runOnProcesses(2, cv, dir);
  ASSERT_EQ(cvOne.status, 0) << cvOne.out << cvOne.err;
  ASSERT_EQ(cvMany.status, 0) << cvMany.out << cvMany.err;
  EXPECT_EQ(count(cvMany.out, "Fold "), count(cvOne.out, "Fold ")) << cvMany.out;
  EXPECT_EQ(numberAfter(cvMany.out, "Cross-validation accuracy:"),
            numberAfter(cvOne.out, "Cross-validation accuracy:"))
      << cvMany.out;
}

// The same points stored sparse (few features present: heart_scale's 13
// features spread over 85) and dense (every absent feature written as 0):
// on 1 and 3 processes, linear through the basis and RBF, all four runs
// reach the same objectives and their models give every point the same
// decision value.
TEST(MpiTrain, SparseAndDenseStoresGiveTheSameModel) {
  ScratchDir dir;
  std::istringstream in(e2e::readFile(e2e::fixturePath("train/heart_scale")));
  std::string sparse, dense;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string label, pair;
    words >> label;
    std::vector<std::string> at(86);
    while (words >> pair) {
      const size_t colon = pair.find(':');
      at[static_cast<size_t>(7 * std::stoi(pair.substr(0, colon)) - 6)] = pair.substr(colon + 1);
    }
    sparse += label;
    dense += label;
    for (int j = 1; j <= 85; ++j) {
      if (!at[j].empty()) sparse += " " + std::to_string(j) + ":" + at[j];
      dense += " " + std::to_string(j) + ":" + (at[j].empty() ? "0" : at[j]);
    }
    sparse += "\n";
    dense += "\n";
  }
  dir.write("sparse.txt", sparse);
  dir.write("dense.txt", dense);
  for (const std::vector<std::string>& kernel :
       {std::vector<std::string>{"-t", "3", "-m", "85"}, std::vector<std::string>{"-t", "2", "-g", "0.02"}}) {
    const std::string what = kernel[0] + " " + kernel[1];
    double primal = std::nan(""), dual = std::nan("");
    std::vector<double> values;
    for (const char* data : {"sparse.txt", "dense.txt"}) {
      for (int p : {1, 3}) {
        const std::string run = what + " " + data + " on " + std::to_string(p);
        const std::string model = std::string(data) + std::to_string(p) + ".model";
        std::vector<std::string> args = {"-sl", "-c", "10", "-o", model};
        args.insert(args.end(), kernel.begin(), kernel.end());
        args.push_back(data);
        const RunResult r = p == 1 ? e2e::runSvmtarn(args, dir.path()) : runOnProcesses(p, args, dir);
        ASSERT_EQ(r.signal, 0) << run;
        ASSERT_EQ(r.status, 0) << run << "\n" << r.out << r.err;
        if (p == 1 && std::string(data) == "sparse.txt") {
          EXPECT_NE(e2e::readFile(dir.file(model)).find("\nsparse\t"), std::string::npos) << run;
        }
        if (std::isnan(primal)) {
          primal = numberAfter(r.out, "Primal obj: ");
          dual = numberAfter(r.out, "Dual obj: ");
          ASSERT_TRUE(std::isfinite(primal) && std::isfinite(dual)) << r.out;
        }
        EXPECT_TRUE(nearRelative(numberAfter(r.out, "Primal obj: "), primal, 1e-8)) << run << "\n" << r.out;
        EXPECT_TRUE(nearRelative(numberAfter(r.out, "Dual obj: "), dual, 1e-8)) << run << "\n" << r.out;
        const RunResult t =
            e2e::runSvmtarn({"-sl", "-test", "-o", model, "-to", "values", "dense.txt"}, dir.path());
        ASSERT_EQ(t.status, 0) << run << "\n" << t.out << t.err;
        std::istringstream text(e2e::readFile(dir.file("values")));
        std::vector<double> got;
        for (double v; text >> v;) got.push_back(v);
        ASSERT_EQ(got.size(), 270u) << run;
        if (values.empty()) values = got;
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_NEAR(got[i], values[i], 1e-7 * (1.0 + std::fabs(values[i]))) << run << ": point " << i;
      }
    }
  }
}

}  // namespace

#endif  // SVMTARN_MPIEXEC
