#include "svm/traindata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "ipm/morva_util.h"
#include "kernel/partchol.h"
#include "svm/svmtarn.h"
#include "svm/testdata.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/parutil.h"
#include "util/tarntime.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

// The kernel basis's pivot rule of a training run.
PivotSettings pivotSettingsOf(const TrainSettings& settings) {
  PivotSettings pivot;
  pivot.rule = settings.pivotRule;
  pivot.seed = settings.pivotSeed;
  return pivot;
}

// Line of the data file that holds point i: the SVMTorch file and the label
// file of the binary pair start with a header line.
int dataLineOfPoint(int i, int inputFormat) {
  const bool header = inputFormat == kFormatSVMTorch || inputFormat == kFormatSvmTarnBinary;
  return i + 1 + (header ? 1 : 0);
}

// The refusal goes to standard error and standard output.
[[noreturn]] void refuseTrainingData(const std::string& message) {
  std::fflush(stdout);
  std::fputs(message.c_str(), stderr);
  tarnFail(stdout, -1, message);
}

// A failure reported on standard error only.
[[noreturn]] void trainingFailed(const std::string& message) {
  std::fflush(stdout);
  tarnFail(stderr, -1, message);
}

// Training needs finite labels and feature values and points of at least
// two classes; anything else would give a wrong or undefined model.
// `rows` holds n rows of m values (may be null when m is 0).
void checkTrainingData(const char* fileName, int inputFormat, int n, int m, const double* labels,
                       const double* rows) {
  char text[512];
  int positives = 0;
  bool oneLabel = true;
  // Over several processes the n points are this process's share: lines are
  // counted from its first point, the classes over every process.
  const int first = commSplit() ? static_cast<int>(commExclusiveSum(static_cast<long>(n))) : 0;
  for (int i = 0; i < n; ++i) {
    const double y = labels[i];
    if (!std::isfinite(y)) {
      std::snprintf(text, sizeof text, "Label %g on line %d of %s is not a finite number.\n", y,
                    dataLineOfPoint(first + i, inputFormat), fileName);
      refuseTrainingData(text);
    }
    if (y != labels[0]) oneLabel = false;
    if (y > 0) ++positives;
    if (rows) {
      const double* row = rows + static_cast<size_t>(i) * m;
      for (int j = 0; j < m; ++j) {
        if (!std::isfinite(row[j])) {
          std::snprintf(text, sizeof text,
                        "Feature %d of the point on line %d of %s is not a finite number (%g): training "
                        "needs finite feature values.\n",
                        j + 1, dataLineOfPoint(first + i, inputFormat), fileName, row[j]);
          refuseTrainingData(text);
        }
      }
    }
  }
  const double* firstLabel = labels;
  double label0 = 0.0;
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
    firstLabel = &label0;
  }
  if (n == 0) {
    std::snprintf(text, sizeof text, "No data points to train on in %s.\n", fileName);
    refuseTrainingData(text);
  }
  if (oneLabel && firstLabel[0] != 1.0 && firstLabel[0] != -1.0) {
    std::snprintf(text, sizeof text,
                  "All %d points of %s are labelled %g: training needs at least two classes.\n", n, fileName,
                  firstLabel[0]);
    refuseTrainingData(text);
  }
  if (oneLabel) {
    std::snprintf(text, sizeof text,
                  "All %d points of %s are labelled %s: training needs points of both classes (+1 and -1).\n",
                  n, fileName, positives == 0 ? "-1" : "+1");
    refuseTrainingData(text);
  }
}

// The feature map of a nonlinear kernel must give finite rows and diagonals.
void checkFeatureMatrix(const char* fileName, const PhiData& phi) {
  const size_t count = static_cast<size_t>(phi.size_n) * phi.size_r;
  bool finite = phi.acoeff.size() >= count;
  for (size_t k = 0; finite && k < count; ++k) finite = std::isfinite(phi.acoeff[k]);
  for (size_t i = 0; finite && i < phi.qdiag.size(); ++i) finite = std::isfinite(phi.qdiag[i]);
  if (!finite) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "The kernel feature map of %s holds values that are not finite numbers: check the data "
                  "and the kernel settings.\n",
                  fileName);
    refuseTrainingData(text);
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
        settings.maxIterations, result.pobj, result.rel_gap, result.dobj, settings.tolerance);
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
std::vector<double> distinctLabels(const std::vector<double>& labels, int n) {
  std::vector<double> classes(labels.begin(), labels.begin() + n);
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return classes;
}

