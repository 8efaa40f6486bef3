// Program driver: parses the command line into the run parameters and runs
// one mode.
#pragma once

int svmtarnMain(int argc, char** argv);
