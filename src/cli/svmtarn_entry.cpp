// Process entry: hands the argument vector to the driver.
#include "cli/main.h"

int main(int argc, char** argv) { return svmtarnMain(argc, argv); }
