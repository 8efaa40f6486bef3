// Training and cross-validation on points held in memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "ipm/morva_util.h"
#include "kernel/partchol.h"
#include "kernel/rows.h"
#include "svm/predict.h"
#include "svm/probability.h"
#include "svm/regression.h"
#include "svm/svmtarn.h"
#include "svm/testdata.h"
#include "svmtarn/svmtarn.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/tarntime.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

// Remaining trace ratio above which training warns that the rank is low.
constexpr double kRemainingTraceWarning = 0.1;

// The kernel basis's pivot rule of a training run.
PivotSettings pivotSettingsOf(const TrainSettings& settings) {
  PivotSettings pivot;
  pivot.rule = settings.pivotRule;
  pivot.seed = settings.pivotSeed;
  return pivot;
}

// The refusal: a plain message, which the command line shows on standard
// output and standard error.
[[noreturn]] void refuseTrainingData(const std::string& message) { tarnFail(stdout, -1, message); }

// A failure reported on standard error only.
[[noreturn]] void trainingFailed(const std::string& message) { tarnFail(stderr, -1, message); }

// Where point i of the problem stands, for messages: "on line 7 of f" for a
// problem read from a file, "of point 7" otherwise. Over several processes i
// counts from the first point of this process, `first` points before it.
std::string wherePoint(const Problem& p, long first, long i) {
  if (!p.source.empty() && p.firstLine > 0)
    return formatText("on line %ld of %s", p.firstLine + first + i, p.source.c_str());
  return formatText("of point %ld", first + i + 1);
}

// The point itself: "the point on line 7 of f", or "point 7".
std::string pointRef(const Problem& p, long first, long i) {
  if (!p.source.empty() && p.firstLine > 0) return "the point " + wherePoint(p, first, i);
  return formatText("point %ld", first + i + 1);
}

// The problem's name in messages: " in f" / " of f", or nothing.
std::string sourceSuffix(const Problem& p, const char* preposition) {
  return p.source.empty() ? std::string() : formatText(" %s %s", preposition, p.source.c_str());
}

// Dense rows of the problem: its own values, or `store` filled from CSR.
const double* denseProblemRows(const Problem& p, std::vector<double>& store) {
  if (!p.sparse()) return p.values;
  allocOrFail(store, static_cast<size_t>(p.n) * p.m, "train", __LINE__, "dense rows");
  std::fill(store.begin(), store.end(), 0.0);
  for (int i = 0; i < p.n; ++i) {
    double* row = store.data() + static_cast<size_t>(i) * p.m;
    for (std::int64_t k = p.indptr[i]; k < p.indptr[i + 1]; ++k) {
      const int j = p.indices[k];
      if (j < 0 || j >= p.m)
        tarnFail(stdout, -1,
                 formatText("Feature number %d of %s is outside 0 .. %d.\n", j, pointRef(p, 0, i).c_str(),
                            p.m - 1));
      row[j] = p.values[k];
    }
  }
  return store.data();
}

// Training needs finite labels and feature values and at least one point;
// anything else would give a wrong or undefined model. `rows` holds n rows
// of m values (may be null when m is 0).
void checkTrainingData(const Problem& p, const double* rows) {
  const int m = p.m;
  int n = p.n;
  const double* labels = p.labels;
  // Over several processes the n points are this process's share: lines are
  // counted from its first point.
  const long first = commSplit() ? commExclusiveSum(static_cast<long>(n)) : 0;
  for (int i = 0; i < n; ++i) {
    const double y = labels[i];
    if (!std::isfinite(y)) {
      refuseTrainingData(
          formatText("Label %g %s is not a finite number.\n", y, wherePoint(p, first, i).c_str()));
    }
    if (rows) {
      const double* row = rows + static_cast<size_t>(i) * m;
      for (int j = 0; j < m; ++j) {
        if (!std::isfinite(row[j])) {
          refuseTrainingData(formatText(
              "Feature %d of %s is not a finite number (%g): training needs finite feature values.\n", j + 1,
              pointRef(p, first, i).c_str(), row[j]));
        }
      }
    }
  }
  if (commSplit()) n = static_cast<int>(commSum(static_cast<long>(n)));
  if (n == 0)
    refuseTrainingData(formatText("No data points to train on%s.\n", sourceSuffix(p, "in").c_str()));
}

// A classifier needs points of at least two classes (over every process).
void checkClasses(const Problem& p) {
  int n = p.n;
  const double* labels = p.labels;
  int positives = 0;
  bool oneLabel = true;
  for (int i = 0; i < n; ++i) {
    if (labels[i] != labels[0]) oneLabel = false;
    if (labels[i] > 0) ++positives;
  }
  double label0 = n > 0 ? labels[0] : 0.0;
  if (commSplit()) {
    // One label over every process: the smallest equals the largest.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int i = 0; i < n; ++i) {
      lo = std::min(lo, labels[i]);
      hi = std::max(hi, labels[i]);
    }
    lo = commMin(lo);
    hi = commMax(hi);
    n = static_cast<int>(commSum(static_cast<long>(n)));
    positives = static_cast<int>(commSum(static_cast<long>(positives)));
    oneLabel = lo == hi;
    label0 = lo;
  }
  if (oneLabel && label0 != 1.0 && label0 != -1.0) {
    refuseTrainingData(formatText("All %d points%s are labelled %g: training needs at least two classes.\n",
                                  n, sourceSuffix(p, "of").c_str(), label0));
  }
  if (oneLabel) {
    refuseTrainingData(
        formatText("All %d points%s are labelled %s: training needs points of both classes (+1 and -1).\n", n,
                   sourceSuffix(p, "of").c_str(), positives == 0 ? "-1" : "+1"));
  }
}

