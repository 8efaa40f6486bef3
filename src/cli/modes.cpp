#include "cli/modes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cvlog.h"
#include "cli/stdlog.h"
#include "data/modelfile.h"
#include "data/problem.h"
#include "data/weights.h"
#include "svm/testdata.h"
#include "svmtarn/svmtarn.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/samefile.h"
#include "util/tarntime.h"

namespace svmtarn {

namespace {

// The points' weights from the run's weight file into `store`, borrowed by
// the problem (over several processes, this process's range of them). With
// -n the file may hold weights for points past those read.
void attachWeights(const TrainRun& run, Problem* problem, std::vector<double>* store) {
  if (run.weightFile.empty()) return;
  if (run.read.sampleFraction < 1.0) {
    tarnFail(stderr, 1,
             "svmtarn: a weight file (-w) goes with all the points of the data file, not with sub-sampling "
             "(-it below 0)\n",
             false);
  }
  const long first = commSplit() ? commExclusiveSum(static_cast<long>(problem->n)) : 0;
  const long total = commSplit() ? commSum(static_cast<long>(problem->n)) : problem->n;
  const bool limited = run.read.maxSamples < 2147483647;
  std::vector<double> all = readWeightFile(run.weightFile.c_str(), total, limited);
  store->assign(all.begin() + first, all.begin() + first + problem->n);
  problem->weights = store->data();
}

}  // namespace

void trainData(const char* dataFile, const TrainRun& run) {
  // Over several processes each reads and trains on its own range of the points.
  ReadSettings read = run.read;
  read.splitPoints = commSplit();
  const double t0 = tarntime();
  const std::string filename = createFileName(dataFile, 0, read.inputFormat);
  const std::string modelFile = run.modelFile.empty() ? std::string(dataFile) + ".model" : run.modelFile;
  // The model must not replace the data it is trained on: refused before reading.
  for (const std::string& input : inputFilesOf(filename.c_str(), read.inputFormat))
    refuseSameFile(modelFile, "model file", input, "data file");
  Problem problem = readProblem(filename.c_str(), read);
  std::vector<double> weights;
  attachWeights(run, &problem, &weights);

  TrainSettings settings = run.train;
  if (run.keepWorkFile && settings.kernel.kernelType != 0) settings.workFile = diagFileName(filename.c_str());
  TrainResult result = train(problem, settings, programLog());
  result.model.dataFile = dataFile;
  // Reading: the data file, the feature rows and the checks of the data.
  const double wall = tarntime() - t0;

  // Over several processes the first one writes the model.
  const ModelFileNotes notes{settings.penalty, settings.tolerance, settings.wBound};
  const int written = commRank() == 0 ? writeModelFile(&result.model, modelFile, notes) : 0;
  logInfo("Timings:\tSetting basis: %g\tReading data: %g\tTraining: %g\t Wall-clock: %g\tThreads: %d",
          result.basisSeconds, wall - result.basisSeconds - result.solveSeconds, result.solveSeconds, wall,
          result.threads);
  // Over several processes: their number, the first one's time in collective
  // operations and how many it made.
  if (commSplit()) {
    logInfo("\tProcesses: %d\tCommunication: %g\tCollectives: %ld", commSize(), commSeconds(), commCalls());
  }
  logInfo("\n");
  if (written < 0) throw TarnError(-1, "model file not written");
  if (!result.optimal()) throw TarnError(kTrainNotOptimal, "model not optimal", false);
}

double crossValidateData(const char* dataFile, const TrainRun& run) {
  const std::string filename = createFileName(dataFile, 0, run.read.inputFormat);
  Problem problem = readProblem(filename.c_str(), run.read);
  std::vector<double> weights;
  attachWeights(run, &problem, &weights);
  return crossValidate(problem, run.train, crossValidationLog(programLog())).overall;
}

}  // namespace svmtarn
