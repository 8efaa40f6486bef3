/*
 * Turns points held in memory into decision values. A linear model applies its weights to the
 * points directly: dense rows go to decisionValues, sparse rows through a dot product loop here. A
 * nonlinear model first maps the points to r features in phi, using its basis points and the
 * factor in model.basis, and then goes through decisionValues as well. That factor comes from
 * prepareModelForPrediction, which has to run before the other two functions see a nonlinear
 * model; they only read the model.
 */
#include "svm/predict.h"

#include <string>
#include <vector>

#include "kernel/partchol.h"
#include "svm/testdata.h"
#include "util/alloc.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

// LAPACK is called by its Fortran convention: arguments go by pointer, and the length of the
// character argument follows at the end by value.
extern "C" void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        unsigned long uplo_len);

void prepareModelForPrediction(SvmModel* model, const char* modelFile) {
  TARN_CHECK(model, "model");
  if (model->kernel.kernelType == 0) return;
  setupBasisFromModel(model);
  const int r = model->rank;
  if (r > 0) {
    // The row-major lower triangle is the column-major upper triangle.
    int info = 0;
    // The factor overwrites the kernel matrix in place. A positive info is the one-based order of
    // the first leading block that is not positive definite, so it serves directly as the basis
    // point's number in the message.
    dpotrf_("U", &r, model->basis.data(), &r, &info, 1);
    // Training keeps only basis points of positive remaining diagonal, so
    // their kernel matrix is positive definite: this model was not written
    // so, or was changed since.
    if (info != 0) {
      const std::string where = modelFile ? formatText("model file %s", modelFile) : std::string("model");
      tarnFail(stdout, -1,
               formatText("Malformed %s: the kernel matrix of its %d basis points is not positive definite "
                          "(its factorisation fails at basis point %d); a model written by training never "
                          "is.\n",
                          where.c_str(), r, info));
    }
  }
}

void modelDecisionValues(const SvmModel& model, int n, const double* x, std::vector<double>* values) {
  TARN_CHECK(n >= 0 && (n == 0 || x), "x");
  if (model.kernel.kernelType == 0) {
    decisionValues(model, n, x, values);
    return;
  }
  modelDecisionValuesOf(model, denseRows(n, model.sizeFeatures, x), values);
}

void modelDecisionValuesOf(const SvmModel& model, const Rows& X, std::vector<double>* values) {
  const int n = X.n;
  const int r = model.rank;
  TARN_CHECK(X.m == model.sizeFeatures, "X.m == model.sizeFeatures");
  if (model.kernel.kernelType == 0) {
    if (!X.sparse()) {
      // Only the dense pointer and n are passed on, so a selection of rows would be lost.
      TARN_CHECK(!X.pick, "!X.pick");
      decisionValues(model, n, X.dense, values);
      return;
    }
    // Sparse points against the weights: one sparse dot product per class.
    const int k = model.k > 2 && !model.biases.empty() ? model.k : 1;
    allocOrFail(*values, static_cast<size_t>(n) * k, "predict", __LINE__, "values");
    for (int i = 0; i < n; ++i) {
      const int row = X.at(i);
      for (int c = 0; c < k; ++c) {
        // Class c owns weights c * r to c * r + r - 1, and feature numbers index that stretch
        // directly, so they must stay below r.
        const double* w = model.w.data() + static_cast<size_t>(c) * r;
        double f = k == 1 ? model.w0 : model.biases[c];
        for (std::int64_t t = X.indptr[row]; t < X.indptr[row + 1]; ++t) f += w[X.indices[t]] * X.values[t];
        (*values)[static_cast<size_t>(i) * k + c] = f;
      }
    }
    return;
  }
  TARN_CHECK(model.basis.size() >= static_cast<size_t>(r) * r, "model->basis");
  const Rows S = modelSampleRows(model);
  TARN_CHECK(!model.sampleIndptr.empty() || model.samples.size() >= static_cast<size_t>(r) * X.m,
             "model->samples");
  std::vector<double> phi;
  allocOrFail(phi, static_cast<size_t>(n) * r, "predict", __LINE__, "phi");
  KernelFunction kernel = nullptr;
  setKernels(model.kernel, &kernel);
  // With no points or no basis phi is empty and the kernel has nothing to evaluate.
  if (n > 0 && r > 0) phiRowsOf(X, S, model.basis.data(), kernel, model.kernel, phi.data());
  decisionValues(model, n, phi.data(), values);
}

}  // namespace svmtarn