// The feature map of a nonlinear kernel must give finite rows and diagonals
// (rows in the solver's layout, r + 1 values each, when acoeff is empty).
void checkFeatureMatrix(const Problem& p, const PhiData& phi) {
  const bool block = phi.acoeff.empty();
  const std::vector<double>& rows = block ? phi.blockRows : phi.acoeff;
  const size_t count = static_cast<size_t>(phi.size_n) * (phi.size_r + (block ? 1 : 0));
  bool finite = rows.size() >= count;
  for (size_t k = 0; finite && k < count; ++k) finite = std::isfinite(rows[k]);
  for (size_t i = 0; finite && i < phi.qdiag.size(); ++i) finite = std::isfinite(phi.qdiag[i]);
  if (!finite) {
    refuseTrainingData(formatText(
        "The kernel feature map%s holds values that are not finite numbers: check the data and the kernel "
        "settings.\n",
        sourceSuffix(p, "of").c_str()));
  }
}

const char* solverStatusText(int status) {
  switch (status) {
    case 1:
      return "dual unbounded or primal infeasible";
    case 2:
      return "primal unbounded or dual infeasible";
    case 3:
      return "inconsistent bounds";
    case 99:
      return "scaling failure";
    default:
      return "unknown failure";
  }
}

// Why a solve that returned a model is not optimal, or empty when it is: the
// iteration limit, a stalled solve, or an objective of the returned model
// above the dual bound by more than the tolerance (the solver's relative gap
// can be small while the point is far from feasible, as with badly scaled
// features). `result` holds the model's objective and the dual bound.
std::string notOptimalReason(const MorvaResult& result, const TrainSettings& settings) {
  if (result.status == MorvaIterationLimit) {
    return formatText(
        "the solver stopped at the iteration limit (%d); the objective of the model, %.8g, is %.3g "
        "(relative) above the dual bound %.8g (tolerance %g)",
        result.iter, result.pobj, result.rel_gap, result.dobj, settings.tolerance);
  }
  if (result.status == MorvaNearOptimal) {
    return formatText(
        "the solver stalled; the objective of the model, %.8g, is %.3g (relative) above the dual bound "
        "%.8g (tolerance %g)",
        result.pobj, result.rel_gap, result.dobj, settings.tolerance);
  }
  if (result.rel_gap <= settings.tolerance) return std::string();
  return formatText(
      "the objective of the model, %.8g, is %.3g (relative) above the dual bound %.8g (tolerance %g); the "
      "features may be badly scaled",
      result.pobj, result.rel_gap, result.dobj, settings.tolerance);
}

// The class labels of the first n labels, ascending.
std::vector<double> distinctLabels(const double* labels, int n) {
  std::vector<double> classes(labels, labels + n);
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  classes.shrink_to_fit();  // the copy of every label is not kept with the classes
  return classes;
}

// The class labels of the points of every process, ascending.
std::vector<double> distinctLabelsOfAll(const double* labels, int n) {
  std::vector<double> classes = distinctLabels(labels, n);
  if (!commSplit()) return classes;
  classes = commGather(classes);
  return distinctLabels(classes.data(), static_cast<int>(classes.size()));
}

bool plusMinusOne(const std::vector<double>& classes) {
  return classes.size() == 2 && classes[0] == -1.0 && classes[1] == 1.0;
}

void printObjectives(const MorvaResult& result) {
  logInfo("\nObjective values from final SVM solve:\nPrimal obj: %.8g\tDual obj: %.8g\tPrecision: %.6g\n",
          result.pobj, result.dobj, result.rel_gap);
}

// A solve that ended without a solution point leaves no usable model.
void checkSolution(const MorvaResult& result, const SvmModel& model) {
  const int status = result.status;
  if (status != 0 && status != 4 && status != 5) {
    trainingFailed(
        formatText("Training failed: the solver ended with status %d (%s); no model file written.\n", status,
                   solverStatusText(status)));
  }
  bool finite = std::isfinite(model.w0);
  for (double v : model.w) finite = finite && std::isfinite(v);
  if (!finite) {
    trainingFailed(
        "Training failed: the solution holds values that are not finite numbers; no model file written.\n");
  }
}

SolveResult solveResultOf(const MorvaResult& r, const TrainSettings& settings, double positiveLabel) {
  SolveResult s;
  s.positiveLabel = positiveLabel;
  s.reason = notOptimalReason(r, settings);
  s.status = s.reason.empty()
                 ? SolveStatus::Optimal
                 : (r.status == MorvaIterationLimit ? SolveStatus::IterationLimit : SolveStatus::NotOptimal);
  s.iterations = r.iter;
  s.primal = r.pobj;
  s.dual = r.dobj;
  s.precision = r.rel_gap;
  return s;
}

// Trains the model on the record's unsigned feature rows with the user's
// `labels` (n values) from `classes` (ascending, at least two). Two classes
// are one binary problem, the greater label the positive class; more classes
// are one problem per class against the rest, all on the same feature rows.
// Labels -1 and +1 are the binary problem as it stands (the model keeps no
// labels line).
std::vector<SolveResult> solveClasses(const char* dataFile, SvmModel* model, MatrixInfo* matrixInfo,
                                      const double* labels, const std::vector<double>& classes,
                                      const TrainSettings& settings) {
  const int k = static_cast<int>(classes.size());
  const int n = matrixInfo->storeSize;
  const int r = model->rank;
  TARN_CHECK(k >= 2, "classes.size() >= 2");
  const bool signsAsGiven = plusMinusOne(classes);
  std::vector<double> weights, biases;
  std::vector<SolveResult> results;
  if (k == 2) {
    if (!signsAsGiven) {
      logInfo("Labels: %g is the negative class (-1), %g the positive class (+1)\n", classes[0], classes[1]);
    }
  } else {
    logInfo("%d classes: one versus the rest, %d solves on one feature matrix\n", k, k);
    allocOrFail(weights, static_cast<size_t>(k) * r, "traindata", __LINE__, "weights");
    allocOrFail(biases, static_cast<size_t>(k), "traindata", __LINE__, "biases");
  }
  for (int c = k == 2 ? 1 : 0; c < k; ++c) {
    if (k > 2) logInfo("\nClass %g versus the rest\n", classes[c]);
    // The record keeps the signs of the class through its solve.
    std::vector<double> signs;
    allocOrFail(signs, static_cast<size_t>(n), "traindata", __LINE__, "signs");
    for (int i = 0; i < n; ++i) signs[i] = labels[i] == classes[c] ? 1.0 : -1.0;
    chooseAllColsForClass(matrixInfo, settings.kernel.kernelType, std::move(signs));
    std::unique_ptr<MorvaResult> result = solveSvmUsingTARN(dataFile, model, matrixInfo, settings);
    if (!result) tarnVariableFailure("traindata", __LINE__, "morvaRet", 12);
    printObjectives(*result);
    checkSolution(*result, *model);
    results.push_back(solveResultOf(*result, settings, classes[c]));
    if (k > 2) {
      std::copy(model->w.begin(), model->w.begin() + r, weights.begin() + static_cast<size_t>(c) * r);
      biases[c] = model->w0;
    }
  }
  if (!signsAsGiven) model->labels = classes;
  if (k > 2) {
    model->k = k;
    model->w = std::move(weights);
    model->w0 = 0.0;
    model->biases = std::move(biases);
  }
  return results;
}

