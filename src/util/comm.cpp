#include "util/comm.h"

#ifdef SVMTARN_MPI
#include <mpi.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#endif

namespace svmtarn {

#ifdef SVMTARN_MPI

namespace {
double waited = 0.0;  // seconds spent in the collective operations
long calls = 0;       // collective operations made
bool alone = false;   // commRunAlone: this process works as a group of one

// Adds the time from its creation to its end to `waited` and counts the call.
struct Waiting {
  double start = MPI_Wtime();
  ~Waiting() {
    waited += MPI_Wtime() - start;
    ++calls;
  }
};

// True once commInit started the group and until commFinish ends it.
bool active() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  if (!started) return false;
  MPI_Finalized(&finished);
  return !finished;
}
}  // namespace

void commInit(int* argc, char*** argv) {
  // Started by a launcher (mpirun, mpiexec): join its process group. A
  // program started on its own is one process and stays out of MPI, so it
  // runs exactly as a build without MPI (and starts as fast).
  const bool launched = std::getenv("OMPI_COMM_WORLD_SIZE") || std::getenv("PMIX_RANK") ||
                        std::getenv("PMI_SIZE") || std::getenv("PMI_RANK");
  if (!launched) return;
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
}

void commFinish() {
  if (active()) MPI_Finalize();
}

namespace {
// Processes of the launcher's group (commRunAlone does not change it).
int groupSize() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}
}  // namespace

void commAbort(int status) {
  if (!active() || groupSize() <= 1) return;
  std::fflush(nullptr);
  MPI_Abort(MPI_COMM_WORLD, status & 255);
}

int commRank() {
  if (!active()) return 0;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int commSize() {
  if (!active() || alone) return 1;
  return groupSize();
}

void commRunAlone() { alone = true; }

double commSeconds() { return waited; }
long commCalls() { return calls; }

void commSum(double* values, int n) {
  if (commSize() <= 1 || n <= 0) return;
  Waiting w;
  MPI_Allreduce(MPI_IN_PLACE, values, n, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

void commSum(long* values, int n) {
  if (commSize() <= 1 || n <= 0) return;
  Waiting w;
  MPI_Allreduce(MPI_IN_PLACE, values, n, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
}

double commMin(double v) {
  if (commSize() <= 1) return v;
  Waiting w;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
  return v;
}

double commMax(double v) {
  if (commSize() <= 1) return v;
  Waiting w;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

long commMax(long v) {
  if (commSize() <= 1) return v;
  Waiting w;
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_LONG, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

std::pair<double, long> commMaxLoc(double value, long position) {
  if (commSize() <= 1) return {value, position};
  // MPI_MAXLOC keeps the smaller index among equal values.
  // (a double and an int, the layout of MPI_DOUBLE_INT; positions are point indices).
  struct {
    double value;
    int position;
  } in{value, static_cast<int>(position)}, out{value, static_cast<int>(position)};
  Waiting w;
  MPI_Allreduce(&in, &out, 1, MPI_DOUBLE_INT, MPI_MAXLOC, MPI_COMM_WORLD);
  return {out.value, out.position};
}

long commExclusiveSum(long v) {
  if (commSize() <= 1) return 0;
  long below = 0;
  Waiting w;
  MPI_Exscan(&v, &below, 1, MPI_LONG, MPI_SUM, MPI_COMM_WORLD);
  return commRank() == 0 ? 0 : below;
}

void commBroadcast(void* data, size_t bytes, int root) {
  if (commSize() <= 1 || bytes == 0) return;
  Waiting w;
  auto* p = static_cast<char*>(data);
  while (bytes > 0) {
    const int piece = bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    MPI_Bcast(p, piece, MPI_BYTE, root, MPI_COMM_WORLD);
    p += piece;
    bytes -= static_cast<size_t>(piece);
  }
}

std::vector<double> commGather(const std::vector<double>& values) {
  const int size = commSize();
  if (size <= 1) return values;
  Waiting w;
  int count = static_cast<int>(values.size());
  std::vector<int> counts(size), starts(size);
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int k = 0; k < size; ++k) {
    starts[k] = total;
    total += counts[k];
  }
  std::vector<double> all(static_cast<size_t>(total));
  MPI_Allgatherv(values.data(), count, MPI_DOUBLE, all.data(), counts.data(), starts.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  return all;
}

#else

void commInit(int*, char***) {}
void commFinish() {}
void commAbort(int) {}
int commRank() { return 0; }
int commSize() { return 1; }
void commRunAlone() {}
void commSum(double*, int) {}
void commSum(long*, int) {}
double commMin(double v) { return v; }
double commMax(double v) { return v; }
long commMax(long v) { return v; }
std::pair<double, long> commMaxLoc(double value, long position) { return {value, position}; }
long commExclusiveSum(long) { return 0; }
void commBroadcast(void*, size_t, int) {}
std::vector<double> commGather(const std::vector<double>& values) { return values; }
double commSeconds() { return 0.0; }
long commCalls() { return 0; }

#endif

}  // namespace svmtarn
