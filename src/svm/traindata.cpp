#include "svm/traindata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "ipm/morva_util.h"
#include "kernel/partchol.h"
#include "svm/svmtarn.h"
#include "util/alloc.h"
#include "util/parutil.h"
#include "util/tarntime.h"
#include "util/textformat.h"

namespace {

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

// Training needs labels that are exactly +1 or -1, finite feature values and
// points of both classes; anything else would give a wrong or undefined model.
// `rows` holds n rows of m values (may be null when m is 0).
void checkTrainingData(const char* fileName, int inputFormat, int n, int m, const double* labels,
                       const double* rows) {
  char text[512];
  int positives = 0;
  for (int i = 0; i < n; ++i) {
    const double y = labels[i];
    if (y != 1.0 && y != -1.0) {
      std::snprintf(text, sizeof text,
                    "Label %g on line %d of %s is not +1 or -1: training needs labels +1 and -1.\n", y,
                    dataLineOfPoint(i, inputFormat), fileName);
      refuseTrainingData(text);
    }
    if (y > 0) ++positives;
    if (rows) {
      const double* row = rows + static_cast<size_t>(i) * m;
      for (int j = 0; j < m; ++j) {
        if (!std::isfinite(row[j])) {
          std::snprintf(text, sizeof text,
                        "Feature %d of the point on line %d of %s is not a finite number (%g): training "
                        "needs finite feature values.\n",
                        j + 1, dataLineOfPoint(i, inputFormat), fileName, row[j]);
          refuseTrainingData(text);
        }
      }
    }
  }
  if (n == 0) {
    std::snprintf(text, sizeof text, "No data points to train on in %s.\n", fileName);
    refuseTrainingData(text);
  }
  if (positives == 0 || positives == n) {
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

}  // namespace

void trainData(const char* dataFile, const TrainSettings& settings) {
  const ReadSettings& read = settings.read;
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
        if (origData.sparseList.empty())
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
      model->rank = std::min(origData.sizeData, settings.maxRank);
      if (model->rank < 1) {
        trainingFailed(
            formatText("The kernel approximation needs a rank of at least 1 (-m %d).\n", settings.maxRank));
      }
      allocOrFail(model->samples, static_cast<size_t>(model->rank) * model->sizeFeatures, "traindata",
                  __LINE__, "model->samples");
      allocOrFail(model->basis, static_cast<size_t>(model->rank) * model->rank, "traindata", __LINE__,
                  "model->basis");
      determineBasis(&origData, model.get(), filename.c_str());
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

  chooseAllCols(matrixInfo.get(), settings.kernel.kernelType);
  std::unique_ptr<MorvaResult> morvaRet =
      solveSvmUsingTARN(dataFile, model.get(), matrixInfo.get(), settings);
  const double t3 = tarntime();

  if (!morvaRet) tarnVariableFailure("traindata", __LINE__, "morvaRet", 12);

  std::printf("\nObjective values from final SVM solve:\nPrimal obj: %.8g\tDual obj: %.8g\tPrecision: %.6g\n",
              morvaRet->pobj, morvaRet->dobj, morvaRet->rel_gap);

  // A solve that ended without a solution point leaves no usable model.
  const int status = morvaRet->status;
  if (status != 0 && status != 4 && status != 5) {
    trainingFailed(
        formatText("Training failed: the solver ended with status %d (%s); no model file written.\n", status,
                   solverStatusText(status)));
  }
  bool finite = std::isfinite(model->w0);
  for (double v : model->w) finite = finite && std::isfinite(v);
  if (!finite) {
    trainingFailed(
        "Training failed: the solution holds values that are not finite numbers; no model file written.\n");
  }

  const ModelFileNotes notes{settings.penalty, settings.tolerance, settings.wBound};
  writeModelFile(model.get(),
                 settings.modelFile.empty() ? std::string(dataFile) + ".model" : settings.modelFile, notes);

  std::printf("Timings:\tSetting basis: %g\tReading data: %g\tTraining: %g\t Wall-clock: %g\n", t1 - t0,
              t2 - t1, t3 - t2, t3 - t0);
}
