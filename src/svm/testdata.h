// Test mode.
#pragma once

// Applies the model file of the run parameters to the data file `dataFile`
// and reports the results; failures end the process.
void testData(const char* dataFile);
