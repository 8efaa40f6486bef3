#include "svm/testdata.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/modelfile.h"
#include "data/problem.h"
#include "data/readfile.h"
#include "kernel/partchol.h"
#include "kernel/rows.h"
#include "svm/predict.h"
#include "svm/probability.h"
#include "svm/regression.h"
#include "util/alloc.h"
#include "util/atomicout.h"
#include "util/fileptr.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/samefile.h"
#include "util/tarntime.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

// Mismatches between model and data: a plain message and status -1.
[[noreturn]] void mismatch(const char* format, int modelValue, int dataValue) {
  tarnFail(stdout, -1, formatText(format, modelValue, dataValue), false);
}

// num / den as a floating-point division; 0/0 gives a plain (positive) NaN.
double ratio(double num, double den) {
  if (den == 0.0 && num == 0.0) return std::numeric_limits<double>::quiet_NaN();
  return num / den;
}

// Line of the data file that holds point i: the SVMTorch file and the label
// file of the binary pair start with a header line.
int lineOfPoint(int i, int inputFormat) {
  const bool header = inputFormat == kFormatSVMTorch || inputFormat == kFormatSvmTarnBinary;
  return i + 1 + (header ? 1 : 0);
}

// The class of every point's label (0 .. k-1 in the order of the model's
// labels; 0 for -1 and 1 for +1 with a model without labels), or -1 for a
// label the model does not know (NaN included). Those points are predicted
// but take no part in the accuracy: one warning says how many there are.
std::vector<int> classesOf(const SvmModel& model, const std::vector<double>& labels, int n) {
  const std::vector<double> known = model.labels.empty() ? std::vector<double>{-1.0, 1.0} : model.labels;
  std::vector<int> classes;
  allocOrFail(classes, static_cast<size_t>(n), "testdata", __LINE__, "classes");
  int unknown = 0;
  std::vector<double> shown;  // the first few unknown labels, in file order
  bool more = false, nanShown = false;
  for (int i = 0; i < n; ++i) {
    const double y = labels[i];
    const auto at = std::lower_bound(known.begin(), known.end(), y);
    if (at != known.end() && *at == y) {
      classes[i] = static_cast<int>(at - known.begin());
      continue;
    }
    classes[i] = -1;
    ++unknown;
    const bool seen = std::isnan(y) ? nanShown : std::find(shown.begin(), shown.end(), y) != shown.end();
    if (seen) continue;
    if (shown.size() == 5) {
      more = true;
      continue;
    }
    if (std::isnan(y)) nanShown = true;
    shown.push_back(y);
  }
  if (unknown > 0) {
    std::string list;
    for (double y : shown) list += (list.empty() ? "" : ", ") + formatText("%g", y);
    if (more) list += ", ...";
    logWarning(
        "Warning: %d of %d points have labels the model does not know (%s); they are predicted but "
        "left out of the accuracy.\n",
        unknown, n, list.c_str());
  }
  return classes;
}

// Per class: its points and how many were predicted right; for more than two
// classes also the table of true against predicted labels.
void printClassReport(const SvmModel& model, const std::vector<int>& truth,
                      const std::vector<int>& predicted) {
  const int k = static_cast<int>(model.labels.size());
  std::vector<long> table(static_cast<size_t>(k) * k, 0);
  for (size_t i = 0; i < truth.size(); ++i)
    if (truth[i] >= 0) ++table[static_cast<size_t>(truth[i]) * k + predicted[i]];
  for (int c = 0; c < k; ++c) {
    long points = 0;
    for (int d = 0; d < k; ++d) points += table[static_cast<size_t>(c) * k + d];
    const long right = table[static_cast<size_t>(c) * k + c];
    logInfo("Class %g:\tpoints %ld\tcorrect %ld\taccuracy %f\n", model.labels[c], points, right,
            ratio(static_cast<double>(right), static_cast<double>(points)));
  }
  if (k <= 2) return;
  logInfo("Confusion table (rows: true label, columns: predicted label):\n");
  for (int d = 0; d < k; ++d) logInfo("\t%g", model.labels[d]);
  logInfo("\n");
  for (int c = 0; c < k; ++c) {
    logInfo("%g", model.labels[c]);
    for (int d = 0; d < k; ++d) logInfo("\t%ld", table[static_cast<size_t>(c) * k + d]);
    logInfo("\n");
  }
}

