/*
 * Recasts epsilon-regression as a classification problem with two columns per point, and reports
 * how a trained regression model does on test data. doubleRegressionPoints, regressionTargets and
 * regressionWeights all lay the columns out alike: column j is point j with sign +1 and column n +
 * j its mirror with sign -1. chooseRegressionCols relies on that doubled layout when it fills the
 * solver's data block, so the points must be doubled first. On the test side, testRegression
 * writes the predictions and then logs the figures from regressionFigures.
 */
#include "svm/regression.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "kernel/partchol.h"
#include "svm/svmtarn.h"
#include "svm/testdata.h"
#include "util/alloc.h"
#include "util/atomicout.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

// v followed by a copy of itself.
void repeatTwice(std::vector<double>* v, const char* name) {
  std::vector<double> twice;
  allocOrFail(twice, 2 * v->size(), "regression", __LINE__, name);
  std::copy(v->begin(), v->end(), twice.begin());
  std::copy(v->begin(), v->end(), twice.begin() + static_cast<long>(v->size()));
  v->swap(twice);
}

}  // namespace

// Call this once per data set: size_n is read as the number of points and left as the number of
// columns, so a second call would take columns for points.
void doubleRegressionPoints(PhiData* phi) {
  TARN_CHECK(phi, "phi");
  const size_t n = static_cast<size_t>(phi->size_n);
  const size_t r1 = static_cast<size_t>(phi->size_r) + 1;
  TARN_CHECK(phi->qdiag.size() >= n, "phi->qdiag");
  // The doubled count has to fit the int size_n.
  if (n > static_cast<size_t>(INT_MAX / 2)) {
    tarnFail(
        stderr, -1,
        formatText("Regression holds two columns per point in its quadratic program: at most %d points (of "
                   "one process) can be trained, %zu are given.\n",
                   INT_MAX / 2, n));
  }
  allocOrFail(phi->labels, 2 * n, "regression", __LINE__, "column signs");
  std::fill(phi->labels.begin(), phi->labels.begin() + static_cast<long>(n), 1.0);
  std::fill(phi->labels.begin() + static_cast<long>(n), phi->labels.end(), -1.0);
  // qdiag may arrive longer than n. Cutting it first puts the copy at offset n; with surplus
  // entries kept, column n + j would get another column's diagonal.
  phi->qdiag.resize(n);
  repeatTwice(&phi->qdiag, "remaining diagonal");
  // The rows stay once: the block holds them and mirrors them for the
  // second n columns (matrixInfoOf with n mirrored columns).
  TARN_CHECK(phi->blockRows.empty() || phi->blockRows.size() == n * r1, "phi->blockRows");
  TARN_CHECK(phi->acoeff.empty(), "regression rows in the block's layout or borrowed");
  phi->size_n = static_cast<int>(2 * n);
}

// For target 3 and epsilon 0.5 the columns get 2.5 and -3.5. A prediction of 4 then leaves 2.5 - 4
// < 0 on the first, no loss, and -3.5 + 4 = 0.5 on the second, which is the error of 1 less
// epsilon.
std::vector<double> regressionTargets(const double* targets, int n, double epsilon) {
  std::vector<double> e;
  allocOrFail(e, 2 * static_cast<size_t>(n), "regression", __LINE__, "column targets");
  for (int j = 0; j < n; ++j) {
    e[j] = targets[j] - epsilon;
    e[static_cast<size_t>(n) + j] = -targets[j] - epsilon;
  }
  return e;
}

// Both columns of a point carry its full weight; an empty list stays empty.
std::vector<double> regressionWeights(const std::vector<double>& weights) {
  std::vector<double> v = weights;
  if (!v.empty()) repeatTwice(&v, "column weights");
  return v;
}

// Every column enters the problem, with no selection among them. storeSize must already be the
// doubled count, matching the signs in phi.labels.
void chooseRegressionCols(MatrixInfo* matrixInfo, int kernelType) {
  TARN_CHECK(matrixInfo && matrixInfo->phiData, "matrixInfo->phiData");
  TARN_CHECK(matrixInfo->A_z_matrix && matrixInfo->Q_z_matrix, "matrixInfo data blocks");
  const PhiData& phi = *matrixInfo->phiData;
  const int columns = matrixInfo->storeSize;
  TARN_CHECK(columns % 2 == 0 && phi.labels.size() == static_cast<size_t>(columns), "doubled points");
  const int n = columns / 2;
  const int r = phi.size_r;
  DenseSimpleMatrix* Az = matrixInfo->A_z_matrix;
  DiagonalSimpleMatrix* Qz = matrixInfo->Q_z_matrix;
  matrixInfo->numCols = columns;
  // For the linear kernel the elements of Qz are left untouched; only its dimensions are set.
  if (kernelType != 0 && columns > 0)
    std::memcpy(Qz->elements.data(), phi.qdiag.data(), sizeof(double) * static_cast<size_t>(columns));
  Qz->nb_row = columns;
  Qz->nb_col = columns;
  Az->nb_col = columns;
  TARN_CHECK(Az->nb_mirror == n, "the block mirrors the points' columns");
  const double* rows = matrixInfo->rows;
  TARN_CHECK(phi.rowsInBlock || rows || n == 0 || r == 0, "matrixInfo->rows");
  // The block holds the n columns (φ_j, +1); the other n are their mirror.
  double* column = Az->elements.data();
  // Columns in the block are r + 1 apart, the last value being the sign, while matrixInfo->rows
  // holds r values per point without one.
  for (int k = 0; k < n; ++k, column += r + 1) {
    if (phi.rowsInBlock) {
      // The block's own rows carry their sign in their last value.
      if (column[r] < 0.0)
        for (int j = 0; j < r; ++j) column[j] = -column[j];
    } else {
      const double* row = rows + static_cast<size_t>(k) * r;
      for (int j = 0; j < r; ++j) column[j] = row[j];
    }
    // This comes after the sign test above, which still needs the old value. A stored column (-2,
    // 3, -1) becomes (2, -3, 1), and a repeated pass leaves it unchanged.
    column[r] = 1.0;
  }
  for (int k = 0; k < columns; ++k) matrixInfo->colIndex[k] = k;
}

