// Kernel functions, the pivoted partial Cholesky basis of a kernel matrix and
// the feature matrix of a data set in the model's feature space.
//
// For a nonlinear kernel, r basis points s_0 .. s_{r-1} are chosen from the
// training data and L (r x r, lower triangular) is the Cholesky factor of
// their kernel matrix. A point x maps to the feature vector
//
//     phi(x) = L^{-1} k(x),   k(x)_j = K(x, s_j),
//
// and K(x, x) - |phi(x)|^2 >= 0 is its remaining diagonal.
#pragma once

#include <cstdint>
#include <vector>

#include "data/modelfile.h"
#include "data/readfile.h"
#include "kernel/rows.h"

namespace svmtarn {

// A kernel: its settings (degree, parameter), feature count m, two dense
// feature vectors of length m and a work vector of length m.
using KernelFunction = double (*)(const KernelSettings& settings, int m, const double* x, const double* y,
                                  double* work);

double linearKernel(const KernelSettings& settings, int m, const double* x, const double* y, double* work);
double polynomialKernel(const KernelSettings& settings, int m, const double* x, const double* y,
                        double* work);
double rbfKernel(const KernelSettings& settings, int m, const double* x, const double* y, double* work);

// Chooses the kernel function for settings.kernelType (0..3); any other type
// is a failure ("Unknown kernel", TarnError).
void setKernels(const KernelSettings& settings, KernelFunction* kernel);

// Feature matrix of a data set.
struct PhiData {
  int size_n = 0;              // number of data points n
  int size_r = 0;              // features per point r
  std::vector<double> qdiag;   // n: remaining kernel diagonal per point
  std::vector<double> acoeff;  // n x r, row i = y_i phi(x_i) (row-major)
  std::vector<double> labels;  // n labels
  // Instead of acoeff, the rows already in the layout of the solver's block
  // of point columns: n x (r + 1), row i = (s_i phi(x_i), s_i), s_i = +1 or
  // -1 the sign the row carries. The block adopts this storage (and
  // rowsInBlock is then set): the rows are written once and held once.
  std::vector<double> blockRows;
  bool rowsInBlock = false;
};

// Relative pivot tolerance of the basis: a step is taken only while the
// largest remaining diagonal exceeds this fraction of the largest kernel
// diagonal of the data; otherwise the basis stops and the rank is lowered.
inline constexpr double kBasisPivotTolerance = 1e-12;

// Sum of n values, in index order.
double sumOf(int n, const double* d);

// Kernel diagonal K(x_i, x_i) of the n points (rows of x, m values each),
// its sum and its largest value; `work` holds m + 1 values.
void kernelDiagonal(int n, int m, const double* x, KernelFunction kernel, const KernelSettings& settings,
                    double* work, double* diag, double* total, double* largest);

// Closing lines of a basis of `steps` of at most r steps: the reason it ended
// short and the remaining trace ratio remaining / total (into
// *remainingRatio); the remaining diagonal of the n points is clipped at 0.
void finishBasis(int n, double* diag, double remaining, double total, int steps, int r, bool traceReached,
                 double stopRatio, double* remainingRatio);

// How the basis chooses its pivots.
//   greedy (0): the point of largest remaining diagonal, lowest index first;
//   random (1): a point drawn with probability proportional to its remaining
//               diagonal, from a random stream fixed by `seed`.
inline constexpr int kPivotGreedy = 0;
inline constexpr int kPivotRandom = 1;
inline constexpr std::uint64_t kDefaultPivotSeed = 1;

struct PivotSettings {
  int rule = kPivotGreedy;
  std::uint64_t seed = kDefaultPivotSeed;
};

// One draw of the random pivot rule from n remaining diagonal values (values
// below 0 count as 0): with total = the sum of the values and u in [0, 1),
// the index i of diag[i] > 0 whose prefix interval [sum of diag[0..i-1],
// sum of diag[0..i]) holds u * total. Returns -1 when the total is 0. The
// total is a plain sum and u comes from a stream every caller draws alike,
// so a draw over points spread across processes needs one sum reduction and
// the owner of the interval.
int drawPivot(int n, const double* diag, double u);

// The random stream of the random pivot rule: uniform values in [0, 1), the
// same sequence on every platform for a given seed.
class PivotStream {
 public:
  explicit PivotStream(std::uint64_t seed);
  double next();