// The one solve of an epsilon-regression: the training record holds the
// doubled points (svm/regression.h).
std::vector<SolveResult> solveRegression(const char* dataFile, SvmModel* model, MatrixInfo* matrixInfo,
                                         const TrainSettings& settings) {
  chooseRegressionCols(matrixInfo, settings.kernel.kernelType);
  std::unique_ptr<MorvaResult> result = solveSvmUsingTARN(dataFile, model, matrixInfo, settings);
  if (!result) tarnVariableFailure("traindata", __LINE__, "morvaRet", 12);
  printObjectives(*result);
  checkSolution(*result, *model);
  model->svmType = kSvmEpsilonRegression;
  model->epsilon = settings.epsilon;
  return {solveResultOf(*result, settings, 1.0)};
}

// The kernel basis of the points X into the model: at most maxRank steps
// (fewer when the kernel matrix runs out of pivots or the trace ratio is
// reached). Fills `diag` with the remaining diagonal and returns the feature
// rows of the points in the layout of the solver's block (PhiData::
// blockRows: n x (rank + 1), the last value of a row its sign, +1). Sparse
// points give the model sparse basis points.
std::vector<double> kernelBasis(const Rows& X, long points, const TrainSettings& settings, SvmModel* model,
                                std::vector<double>* diag, double* remaining) {
  const int n = X.n, m = X.m;
  model->rank = static_cast<int>(std::min<long>(points, settings.maxRank));
  if (model->rank < 1) {
    trainingFailed(
        formatText("The kernel approximation needs a rank of at least 1 (-m %d).\n", settings.maxRank));
  }
  const int r = model->rank;
  const bool sparse = X.sparse();
  if (!sparse)
    allocOrFail(model->samples, static_cast<size_t>(r) * m, "traindata", __LINE__, "model->samples");
  allocOrFail(model->basis, static_cast<size_t>(r) * r, "traindata", __LINE__, "model->basis");
  allocOrFail(*diag, static_cast<size_t>(n), "traindata", __LINE__, "diag");
  std::vector<int> pivots;
  if (sparse) allocOrFail(pivots, static_cast<size_t>(r), "traindata", __LINE__, "pivots");
  KernelFunction kernel = nullptr;
  setKernels(model->kernel, &kernel);
  // The factor's rows are the points' feature rows, row i = L^{-1} k(x_i):
  // written with room for the sign beside every row, they are the solver's
  // block as they stand.
  // Over several processes the sparse basis points come from the processes
  // that hold them.
  std::vector<double> factor;
  SparseRowsStore spreadSamples;
  const bool spread = sparse && commSplit();
  const int steps =
      spread ? partialCholeskySpreadRows(X, r, kernel, model->kernel, nullptr, &spreadSamples,
                                         model->basis.data(), diag->data(), remaining, settings.traceRatio,
                                         pivotSettingsOf(settings), &factor, r + 1)
             : partialCholeskyRows(X, r, kernel, model->kernel, sparse ? nullptr : model->samples.data(),
                                   sparse ? pivots.data() : nullptr, model->basis.data(), diag->data(),
                                   remaining, settings.traceRatio, pivotSettingsOf(settings), &factor, r + 1);
  if (steps < r) {
    // Keep the leading steps x steps factor, packed with its own row length.
    for (int i = 0; i < steps; ++i)
      for (int j = 0; j < steps; ++j)
        model->basis[static_cast<size_t>(i) * steps + j] = model->basis[static_cast<size_t>(i) * r + j];
    model->basis.resize(static_cast<size_t>(steps) * steps);
    if (!sparse) model->samples.resize(static_cast<size_t>(steps) * m);
    model->rank = steps;
  }
  if (spread) {
    model->sampleIndptr = std::move(spreadSamples.indptr);
    model->sampleIndices = std::move(spreadSamples.indices);
    model->samples = std::move(spreadSamples.values);
  } else if (sparse) {
    // The basis points' own sparse rows.
    model->sampleIndptr.assign(1, 0);
    model->sampleIndices.clear();
    model->samples.clear();
    for (int k = 0; k < steps; ++k) {
      const int p = pivots[k];
      for (std::int64_t t = X.indptr[p]; t < X.indptr[p + 1]; ++t) {
        model->sampleIndices.push_back(X.indices[t]);
        model->samples.push_back(X.values[t]);
      }
      model->sampleIndptr.push_back(static_cast<std::int64_t>(model->samples.size()));
    }
  }
  // A lowered rank closes the rows up in place (each row moves to a lower
  // address), then every row carries the sign +1.
  const size_t stride = static_cast<size_t>(model->rank) + 1;
  if (steps < r) {
    for (int i = 1; i < n; ++i)
      std::copy(factor.begin() + static_cast<long>(i) * (r + 1),
                factor.begin() + static_cast<long>(i) * (r + 1) + steps,
                factor.begin() + static_cast<long>(i * stride));
    factor.resize(static_cast<size_t>(n) * stride);
  }
  for (int i = 0; i < n; ++i) factor[i * stride + stride - 1] = 1.0;
  return factor;
}

// Rows held by a training: dense, or sparse (CSR).
struct RowStore : SparseRowsStore {
  std::vector<double> dense;
};

