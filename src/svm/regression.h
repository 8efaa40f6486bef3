// Epsilon-support vector regression on the classifier's QP.
//
// For targets t_j of n points, the dual of
//
//   minimise ½|w|² + Σ_j C_j (ξ_j + ξ_j*)
//   s.t. t_j − (w·φ_j + b) ≤ ε + ξ_j,  (w·φ_j + b) − t_j ≤ ε + ξ_j*,  ξ ≥ 0
//
// is the QP of svm/svmtarn.h with 2n point columns: column j = (φ_j, +1)
// with the linear cost −(t_j − ε), column n + j = (−φ_j, −1) with the cost
// −(−t_j − ε), both boxed by C_j and sharing the point's remaining diagonal
// q_j. w and the bias come out as for a classifier, and the model's value
// f(x) = w·φ(x) + b is the prediction. The kernel basis is built once on the
// n points; the QP's block holds their rows once and mirrors them: its last
// n columns are the negatives of its first n, never stored (over several
// processes, each process its own points' columns the same way).
#pragma once

#include <vector>

#include "svmtarn/records.h"

namespace svmtarn {

struct PhiData;
struct MatrixInfo;
struct TestSettings;

// Doubles the feature record of n points before the training record is
// built on it: 2n columns whose labels are their signs (+1 for the first n,
// −1 for the second) and the remaining diagonals repeated; the rows (in the
// block's layout, or borrowed) stay once. The record is then built with n
// mirrored columns (matrixInfoOf(phi, n)).
void doubleRegressionPoints(PhiData* phi);

// The 2n targets of the columns: t_j − ε, then −t_j − ε.
std::vector<double> regressionTargets(const double* targets, int n, double epsilon);

// The columns' penalty factors: the points' factors twice (empty stays empty).
std::vector<double> regressionWeights(const std::vector<double>& weights);

// Puts the 2n columns into the QP: the block holds the n columns (φ_j, +1),
// from the record's block rows or for the linear kernel the n borrowed
// unsigned rows (matrixInfo->rows, n x r), and mirrors them as (−φ_j, −1).
void chooseRegressionCols(MatrixInfo* matrixInfo, int kernelType);

// LIBSVM's two figures of predictions f against targets y over n points.
struct RegressionFigures {
  double meanSquaredError = 0.0;    // Σ (f − y)² / n
  double squaredCorrelation = 0.0;  // squared correlation coefficient of f and y (NaN when undefined)
};
RegressionFigures regressionFigures(const double* f, const double* y, int n);

// The report of a test run of a regression model: its predicted values of
// the points (`values`) against their targets. Prints the mean squared
// error and the squared correlation coefficient (over the points whose
// targets are numbers), writes the values one per line to the predictions
// file and to the label file when given, and the timings line with the
// seconds of the basis and of the predictions.
void testRegression(const SvmModel& model, const std::vector<double>& values,
                    const std::vector<double>& targets, const TestSettings& settings, const char* dataFile,
                    double basisSeconds, double predictSeconds);

}  // namespace svmtarn
