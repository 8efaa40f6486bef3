// The trained classifier and its text model file.
//
//   #SVM model file for data file <name>        comment lines (skipped
//   #Input features: ... #W bound limit: ...     by the reader)
//   rank  k  w0
//   sizeFeatures  kernelType  kernelDegree  kernelParam
//   labels  L_1 .. L_k                           only for labels other than -1/+1
//   biases  b_1 .. b_k                           only for k > 2
//   w[0] .. w[rank-1]                            one per line (k > 2: one line
//                                                per feature, k values each)
//   rank lines of sizeFeatures numbers           basis points, not for type 0
//
// A model trained on labels -1 and +1 has neither the labels nor the biases
// line. With labels, L_1 < .. < L_k; for k = 2, L_1 stands for -1 and L_2 for
// +1. For k > 2 the model is one-versus-rest: class c scores
// b_c + w_c . phi(x), the largest score gives the label, and w0 is 0.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace svmtarn {

// The kernel of a model: K(x, y) for two points of the input features.
struct KernelSettings {
  int kernelType = 0;        // 0 linear, 1 polynomial, 2 RBF, 3 linear through the basis
  double kernelParam = 1.0;  // gamma: RBF exp(-gamma |x-y|^2), polynomial (gamma x.y + 1)^degree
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
  std::vector<double> w;        // r weights (k > 2: k x r, class after class)
  double w0 = 0.0;              // bias (k > 2: unused, see biases)
  std::vector<double> labels;   // the classes' labels, ascending; empty: -1 and +1
  std::vector<double> biases;   // k > 2: one bias per class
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

}  // namespace svmtarn