// Rows `which` (count of them) of X, held by `into`, dense or sparse as X is.
Rows copyRows(const Rows& X, const int* which, int count, RowStore* into) {
  Rows out;
  out.n = count;
  out.m = X.m;
  if (!X.sparse()) {
    allocOrFail(into->dense, static_cast<size_t>(count) * X.m, "train", __LINE__, "rows");
    for (int i = 0; i < count; ++i) copyRow(X, which[i], into->dense.data() + static_cast<size_t>(i) * X.m);
    out.dense = into->dense.data();
    return out;
  }
  allocOrFail(into->indptr, static_cast<size_t>(count) + 1, "train", __LINE__, "rows");
  std::int64_t stored = 0;
  for (int i = 0; i < count; ++i) {
    const int p = X.at(which[i]);
    stored += X.indptr[p + 1] - X.indptr[p];
    into->indptr[i + 1] = stored;
  }
  allocOrFail(into->indices, static_cast<size_t>(stored), "train", __LINE__, "rows");
  allocOrFail(into->values, static_cast<size_t>(stored), "train", __LINE__, "rows");
  for (int i = 0; i < count; ++i) {
    const int p = X.at(which[i]);
    std::copy(X.indices + X.indptr[p], X.indices + X.indptr[p + 1], into->indices.begin() + into->indptr[i]);
    std::copy(X.values + X.indptr[p], X.values + X.indptr[p + 1], into->values.begin() + into->indptr[i]);
  }
  out.indptr = into->indptr.data();
  out.indices = into->indices.data();
  out.values = into->values.data();
  return out;
}

// Fold f of a cross-validation: its points (test) and the others' (train),
// their rows, the training points' labels and weights (empty when `weights`
// is). The announcement line of the fold goes to the log.
struct FoldSplit {
  FoldSplit(const Problem& problem, const Rows& X, const std::vector<double>& weights,
            const std::vector<int>& foldOf, int f, int folds) {
    for (int i = 0; i < problem.n; ++i) (foldOf[i] == f ? testRows : trainRows).push_back(i);
    nt = static_cast<int>(trainRows.size());
    ne = static_cast<int>(testRows.size());
    xTrain = copyRows(X, trainRows.data(), nt, &trainStore);
    xTest = copyRows(X, testRows.data(), ne, &testStore);
    yTrain.resize(static_cast<size_t>(nt));
    for (int i = 0; i < nt; ++i) yTrain[i] = problem.labels[trainRows[i]];
    if (!weights.empty()) {
      wTrain.resize(static_cast<size_t>(nt));
      for (int i = 0; i < nt; ++i) wTrain[i] = weights[trainRows[i]];
    }
    logInfo("\nFold %d of %d: training on %d points, testing on %d\n", f + 1, folds, nt, ne);
  }
  FoldSplit(const FoldSplit&) = delete;
  FoldSplit& operator=(const FoldSplit&) = delete;

  std::vector<int> trainRows, testRows;
  int nt = 0, ne = 0;
  RowStore trainStore, testStore;
  Rows xTrain, xTest;  // rows held by the stores
  std::vector<double> yTrain, wTrain;
};

// The problem's sparse points as rows: feature numbers checked against m,
// values checked finite, and rows whose feature numbers are not strictly
// ascending sorted (repeats summed) into `store`.
Rows sparseProblemRows(const Problem& p, RowStore* store) {
  Rows X;
  X.n = p.n;
  X.m = p.m;
  X.indptr = p.indptr;
  X.indices = p.indices;
  X.values = p.values;
  const long first = commSplit() ? commExclusiveSum(static_cast<long>(p.n)) : 0;
  bool ordered = true;
  for (int i = 0; i < p.n; ++i) {
    for (std::int64_t k = p.indptr[i]; k < p.indptr[i + 1]; ++k) {
      const int j = p.indices[k];
      if (j < 0 || j >= p.m)
        tarnFail(stdout, -1,
                 formatText("Feature number %d of %s is outside 0 .. %d.\n", j, pointRef(p, first, i).c_str(),
                            p.m - 1));
      if (!std::isfinite(p.values[k])) {
        refuseTrainingData(formatText(
            "Feature %d of %s is not a finite number (%g): training needs finite feature values.\n", j + 1,
            pointRef(p, first, i).c_str(), p.values[k]));
      }
      if (k > p.indptr[i] && !(p.indices[k - 1] < j)) ordered = false;
    }
  }
  if (ordered) return X;
  // Sorted rows, a feature given twice summed.
  sortRowsInto(p.n, p.indptr, p.indices, p.values, p.m, store);
  X = store->rows(p.m);
  return X;
}

// The problem's points as checked rows: sparse ones stay sparse when
// `sparse`, everything else becomes dense rows (in `store` when not the
// problem's own).
Rows checkedRows(const Problem& problem, bool sparse, RowStore* store) {
  if (sparse) {
    checkTrainingData(problem, nullptr);
    return sparseProblemRows(problem, store);
  }
  const double* x = denseProblemRows(problem, store->dense);
  checkTrainingData(problem, problem.m > 0 ? x : nullptr);
  return denseRows(problem.n, problem.m, x);
}

// The linear kernel works on the dense n x m block of the points and a
// system of (m + 1)^2 values: refused at once when either cannot be held, or
// the system is larger than kLinearSystemBytes, with the way out.
constexpr double kLinearSystemBytes = 1e9;

void checkLinearSize(const Problem& p, long points) {
  const double m1 = static_cast<double>(p.m) + 1.0;
  const double system = m1 * m1 * sizeof(double);
  const double block = static_cast<double>(p.n) * p.m * sizeof(double);
  if (system <= kLinearSystemBytes && fitsInMemory(static_cast<size_t>(p.n) * p.m, sizeof(double))) return;
  tarnFail(
      stderr, 1,
      formatText("The linear kernel (-t 0) on %d features%s needs a dense block of %ld x %d values "
                 "(%.3g GB) and a system of %ld x %ld values (%.3g GB) at every iteration: too large. Train "
                 "the low-rank linear kernel instead, -t 3 -m R (its cost grows with the points times "
                 "R^2, whatever the feature count).\n",
                 p.m, sourceSuffix(p, "of").c_str(), points, p.m, block / 1e9, p.m + 1L, p.m + 1L,
                 system / 1e9),
      false);
}

}  // namespace

