// The records that cross the library's interface: the data of a problem, the
// settings of a training run, the trained model and what training found.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace svmtarn {

// n labelled points of m features, held by the caller and only borrowed by
// the library: dense (row-major n x m `values`) or CSR (`indptr` n + 1
// offsets into `indices`, feature numbers from 0 ascending within a row, and
// `values`). Labels may be any numbers: two values make a binary problem,
// the greater the positive class; more make one problem per class against
// the rest. `owner`, when set, keeps the arrays alive (a problem read from a
// file owns them).
struct Problem {
  int n = 0;                              // points (of this process, when `spread`)
  int m = 0;                              // features
  const double* labels = nullptr;         // n labels
  const double* values = nullptr;         // dense: n x m; CSR: indptr[n] values
  const std::int64_t* indptr = nullptr;   // CSR only: n + 1 offsets
  const std::int32_t* indices = nullptr;  // CSR only: feature numbers from 0
  // Training only: n non-negative weights, or null for weight 1 everywhere.
  // A point of weight w counts as w copies of it (its penalty is C w); a
  // point of weight 0 takes no part in training at all.
  const double* weights = nullptr;
  std::shared_ptr<const void> owner;  // keeps the arrays alive, when set

  // Where the points come from, for messages ("line 7 of train.txt"):
  // the file's name and the line of the first point (0: not from a file).
  std::string source;
  long firstLine = 0;

  bool sparse() const { return indptr != nullptr; }
};

// The kernel of a model: K(x, y) for two points of the input features.
struct KernelSettings {
  int kernelType = 0;        // 0 linear, 1 polynomial, 2 RBF, 3 linear through the basis
  double kernelParam = 1.0;  // gamma: RBF exp(-gamma |x-y|^2), polynomial (gamma x.y + 1)^degree
  int kernelDegree = 2;      // polynomial degree
};

// The problem a training run solves (LIBSVM's numbers for the same problems).
constexpr int kSvmClassification = 0;     // hinge-loss classifier, two classes or one versus the rest
constexpr int kSvmEpsilonRegression = 3;  // epsilon-insensitive regression (epsilon-SVR)

// One tuning keyword of the interior point solver and its value, as a line
// "KEYWORD value" of the program's option file says it.
using SolverOption = std::pair<std::string, double>;

// Settings of a training run.
struct TrainSettings {
  // kSvmClassification, or kSvmEpsilonRegression: the labels are real
  // targets y_i and the model f(x) = w.phi(x) + b minimises
  // ½|w|² + C Σ v_i max(0, |y_i − f(x_i)| − epsilon); probability estimates
  // and class weights (negativeFactor, classWeights) have no meaning there
  // and are refused, point weights apply.
  int svmType = kSvmClassification;
  double epsilon = 0.1;         // regression: the width of the insensitive tube, >= 0
  KernelSettings kernel;        // the kernel to train with
  int maxRank = 255;            // largest rank of the kernel approximation
  double penalty = 1.0;         // loss penalty C
  double negativeFactor = 1.0;  // factor on the penalty of the negative class
  // Factors on the penalty of the points of a class: (label, factor) pairs,
  // factor >= 0; classes not named keep factor 1. They multiply the points'
  // own weights.
  std::vector<std::pair<double, double>> classWeights;
  // Fit probability estimates (a sigmoid of the decision values per solved
  // problem, from an internal cross-validation) and store them in the model.
  bool probability = false;
  int probabilityFolds = 5;                                 // folds of that cross-validation (at least 2)
  double wBound = std::numeric_limits<double>::infinity();  // each weight >= -wBound
  double tolerance = 0.001;                                 // relative optimality gap of the model
  int maxIterations = 100;                                  // solver iteration limit
  double traceRatio = 0.0;  // > 0: the basis stops once the remaining trace ratio is this or less
  int pivotRule = 0;        // kernel basis pivots: 0 largest remaining diagonal, 1 drawn in proportion to it
  unsigned long long pivotSeed = 1;  // random stream of pivot rule 1
  int cvFolds = 0;                   // folds of crossValidate (at least 2)
  // Seed of the random split of crossValidate's points into folds; the same
  // seed gives the same folds.
  unsigned long long cvSeed = 20240601;
  // Solver tuning, applied in order (each announced in the log). ITER_LIMIT
  // and CONV_TOL here take the place of maxIterations and tolerance.
  std::vector<SolverOption> solverOptions;
  // When set, the remaining kernel diagonal of the training points is written
  // to this file (raw doubles in point order).
  std::string workFile;

