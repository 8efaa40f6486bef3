#include "kernel/partchol.h"

#include <cblas.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "cli/main.h"
#include "data/modelfile.h"
#include "data/readfile.h"
#include "ipm/parutil.h"

namespace {

template <class T>
void allocOrFail(std::vector<T>& v, size_t count, const char* name, int line) {
  try {
    v.assign(count, T{});
  } catch (const std::bad_alloc&) {
    tarnVariableFailure("partchol", line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure("partchol", line, name, 12);
  }
}

// First index with the largest value, by a strictly-greater comparison
// against a running maximum that starts at 0; point 0 when none is positive.
int firstLargest(int n, const double* d) {
  double best = 0.0;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    if (d[i] > best) {
      best = d[i];
      at = i;
    }
  }
  return at;
}

}  // namespace

double linearKernel(int m, const double* x, const double* y, double*) {
  return cblas_ddot(m, x, 1, y, 1);
}

double polynomialKernel(int m, const double* x, const double* y, double*) {
  return std::pow(cblas_ddot(m, x, 1, y, 1) + 1.0, params.kernelDegree);
}

double rbfKernel(int m, const double* x, const double* y, double* work) {
  for (int i = 0; i < m; ++i) work[i] = x[i] - y[i];
  return std::exp(-params.kernelParam * cblas_ddot(m, work, 1, work, 1));
}

void setKernels(KernelFunction* kernel) {
  switch (params.kernelType) {
    case 0:
    case 3:
      std::printf("Setting up linear kernel\n");
      *kernel = linearKernel;
      return;
    case 1:
      *kernel = polynomialKernel;
      return;
    case 2:
      *kernel = rbfKernel;
      return;
    default:
      tarnVariableFailure("partchol", __LINE__, "Unknown kernel", -3);
  }
}

//  L (n x r) holds one row per point and is built one column per step k:
//
//        col:  0 .. k-1 | k
//    pivot p   [ l_p^T  |  q ]      q = sqrt(d_p)
//    other i   [ l_i^T  | (K(x_i,x_p) - l_i . l_p) / q ]
//    in basis  [ l_i^T  |  0 ]
//
//  d_i = K(x_i,x_i) - |l_i|^2 is the remaining diagonal. L is kept by
//  columns (column k at L + k n) so that every pass of a step, the dgemv
//  included, runs through contiguous memory.
int partialCholesky(int n, int m, const double* x, int r, KernelFunction kernel,
                    double* samples, double* basis, double* diag, double* remainingRatio) {
  std::vector<double> L;
  std::vector<char> inBasis;
  std::vector<double> wrkKernel;
  const size_t nn = static_cast<size_t>(n);
  allocOrFail(L, nn * static_cast<size_t>(r), "L", __LINE__);
  allocOrFail(inBasis, nn, "diag", __LINE__);
  allocOrFail(wrkKernel, static_cast<size_t>(m) + 1, "wrkKernel", __LINE__);
  double* work = wrkKernel.data();

  double total = 0.0;
  double largest = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* xi = x + static_cast<size_t>(i) * m;
    diag[i] = kernel(m, xi, xi, work);
    total += diag[i];
    if (diag[i] > largest) largest = diag[i];
  }
  const double threshold = kBasisPivotTolerance * largest;
  int p = firstLargest(n, diag);
  double remaining = total;

  int steps = 0;
  for (int k = 0; k < r; ++k) {
    // A pivot at rounding level would divide by noise: stop the basis here.
    if (!(diag[p] > threshold)) break;
    inBasis[p] = 1;
    double* bk = basis + static_cast<size_t>(k) * r;
    for (int j = 0; j < k; ++j) bk[j] = L[static_cast<size_t>(j) * nn + p];
    const double q = std::sqrt(diag[p]);
    bk[k] = q;
    const double* xp = x + static_cast<size_t>(p) * m;
    for (int j = 0; j < m; ++j) samples[static_cast<size_t>(k) * m + j] = xp[j];

    double* Lk = L.data() + static_cast<size_t>(k) * nn;
    for (int i = 0; i < n; ++i) {
      if (!inBasis[i]) Lk[i] = kernel(m, x + static_cast<size_t>(i) * m, xp, work);
    }
    if (k > 0) cblas_dgemv(CblasColMajor, CblasNoTrans, n, k, -1.0, L.data(), n, bk, 1, 1.0, Lk, 1);
    const double invq = 1.0 / q;
    remaining = 0.0;
    for (int i = 0; i < n; ++i) {
      const double lik = inBasis[i] ? 0.0 : Lk[i] * invq;
      Lk[i] = lik;
      diag[i] -= lik * lik;
    }
    Lk[p] = q;
    diag[p] = 0.0;
    for (int i = 0; i < n; ++i) remaining += diag[i];
    p = firstLargest(n, diag);
    ++steps;
  }

  if (steps < r) {
    std::printf("Kernel matrix has no pivot above %g of its largest diagonal after %d of %d steps: rank lowered to %d\n",
                kBasisPivotTolerance, steps, r, steps);
  }
  *remainingRatio = total > 0.0 ? remaining / total : 0.0;
  std::printf("Partial Cholesky factorization complete: %g remaining\n", *remainingRatio);
  // The remaining diagonal is non-negative; rounding may leave tiny negatives.
  for (int i = 0; i < n; ++i) {
    if (diag[i] < 0.0) diag[i] = 0.0;
  }
  return steps;
}