std::string TrainSettings::verify() const {
  auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (kernel.kernelType < 0 || kernel.kernelType > 3)
    return formatText("Unknown kernel type %d (use 0-3)", kernel.kernelType);
  if (!positive(kernel.kernelParam)) return "the kernel gamma must be a finite number above 0";
  if (kernel.kernelDegree < 1 || kernel.kernelDegree > 20)
    return "the polynomial degree must be an integer from 1 to 20";
  if (!positive(penalty)) return "the loss penalty C must be a finite number above 0";
  if (!positive(negativeFactor))
    return "the factor on the penalty of the negative class must be a finite number above 0";
  if (!(wBound > 0.0)) return "the bound on the weights must be above 0";
  if (!positive(tolerance)) return "the tolerance must be a finite number above 0";
  if (maxIterations < 0) return "the iteration limit must be at least 0";
  if (maxRank < 1 && kernel.kernelType != 0) return "the rank of the kernel approximation must be at least 1";
  if (!(traceRatio >= 0.0 && traceRatio < 1.0))
    return "the remaining trace ratio must be at least 0 and below 1";
  if (pivotRule != kPivotGreedy && pivotRule != kPivotRandom) return "the pivot rule must be 0 or 1";
  for (const auto& [label, factor] : classWeights) {
    if (!std::isfinite(label)) return "a class weight's label must be a finite number";
    if (!(std::isfinite(factor) && factor >= 0.0))
      return formatText("the weight of class %g must be a finite number of at least 0", label);
  }
  if (probability && probabilityFolds < 2) return "probability estimates need at least 2 folds";
  if (svmType != kSvmClassification && svmType != kSvmEpsilonRegression)
    return formatText("Unknown SVM type %d (use 0 for classification, 3 for epsilon-regression)", svmType);
  if (!(std::isfinite(epsilon) && epsilon >= 0.0))
    return "the epsilon of regression must be a finite number of at least 0";
  if (svmType == kSvmEpsilonRegression) {
    if (probability) return "probability estimates (-b 1) are for classification; regression (-s 3) has none";
    if (negativeFactor != 1.0 || !classWeights.empty())
      return "class weights (-cneg, -w<label>) are for classification; regression (-s 3) has no classes "
             "(point weights, -w FILE, apply)";
  }
  for (const SolverOption& o : solverOptions) {
    const std::string why = solverOptionProblem(o.first.c_str(), o.second);
    if (!why.empty()) return why;
  }
  return std::string();
}

namespace {

// The points a training run solves for: rows (dense or sparse), labels and
// penalty factors (empty: all 1), borrowed from the problem or held here.
struct TrainingPoints {
  int n = 0;
  int m = 0;
  Rows X;                          // n rows of m features
  const double* labels = nullptr;  // n
  std::vector<double> weights;     // n factors on C, or empty
  RowStore store;
  std::vector<double> labelStore;
};

double classFactor(const TrainSettings& settings, double label) {
  double factor = 1.0;
  for (const auto& [l, w] : settings.classWeights)
    if (l == label) factor = w;
  return factor;
}

// The penalty factor of every point: its own weight times its class's factor.
// Refuses weights that are negative or not finite. Empty when every factor is 1.
std::vector<double> pointWeightsOf(const Problem& p, const TrainSettings& settings) {
  const long first = commSplit() ? commExclusiveSum(static_cast<long>(p.n)) : 0;
  std::vector<double> v;
  if (!p.weights && settings.classWeights.empty()) return v;
  allocOrFail(v, static_cast<size_t>(p.n), "train", __LINE__, "weights");
  bool allOne = true;
  for (int i = 0; i < p.n; ++i) {
    const double w = p.weights ? p.weights[i] : 1.0;
    if (!(std::isfinite(w) && w >= 0.0)) {
      refuseTrainingData(formatText("Weight %g %s is not a finite number of at least 0.\n", w,
                                    wherePoint(p, first, i).c_str()));
    }
    v[i] = w * classFactor(settings, p.labels[i]);
    allOne = allOne && v[i] == 1.0;
  }
  if (allOne) v.clear();
  return v;
}

// The points of weight above 0 of the rows X of problem p (all of them when
// `weights` is empty).
TrainingPoints pointsOfWeight(const Problem& p, const Rows& X, std::vector<double> weights) {
  TrainingPoints t;
  t.n = p.n;
  t.m = p.m;
  t.X = X;
  t.labels = p.labels;
  const long zero = std::count(weights.begin(), weights.end(), 0.0);
  if (zero == 0) {
    t.weights = std::move(weights);
    return t;
  }
  std::vector<int> kept;
  for (int i = 0; i < p.n; ++i)
    if (weights[i] != 0.0) kept.push_back(i);
  const int count = static_cast<int>(kept.size());
  t.X = copyRows(X, kept.data(), count, &t.store);
  allocOrFail(t.labelStore, static_cast<size_t>(count), "train", __LINE__, "weighted labels");
  allocOrFail(t.weights, static_cast<size_t>(count), "train", __LINE__, "weights");
  for (int k = 0; k < count; ++k) {
    t.labelStore[k] = p.labels[kept[k]];
    t.weights[k] = weights[kept[k]];
  }
  t.n = count;
  t.labels = t.labelStore.data();
  logInfo("%ld points of weight 0 take no part in training\n", zero);
  return t;
}

// A model and its solves from n points (dense rows x of m features, labels,
// penalty factors `weights`, empty for all 1) of the classes `classes`.
// `spread`: the points are this process's share of a training over several
// processes (the basis's rank is bounded by all of them); otherwise they are
// all the points. `problem` names the points in messages.
TrainResult trainPoints(const Problem& problem, const TrainingPoints& t, const std::vector<double>& classes,
                        const TrainSettings& settings, bool spread) {
  TrainResult out;
  SvmModel* model = &out.model;
  model->dataFile = problem.source;
  model->kernel = settings.kernel;
  model->sizeFeatures = t.m;
  const bool linear = settings.kernel.kernelType == 0;
  const double t0 = tarntime();
  const int n = t.n;

  // The feature rows: the points themselves (linear), or the rows of the
  // kernel basis's factor.
  auto phi = std::make_unique<PhiData>();
  phi->size_n = n;
  phi->labels.assign(t.labels, t.labels + n);
  const double* rows = nullptr;
  if (linear) {
    model->rank = t.m;
    allocOrFail(phi->qdiag, static_cast<size_t>(n), "traindata", __LINE__, "phiData->qdiag");
    TARN_CHECK(!t.X.sparse() && !t.X.pick, "dense rows for the linear kernel");
    rows = t.X.dense;
  } else {
    // Over several processes the rank is bounded by the points of all.
    const long points = spread ? commSum(static_cast<long>(n)) : n;
    phi->blockRows = kernelBasis(t.X, points, settings, model, &phi->qdiag, &out.remainingTrace);
    if (spread && !settings.workFile.empty()) writeDiagFile(settings.workFile.c_str(), phi->qdiag.data(), n);
    // A basis that leaves much of the kernel unexplained trains a model of
    // another kernel than the one asked for: say so, and how to raise it.
    if (spread && out.remainingTrace > std::max(kRemainingTraceWarning, settings.traceRatio) &&
        commRank() == 0) {
      logWarning(
          "Warning: the kernel basis of rank %d leaves %.2g of the kernel's trace unexplained; a larger rank "
          "(-m) or the random pivot rule (-piv 1) may fit the data better.\n",
          model->rank, out.remainingTrace);
    }
  }
  phi->size_r = model->rank;
  const double t1 = tarntime();
  if (!linear) checkFeatureMatrix(problem, *phi);
  const bool regression = settings.svmType == kSvmEpsilonRegression;
  if (regression) doubleRegressionPoints(phi.get());
  std::unique_ptr<MatrixInfo> matrixInfo = matrixInfoOf(std::move(phi), regression ? n : 0);
  // The linear kernel's remaining diagonal is zero and read by no solve (its
  // Hessian block starts zero): the record of it is not kept through them.
  if (linear) std::vector<double>().swap(matrixInfo->phiData->qdiag);
  matrixInfo->rows = rows;
  matrixInfo->pointWeights = regression ? regressionWeights(t.weights) : t.weights;
  if (regression) matrixInfo->targets = regressionTargets(t.labels, n, settings.epsilon);
  if (spread) logInfo("Data loaded. Starting timing for solve here.\n");
  const double t2 = tarntime();

  out.solves =
      regression ? solveRegression(problem.source.c_str(), model, matrixInfo.get(), settings)
                 : solveClasses(problem.source.c_str(), model, matrixInfo.get(), t.labels, classes, settings);
  const double t3 = tarntime();
  out.basisSeconds = t1 - t0;
  out.featureSeconds = t2 - t1;
  out.solveSeconds = t3 - t2;
  return out;
}

}  // namespace

