// Kernel basis and feature matrix against their matrix-product floor, for
// bench/basis_bench.sh (not a test).
//
//   basis_floor DATA RANK GAMMA PIV
//
// Reads the binary pair DATA.lab / DATA.dat, times the RBF kernel basis of
// rank RANK with pivot rule PIV (partialCholesky) and the feature matrix of
// all points (phiRows), then the two matrix products these are made of, on
// the same shapes:
//   kernel values   C (n x r) = X (n x m) S^T (r x m)       2 n r m flops
//   rank updates    C (n x 32) -= L (n x r) W (r x 32)      2 n r 32 flops
// The floor is the work of both divided by those rates: the basis is one
// kernel product and n r^2 flops of block updates, the feature matrix one
// kernel product and n r^2 flops of triangular solve. Prints one line on
// standard error (standard output has the library's own lines):
//   basis_s phi_s floor_s kernel_gflops update_gflops remaining
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "data/readfile.h"
#include "kernel/partchol.h"

using namespace svmtarn;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double bestOf3(F&& f) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const double t0 = now();
    f();
    const double s = now() - t0;
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: basis_floor DATA RANK GAMMA PIV\n");
    return 1;
  }
  const int r = std::atoi(argv[2]);
  KernelSettings settings;
  settings.kernelType = 2;
  settings.kernelParam = std::atof(argv[3]);
  PivotSettings pivot;
  pivot.rule = std::atoi(argv[4]);

  DataSet data;
  const std::string file = createFileName(argv[1], 0, kFormatSvmTarnBinary);
  if (readData(&data, file.c_str(), 0, ReadSettings{}) < 0) return 1;
  const int n = data.sizeData, m = data.sizeFeatures;
  KernelFunction kernel = nullptr;
  setKernels(settings, &kernel);
  std::vector<double> samples(static_cast<size_t>(r) * m), basis(static_cast<size_t>(r) * r), diag(n);
  std::vector<double> phi(static_cast<size_t>(n) * r);
  double remaining = 0.0;

  double t0 = now();
  const int steps = partialCholesky(n, m, data.data.data(), r, kernel, settings, samples.data(), basis.data(),
                                    diag.data(), &remaining, 0.0, pivot);
  const double basisSeconds = now() - t0;
  t0 = now();
  phiRows(n, m, data.data.data(), steps, samples.data(), basis.data(), kernel, settings, phi.data());
  const double phiSeconds = now() - t0;

  const int nb = 32;
  std::vector<double> w(static_cast<size_t>(r) * nb, 0.01), d(static_cast<size_t>(n) * nb, 0.0);
  const double kernelSeconds = bestOf3([&] {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, r, m, 1.0, data.data.data(), m, samples.data(), m,
                0.0, phi.data(), r);
  });
  const double updateSeconds = bestOf3([&] {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, nb, r, -1.0, phi.data(), n, w.data(), r, 1.0,
                d.data(), n);
  });
  const double kernelRate = 2.0 * n * r * m / kernelSeconds;
  const double updateRate = 2.0 * n * r * nb / updateSeconds;
  const double floor =
      2.0 * (2.0 * n * r * m) / kernelRate + 2.0 * (static_cast<double>(n) * r * r) / updateRate;
  std::fprintf(stderr, "%.3f %.3f %.3f %.2f %.2f %g\n", basisSeconds, phiSeconds, floor, kernelRate / 1e9,
               updateRate / 1e9, remaining);
  return 0;
}
