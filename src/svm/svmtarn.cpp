#include "svm/svmtarn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "algebra/BlockDiagSimpleAlg.h"
#include "algebra/DblBordDiagAlg.h"
#include "algebra/DblBordDiagSimpleAlg.h"
#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "algebra/MatrixSparseSimple.h"
#include "data/modelfile.h"
#include "ipm/morva_qp.h"
#include "ipm/morva_util.h"
#include "kernel/partchol.h"
#include "svm/optimality.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

// Used as the upper bound of the r weight variables, which are limited only from below by -wBound;
// the z variables get finite caps instead.
constexpr double kSolverInfinity = 1e30;

// The data blocks belong to the training record; the algebras that wrap them
// during a solve only borrow them.
void keepBorrowedMatrix(void*) {}

// The values of x over `node`, a node of x's tree whose range one block holds.
const double* blockValues(const Vector* x, const Tree* node) {
  TARN_CHECK(node->index >= 0 && node->index < x->node->nb_nodes, "node of x's tree");
  const Vector* part = x->subvectors[node->index];
  TARN_CHECK(part && part->node == node && part->dense && part->dense->dim == node->end - node->begin,
             "one block over the node");
  return part->dense->elts;
}

}  // namespace

// The constructor and destructor are defined here because destroying the unique_ptr<PhiData>
// member needs the complete PhiData, which svmtarn.h only forward-declares.
MatrixInfo::MatrixInfo() = default;

// The two matrices are raw owning pointers, null until allocateDataBlocks runs, so a record
// dropped before that frees nothing here.
MatrixInfo::~MatrixInfo() {
  if (A_z_matrix) FreeDenseSimpleMatrix(A_z_matrix);
  if (Q_z_matrix) FreeDiagonalSimpleMatrix(Q_z_matrix);
}

// ---------------------------------------------------------------------------
// Fill-in callbacks

void MatrixAwFillin(FillinRequest* request) {
  // The callback is called twice: with col_beg null it only reports the number of elements, and
  // with the arrays present it fills them. Column j holds a single -1 in row j. Row r, the label
  // row, gets no entry because w does not appear in it. For r = 3 the column starts are 0, 1, 2
  // and the closing entry is 3.
  auto* id = static_cast<SvmFillinId*>(request->data);
  auto* M = static_cast<SparseMatrix*>(id->matrix);
  const int r = M->nb_col;
  if (!request->col_beg) {
    request->nb_el = r;
    return;
  }
  for (int j = 0; j < r; ++j) {
    request->col_beg[j] = j;
    request->col_len[j] = 1;
    request->row_nbs[j] = j;
    request->element[j] = -1.0;
  }
  request->col_beg[r] = r;
}

// Same two-call protocol as MatrixAwFillin, with id->value on the diagonal. The value has to be
// set in the identification record before the fill; the solve sets 1.0 for Q_w.
void DiagMatrixFillin(FillinRequest* request) {
  auto* id = static_cast<SvmFillinId*>(request->data);
  auto* M = static_cast<SparseMatrix*>(id->matrix);
  const int count = M->nb_col;
  if (!request->col_beg) {
    // A count that is already set is kept; only a zero is replaced.
    if (request->nb_el == 0) request->nb_el = count;
    return;
  }
  for (int j = 0; j < count; ++j) {
    request->col_beg[j] = j;
    request->col_len[j] = 1;
    request->row_nbs[j] = j;
    request->element[j] = id->value;
  }
  request->col_beg[count] = count;
}

// Unlike the callbacks above, this one reads request->data as the matrix itself, so FillinData of
// an empty block must be the SparseMatrix and not an SvmFillinId. All nb_col + 1 column starts are
// written as 0, which keeps the column structure valid without elements.
void VoidMatrixFillin(FillinRequest* request) {
  auto* M = static_cast<SparseMatrix*>(request->data);
  if (!request->col_beg) {
    request->nb_el = 0;
    return;
  }
  for (int j = 0; j < M->nb_col; ++j) {
    request->col_beg[j] = 0;
    request->col_len[j] = 0;
  }
  request->col_beg[M->nb_col] = 0;
}

void VoidDenseMatrixFillin(FillinRequest* request) {
  // The block has no rows or no columns: nothing to fill on the second call.
  if (!request->element) request->nb_el = 0;
}

