// What a run prints besides its results: progress lines on a terminal only,
// one summary line per cross-validation fold, and a solver log that ends
// with the values its stop saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::RunResult;
using e2e::ScratchDir;

// Runs svmtarn in `cwd` with standard error on a pseudo-terminal (`terminal`)
// or on a pipe; standard output goes to a file either way.
RunResult runWithStderr(const std::vector<std::string>& args, const std::string& cwd, bool terminal) {
  int readEnd = -1, writeEnd = -1;
  if (terminal) {
    if (::openpty(&readEnd, &writeEnd, nullptr, nullptr, nullptr) != 0) return RunResult{};
  } else {
    int fds[2];
    if (::pipe(fds) != 0) return RunResult{};
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  const std::string outPath = cwd + "/.stdout";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (::chdir(cwd.c_str()) != 0 || out < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(writeEnd, 2);
    ::close(readEnd);
    std::vector<char*> argv;
    std::string bin = SVMTARN_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::alarm(300);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(writeEnd);
  RunResult r;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(readEnd, buf, sizeof buf);
    if (got > 0) {
      r.err.append(buf, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or EIO once the terminal's other side is closed
    }
  }
  ::close(readEnd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = e2e::readFile(outPath);
  return r;
}

double numberAfter(const std::string& text, const std::string& key) {
  const size_t p = text.find(key);
  return p == std::string::npos ? -1.0 : std::strtod(text.c_str() + p + key.size(), nullptr);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal's line ends
    lines.push_back(line);
  }
  return lines;
}

// Two classes of 15,000 points in 10 dimensions: a kernel basis of rank 700
// takes a few seconds.
std::string manyPoints() {
  std::string text;
  unsigned long long state = 12345;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  char item[32];
  for (int i = 0; i < 15000; ++i) {
    const int label = uniform() < 0.5 ? -1 : 1;
    text += label < 0 ? "-1" : "1";
    for (int j = 1; j <= 10; ++j) {
      std::snprintf(item, sizeof item, " %d:%.4f", j, 0.3 * label + 2.0 * uniform() - 1.0);
      text += item;
    }
    text += '\n';
  }
  return text;
}

std::string withoutTimings(const std::string& out) {
  return std::regex_replace(out, std::regex("Timings:[^\n]*"), "Timings:");
}

TEST(Progress, OnATerminalOnlyNeverInAPipeNorWithQuiet) {
  ScratchDir dir;
  dir.write("many.txt", manyPoints());
  // -it 0: the basis and the feature rows are the long part (status 3: not optimal).
  const std::vector<std::string> args = {"-sl", "-t", "2", "-g", "0.1", "-m", "700", "-it", "0", "many.txt"};
  const RunResult piped = runWithStderr(args, dir.path().string(), false);
  const RunResult shown = runWithStderr(args, dir.path().string(), true);
  std::vector<std::string> quietArgs = args;
  quietArgs.insert(quietArgs.begin(), "-q");
  const RunResult quiet = runWithStderr(quietArgs, dir.path().string(), true);
  for (const RunResult* r : {&piped, &shown, &quiet}) {
    EXPECT_EQ(r->status, 3) << r->out << r->err;
    EXPECT_EQ(r->out.find("Kernel basis:"), std::string::npos) << r->out;
  }
  EXPECT_EQ(piped.err.find("Kernel basis:"), std::string::npos) << piped.err;
  EXPECT_EQ(quiet.err.find("Kernel basis:"), std::string::npos) << quiet.err;
  // Standard output is the same whether standard error is a terminal or not.
  EXPECT_EQ(withoutTimings(shown.out), withoutTimings(piped.out));

  // On the terminal: lines of the form "Kernel basis: k of 700 columns",
  // k rising, at most about two a second after the first second.
  const double basisSeconds = numberAfter(shown.out, "Setting basis: ");
  std::vector<int> columns;
  const std::regex progress("Kernel basis: ([0-9]+) of 700 columns");
  for (const std::string& line : linesOf(shown.err)) {
    std::smatch m;
    if (std::regex_match(line, m, progress)) columns.push_back(std::stoi(m[1]));
  }
  EXPECT_LE(columns.size(), static_cast<size_t>(2.0 * basisSeconds + 2.0)) << shown.err;
  for (size_t i = 1; i < columns.size(); ++i) EXPECT_GT(columns[i], columns[i - 1]) << shown.err;
  if (basisSeconds < 2.0)
    GTEST_SKIP() << "the basis took only " << basisSeconds << " s: too short for progress";
  EXPECT_FALSE(columns.empty()) << shown.err;
}

// A row of the solver's iteration log: an iteration number and seven values.
bool isIterationRow(const std::string& line) {
  int it = 0;
  double v[7];
  return std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %lf %lf %lf", &it, &v[0], &v[1], &v[2], &v[3], &v[4],
                     &v[5], &v[6]) == 8;
}

TEST(CrossValidationOutput, OneSummaryLinePerFoldInsteadOfTheSolverLogs) {
  ScratchDir dir;
  dir.copyFixture("train/iris.txt", "iris");
  const RunResult r =
      e2e::runSvmtarn({"-sl", "-t", "2", "-g", "0.5", "-c", "10", "-cv", "5", "iris"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = linesOf(r.out);
  // Per fold: a blank line, its sizes, the basis, its solves, its accuracy.
  EXPECT_LE(lines.size(), 5u * 6u + 4u) << r.out;
  for (const std::string& line : lines) {
    EXPECT_FALSE(isIterationRow(line)) << line;
    EXPECT_EQ(line.find("Opt Sol"), std::string::npos) << line;
    EXPECT_EQ(line.find("Primal obj"), std::string::npos) << line;
  }
  for (int f = 1; f <= 5; ++f) {
    const std::regex summary(
        "Fold " + std::to_string(f) +
        " of 5: 3 solves optimal after [0-9]+( to [0-9]+)? iterations \\(precision at most "
        "([0-9.e+-]+)\\)");
    int found = 0;
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_match(line, m, summary)) continue;
      ++found;
      EXPECT_LT(std::stod(m[2]), 0.001) << line;  // -e's default
    }
    EXPECT_EQ(found, 1) << r.out;
  }
}

// The iteration log's end: a row for the point the solver stopped at (no
// step lengths) whose Itn is one past the iterations counted, the test that
// stopped it with the value it took (the one "rel precision" reports, below
// the tolerance), and the model's objectives of the opposite sign.
struct StopCase {
  std::string name;
  std::vector<std::string> args;
  std::string optionFile;
  double tolerance;
  bool byRelGap;  // the stop compared relGap (not the certificate) with the tolerance
};

TEST(IterationLog, EndsWithTheRowAndTheValueTheStopSaw) {
  const std::vector<StopCase> cases = {
      {"linear", {"-sl", "hs"}, "", 1e-3, false},
      {"rbf, tight tolerance",
       {"-sl", "-t", "2", "-g", "0.05", "-c", "10", "-e", "1e-6", "hs"},
       "",
       1e-6,
       false},
      {"relative gap alone", {"-sl", "-c", "10", "hs"}, "STOP_RULE 0\n", 1e-3, true},
      {"gap and infeasibilities", {"-sl", "-t", "2", "hs"}, "STOP_RULE 1\n", 1e-3, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.copyFixture("train/heart_scale", "hs");
    if (!c.optionFile.empty()) dir.write("tarn_ct_var.dat", c.optionFile);
    const RunResult r = e2e::runSvmtarn(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    size_t stopped = 0;
    while (stopped < lines.size() && lines[stopped].rfind("Stopped: ", 0) != 0) ++stopped;
    ASSERT_LT(stopped, lines.size()) << r.out;
    ASSERT_GT(stopped, 1u);
    // The last row and the row before it.
    int itn = 0, before = 0;
    double pObj = 0, dObj = 0, relGap = 0, xib = 0, xic = 0;
    char alphaP[8] = "", alphaD[8] = "";
    ASSERT_EQ(std::sscanf(lines[stopped - 1].c_str(), "%d %lf %lf %7s %7s %lf %lf %lf", &itn, &pObj, &dObj,
                          alphaP, alphaD, &relGap, &xib, &xic),
              8)
        << lines[stopped - 1];
    EXPECT_EQ(std::string(alphaP) + alphaD, "--");
    ASSERT_TRUE(isIterationRow(lines[stopped - 2])) << lines[stopped - 2];
    ASSERT_EQ(std::sscanf(lines[stopped - 2].c_str(), "%d", &before), 1);
    EXPECT_EQ(itn, before + 1);
    // "Opt Sol X found after N iters (rel precision p)."
    int iterations = 0;
    double precision = -1;
    const size_t opt = r.out.find("Opt Sol ");
    ASSERT_NE(opt, std::string::npos);
    ASSERT_EQ(std::sscanf(r.out.c_str() + opt, "Opt Sol %*e found after %d iters (rel precision %le)",
                          &iterations, &precision),
              2);
    EXPECT_EQ(itn, iterations + 1);
    EXPECT_LT(precision, c.tolerance);
    // The stop line names the value the stop compared.
    const std::string& stop = lines[stopped];
    char said[16];
    std::snprintf(said, sizeof said, "%.3e", precision);
    EXPECT_NE(stop.find(said), std::string::npos) << stop;
    if (c.byRelGap) {
      EXPECT_EQ(stop.rfind("Stopped: relGap ", 0), 0u) << stop;
      EXPECT_LT(relGap, c.tolerance);
      EXPECT_NEAR(relGap, precision, 0.01 * precision);  // the row shows it to 3 digits
    } else {
      EXPECT_EQ(stop.rfind("Stopped: the certificate's relative precision ", 0), 0u) << stop;
      EXPECT_NEAR(numberAfter(r.out, "Precision: "), precision, 1e-3 * precision);
    }
    // The solver minimises the SVM's dual: its objective is minus the model's dual bound.
    const double dual = numberAfter(r.out, "Dual obj: ");
    const double primal = numberAfter(r.out, "Primal obj: ");
    EXPECT_GT(dual, 0.0);
    EXPECT_LE(dual, primal);
    EXPECT_LT(pObj, 0.0);
    EXPECT_NEAR(-pObj, dual, 1e-3 * dual + 1e-4 * std::abs(pObj));
  }
}

}  // namespace

namespace {

// The binary pair's reader counts +1 and -1 labels only when those are the
// labels: a pair of other labels says how many points carry them (iris:
// 1, 2 and 3, 50 points each, so 100 are neither +1 nor -1).
TEST(BinaryPairLabels, ClassCountsOnlyForPlusAndMinusOne) {
  ScratchDir dir;
  dir.copyFixture("train/iris.txt", "iris");
  dir.copyFixture("train/heart_scale", "hs");
  for (const char* name : {"iris", "hs"})
    ASSERT_EQ(e2e::runSvmtarn({"-sl", "-convert", name}, dir.path()).status, 0);
  const RunResult iris = e2e::runSvmtarn({"-t", "2", "-g", "0.5", "iris"}, dir.path());
  ASSERT_EQ(iris.status, 0) << iris.out << iris.err;
  EXPECT_NE(iris.out.find("\nLabels other than +1 and -1: 100 of 150 points\n"), std::string::npos)
      << iris.out;
  EXPECT_EQ(iris.out.find("+1 class:"), std::string::npos) << iris.out;
  const RunResult hs = e2e::runSvmtarn({"hs"}, dir.path());
  ASSERT_EQ(hs.status, 0) << hs.out << hs.err;
  // heart_scale: 120 points labelled +1, 150 labelled -1.
  EXPECT_NE(hs.out.find("\n+1 class: 120 (0.444444)\t-1 class: 150 (0.555556)\n"), std::string::npos)
      << hs.out;
}

}  // namespace
