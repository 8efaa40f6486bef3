// Wrong-sign pivot rules and regularisation, at the boundaries of their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sparsechol/chol_test_util.h"
#include "sparsechol/qnmfct.h"

using namespace svmtarn;

namespace {

struct PivotCase {
  const char* what;
  bool dual;
  int icnvx;
  double d;      // updated diagonal before the correction
  double regIn;  // primal: regularisation on entry
  double rmax;
  double ro;
  double reg;    // expected regularisation applied
  double pivot;  // expected pivot
};

const double ro = 1e-8;
const double p0 = 1e-8;  // primal regularisation on entry

const PivotCase kCases[] = {
    // Dual pivots.
    {"dual right sign", true, 1, 3.0, -5, 0, ro, ro, 3.0 + ro},
    {"dual just above -0.1 ro", true, 1, -0.99e-9, -5, 0, ro, ro, -0.99e-9 + ro},
    {"dual at -0.1 ro (range -1e-8..-1e-12)", true, 1, -1e-9, -5, 0, ro, ro + 1e-4 + 1e-5,
     -1e-9 + (ro + 1e-4 + 1e-5)},
    {"dual -1 regularised not flipped", true, 1, -1.0, -5, 0, ro, ro + 1e-4, -1.0 + (ro + 1e-4)},
    {"dual -1e-8 gets both increments", true, 1, -1e-8, -5, 0, ro, ro + 1e-4 + 1e-5 + 1e-4,
     -1e-8 + (ro + 1e-4 + 1e-5 + 1e-4)},
    {"dual -1e-12 (ro 1e-12)", true, 1, -1e-12, -5, 0, 1e-12, 1e-12 + 1e-4 + 1e-5,
     -1e-12 + (1e-12 + 1e-4 + 1e-5)},
    {"dual -1e-5", true, 1, -1e-5, -5, 0, ro, ro + 1e-4 + 1e-4, -1e-5 + (ro + 1e-4 + 1e-4)},
    {"dual r below 1e12", true, 1, -1e-3, -5, 1e8, ro, ro + 1e-4, -1e-3 + (ro + 1e-4)},
    {"dual r above 1e12", true, 1, -1e-3, -5, 1e10, ro, ro + 1e-4, 1e64 + (ro + 1e-4)},
    {"dual icnvx 0 at -0.1 ro", true, 0, -1e-9, -5, 0, ro, ro + 1e-4, 1e-12 + (ro + 1e-4)},
    {"dual icnvx 0 r >= 1e8", true, 0, -1e-3, -5, 1e5, ro, ro + 1e-4 + 1e-3, 1e-12 + (ro + 1e-4 + 1e-3)},
    {"dual icnvx 0 r >= 1e10", true, 0, -1e-3, -5, 1e7, ro, ro + 1e-4 + 1e-3 + 1e-2,
     1e-12 + (ro + 1e-4 + 1e-3 + 1e-2)},
    {"dual icnvx 0 r >= 1e16, d <= -1e-4", true, 0, -1e-4, -5, 1e13, ro, ro + 1e-4 + 1e-3 + 1e-2,
     1e64 + (ro + 1e-4 + 1e-3 + 1e-2)},
    {"dual icnvx 0 r >= 1e16, d > -1e-4", true, 0, -1e-5, -5, 1e13, ro, ro + 1e-4 + 1e-3 + 1e-2,
     1e-12 + (ro + 1e-4 + 1e-3 + 1e-2)},
    {"dual other rule set", true, 2, -1.0, -5, 1e20, ro, ro, -1.0 + ro},
    // Primal pivots.
    {"primal right sign", false, 1, -2.0, p0, 0, ro, p0, -2.0 - p0},
    {"primal just below 1e-12", false, 0, 0.99e-12, p0, 0, ro, p0, 0.99e-12 - p0},
    {"primal at 1e-12, icnvx 0", false, 0, 1e-12, p0, 0, ro, p0 + 1e-6, -1e-12 - (p0 + 1e-6)},
    {"primal 1e-6, icnvx 0", false, 0, 1e-6, p0, 0, ro, p0 + 1e-6 + 1e-3, -1e-12 - (p0 + 1e-6 + 1e-3)},
    {"primal 1e-4, icnvx 0", false, 0, 1e-4, p0, 0, ro, p0 + 1e-6 + 1e-3 + 0.1,
     -1e-12 - (p0 + 1e-6 + 1e-3 + 0.1)},
    {"primal 1e-3, icnvx 0", false, 0, 1e-3, p0, 0, ro, p0 + 1e-6 + 1e-3 + 0.1,
     -1e48 - (p0 + 1e-6 + 1e-3 + 0.1)},
    {"primal 1e-5 r >= 1e16, icnvx 0", false, 0, 1e-5, p0, 1e14, ro, p0 + 1e-6 + 1e-3,
     -1e48 - (p0 + 1e-6 + 1e-3)},
    {"primal 1e-12, icnvx 1", false, 1, 1e-12, p0, 0, ro, p0 + 1e-6 + 1e-5, 1e-12 - (p0 + 1e-6 + 1e-5)},
    {"primal 1e-8 gets both increments", false, 1, 1e-8, p0, 0, ro, p0 + 1e-6 + 1e-5 + 1e-4,
     1e-8 - (p0 + 1e-6 + 1e-5 + 1e-4)},
    {"primal 1e-5, icnvx 1", false, 1, 1e-5, p0, 0, ro, p0 + 1e-6 + 1e-4, 1e-5 - (p0 + 1e-6 + 1e-4)},
    {"primal r below 1e12, icnvx 1", false, 1, 1e-3, p0, 1e8, ro, p0 + 1e-6, 1e-3 - (p0 + 1e-6)},
    {"primal r above 1e12, icnvx 1", false, 1, 1e-3, p0, 1e10, ro, p0 + 1e-6, -1e48 - (p0 + 1e-6)},
    {"primal other rule set", false, 7, 1.0, p0, 1e20, ro, p0, 1.0 - p0},
};

}  // namespace

