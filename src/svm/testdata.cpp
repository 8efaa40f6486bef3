#include "svm/testdata.h"

#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/partchol.h"
#include "util/alloc.h"
#include "util/fileptr.h"
#include "util/parutil.h"
#include "util/tarntime.h"
#include "util/textformat.h"

// LAPACK Cholesky factorisation (column-major).
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        size_t uploLength);

namespace {

// Mismatches between model and data: a plain message and status -1.
[[noreturn]] void mismatch(const char* format, int modelValue, int dataValue) {
  std::fflush(stderr);
  tarnFail(stdout, -1, formatText(format, modelValue, dataValue), false);
}

// num / den as a floating-point division; 0/0 gives a plain (positive) NaN.
double ratio(double num, double den) {
  if (den == 0.0 && num == 0.0) return std::numeric_limits<double>::quiet_NaN();
  return num / den;
}

}  // namespace

void testData(const char* dataFile, const TestSettings& settings) {
  if (!dataFile) tarnVariableFailure("testdata", __LINE__, "stub", 12);
  SvmModel model;
  PhiData phiData;
  DataSet origData;

  const std::string modelFile =
      settings.modelFile.empty() ? std::string(dataFile) + ".model" : settings.modelFile;
  const int rc = readModelFile(modelFile.c_str(), &model);
  if (rc < 0) tarnCallFailure("testdata", __LINE__, "readModelFile( params.modelFile, model )", rc);

  const int rd = readData(&origData, dataFile, 0, settings.read);
  if (rd < 0) tarnCallFailure("testdata", __LINE__, "readData( origData, stub, 0 )", rd);
  if (!origData.sparseList.empty()) {
    if (origData.data.empty()) convertSparseToDense(&origData, settings.read);
    std::vector<SparseNode>().swap(origData.sparseList);
  }
  if (origData.sizeFeatures != model.sizeFeatures) {
    mismatch("Number of original features do not match (model %d, data %d)\n", model.sizeFeatures,
             origData.sizeFeatures);
  }

  const double t0 = tarntime();
  const int n = origData.sizeData;
  TARN_CHECK(n >= 0 && origData.target.size() >= static_cast<size_t>(n), "origData->target");
  if (model.kernel.kernelType != 0) {
    const int r = model.rank;
    initPhiMatrix(&origData, &phiData, r);
    setupBasisFromModel(&model);
    if (r > 0) {
      // The row-major lower triangle is the column-major upper triangle.
      int info = 0;
      dpotrf_("U", &r, model.basis.data(), &r, &info, 1);
      if (info != 0) tarnFail(stdout, 1, formatText("dpotrf failed, info=%d\n", info));
    }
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

  FilePtr Fp;
  if (!settings.predictionFile.empty()) {
    Fp.reset(std::fopen(settings.predictionFile.c_str(), "w"));
    if (!Fp) tarnVariableFailure("testdata", __LINE__, "Fp", -1);
  }

  const double t1 = tarntime();
  // Decision values f = w0 + acoeff * w.
  std::vector<double> f;
  allocOrFail(f, static_cast<size_t>(n), "testdata", __LINE__, "decision");
  for (double& v : f) v = model.w0;
  if (n > 0 && r > 0) {
    cblas_dgemv(CblasRowMajor, CblasNoTrans, n, r, 1.0, phiData.acoeff.data(), r, model.w.data(), 1, 1.0,
                f.data(), 1);
  }
  int misclassified = 0, positives = 0, correctPositives = 0, negatives = 0, correctNegatives = 0;
  double error = 0.0;
  for (int i = 0; i < n; ++i) {
    const double fi = f[i];
    const double yi = phiData.labels[i];
    const bool negativeLabel = std::signbit(yi);
    const bool negativePrediction = std::signbit(fi);
    if (negativeLabel) {
      ++negatives;
      if (negativePrediction) ++correctNegatives;
    } else {
      ++positives;
      if (!negativePrediction) ++correctPositives;
    }
    if (negativeLabel != negativePrediction) ++misclassified;
    if (yi > 0.0 && fi < 1.0) {
      error += 1.0 - fi;
    } else if (yi < 0.0 && fi > -1.0) {
      error += (fi + 1.0) * settings.negativeFactor;
    }
    if (Fp) std::fprintf(Fp.get(), "%g ", fi);
  }
  const double t2 = tarntime();
  if (Fp && std::fclose(Fp.release()) != 0) tarnVariableFailure("testdata", __LINE__, "Fp", -1);

  const double wTw = 0.5 * (r > 0 ? cblas_ddot(r, model.w.data(), 1, model.w.data(), 1) : 0.0);
  std::printf("0.5wTw=%g\tC=%g\tTotal error=%g\n", wTw, settings.penalty, error);
  std::printf("Recalculated objective value:\t%.8g\n", error * settings.penalty + wTw);
  std::printf("Number data points:\t%d\n", n);
  std::printf("Number misclassified:\t%d\n", misclassified);
  std::printf("Accuracy:            \t%f\tPos: %f\tNeg: %f\n", 1.0 - ratio(misclassified, n),
              ratio(correctPositives, positives), ratio(correctNegatives, negatives));
  std::printf("Timings:\tSetting basis: %g\tPredictions: %g \tin seconds\n", t1 - t0, t2 - t1);
}