// Gives the data the model's feature count. Features past it take no part in
// the model's decision values: they are dropped, and one warning says how
// many points had them. A sparse file whose largest feature number is below
// the count has the model's count (trailing features that are zero in every
// point do not appear in it); fewer features in a dense file stay a mismatch.
void fitFeatures(DataSet* data, int modelFeatures, const ReadSettings& read) {
  const int M = modelFeatures;
  long withMore = 0;
  bool counted = false;
  if (!data->sparseList.empty()) {
    if (data->data.empty()) {
      // Dropped from the lines before the dense rows exist: a huge feature
      // number costs no memory.
      const long lines = static_cast<long>(data->sparseList.size());
      const long used = std::clamp<long>(read.sized ? read.maxSamples : data->sizeData, 0, lines);
      for (long i = 0; i < lines; ++i) {
        SparseNode& node = data->sparseList[i];
        int kept = 0;
        for (int j = 0; j < node.count; ++j) {
          if (node.index[j] > M) continue;
          node.index[kept] = node.index[j];
          node.data[kept] = node.data[j];
          ++kept;
        }
        if (kept < node.count && i < used) ++withMore;
        node.count = kept;
      }
      counted = true;
      if (!read.sized) data->sizeFeatures = M;
      convertSparseToDense(data, read);
    }
    std::vector<SparseNode>().swap(data->sparseList);
  }
  if (data->sizeFeatures > M) {
    // Every row keeps its first M values, in place.
    const size_t m = static_cast<size_t>(data->sizeFeatures);
    const int n = data->sizeData;
    TARN_CHECK(n >= 0 && data->data.size() >= static_cast<size_t>(n) * m, "data->data");
    for (int i = 1; i < n; ++i) {
      const double* from = data->data.data() + static_cast<size_t>(i) * m;
      std::copy(from, from + M, data->data.data() + static_cast<size_t>(i) * M);
    }
    data->data.resize(static_cast<size_t>(n) * M);
    data->sizeFeatures = M;
    if (!counted) withMore = n;
  }
  if (!data->sparseList.empty()) data->sizeData = std::min<int>(data->sizeData, data->sparseList.size());
  if (withMore > 0) {
    logWarning("Warning: %ld of %d points have features past the model's %d; those features are ignored.\n",
               withMore, data->sizeData, M);
  }
}

// Points per block of the decision values of sparse rows: their feature
// rows are formed a block at a time (a whole number of the feature rows' own
// chunks, so that every value is computed as for all points at once).
constexpr int kDecisionBlockRows = 4096;