namespace {

// Fold of every point: the points of each class in a shuffled order (drawn
// from `seed`) are dealt to the folds in turn, continuing across classes, so every
// fold holds its share of every class.
// The random stream of the folds: a seed of 32 bits seeds it directly, a
// longer one through both its halves.
std::mt19937 foldStream(unsigned long long seed) {
  std::mt19937 rng;
  if (seed <= 0xffffffffULL) {
    rng.seed(static_cast<std::uint32_t>(seed));
  } else {
    std::seed_seq halves{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
    rng.seed(halves);
  }
  return rng;
}

std::vector<int> stratifiedFolds(const double* labels, int n, const std::vector<double>& classes, int folds,
                                 unsigned long long seed) {
  std::vector<int> fold(static_cast<size_t>(n), 0);
  std::mt19937 rng = foldStream(seed);
  int next = 0;
  for (double label : classes) {
    std::vector<int> members;
    for (int i = 0; i < n; ++i)
      if (labels[i] == label) members.push_back(i);
    for (size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[rng() % i]);
    for (int i : members) {
      fold[i] = next;
      next = (next + 1) % folds;
    }
  }
  return fold;
}

// Fold of every point, not stratified (regression has no classes): all the
// points in a shuffled order (drawn from `seed`) dealt to the folds in turn.
std::vector<int> randomFolds(int n, int folds, unsigned long long seed) {
  std::vector<int> order(static_cast<size_t>(n)), fold(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::mt19937 rng = foldStream(seed);
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng() % i]);
  for (int i = 0; i < n; ++i) fold[order[i]] = i % folds;
  return fold;
}

// Cross-validation of an epsilon-regression on the checked rows X of the
// problem: every fold's model (its own basis) predicts the fold's points.
CrossValidation crossValidateRegression(const Problem& problem, const Rows& X,
                                        const TrainSettings& settings) {
  const int n = problem.n;
  const int folds = settings.cvFolds;
  const std::vector<double> weights = pointWeightsOf(problem, settings);
  CrossValidation cv;
  cv.foldOf = randomFolds(n, folds, settings.cvSeed);
  allocOrFail(cv.predictions, static_cast<size_t>(n), "train", __LINE__, "predictions");
  for (int f = 0; f < folds; ++f) {
    FoldSplit split(problem, X, weights, cv.foldOf, f, folds);
    const int ne = split.ne;
    const std::vector<int>& testRows = split.testRows;
    Problem foldProblem;
    foldProblem.n = split.nt;
    foldProblem.m = problem.m;
    foldProblem.labels = split.yTrain.data();
    foldProblem.source = problem.source;
    const TrainingPoints points = pointsOfWeight(foldProblem, split.xTrain, std::move(split.wTrain));
    if (points.n == 0) {
      trainingFailed(
          formatText("Fold %d of %s has no training point of weight above 0; use fewer folds (-cv).\n", f + 1,
                     problem.source.empty() ? "the problem" : problem.source.c_str()));
    }
    const TrainResult r = trainPoints(problem, points, std::vector<double>(), settings, false);
    std::vector<double> values;
    modelDecisionValuesOf(r.model, split.xTest, &values);
    double squares = 0.0;
    for (int i = 0; i < ne; ++i) {
      const double y = problem.labels[testRows[i]];
      cv.predictions[testRows[i]] = values[i];
      squares += (values[i] - y) * (values[i] - y);
    }
    const double mse = ne > 0 ? squares / ne : 0.0;
    cv.accuracy.push_back(mse);
    logInfo("Fold %d of %d mean squared error: %g (%d points)\n", f + 1, folds, mse, ne);
  }
  const RegressionFigures figures = regressionFigures(cv.predictions.data(), problem.labels, n);
  cv.meanSquaredError = figures.meanSquaredError;
  cv.squaredCorrelation = figures.squaredCorrelation;
  cv.overall = figures.meanSquaredError;
  logInfo("\nCross-validation mean squared error = %g\n", cv.meanSquaredError);
  logInfo("Cross-validation squared correlation coefficient = %g\n", cv.squaredCorrelation);
  return cv;
}

}  // namespace

