// Wall-clock timer: seconds with microsecond resolution. Only differences of
// two readings are meaningful.
#pragma once

double tarntime();