// Sparse text read for a nonlinear model straight into compressed rows: the
// first `n` lines, their features past the model's count M dropped (one
// warning counts the points that had them), the feature count M. The store is
// chosen as for the lines as read (keepsSparse); when dense rows are the
// better store they go into data->data (n x M) and the rows are released.
// The labels go into data->target. Returns whether the rows stay sparse.
bool readSparseTestRows(const char* dataFile, const ReadSettings& read, int M, DataSet* data,
                        SparseRows* rows) {
  readSparseRows(data, rows, dataFile, read);
  const long lines = rows->lines();
  if (lines == 0) return false;  // the file's own feature count, checked by the caller
  const int n = static_cast<int>(std::clamp<long>(data->sizeData, 0, lines));
  const bool sparse = n > 0 && keepsSparse(n, data->sizeFeatures, rows->indptr[static_cast<size_t>(n)]);
  // Features past M dropped in place, line after line.
  long withMore = 0;
  std::int64_t kept = 0;
  for (int i = 0; i < n; ++i) {
    const std::int64_t b = rows->indptr[i], e = rows->indptr[i + 1];
    rows->indptr[i] = kept;
    for (std::int64_t t = b; t < e; ++t) {
      if (rows->indices[t] >= M) continue;
      rows->indices[kept] = rows->indices[t];
      rows->values[kept] = rows->values[t];
      ++kept;
    }
    if (kept - rows->indptr[i] < e - b) ++withMore;
  }
  rows->indptr.resize(static_cast<size_t>(n) + 1);
  rows->indptr[n] = kept;
  rows->indices.resize(static_cast<size_t>(kept));
  rows->values.resize(static_cast<size_t>(kept));
  rows->labels.resize(static_cast<size_t>(n));
  data->sizeData = n;
  data->sizeFeatures = M;
  if (withMore > 0) {
    logWarning("Warning: %ld of %d points have features past the model's %d; those features are ignored.\n",
               withMore, n, M);
  }
  data->target = std::move(rows->labels);
  if (sparse) return true;
  allocOrFail(data->data, static_cast<size_t>(n) * static_cast<size_t>(M), "testdata", __LINE__, "data");
  for (int i = 0; i < n; ++i) {
    double* row = data->data.data() + static_cast<size_t>(i) * M;
    for (std::int64_t t = rows->indptr[i]; t < rows->indptr[i + 1]; ++t)
      row[rows->indices[t]] = rows->values[t];
  }
  *rows = SparseRows{};
  return false;
}

// A feature of the compressed rows that is not a finite number is refused
// (as training does), with the line of its point.
void checkFiniteRows(const SparseRows& rows, int n, const char* fileName, int inputFormat) {
  for (int i = 0; i < n; ++i) {
    for (std::int64_t t = rows.indptr[i]; t < rows.indptr[i + 1]; ++t) {
      if (!std::isfinite(rows.values[t])) {
        tarnFail(stderr, -1,
                 formatText("Feature %d of the point on line %d of %s is not a finite number (%g): testing "
                            "needs finite feature values.\n",
                            rows.indices[t] + 1, lineOfPoint(i, inputFormat), fileName, rows.values[t]));
      }
    }
  }
}