void MatrixAzFillin(FillinRequest* request) {
  // The feature columns are put in place by the column choice.
  TARN_CHECK(request->nb_el == 0, "0");
  // A count of -1 instead of a number of elements tells the caller that there is nothing to fill.
  // The columns written by chooseAllCols would otherwise have to be produced a second time here.
  request->nb_el = -1;
}

// The counting call answers -1, as for A_z. A call that gets past it is accepted only for the
// linear kernel, which has no remaining diagonal, and then zeroes nb_row values. For a nonlinear
// kernel such a call fails the check, so the qdiag values copied by chooseAllCols are not
// overwritten.
void QzDiagMatrixFillin(FillinRequest* request) {
  if (request->nb_el == 0 && !request->element) {
    request->nb_el = -1;
    return;
  }
  auto* id = static_cast<SvmFillinId*>(request->data);
  const bool linear = id && !id->info && !id->matrixInfo;
  TARN_CHECK(linear, "0");
  auto* M = static_cast<DiagonalSimpleMatrix*>(id->matrix);
  if (request->element) std::memset(request->element, 0, sizeof(double) * static_cast<size_t>(M->nb_row));
}

// ---------------------------------------------------------------------------
// Training record

std::unique_ptr<MatrixInfo> earlyReadData(SvmModel* model, const ReadSettings& settings) {
  std::unique_ptr<MatrixInfo> matrixInfo(new (std::nothrow) MatrixInfo);
  if (!matrixInfo) tarnVariableFailure("svmtarn", __LINE__, "matrixInfo", 12);
  matrixInfo->phiData.reset(new (std::nothrow) PhiData);
  if (!matrixInfo->phiData) tarnVariableFailure("svmtarn", __LINE__, "phiData", 12);
  PhiData* phiData = matrixInfo->phiData.get();

  // Reading comes first because allocateDataBlocks takes size_n, size_r and possibly the row
  // storage from phiData.
  readDataSetPhiMatrix(model->dataFile.c_str(), -1, model, phiData, settings);
  allocateDataBlocks(matrixInfo.get());
  return matrixInfo;
}

// Takes ownership of the feature matrix. The columns are not written yet: a column choice must
// follow before a solve.
std::unique_ptr<MatrixInfo> matrixInfoOf(std::unique_ptr<PhiData> phiData, int mirrored) {
  TARN_CHECK(phiData, "phiData");
  std::unique_ptr<MatrixInfo> matrixInfo(new (std::nothrow) MatrixInfo);
  if (!matrixInfo) tarnVariableFailure("svmtarn", __LINE__, "matrixInfo", 12);
  matrixInfo->phiData = std::move(phiData);
  allocateDataBlocks(matrixInfo.get(), mirrored);
  return matrixInfo;
}

void allocateDataBlocks(MatrixInfo* matrixInfo, int mirrored) {
  PhiData* phiData = matrixInfo->phiData.get();
  const int n = phiData->size_n;
  const int r = phiData->size_r;
  // Each mirrored column needs a stored partner, so at most half of the columns can be mirrored.
  // With n = 10 and mirrored = 5, five columns are stored; with r = 3 that is 4 * 5 = 20 values.
  TARN_CHECK(mirrored >= 0 && mirrored <= n - mirrored, "0 <= mirrored <= n - mirrored");
  const int stored = n - mirrored;
  matrixInfo->storeSize = n;
  allocOrFail(matrixInfo->colIndex, static_cast<size_t>(n), "svmtarn", __LINE__, "matrixInfo->colIndex");
  for (int& column : matrixInfo->colIndex) column = -4;

  DenseSimpleMatrix* fullAz_matrix = NewDenseSimpleMatrixNoMem(r + 1, n, MatrixAzFillin, "Full_A_z");
  fullAz_matrix->nb_mirror = mirrored;
  matrixInfo->A_z_matrix = fullAz_matrix;
  // The size alone decides whether the rows are already in block layout: r features plus one sign
  // per stored column. The test also holds when both sides are 0, as for a process without points.
  if (phiData->blockRows.size() == static_cast<size_t>(r + 1) * stored) {
    // Rows written in the block's layout: the block takes their storage.
    fullAz_matrix->elements = std::move(phiData->blockRows);
    // Leaves blockRows definitely empty after the move. From here on the block holds the only copy
    // of the rows, which is why chooseAllCols must change their signs in place.
    phiData->blockRows = std::vector<double>();
    phiData->rowsInBlock = true;
  } else {
    allocOrFail(fullAz_matrix->elements, static_cast<size_t>(r + 1) * stored, "svmtarn", __LINE__,
                "fullAz_matrix->elements");
  }

  DiagonalSimpleMatrix* fullQz_matrix = NewDiagonalSimpleMatrixNoMem(n, QzDiagMatrixFillin, "Full_Q_z");
  matrixInfo->Q_z_matrix = fullQz_matrix;
  // chooseAllCols copies n values out of qdiag, so a shorter array would be read past its end.
  if (phiData->qdiag.size() < static_cast<size_t>(n)) {
    tarnVariableFailure("svmtarn", __LINE__, "phiData->qdiag", 12);
  }
  allocOrFail(fullQz_matrix->elements, static_cast<size_t>(n), "svmtarn", __LINE__,
              "fullQz_matrix->elements");
}

