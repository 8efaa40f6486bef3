// Program driver: parses the command line into the run parameters, builds
// the settings of the chosen mode from them and runs it (training, testing
// or conversion).
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "data/readfile.h"
#include "svm/testdata.h"

namespace svmtarn {

// Run parameters, one global record `params`. Text fields are empty when
// unset (the command line never stores an empty word).
struct RunParams {
  std::string modelFile;        // -o; the driver sets it to "<data file>.model" when unset
  std::string predictionFile;   // -to; predictions of a test run, empty: none
  int testMode = 0;             // -test: 1 selects test mode
  int convertMode = 0;          // -convert: 1 selects conversion mode
  int quiet = 0;                // -q: 1 prints only warnings and failures
  double penalty = 1.0;         // -c: loss penalty C
  double negativeFactor = 1.0;  // -cneg: factor on the penalty of points labelled -1
  double wBound = std::numeric_limits<double>::infinity();  // each weight >= -wBound
  int inputFormat = 5;                                      // -st 0, -sl 1, -sld 2, default 5 (binary pair)
  std::string formatOption;                                 // "sl", "sld" or "st" once one is given
  int maxSamples = 2147483647;                              // -n: at most this many data points
  int sized = 0;                 // -sized: sizes from -n and -m instead of the file
  int kernelType = 0;            // -t: 0 linear, 1 polynomial, 2 RBF, 3 linear approx
  double kernelParam = 1.0;      // RBF coefficient of the squared distance
  int kernelDegree = 2;          // polynomial degree
  int numFeatures = 255;         // -m: feature count with -sized; largest kernel rank
  double tolerance = 0.001;      // -e: optimality tolerance of the solver
  int maxIterations = 100;       // -it: solver iteration limit (negative: sub-sampling)
  bool toleranceGiven = false;   // -e is on the command line
  bool iterationsGiven = false;  // -it is on the command line
  std::string ompThreads;        // -omp: threads of OpenMP and the BLAS (empty: the environment)
  double sampleFraction = 1.0;   // fraction of the data points used
  std::string gammaText;         // -g: kernel gamma as typed (kernelParam once checked)
  std::string degreeText;        // -d: polynomial degree as typed (kernelDegree once checked)
  std::string cvText;            // -cv: number of folds as typed (cvFolds once checked)
  std::string traceText;         // -tr: remaining trace ratio as typed (traceRatio once checked)
  std::string labelFile;         // -tl: predicted labels of a test run, empty: none
  std::string weightFile;        // -w: one weight a point, empty: none
  int probability = 0;           // -b: 1 fits probability estimates / writes probabilities
  // -w<label> <factor>: factors on the penalty of a class's points, in the order given.
  std::vector<std::pair<double, double>> classWeights;
  int cvFolds = 0;          // folds of a cross-validation run, 0: none
  double traceRatio = 0.0;  // > 0: the kernel basis stops at this remaining trace ratio
  std::string pivotText;    // -piv: pivot rule of the kernel basis as typed (pivotRule once checked)
  std::string seedText;     // -seed: seed of the random pivot rule as typed (pivotSeed once checked)
  int pivotRule = 0;        // 0: largest remaining diagonal, 1: drawn in proportion to it
  std::string svmTypeText;  // -s: the problem as typed (svmType once checked)
  std::string epsilonText;  // -p: the epsilon of regression as typed (epsilon once checked)
  int svmType = 0;          // 0: classification, 3: epsilon-regression
  double epsilon = 0.1;     // regression: width of the insensitive tube

  // Seed of the random stream of pivot rule 1.
  unsigned long long pivotSeed = 1;
  // Solver tuning from the option file (the command line's -it and -e take
  // the place of its ITER_LIMIT and CONV_TOL).
  std::vector<SolverOption> solverOptions;
};

// The command line's record; the modes get settings built from it.
extern RunParams params;

// Settings of the modes from the run parameters.
ReadSettings readSettingsOf(const RunParams& p);
TrainRun trainSettingsOf(const RunParams& p);
TestSettings testSettingsOf(const RunParams& p);

// Parses the command line (argv[0] is the program) against the keyword
// table into `params` and returns the data file name, or null when none
// follows the options; *argv then points at its slot. Usage, version and
// keyword-list requests, bad options and malformed or out-of-range values
// of -c, -cneg, -e, -it, -m, -n and -t (and empty ones of any option) print
// their text and throw TarnError (status 0, 0, 0, 1 and 1, without the
// leaving line); -v followed by a number is taken for LIBSVM's -v (status 1).
char* parseCommandLine(char*** argv);

// Completes `params` for the data file name `dataFile`: the default model file
// name, the defaults of -it and -e, for training the solver tuning of the
// option file "tarn_ct_var.dat" in the working directory (a bad line of it
// fails, status 1), the notice for -omp and the sub-sampling rule of a
// negative iteration limit (sample fraction 4^it, penalty divided by it,
// limit 0).
void completeRunParams(const char* dataFile);

// The thread count of a run: `text` is the -omp value, a positive integer;
// empty means the environment decides (OMP_NUM_THREADS, else
// OPENBLAS_NUM_THREADS, else every core). A bad value fails with a report
// naming the option (status 1).
int threadCountOf(const std::string& text);

// Checks the typed values of -g, -d, -cv, -tr, -piv, -seed, -s and -p and
// stores them in `p`. A
// bad value prints "svmtarn: bad value for -<option>: ..." on standard error
// and throws TarnError (status 1, without the leaving line).
void completeKernelOptions(RunParams& p);

// Checks the run parameters before a run: nothing may follow the data file
// (`after`, the arguments after it, null-terminated; the usage text then),
// -c, -cneg and -e must be finite numbers above 0 and a training kernel type
// 0 to 3. A refusal prints its message on standard error and throws TarnError
// (status 1, without the leaving line).
void checkRunParams(const RunParams& p, const char* dataFile, char* const* after);

// The program: starts from default run parameters, parses argv and runs the
// chosen mode. Returns the exit status of a completed run; failures arrive
// as TarnError.
int svmtarnMain(int argc, char** argv);

}  // namespace svmtarn
