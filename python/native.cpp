// svmtarn._native: the library's training and prediction entry points for
// the Python estimator in svmtarn/__init__.py.
//
// Training runs trainData on a binary data pair that the estimator writes;
// prediction reads the model file (readModelFile) and computes decision
// values of in-memory points (modelDecisionValues). Every native call:
//   - releases the GIL and holds one lock, since the library prints to the
//     process's standard output and error;
//   - captures file descriptors 1 and 2 into temporary files and hands the
//     text back to Python (the estimator logs it or drops it);
//   - on the main thread, turns SIGINT into an interrupt request that the
//     solver honours at its next iteration (KeyboardInterrupt in Python);
//   - turns TarnError into ValueError with the program's report.
#include <cblas.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "data/modelfile.h"
#include "svm/predict.h"
#include "util/fileptr.h"
#include "util/interrupt.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace py = pybind11;

namespace {

std::mutex nativeLock;  // one native call at a time: standard output is shared

// Reads the whole of an open file from its start.
std::string slurp(FILE* f) {
  std::string text;
  if (!f) return text;
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  return text;
}

// Redirects one file descriptor to a temporary file while it lives.
class FdCapture {
 public:
  FdCapture(int fd) : fd_(fd), file_(std::tmpfile()) {
    if (!file_) return;
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(file_.get()), fd_) < 0) {
      if (saved_ >= 0) close(saved_);
      saved_ = -1;
    }
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  ~FdCapture() { restore(); }
  // Puts the descriptor back and returns what was written to it.
  std::string finish() {
    restore();
    return slurp(file_.get());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  FilePtr file_;
  int saved_ = -1;
};

// SIGINT becomes an interrupt request while it lives (main thread only:
// elsewhere the interpreter's handler stays in place).
class InterruptScope {
 public:
  explicit InterruptScope(bool install) {
    clearInterrupt();
    if (!install) return;
    struct sigaction action {};
    action.sa_handler = [](int) { requestInterrupt(); };
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGINT, &action, &saved_) == 0;
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope() {
    if (installed_) sigaction(SIGINT, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
  bool installed_ = false;
};

// BLAS threads for one call: n > 0 threads, n < 0 all cores, 0 unchanged.
class BlasThreads {
 public:
  explicit BlasThreads(int n) : saved_(openblas_get_num_threads()) {
    if (n > 0) openblas_set_num_threads(n);
    if (n < 0) openblas_set_num_threads(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    changed_ = n != 0;
  }
  BlasThreads(const BlasThreads&) = delete;
  BlasThreads& operator=(const BlasThreads&) = delete;
  ~BlasThreads() {
    if (changed_) openblas_set_num_threads(saved_);
  }

 private:
  int saved_;
  bool changed_ = false;
};

bool onMainThread() {
  py::object threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

// The outcome of one native call.
struct CallResult {
  int status = 0;      // 0, or the TarnError status
  std::string report;  // the failure report (empty when status is 0)
  std::string out;     // captured standard output
  std::string err;     // captured standard error
  bool interrupted = false;
};

// Runs `work` with the GIL released, output captured and SIGINT as an
// interrupt request.
template <class Work>
CallResult runNative(Work&& work, int blasThreads = 0) {
  const bool mainThread = onMainThread();
  py::module_::import("sys").attr("stdout").attr("flush")();
  py::module_::import("sys").attr("stderr").attr("flush")();
  CallResult result;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(nativeLock);
    InterruptScope interrupts(mainThread);
    BlasThreads threads(blasThreads);
    std::fflush(stdout);
    std::fflush(stderr);
    FdCapture out(1), err(2);
    try {
      work();
    } catch (const TarnError& e) {
      result.status = e.status();
      result.report = e.what();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    result.out = out.finish();
    result.err = err.finish();
    result.interrupted = result.status == kInterruptedStatus || interruptRequested();
    clearInterrupt();
  }
  if (result.interrupted) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  return result;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && text.front() == '\n') text.erase(text.begin());
  return text;
}

[[noreturn]] void raiseFailure(const CallResult& r) {
  std::string message = trimmed(r.report);
  if (message.empty()) message = trimmed(r.err);
  if (message.empty()) message = "svmtarn failed with status " + std::to_string(r.status);
  throw py::value_error(message);
}

// A model read from its file and prepared for prediction.
struct Model {
  SvmModel model;
};

std::unique_ptr<Model> loadModel(const std::string& path) {
  auto m = std::make_unique<Model>();
  int rc = 0;
  CallResult r = runNative([&] {
    rc = readModelFile(path.c_str(), &m->model);
    if (rc == 0) prepareModelForPrediction(&m->model);
  });
  if (r.status != 0) raiseFailure(r);
  if (rc < 0) throw py::value_error("Cannot open model file " + path);
  return m;
}

py::array_t<double> vectorArray(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "Native part of svmtarn: training on a binary data pair, model files and decision values.";

  m.def(
      "train",
      [](const std::string& dataStem, const std::string& modelFile, double C, int kernelType, double gamma,
         int degree, int rank, double rankTol, double cNegFactor, double tol, int maxIter, int pivotRule,
         unsigned long long pivotSeed, int blasThreads) {
        TrainRun run;
        TrainSettings& s = run.train;
        run.read.inputFormat = kFormatSvmTarnBinary;
        s.kernel.kernelType = kernelType;
        s.kernel.kernelParam = gamma;
        s.kernel.kernelDegree = degree;
        s.maxRank = rank;
        s.traceRatio = rankTol;
        s.pivotRule = pivotRule;
        s.pivotSeed = pivotSeed;
        s.penalty = C;
        s.negativeFactor = cNegFactor;
        s.tolerance = tol;
        s.maxIterations = maxIter;
        run.modelFile = modelFile;
        CallResult r = runNative([&] { trainData(dataStem.c_str(), run); }, blasThreads);
        if (r.status != 0 && r.status != kTrainNotOptimal) raiseFailure(r);
        return py::make_tuple(r.status, r.out, r.err);
      },
      py::arg("data_stem"), py::arg("model_file"), py::arg("C"), py::arg("kernel_type"), py::arg("gamma"),
      py::arg("degree"), py::arg("rank"), py::arg("rank_tol"), py::arg("c_neg_factor"), py::arg("tol"),
      py::arg("max_iter"), py::arg("pivot_rule"), py::arg("pivot_seed"), py::arg("blas_threads"),
      "Trains on the binary pair <data_stem>.lab/.dat and writes model_file. Returns (status, stdout, "
      "stderr); status 3: the model was written but the solver did not reach optimality.");

  m.attr("NOT_OPTIMAL") = kTrainNotOptimal;

  py::class_<Model>(m, "Model")
      .def_property_readonly("k", [](const Model& self) { return self.model.k; })
      .def_property_readonly("size_features", [](const Model& self) { return self.model.sizeFeatures; })
      .def_property_readonly("rank", [](const Model& self) { return self.model.rank; })
      .def_property_readonly("kernel_type", [](const Model& self) { return self.model.kernel.kernelType; })
      .def_property_readonly("gamma", [](const Model& self) { return self.model.kernel.kernelParam; })
      .def_property_readonly("degree", [](const Model& self) { return self.model.kernel.kernelDegree; })
      .def_property_readonly("w", [](const Model& self) { return vectorArray(self.model.w); })
      .def_property_readonly("w0", [](const Model& self) { return self.model.w0; })
      .def_property_readonly("labels", [](const Model& self) { return vectorArray(self.model.labels); })
      .def_property_readonly("biases", [](const Model& self) { return vectorArray(self.model.biases); })
      .def(
          "decision_values",
          [](const Model& self, py::array_t<double, py::array::c_style | py::array::forcecast> x) {
            if (x.ndim() != 2) throw py::value_error("expected a 2-d array of points");
            if (x.shape(1) != self.model.sizeFeatures) {
              throw py::value_error("X has " + std::to_string(x.shape(1)) + " features, the model " +
                                    std::to_string(self.model.sizeFeatures));
            }
            const int n = static_cast<int>(x.shape(0));
            std::vector<double> values;
            const double* data = x.data();
            CallResult r = runNative([&] { modelDecisionValues(self.model, n, data, &values); });
            if (r.status != 0) raiseFailure(r);
            const bool multi = self.model.k > 2 && !self.model.biases.empty();
            py::array_t<double> out = vectorArray(values);
            if (multi) out.resize({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(self.model.k)});
            return out;
          },
          py::arg("x"), "Decision values: (n,) for a binary model, (n, k) for k > 2 classes.");

  m.def("load_model", &loadModel, py::arg("path"),
        "Reads a model file of the command line and prepares it for prediction.");
}