 private:
  std::uint64_t state_;
};

// Pivoted partial Cholesky factorisation of the kernel matrix of `dataset`
// for the kernel of the model (dense data; sparse data are converted with
// the data set's own sizes). The caller sets model->rank and
// sizes model->samples (rank x m) and model->basis (rank x rank). Fills the
// basis points and the factor; lowers model->rank (and shrinks the arrays)
// when the kernel matrix has no meaningful pivot left. Writes the remaining
// diagonal to the diagonal file of `filename`.
// With stopRatio > 0 the basis also stops once the remaining trace (the sum
// of the remaining diagonal over the kernel matrix's trace) is stopRatio or
// less, so the rank adapts to the data (model->rank is lowered to match).
// `pivot` selects the pivot rule (greedy by default).
void determineBasis(DataSet* dataset, SvmModel* model, const char* filename, double stopRatio = 0.0,
                    const PivotSettings& pivot = PivotSettings{});

// Core of determineBasis on plain arrays, for n points of m features in row
// order. `samples` (r x m) and `basis` (r x r) receive the basis points and
// the factor with row stride r as given; `diag` (n) the remaining diagonal.
// Returns the number of steps taken (<= r); with stopRatio > 0 the steps end
// once the remaining trace ratio is stopRatio or less. `pivot` selects the
// pivot rule: the random rule runs in blocks (see partialCholeskyRandom).
// `factor`, when given, receives the factor of all n points row after row,
// row i at i * factorStride (factorStride >= r; 0 means r): row i is the
// feature row L^{-1} k(x_i) of point i in its first (steps taken) values,
// the basis points' own rows included, and 0 past them. A stride above r
// leaves room beside every row, so the factor can be a block of another
// layout as it stands (the solver's columns (phi(x_i), y_i) with stride
// r + 1) and is never copied. The same holds for the variants below.
int partialCholesky(int n, int m, const double* x, int r, KernelFunction kernel,
                    const KernelSettings& settings, double* samples, double* basis, double* diag,
                    double* remainingRatio, double stopRatio = 0.0,
                    const PivotSettings& pivot = PivotSettings{}, std::vector<double>* factor = nullptr,
                    int factorStride = 0);

// partialCholesky over rows that may be sparse: the basis points go to
// `samples` (dense, r x m) when it is given and their indices among the rows
// to `pivots` (r) when it is given. Over several processes the rows must be
// dense and `samples` given (sparse rows there: partialCholeskySpreadRows).
int partialCholeskyRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                        double* samples, int* pivots, double* basis, double* diag, double* remainingRatio,
                        double stopRatio = 0.0, const PivotSettings& pivot = PivotSettings{},
                        std::vector<double>* factor = nullptr, int factorStride = 0);

// partialCholesky with the random pivot rule, `blockSteps` candidates per
// block. A block draws its candidates independently from the remaining
// diagonal d at its start (drawPivot), forms their remaining kernel matrix A
// and takes them in order: candidate j becomes the next pivot when
// u_j d_j < A_jj (u_j the stream's next value), after which A loses that
// step. Accepted this way, the pivots follow exactly the distribution of one
// draw per step from the remaining diagonal; the block's columns for all
// points are then one matrix product and one triangular solve.
int partialCholeskyRandom(int n, int m, const double* x, int r, KernelFunction kernel,
                          const KernelSettings& settings, std::uint64_t seed, int blockSteps, double* samples,
                          double* basis, double* diag, double* remainingRatio, double stopRatio = 0.0,
                          std::vector<double>* factor = nullptr, int factorStride = 0);
int partialCholeskyRandomRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                              std::uint64_t seed, int blockSteps, double* samples, int* pivots, double* basis,
                              double* diag, double* remainingRatio, double stopRatio = 0.0,
                              std::vector<double>* factor = nullptr, int factorStride = 0);

