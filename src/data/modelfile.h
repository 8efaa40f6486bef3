// The trained classifier and its text model file.
//
//   #SVM model file for data file <name>        comment lines (skipped
//   #Input features: ... #W bound limit: ...     by the reader)
//   rank  k  w0
//   sizeFeatures  kernelType  kernelDegree  kernelParam
//   w[0] .. w[rank-1]                            one per line
//   rank lines of sizeFeatures numbers           basis points, not for type 0
#pragma once

#include <string>
#include <vector>

struct SvmModel {
  int k = 0;                    // number of classes (training stores 2)
  int sizeFeatures = 0;         // input features m
  int rank = 0;                 // derived features r (= m for the linear kernel)
  std::vector<double> w;        // r weights
  double w0 = 0.0;              // bias
  std::vector<double> samples;  // r x m basis points; empty for the linear kernel
  std::vector<double> basis;    // r x r lower-triangular factor (row-major); not in the file
  std::string dataFile;         // training data file named in the first line
};

// Writes params.modelFile. Returns 0, or -1 when the file cannot be written.
int writeModelFile(const SvmModel* model);

// Reads a model file and takes its kernel settings into the run parameters.
// Returns 0, or -1 when the file cannot be opened. A truncated or malformed
// file ends the process with a message and status -1.
int readModelFile(const char* filename, SvmModel* model);

// k = 2, rank = r, w = weights[0..r-1], w0 = bias.
void saveResultsToModel(int r, const double* weights, double bias, SvmModel* model);

// Releases w, samples and basis.
void freeModel(SvmModel* model);
