// Training mode.
#pragma once

#include <limits>
#include <string>

#include "data/modelfile.h"
#include "data/readfile.h"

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
};

// Trains on the data file `dataFile` and writes the model file. Failures
// print their report and throw TarnError.
void trainData(const char* dataFile, const TrainSettings& settings);