// Decision values of n points from their feature rows `phi` (n x model.rank)
// into `out`: a binary model's w0 + phi w (one matrix-vector product), n
// values; a model of k > 2 classes, n x k values (decisionValues).
void decisionValuesInto(const SvmModel& model, int n, const double* phi, double* out) {
  const int r = model.rank;
  if (model.k > 2 && !model.biases.empty()) {
    std::vector<double> values;
    decisionValues(model, n, phi, &values);
    std::copy(values.begin(), values.end(), out);
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = model.w0;
  if (n > 0 && r > 0)
    cblas_dgemv(CblasRowMajor, CblasNoTrans, n, r, 1.0, phi, r, model.w.data(), 1, 1.0, out, 1);
}

// Decision values of the points of the compressed rows (n of them, model's
// feature count) into `out` (decisionValuesInto's layout), their feature
// rows formed a block of points at a time.
void sparseDecisionValues(const SparseRows& rows, int n, const SvmModel& model, std::vector<double>* out) {
  const int r = model.rank;
  const int k = model.k > 2 && !model.biases.empty() ? model.k : 1;
  allocOrFail(*out, static_cast<size_t>(n) * k, "testdata", __LINE__, "decision");
  std::vector<double> phi;
  allocOrFail(phi, static_cast<size_t>(std::min(n, kDecisionBlockRows)) * r, "testdata", __LINE__, "phi");
  KernelFunction kernel = nullptr;
  setKernels(model.kernel, &kernel);
  const Rows S = modelSampleRows(model);
  for (int i0 = 0; i0 < n; i0 += kDecisionBlockRows) {
    const int nb = std::min(kDecisionBlockRows, n - i0);
    Rows X;
    X.n = nb;
    X.m = model.sizeFeatures;
    X.indptr = rows.indptr.data() + i0;
    X.indices = rows.indices.data();
    X.values = rows.values.data();
    phiRowsOf(X, S, model.basis.data(), kernel, model.kernel, phi.data());
    decisionValuesInto(model, nb, phi.data(), out->data() + static_cast<size_t>(i0) * k);
  }
}

// A test run refuses data it cannot give a meaningful answer for: a feature
// that is not a finite number (as training does).
void checkFiniteFeatures(const DataSet& data, const char* fileName, int inputFormat) {
  for (int i = 0; i < data.sizeData && !data.sparseList.empty(); ++i) {
    const SparseNode& node = data.sparseList[i];
    for (int j = 0; j < node.count; ++j) {
      if (!std::isfinite(node.data[j])) {
        tarnFail(stderr, -1,
                 formatText("Feature %d of the point on line %d of %s is not a finite number (%g): testing "
                            "needs finite feature values.\n",
                            node.index[j], lineOfPoint(i, inputFormat), fileName, node.data[j]));
      }
    }
  }
  if (!data.sparseList.empty()) return;
  const size_t m = static_cast<size_t>(data.sizeFeatures);
  for (int i = 0; i < data.sizeData; ++i) {
    for (size_t j = 0; j < m; ++j) {
      const double v = data.data[static_cast<size_t>(i) * m + j];
      if (!std::isfinite(v)) {
        tarnFail(stderr, -1,
                 formatText("Feature %zu of the point on line %d of %s is not a finite number (%g): testing "
                            "needs finite feature values.\n",
                            j + 1, lineOfPoint(i, inputFormat), fileName, v));
      }
    }
  }
}

// Every decision value must be a number: a kernel that overflows gives none.
void checkFiniteDecisions(const std::vector<double>& values, int perPoint, const char* fileName,
                          int inputFormat) {
  for (size_t k = 0; k < values.size(); ++k) {
    if (!std::isfinite(values[k])) {
      const int i = static_cast<int>(k / static_cast<size_t>(perPoint));
      tarnFail(stderr, -1,
               formatText("The decision value of the point on line %d of %s is not a finite number (%g): the "
                          "model cannot be applied to this data (check its kernel settings); no predictions "
                          "written.\n",
                          lineOfPoint(i, inputFormat), fileName, values[k]));
    }
  }
}

// The predictions file (-to), written whole or not at all.
std::unique_ptr<AtomicOutput> openPredictions(const std::string& path) {
  if (path.empty()) return nullptr;
  auto out = std::make_unique<AtomicOutput>(path);
  if (!out->ok()) {
    tarnFail(stderr, -1,
             formatText("Cannot write predictions file %s: %s\n", path.c_str(), out->reason().c_str()));
  }
  return out;
}

void commitPredictions(AtomicOutput* out) {
  if (out && !out->commit()) {
    tarnFail(
        stderr, -1,
        formatText("Cannot write predictions file %s: %s\n", out->target().c_str(), out->reason().c_str()));
  }
}

}  // namespace

std::vector<std::string> inputFilesOf(const char* dataFile, int inputFormat) {
  std::string name(dataFile);
  if (inputFormat != kFormatSvmTarnBinary) return {name};
  // The binary pair: <name>.lab and beside it <name>.dat.
  if (name.find(".lab") == std::string::npos) name += ".lab";
  std::string values = name;
  values.replace(values.find(".lab"), 4, ".dat");
  return {name, values};
}

double classLabel(const SvmModel& model, int c) {
  if (!model.labels.empty()) return model.labels[c];
  return c == 0 ? -1.0 : 1.0;
}

void decisionValues(const SvmModel& model, int n, const double* phi, std::vector<double>* values) {
  const int r = model.rank;
  const bool multi = model.k > 2 && !model.biases.empty();
  const int k = multi ? model.k : 1;
  TARN_CHECK(model.w.size() >= static_cast<size_t>(k) * r, "model->w");
  allocOrFail(*values, static_cast<size_t>(n) * k, "testdata", __LINE__, "decision");
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < k; ++c)
      (*values)[static_cast<size_t>(i) * k + c] = multi ? model.biases[c] : model.w0;
  if (n > 0 && r > 0) {
    // values (n x k) += phi (n x r) * W^T, W = the k weight vectors (k x r),
    // each thread a run of the points.
    forShares(n, runChunksInParallel(n, static_cast<long>(k) * r), [&](int i0, int i1) {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i1 - i0, k, r, 1.0,
                  phi + static_cast<size_t>(i0) * r, r, model.w.data(), r, 1.0,
                  values->data() + static_cast<size_t>(i0) * k, k);
    });
  }
}

