// The processes of a run and their collective operations.
//
// A run started by mpirun on P processes (a build with -DSVMTARN_MPI=ON)
// splits the data points over the processes in contiguous ranges; the few
// values every process needs (sums over points, extremes, the chosen basis
// point) are combined here. Without MPI, or before commInit, there is one
// process and every operation is the identity.
//
// Every process must call a collective operation in the same order; a
// process that fails ends all of them (commAbort) instead of leaving the
// others waiting.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace svmtarn {

// Joins the process group of a launcher such as mpirun (MPI_Init, OpenMP
// regions making no MPI calls); a program started on its own stays one
// process without MPI. Called once, by main.
void commInit(int* argc, char*** argv);

// Ends the process group normally (MPI_Finalize); a no-op without one.
void commFinish();

// Ends every process of the group with `status` (MPI_Abort); returns only
// when there is no group (one process), so the caller exits normally.
void commAbort(int status);

// Rank of this process (0 .. size - 1) and the number of processes.
int commRank();
int commSize();

// From now on this process works alone (commSize() is 1, every operation the
// identity); the group still ends with it (commFinish, or commAbort on a
// failure). For the modes that run on the first process only.
void commRunAlone();

// True on several processes: per-point work is split and reduced.
inline bool commSplit() { return commSize() > 1; }

// Element-wise sums over the processes, in place (n values).
void commSum(double* values, int n);
void commSum(long* values, int n);
inline double commSum(double v) {
  commSum(&v, 1);
  return v;
}
inline long commSum(long v) {
  commSum(&v, 1);
  return v;
}

// Smallest and largest value over the processes.
double commMin(double v);
double commMax(double v);
long commMax(long v);

// The largest value over the processes with its position; among equal
// values the smallest position wins (so the result is the one a single
// pass in position order finds).
std::pair<double, long> commMaxLoc(double value, long position);

// Sum of the values of the processes below this one (0 on rank 0).
long commExclusiveSum(long v);

// Copies `bytes` bytes from process `root` to every process.
void commBroadcast(void* data, size_t bytes, int root);

// Every process's values, concatenated in rank order.
std::vector<double> commGather(const std::vector<double>& values);

// Seconds this process has spent in the collective operations so far
// (transfers and waiting for the other processes).
double commSeconds();
// The number of collective operations this process has made so far.
long commCalls();

// Splits `n` items over the processes in contiguous ranges: the first
// n % size processes hold one item more. Returns [first, first + count)
// of process `rank`.
inline std::pair<long, long> commRange(long n, int rank, int size) {
  const long base = n / size;
  const long extra = n % size;
  const long first = rank * base + (rank < extra ? rank : extra);
  return {first, base + (rank < extra ? 1 : 0)};
}

}  // namespace svmtarn
