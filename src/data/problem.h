// A data file read into a Problem (svmtarn/records.h) that owns its arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "data/readfile.h"
#include "svmtarn/records.h"

namespace svmtarn {

// Reads `filename` as `settings` say (over several processes with
// settings.splitPoints, this process's range of the points). Sparse text
// is read straight into compressed sparse rows and stays so when keepsSparse
// says so (over several processes for the points of all of them, so that
// every process keeps the same store); everything else becomes dense rows.
// The problem owns the data; its source is `filename` and its firstLine the
// line of the file's first point.
Problem readProblem(const char* filename, const ReadSettings& settings);

// The store of a sparse text file: sparse when fewer than a quarter of the
// values of the points x features are stored, or when the dense array would
// not fit in memory.
bool keepsSparse(long points, long features, long long stored);

// The first n sparse lines of `data` as compressed sparse rows (feature
// numbers from 0, ascending within a row); each line gives up its own arrays.
void sparseLinesToRows(DataSet* data, int n, std::vector<std::int64_t>* indptr,
                       std::vector<std::int32_t>* indices, std::vector<double>* values);

// A problem over the data set's arrays (dense), keeping the data set alive.
Problem problemOf(std::shared_ptr<DataSet> data, const char* source, long firstLine);

}  // namespace svmtarn
