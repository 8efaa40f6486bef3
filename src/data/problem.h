// A data file read into a Problem (svmtarn/records.h) that owns its arrays.
#pragma once

#include "data/readfile.h"
#include "svmtarn/records.h"

namespace svmtarn {

// Reads `filename` as `settings` say (over several processes with
// settings.splitPoints, this process's range of the points) into dense rows.
// The problem owns the data; its source is `filename` and its firstLine the
// line of the file's first point.
Problem readProblem(const char* filename, const ReadSettings& settings);

// A problem over the data set's arrays (dense), keeping the data set alive.
Problem problemOf(std::shared_ptr<DataSet> data, const char* source, long firstLine);

}  // namespace svmtarn
