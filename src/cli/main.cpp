/*
 * Turns a command line into a finished run of testing, conversion, cross-validation or training.
 * The keyword table writes option values into the global `params`, some as numbers and some as
 * text that is converted later. svmtarnMain fixes the order: parse, check the values as typed,
 * complete them from the option file and the environment, convert the text options, and only then
 * copy `params` into the settings structs that the chosen mode receives. The copying functions
 * rely on that order, because they read members which the completing steps fill in.
 */
#include "cli/main.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/modes.h"
#include "cli/optionfile.h"
#include "cli/options.h"
#include "cli/stdlog.h"
#include "cli/value.h"
#include "data/readfile.h"
#include "svm/testdata.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

// The keyword table and its range records hold pointers to members of this object, so a new run
// resets it by assignment instead of using another object.
RunParams params;

namespace {

IntSetting inputFormatInfoSVMlight = {kFormatSVMlight, &params.inputFormat};
IntSetting inputFormatInfoSVMlightDense = {kFormatSVMlightDense, &params.inputFormat};
IntSetting inputFormatInfoSVMTorch = {kFormatSVMTorch, &params.inputFormat};

RealRange penaltyRange = {&params.penalty, 0.0, "the loss penalty must be a finite number above 0"};
RealRange negativeFactorRange = {
    &params.negativeFactor, 0.0,
    "the factor on the penalty of negative labels must be a finite number above 0"};
RealRange toleranceRange = {&params.tolerance, 0.0, "the tolerance must be a finite number above 0"};
// Below -15 not even 2^31 points leave one: 4^-16 of them is less than one point.
IntRange iterationRange = {&params.maxIterations, -15, INT_MAX,
                           "the iteration limit must be an integer of at least 0, or from -1 to -15 to train "
                           "on a fraction 4^it of the points"};
// One number serves two purposes: readSettingsOf passes it on as the feature count and
// trainSettingsOf as the largest rank.
IntRange rankRange = {&params.numFeatures, 1, INT_MAX,
                      "the rank (with -sized: the feature count) must be an integer of at least 1"};
IntRange samplesRange = {&params.maxSamples, 1, INT_MAX,
                         "the number of points must be an integer of at least 1"};
// The kernel type's range is checked where it matters: a training run.
IntRange kernelTypeRange = {&params.kernelType, INT_MIN, INT_MAX,
                            "the kernel type must be an integer, 0 to 3"};

IntRange probabilityRange = {&params.probability, 0, 1, "-b takes 0 or 1"};

// "-w<label> <factor>": the factor on the penalty of the class <label>, as
// LIBSVM's -wi; "-w <file>" alone is the weight file (a keyword of its own).
int classWeightOption(char* arg, char* next) {
  // Returns 0 for an argument that is not a class weight and 2 once label and factor are both
  // used. "-w2 0.5" stores the pair (2, 0.5); "-w" alone, or "-w" followed by text that does not
  // begin with a number, gives 0.
  if ((arg[1] != 'w' && arg[1] != 'W') || arg[2] == '\0') return 0;
  char* end = nullptr;
  const double label = std::strtod(arg + 2, &end);
  if (end == arg + 2) return 0;
  if (*end != '\0' || !std::isfinite(label))
    tarnFail(stderr, 1,
             formatText("svmtarn: bad class label in %s: -w<label> <factor> takes a number\n", arg), false);
  char* factorEnd = nullptr;
  // The conditions below are tested from left to right, so `factorEnd` is looked at only when a
  // next argument exists. A factor of 0 is accepted, a negative one is not.
  const double factor = next ? std::strtod(next, &factorEnd) : NAN;
  if (!next || factorEnd == next || *factorEnd != '\0' || !std::isfinite(factor) || factor < 0.0) {
    tarnFail(stderr, 1,
             formatText("svmtarn: bad value for %s: \"%s\" (a factor >= 0 on the penalty of class %g)\n", arg,
                        next ? next : "", label),
             false);
  }
  params.classWeights.emplace_back(label, factor);
  return 2;
}

// -sl, -sld and -st: the data file's format. One run reads one format, so a
// second, different one is refused rather than left to override the first.
char* formatOption(OptionInfo* oi, Keyword* kw, char* value) {
  // Giving the same format twice passes, since only a different name is refused.
  if (!params.formatOption.empty() && params.formatOption != kw->name) {
    tarnFail(stderr, 1,
             formatText("%s: -%s and -%s name two formats of the data file: give one of -sl, -sld and -st "
                        "(none for the binary pair)\n",
                        oi->programName, params.formatOption.c_str(), kw->name),
             false);
  }
  params.formatOption = kw->name;
  return IK_val(oi, kw, value);
}

// Sorted by name in ascending byte order: the lookup relies on it.
Keyword keywds[] = {
    {"b", IR_val, &probabilityRange,
     "Probability estimates: 1 fits them in training (internal 5-fold cross-validation) and writes the "
     "probability of every class in test mode (default 0)"},
    {"c", DR_val, &penaltyRange, "Loss penalty C > 0 (default 1)"},
    {"cneg", DR_val, &negativeFactorRange, "Factor on the loss penalty of negative labels (default 1)"},
    {"convert", IK1_val, &params.convertMode, "Convert the input data file into SVM-TARN binary format"},
    {"cv", C_val, &params.cvText, "K-fold cross-validation of the training file (K >= 2); writes no model"},
    {"d", C_val, &params.degreeText, "Polynomial kernel degree d, an integer from 1 to 20 (default 2)"},
    {"e", DR_val, &toleranceRange, "Tolerance for terminating the optimization (default 0.001)"},
    {"g", C_val, &params.gammaText,
     "Kernel gamma > 0: RBF exp(-g |x-y|^2), polynomial (g x.y + 1)^d (default 1)"},
    {"it", IR_val, &iterationRange,
     "Maximum number of IPM iterations (default 100; -k: train on 4^-k of the points)"},
    {"m", IR_val, &rankRange,
     "Largest rank of the kernel approximation (default 255; with -sized: the feature count)"},
    {"n", IR_val, &samplesRange, "Number of data samples to use from training file (default all)"},
    {"o", C_val, &params.modelFile, "Filename for model (default <data file>.model)"},
    {"omp", C_val, &params.ompThreads, "Number of OMP threads (default OMP_NUM_THREADS, else every core)"},
    {"p", C_val, &params.epsilonText,
     "Epsilon of regression (-s 3): errors within it cost nothing, a number >= 0 (default 0.1)"},
    {"piv", C_val, &params.pivotText,
     "Kernel basis pivots: 0 = largest remaining diagonal (default), 1 = drawn in proportion to it"},
    {"q", IK1_val, &params.quiet, "Quiet: print only warnings and failures"},
    {"s", C_val, &params.svmTypeText,
     "Problem: 0 = classification (default), 3 = epsilon-regression (labels are real targets)"},
    {"seed", C_val, &params.seedText,
     "Seed of the random pivots of -piv 1 (default 1) and of the folds of -cv, an integer >= 0"},
    {"sized", IK1_val, &params.sized, "Use -n and -m to set the data size, rather than read from file"},
    {"sl", formatOption, &inputFormatInfoSVMlight, "Input file is in SVMlight / LibSVM format"},
    {"sld", formatOption, &inputFormatInfoSVMlightDense,
     "Input file is in SVMlight format but guaranteed to be dense"},
    {"st", formatOption, &inputFormatInfoSVMTorch, "Input file is in SVMTorch format"},
    {"t", IR_val, &kernelTypeRange, "Kernel type: 0=linear (default), 1=polynomial, 2=RBF, 3=linear approx"},
    {"test", IK1_val, &params.testMode, "Test the data file based on the model"},
    {"tl", C_val, &params.labelFile, "Filename to write the predicted labels of the test file, one per line"},
    {"to", C_val, &params.predictionFile, "Filename to write predictions of test file"},
    {"tr", C_val, &params.traceText,
     "Stop the kernel basis once its remaining trace ratio is at most tr (0 < tr < 1; capped by -m)"},
    {"w", C_val, &params.weightFile,
     "Weight file: one weight >= 0 a line for each training point (its penalty is C times it); "
     "-w<label> <f> multiplies the penalty of class <label> by f"},
};
constexpr int keywdsCount = sizeof keywds / sizeof keywds[0];
// Adding or removing a keyword means changing this number as well.
static_assert(keywdsCount == 28);

// Worked examples under the usage line.
const char* const usageExamples[] = {
    "\nExamples:",
    "  svmtarn -sl -t 2 -g 0.05 -c 10 train.txt          RBF kernel exp(-0.05 |x-y|^2), C = 10",
    "  svmtarn -sl -t 2 -g 0.5 -c 10 iris.txt            any labels; more than two classes: one versus the "
    "rest",
    "  svmtarn -sl -test -o iris.txt.model -tl out iris.txt   per-class report, predicted labels in out",
    "  svmtarn -sl -t 2 -c 10 -g 0.1 -cv 5 train.txt     5-fold cross-validation accuracy for this C and g",
    "  svmtarn -sl -t 2 -g 0.05 -m 1000 -piv 1 train.txt  basis pivots drawn in proportion to the remaining "
    "diagonal",
    "  svmtarn -sl -s 3 -p 0.1 -t 2 -c 10 data.txt       epsilon-regression: predicts real values",
    nullptr,
};

OptionInfo Oinfo = {
    "svmtarn",
    "<training data file>",
    "TARN SVM Solver",
    "Support Vector Machine training and test software, based on the TARN interior point solver.\n"
    "It is based on a separable QP reformulation of the standard L1 SVM binary classification problem.\n"
    "Method: the weight vector is a variable of its own, so a primal-dual interior point method can "
    "factorise the block-structured system in time linear in the number of points; more than two classes "
    "train one versus the rest, one such binary problem per class; epsilon-regression (-s 3) solves the "
    "same form with two columns per point.\n",
    keywds,
    keywdsCount,
    "0.50",
    2009,
    7,
    16,
    usageExamples,
    nullptr,
    0,
    " ",
    "svmtarn: -v prints the version; cross-validation is -cv K",
};

}  // namespace

