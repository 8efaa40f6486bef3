// The program's start on the BLAS kernels the processor can run.
#pragma once

namespace svmtarn {

// Called first in main, before anything is read or written: when the user
// has not chosen the kernels (OPENBLAS_CORETYPE) and the BLAS fell back to
// kernels older than the processor (betterBlasCore), sets OPENBLAS_CORETYPE
// and starts the program again with the same arguments (the BLAS reads its
// choice only when it is loaded). Returns when there is nothing to do or the
// restart fails.
void restartForBlasKernels(char** argv);

}  // namespace svmtarn