// The class labels of the points of every process, ascending.
std::vector<double> distinctLabelsOfAll(const std::vector<double>& labels, int n) {
  std::vector<double> classes = distinctLabels(labels, n);
  if (!commSplit()) return classes;
  classes = commGather(classes);
  return distinctLabels(classes, static_cast<int>(classes.size()));
}

bool plusMinusOne(const std::vector<double>& classes) {
  return classes.size() == 2 && classes[0] == -1.0 && classes[1] == 1.0;
}

void printObjectives(const MorvaResult& result) {
  std::printf("\nObjective values from final SVM solve:\nPrimal obj: %.8g\tDual obj: %.8g\tPrecision: %.6g\n",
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

// Trains the model on the record's unsigned feature rows with the user's
// `labels` (n values) from `classes` (ascending, at least two). Two classes
// are one binary problem, the greater label the positive class; more classes
// are one problem per class against the rest, all on the same feature rows.
void solveClasses(const char* dataFile, SvmModel* model, MatrixInfo* matrixInfo,
                  const std::vector<double>& labels, const std::vector<double>& classes,
                  const TrainSettings& settings, std::string* notOptimal = nullptr) {
  const int k = static_cast<int>(classes.size());
  const int n = matrixInfo->storeSize;
  const int r = model->rank;
  TARN_CHECK(k >= 2 && labels.size() >= static_cast<size_t>(n), "classes.size() >= 2");
  std::vector<double> signs, weights, biases;
  allocOrFail(signs, static_cast<size_t>(n), "traindata", __LINE__, "signs");
  if (k == 2) {
    std::printf("Labels: %g is the negative class (-1), %g the positive class (+1)\n", classes[0],
                classes[1]);
  } else {
    std::printf("%d classes: one versus the rest, %d solves on one feature matrix\n", k, k);
    allocOrFail(weights, static_cast<size_t>(k) * r, "traindata", __LINE__, "weights");
    allocOrFail(biases, static_cast<size_t>(k), "traindata", __LINE__, "biases");
  }
  for (int c = k == 2 ? 1 : 0; c < k; ++c) {
    if (k > 2) std::printf("\nClass %g versus the rest\n", classes[c]);
    for (int i = 0; i < n; ++i) signs[i] = labels[i] == classes[c] ? 1.0 : -1.0;
    chooseAllColsForClass(matrixInfo, settings.kernel.kernelType, signs);
    std::unique_ptr<MorvaResult> result = solveSvmUsingTARN(dataFile, model, matrixInfo, settings);
    if (!result) tarnVariableFailure("traindata", __LINE__, "morvaRet", 12);
    printObjectives(*result);
    checkSolution(*result, *model);
    if (notOptimal && notOptimal->empty()) {
      *notOptimal = notOptimalReason(*result, settings);
      if (k > 2 && !notOptimal->empty()) *notOptimal = formatText("class %g: ", classes[c]) + *notOptimal;
    }
    if (k > 2) {
      std::copy(model->w.begin(), model->w.begin() + r, weights.begin() + static_cast<size_t>(c) * r);
      biases[c] = model->w0;
    }
  }
  model->labels = classes;
  if (k > 2) {
    model->k = k;
    model->w = std::move(weights);
    model->w0 = 0.0;
    model->biases = std::move(biases);
  }
}

}  // namespace

void trainData(const char* dataFile, const TrainSettings& settings) {
  // Over several processes each reads and trains on its own range of the points.
  ReadSettings read = settings.read;
  read.splitPoints = commSplit();
  const bool linear = settings.kernel.kernelType == 0;
  auto model = std::make_unique<SvmModel>();
  model->dataFile = dataFile;
  model->kernel = settings.kernel;
  const double t0 = tarntime();

  {
    DataSet origData;
    const std::string filename = createFileName(dataFile, 0, read.inputFormat);
    const bool sparseInput = read.inputFormat == kFormatSVMlight;
    if (sparseInput) {
      int res = readSparseData(&origData, filename.c_str(), read);
      if (res < 0) tarnCallFailure("traindata", __LINE__, "readSparseData( origData, filename )", res);
    }

    if (linear) {
      if (!sparseInput) origData.sizeData = -1;
      readDimensions(&origData, filename.c_str(), read);
      model->sizeFeatures = origData.sizeFeatures;
      model->rank = origData.sizeFeatures;
      model->samples.clear();
    } else {
      if (sparseInput) {
        // A file without points has nothing to convert.
        const long lines = static_cast<long>(origData.sparseList.size());
        if ((commSplit() ? commSum(lines) : lines) == 0)
          checkTrainingData(filename.c_str(), read.inputFormat, 0, 0, nullptr, nullptr);
        // The sparse lines are in memory already; the basis works on dense rows.
        convertSparseToDense(&origData, read);
      } else {
        int res = readData(&origData, filename.c_str(), 0, read);
        if (res < 0) tarnCallFailure("traindata", __LINE__, "readData( origData, filename, block )", res);
      }
      checkTrainingData(filename.c_str(), read.inputFormat, origData.sizeData, origData.sizeFeatures,
                        origData.target.data(), origData.data.empty() ? nullptr : origData.data.data());
      model->sizeFeatures = origData.sizeFeatures;
      // Over several processes the rank is bounded by the points of all.
      const long points = commSplit() ? commSum(static_cast<long>(origData.sizeData)) : origData.sizeData;
      model->rank = static_cast<int>(std::min<long>(points, settings.maxRank));
      if (model->rank < 1) {
        trainingFailed(
            formatText("The kernel approximation needs a rank of at least 1 (-m %d).\n", settings.maxRank));
      }
      allocOrFail(model->samples, static_cast<size_t>(model->rank) * model->sizeFeatures, "traindata",
                  __LINE__, "model->samples");
      allocOrFail(model->basis, static_cast<size_t>(model->rank) * model->rank, "traindata", __LINE__,
                  "model->basis");
      determineBasis(&origData, model.get(), filename.c_str(), settings.traceRatio,
                     pivotSettingsOf(settings));
    }
    // The data set goes here: the feature matrix reads the file again.
  }

  const double t1 = tarntime();
  std::unique_ptr<MatrixInfo> matrixInfo = earlyReadData(model.get(), read);
  TARN_CHECK(matrixInfo, "matrixInfo");
  TARN_CHECK(matrixInfo->A_z_matrix, "matrixInfo->A_z_matrix");
  TARN_CHECK(matrixInfo->Q_z_matrix, "matrixInfo->Q_z_matrix");
  {
    const std::string readName = createFileName(dataFile, 0, read.inputFormat);
    const PhiData& phi = *matrixInfo->phiData;
    if (linear) {
      // The feature rows are the input rows (negated for points labelled -1).
      checkTrainingData(readName.c_str(), read.inputFormat, phi.size_n, phi.size_r, phi.labels.data(),
                        phi.acoeff.empty() ? nullptr : phi.acoeff.data());
    } else {
      checkTrainingData(readName.c_str(), read.inputFormat, phi.size_n, phi.size_r, phi.labels.data(),
                        nullptr);
      checkFeatureMatrix(readName.c_str(), phi);
    }
  }
  std::puts("Data loaded. Starting timing for solve here.");
  const double t2 = tarntime();

  std::string notOptimal;  // why the model is not optimal; empty when it is
  PhiData& phi = *matrixInfo->phiData;
  const std::vector<double> classes = distinctLabelsOfAll(phi.labels, phi.size_n);
  if (plusMinusOne(classes)) {
    chooseAllCols(matrixInfo.get(), settings.kernel.kernelType);
    std::unique_ptr<MorvaResult> morvaRet =
        solveSvmUsingTARN(dataFile, model.get(), matrixInfo.get(), settings);
    if (!morvaRet) tarnVariableFailure("traindata", __LINE__, "morvaRet", 12);
    printObjectives(*morvaRet);
    checkSolution(*morvaRet, *model);
    notOptimal = notOptimalReason(*morvaRet, settings);
  } else {
    // The reader signed the rows of points labelled -1; other labels mean
    // other signs, so the rows go back to unsigned first.
    const int r = phi.size_r;
    for (int i = 0; i < phi.size_n; ++i) {
      if (phi.labels[i] != -1.0) continue;
      double* row = phi.acoeff.data() + static_cast<size_t>(i) * r;
      for (int j = 0; j < r; ++j) row[j] = -row[j];
    }
    const std::vector<double> labels = phi.labels;
    solveClasses(dataFile, model.get(), matrixInfo.get(), labels, classes, settings, &notOptimal);
  }
  const double t3 = tarntime();

  // Over several processes the first one reports and writes the model.
  const bool reports = commRank() == 0;
  if (!notOptimal.empty() && reports) {
    std::fflush(stdout);
    std::fprintf(stderr, "Warning: the model is not optimal: %s.\n", notOptimal.c_str());
    std::fflush(stderr);
  }

  const ModelFileNotes notes{settings.penalty, settings.tolerance, settings.wBound};
  const int written =
      reports ? writeModelFile(
                    model.get(),
                    settings.modelFile.empty() ? std::string(dataFile) + ".model" : settings.modelFile, notes)
              : 0;

  std::printf("Timings:\tSetting basis: %g\tReading data: %g\tTraining: %g\t Wall-clock: %g\tThreads: %d",
              t1 - t0, t2 - t1, t3 - t2, t3 - t0, runThreads());
  // Over several processes: their number, the first one's time in collective
  // operations and how many it made.
  if (commSplit()) {
    std::printf("\tProcesses: %d\tCommunication: %g\tCollectives: %ld", commSize(), commSeconds(),
                commCalls());
  }
  std::printf("\n");
  std::fflush(stdout);
  if (written < 0) throw TarnError(-1, "model file not written");
  // The work file of the kernel diagonals has served its purpose.
  if (!linear && !settings.keepWorkFile)
    std::remove(diagFileName(createFileName(dataFile, 0, read.inputFormat).c_str()).c_str());
  if (!notOptimal.empty()) throw TarnError(kTrainNotOptimal, "model not optimal", false);
}

namespace {

// Fold of every point: the points of each class in a shuffled order (a fixed
// seed) are dealt to the folds in turn, continuing across classes, so every
// fold holds its share of every class.
std::vector<int> stratifiedFolds(const std::vector<double>& labels, int n, const std::vector<double>& classes,
                                 int folds) {
  std::vector<int> fold(static_cast<size_t>(n), 0);
  std::mt19937 rng(20240601u);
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

// Rows `which` of the n x m array x.
std::vector<double> rowsOf(const double* x, int m, const std::vector<int>& which) {
  std::vector<double> out;
  allocOrFail(out, which.size() * static_cast<size_t>(m), "traindata", __LINE__, "rows");
  for (size_t i = 0; i < which.size(); ++i)
    std::copy(x + static_cast<size_t>(which[i]) * m, x + static_cast<size_t>(which[i] + 1) * m,
              out.begin() + i * m);
  return out;
}

}  // namespace

double crossValidateData(const char* dataFile, const TrainSettings& settings) {
  const ReadSettings& read = settings.read;
  const int folds = settings.cvFolds;
  TARN_CHECK(folds >= 2, "settings.cvFolds >= 2");
  const std::string filename = createFileName(dataFile, 0, read.inputFormat);
  DataSet data;
  int res = readData(&data, filename.c_str(), 0, read);
  if (res < 0) tarnCallFailure("traindata", __LINE__, "readData( origData, filename, block )", res);
  if (!data.sparseList.empty()) {
    if (data.data.empty()) convertSparseToDense(&data, read);
    std::vector<SparseNode>().swap(data.sparseList);
  }
  const int n = data.sizeData;
  const int m = data.sizeFeatures;
  checkTrainingData(filename.c_str(), read.inputFormat, n, m, data.target.data(),
                    data.data.empty() ? nullptr : data.data.data());
  if (n < folds) {
    trainingFailed(formatText("Cross-validation with %d folds needs at least %d points; %s has %d.\n", folds,
                              folds, filename.c_str(), n));
  }
  const std::vector<double> classes = distinctLabels(data.target, n);
  const std::vector<int> fold = stratifiedFolds(data.target, n, classes, folds);
  const bool linear = settings.kernel.kernelType == 0;
  KernelFunction kernel = nullptr;
  setKernels(settings.kernel, &kernel);

  int correctAll = 0;
  for (int f = 0; f < folds; ++f) {
    std::vector<int> trainRows, testRows;
    for (int i = 0; i < n; ++i) (fold[i] == f ? testRows : trainRows).push_back(i);
    const int nt = static_cast<int>(trainRows.size());
    const int ne = static_cast<int>(testRows.size());
    const std::vector<double> xTrain = rowsOf(data.data.data(), m, trainRows);
    const std::vector<double> xTest = rowsOf(data.data.data(), m, testRows);
    std::vector<double> yTrain(static_cast<size_t>(nt)), yTest(static_cast<size_t>(ne));
    for (int i = 0; i < nt; ++i) yTrain[i] = data.target[trainRows[i]];
    for (int i = 0; i < ne; ++i) yTest[i] = data.target[testRows[i]];
    std::printf("\nFold %d of %d: training on %d points, testing on %d\n", f + 1, folds, nt, ne);

    // The basis and the feature rows come from the training points alone.
    SvmModel model;
    model.dataFile = dataFile;
    model.kernel = settings.kernel;
    model.sizeFeatures = m;
    auto phi = std::make_unique<PhiData>();
    phi->size_n = nt;
    allocOrFail(phi->qdiag, static_cast<size_t>(nt), "traindata", __LINE__, "phiData->qdiag");
    std::vector<double> phiTest;
    if (linear) {
      model.rank = m;
      phi->acoeff = xTrain;
      phiTest = xTest;
    } else {
      int r = std::min(nt, settings.maxRank);
      if (r < 1) {
        trainingFailed(
            formatText("The kernel approximation needs a rank of at least 1 (-m %d).\n", settings.maxRank));
      }
      allocOrFail(model.samples, static_cast<size_t>(r) * m, "traindata", __LINE__, "model->samples");
      allocOrFail(model.basis, static_cast<size_t>(r) * r, "traindata", __LINE__, "model->basis");
      double remaining = 0.0;
      const int steps = partialCholesky(nt, m, xTrain.data(), r, kernel, settings.kernel,
                                        model.samples.data(), model.basis.data(), phi->qdiag.data(),
                                        &remaining, settings.traceRatio, pivotSettingsOf(settings));
      // Keep the leading steps x steps factor, packed with its own row length.
      for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j)
          model.basis[static_cast<size_t>(i) * steps + j] = model.basis[static_cast<size_t>(i) * r + j];
      r = steps;
      model.rank = r;
      model.basis.resize(static_cast<size_t>(r) * r);
      model.samples.resize(static_cast<size_t>(r) * m);
      allocOrFail(phi->acoeff, static_cast<size_t>(nt) * r, "traindata", __LINE__, "phiData->acoeff");
      allocOrFail(phiTest, static_cast<size_t>(ne) * r, "traindata", __LINE__, "phiTest");
      phiRows(nt, m, xTrain.data(), r, model.samples.data(), model.basis.data(), kernel, settings.kernel,
              phi->acoeff.data());
      phiRows(ne, m, xTest.data(), r, model.samples.data(), model.basis.data(), kernel, settings.kernel,
              phiTest.data());
    }
    phi->size_r = model.rank;
    phi->labels = yTrain;
    checkFeatureMatrix(filename.c_str(), *phi);
    std::unique_ptr<MatrixInfo> matrixInfo = matrixInfoOf(std::move(phi));
    std::vector<double> foldClasses = distinctLabels(yTrain, nt);
    if (foldClasses.size() < 2) {
      trainingFailed(
          formatText("Fold %d of %s holds a single class: use fewer folds.\n", f + 1, filename.c_str()));
    }
    solveClasses(dataFile, &model, matrixInfo.get(), yTrain, foldClasses, settings);

    std::vector<double> values;
    decisionValues(model, ne, phiTest.data(), &values);
    const int k = model.k > 2 ? model.k : 1;
    int correct = 0;
    for (int i = 0; i < ne; ++i) {
      const int c = predictedClass(model, values.data() + static_cast<size_t>(i) * k);
      if (classLabel(model, c) == yTest[i]) ++correct;
    }
    correctAll += correct;
    std::printf("Fold %d of %d accuracy: %f (%d of %d)\n", f + 1, folds,
                ne > 0 ? static_cast<double>(correct) / ne : 0.0, correct, ne);
  }
  const double accuracy = static_cast<double>(correctAll) / n;
  std::printf("\nCross-validation accuracy: %f\n", accuracy);
  return accuracy;
}

}  // namespace svmtarn