// The means need a pass of their own before the centred sums. For f = 1, 2, 3 and y = 2, 4, 6 the
// squared error is 14/3, yet the correlation is 4² / (2 · 8) = 1, since it ignores scale and
// offset.
RegressionFigures regressionFigures(const double* f, const double* y, int n) {
  RegressionFigures out;
  if (n <= 0) {
    out.meanSquaredError = out.squaredCorrelation = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  double sf = 0.0, sy = 0.0, se = 0.0;
  for (int i = 0; i < n; ++i) {
    sf += f[i];
    sy += y[i];
    se += (f[i] - y[i]) * (f[i] - y[i]);
  }
  const double mf = sf / n, my = sy / n;
  double ff = 0.0, yy = 0.0, fy = 0.0;
  for (int i = 0; i < n; ++i) {
    ff += (f[i] - mf) * (f[i] - mf);
    yy += (y[i] - my) * (y[i] - my);
    fy += (f[i] - mf) * (y[i] - my);
  }
  out.meanSquaredError = se / n;
  const double den = ff * yy;
  // Constant predictions or constant targets make the denominator 0, and the correlation is then
  // undefined rather than 0.
  out.squaredCorrelation = den > 0.0 ? fy * fy / den : std::numeric_limits<double>::quiet_NaN();
  return out;
}

namespace {

// An output file of the test run, written whole or not at all; null when not asked for.
std::unique_ptr<AtomicOutput> openOutput(const std::string& path, const char* what) {
  if (path.empty()) return nullptr;
  auto out = std::make_unique<AtomicOutput>(path);
  if (!out->ok())
    tarnFail(stderr, -1, formatText("Cannot write %s %s: %s\n", what, path.c_str(), out->reason().c_str()));
  return out;
}

// A null output, one that was not asked for, is accepted and does nothing.
void commitOutput(AtomicOutput* out, const char* what) {
  if (out && !out->commit()) {
    tarnFail(stderr, -1,
             formatText("Cannot write %s %s: %s\n", what, out->target().c_str(), out->reason().c_str()));
  }
}

}  // namespace

void testRegression(const SvmModel& model, const std::vector<double>& values,
                    const std::vector<double>& targets, const TestSettings& settings, const char* dataFile,
                    double basisSeconds, double predictSeconds) {
  TARN_CHECK(model.svmType == kSvmEpsilonRegression, "a regression model");
  const int n = static_cast<int>(values.size());
  TARN_CHECK(targets.size() >= values.size(), "targets");
  const bool header =
      settings.read.inputFormat == kFormatSVMTorch || settings.read.inputFormat == kFormatSvmTarnBinary;
  // All values are checked before an output is opened, so a bad value late in the data cannot
  // follow a file already written.
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) {
      tarnFail(
          stderr, -1,
          formatText("The predicted value of the point on line %d of %s is not a finite number (%g): the "
                     "model cannot be applied to this data (check its kernel settings); no predictions "
                     "written.\n",
                     i + 1 + (header ? 1 : 0), dataFile, values[i]));
    }
  }
  for (const auto& [path, what] : {std::pair{settings.predictionFile, "predictions file"},
                                   std::pair{settings.labelFile, "label file"}}) {
    std::unique_ptr<AtomicOutput> out = openOutput(path, what);
    if (!out) continue;
    // Seventeen significant digits let a reader recover exactly the same double.
    for (double v : values) std::fprintf(out->file(), "%.17g\n", v);
    commitOutput(out.get(), what);
  }

  // The figures over the points whose targets are numbers.
  std::vector<double> f, y;
  // The kept pairs stay aligned in f and y. If no target is finite both are empty, and the figures
  // come out as NaN.
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(targets[i])) continue;
    f.push_back(values[i]);
    y.push_back(targets[i]);
  }
  const int known = static_cast<int>(y.size());
  if (known < n) {
    logWarning(
        "Warning: %d of %d points have targets that are not finite numbers; they are predicted but left out "
        "of the figures.\n",
        n - known, n);
  }
  logInfo("Number data points:\t%d\n", n);
  const RegressionFigures figures = regressionFigures(f.data(), y.data(), known);
  logInfo("Mean squared error = %g (regression)\n", figures.meanSquaredError);
  logInfo("Squared correlation coefficient = %g (regression)\n", figures.squaredCorrelation);
  logInfo("Timings:\tSetting basis: %g\tPredictions: %g \tin seconds\tThreads: %d\n", basisSeconds,
          predictSeconds, runThreads());
}

}  // namespace svmtarn
