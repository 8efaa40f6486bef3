// The log of a cross-validation run on the command line: one summary line of
// the solves of each fold in place of their iteration logs.
#pragma once

#include "svmtarn/log.h"

namespace svmtarn {

// A log that passes to `out` what a cross-validation says, but for the lines
// of its solves (the solver's set-up, iteration log, stop and objectives),
// which become one line per fold before the fold's accuracy:
//
//   Fold 2 of 5: 3 solves optimal after 7 to 10 iterations (precision at most 6.15e-04)
//
// A line that repeats one of an earlier fold word for word (the option
// file's OPTION lines, the classes) is said once. Warnings, failures and
// progress lines pass unchanged.
Log crossValidationLog(const Log& out);

}  // namespace svmtarn
