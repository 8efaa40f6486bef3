// The command line's training modes: a data file read into memory, trained
// on (or cross-validated) through the library, the model file written.
#pragma once

#include <string>

#include "data/readfile.h"
#include "svmtarn/records.h"

namespace svmtarn {

// Exit status of a training run that wrote its model although the solver did
// not reach optimality (iteration limit, poor precision, badly scaled data).
inline constexpr int kTrainNotOptimal = 3;

// A training run of the command line.
struct TrainRun {
  ReadSettings read;          // how the data file is read
  TrainSettings train;        // what training does
  std::string modelFile;      // empty: "<data file>.model"
  std::string weightFile;     // one weight a point; empty: none
  bool keepWorkFile = false;  // write the .diag work file of a nonlinear kernel
};

// Trains on the data file `dataFile` and writes the model file. Failures
// print their report and throw TarnError. A model that is written but not
// optimal is announced by a warning line on standard error and then
// TarnError(kTrainNotOptimal) without the leaving line; a model file that
// cannot be written ends the run with TarnError(-1) after the timings.
void trainData(const char* dataFile, const TrainRun& run);

// Stratified cross-validation on the data file (run.train.cvFolds folds):
// prints the accuracy per fold and overall; writes no model. Returns the
// overall accuracy.
double crossValidateData(const char* dataFile, const TrainRun& run);

}  // namespace svmtarn