// Call this after the completing steps: completeRunParams sets the sample fraction, and
// completeKernelOptions sets the problem type that decides whether labels are read as real
// targets.
ReadSettings readSettingsOf(const RunParams& p) {
  ReadSettings s;
  s.inputFormat = p.inputFormat;
  s.maxSamples = p.maxSamples;
  s.sized = p.sized;
  s.numFeatures = p.numFeatures;
  s.sampleFraction = p.sampleFraction;
  s.realLabels = p.svmType == kSvmEpsilonRegression;
  return s;
}

// Copies everything training and cross-validation need. The penalty must already be final here, as
// sub-sampling raises it in completeRunParams.
TrainRun trainSettingsOf(const RunParams& p) {
  TrainRun run;
  run.read = readSettingsOf(p);
  TrainSettings& s = run.train;
  s.kernel.kernelType = p.kernelType;
  s.kernel.kernelParam = p.kernelParam;
  s.kernel.kernelDegree = p.kernelDegree;
  s.maxRank = p.numFeatures;
  s.penalty = p.penalty;
  s.negativeFactor = p.negativeFactor;
  s.wBound = p.wBound;
  s.tolerance = p.tolerance;
  s.maxIterations = p.maxIterations;
  s.traceRatio = p.traceRatio;
  s.cvFolds = p.cvFolds;
  s.pivotRule = p.pivotRule;
  s.pivotSeed = p.pivotSeed;
  // -seed fixes the folds as well; without it they are the library's default.
  if (!p.seedText.empty()) s.cvSeed = p.pivotSeed;
  s.solverOptions = p.solverOptions;
  s.classWeights = p.classWeights;
  s.probability = p.probability == 1;
  s.svmType = p.svmType;
  s.epsilon = p.epsilon;
  run.modelFile = p.modelFile;
  run.weightFile = p.weightFile;
  // SVMTARN_KEEP_DIAG=1 writes the kernel-diagonal work file and keeps it.
  const char* keep = std::getenv("SVMTARN_KEEP_DIAG");
  // Unset, empty and "0" leave the file off; any other text turns it on.
  run.keepWorkFile = keep && *keep && std::string(keep) != "0";
  return run;
}

