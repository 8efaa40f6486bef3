// Wall-clock timer: seconds with microsecond resolution. Only differences of
// two readings are meaningful.
#pragma once

namespace svmtarn {

double tarntime();

}  // namespace svmtarn