void chooseAllColsForClass(MatrixInfo* matrixInfo, int kernelType, std::vector<double> signs) {
  TARN_CHECK(matrixInfo && matrixInfo->phiData, "matrixInfo->phiData");
  PhiData& phi = *matrixInfo->phiData;
  TARN_CHECK(signs.size() == static_cast<size_t>(phi.size_n), "signs.size() == phiData->size_n");
  // The column choice copies signed rows; the rows here are unsigned, so the
  // sign goes on while the columns are written.
  phi.labels = std::move(signs);
  chooseAllCols(matrixInfo, kernelType);
  if (phi.rowsInBlock) return;  // signed by chooseAllCols
  const int n = matrixInfo->storeSize;
  const int r = phi.size_r;
  double* column = matrixInfo->A_z_matrix->elements.data();
  for (int i = 0; i < n; ++i, column += r + 1) {
    if (phi.labels[i] < 0.0)
      for (int j = 0; j < r; ++j) column[j] = -column[j];
  }
}

void chooseAllCols(MatrixInfo* matrixInfo, int kernelType) {
  TARN_CHECK(matrixInfo, "matrixInfo");
  TARN_CHECK(matrixInfo->A_z_matrix, "matrixInfo->A_z_matrix");
  TARN_CHECK(matrixInfo->Q_z_matrix, "matrixInfo->Q_z_matrix");
  TARN_CHECK(matrixInfo->phiData, "matrixInfo->phiData");
  TARN_CHECK(matrixInfo->colIndex.size() == static_cast<size_t>(matrixInfo->storeSize),
             "matrixInfo->colIndex");

  const PhiData& phi = *matrixInfo->phiData;
  const int n = matrixInfo->storeSize;
  const int r = phi.size_r;
  DenseSimpleMatrix* Az = matrixInfo->A_z_matrix;
  DiagonalSimpleMatrix* Qz = matrixInfo->Q_z_matrix;
  // The loops below write n full columns, while a mirrored block has storage for only n -
  // nb_mirror of them.
  TARN_CHECK(Az->nb_mirror == 0, "every column of A_z held");

  // numCols becomes the number of z variables in the next solve.
  matrixInfo->numCols = n;
  // A process may hold no point (then both arrays may be null).
  if (kernelType != 0 && n > 0) {
    std::memcpy(Qz->elements.data(), phi.qdiag.data(), sizeof(double) * static_cast<size_t>(n));
  }
  Qz->nb_row = n;
  Qz->nb_col = n;
  Az->nb_col = n;

  double* column = Az->elements.data();
  if (phi.rowsInBlock) {
    // The rows are the block's own; each carries a sign in its last value
    // and takes its label's sign.
    for (int i = 0; i < n; ++i, column += r + 1) {
      // The features are flipped only when the sign they carry differs from the wanted one, so
      // repeated calls do not accumulate. Column (2, 3, +1) with label -1 becomes (-2, -3, -1); a
      // second call with -1 changes nothing, and one with +1 restores (2, 3, +1).
      if ((column[r] < 0.0) != (phi.labels[i] < 0.0))
        for (int j = 0; j < r; ++j) column[j] = -column[j];
      column[r] = phi.labels[i];
      matrixInfo->colIndex[i] = i;
    }
    return;
  }
  // The record's own rows, or rows borrowed from the caller (linear kernel).
  const double* row = phi.acoeff.empty() ? matrixInfo->rows : phi.acoeff.data();
  // A null row pointer is accepted only when there is nothing to copy.
  TARN_CHECK(row || n == 0 || r == 0, "matrixInfo->rows");
  for (int i = 0; i < n; ++i, column += r + 1, row += r) {
    // The guard keeps memcpy from being given a null pointer, which is undefined even for zero
    // bytes.
    if (r > 0) std::memcpy(column, row, sizeof(double) * static_cast<size_t>(r));
    // The label goes into row r, where the columns together form the constraint Σ y_i z_i = 0. The
    // features are copied as they are, so rows that are not yet signed need chooseAllColsForClass.
    column[r] = phi.labels[i];
    matrixInfo->colIndex[i] = i;
  }
}

