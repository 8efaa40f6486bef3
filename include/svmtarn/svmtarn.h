// svmtarn: support vector machines for many points, trained by a primal-dual
// interior point method on the separable form of the hinge-loss problem (or
// of epsilon-regression, TrainSettings::svmType); nonlinear kernels through a
// low-rank basis (pivoted partial Cholesky).
//
//   svmtarn::Problem p;            // n points of m features, borrowed
//   p.n = n; p.m = m; p.labels = y; p.values = x;
//   svmtarn::TrainSettings s;      // kernel, C, rank, tolerance, ...
//   svmtarn::TrainResult r = svmtarn::train(p, s);
//   std::vector<double> labels = svmtarn::predict(r.model, p);
//
// The calls say what they do through the Log they are given (silent by
// default) and report failures by throwing svmtarn::TarnError; they read no
// file but the ones named, no environment variable, and leave the process's
// signal handlers and streams alone. Calls on different data may run at the
// same time on different threads.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "svmtarn/error.h"
#include "svmtarn/log.h"
#include "svmtarn/records.h"

namespace svmtarn {

// Trains on the problem's points. A model that is not optimal (iteration
// limit, a stall) is returned all the same: see TrainResult::solves.
TrainResult train(const Problem& problem, const TrainSettings& settings, const Log& log = Log{});

// Decision values of the points: n values for a binary model, n x k (point
// after point) for k > 2 classes. Points may have fewer features than the
// model (the rest are 0) or more (they take no part).
std::vector<double> decisionValues(const SvmModel& model, const Problem& points, const Log& log = Log{});

// The predicted label of every point; for a regression model
// (SvmModel::svmType kSvmEpsilonRegression) its predicted value, the
// decision value.
std::vector<double> predict(const SvmModel& model, const Problem& points, const Log& log = Log{});

// The probability of every class for every point: n x 2 for a binary model
// (the lower label first), n x k for k > 2 classes (in the order of
// model.labels), each row summing to 1. The model must have been trained with
// settings.probability (see SvmModel::probA).
std::vector<double> probabilities(const SvmModel& model, const Problem& points, const Log& log = Log{});

// Stratified settings.cvFolds-fold cross-validation (fixed folds): every fold
// trains on the others alone and is tested on its own points. Regression
// (settings.svmType kSvmEpsilonRegression) splits the points at random, not
// by class, and gives every point's held-out prediction and the figures of
// CrossValidation.
CrossValidation crossValidate(const Problem& problem, const TrainSettings& settings, const Log& log = Log{});

// The model file: written whole or not at all (the settings' C, tolerance and
// weight bound go into its comment lines), and read back ready to predict.
void writeModel(const SvmModel& model, const std::string& path, const TrainSettings& settings,
                const Log& log = Log{});
SvmModel readModel(const std::string& path, const Log& log = Log{});

// The model file's text, and a model from such a text.
std::string modelText(const SvmModel& model, const TrainSettings& settings);
SvmModel modelFromText(const std::string& text, const Log& log = Log{});

}  // namespace svmtarn
