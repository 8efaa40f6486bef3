// Separable SVM formulation: blocks, column choice, fill-in callbacks and the
// solution checked against the optimality conditions and hand-solved problems.
#include "svm/svmtarn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixDiagonalSimple.h"
#include "algebra/MatrixSparseSimple.h"
#include "data/modelfile.h"
#include "data/readfile.h"
#include "ipm/morva_util.h"
#include "kernel/partchol.h"
#include "support/tarn_death.h"

using namespace svmtarn;

namespace {

namespace fs = std::filesystem;

// Training settings of the test under way, with how its data file is read.
struct FileTrainSettings : TrainSettings {
  // The training helper hands this part to the file readers and the whole object to the solver, so
  // a test describes both in one place.
  ReadSettings read;
};
// Shared by the fixture, train() and penaltyOf(). A test sets it before train() and must leave it
// alone until checkOptimality() is done, because the bounds there are worked out from it again.
FileTrainSettings settings;

class SvmTarnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start from the defaults, since tests change this global and would otherwise pass their
    // values on to the next one.
    settings = FileTrainSettings{};
    // The process id and the test name keep tests that run at the same time out of each other's
    // work files.
    dir_ = fs::temp_directory_path() / ("svmtarn_unit_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    settings = FileTrainSettings{};
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot fail the test.
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path) << content;
    return path;
  }

  // Training writes a work file next to its data: train on a copy.
  std::string copyFixture(const std::string& name) {
    // Only the last part of the name is kept: "train/heart_scale" lands directly in dir_ and needs
    // no subdirectory. Overwriting lets one test copy the same fixture several times, as the
    // soft-margin loop does.
    const std::string path = (dir_ / fs::path(name).filename()).string();
    fs::copy_file(std::string(FIXTURE_DIR) + "/" + name, path, fs::copy_options::overwrite_existing);
    return path;
  }

 public:
  // Prepares the model's feature space as training does, builds the training
  // record and solves; returns the z block of the solution.
  struct Run {
    SvmModel model;
    std::unique_ptr<MatrixInfo> info;
    std::unique_ptr<MorvaResult> result;
    std::vector<double> z;
  };
  // The steps depend on each other: the dimensions or the kernel basis first, then the record
  // built from the model, then the column choice that fills the blocks, and last the solve. Tests
  // that need only the blocks repeat these steps by hand and stop before the solve.
  Run train(const std::string& file) {
    Run run;
    run.model.dataFile = file;
    run.model.kernel = settings.kernel;
    DataSet data;
    const ReadSettings& read = settings.read;
    const std::string name = createFileName(file.c_str(), 0, read.inputFormat);
    if (settings.kernel.kernelType == 0) {
      data.sizeData = -1;
      if (read.inputFormat == kFormatSVMlight) readSparseData(&data, name.c_str(), read);
      readDimensions(&data, name.c_str(), read);
      // The linear kernel needs no basis: its feature space is the input space, so the rank is the
      // number of features.
      run.model.sizeFeatures = run.model.rank = data.sizeFeatures;
    } else {
      readData(&data, name.c_str(), 0, read);
      // Needed only where the reader left no dense values behind.
      if (data.data.empty()) convertSparseToDense(&data, read);
      run.model.sizeFeatures = data.sizeFeatures;
      // There cannot be more basis points than data points; a large maxRank therefore means a full
      // basis, while 20 on heart_scale gives rank 20.
      run.model.rank = std::min(data.sizeData, settings.maxRank);
      // Both arrays get their size before determineBasis() is called: samples holds one row of
      // features per basis point, basis is a square of side rank.
      run.model.samples.assign(static_cast<size_t>(run.model.rank) * data.sizeFeatures, 0.0);
      run.model.basis.assign(static_cast<size_t>(run.model.rank) * run.model.rank, 0.0);
      determineBasis(&data, &run.model, name.c_str());
    }
    // The points can go now: earlyReadData() is given the model and the read settings, not this
    // DataSet.
    freeOriginalData(&data);
    run.info = earlyReadData(&run.model, read);
    chooseAllCols(run.info.get(), settings.kernel.kernelType);
    run.result = solveSvmUsingTARN(file.c_str(), &run.model, run.info.get(), settings, &run.z);
    return run;
  }

 protected:
  fs::path dir_;
};

double penaltyOf(double label) {
  // With C = 0.05 and a negative factor of 2, a point labelled -1 gets the bound 0.1 and a point
  // labelled +1 keeps 0.05.
  return label == -1.0 && settings.negativeFactor != 1.0 ? settings.penalty * settings.negativeFactor
                                                         : settings.penalty;
}