void phiRows(int n, int m, const double* x, int r, const double* samples, const double* basis,
             KernelFunction kernel, double* phi) {
  if (n <= 0 || r <= 0) return;
  std::vector<double> wrkKernel;
  allocOrFail(wrkKernel, static_cast<size_t>(m) + 1, "wrkKernel", __LINE__);
  double* work = wrkKernel.data();
  for (int i = 0; i < n; ++i) {
    const double* xi = x + static_cast<size_t>(i) * m;
    double* row = phi + static_cast<size_t>(i) * r;
    for (int j = 0; j < r; ++j) row[j] = kernel(m, xi, samples + static_cast<size_t>(j) * m, work);
  }
  // phi * L^T = K(x, s)  =>  row i = L^{-1} k(x_i)
  cblas_dtrsm(CblasRowMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, n, r, 1.0, basis, r,
              phi, r);
}

// Dense rows of a data set: sparse input is converted first.
static void ensureDense(DataSet* dataset) {
  if (dataset->data.empty() && !dataset->sparseList.empty()) convertSparseToDense(dataset);
  TARN_CHECK(dataset->sizeData >= 0 &&
                 dataset->data.size() >= static_cast<size_t>(dataset->sizeData) *
                                             static_cast<size_t>(dataset->sizeFeatures),
             "dataset->data");
}

void determineBasis(DataSet* dataset, SvmModel* model, const char* filename) {
  TARN_CHECK(dataset, "dataset");
  TARN_CHECK(model, "model");
  ensureDense(dataset);
  const int n = dataset->sizeData;
  const int m = dataset->sizeFeatures;
  const int r = model->rank;
  TARN_CHECK(r >= 0 && r <= n, "model->rank <= dataset->sizeData");
  TARN_CHECK(model->sizeFeatures == m, "model->sizeFeatures == dataset->sizeFeatures");
  if (model->samples.size() != static_cast<size_t>(r) * m) {
    allocOrFail(model->samples, static_cast<size_t>(r) * m, "model->samples", __LINE__);
  }
  if (model->basis.size() != static_cast<size_t>(r) * r) {
    allocOrFail(model->basis, static_cast<size_t>(r) * r, "model->basis", __LINE__);
  }
  KernelFunction kernel = nullptr;
  setKernels(&kernel);

  std::vector<double> diag;
  allocOrFail(diag, static_cast<size_t>(n), "diag", __LINE__);
  double ratio = 0.0;
  const int steps = partialCholesky(n, m, dataset->data.data(), r, kernel, model->samples.data(),
                                    model->basis.data(), diag.data(), &ratio);
  if (steps < r) {
    // Keep the leading steps x steps factor, packed with its own row length.
    for (int i = 0; i < steps; ++i) {
      for (int j = 0; j < steps; ++j) {
        model->basis[static_cast<size_t>(i) * steps + j] = model->basis[static_cast<size_t>(i) * r + j];
      }
    }
    model->basis.resize(static_cast<size_t>(steps) * steps);
    model->samples.resize(static_cast<size_t>(steps) * m);
    model->rank = steps;
  }
  recordDiag(filename, diag.data(), n);
}

void initPhiMatrix(DataSet* dataset, PhiData* phiData, int r) {
  TARN_CHECK(dataset, "dataset");
  TARN_CHECK(phiData, "phiData");
  const int n = dataset->sizeData;
  TARN_CHECK(n >= 0 && r >= 0, "dataset->sizeData >= 0");
  TARN_CHECK(dataset->target.size() >= static_cast<size_t>(n), "dataset->target");
  phiData->size_n = n;
  phiData->size_r = r;
  phiData->labels = std::move(dataset->target);
  dataset->target.clear();
  phiData->labels.resize(static_cast<size_t>(n));
  allocOrFail(phiData->acoeff, static_cast<size_t>(n) * static_cast<size_t>(r), "phiData->acoeff",
              __LINE__);
}

