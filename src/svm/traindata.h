// Training mode.
#pragma once

// Trains on the data file `dataFile` and writes the model file; failures end the process.
void trainData(const char* dataFile);
