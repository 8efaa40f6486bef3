// The weight file of a training run: the penalty factor of every point.
#pragma once

#include <vector>

namespace svmtarn {

// Reads `file`: one finite number of at least 0 a line, the weight of the
// point of the same rank in the data file (blank lines are skipped, as in the
// data files). Refuses (TarnError, status -1) a file that cannot be read, a
// value that is not such a number, and a count other than `points` (with
// `morePoints`, the data file holds points past those read: fewer than
// `points` is refused and the weights past them are not read), each with the
// file's name (and line).
std::vector<double> readWeightFile(const char* file, long points, bool morePoints = false);

}  // namespace svmtarn
