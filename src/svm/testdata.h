// Test mode.
#pragma once

#include <string>

#include "data/readfile.h"

// Settings of a test run.
struct TestSettings {
  ReadSettings read;            // how the data file is read
  std::string modelFile;        // empty: "<data file>.model"
  std::string predictionFile;   // decision values, one per point; empty: none
  double penalty = 1.0;         // C of the recalculated objective
  double negativeFactor = 1.0;  // factor on the loss of points labelled -1
};

// Applies the model file to the data file `dataFile` and reports the
// results. Failures print their report and throw TarnError.
void testData(const char* dataFile, const TestSettings& settings);
