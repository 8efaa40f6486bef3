// Decision values of points held in memory, for callers that embed the
// library (the command line's test mode reads its points from a file).
#pragma once

#include <vector>

#include "data/modelfile.h"
#include "kernel/rows.h"

namespace svmtarn {

// Prepares a model read from its file for prediction: for a nonlinear kernel
// the kernel matrix of the basis points is rebuilt and factorised into
// model->basis, as a test run does. Does nothing for the linear kernel. A
// basis whose kernel matrix is not positive definite is a malformed model:
// a plain message naming `modelFile` (when given), status -1.
void prepareModelForPrediction(SvmModel* model, const char* modelFile = nullptr);

// Decision values of n dense points `x` (n x model.sizeFeatures, row after
// row) under a prepared model: n values for a binary model, n x k (point
// after point) for a model of k > 2 classes; see decisionValues.
void modelDecisionValues(const SvmModel& model, int n, const double* x, std::vector<double>* values);

// modelDecisionValues for rows that may be sparse (X.m = the model's
// feature count; no feature number at or past it).
void modelDecisionValuesOf(const SvmModel& model, const Rows& X, std::vector<double>* values);

}  // namespace svmtarn