// Checks the optimality conditions of the returned point and returns the SVM
// objective values recomputed from it: primal ½|w|² + Σ C_i max(0, 1 - y_i f_i)
// (plus nothing else: callers use it where the remaining diagonal is zero) and
// dual Σ z_i - ½|w|² - ½ Σ q_i z_i².
void checkOptimality(const SvmTarnTest::Run& run, double tol, double* primal, double* dual) {
  const PhiData& phi = *run.info->phiData;
  const int n = phi.size_n;
  const int r = phi.size_r;
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // primal and dual it passed in.
  ASSERT_EQ(run.z.size(), static_cast<size_t>(n));
  ASSERT_EQ(run.model.w.size(), static_cast<size_t>(r));

  // 0 <= z <= C, sum y z = 0.
  double sumYz = 0.0, sumZ = 0.0;
  for (int i = 0; i < n; ++i) {
    const double Ci = penaltyOf(phi.labels[i]);
    // The slack is relative to the point's own bound, so a small C is held as strictly as a large
    // one.
    EXPECT_GE(run.z[i], -1e-9 * Ci) << "point " << i;
    EXPECT_LE(run.z[i], Ci * (1 + 1e-9)) << "point " << i;
    sumYz += phi.labels[i] * run.z[i];
    sumZ += run.z[i];
  }
  EXPECT_NEAR(sumYz, 0.0, tol * std::max(1.0, sumZ));

  // w = sum z_i a_i.
  double wNorm2 = 0.0;
  for (double v : run.model.w) wNorm2 += v * v;
  for (int j = 0; j < r; ++j) {
    double s = 0.0;
    // No label appears here because the rows of acoeff already carry it: a_i = y_i x_i in the
    // linear case.
    for (int i = 0; i < n; ++i) s += run.z[i] * phi.acoeff[static_cast<size_t>(i) * r + j];
    EXPECT_NEAR(run.model.w[j], s, tol * (1.0 + std::sqrt(wNorm2))) << "weight " << j;
  }

  double hinge = 0.0, qterm = 0.0;
  for (int i = 0; i < n; ++i) {
    const double y = phi.labels[i];
    double f = run.model.w0;
    // Multiplying by y again takes the label back out of acoeff, as y * y = 1, so f is the plain
    // decision value and the hinge below can apply y once.
    for (int j = 0; j < r; ++j) f += run.model.w[j] * y * phi.acoeff[static_cast<size_t>(i) * r + j];
    hinge += penaltyOf(y) * std::max(0.0, 1.0 - y * f);
    qterm += phi.qdiag[i] * run.z[i] * run.z[i];
  }
  *primal = 0.5 * wNorm2 + hinge;
  *dual = sumZ - 0.5 * wNorm2 - 0.5 * qterm;
}

TEST_F(SvmTarnTest, HandSolvedOneFeatureProblem) {
  // Points 2 (+1) and 0 (-1): the widest margin puts f(x) = x - 1 through them.
  settings.read.inputFormat = kFormatSVMlightDense;
  settings.penalty = 10.0;
  settings.tolerance = 1e-10;
  const std::string file = write("one.txt", "+1 1:2\n-1 1:0\n");
  Run run = train(file);
  ASSERT_EQ(run.result->status, 0);
  ASSERT_EQ(run.model.rank, 1);
  // By hand: w = 0.5 * 2 - 0.5 * 0 = 1, and the labels balance as 0.5 - 0.5 = 0. The primal is 1/2
  // * 1 = 0.5 and the dual 1 - 0.5 = 0.5. C = 10 is far above both z, so neither bound is active.
  EXPECT_NEAR(run.model.w[0], 1.0, 1e-6);
  EXPECT_NEAR(run.model.w0, -1.0, 1e-6);
  EXPECT_NEAR(run.z[0], 0.5, 1e-6);
  EXPECT_NEAR(run.z[1], 0.5, 1e-6);
  EXPECT_NEAR(run.result->pobj, 0.5, 1e-6);
  EXPECT_NEAR(run.result->dobj, 0.5, 1e-6);
  EXPECT_EQ(run.model.k, 2);
}

