#include "cli/main.h"

#include <cmath>
#include <cstdio>

#include "cli/options.h"
#include "cli/value.h"
#include "data/readfile.h"
#include "svm/testdata.h"
#include "svm/traindata.h"

RunParams params;

namespace {

IntSetting inputFormatInfoSVMlight = {kFormatSVMlight, &params.inputFormat};
IntSetting inputFormatInfoSVMlightDense = {kFormatSVMlightDense, &params.inputFormat};
IntSetting inputFormatInfoSVMTorch = {kFormatSVMTorch, &params.inputFormat};

// Sorted by name in ascending byte order: the lookup relies on it.
Keyword keywds[] = {
    {"c", D_val, &params.penalty, "Value for loss penalty parameter"},
    {"cneg", D_val, &params.negativeFactor,
     "Multiplication factor for loss penalty parameter on negative labels"},
    {"convert", IK1_val, &params.convertMode, "Convert the input data file into SVM-TARN binary format"},
    {"e", D_val, &params.tolerance, "Tolerance for terminating the optimization"},
    {"it", I_val, &params.maxIterations, "Maximum number of IPM iterations"},
    {"m", I_val, &params.numFeatures, "Number of features (use with -sized)"},
    {"n", I_val, &params.maxSamples, "Number of data samples to use from training file"},
    {"o", C_val, &params.modelFile, "Filename for model"},
    {"omp", C_val, &params.ompThreads, "Number of OMP threads"},
    {"sized", IK1_val, &params.sized, "Use -n and -m to set the data size, rather than read from file"},
    {"sl", IK_val, &inputFormatInfoSVMlight, "Input file is in SVMlight / LibSVM format"},
    {"sld", IK_val, &inputFormatInfoSVMlightDense,
     "Input file is in SVMlight format but guaranteed to be dense"},
    {"st", IK_val, &inputFormatInfoSVMTorch, "Input file is in SVMTorch format"},
    {"sv", IK1_val, &params.writeSupportVectors, "Write out the support vector dual variable values"},
    {"t", I_val, &params.kernelType, "Kernel type: 0=linear, 1=polynomial, 2=RBF, 3=linear approx"},
    {"test", IK1_val, &params.testMode, "Test the data file based on the model"},
    {"to", C_val, &params.predictionFile, "Filename to write predictions of test file"},
};
constexpr int keywdsCount = sizeof keywds / sizeof keywds[0];
static_assert(keywdsCount == 17);

OptionInfo Oinfo = {
    "svmtarn",
    "<training data file>",
    "TARN SVM Solver",
    "Support Vector Machine training and test software, based on the TARN interior point solver.\n"
    "It is based on a separable QP reformulation of the standard L1 SVM binary classification problem.\n"
    "Method: the weight vector is a variable of its own, so a primal-dual interior point method can "
    "factorise the block-structured system in time linear in the number of points.\n",
    keywds,
    keywdsCount,
    "0.50",
    2009,
    7,
    16,
    nullptr,
    nullptr,
    0,
    " ",
};

}  // namespace

ReadSettings readSettingsOf(const RunParams& p) {
  ReadSettings s;
  s.inputFormat = p.inputFormat;
  s.maxSamples = p.maxSamples;
  s.sized = p.sized;
  s.numFeatures = p.numFeatures;
  s.sampleFraction = p.sampleFraction;
  return s;
}

TrainSettings trainSettingsOf(const RunParams& p) {
  TrainSettings s;
  s.read = readSettingsOf(p);
  s.kernel.kernelType = p.kernelType;
  s.kernel.kernelParam = p.kernelParam;
  s.kernel.kernelDegree = p.kernelDegree;
  s.maxRank = p.numFeatures;
  s.penalty = p.penalty;
  s.negativeFactor = p.negativeFactor;
  s.wBound = p.wBound;
  s.tolerance = p.tolerance;
  s.maxIterations = p.maxIterations;
  s.modelFile = p.modelFile;
  return s;
}

TestSettings testSettingsOf(const RunParams& p) {
  TestSettings s;
  s.read = readSettingsOf(p);
  s.modelFile = p.modelFile;
  s.predictionFile = p.predictionFile;
  s.penalty = p.penalty;
  s.negativeFactor = p.negativeFactor;
  return s;
}

char* parseCommandLine(char*** argv) {
  Oinfo.options = keywds;
  Oinfo.optionCount = keywdsCount;
  Oinfo.separator = " ";
  return getstub(argv, &Oinfo);
}

void completeRunParams(const char* dataFile) {
  if (params.modelFile.empty()) params.modelFile = std::string(dataFile) + ".model";
  if (!params.ompThreads.empty()) std::puts("OMP not supported");
  if (params.maxIterations < 0) {
    // Sub-sampling: a fraction 4^it of the points with the penalty raised to match.
    double s = std::pow(4.0, params.maxIterations);
    params.sampleFraction = s;
    params.penalty /= s;
    params.maxIterations = 0;
  }
}

int svmtarnMain(int, char** argv) {
  // A second run in the same process starts from the defaults as well.
  params = RunParams{};
  char* dataFile = parseCommandLine(&argv);
  if (!dataFile) {
    std::fputs("No stub!\n", stderr);
    usage(&Oinfo, 1);
  }
  completeRunParams(dataFile);
  if (params.testMode == 1)
    testData(dataFile, testSettingsOf(params));
  else if (params.convertMode == 1)
    convertData(dataFile, readSettingsOf(params));
  else
    trainData(dataFile, trainSettingsOf(params));
  params.modelFile.clear();
  return 0;
}