int predictedClass(const SvmModel& model, const double* values) {
  if (!(model.k > 2 && !model.biases.empty())) return std::signbit(values[0]) ? 0 : 1;
  int best = 0;
  for (int c = 1; c < model.k; ++c)
    if (values[c] > values[best]) best = c;
  return best;
}

void testData(const char* dataFile, const TestSettings& settings) {
  if (!dataFile) tarnVariableFailure("testdata", __LINE__, "stub", 12);
  SvmModel model;
  PhiData phiData;
  DataSet origData;

  const std::string modelFile =
      settings.modelFile.empty() ? std::string(dataFile) + ".model" : settings.modelFile;
  // An output must not replace an input: refused before anything is read.
  for (const auto& [output, outputWhat] : {std::pair{settings.predictionFile, "predictions file"},
                                           std::pair{settings.labelFile, "label file"}}) {
    refuseSameFile(output, outputWhat, modelFile, "model file");
    for (const std::string& input : inputFilesOf(dataFile, settings.read.inputFormat))
      refuseSameFile(output, outputWhat, input, "data file");
  }
  const int rc = readModelFile(modelFile.c_str(), &model);
  if (rc < 0) tarnCallFailure("testdata", __LINE__, "readModelFile( params.modelFile, model )", rc);
  if (settings.probability && model.svmType == kSvmEpsilonRegression) {
    tarnFail(
        stderr, 1,
        formatText("The model file %s is a regression model: it predicts values, not the probabilities of "
                   "classes (-b 1).\n",
                   modelFile.c_str()),
        false);
  }
  if (settings.probability && !hasProbabilities(model)) {
    tarnFail(stderr, 1,
             formatText("The model file %s holds no probability estimates: train the model with -b 1 to have "
                        "them.\n",
                        modelFile.c_str()),
             false);
  }
  if (settings.probability && settings.labelFile.empty())
    logWarning("Warning: -b 1 writes the probabilities into the label file (-tl), and none is given.\n");

  // Sparse text against a nonlinear kernel is read straight into compressed
  // rows, which stay the store when keepsSparse says so: their decision
  // values are then formed a block of points at a time (`sparseScores`),
  // with no array of all points' feature rows.
  ReadSettings read = settings.read;
  read.realLabels = model.svmType == kSvmEpsilonRegression;
  SparseRows rows;
  bool sparse = false;
  if (read.inputFormat == kFormatSVMlight && !read.sized && model.kernel.kernelType != 0) {
    read.keepSparse = true;
    sparse = readSparseTestRows(dataFile, read, model.sizeFeatures, &origData, &rows);
  } else {
    const int rd = readData(&origData, dataFile, 0, read);
    if (rd < 0) tarnCallFailure("testdata", __LINE__, "readData( origData, stub, 0 )", rd);
    fitFeatures(&origData, model.sizeFeatures, read);
  }
  if (origData.sizeFeatures != model.sizeFeatures) {
    mismatch("Number of original features do not match (model %d, data %d)\n", model.sizeFeatures,
             origData.sizeFeatures);
  }

  if (sparse) {
    checkFiniteRows(rows, origData.sizeData, dataFile, settings.read.inputFormat);
  } else {
    checkFiniteFeatures(origData, dataFile, settings.read.inputFormat);
  }
  const double t0 = tarntime();
  const int n = origData.sizeData;
  TARN_CHECK(n >= 0 && origData.target.size() >= static_cast<size_t>(n), "origData->target");
  std::vector<double> sparseScores;
  if (sparse) {
    prepareModelForPrediction(&model, modelFile.c_str());
    phiData.size_n = n;
    phiData.size_r = model.rank;
    phiData.labels = std::move(origData.target);
    sparseDecisionValues(rows, n, model, &sparseScores);
    rows = SparseRows{};
  } else if (model.kernel.kernelType != 0) {
    const int r = model.rank;
    initPhiMatrix(&origData, &phiData, r);
    prepareModelForPrediction(&model, modelFile.c_str());
    calcPhiMatrix(&origData, &phiData, &model);
    std::vector<double>().swap(origData.data);
  } else {
    const int m = origData.sizeFeatures;
    TARN_CHECK(origData.data.size() >= static_cast<size_t>(n) * static_cast<size_t>(m), "origData->data");
    phiData.size_n = n;
    phiData.size_r = m;
    phiData.acoeff = std::move(origData.data);
    origData.data.clear();
    phiData.labels = std::move(origData.target);
    origData.target.clear();
  }
  if (phiData.size_r != model.rank) {
    mismatch("Number of attributes do not match (model %d, data %d)\n", model.rank, phiData.size_r);
  }
  const int r = phiData.size_r;
  TARN_CHECK(model.w.size() >= static_cast<size_t>(r), "model->w");
  if (model.svmType == kSvmEpsilonRegression) {
    const double t1 = tarntime();
    std::vector<double> values = std::move(sparseScores);
    if (!sparse) decisionValues(model, n, phiData.acoeff.data(), &values);
    testRegression(model, values, phiData.labels, settings, dataFile, t1 - t0, tarntime() - t1);
    return;
  }

  // The user's labels: their classes, -1 for a label the model does not know.
  const std::vector<int> truth = classesOf(model, phiData.labels, n);
  const int known = static_cast<int>(n - std::count(truth.begin(), truth.end(), -1));
  std::unique_ptr<AtomicOutput> labelOut;
  if (!settings.labelFile.empty()) {
    labelOut = std::make_unique<AtomicOutput>(settings.labelFile);
    if (!labelOut->ok()) {
      tarnFail(stderr, -1,
               formatText("Cannot write label file %s: %s\n", settings.labelFile.c_str(),
                          labelOut->reason().c_str()));
    }
  }
  // One line of the label file: the predicted class's label, then with
  // probabilities the probability of every class (`probs`, n rows).
  const int classes = model.k > 2 ? model.k : 2;
  std::vector<double> probs;
  if (labelOut && settings.probability) {
    std::fputs("labels", labelOut->file());
    for (int c = 0; c < classes; ++c) std::fprintf(labelOut->file(), "\t%.17g", classLabel(model, c));
    std::fputc('\n', labelOut->file());
  }
  auto writeLabel = [&](int i, int predicted) {
    if (!labelOut) return;
    FILE* out = labelOut->file();
    std::fprintf(out, "%.17g", classLabel(model, predicted));
    if (settings.probability) {
      const double* row = probs.data() + static_cast<size_t>(i) * classes;
      for (int c = 0; c < classes; ++c) std::fprintf(out, "\t%.6g", row[c]);
    }
    std::fputc('\n', out);
  };
  auto commitLabels = [&labelOut, &settings]() {
    if (labelOut && !labelOut->commit()) {
      tarnFail(stderr, -1,
               formatText("Cannot write label file %s: %s\n", settings.labelFile.c_str(),
                          labelOut->reason().c_str()));
    }
  };
  // The counts: over the points of known labels only.
  auto reportCounts = [n, known](int misclassified) {
    logInfo("Number data points:\t%d\n", n);
    if (known < n) logInfo("Points with known labels:\t%d\n", known);
    logInfo("Number misclassified:\t%d\n", misclassified);
  };
  auto reportNoAccuracy = [n]() {
    logInfo("Number data points:\t%d\n", n);
    logInfo("No point has a label the model knows: no accuracy to report.\n");
  };

  if (model.k > 2 && !model.biases.empty()) {
    // One versus the rest: the label of the largest decision value.
    const int k = model.k;
    std::unique_ptr<AtomicOutput> Fp = openPredictions(settings.predictionFile);
    const double t1 = tarntime();
    std::vector<double> scores = std::move(sparseScores);
    if (!sparse) decisionValues(model, n, phiData.acoeff.data(), &scores);
    checkFiniteDecisions(scores, k, dataFile, settings.read.inputFormat);
    if (labelOut && settings.probability) probs = classProbabilities(model, n, scores.data());
    std::vector<int> predicted;
    allocOrFail(predicted, static_cast<size_t>(n), "testdata", __LINE__, "predicted");
    int misclassified = 0;
    for (int i = 0; i < n; ++i) {
      const double* values = scores.data() + static_cast<size_t>(i) * k;
      predicted[i] = predictedClass(model, values);
      if (truth[i] >= 0 && predicted[i] != truth[i]) ++misclassified;
      if (Fp) std::fprintf(Fp->file(), "%g ", values[predicted[i]]);
      writeLabel(i, predicted[i]);
    }
    const double t2 = tarntime();
    commitPredictions(Fp.get());
    if (known > 0) {
      reportCounts(misclassified);
      logInfo("Accuracy:            \t%f\n", 1.0 - ratio(misclassified, known));
      printClassReport(model, truth, predicted);
    } else {
      reportNoAccuracy();
    }
    commitLabels();
    logInfo("Timings:\tSetting basis: %g\tPredictions: %g \tin seconds\tThreads: %d\n", t1 - t0, t2 - t1,
            runThreads());
    return;
  }

  std::unique_ptr<AtomicOutput> Fp = openPredictions(settings.predictionFile);

  const double t1 = tarntime();
  // Decision values f = w0 + acoeff * w.
  std::vector<double> f = std::move(sparseScores);
  if (!sparse) {
    allocOrFail(f, static_cast<size_t>(n), "testdata", __LINE__, "decision");
    decisionValuesInto(model, n, phiData.acoeff.data(), f.data());
  }
  checkFiniteDecisions(f, 1, dataFile, settings.read.inputFormat);
  if (labelOut && settings.probability) probs = classProbabilities(model, n, f.data());
  int misclassified = 0, positives = 0, correctPositives = 0, negatives = 0, correctNegatives = 0;
  double error = 0.0;
  for (int i = 0; i < n; ++i) {
    const double fi = f[i];
    const bool negativePrediction = std::signbit(fi);
    if (truth[i] >= 0) {
      const bool negativeLabel = truth[i] == 0;
      if (negativeLabel) {
        ++negatives;
        if (negativePrediction) ++correctNegatives;
        if (fi > -1.0) error += (fi + 1.0) * settings.negativeFactor;
      } else {
        ++positives;
        if (!negativePrediction) ++correctPositives;
        if (fi < 1.0) error += 1.0 - fi;
      }
      if (negativeLabel != negativePrediction) ++misclassified;
    }
    if (Fp) std::fprintf(Fp->file(), "%g ", fi);
    writeLabel(i, negativePrediction ? 0 : 1);
  }
  const double t2 = tarntime();
  commitPredictions(Fp.get());

  if (known > 0) {
    const double wTw = 0.5 * (r > 0 ? cblas_ddot(r, model.w.data(), 1, model.w.data(), 1) : 0.0);
    logInfo("0.5wTw=%g\tC=%g\tTotal error=%g\n", wTw, settings.penalty, error);
    logInfo("Recalculated objective value:\t%.8g\n", error * settings.penalty + wTw);
    reportCounts(misclassified);
    logInfo("Accuracy:            \t%f\tPos: %f\tNeg: %f\n", 1.0 - ratio(misclassified, known),
            ratio(correctPositives, positives), ratio(correctNegatives, negatives));
    if (!model.labels.empty()) {
      std::vector<int> predicted(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) predicted[i] = std::signbit(f[i]) ? 0 : 1;
      printClassReport(model, truth, predicted);
    }
  } else {
    reportNoAccuracy();
  }
  commitLabels();
  logInfo("Timings:\tSetting basis: %g\tPredictions: %g \tin seconds\tThreads: %d\n", t1 - t0, t2 - t1,
          runThreads());
}

}  // namespace svmtarn