TestSettings testSettingsOf(const RunParams& p) {
  TestSettings s;
  s.read = readSettingsOf(p);
  s.modelFile = p.modelFile;
  s.predictionFile = p.predictionFile;
  s.labelFile = p.labelFile;
  s.probability = p.probability == 1;
  s.penalty = p.penalty;
  s.negativeFactor = p.negativeFactor;
  return s;
}

// Returns the data file's name, or null if there is none. The parser advances the caller's argv,
// and svmtarnMain afterwards takes argv + 1 as the arguments that follow the data file.
char* parseCommandLine(char*** argv) {
  Oinfo.options = keywds;
  Oinfo.optionCount = keywdsCount;
  Oinfo.separator = " ";
  Oinfo.attachedOption = classWeightOption;
  return getstub(argv, &Oinfo);
}

// Run this once per parse: with a negative iteration limit it divides the penalty in place.
void completeRunParams(const char* dataFile) {
  // Without -o, "train.txt" gives "train.txt.model", in test mode as well, so a test finds the
  // model only if it names the same data file or gives -o.
  if (params.modelFile.empty()) params.modelFile = std::string(dataFile) + ".model";
  // The option file tunes the solver, so only training reads it; its limit
  // and tolerance count where the command line gives none.
  params.solverOptions.clear();
  // Cross-validation counts as training here, so it reads the option file too.
  const bool training = params.testMode != 1 && params.convertMode != 1;
  for (const SolverOption& o : training ? readOptionFile(kOptionFile) : std::vector<SolverOption>()) {
    if ((o.first == "ITER_LIMIT" && params.iterationsGiven) ||
        (o.first == "CONV_TOL" && params.toleranceGiven))
      continue;
    // Options are kept in file order; only an iteration limit or tolerance that the command line
    // also gives has been dropped.
    params.solverOptions.push_back(o);
  }
  setRunThreads(threadCountOf(params.ompThreads));
  // "-it -2" gives s = 4^-2 = 0.0625: one point in 16 is used and a penalty of 1 becomes 16. The
  // limit is then set to 0 so that the negative code does not travel on as an iteration count.
  if (params.maxIterations < 0) {
    // Sub-sampling: a fraction 4^it of the points with the penalty raised to match.
    double s = std::pow(4.0, params.maxIterations);
    params.sampleFraction = s;
    params.penalty /= s;
    params.maxIterations = 0;
  }
}

