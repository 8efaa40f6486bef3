// A program built against the installed library alone: trains in memory on
// heart_scale (two classes) and iris.txt (three), dense and CSR, and checks
// that the models are the ones the command line trains on the same files,
// that the calls print nothing with the default log, that an option file
// tarn_ct_var.dat in the working directory changes nothing, and that the
// program's own SIGTERM handler stays installed.
//   consumer <svmtarn program>   (in a directory holding heart_scale and iris.txt)
#include <fcntl.h>
#include <svmtarn/svmtarn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Standard output and error go to a temporary file while an instance lives;
// finish() puts them back and returns what was written.
class Captured {
 public:
  Captured() {
    // Flushing first sends text still buffered to the original streams; otherwise it would land in
    // the temporary file and count as captured.
    std::fflush(nullptr);
    file_ = std::tmpfile();
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    if (!file_ || savedOut_ < 0 || savedErr_ < 0 || dup2(fileno(file_), 1) < 0 ||
        dup2(fileno(file_), 2) < 0) {
      std::perror("consumer: cannot redirect the standard streams");
      std::exit(1);
    }
    // Registered only once both descriptors point at the file, so that fail() can undo the
    // redirection. There is one pointer, so captures must not overlap.
    active = this;
  }
  // Harmless after an explicit finish(): the null file_ makes the second call return the stored
  // text.
  ~Captured() { finish(); }

  std::string finish() {
    if (!file_) return text_;
    // The C++ and C buffers must be emptied while descriptors 1 and 2 still lead to the file, or
    // late text would escape the capture and show up on the real output.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    // The duplicated descriptors share the file's offset, which the captured writes left at the
    // end, so reading has to start from the beginning again.
    std::rewind(file_);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text_.append(buffer, got);
    std::fclose(file_);
    file_ = nullptr;
    active = nullptr;
    return text_;
  }

  static Captured* active;

 private:
  std::FILE* file_ = nullptr;
  int savedOut_ = -1, savedErr_ = -1;
  std::string text_;
};

Captured* Captured::active = nullptr;

// std::exit does not destroy local objects, so a live capture is ended here by hand; without that
// the message would vanish into the temporary file.
[[noreturn]] void fail(const std::string& what) {
  if (Captured::active) Captured::active->finish();
  std::fprintf(stderr, "consumer: FAIL: %s\n", what.c_str());
  std::exit(1);
}

// The message is an ordinary argument, so callers build it, and run whatever it calls, even when
// ok is true.
void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An SVMlight file's points, held both ways: dense rows and CSR.
struct Points {
  int n = 0, m = 0;
  std::vector<double> labels, dense, values;
  // Starts with 0 so that row i always spans indptr[i] to indptr[i + 1], which leaves n + 1
  // entries after n rows.
  std::vector<std::int64_t> indptr{0};
  std::vector<std::int32_t> indices;

  // The pointers lead into this object's vectors, so the Points must outlive the Problem and its
  // vectors must not be resized meanwhile.
  svmtarn::Problem denseProblem() const {
    svmtarn::Problem p;
    p.n = n;
    p.m = m;
    p.labels = labels.data();
    p.values = dense.data();
    return p;
  }
  svmtarn::Problem csrProblem() const {
    svmtarn::Problem p = denseProblem();
    p.values = values.data();
    p.indptr = indptr.data();
    p.indices = indices.data();
    return p;
  }
};

