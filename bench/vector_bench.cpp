// Block operations on a two-level tree vector of 10,000,000 components
// against a plain loop over one array of the same length.
//
// Run single-threaded BLAS for a like-for-like comparison:
//   OPENBLAS_NUM_THREADS=1 ./vector_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace {

// Times y += a·x and the inner product x·y, each once through the library's tree vectors and once
// as a plain loop over std::vector. Both versions start from the same lengths and fill values, and
// building the operands stays outside the timed loop.
constexpr int kSize = 10000000;
constexpr int kFirstBlock = 1000;  // a small block (features) and a large one (points)

// The sons split the root's range at kFirstBlock, giving leaves of 1,000 and 9,999,000 components.
Tree* TwoLevelTree() {
  Tree* root = NewTree(0, kSize, 2);
  root->sons[0] = NewTree(0, kFirstBlock, 0);
  root->sons[1] = NewTree(kFirstBlock, kSize, 0);
  LeavesAreLocalTree(root, nullptr);
  SetIndexTree(root);
  return root;
}

// Member order matters: the tree is built before the vectors that take it, and destroyed after
// them.
struct TreePair {
  TreePtr owned_T{TwoLevelTree()};
  VectorPtr owned_x{NewVector(owned_T.get(), "x")};
  VectorPtr owned_y{NewVector(owned_T.get(), "y")};
  Vector* x = owned_x.get();
  Vector* y = owned_y.get();
  TreePair() {
    SetVectorToDouble(x, 1.25);
    SetVectorToDouble(y, 0.5);
  }
};

void BM_daxpyVector(benchmark::State& state) {
  TreePair p;
  double a = 1e-9;
  for (auto _ : state) {
    daxpyVector(p.x, p.y, a);
    // Flipping the sign keeps y from drifting: its components go from 0.5 to about 0.5 + 1.25e-9
    // and back.
    a = -a;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * 3 * 8);
}

void BM_daxpyPlainLoop(benchmark::State& state) {
  std::vector<double> x(kSize, 1.25), y(kSize, 0.5);
  double a = 1e-9;
  for (auto _ : state) {
    double* ye = y.data();
    const double* xe = x.data();
    for (int i = 0; i < kSize; ++i) ye[i] += a * xe[i];
    a = -a;
    benchmark::ClobberMemory();
  }
  // Counts x read, y read and y written: 240,000,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * 3 * 8);
}

void BM_ddotVectorPar(benchmark::State& state) {
  TreePair p;
  for (auto _ : state) benchmark::DoNotOptimize(ddotVectorPar(p.x, p.y));
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * 2 * 8);
}

void BM_ddotPlainLoop(benchmark::State& state) {
  std::vector<double> x(kSize, 1.25), y(kSize, 0.5);
  for (auto _ : state) {
    const double* xe = x.data();
    const double* ye = y.data();
    double sum = 0.0;
    for (int i = 0; i < kSize; ++i) sum += xe[i] * ye[i];
    // Without a use of sum the compiler could drop the whole loop.
    benchmark::DoNotOptimize(sum);
  }
  // Two reads and no write, so 160,000,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{kSize} * 2 * 8);
}

}  // namespace

BENCHMARK(BM_daxpyVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_daxpyPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ddotVectorPar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ddotPlainLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
