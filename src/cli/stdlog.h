// The program's log: the library's lines on the process's standard streams.
#pragma once

#include "svmtarn/log.h"

namespace svmtarn {

// Info lines to standard output; Message lines (a failure's plain message)
// to standard output and standard error; Warning, Error and Progress lines to
// standard error, standard output flushed before and standard error after
// each, so that a terminal shows them in order.
Log standardStreamsLog();

// The program's log (standardStreamsLog), installed as the process log by
// main. It takes Progress lines (on standard error) when standard error is a
// terminal.
const Log& programLog();

// Quiet (-q): programLog() drops Info and Progress lines (the solver's log,
// results) and prints only failures and warnings; false lets them through.
void setProgramLogQuiet(bool quiet);

}  // namespace svmtarn