// ---------------------------------------------------------------------------
// Solve

std::unique_ptr<MorvaResult> solveSvmUsingTARN(const char* dataFile, SvmModel* model, MatrixInfo* matrixInfo,
                                               const TrainSettings& settings, std::vector<double>* dualOut) {
  logInfo("Setting up options\n");
  MorvaOptionsPtr morva_options(NewMorvaOptions());
  TARN_CHECK(morva_options && morva_options->glopt, "morva_options->glopt");
  MorvaPrtPtr prt(NewMorvaPrt(1));
  TARN_CHECK(prt, "prt");
  morva_options->glopt->iter_limit = settings.maxIterations;
  morva_options->glopt->conv_tol = settings.tolerance;
  morva_options->glopt->always_hoc = 1;
  // The caller's tuning, each keyword announced as it is applied.
  for (const SolverOption& o : settings.solverOptions)
    ApplyGlobalOptKeyword(morva_options->glopt.get(), o.first.c_str(), o.second);

  TARN_CHECK(matrixInfo, "matrixInfo");
  TARN_CHECK(matrixInfo->A_z_matrix, "matrixInfo->A_z_matrix");
  TARN_CHECK(matrixInfo->Q_z_matrix, "matrixInfo->Q_z_matrix");

  const int r = model->rank;
  const int m = matrixInfo->numCols;
  const int block = 0;
  const bool linear = settings.kernel.kernelType == 0;
  TARN_CHECK(matrixInfo->phiData && matrixInfo->phiData->size_r == r,
             "matrixInfo->phiData->size_r == model->rank");

  // Identification records of the blocks' callbacks; they live for the solve.
  std::vector<std::unique_ptr<SvmFillinId>> ids;
  auto newId = [&ids](void* matrix, const char* info) {
    ids.push_back(std::make_unique<SvmFillinId>());
    ids.back()->matrix = matrix;
    ids.back()->info = info;
    return ids.back().get();
  };

  // Constraint blocks.
  SparseMatrix* Aw = NewSparseMatrixNoMem(r + 1, r, MatrixAwFillin, "A_w");
  Algebra* A_w = NewSparseSimpleAlgebra(Aw);
  SvmFillinId* awId = newId(Aw, "A_w id information");
  awId->dataFile = dataFile;
  awId->block = 0;
  awId->model = model;
  A_w->FillinData = awId;

  SparseMatrix* zww = NewSparseMatrixNoMem(0, r, VoidMatrixFillin, "zero_ww");
  Algebra* zero_ww = NewSparseSimpleAlgebra(zww);
  zero_ww->FillinData = zww;

  SparseMatrix* zwe = NewSparseMatrixNoMem(0, 0, VoidMatrixFillin, "zero_we");
  Algebra* zero_we = NewSparseSimpleAlgebra(zwe);
  zero_we->FillinData = zwe;

  SparseMatrix* Qw = NewSparseMatrixNoMem(r, r, DiagMatrixFillin, "Q_w_matrix");
  Algebra* Q_w = NewSparseSimpleAlgebra(Qw);
  SvmFillinId* qwId = newId(Qw, "Q_w_alg id information");
  qwId->value = 1.0;
  Q_w->FillinData = qwId;

  Algebra* A_z = NewDenseSimpleAlgebra(matrixInfo->A_z_matrix);
  A_z->Free = keepBorrowedMatrix;
  SvmFillinId* azId = newId(matrixInfo->A_z_matrix, "A_z id information");
  azId->dataFile = dataFile;
  azId->block = block;
  azId->model = model;
  azId->matrixInfo = matrixInfo;
  A_z->FillinData = azId;

  DenseSimpleMatrix* zzz = NewDenseSimpleMatrixNoMem(0, m, VoidDenseMatrixFillin, "zero_zz");
  Algebra* zero_zz = NewDenseSimpleAlgebra(zzz);
  zero_zz->FillinData = zzz;

  DenseSimpleMatrix* zze = NewDenseSimpleMatrixNoMem(0, 0, VoidDenseMatrixFillin, "zero_ze");
  Algebra* zero_ze = NewDenseSimpleAlgebra(zze);
  zero_ze->FillinData = zze;

  Algebra* Q_z = NewDiagonalSimpleAlgebra(matrixInfo->Q_z_matrix);
  Q_z->Free = keepBorrowedMatrix;
  SvmFillinId* qzId = newId(matrixInfo->Q_z_matrix, linear ? nullptr : "Q_z_alg id information");
  qzId->dataFile = dataFile;
  qzId->block = block;
  qzId->matrixInfo = linear ? nullptr : matrixInfo;
  Q_z->FillinData = qzId;

  SparseMatrix* zee = NewSparseMatrixNoMem(r + 1, 0, VoidMatrixFillin, "zero_ee");
  Algebra* zero_ee = NewSparseSimpleAlgebra(zee);
  zero_ee->FillinData = zee;

  SparseMatrix* Qe = NewSparseMatrixNoMem(0, 0, VoidMatrixFillin, "Q_e_matrix");
  Algebra* Q_e = NewSparseSimpleAlgebra(Qe);
  Q_e->FillinData = Qe;

  // A = [A_w A_z] as a bordered block-diagonal matrix with empty diagonal
  // blocks; Q = diag(Q_w, Q_z, Q_e).
  Algebra* Bblocks[2] = {A_w, A_z};
  Algebra* Cblocks[2] = {zero_we, zero_ze};
  Algebra* Dblocks[3] = {zero_ww, zero_zz, zero_ee};
  AlgebraPtr A(NewDblBordDiagSimpleAlgebra(
      NewDblBordDiagSimpleMatrix(2, Bblocks, Cblocks, Dblocks, "A matrix:DblBordDiagSimpleMatrix")));
  Algebra* Qblocks[3] = {Q_w, Q_z, Q_e};
  AlgebraPtr Q(NewBlockDiagSimpleAlgebra(NewBlockDiagSimpleMatrix(3, Qblocks, "Q:BlockDiagSimple")));

  Algebra* AlgAug = InitAlgebrasNew(A.get(), Q.get());
  if (commSplit()) {
    // The z block holds this process's points; w and the r + 1 linking rows
    // are the same on every process.
    TARN_CHECK(AlgAug->Type == DblBordDiag_type, "AlgAug->Type == DblBordDiag_type");
    DblBordDiagMarkSpreadBlock(AlgAug, 1);
    MarkDistributedTree(zero_zz->Tcol);
    MarkDistributedTree(A_z->Tcol);
    MarkDistributedTree(Q_z->Tcol);
    MarkDistributedTree(Q_z->Trow);
  }

  // Vectors of the problem.
  Vector* c = NewVector(A->Tcol, "c");
  Vector* vx = NewVector(A->Tcol, "vx");
  Vector* vs = NewVector(A->Tcol, "vs");
  Vector* vw = NewVector(A->Tcol, "vw");
  Vector* b = NewVector(A->Trow, "b");
  Vector* vy = NewVector(A->Trow, "vy");
  Vector* bl = NewVector(A->Tcol, "bl");
  Vector* vz = NewVector(A->Tcol, "vz");
  Vector* bu = NewVector(A->Tcol, "bu");

  const int ncol = r + m;
  // The columns of w and of the points in the vectors of the problem.
  const Tree* wCols = zero_ww->Tcol;
  const Tree* zCols = zero_zz->Tcol;
  TARN_CHECK(wCols->begin == 0 && wCols->end == r && zCols->begin == r && zCols->end == ncol,
             "columns of A: w, then the points");
  {
    DenseVectorPtr work(NewDenseVector(ncol, "work"));
    double* v = work->elts;
    for (int j = 0; j < r; ++j) v[j] = 0.0;
    const std::vector<double>& targets = matrixInfo->targets;
    TARN_CHECK(targets.empty() || targets.size() >= static_cast<size_t>(m), "targets.size() >= m");
    for (int k = 0; k < m; ++k) v[r + k] = targets.empty() ? -1.0 : -targets[k];
    CopyDenseToVector(work.get(), c);

    for (int j = 0; j < r; ++j) v[j] = -settings.wBound;
    for (int k = 0; k < m; ++k) v[r + k] = 0.0;
    CopyDenseToVector(work.get(), bl);

    // The penalty of every point is its upper bound.
    for (int j = 0; j < r; ++j) v[j] = kSolverInfinity;
    double* caps = v + r;
    const double C = settings.penalty;
    const std::vector<double>& pointWeights = matrixInfo->pointWeights;
    if (pointWeights.empty()) {
      std::fill(caps, caps + m, C);
    } else {
      TARN_CHECK(pointWeights.size() >= static_cast<size_t>(m), "pointWeights.size() >= m");
      for (int k = 0; k < m; ++k) caps[k] = C * pointWeights[k];
    }
    if (settings.negativeFactor != 1.0) {
      logInfo("Balancing negative labelled data using %g\n", settings.negativeFactor);
      const std::vector<double>& labels = matrixInfo->phiData->labels;
      for (int k = 0; k < m; ++k) {
        if (labels[k] == -1.0) caps[k] *= settings.negativeFactor;
      }
    }
    CopyDenseToVector(work.get(), bu);
  }
  ZeroVector(b);

  PDProblemPtr problem(NewPDProblem(AlgAug, b, c, bu, vx, vy, vz));
  problem->l = bl;
  problem->s = vs;
  problem->w = vw;

  // The certificate of a point (w, z; the bias is minus the dual value of
  // the label row): the objective of w with its best bias against the dual
  // bound of z.
  HingeProblem hinge;
  hinge.n = m;
  hinge.r = r;
  hinge.rows = matrixInfo->A_z_matrix->elements.data();
  hinge.mirrored = matrixInfo->A_z_matrix->nb_mirror;
  hinge.qdiag = linear ? nullptr : matrixInfo->Q_z_matrix->elements.data();
  // The solve moves the bounds of the variables with a lower bound other
  // than 0 alone (those of w): the points' upper bounds stay as set above
  // until the problem is released, after the certifier.
  hinge.caps = blockValues(bu, zCols);
  hinge.wBound = settings.wBound;
  hinge.targets = matrixInfo->targets.empty() ? nullptr : matrixInfo->targets.data();
  HingeCertifier certifier(hinge);
  // w and z are read where the point holds them.
  DenseVectorPtr DenseDual(NewDenseVector(r + 1, "DenseDual"));
  auto certify = [&](const Vector* x, const Vector* y) {
    CopyToDenseVector(y, DenseDual.get());
    return certifier.certify(blockValues(x, wCols), -DenseDual->elts[r], blockValues(x, zCols));
  };
  morva_options->certificate = [&](const Vector* x, const Vector* y) { return certify(x, y).gap; };

  std::unique_ptr<MorvaResult> result = morva(stdout, problem.get(), morva_options.get(), prt.get());

  // The model takes the weights and the bias that is best for them; the
  // objective values reported are the model's objective and the dual bound.
  const OptimalityCertificate cert = certify(problem->x, problem->y);
  saveResultsToModel(r, blockValues(problem->x, wCols), cert.bias, model);
  if (dualOut) {
    const double* z = blockValues(problem->x, zCols);
    dualOut->assign(z, z + m);
  }
  // The problem, then the problem algebras A, Q and their blocks, are released
  // on return; the two data blocks stay with the training record.

  result->pobj = cert.primal;
  result->dobj = cert.dual;
  result->rel_gap = cert.gap;
  return result;
}

}  // namespace svmtarn
