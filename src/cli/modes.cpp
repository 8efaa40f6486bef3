#include "cli/modes.h"

#include <cstdio>
#include <string>

#include "cli/stdlog.h"
#include "data/modelfile.h"
#include "data/problem.h"
#include "svm/testdata.h"
#include "svmtarn/svmtarn.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/samefile.h"
#include "util/tarntime.h"

namespace svmtarn {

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
  const Problem problem = readProblem(filename.c_str(), read);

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
  const Problem problem = readProblem(filename.c_str(), run.read);
  return crossValidate(problem, run.train, programLog()).overall;
}

}  // namespace svmtarn