// partialCholesky over several processes (training split by mpirun): n, x
// and diag are this process's points; samples and basis come out the same on
// every process. The greedy rule's steps take the first largest remaining
// diagonal of all points, so its pivots are those of plain steps on one
// process; the random rule draws the candidates of one process's
// partialCholeskyRandom (the same stream, the same running sums) and accepts
// them alike. Collective.
int partialCholeskySpread(int n, int m, const double* x, int r, KernelFunction kernel,
                          const KernelSettings& settings, double* samples, double* basis, double* diag,
                          double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                          std::vector<double>* factor = nullptr, int factorStride = 0);

// partialCholeskySpread over this process's rows X, dense or sparse (no
// selection). The basis points of dense rows go to `samples` (r x m, which
// must be given); those of sparse rows, sent between the processes as
// feature numbers and values, stay sparse: `sparseSamples` (when given)
// receives them as compressed rows, the same on every process. No array of
// points x features is formed for sparse rows.
int partialCholeskySpreadRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                              double* samples, SparseRowsStore* sparseSamples, double* basis, double* diag,
                              double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                              std::vector<double>* factor = nullptr, int factorStride = 0);

// Steps per block of the basis and the initial number of candidate points
// of a block (see partialCholeskyBlocked).
inline constexpr int kBasisBlockSteps = 32;
inline constexpr int kBasisCandidates = 1024;

// partialCholesky with the block length and candidate count given. The plain
// steps run on the `candidates` points of largest remaining diagonal and
// `blockSteps` columns at a time are then formed for all points by matrix
// products; the pivot rule replayed on all points decides how many steps of
// a block stand. With candidates >= n every step is a plain step over all
// points. Pivots, factor and remaining diagonal agree with the plain steps up
// to rounding.
int partialCholeskyBlocked(int n, int m, const double* x, int r, KernelFunction kernel,
                           const KernelSettings& settings, int blockSteps, int candidates, double* samples,
                           double* basis, double* diag, double* remainingRatio, double stopRatio = 0.0,
                           std::vector<double>* factor = nullptr, int factorStride = 0);
int partialCholeskyBlockedRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                               int blockSteps, int candidates, double* samples, int* pivots, double* basis,
                               double* diag, double* remainingRatio, double stopRatio = 0.0,
                               std::vector<double>* factor = nullptr, int factorStride = 0);

// Reads the data file `dataFile` again as `settings` say and fills `phiData`
// for the model and its kernel.
void readDataSetPhiMatrix(const char* dataFile, int block, SvmModel* model, PhiData* phiData,
                          const ReadSettings& settings);

// Sets size_n and size_r, takes over the labels of the data set and
// allocates acoeff (n x r).
void initPhiMatrix(DataSet* dataset, PhiData* phiData, int r);

// acoeff row i = L^{-1} k(x_i) from the dense data, the model's kernel and
// model->basis (which must already hold the factor L).
void calcPhiMatrix(DataSet* dataset, PhiData* phiData, SvmModel* model);

// Plain-array form of calcPhiMatrix: fills `phi` (n x r) for the n points of
// m features in `x`.
void phiRows(int n, int m, const double* x, int r, const double* samples, const double* basis,
             KernelFunction kernel, const KernelSettings& settings, double* phi);

// phiRows over rows that may be sparse: X (n rows) against the r basis
// points S, into phi (n x r).
void phiRowsOf(const Rows& X, const Rows& S, const double* basis, KernelFunction kernel,
               const KernelSettings& settings, double* phi);

// The model's basis points as rows: dense, or sparse when the model keeps
// them so (SvmModel::sampleIndptr).
Rows modelSampleRows(const SvmModel& model);

// The dense data (converted from sparse if needed) become acoeff; the data
// set gives up its dense array.
void calcLinearPhiMatrix(DataSet* dataset, PhiData* phiData);

// Allocates model->basis (rank x rank) and fills its lower triangle with the
// kernel matrix of the basis points under the model's kernel:
// basis[i][j] = K(s_j, s_i), j <= i.
void setupBasisFromModel(SvmModel* model);

}  // namespace svmtarn
