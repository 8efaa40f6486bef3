// The trained classifier and its text model file.
//
//   #SVM model file for data file <name>        comment lines (skipped
//   #Input features: ... #W bound limit: ...     by the reader)
//   rank  k  w0
//   sizeFeatures  kernelType  kernelDegree  kernelParam
//   w[0] .. w[rank-1]                            one per line
//   rank lines of sizeFeatures numbers           basis points, not for type 0
#pragma once

#include <limits>
#include <string>
#include <vector>

// The kernel of a model: K(x, y) for two points of the input features.
struct KernelSettings {
  int kernelType = 0;        // 0 linear, 1 polynomial, 2 RBF, 3 linear through the basis
  double kernelParam = 1.0;  // RBF coefficient of the squared distance
  int kernelDegree = 2;      // polynomial degree
};

// Training settings that a model file records in its comment lines.
struct ModelFileNotes {
  double penalty = 1.0;                                     // loss penalty C
  double tolerance = 0.001;                                 // optimality tolerance of the solver
  double wBound = std::numeric_limits<double>::infinity();  // each weight >= -wBound
};

struct SvmModel {
  int k = 0;                    // number of classes (training stores 2)
  int sizeFeatures = 0;         // input features m
  int rank = 0;                 // derived features r (= m for the linear kernel)
  std::vector<double> w;        // r weights
  double w0 = 0.0;              // bias
  std::vector<double> samples;  // r x m basis points; empty for the linear kernel
  std::vector<double> basis;    // r x r lower-triangular factor (row-major); not in the file
  std::string dataFile;         // training data file named in the first line
  KernelSettings kernel;        // the kernel the model was trained with
};

// Writes the model to the file `modelFile`, with `notes` in its comment
// lines. Returns 0, or -1 when the file cannot be written.
int writeModelFile(const SvmModel* model, const std::string& modelFile, const ModelFileNotes& notes);

// Reads a model file, its kernel settings into model->kernel. Returns 0, or
// -1 when the file cannot be opened. A truncated or malformed file is
// refused with a message and TarnError (status -1).
int readModelFile(const char* filename, SvmModel* model);

// k = 2, rank = r, w = weights[0..r-1], w0 = bias.
void saveResultsToModel(int r, const double* weights, double bias, SvmModel* model);

// Releases w, samples and basis.
void freeModel(SvmModel* model);