  // Empty when the settings can be trained with; otherwise why not.
  std::string verify() const;
};

// The trained classifier, or regression model.
//
// A binary model scores w0 + w.phi(x) (positive: the greater label); a model
// of k > 2 classes is one-versus-rest, class c scoring biases[c] + w_c.phi(x)
// and the largest score giving the label. phi(x) = x for the linear kernel,
// otherwise L^{-1} k(x) with k(x)_j = K(x, s_j) over the basis points s_j and
// L the Cholesky factor of their kernel matrix. A regression model
// (svmType kSvmEpsilonRegression, k = 2, no labels) predicts the value
// w0 + w.phi(x) itself.
struct SvmModel {
  int svmType = kSvmClassification;  // as TrainSettings::svmType
  double epsilon = 0.0;              // regression: the epsilon it was trained with
  int k = 0;                         // number of classes (training stores 2)
  int sizeFeatures = 0;              // input features m
  int rank = 0;                      // derived features r (= m for the linear kernel)
  std::vector<double> w;             // r weights (k > 2: k x r, class after class)
  double w0 = 0.0;                   // bias (k > 2: unused, see biases)
  std::vector<double> labels;        // the classes' labels, ascending; empty: -1 and +1
  std::vector<double> biases;        // k > 2: one bias per class
  std::vector<double> samples;       // r x m basis points; empty for the linear kernel
  // Basis points held sparse (a model trained on sparse points): row c of
  // the basis points has the features sampleIndices[sampleIndptr[c] ..
  // sampleIndptr[c+1]) (from 0, ascending) with those entries of `samples`
  // as values. Empty: `samples` is dense.
  std::vector<std::int64_t> sampleIndptr;
  std::vector<std::int32_t> sampleIndices;
  std::vector<double> basis;  // r x r lower-triangular factor L (row-major); not in the file
  std::string dataFile;       // training data file named in the first line
  // Probability estimates, when fitted: the chance that a point belongs to
  // the positive class of solved problem c is 1 / (1 + exp(probA[c] f +
  // probB[c])) for its decision value f (one pair for a binary model, k for
  // k > 2 classes, whose chances are then scaled to sum to 1). Empty: none.
  std::vector<double> probA;
  std::vector<double> probB;
  KernelSettings kernel;  // the kernel the model was trained with
};

// How one solve of a training run ended.
enum class SolveStatus : int {
  Optimal = 0,         // the model's objective is within the tolerance of the dual bound
  IterationLimit = 1,  // stopped at the iteration limit
  NotOptimal = 2,      // stopped otherwise with a gap above the tolerance
};

// One solved problem: the binary problem, or one class against the rest.
struct SolveResult {
  double positiveLabel = 1.0;  // the label of the problem's positive class
  SolveStatus status = SolveStatus::Optimal;
  std::string reason;      // why the model is not optimal; empty when it is
  int iterations = 0;      // interior point iterations
  double primal = 0.0;     // the model's training objective
  double dual = 0.0;       // a lower bound on the optimum
  double precision = 0.0;  // (primal - dual) / max(1, |primal|)
};

// What train() returns.
struct TrainResult {
  SvmModel model;
  std::vector<SolveResult> solves;  // one per solved problem
  double remainingTrace = 0.0;      // nonlinear kernels: trace ratio the basis leaves unexplained
  double basisSeconds = 0.0;        // the kernel basis
  double featureSeconds = 0.0;      // the feature rows and the checks of the data
  double solveSeconds = 0.0;        // the solves
  int threads = 1;                  // threads of the per-point work

  // Whether every solve reached the tolerance.
  bool optimal() const {
    for (const SolveResult& s : solves)
      if (s.status != SolveStatus::Optimal) return false;
    return true;
  }
};

// What crossValidate() returns.
struct CrossValidation {
  std::vector<int> foldOf;       // the fold of every point
  std::vector<double> accuracy;  // per fold (regression: the fold's mean squared error)
  double overall = 0.0;          // fraction of all points predicted right (regression: mean squared error)
  // Regression: every point's value from the model of the other folds, the
  // mean squared error of all of them and the squared correlation
  // coefficient of the values with the targets (NaN for classification).
  std::vector<double> predictions;
  double meanSquaredError = std::numeric_limits<double>::quiet_NaN();
  double squaredCorrelation = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace svmtarn