// A line "1 1:0.5 3:-2" adds label 1, indices 0 and 2, values 0.5 and -2, raises m to at least 3
// and moves the last indptr entry up by 2.
Points readSvmlight(const std::string& path) {
  Points d;
  std::istringstream in(readText(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream items(line);
    double label;
    // A line that is blank or does not begin with a number adds no row at all, which keeps labels
    // and indptr in step.
    if (!(items >> label)) continue;
    d.labels.push_back(label);
    for (std::string item; items >> item;) {
      const size_t colon = item.find(':');
      const int feature = std::stoi(item.substr(0, colon));
      d.indices.push_back(feature - 1);
      d.values.push_back(std::strtod(item.c_str() + colon + 1, nullptr));
      d.m = std::max(d.m, feature);
    }
    d.indptr.push_back(static_cast<std::int64_t>(d.indices.size()));
  }
  d.n = static_cast<int>(d.labels.size());
  // The row width m is known only after the last line, so the dense copy is filled from the CSR
  // arrays afterwards. With m = 3, index 2 of row 1 goes to position 5; features not listed stay
  // 0.
  d.dense.assign(static_cast<size_t>(d.n) * d.m, 0.0);
  for (int i = 0; i < d.n; ++i)
    for (std::int64_t k = d.indptr[i]; k < d.indptr[i + 1]; ++k)
      d.dense[static_cast<size_t>(i) * d.m + d.indices[k]] = d.values[k];
  return d;
}

// Runs the program with `args` in `dir`, its output going to dir/output.txt.
void runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  expect(pid >= 0, "cannot fork");
  if (pid == 0) {
    // The child has already changed to dir here, so output.txt lands there, and a relative program
    // path is looked up from there too.
    const int out = chdir(dir.c_str()) == 0 ? open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    // _exit ends the child without running the exit handlers or flushing the buffers it inherited
    // from the parent.
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the parent then sees a nonzero status.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string line = program;
  for (const std::string& a : args) line += " " + a;
  // output.txt is read on success as well, so a child that could not create it fails with "cannot
  // read" instead.
  expect(WIFEXITED(status) && WEXITSTATUS(status) == 0,
         "'" + line + "' did not end with status 0:\n" + readText(dir + "/output.txt"));
}

// The tolerance is relative with a floor: 1e-9 for values up to 1 in size, 2e-6 for values near
// 2000. A NaN on either side compares as not near.
bool near(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

void expectNear(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  expect(a.size() == b.size(),
         what + ": " + std::to_string(a.size()) + " values against " + std::to_string(b.size()));
  for (size_t i = 0; i < a.size(); ++i)
    expect(near(a[i], b[i]), what + ": value " + std::to_string(i) + " is " + std::to_string(a[i]) +
                                 " against " + std::to_string(b[i]));
}

// The numbers of a model file, comment lines left out.
std::vector<double> modelNumbers(const std::string& path) {
  std::istringstream in(readText(path));
  std::vector<double> numbers;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream items(line);
    // strtod gives 0 for a token without a leading number, so such tokens still count towards the
    // length that expectNear compares.
    for (std::string item; items >> item;) numbers.push_back(std::strtod(item.c_str(), nullptr));
  }
  return numbers;
}

// options and settings must describe the same training, since check() compares the two resulting
// models number by number.
struct Case {
  std::string file;
  std::vector<std::string> options;  // the command line's
  svmtarn::TrainSettings settings;   // the same for the library
  size_t solves;                     // problems solved: 1 binary, k one versus the rest
};

// What the library calls of one case produce.
struct Outcome {
  svmtarn::TrainResult dense, csr;
  std::vector<double> denseValues, csrValues, programValues, denseLabels, programLabels;
  std::string logged;
};

Outcome runLibrary(const Case& c, const Points& d) {
  Outcome o;
  const svmtarn::Problem dense = d.denseProblem(), csr = d.csrProblem();
  o.dense = svmtarn::train(dense, c.settings);
  o.csr = svmtarn::train(csr, c.settings);
  o.denseValues = svmtarn::decisionValues(o.dense.model, dense);
  o.csrValues = svmtarn::decisionValues(o.csr.model, csr);
  o.denseLabels = svmtarn::predict(o.dense.model, dense);
  const svmtarn::SvmModel program = svmtarn::readModel("program/" + c.file + ".model");
  // Both models are evaluated on the same dense points, so a difference in values comes from the
  // models alone.
  o.programValues = svmtarn::decisionValues(program, dense);
  o.programLabels = svmtarn::predict(program, dense);
  svmtarn::writeModel(o.dense.model, c.file + ".model", c.settings);
  // A log with a sink receives what the call has to say.
  svmtarn::Log log{[&o](svmtarn::LogLevel, const std::string& text) { o.logged += text; }};
  svmtarn::train(csr, c.settings, log);
  return o;
}

void check(const std::string& program, const Case& c) {
  const Points d = readSvmlight(c.file);
  runProgram(
      program,
      [&] {
        std::vector<std::string> args = c.options;
        // The child runs inside program/, hence the "../" before the data file, while the model
        // stays in program/ and does not collide with the library's own file.
        args.insert(args.end(), {"-o", c.file + ".model", "../" + c.file});
        return args;
      }(),
      "program");

  // The capture begins after the child has ended and is finished before the checks, so it holds
  // the library's output only.
  Captured captured;
  Outcome o;
  try {
    o = runLibrary(c, d);
  } catch (const svmtarn::TarnError& e) {
    fail(c.file + ": the library failed (status " + std::to_string(e.status()) + "): " + e.what());
  }
  const std::string printed = captured.finish();
  expect(printed.empty(), c.file + ": the library printed with the default log:\n" + printed);
  expect(o.logged.find("Primal obj") != std::string::npos,
         c.file + ": the log's sink did not receive the objectives:\n" + o.logged);

  for (const svmtarn::TrainResult* r : {&o.dense, &o.csr}) {
    expect(r->solves.size() == c.solves, c.file + ": " + std::to_string(r->solves.size()) + " solves");
    expect(r->optimal(), c.file + ": the model is not optimal");
    for (const svmtarn::SolveResult& s : r->solves) {
      // ITER_LIMIT 1 of the working directory's option file is not read.
      expect(s.iterations > 1, c.file + ": " + std::to_string(s.iterations) + " iterations");
      // The dual value has to bound the primal from below, with a little room for rounding.
      // Finiteness is tested too, because an infinite primal would satisfy the bound trivially.
      expect(std::isfinite(s.primal) && s.dual <= s.primal + 1e-9 * std::max(1.0, std::fabs(s.primal)),
             c.file + ": objective " + std::to_string(s.primal) + ", dual bound " + std::to_string(s.dual));
      expect(s.precision <= c.settings.tolerance, c.file + ": precision " + std::to_string(s.precision));
    }
  }
  // Indexing both lists up to c.solves is valid because their sizes were checked above. Iteration
  // counts must match exactly, objectives only within near().
  for (size_t k = 0; k < c.solves; ++k) {
    expect(o.dense.solves[k].iterations == o.csr.solves[k].iterations, c.file + ": CSR iterations differ");
    expect(near(o.dense.solves[k].primal, o.csr.solves[k].primal), c.file + ": CSR objective differs");
  }
  expectNear(o.csrValues, o.denseValues, c.file + ": CSR against dense decision values");
  expectNear(o.programValues, o.denseValues, c.file + ": the program's model against the library's");
  expect(o.programLabels == o.denseLabels, c.file + ": the predicted labels differ from the program's");
  expectNear(modelNumbers(c.file + ".model"), modelNumbers("program/" + c.file + ".model"),
             c.file + ": writeModel's file against the program's");

  // Reported for information; no check depends on how many labels are right.
  long right = 0;
  for (int i = 0; i < d.n; ++i) right += o.denseLabels[i] == d.labels[i];
  std::printf(
      "%s: %d points, %zu solve(s), iterations %d, objective %.6g; %ld predicted right; same as svmtarn\n",
      c.file.c_str(), d.n, o.dense.solves.size(), o.dense.solves[0].iterations, o.dense.solves[0].primal,
      right);
}

// Does nothing; main() only needs its address to recognise the handler later.
void onTerm(int) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer <svmtarn program>\n");
    return 2;
  }
  const std::string program = argv[1];
  // The result is ignored, so a directory left by an earlier run is fine; if it could not be
  // created, the child's chdir fails and runProgram reports it.
  mkdir("program", 0755);
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // training. It lies in the starting directory, not in program/ where the child runs.
  std::ofstream("tarn_ct_var.dat") << "ITER_LIMIT 1\n";

  struct sigaction mine = {};
  mine.sa_handler = onTerm;
  sigemptyset(&mine.sa_mask);
  sigaction(SIGTERM, &mine, nullptr);

  // Each value is given twice and must agree: "-g 0.05" with kernelParam 0.05, "-c 10" with
  // penalty 10.
  Case binary{"heart_scale", {"-sl", "-t", "2", "-g", "0.05", "-c", "10"}, {}, 1};
  binary.settings.kernel.kernelType = 2;
  binary.settings.kernel.kernelParam = 0.05;
  binary.settings.penalty = 10;
  Case classes{"iris.txt", {"-sl", "-t", "2", "-g", "0.5", "-c", "10"}, {}, 3};
  classes.settings.kernel.kernelType = 2;
  classes.settings.kernel.kernelParam = 0.5;
  classes.settings.penalty = 10;
  check(program, binary);
  check(program, classes);

  struct sigaction now = {};
  // A null new action only queries the current handler, leaving it in place.
  sigaction(SIGTERM, nullptr, &now);
  expect(now.sa_handler == onTerm, "the program's SIGTERM handler was replaced");
  std::printf("consumer: all checks passed\n");
  return 0;
}