namespace {

// A positive thread count from `text`, or 0.
int positiveCount(const char* text) {
  // Null and empty text count as no value, so the result of getenv can be passed in directly.
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // Trailing text spoils the value: "4,2" yields 0, as do "0" and anything above 4096.
  if (*end != '\0' || errno == ERANGE || v < 1 || v > 4096) return 0;
  return static_cast<int>(v);
}

// Whether the argument `arg` is the option `name`, with or without its value.
bool namesOption(const char* arg, const char* name) {
  // The name must be followed by the end of the argument, "=" or a blank. For "it" this accepts
  // "-it", "-IT" and "-it=50" but not "-item", and "-e" is not confused with a longer option.
  const size_t n = std::strlen(name);
  if (arg[0] != '-' || strncasecmp(arg + 1, name, n) != 0) return false;
  const unsigned char next = static_cast<unsigned char>(arg[1 + n]);
  return next == 0 || next == '=' || next <= 32;
}

// Callers store the converted value right after their check, so they depend on this function not
// returning.
[[noreturn]] void badValue(const char* option, const std::string& text, const char* rule) {
  tarnFail(stderr, 1, formatText("svmtarn: bad value for -%s: \"%s\" (%s)\n", option, text.c_str(), rule),
           false);
}

// The whole word as a number, or false.
bool wholeDouble(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the text, so "0.5x" fails. strtod also accepts "inf" and
  // "nan", which is why callers add a test for finite values or a range.
  return !text.empty() && end == text.c_str() + text.size();
}

// Leaves `value` untouched on failure. errno is cleared first because strtol sets it on overflow
// but does not reset it on success.
bool wholeInt(const std::string& text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The number is read as a long and compared with the limits of int, so 3000000000 is refused
  // instead of being cut to fit.
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
    return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

// The first usable source wins: -omp, OMP_NUM_THREADS, OPENBLAS_NUM_THREADS, then the number of
// processors online. A bad -omp ends the run, while a bad environment value only passes the choice
// to the next source.
int threadCountOf(const std::string& text) {
  if (!text.empty()) {
    const int n = positiveCount(text.c_str());
    if (n == 0)
      tarnFail(stderr, 1,
               "svmtarn: bad value for -omp: \"" + text + "\" (a positive number of threads, at most 4096)\n",
               false);
    return n;
  }
  int n = positiveCount(std::getenv("OMP_NUM_THREADS"));
  if (n == 0) n = positiveCount(std::getenv("OPENBLAS_NUM_THREADS"));
  if (n == 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // sysconf returns -1 when it cannot tell, which becomes one thread.
  return n < 1 ? 1 : n;
}

// Converts the options kept as text and checks each against its range. Empty text leaves the
// numeric member as it was, so the defaults survive for options not given.
void completeKernelOptions(RunParams& p) {
  if (!p.gammaText.empty()) {
    double g = 0.0;
    if (!wholeDouble(p.gammaText, &g) || !std::isfinite(g) || !(g > 0.0))
      badValue("g", p.gammaText, "the kernel gamma must be a finite number above 0");
    p.kernelParam = g;
  }
  if (!p.degreeText.empty()) {
    int d = 0;
    // wholeInt comes first in the condition because `d` holds a converted number only if it
    // succeeds; the other integer options follow the same pattern.
    if (!wholeInt(p.degreeText, &d) || d < 1 || d > 20)
      badValue("d", p.degreeText, "the polynomial degree must be an integer from 1 to 20");
    p.kernelDegree = d;
  }
  if (!p.cvText.empty()) {
    int k = 0;
    if (!wholeInt(p.cvText, &k) || k < 2)
      badValue("cv", p.cvText, "the number of folds must be an integer of at least 2");
    p.cvFolds = k;
  }
  if (!p.traceText.empty()) {
    double t = 0.0;
    // A "nan" fails both comparisons, and "inf" fails the upper one, so the negated range refuses
    // them without a separate finiteness test.
    if (!wholeDouble(p.traceText, &t) || !(t > 0.0 && t < 1.0))
      badValue("tr", p.traceText, "the remaining trace ratio must be a number above 0 and below 1");
    p.traceRatio = t;
  }
  if (!p.pivotText.empty()) {
    int rule = 0;
    if (!wholeInt(p.pivotText, &rule) || rule < 0 || rule > 1)
      badValue("piv", p.pivotText, "the pivot rule must be 0 or 1");
    p.pivotRule = rule;
  }
  if (!p.seedText.empty()) {
    const std::string& t = p.seedText;
    char* end = nullptr;
    errno = 0;
    const unsigned long long seed = std::strtoull(t.c_str(), &end, 10);
    // The first character must be a digit because strtoull skips blanks and accepts a sign: "-1"
    // would otherwise become 18446744073709551615. ERANGE catches numbers beyond that maximum.
    if (t.empty() || t[0] < '0' || t[0] > '9' || end != t.c_str() + t.size() || errno == ERANGE)
      badValue("seed", t, "the seed must be an integer from 0 to 18446744073709551615");
    p.pivotSeed = seed;
  }
  if (!p.svmTypeText.empty()) {
    int type = 0;
    if (!wholeInt(p.svmTypeText, &type) || (type != kSvmClassification && type != kSvmEpsilonRegression))
      badValue("s", p.svmTypeText, "the problem must be 0 (classification) or 3 (epsilon-regression)");
    p.svmType = type;
  }
  if (!p.epsilonText.empty()) {
    double e = 0.0;
    // Zero is allowed here, unlike for gamma: it means that no error is free of cost.
    if (!wholeDouble(p.epsilonText, &e) || !std::isfinite(e) || !(e >= 0.0))
      badValue("p", p.epsilonText, "the epsilon of regression must be a finite number of at least 0");
    p.epsilon = e;
  }
}

// Runs before completeRunParams, so a message shows the penalty as the user typed it and not the
// one raised for sub-sampling. `after` is a null-terminated list of the arguments behind the data
// file, or null.
void checkRunParams(const RunParams& p, const char* dataFile, char* const* after) {
  if (after && after[0]) {
    std::fprintf(stderr,
                 "svmtarn: unexpected argument \"%s\" after the data file %s: options go before the data "
                 "file, and only one data file is read\n",
                 after[0], dataFile);
    usage(&Oinfo, 1);
  }
  auto positive = [](const char* option, double v, const char* what) {
    // The comparison is written so that NaN and infinity are refused along with 0 and negative
    // numbers.
    if (!(std::isfinite(v) && v > 0.0)) {
      tarnFail(stderr, 1,
               formatText("svmtarn: bad value for -%s: \"%g\" (%s must be a finite number above 0)\n", option,
                          v, what),
               false);
    }
  };
  positive("c", p.penalty, "the loss penalty");
  positive("cneg", p.negativeFactor, "the factor on the penalty of negative labels");
  positive("e", p.tolerance, "the tolerance");
  const bool training = p.testMode != 1 && p.convertMode != 1;
  // Test and conversion runs skip this check; cross-validation does not.
  if (training && (p.kernelType < 0 || p.kernelType > 3))
    tarnFail(stderr, 1, formatText("Unknown kernel type %d (use 0-3)\n", p.kernelType), false);
}

// Expects argv to end with a null pointer, as the scan below stops there. The argument count is
// not used.
int svmtarnMain(int, char** argv) {
  // A second run in the same process starts from the defaults as well.
  params = RunParams{};
  // Which of -it and -e the command line gives, in any of the spellings the
  // parser takes ("-it", "-IT", "-it=50").
  for (char** a = argv + 1; *a; ++a) {
    // This scan has to come before the parse, which moves argv. The flags it sets make
    // completeRunParams prefer the command line to the option file.
    if (namesOption(*a, "it")) params.iterationsGiven = true;
    if (namesOption(*a, "e")) params.toleranceGiven = true;
  }
  // Quiet may still be set from an earlier run in this process, so it is lifted for the parse and
  // then set from this run's -q.
  setProgramLogQuiet(false);
  char* dataFile = parseCommandLine(&argv);
  setProgramLogQuiet(params.quiet == 1);
  if (!dataFile) {
    logText(LogLevel::Error,
            "svmtarn: no data file: name it after the options (svmtarn [options] <training data file>)\nNo "
            "stub!\n");
    usage(&Oinfo, 1);
  }
  checkRunParams(params, dataFile, argv + 1);
  completeRunParams(dataFile);
  completeKernelOptions(params);
  // Over several processes only training is split; the other modes run on
  // the first process alone while the others wait for it to end.
  const bool training = params.testMode != 1 && params.convertMode != 1 && params.cvFolds < 2;
  // Unlike in completeRunParams, cross-validation does not count as training here, so processes of
  // a rank above 0 leave at once with status 0.
  if (!training) {
    if (commRank() > 0) return 0;
    commRunAlone();
  }
  // If several modes are given, testing wins over conversion, and conversion over
  // cross-validation.
  if (params.testMode == 1)
    testData(dataFile, testSettingsOf(params));
  else if (params.convertMode == 1)
    convertData(dataFile, readSettingsOf(params));
  else if (params.cvFolds >= 2)
    crossValidateData(dataFile, trainSettingsOf(params));
  else
    trainData(dataFile, trainSettingsOf(params));
  params.modelFile.clear();
  return 0;
}

}  // namespace svmtarn