TEST_F(SvmTarnTest, HandSolvedTwoFeatureProblem) {
  // (0,1)+, (0,-1)-, (3,2)+: w = (0,1), w0 = 0, z = (0.5, 0.5, 0); the third
  // point lies beyond the margin.
  settings.read.inputFormat = kFormatSVMlightDense;
  settings.penalty = 100.0;
  settings.tolerance = 1e-10;
  const std::string file = write("two.txt", "+1 1:0 2:1\n-1 1:0 2:-1\n+1 1:3 2:2\n");
  Run run = train(file);
  ASSERT_EQ(run.result->status, 0);
  // w = 0.5 * (0, 1) - 0.5 * (0, -1) = (0, 1). The third point has f = 2 > 1, so its z must be
  // zero.
  EXPECT_NEAR(run.model.w[0], 0.0, 1e-6);
  EXPECT_NEAR(run.model.w[1], 1.0, 1e-6);
  EXPECT_NEAR(run.model.w0, 0.0, 1e-6);
  EXPECT_NEAR(run.z[0], 0.5, 1e-6);
  EXPECT_NEAR(run.z[1], 0.5, 1e-6);
  EXPECT_NEAR(run.z[2], 0.0, 1e-6);
}

TEST_F(SvmTarnTest, HandSolvedProblemWithBoundedWeight) {
  // Points -2 (+1) and 0 (-1) with w >= -0.5: the margins cannot both be met
  // (f(-2) >= 1 and f(0) <= -1 need w <= -1), and the best bias leaves a
  // hinge loss of C (2 + 2w), so ½w² + C (2 + 2w) is least at the bound:
  // w = -0.5, objective 0.125 + C. The dual's w is Σ z_i y_i φ_i = -2 z_0
  // with z_0 = z_1 (Σ y_i z_i = 0): z = 0.25 for both, below C.
  settings.read.inputFormat = kFormatSVMlightDense;
  settings.penalty = 10.0;
  settings.wBound = 0.5;
  settings.tolerance = 1e-10;
  const std::string file = write("bounded.txt", "+1 1:-2\n-1 1:0\n");
  Run run = train(file);
  ASSERT_EQ(run.result->status, 0);
  ASSERT_EQ(run.model.rank, 1);
  EXPECT_NEAR(run.model.w[0], -0.5, 1e-6);
  EXPECT_GE(run.model.w0, -1.0 - 1e-6);
  EXPECT_LE(run.model.w0, 1e-6);
  EXPECT_NEAR(run.z[0], 0.25, 1e-6);
  EXPECT_NEAR(run.z[1], 0.25, 1e-6);
  EXPECT_NEAR(run.result->pobj, 10.125, 1e-6);
  EXPECT_NEAR(run.result->dobj, 10.125, 1e-5);
}

TEST_F(SvmTarnTest, SoftMarginMeetsOptimalityConditions) {
  // Rows: C, negative factor.
  const double cases[][2] = {{1.0, 1.0}, {0.05, 2.0}, {5.0, 0.5}};
  for (const auto& cs : cases) {
    SCOPED_TRACE("C=" + std::to_string(cs[0]) + " cneg=" + std::to_string(cs[1]));
    // Each case starts from the defaults again, as SetUp() runs once per test and not once per
    // case.
    settings = FileTrainSettings{};
    settings.read.inputFormat = kFormatSVMlight;
    settings.penalty = cs[0];
    settings.negativeFactor = cs[1];
    settings.tolerance = 1e-9;
    Run run = train(copyFixture("train/heart_scale"));
    ASSERT_EQ(run.result->status, 0);
    double primal = 0, dual = 0;
    checkOptimality(run, 1e-6, &primal, &dual);
    EXPECT_NEAR(run.result->pobj, primal, 1e-6 * (1 + std::fabs(primal)));
    EXPECT_NEAR(run.result->dobj, dual, 1e-6 * (1 + std::fabs(dual)));
    // Weak duality: a feasible primal value cannot lie below a feasible dual one, apart from
    // rounding.
    EXPECT_GE(primal, dual - 1e-9);
    if (cs[1] > 1.0) {
      // Balancing raised the bound of negative points above C: some use it.
      double zmax = 0.0;
      for (int i = 0; i < run.info->storeSize; ++i) {
        if (run.info->phiData->labels[i] == -1.0) zmax = std::max(zmax, run.z[i]);
      }
      // For C = 0.05 and factor 2 the threshold is 0.0505, which a negative point can pass only if
      // its bound really is 0.1.
      EXPECT_GT(zmax, cs[0] * 1.01);
    }
  }
}