void calcPhiMatrix(DataSet* dataset, PhiData* phiData, SvmModel* model) {
  TARN_CHECK(dataset && phiData && model, "dataset && phiData && model");
  ensureDense(dataset);
  const int n = phiData->size_n;
  const int r = phiData->size_r;
  const int m = dataset->sizeFeatures;
  TARN_CHECK(n <= dataset->sizeData, "phiData->size_n <= dataset->sizeData");
  TARN_CHECK(r == model->rank, "phiData->size_r == model->rank");
  TARN_CHECK(m == model->sizeFeatures, "dataset->sizeFeatures == model->sizeFeatures");
  TARN_CHECK(model->samples.size() >= static_cast<size_t>(r) * m, "model->samples");
  TARN_CHECK(model->basis.size() >= static_cast<size_t>(r) * r, "model->basis");
  TARN_CHECK(phiData->acoeff.size() >= static_cast<size_t>(n) * r, "phiData->acoeff");
  KernelFunction kernel = nullptr;
  setKernels(&kernel);
  phiRows(n, m, dataset->data.data(), r, model->samples.data(), model->basis.data(), kernel,
          phiData->acoeff.data());
}

void calcLinearPhiMatrix(DataSet* dataset, PhiData* phiData) {
  TARN_CHECK(dataset && phiData, "origData && phiData");
  TARN_CHECK(!(!dataset->sparseList.empty() && !dataset->data.empty()),
             "!(origData->sparseList && origData->data )");
  if (!dataset->sparseList.empty()) convertSparseToDense(dataset);
  if (dataset->data.empty() && dataset->sizeData > 0) {
    tarnVariableFailure("partchol", __LINE__, "phiData->acoeff", 12);
  }
  const size_t need = static_cast<size_t>(phiData->size_n) * static_cast<size_t>(phiData->size_r);
  TARN_CHECK(dataset->data.size() >= need, "origData->data");
  phiData->acoeff = std::move(dataset->data);
  dataset->data.clear();
  phiData->acoeff.resize(need);
}

void readDataSetPhiMatrix(const char* dataFile, int block, SvmModel* model, PhiData* phiData) {
  TARN_CHECK(dataFile && model && phiData, "dataFile && model && phiData");
  const std::string filename = createFileName(dataFile, block);
  DataSet dataset;
  const int rc = readData(&dataset, filename.c_str(), block);
  if (rc < 0) tarnCallFailure("partchol", __LINE__, "readData( dataset, filename, block )", rc);
  // Kernels and the feature rows work on dense rows; the sparse list is not
  // needed once they exist.
  if (!dataset.sparseList.empty()) {
    if (dataset.data.empty()) convertSparseToDense(&dataset);
    std::vector<SparseNode>().swap(dataset.sparseList);
  }

  if (params.kernelType != 0) {
    if (dataset.sizeFeatures != model->sizeFeatures) {
      std::printf("Number of original features do not match (model %d, data %d)\n",
                  model->sizeFeatures, dataset.sizeFeatures);
      std::fflush(stdout);
      std::exit(-1);
    }
    initPhiMatrix(&dataset, phiData, model->rank);
    calcPhiMatrix(&dataset, phiData, model);
  } else {
    if (dataset.sizeFeatures != model->rank) {
      std::printf("Number of attributes do not match (model %d, data %d)\n", model->rank,
                  dataset.sizeFeatures);
      std::fflush(stdout);
      std::exit(-1);
    }
    initPhiMatrix(&dataset, phiData, 0);
    phiData->size_r = model->rank;
    calcLinearPhiMatrix(&dataset, phiData);
  }

  const int n = phiData->size_n;
  const int r = phiData->size_r;
  for (int i = 0; i < n; ++i) {
    if (phiData->labels[i] == -1.0 && r > 0) {
      cblas_dscal(r, -1.0, phiData->acoeff.data() + static_cast<size_t>(i) * r, 1);
    }
  }
  allocOrFail(phiData->qdiag, static_cast<size_t>(n), "phiData->qdiag", __LINE__);
  if (params.kernelType != 0 && n > 0) readDiag(filename.c_str(), phiData->qdiag.data(), n);
  freeOriginalData(&dataset);
}

void setupBasisFromModel(SvmModel* model) {
  TARN_CHECK(model, "model");
  const int r = model->rank;
  const int m = model->sizeFeatures;
  TARN_CHECK(r >= 0 && model->samples.size() >= static_cast<size_t>(r) * m, "model->samples");
  allocOrFail(model->basis, static_cast<size_t>(r) * r, "L", __LINE__);
  std::vector<double> wrkKernel;
  allocOrFail(wrkKernel, static_cast<size_t>(m) + 1, "wrkKernel", __LINE__);
  KernelFunction kernel = nullptr;
  setKernels(&kernel);
  const double* s = model->samples.data();
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j <= i; ++j) {
      model->basis[static_cast<size_t>(i) * r + j] =
          kernel(m, s + static_cast<size_t>(j) * m, s + static_cast<size_t>(i) * m, wrkKernel.data());
    }
  }
}
