// Test mode.
#pragma once

#include <string>
#include <vector>

#include "data/readfile.h"

namespace svmtarn {

struct SvmModel;

// Settings of a test run.
struct TestSettings {
  ReadSettings read;           // how the data file is read
  std::string modelFile;       // empty: "<data file>.model"
  std::string predictionFile;  // decision values, one per point; empty: none
  std::string labelFile;       // predicted labels, one per line; empty: none
  // The label file also gives the probability of every class: a header line
  // "labels <l1> <l2> ..." (the model's classes, ascending), then per point
  // its predicted label and the classes' probabilities. The model must hold
  // probability estimates.
  bool probability = false;
  double penalty = 1.0;         // C of the recalculated objective
  double negativeFactor = 1.0;  // factor on the loss of points labelled -1
};

// Applies the model file to the data file `dataFile` and reports the
// results. Failures print their report and throw TarnError.
//
// Every point is predicted. A label the model does not know (not one of its
// labels; for a model without labels, not -1 or +1; NaN) leaves its point out
// of the objective, the accuracy and the per-class figures, with one warning
// counting such points. With a model of other labels than -1/+1 the report
// adds one line per class, and a confusion table for more than two classes.
// Features past the model's feature count are ignored (one warning); a sparse
// file whose largest feature number is below it has the model's count
// (missing features are 0). An output file that is the data file or the model
// file is refused before anything is read.
void testData(const char* dataFile, const TestSettings& settings);

// The files a read of `dataFile` in `inputFormat` opens: the file itself, or
// for the binary pair its label file (<name>.lab) and its data file (.dat).
std::vector<std::string> inputFilesOf(const char* dataFile, int inputFormat);

// Decision values of n unsigned feature rows `phi` (n x model.rank): a binary
// model gives n values w0 + w.phi(x), a model of k > 2 classes n x k values
// b_c + w_c.phi(x) (point after point).
void decisionValues(const SvmModel& model, int n, const double* phi, std::vector<double>* values);

// The predicted class (0 .. k-1 in the order of model.labels) from the
// decision values of one point: binary, 1 unless the value is negative
// (sign bit set); k > 2, the first class of largest value.
int predictedClass(const SvmModel& model, const double* values);

// The label of class c: model.labels[c], or -1 / +1 for a model without labels.
double classLabel(const SvmModel& model, int c);

}  // namespace svmtarn