TEST(PivotCorrection, RulesAtTheirBoundaries) {
  for (const PivotCase& c : kCases) {
    double d = c.d;
    double reg = c.regIn;
    qnmPivotCorrection(d, reg, c.dual, c.rmax, c.ro, c.icnvx);
    EXPECT_DOUBLE_EQ(reg, c.reg) << c.what;
    EXPECT_DOUBLE_EQ(d, c.pivot) << c.what;
  }
}

// The same rules through the factorisation of 1 x 1 matrices, in sparse and in
// dense storage: the pivot class comes from qperm, pdreg carries the primal
// regularisation in and the applied one out.
TEST(PivotCorrection, ThroughTheFactorisation) {
  for (const PivotCase& c : kCases) {
    if (c.rmax != 0) continue;  // a 1 x 1 matrix has no multipliers
    for (int idnsrw : {1, 2}) {
      cholt::FactorStore f = cholt::makeStore({{}, {}}, idnsrw);
      f.ldiag[0] = c.d;
      const int n = c.dual ? 0 : 1;
      const int m = 1 - n;
      std::vector<int> qperm = {0};
      std::vector<double> pdreg = {c.regIn};
      std::vector<int> iw(4 * 2);
      std::vector<double> dw(2);
      double pivtol = 0, dgmax, dgmin, pivmax, pivmin, flops;
      int rtcode;
      qnmfct(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), f.ldiag.data(), nullptr, 1, 1, m, n, idnsrw,
             0, c.ro, qperm.data(), qperm.data(), pivtol, 2.3e-16, dgmax, dgmin, pivmax, pivmin, &iw[0],
             &iw[2], &iw[4], &iw[6], dw.data(), pdreg.data(), 6, flops, 0, rtcode, c.icnvx, 0);
      EXPECT_DOUBLE_EQ(pdreg[0], c.reg) << c.what << " idnsrw=" << idnsrw;
      EXPECT_DOUBLE_EQ(f.ldiag[0], c.pivot) << c.what << " idnsrw=" << idnsrw;
      EXPECT_DOUBLE_EQ(pivmax, std::fabs(c.pivot));
      EXPECT_DOUBLE_EQ(dgmax, std::fabs(c.d));
    }
  }
}

// rmax is the largest multiplier met while the column is updated. A dual
// pivot of 1e-34 coupled by 1e-20 to a primal pivot of 3e-6 leaves the primal
// pivot at 2e-6 (wrong sign) with a multiplier of 1e14: with icnvx 0 the ratio
// passes 1e16 and the variable is removed (-1e48). A dual pivot of 1e-20
// gives a multiplier of 1 and the plain wrong-sign treatment.
TEST(PivotCorrection, LargestMultiplierDrivesTheRemoval) {
  struct Case {
    double dual;
    double expectedPivot;
  };
  const double reg = p0 + 1e-6 + 1e-3;
  const Case cases[] = {{1e-34, -1e48 - reg}, {1e-20, -1e-12 - reg}};
  for (const Case& c : cases) {
    for (int idnsrw : {1, 2, 3}) {
      cholt::FactorStore f = cholt::makeStore({{}, {2}, {}}, idnsrw);
      f.ldiag[0] = c.dual;
      f.ldiag[1] = 3e-6;
      f.lcoeff[0] = 1e-20;
      std::vector<int> qperm = {1, 0};  // position 1 dual, position 2 primal
      std::vector<double> pdreg = {-5.0, p0};
      std::vector<int> iw(4 * 3);
      std::vector<double> dw(3);
      double pivtol = 0, dgmax, dgmin, pivmax, pivmin, flops;
      int rtcode;
      qnmfct(f.lcoeff.data(), f.lclpts.data(), f.lrwnbs.data(), f.ldiag.data(), nullptr, 1, 2, 1, 1, idnsrw,
             0, 0.0, qperm.data(), qperm.data(), pivtol, 2.3e-16, dgmax, dgmin, pivmax, pivmin, &iw[0],
             &iw[3], &iw[6], &iw[9], dw.data(), pdreg.data(), 6, flops, 0, rtcode, 0, 0);
      EXPECT_EQ(pdreg[0], 0.0);
      EXPECT_EQ(f.ldiag[0], c.dual);
      EXPECT_DOUBLE_EQ(f.lcoeff[0], 1e-20 / c.dual);
      EXPECT_DOUBLE_EQ(pdreg[1], reg) << "dual " << c.dual << " idnsrw=" << idnsrw;
      EXPECT_DOUBLE_EQ(f.ldiag[1], c.expectedPivot) << "dual " << c.dual << " idnsrw=" << idnsrw;
    }
  }
}