TEST_F(SvmTarnTest, RbfWithFullRankMeetsOptimalityConditions) {
  // With as many basis points as data points the remaining diagonal vanishes
  // and the QP is the exact kernel SVM.
  settings.read.inputFormat = kFormatSVMlight;
  settings.kernel.kernelType = 2;
  settings.kernel.kernelParam = 0.1;
  settings.maxRank = 300;
  settings.tolerance = 1e-9;
  Run run = train(copyFixture("train/heart_scale"));
  ASSERT_EQ(run.result->status, 0);
  double qmax = 0.0;
  for (double q : run.info->phiData->qdiag) qmax = std::max(qmax, std::fabs(q));
  // This has to hold for the comparison of pobj below, since the primal from checkOptimality() has
  // no term for the remaining diagonal.
  EXPECT_LT(qmax, 1e-8);
  double primal = 0, dual = 0;
  checkOptimality(run, 1e-6, &primal, &dual);
  EXPECT_NEAR(run.result->pobj, primal, 1e-5 * (1 + std::fabs(primal)));
  EXPECT_NEAR(run.result->dobj, dual, 1e-6 * (1 + std::fabs(dual)));
}

TEST_F(SvmTarnTest, LowRankKernelDualMatchesWithRemainingDiagonal) {
  settings.read.inputFormat = kFormatSVMlight;
  settings.kernel.kernelType = 1;
  settings.kernel.kernelDegree = 3;
  settings.maxRank = 20;
  settings.tolerance = 1e-9;
  Run run = train(copyFixture("train/heart_scale"));
  ASSERT_EQ(run.result->status, 0);
  ASSERT_EQ(run.model.rank, 20);
  double qsum = 0.0;
  for (double q : run.info->phiData->qdiag) qsum += q;
  // Makes sure that the case has a remaining diagonal at all; otherwise the q term of the dual
  // would go untested.
  EXPECT_GT(qsum, 0.0);
  double hingePrimal = 0, dual = 0;
  checkOptimality(run, 1e-6, &hingePrimal, &dual);
  EXPECT_NEAR(run.result->dobj, dual, 1e-6 * (1 + std::fabs(dual)));
  // The hinge objective of the returned weights bounds the QP's optimum from above.
  EXPECT_GE(hingePrimal, run.result->pobj - 1e-6 * (1 + std::fabs(hingePrimal)));
}

TEST_F(SvmTarnTest, ColumnChoiceFillsDataBlocks) {
  settings.read.inputFormat = kFormatSVMlightDense;
  const std::string file = write("three.txt", "+1 1:1 2:2\n-1 1:3 2:4\n+1 1:5 2:6\n");
  SvmModel model;
  model.dataFile = file;
  model.kernel = settings.kernel;
  model.sizeFeatures = model.rank = 2;
  std::unique_ptr<MatrixInfo> info = earlyReadData(&model, settings.read);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->storeSize, 3);
  EXPECT_EQ(info->numCols, 0);
  // Until the columns are chosen every point carries the mark -4; chooseAllCols() replaces it by
  // the point's column number.
  EXPECT_EQ(info->colIndex, std::vector<int>(3, -4));
  ASSERT_TRUE(info->A_z_matrix);
  // Two feature rows and one row for the label.
  EXPECT_EQ(info->A_z_matrix->nb_row, 3);
  chooseAllCols(info.get(), settings.kernel.kernelType);
  EXPECT_EQ(info->numCols, 3);
  EXPECT_EQ(info->colIndex, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(info->A_z_matrix->nb_col, 3);
  EXPECT_EQ(info->Q_z_matrix->nb_row, 3);
  EXPECT_EQ(info->Q_z_matrix->nb_col, 3);
  // Column k = (label-signed features, label); the linear Hessian block is zero.
  const std::vector<double> expected = {1, 2, 1, -3, -4, -1, 5, 6, 1};
  // The elements lie column after column: the second point, label -1 with features (3, 4), becomes
  // -3, -4, -1 at positions 3 to 5.
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(info->A_z_matrix->elements[k], expected[k]) << k;
  // One element per column is enough to look at, as the block is diagonal.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(info->Q_z_matrix->elements[i], 0.0);
}

