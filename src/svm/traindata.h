// Training mode.
#pragma once

#include <limits>
#include <string>

#include "data/modelfile.h"
#include "data/readfile.h"

namespace svmtarn {

// Settings of a training run.
struct TrainSettings {
  ReadSettings read;                                        // how the data file is read
  KernelSettings kernel;                                    // the kernel to train with
  int maxRank = 255;                                        // largest rank of the kernel approximation
  double penalty = 1.0;                                     // loss penalty C
  double negativeFactor = 1.0;                              // factor on the penalty of points labelled -1
  double wBound = std::numeric_limits<double>::infinity();  // each weight >= -wBound
  double tolerance = 0.001;                                 // optimality tolerance of the solver
  int maxIterations = 100;                                  // solver iteration limit
  std::string modelFile;                                    // empty: "<data file>.model"
  bool keepWorkFile = false;                                // keep the .diag work file after a successful run
  double traceRatio = 0.0;  // > 0: the basis stops once the remaining trace ratio is this or less
  int cvFolds = 0;          // folds of crossValidateData (at least 2)
  int pivotRule = 0;        // kernel basis pivots: 0 largest remaining diagonal, 1 drawn in proportion to it
  unsigned long long pivotSeed = 1;  // random stream of pivot rule 1
};

// Exit status of a training run that wrote its model although the solver did
// not reach optimality (iteration limit, poor precision, badly scaled data).
inline constexpr int kTrainNotOptimal = 3;

// Trains on the data file `dataFile` and writes the model file. Failures
// print their report and throw TarnError. A model that is written but not
// optimal is announced by a warning line on standard error and then
// TarnError(kTrainNotOptimal) without the leaving line; a model file that
// cannot be written ends the run with TarnError(-1) after the timings.
//
// Labels may be any numbers: with labels -1 and +1 the model is as it always
// was; two other labels map to -1 (the smaller) and +1 (the greater); more
// classes train one versus the rest on one shared kernel basis and feature
// matrix.
void trainData(const char* dataFile, const TrainSettings& settings);

// Stratified settings.cvFolds-fold cross-validation on the data file: every
// fold trains (basis included) on the other folds only and is tested on its
// own points. Prints the accuracy per fold and overall; writes no model.
// Returns the overall accuracy.
double crossValidateData(const char* dataFile, const TrainSettings& settings);

}  // namespace svmtarn
