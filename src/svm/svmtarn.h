// Separable form of the L1-loss SVM and its solution by the interior point
// solver.
//
// For r derived features and m data points (a_i the feature row of point i
// signed by its label y_i, q_i its remaining kernel diagonal):
//
//   minimise    ½ Σ_j w_j² + ½ Σ_i q_i z_i² − Σ_i z_i
//   subject to  −w + Σ_i a_i z_i = 0          (r rows)
//               Σ_i y_i z_i = 0               (1 row)
//               −wBound ≤ w,  0 ≤ z_i ≤ C v_i  (v_i the point's weight, times
//                                              negativeFactor for y_i = −1)
//
// The constraint matrix is bordered block-diagonal with empty diagonal blocks,
// so all r + 1 rows are linking rows:
//
//          w (r)     z (m)
//   [      A_w       A_z   ]   r + 1 rows,  A_w = [−I; 0],  A_z column k = (a_i, y_i)
//
// and the Hessian is block-diagonal: Q = diag(Q_w = I, Q_z = diag(q), Q_e = empty).
// At the solution the weights are w and the bias is −(dual value of the
// label row).
#pragma once

#include <memory>
#include <vector>

#include "algebra/Algebra.h"
#include "data/readfile.h"
#include "svmtarn/records.h"

namespace svmtarn {

struct PhiData;
struct SvmModel;
struct MorvaResult;
struct DenseSimpleMatrix;
struct DiagonalSimpleMatrix;

// Training record: the feature matrix and the QP's two data blocks.
struct MatrixInfo {
  int numCols = 0;                   // m: columns currently in the QP
  int storeSize = 0;                 // n: all data points
  std::unique_ptr<PhiData> phiData;  // the feature matrix
  const double* rows = nullptr;      // borrowed unsigned feature rows (n x r) when phiData->acoeff is empty
  std::vector<int> colIndex;         // n: column of each point in the QP; -4 until chosen
  std::vector<double> pointWeights;  // n: factor on the penalty of each point; empty: all 1
  // n: the target e_k of column k, whose linear cost in the QP is −e_k
  // (svm/optimality.h); empty: all 1, the classifier's −Σ z_k.
  std::vector<double> targets;
  DenseSimpleMatrix* A_z_matrix = nullptr;     // "Full_A_z", (r + 1) x (n − mirrored) capacity, owned
  DiagonalSimpleMatrix* Q_z_matrix = nullptr;  // "Full_Q_z", n x n capacity, owned

  MatrixInfo();
  ~MatrixInfo();
  MatrixInfo(const MatrixInfo&) = delete;
  MatrixInfo& operator=(const MatrixInfo&) = delete;
};

// Reads the feature matrix of the model's data file (read as `settings`
// say) and builds the training record with its (zero-filled) data blocks.
std::unique_ptr<MatrixInfo> earlyReadData(SvmModel* model, const ReadSettings& settings);

// The training record of a feature matrix already in memory. The last
// `mirrored` of its n points' columns are the negatives of the first
// `mirrored` (see allocateDataBlocks).
std::unique_ptr<MatrixInfo> matrixInfoOf(std::unique_ptr<PhiData> phiData, int mirrored = 0);

// Sizes the column index and the two data blocks for the record's feature
// matrix. With `mirrored` above 0 the last `mirrored` columns of A_z are the
// negatives of its first `mirrored` and are not held (the block stores
// n − mirrored columns; rows in the block's layout then number as many).
void allocateDataBlocks(MatrixInfo* matrixInfo, int mirrored = 0);

// Puts every point into the QP: column i of A_z = (row i of acoeff, label i),
// the diagonal of Q_z = qdiag (nonlinear kernels, kernelType not 0).
void chooseAllCols(MatrixInfo* matrixInfo, int kernelType);

// chooseAllCols for one binary problem over unsigned feature rows: the
// labels become `signs` (n values, +1 or -1; the record takes them over) and
// column i of A_z is (signs_i * row i of acoeff, signs_i). acoeff itself
// stays unsigned, so the same rows serve every class of a one-versus-rest
// training.
void chooseAllColsForClass(MatrixInfo* matrixInfo, int kernelType, std::vector<double> signs);

// Builds the QP with the penalties, bound, kernel type and solver limits of
// `settings`, solves it and stores w and w0 in the model: the weights of the
// solution and the bias that minimises the training objective for them. The
// solve stops when the certificate of svm/optimality.h is below the
// tolerance. Returns the solver's result with pobj the objective of the
// model, dobj the dual bound and rel_gap their relative gap (the
// certificate's, NaN when not finite).
// When `dualOut` is given it receives the z block of the solution (m values).
std::unique_ptr<MorvaResult> solveSvmUsingTARN(const char* dataFile, SvmModel* model, MatrixInfo* matrixInfo,
                                               const TrainSettings& settings,
                                               std::vector<double>* dualOut = nullptr);

// Identification record handed to the fill-in callbacks of the QP's blocks.
struct SvmFillinId {
  void* matrix = nullptr;          // the block's matrix record
  const char* info = nullptr;      // description, e.g. "A_w id information"
  const char* dataFile = nullptr;  // training data file name
  int block = 0;                   // data block number
  SvmModel* model = nullptr;
  MatrixInfo* matrixInfo = nullptr;
  double value = 0.0;  // diagonal value (Q_w)
};

// Fill-in callbacks of the deferred fill (FillinRequest protocol).
void MatrixAwFillin(FillinRequest* request);
void DiagMatrixFillin(FillinRequest* request);
void VoidMatrixFillin(FillinRequest* request);
void VoidDenseMatrixFillin(FillinRequest* request);
void MatrixAzFillin(FillinRequest* request);
void QzDiagMatrixFillin(FillinRequest* request);

}  // namespace svmtarn