namespace {

// The decision values of every point from a model trained on the folds that
// do not hold it: n values (n x k for k > 2 classes, in the order of
// `classes`). A fold whose training points hold a single class leaves its
// points NaN, as does a class the fold's training points lack.
std::vector<double> heldOutDecisionValues(const Problem& problem, const TrainingPoints& t,
                                          const std::vector<double>& classes, const std::vector<int>& foldOf,
                                          int folds, const TrainSettings& settings) {
  const int n = t.n;
  const int m = t.m;
  const int k = classes.size() > 2 ? static_cast<int>(classes.size()) : 1;
  std::vector<double> out;
  allocOrFail(out, static_cast<size_t>(n) * k, "train", __LINE__, "held-out values");
  std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
  for (int f = 0; f < folds; ++f) {
    std::vector<int> trainRows, testRows;
    for (int i = 0; i < n; ++i) (foldOf[i] == f ? testRows : trainRows).push_back(i);
    if (testRows.empty()) continue;
    TrainingPoints fold;
    fold.n = static_cast<int>(trainRows.size());
    fold.m = m;
    fold.X = copyRows(t.X, trainRows.data(), fold.n, &fold.store);
    fold.labelStore.resize(trainRows.size());
    for (size_t i = 0; i < trainRows.size(); ++i) fold.labelStore[i] = t.labels[trainRows[i]];
    if (!t.weights.empty()) {
      fold.weights.resize(trainRows.size());
      for (size_t i = 0; i < trainRows.size(); ++i) fold.weights[i] = t.weights[trainRows[i]];
    }
    fold.labels = fold.labelStore.data();
    const std::vector<double> foldClasses = distinctLabels(fold.labels, fold.n);
    if (foldClasses.size() < 2) continue;
    const TrainResult r = trainPoints(problem, fold, foldClasses, settings, false);
    RowStore testStore;
    const Rows xTest = copyRows(t.X, testRows.data(), static_cast<int>(testRows.size()), &testStore);
    std::vector<double> values;
    modelDecisionValuesOf(r.model, xTest, &values);
    const int kf = r.model.k > 2 ? r.model.k : 1;
    for (size_t i = 0; i < testRows.size(); ++i) {
      double* row = out.data() + static_cast<size_t>(testRows[i]) * k;
      if (k == 1) {
        row[0] = values[i];
        continue;
      }
      auto at = [&classes](double label) {
        return static_cast<int>(std::lower_bound(classes.begin(), classes.end(), label) - classes.begin());
      };
      if (kf == 1) {
        // A fold model of two of the classes: its value speaks for the
        // greater label against the other; the remaining classes stay NaN.
        row[at(classLabel(r.model, 1))] = values[i];
        row[at(classLabel(r.model, 0))] = -values[i];
        continue;
      }
      for (int c = 0; c < kf; ++c) row[at(classLabel(r.model, c))] = values[i * kf + c];
    }
  }
  return out;
}

// Fits the model's probability sigmoids on held-out decision values.
void fitProbabilities(const Problem& problem, const TrainingPoints& t, const std::vector<double>& classes,
                      const TrainSettings& settings, const Log& log, SvmModel* model) {
  const int folds = settings.probabilityFolds;
  for (double label : classes) {
    const long count = std::count(t.labels, t.labels + t.n, label);
    if (count < 2) {
      trainingFailed(
          formatText("Probability estimates need at least 2 points of every class%s; class %g has %ld.\n",
                     sourceSuffix(problem, "in").c_str(), label, count));
    }
  }
  logInfo("\nProbability estimates: %d-fold cross-validation of the decision values\n", folds);
  const std::vector<int> foldOf = stratifiedFolds(t.labels, t.n, classes, folds, settings.cvSeed);
  TrainSettings inner = settings;
  inner.probability = false;
  inner.workFile.clear();
  std::vector<double> values;
  {
    // The folds' trainings say only their warnings and failures.
    const Log quiet{[&log](LogLevel level, const std::string& text) {
      if (level != LogLevel::Info && log.sink) log.sink(level, text);
    }};
    LogScope scope(quiet);
    values = heldOutDecisionValues(problem, t, classes, foldOf, folds, inner);
  }
  const int k = classes.size() > 2 ? static_cast<int>(classes.size()) : 1;
  std::vector<double> f(static_cast<size_t>(t.n));
  std::unique_ptr<bool[]> positive(new bool[static_cast<size_t>(t.n)]);
  model->probA.assign(static_cast<size_t>(k), 0.0);
  model->probB.assign(static_cast<size_t>(k), 0.0);
  for (int c = 0; c < k; ++c) {
    const double label = classes[k == 1 ? 1 : c];
    for (int i = 0; i < t.n; ++i) {
      f[i] = values[static_cast<size_t>(i) * k + c];
      positive[i] = t.labels[i] == label;
    }
    const Sigmoid s =
        fitSigmoid(t.n, f.data(), positive.get(), t.weights.empty() ? nullptr : t.weights.data());
    model->probA[c] = s.A;
    model->probB[c] = s.B;
    logInfo("Probability of class %g: 1 / (1 + exp(%.6g f + %.6g))\n", label, s.A, s.B);
  }
}

}  // namespace

