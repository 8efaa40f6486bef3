// Time of one symmetric rank-k update C := C - W Wᵀ of an h x n block of
// doubles (column-major, the shape of the Schur complement accumulation of a
// training with n points and h = rank + 1 linking rows), with the given BLAS
// thread count: the floor one solver iteration is compared with.
//
//   dsyrk_bench <n> <h> <threads> [repeats]
//
// Prints the median seconds of `repeats` updates (default 5).
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <n> <h> <threads> [repeats]\n", argv[0]);
    return 1;
  }
  const long n = std::strtol(argv[1], nullptr, 10);
  const int h = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  const int threads = static_cast<int>(std::strtol(argv[3], nullptr, 10));
  const int repeats = argc > 4 ? static_cast<int>(std::strtol(argv[4], nullptr, 10)) : 5;
  if (n <= 0 || h <= 0 || threads <= 0 || repeats <= 0) {
    std::fprintf(stderr, "n, h, threads and repeats must be positive\n");
    return 1;
  }
  openblas_set_num_threads(threads);
  std::vector<double> W(static_cast<size_t>(n) * h), C(static_cast<size_t>(h) * h, 0.0);
  unsigned long long s = 7;
  for (double& v : W) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
  }
  std::vector<double> times;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, h, static_cast<int>(n), -1.0, W.data(), h, 1.0,
                C.data(), h);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.6f\n", times[times.size() / 2]);
  return 0;
}
