// The program's start on the BLAS kernels the processor can run, with the
// BLAS on one thread.
#pragma once

namespace svmtarn {

// Whether a BLAS that started `blasThreads` threads when it was loaded should
// be loaded again on one: the program runs it on one thread (its own threads
// split the large products), and the BLAS's other threads would only wait,
// spinning on a core each for a while after the start and after each call.
// A count the user gave the BLAS (OPENBLAS_NUM_THREADS, GOTO_NUM_THREADS)
// stands.
bool blasThreadsToSettle(int blasThreads, bool userSetBlasCount);

// Called first in main, before anything is read or written. When the user
// has not chosen the kernels (OPENBLAS_CORETYPE) and the BLAS fell back to
// kernels older than the processor (betterBlasCore), sets OPENBLAS_CORETYPE;
// when the BLAS started threads of its own (blasThreadsToSettle), sets
// GOTO_NUM_THREADS to 1 (a count the BLAS reads before OMP_NUM_THREADS, which
// the program reads for its own threads). Either way it then starts the
// program again with the same arguments (the BLAS reads both only when it is
// loaded). Returns when there is nothing to do or the restart fails.
void restartForBlas(char** argv);

}  // namespace svmtarn