TrainResult train(const Problem& problem, const TrainSettings& settings, const Log& log) {
  LogScope scope(log);
  const std::string refused = settings.verify();
  if (!refused.empty()) tarnFail(stderr, 1, "svmtarn: " + refused + "\n", false);
  TARN_CHECK(problem.n >= 0 && problem.m >= 0, "problem.n >= 0 && problem.m >= 0");
  TARN_CHECK(problem.n == 0 || problem.labels, "problem.labels");
  TARN_CHECK(problem.n == 0 || problem.m == 0 || problem.values, "problem.values");
  if (settings.probability && commSplit()) {
    tarnFail(stderr, 1,
             "svmtarn: probability estimates are fitted in a run of one process; train without them over "
             "several processes\n",
             false);
  }

  const long allPoints = commSplit() ? commSum(static_cast<long>(problem.n)) : problem.n;
  if (settings.kernel.kernelType == 0) checkLinearSize(problem, allPoints);
  // Sparse points stay sparse for the nonlinear kernels.
  RowStore store;
  const Rows X = checkedRows(problem, problem.sparse() && settings.kernel.kernelType != 0, &store);
  const bool regression = settings.svmType == kSvmEpsilonRegression;
  if (!regression) checkClasses(problem);
  const TrainingPoints points = pointsOfWeight(problem, X, pointWeightsOf(problem, settings));
  const std::vector<double> classes =
      regression ? std::vector<double>() : distinctLabelsOfAll(points.labels, points.n);
  if (regression && (commSplit() ? commSum(static_cast<long>(points.n)) : points.n) == 0) {
    refuseTrainingData(formatText("Every point%s has weight 0: no point to train on.\n",
                                  sourceSuffix(problem, "of").c_str()));
  }
  if (!regression && classes.size() < 2) {
    refuseTrainingData(
        formatText("The points of weight above 0%s are all labelled %g: training needs at least "
                   "two classes.\n",
                   sourceSuffix(problem, "in").c_str(), classes.empty() ? 0.0 : classes[0]));
  }

  TrainResult out = trainPoints(problem, points, classes, settings, true);
  // Over several processes the first one reports.
  for (const SolveResult& s : out.solves) {
    if (s.status == SolveStatus::Optimal || commRank() != 0) continue;
    const std::string which =
        out.solves.size() > 1 ? formatText("class %g: ", s.positiveLabel) : std::string();
    logWarning("Warning: the model is not optimal: %s%s.\n", which.c_str(), s.reason.c_str());
    break;
  }
  if (settings.probability) {
    const double t0 = tarntime();
    fitProbabilities(problem, points, classes, settings, log, &out.model);
    out.solveSeconds += tarntime() - t0;
  }
  out.threads = runThreads();
  return out;
}

CrossValidation crossValidate(const Problem& problem, const TrainSettings& settings, const Log& log) {
  LogScope scope(log);
  const std::string refused = settings.verify();
  if (!refused.empty()) tarnFail(stderr, 1, "svmtarn: " + refused + "\n", false);
  const int folds = settings.cvFolds;
  if (folds < 2) tarnFail(stderr, 1, "svmtarn: cross-validation needs at least 2 folds\n", false);
  const int n = problem.n;
  const int m = problem.m;
  if (settings.kernel.kernelType == 0) checkLinearSize(problem, n);
  RowStore store;
  const Rows X = checkedRows(problem, problem.sparse() && settings.kernel.kernelType != 0, &store);
  if (n < folds) {
    trainingFailed(formatText("Cross-validation with %d folds needs at least %d points; %s has %d.\n", folds,
                              folds, problem.source.empty() ? "the problem" : problem.source.c_str(), n));
  }
  if (settings.svmType == kSvmEpsilonRegression) return crossValidateRegression(problem, X, settings);
  checkClasses(problem);
  const std::vector<double> classes = distinctLabels(problem.labels, n);
  const std::vector<double> weights = pointWeightsOf(problem, settings);
  CrossValidation cv;
  cv.foldOf = stratifiedFolds(problem.labels, n, classes, folds, settings.cvSeed);

  int correctAll = 0;
  for (int f = 0; f < folds; ++f) {
    FoldSplit split(problem, X, weights, cv.foldOf, f, folds);
    const int ne = split.ne;
    const Rows& xTest = split.xTest;
    std::vector<double> yTest(static_cast<size_t>(ne));
    for (int i = 0; i < ne; ++i) yTest[i] = problem.labels[split.testRows[i]];

    // The basis and the feature rows come from the training points alone.
    Problem foldProblem;
    foldProblem.n = split.nt;
    foldProblem.m = m;
    foldProblem.labels = split.yTrain.data();
    foldProblem.source = problem.source;
    const TrainingPoints points = pointsOfWeight(foldProblem, split.xTrain, std::move(split.wTrain));
    const std::vector<double> foldClasses = distinctLabels(points.labels, points.n);
    if (foldClasses.size() < 2) {
      // A class with fewer points than folds leaves some fold's training
      // points without it.
      std::string few;
      for (double label : classes) {
        const long count = std::count(problem.labels, problem.labels + n, label);
        if (count < folds && few.empty())
          few = formatText(": class %g has %ld point%s, fewer than the %d folds", label, count,
                           count == 1 ? "" : "s", folds);
      }
      trainingFailed(formatText(
          "Fold %d of %s trains on a single class%s; use fewer folds (-cv) or more points of every class.\n",
          f + 1, problem.source.empty() ? "the problem" : problem.source.c_str(), few.c_str()));
    }
    const TrainResult r = trainPoints(problem, points, foldClasses, settings, false);
    const SvmModel& model = r.model;

    std::vector<double> values;
    modelDecisionValuesOf(model, xTest, &values);
    const int k = model.k > 2 ? model.k : 1;
    int correct = 0;
    for (int i = 0; i < ne; ++i) {
      const int c = predictedClass(model, values.data() + static_cast<size_t>(i) * k);
      if (classLabel(model, c) == yTest[i]) ++correct;
    }
    correctAll += correct;
    const double accuracy = ne > 0 ? static_cast<double>(correct) / ne : 0.0;
    cv.accuracy.push_back(accuracy);
    logInfo("Fold %d of %d accuracy: %f (%d of %d)\n", f + 1, folds, accuracy, correct, ne);
  }
  cv.overall = static_cast<double>(correctAll) / n;
  logInfo("\nCross-validation accuracy: %f\n", cv.overall);
  return cv;
}

}  // namespace svmtarn
