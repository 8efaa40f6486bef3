// svmtarn._native: the library's API (svmtarn/svmtarn.h) for the Python
// estimator in svmtarn/__init__.py.
//
// Points are handed to the library where they lie: a C-contiguous float64
// array, or the arrays of a scipy CSR matrix (indptr as int64 and indices as
// int32, converted only when they are not already). Every native call:
//   - releases the GIL and takes no lock: calls from several Python threads
//     run at the same time (the library's calls on different data may);
//   - sends the library's log lines to a Python callable of its own, taking
//     the GIL for each line, or says nothing when there is none;
//   - on the main thread, turns SIGINT into an interrupt request of that
//     call alone, which the solver honours at its next iteration
//     (KeyboardInterrupt in Python), and puts the previous handler back
//     afterwards; calls of other threads go on;
//   - turns TarnError into ValueError with the library's report.
#include <cblas.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "svmtarn/svmtarn.h"
#include "util/blaskernels.h"
#include "util/interrupt.h"
#include "util/parutil.h"

using namespace svmtarn;

namespace py = pybind11;

namespace {

// The interrupt flag of the main thread's running call, set by its SIGINT
// handler (async-signal-safe: lock-free atomics only).
std::atomic<std::atomic<bool>*> mainCallFlag{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "read by the signal handler");

// SIGINT becomes an interrupt request of this call while it lives (main
// thread only: elsewhere the interpreter's handler stays in place). The
// request is the call's own flag, which only the solver of this thread
// reads: calls of other threads are not stopped.
class InterruptScope {
 public:
  explicit InterruptScope(bool install) : scope_(&flag_) {
    if (!install) return;
    mainCallFlag.store(&flag_);
    struct sigaction action {};
    action.sa_handler = [](int) {
      if (std::atomic<bool>* f = mainCallFlag.load()) f->store(true);
    };
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGINT, &action, &saved_) == 0;
    if (!installed_) mainCallFlag.store(nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope() {
    if (!installed_) return;
    sigaction(SIGINT, &saved_, nullptr);
    mainCallFlag.store(nullptr);
  }

  // Whether SIGINT came while the scope lived.
  bool sawSigint() const { return installed_ && flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
  ThreadInterrupt scope_;
  struct sigaction saved_ {};
  bool installed_ = false;
};

// Threads of one call: n > 0 threads, n < 0 all cores, 0 unchanged. The
// library's per-point work takes the calling thread's OpenMP thread count
// (its own to each thread) and splits its large BLAS products between those
// threads itself, the BLAS on one thread. The BLAS's count is one of the
// process: the first call that starts sets it to 1 and the last that ends
// gives back the count it found, so that every call, alone or beside others,
// runs the BLAS alike.
class RunThreads {
 public:
  explicit RunThreads(int n) {
    {
      std::lock_guard<std::mutex> lock(blasLock);
      if (blasUsers++ == 0) {
        blasSaved = openblas_get_num_threads();
        openblas_set_num_threads(1);
      }
    }
    if (n == 0) return;
    const int count = n > 0 ? n : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#ifdef _OPENMP
    savedOmp_ = omp_get_max_threads();
    omp_set_num_threads(count);
#endif
    changed_ = true;
  }
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  ~RunThreads() {
#ifdef _OPENMP
    if (changed_) omp_set_num_threads(savedOmp_);
#endif
    std::lock_guard<std::mutex> lock(blasLock);
    if (--blasUsers == 0) openblas_set_num_threads(blasSaved);
  }

 private:
  static inline std::mutex blasLock;  // guards the two below, never a call's work
  static inline int blasUsers = 0;    // calls running now
  static inline int blasSaved = 0;    // the count before the first of them
  int savedOmp_ = 0;
  bool changed_ = false;
};

bool onMainThread() {
  py::object threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

// A log whose lines go to `emit(level, text)` (levels as svmtarn::LogLevel),
// called with the GIL held; silent when `emit` is None. `emit` must outlive
// the log. An exception of `emit` is reported as unraisable: it must not
// unwind through the library.
Log logTo(py::handle emit) {
  if (emit.is_none()) return Log{};
  return Log{[emit](LogLevel level, const std::string& text) {
    py::gil_scoped_acquire gil;
    try {
      auto line = py::reinterpret_steal<py::str>(
          PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace"));
      if (!line) throw py::error_already_set();
      emit(static_cast<int>(level), line);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("svmtarn log");
    }
  }};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && text.front() == '\n') text.erase(text.begin());
  return text;
}

// Runs `work` with the GIL released and SIGINT as an interrupt request.
template <class Work>
void runNative(Work&& work, int threadCount = 0) {
  const bool mainThread = onMainThread();
  int status = 0;
  std::string report;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    InterruptScope interrupts(mainThread);
    RunThreads threads(threadCount);
    try {
      work();
    } catch (const TarnError& e) {
      status = e.status();
      report = e.what();
    }
    interrupted = status == kInterruptedStatus || interrupts.sawSigint();
  }
  if (interrupted) {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (status != 0) {
    std::string message = trimmed(report);
    if (message.empty()) message = "svmtarn failed with status " + std::to_string(status);
    throw py::value_error(message);
  }
}

constexpr int kInput = py::array::c_style | py::array::forcecast;

// Points per chunk of a prediction: a chunk's kernel rows and feature rows
// at rank 255 take 80 MB.
constexpr long kChunkRows = 20000;

// Points of a native call: a Problem over the arrays it keeps alive. The
// arrays are the caller's own when they have the library's types and layout.
struct Points {
  py::array_t<double, kInput> values;
  py::array_t<std::int64_t, kInput> indptr;
  py::array_t<std::int32_t, kInput> indices;
  py::array_t<double, kInput> labels;
  py::array_t<double, kInput> weights;
  Problem problem;
};

int countOf(py::ssize_t v, const char* what) {
  if (v < 0 || v > INT_MAX) throw py::value_error(std::string("too many ") + what + " for svmtarn");
  return static_cast<int>(v);
}

// `x`: a 2-d array, or a CSR matrix with sorted indices and no duplicates.
// `labels`, `weights`: None, or one value per point.
Points pointsOf(py::handle x, py::handle labels, py::handle weights = py::none()) {
  Points p;
  if (py::isinstance<py::array>(x)) {
    p.values = py::array_t<double, kInput>::ensure(x);
    if (!p.values || p.values.ndim() != 2) throw py::value_error("expected a 2-d array of points");
    p.problem.n = countOf(p.values.shape(0), "points");
    p.problem.m = countOf(p.values.shape(1), "features");
  } else {
    const auto shape = x.attr("shape").cast<std::pair<py::ssize_t, py::ssize_t>>();
    p.problem.n = countOf(shape.first, "points");
    p.problem.m = countOf(shape.second, "features");
    p.values = py::array_t<double, kInput>::ensure(x.attr("data"));
    p.indptr = py::array_t<std::int64_t, kInput>::ensure(x.attr("indptr"));
    p.indices = py::array_t<std::int32_t, kInput>::ensure(x.attr("indices"));
    if (!p.values || !p.indptr || !p.indices || p.indptr.ndim() != 1 ||
        p.indptr.shape(0) != static_cast<py::ssize_t>(p.problem.n) + 1)
      throw py::value_error("expected a CSR matrix of points");
    const std::int64_t* indptr = p.indptr.data();
    for (int i = 0; i < p.problem.n; ++i)
      if (indptr[i] > indptr[i + 1]) throw py::value_error("the CSR matrix's indptr is not ascending");
    const std::int64_t nnz = indptr[p.problem.n];
    if (indptr[0] != 0 || p.indices.size() < nnz || p.values.size() < nnz)
      throw py::value_error("the CSR matrix's indptr does not match its entries");
    p.problem.indptr = p.indptr.data();
    p.problem.indices = p.indices.data();
  }
  p.problem.values = p.values.data();
  if (!labels.is_none()) {
    p.labels = py::array_t<double, kInput>::ensure(labels);
    if (!p.labels || p.labels.size() != p.problem.n) throw py::value_error("expected one label per point");
    p.problem.labels = p.labels.data();
  }
  if (!weights.is_none()) {
    p.weights = py::array_t<double, kInput>::ensure(weights);
    if (!p.weights || p.weights.size() != p.problem.n) throw py::value_error("expected one weight per point");
    p.problem.weights = p.weights.data();
  }
  return p;
}

// A model ready for prediction and its model file text.
struct Model {
  SvmModel model;
  std::string text;
};

Model modelOf(const std::string& text) {
  Model m;
  runNative([&] { m.model = modelFromText(text); });
  m.text = text;
  return m;
}

py::array_t<double> vectorArray(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The points x of a prediction by `model`: as many features as it has.
Points pointsFor(const Model& model, py::handle x) {
  Points points = pointsOf(x, py::none());
  if (points.problem.m != model.model.sizeFeatures) {
    throw py::value_error("X has " + std::to_string(points.problem.m) + " features, the model " +
                          std::to_string(model.model.sizeFeatures));
  }
  return points;
}

// Rows [lo, hi) of the points: a Problem over the same arrays (CSR: its
// offsets in `indptr`, counted from the chunk's first entry).
Problem rowsOf(const Problem& p, int lo, int hi, std::vector<std::int64_t>& indptr) {
  Problem chunk;
  chunk.n = hi - lo;
  chunk.m = p.m;
  if (!p.sparse()) {
    chunk.values = p.values + static_cast<size_t>(lo) * static_cast<size_t>(p.m);
    return chunk;
  }
  const std::int64_t first = p.indptr[lo];
  indptr.resize(static_cast<size_t>(chunk.n) + 1);
  for (int i = 0; i <= chunk.n; ++i) indptr[static_cast<size_t>(i)] = p.indptr[lo + i] - first;
  chunk.indptr = indptr.data();
  chunk.indices = p.indices + first;
  chunk.values = p.values + first;
  return chunk;
}

// `columns` values per point of `predictRows(chunk)` for the points x of a
// prediction by `model`, computed `chunkRows` points at a time so that the
// work arrays of a call (a chunk's feature rows) do not grow with n: (n,) for
// one column, (n, columns) otherwise.
template <class PredictRows>
py::array_t<double> chunkedValues(const Model& model, py::handle x, py::handle log, long chunkRows,
                                  int columns, PredictRows&& predictRows) {
  if (chunkRows < 1) throw py::value_error("chunk_rows must be at least 1");
  Points points = pointsFor(model, x);
  const int n = points.problem.n;
  py::array_t<double> out =
      columns > 1 ? py::array_t<double>({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(columns)})
                  : py::array_t<double>(static_cast<py::ssize_t>(n));
  double* to = out.mutable_data();
  const Log sink = logTo(log);
  runNative([&] {
    std::vector<std::int64_t> indptr;
    for (long lo = 0; lo < n; lo += chunkRows) {
      const int hi = static_cast<int>(std::min<long>(n, lo + chunkRows));
      const Problem chunk = rowsOf(points.problem, static_cast<int>(lo), hi, indptr);
      const std::vector<double> values = predictRows(chunk, sink);
      TARN_CHECK(values.size() == static_cast<size_t>(hi - lo) * static_cast<size_t>(columns),
                 "values.size()");
      std::copy(values.begin(), values.end(), to + static_cast<size_t>(lo) * static_cast<size_t>(columns));
    }
  });
  return out;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "Native part of svmtarn: training, decision values and model texts over the library's API.";

  py::enum_<SolveStatus>(m, "SolveStatus")
      .value("OPTIMAL", SolveStatus::Optimal)
      .value("ITERATION_LIMIT", SolveStatus::IterationLimit)
      .value("NOT_OPTIMAL", SolveStatus::NotOptimal);

  py::class_<SolveResult>(m, "Solve", "How one solve of a training run ended.")
      .def_readonly("positive_label", &SolveResult::positiveLabel)
      .def_readonly("status", &SolveResult::status)
      .def_readonly("reason", &SolveResult::reason)
      .def_readonly("iterations", &SolveResult::iterations)
      .def_readonly("primal", &SolveResult::primal)
      .def_readonly("dual", &SolveResult::dual)
      .def_readonly("precision", &SolveResult::precision)
      .def_property_readonly("optimal",
                             [](const SolveResult& s) { return s.status == SolveStatus::Optimal; });

  py::class_<Model>(m, "Model")
      .def_property_readonly("svm_type", [](const Model& self) { return self.model.svmType; })
      .def_property_readonly("epsilon", [](const Model& self) { return self.model.epsilon; })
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
      .def_readonly("text", &Model::text, "The model file's text.")
      .def_property_readonly("has_probabilities", [](const Model& self) { return !self.model.probA.empty(); })
      .def(
          "decision_values",
          [](const Model& self, py::handle x, py::handle log, long chunkRows) {
            return chunkedValues(self, x, log, chunkRows, self.model.k > 2 ? self.model.k : 1,
                                 [&self](const Problem& rows, const Log& sink) {
                                   return decisionValues(self.model, rows, sink);
                                 });
          },
          py::arg("x"), py::arg("log") = py::none(), py::arg("chunk_rows") = kChunkRows,
          "Decision values of the points x (a 2-d array or a CSR matrix): (n,) for a binary model, (n, k) "
          "for k > 2 classes; computed chunk_rows points at a time.")
      .def(
          "probabilities",
          [](const Model& self, py::handle x, py::handle log, long chunkRows) {
            if (self.model.probA.empty()) throw py::value_error("the model has no probability estimates");
            return chunkedValues(self, x, log, chunkRows, self.model.k > 2 ? self.model.k : 2,
                                 [&self](const Problem& rows, const Log& sink) {
                                   return probabilities(self.model, rows, sink);
                                 });
          },
          py::arg("x"), py::arg("log") = py::none(), py::arg("chunk_rows") = kChunkRows,
          "The probability of every class for the points x: (n, 2) for a binary model (the lower label "
          "first), (n, k) for k > 2 classes (in the order of labels); computed chunk_rows points at a time.");

  m.def(
      "train",
      [](py::handle x, py::handle labels, double C, int kernelType, double gamma, int degree, int rank,
         double rankTol, double cNegFactor, const std::vector<std::pair<double, double>>& classWeights,
         py::handle weights, bool probability, py::handle cvSeed, double tol, int maxIter, int pivotRule,
         unsigned long long pivotSeed, int threadCount, int svmType, double epsilon, py::handle log) {
        Points points = pointsOf(x, labels, weights);
        if (!points.problem.labels) throw py::value_error("training needs labels");
        TrainSettings s;
        s.svmType = svmType;
        s.epsilon = epsilon;
        s.kernel.kernelType = kernelType;
        s.kernel.kernelParam = gamma;
        s.kernel.kernelDegree = degree;
        s.maxRank = rank;
        s.traceRatio = rankTol;
        s.pivotRule = pivotRule;
        s.pivotSeed = pivotSeed;
        s.penalty = C;
        s.negativeFactor = cNegFactor;
        s.classWeights = classWeights;
        s.probability = probability;
        if (!cvSeed.is_none()) s.cvSeed = cvSeed.cast<unsigned long long>();
        s.tolerance = tol;
        s.maxIterations = maxIter;
        const Log sink = logTo(log);
        TrainResult result;
        Model model;
        runNative(
            [&] {
              result = train(points.problem, s, sink);
              // Predictions come from the model as its file gives it (the
              // basis factor rebuilt from the basis points), so that a saved
              // and loaded model, and the command line's test run, predict
              // exactly as this one. Reading it back says nothing.
              model.text = modelText(result.model, s);
              model.model = modelFromText(model.text);
            },
            threadCount);
        return py::make_tuple(std::move(model), std::move(result.solves));
      },
      py::arg("x"), py::arg("labels"), py::kw_only(), py::arg("C"), py::arg("kernel_type"), py::arg("gamma"),
      py::arg("degree"), py::arg("rank"), py::arg("rank_tol"), py::arg("c_neg_factor"),
      py::arg("class_weights"), py::arg("weights"), py::arg("probability"), py::arg("cv_seed"),
      py::arg("tol"), py::arg("max_iter"), py::arg("pivot_rule"), py::arg("pivot_seed"), py::arg("threads"),
      py::arg("svm_type") = kSvmClassification, py::arg("epsilon") = 0.1, py::arg("log") = py::none(),
      "Trains on the points x (a C-contiguous float64 array or a CSR matrix with sorted indices) and their "
      "numeric labels (svm_type 0, classification) or real targets (svm_type 3, epsilon-regression with "
      "the tube's half-width epsilon), with optional weights (one per point, >= 0: a point of weight 0 takes "
      "no part) and "
      "class weights ((label, factor) pairs); probability=True also fits probability estimates (on an "
      "internal cross-validation whose folds cv_seed draws). Returns (model, solves): the model ready for "
      "prediction and one Solve per solved "
      "problem. log: None, or a callable log(level, text) given every log line (level as the library's "
      "LogLevel: 0 info, 1 message, 2 warning, 3 error).");

  m.def(
      "blas_kernels",
      [] {
        const char* inUse = blasCoreInUse();
        const char* better = betterBlasCore(inUse, cpuFeatures());
        return py::make_tuple(std::string(inUse ? inUse : ""),
                              better ? py::object(py::str(better)) : py::object(py::none()));
      },
      "(the BLAS's kernel family in use, the family this processor could run when the BLAS fell back to an "
      "older one, else None).");

  m.def(
      "model_from_text", &modelOf, py::arg("text"),
      "A model from the text of a model file (of the command line or of Model.text), ready for prediction.");
}
