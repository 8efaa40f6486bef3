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
// A regression model (epsilon-SVR) has the word "regression" in place of k
// (a reader that knows only classifiers refuses it there: "regression" is
// not a valid number of classes), a comment line "#Epsilon:" and no labels
// line; it predicts w0 + w . phi(x).
//
// A model trained on labels -1 and +1 has neither the labels nor the biases
// line. With labels, L_1 < .. < L_k; for k = 2, L_1 stands for -1 and L_2 for
// +1. For k > 2 the model is one-versus-rest: class c scores
// b_c + w_c . phi(x), the largest score gives the label, and w0 is 0.
#pragma once

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "svmtarn/records.h"

namespace svmtarn {

// Training settings that a model file records in its comment lines.
struct ModelFileNotes {
  double penalty = 1.0;                                     // loss penalty C
  double tolerance = 0.001;                                 // optimality tolerance of the solver
  double wBound = std::numeric_limits<double>::infinity();  // each weight >= -wBound
};

// Writes the model to the file `modelFile`, with `notes` in its comment
// lines. Returns 0, or -1 when the file cannot be written.
int writeModelFile(const SvmModel* model, const std::string& modelFile, const ModelFileNotes& notes);

// Reads a model file, its kernel settings into model->kernel. Returns 0, or
// -1 when the file cannot be opened. A truncated or malformed file is
// refused with a message and TarnError (status -1).
int readModelFile(const char* filename, SvmModel* model);

// The model file's text to an open stream, and a model from one (`filename`
// names it in messages); refusals as readModelFile.
void writeModelStream(const SvmModel* model, FILE* f, const ModelFileNotes& notes);
void readModelStream(FILE* fp, const char* filename, SvmModel* model);

// k = 2, rank = r, w = weights[0..r-1], w0 = bias.
void saveResultsToModel(int r, const double* weights, double bias, SvmModel* model);

// Releases w, samples and basis.
void freeModel(SvmModel* model);

}  // namespace svmtarn