TEST_F(SvmTarnTest, NonlinearColumnChoiceCopiesRemainingDiagonal) {
  settings.read.inputFormat = kFormatSVMlightDense;
  settings.kernel.kernelType = 2;
  settings.maxRank = 1;
  const std::string file = write("rbf.txt", "+1 1:0\n-1 1:1\n+1 1:3\n");
  SvmModel model;
  model.dataFile = file;
  model.kernel = settings.kernel;
  DataSet data;
  readData(&data, file.c_str(), 0, settings.read);
  model.sizeFeatures = 1;
  model.rank = 1;
  model.samples.assign(1, 0.0);
  model.basis.assign(1, 0.0);
  // The basis is computed from the raw points, so this must come before they are freed.
  determineBasis(&data, &model, file.c_str());
  freeOriginalData(&data);
  std::unique_ptr<MatrixInfo> info = earlyReadData(&model, settings.read);
  chooseAllCols(info.get(), settings.kernel.kernelType);
  const PhiData& phi = *info->phiData;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info->Q_z_matrix->elements[i], phi.qdiag[i]);
    // At rank 1 a column has two rows, the coefficient and the label, so point i starts at element
    // 2 * i.
    EXPECT_EQ(info->A_z_matrix->elements[2 * i], phi.acoeff[i]);
    EXPECT_EQ(info->A_z_matrix->elements[2 * i + 1], phi.labels[i]);
  }
  // Kernel diagonal 1, rank 1: the points other than the pivot keep a remainder.
  EXPECT_GT(phi.qdiag[0] + phi.qdiag[1] + phi.qdiag[2], 0.5);
}

TEST(SvmFillin, SparseBlockCallbacks) {
  SparseMatrix* Aw = NewSparseMatrixNoMem(4, 3, MatrixAwFillin, "A_w");
  SvmFillinId id;
  id.matrix = Aw;
  FillinRequest req{&id, 0, nullptr, nullptr, nullptr, nullptr};
  // With null arrays the callback only reports the number of elements; the caller then provides
  // arrays of that size and calls again to have them filled.
  MatrixAwFillin(&req);
  ASSERT_EQ(req.nb_el, 3);
  // The 9s are values the callback never writes here, so an entry it skipped would show.
  std::vector<int> rows(3, 9), beg(4, 9), len(3, 9);
  std::vector<double> val(3, 9.0);
  req.row_nbs = rows.data();
  req.col_beg = beg.data();
  req.col_len = len.data();
  req.element = val.data();
  MatrixAwFillin(&req);
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
  // col_beg has one entry more than there are columns; the last is the total count. The block is
  // -1 on the diagonal, and its fourth row stays empty.
  EXPECT_EQ(beg, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(len, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(val, (std::vector<double>{-1, -1, -1}));

  id.value = 2.5;
  FillinRequest dreq{&id, 0, nullptr, nullptr, nullptr, nullptr};
  DiagMatrixFillin(&dreq);
  ASSERT_EQ(dreq.nb_el, 3);
  dreq.row_nbs = rows.data();
  dreq.col_beg = beg.data();
  dreq.col_len = len.data();
  dreq.element = val.data();
  DiagMatrixFillin(&dreq);
  EXPECT_EQ(val, (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_EQ(beg, (std::vector<int>{0, 1, 2, 3}));

  // This callback is given the matrix itself as its id, not an SvmFillinId as the two before.
  FillinRequest vreq{Aw, 0, nullptr, nullptr, nullptr, nullptr};
  VoidMatrixFillin(&vreq);
  EXPECT_EQ(vreq.nb_el, 0);
  // The row and value arrays stay null, as there are no elements to store; the column arrays must
  // still be set to zero.
  vreq.col_beg = beg.data();
  vreq.col_len = len.data();
  VoidMatrixFillin(&vreq);
  EXPECT_EQ(beg, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(len, (std::vector<int>{0, 0, 0}));
  FreeSparseMatrix(Aw);
}

TEST(SvmFillin, DataBlocksAreAlreadyInPlace) {
  FillinRequest req{nullptr, 0, nullptr, nullptr, nullptr, nullptr};
  MatrixAzFillin(&req);
  // A count of -1 stands for a block whose elements were put in place earlier, by the column
  // choice, so there is nothing to fill in.
  EXPECT_EQ(req.nb_el, -1);
  SvmFillinId id;
  FillinRequest qreq{&id, 0, nullptr, nullptr, nullptr, nullptr};
  QzDiagMatrixFillin(&qreq);
  EXPECT_EQ(qreq.nb_el, -1);
  // A request that comes in with a count other than zero, here 5, ends the process with code 255.
  FillinRequest again{nullptr, 5, nullptr, nullptr, nullptr, nullptr};
  TARN_EXPECT_EXIT(MatrixAzFillin(&again), ::testing::ExitedWithCode(255), "0");
}

}  // namespace
