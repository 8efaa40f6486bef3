// Prediction and the model file for callers of the library.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/modelfile.h"
#include "kernel/rows.h"
#include "svm/predict.h"
#include "svm/probability.h"
#include "svm/testdata.h"
#include "svmtarn/svmtarn.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

// The points as dense rows of the model's feature count: features past it
// take no part, missing ones are 0.
std::vector<double> rowsForModel(const SvmModel& model, const Problem& p) {
  const int M = model.sizeFeatures;
  std::vector<double> rows;
  // The product is formed in size_t, so a large point count times the feature count does not
  // overflow int.
  allocOrFail(rows, static_cast<size_t>(p.n) * M, "api", __LINE__, "rows");
  for (int i = 0; i < p.n; ++i) {
    double* row = rows.data() + static_cast<size_t>(i) * M;
    if (p.sparse()) {
      for (std::int64_t k = p.indptr[i]; k < p.indptr[i + 1]; ++k) {
        const int j = p.indices[k];
        if (j >= 0 && j < M) row[j] = p.values[k];
      }
    } else {
      const double* x = p.values + static_cast<size_t>(i) * p.m;
      // Both bounds are needed: with M = 5 and p.m = 3 only entries 0 to 2 are copied, with M = 3
      // and p.m = 5 the last two features are skipped.
      for (int j = 0; j < M && j < p.m; ++j) row[j] = x[j];
    }
  }
  return rows;
}

// Kernel type 0 passes without a basis. Any other type needs a square one of rank * rank entries,
// so rank 3 needs 9.
void checkPredictable(const SvmModel& model) {
  const bool ready = model.kernel.kernelType == 0 ||
                     model.basis.size() == static_cast<size_t>(model.rank) * static_cast<size_t>(model.rank);
  if (!ready) tarnFail(stderr, -1, "The model has no basis factor: read it with readModel.\n");
}

ModelFileNotes notesOf(const TrainSettings& settings) {
  return ModelFileNotes{settings.penalty, settings.tolerance, settings.wBound};
}

}  // namespace

std::vector<double> decisionValues(const SvmModel& model, const Problem& points, const Log& log) {
  LogScope scope(log);
  checkPredictable(model);
  // A null values pointer passes only when there are no points or the points have no features.
  TARN_CHECK(points.n >= 0 && (points.n == 0 || points.m == 0 || points.values), "points.values");
  std::vector<double> values;
  if (points.sparse()) {
    // Sparse points stay sparse: no dense copy of the features.
    // Features past the model's count take no part; rows sorted, repeats summed.
    SparseRowsStore rows;
    sortRowsInto(points.n, points.indptr, points.indices, points.values, model.sizeFeatures, &rows);
    modelDecisionValuesOf(model, rows.rows(model.sizeFeatures), &values);
    return values;
  }
  const std::vector<double> rows = rowsForModel(model, points);
  modelDecisionValues(model, points.n, rows.data(), &values);
  return values;
}

std::vector<double> predict(const SvmModel& model, const Problem& points, const Log& log) {
  const std::vector<double> values = decisionValues(model, points, log);
  if (model.svmType == kSvmEpsilonRegression) return values;  // the predicted values themselves
  // Must match the layout of the decision values: k per point with more than two classes,
  // otherwise one. With k = 4, the values of point 2 start at entry 8.
  const int k = model.k > 2 ? model.k : 1;
  std::vector<double> labels(static_cast<size_t>(points.n));
  for (int i = 0; i < points.n; ++i)
    labels[i] = classLabel(model, predictedClass(model, values.data() + static_cast<size_t>(i) * k));
  return labels;
}

std::vector<double> probabilities(const SvmModel& model, const Problem& points, const Log& log) {
  if (!hasProbabilities(model)) {
    // Opened only for the failure message; on the normal path decisionValues opens its own scope.
    LogScope scope(log);
    tarnFail(stderr, 1,
             "The model holds no probability estimates: train it with probability estimates (-b 1) to have "
             "them.\n",
             false);
  }
  const std::vector<double> values = decisionValues(model, points, log);
  return classProbabilities(model, points.n, values.data());
}

void writeModel(const SvmModel& model, const std::string& path, const TrainSettings& settings,
                const Log& log) {
  LogScope scope(log);
  // A negative result is turned into an exception that names the path, so the caller has no return
  // code to test.
  if (writeModelFile(&model, path, notesOf(settings)) < 0)
    throw TarnError(-1, formatText("Cannot write model file %s", path.c_str()));
}

SvmModel readModel(const std::string& path, const Log& log) {
  LogScope scope(log);
  SvmModel model;
  if (readModelFile(path.c_str(), &model) < 0)
    throw TarnError(-1, formatText("Cannot read model file %s", path.c_str()));
  // Has to follow the read, since it works on the filled model; modelFromText keeps the same
  // order.
  prepareModelForPrediction(&model);
  return model;
}

std::string modelText(const SvmModel& model, const TrainSettings& settings) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (!f) tarnVariableFailure("api", __LINE__, "model text", 12);
  writeModelStream(&model, f, notesOf(settings));
  // The stream must be closed before buffer and size are used: open_memstream brings them up to
  // date only on a flush or close. The buffer then belongs to this function, which releases it
  // with free after copying it into the string.
  std::fclose(f);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

SvmModel modelFromText(const std::string& text, const Log& log) {
  LogScope scope(log);
  SvmModel model;
  // fmemopen takes a writable pointer while text is const, hence the copy. It is declared before
  // the stream so that it is destroyed after it, and the memory outlives every read.
  std::string copy = text;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(copy.data(), copy.size(), "r"), std::fclose);
  // Emptiness is tested separately because fmemopen may or may not fail for a size of 0, depending
  // on the library.
  if (!f || copy.empty()) tarnFail(stdout, -1, "The model text is empty.\n");
  readModelStream(f.get(), "the model text", &model);
  prepareModelForPrediction(&model);
  return model;
}

}  // namespace svmtarn
