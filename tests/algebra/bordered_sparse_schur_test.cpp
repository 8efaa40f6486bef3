// The sparse Schur complement (solver option USE_SPARSE_SCHUR): the bordered
// system still solves the regularised K, the factor is reproduced by a second
// factorisation, and systems with dense augmented blocks keep the dense one.
#include <gtest/gtest.h>

#include "algebra/MatrixSparseAug.h"
#include "bordered_util.h"

using namespace svmtarn;

using namespace bordtest;

namespace {

// One generated system: the diagonal blocks plus a linking block with nN columns and mN rows. The
// order is the sum of n + m over the blocks plus nN + mN, so "sparse" gives 5+3 + 4+2 + 2+3 = 19.
// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct SCase {
  const char* name;
  std::vector<BlockShape> blocks;
  int nN, mN;
};

class BorderedSparseSchur : public ::testing::TestWithParam<SCase> {};

struct SchurSystem {
  Problem P;
  Vector *theta, *dual, *p, *q;
  std::vector<double> th, du;
  // The fixed seed makes every run see the same numbers. The vectors are laid out on A's trees, so
  // build() has to come first. Drawing theta from 0.2 upwards keeps the 1/theta term on the primal
  // diagonal at 5 or less.
  explicit SchurSystem(const SCase& c) {
    std::mt19937 g(17);
    P.make(c.blocks, c.nN, c.mN, g);
    P.build();
    theta = NewVector(P.A->Tcol, "theta");
    dual = NewVector(P.A->Trow, "dual");
    p = NewVector(P.A->Tcol, "p");
    q = NewVector(P.A->Trow, "q");
    std::uniform_real_distribution<double> u(0.2, 3.0), w(0.0, 0.05);
    th.resize(P.A->nb_col);
    du.resize(P.A->nb_row);
    for (double& t : th) t = u(g);
    for (double& t : du) t = w(g);
    setFlat(theta, th);
    setFlat(dual, du);
  }
  void factor() {
    P.Aug->AddAugmentedSystemDiag(P.Aug, 1.0, theta, dual);
    P.Aug->settings.use_sparse_schur = 1;
    P.Aug->ComputeCholesky(P.Aug, stdout, p, q, 1e-10);
  }
  // This body runs before the member P is destroyed, so the vectors go while A's trees still
  // exist.
  ~SchurSystem() {
    for (Vector* v : {theta, dual, p, q}) FreeVector(v);
  }
};

TEST_P(BorderedSparseSchur, SolvesTheRegularisedSystemAndRefactorises) {
  SchurSystem s(GetParam());
  testing::internal::CaptureStdout();
  s.factor();
  const std::string report = testing::internal::GetCapturedStdout();
  auto* M = static_cast<DblBordDiagMatrix*>(s.P.Aug->Matrix);
  ASSERT_EQ(M->Schur->Type, SparseAugMatrix_type);
  EXPECT_NE(report.find("Check: elements in A : "), std::string::npos);
  EXPECT_NE(report.find("-1: Schur Complement has "), std::string::npos);

  const int N = s.P.order();
  // The factor belongs to K shifted by the reported p and q, so the reference solve must include
  // those shifts too.
  Dense Kreg = s.P.regularised(s.P.assemble(s.th, s.du), flat(s.p), flat(s.q));
  std::mt19937 g(9);
  std::vector<double> rhs = sparsetest::randomVec(N, g);
  Vector* r = NewVector(s.P.Aug->Tcol, "r");
  Vector* x = NewVector(s.P.Aug->Tcol, "x");
  setFlat(r, rhs);
  s.P.Aug->SolveCholesky(s.P.Aug, r, x, stdout);
  std::vector<double> ref = luSolve(Kreg, rhs);
  std::vector<double> first = flat(x);
  EXPECT_LT(maxAbsDiff(first, ref), 1e-6 * std::max(1.0, maxAbs(ref)));

  testing::internal::CaptureStdout();
  s.factor();
  testing::internal::GetCapturedStdout();
  setFlat(r, rhs);
  s.P.Aug->SolveCholesky(s.P.Aug, r, x, stdout);
  // Both solutions come from the same data and the same steps, so the bound is far tighter than
  // the 1e-6 used against the independent LU solve.
  EXPECT_LT(maxAbsDiff(flat(x), first), 1e-12 * std::max(1.0, maxAbs(first)));
  FreeVector(r);
  FreeVector(x);
}

// The second case has no linking columns and one block without rows; the third is the linking
// block alone, of order 4.
const std::vector<SCase> kSCases = {
    {"sparse", {{false, 5, 3}, {false, 4, 2}}, 2, 3},
    {"linking_rows_only", {{false, 6, 2}, {false, 3, 1}, {false, 4, 0}}, 0, 3},
    {"no_blocks", {}, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(Shapes, BorderedSparseSchur, ::testing::ValuesIn(kSCases),
                         [](const ::testing::TestParamInfo<SCase>& i) { return std::string(i.param.name); });

// factor() requests the sparse form here as well, but the second block brings a dense 3 x 20
// bottom border, and the Schur matrix must then be dense.
TEST(BorderedSparseSchurOption, DenseBlocksKeepTheDenseSchurComplement) {
  SchurSystem s(SCase{"mixed", {{false, 3, 0}, {true, 20, 0}}, 0, 3});
  s.factor();
  auto* M = static_cast<DblBordDiagMatrix*>(s.P.Aug->Matrix);
  EXPECT_EQ(M->Schur->Type, DenseMatrix_type);
}

}  // namespace
