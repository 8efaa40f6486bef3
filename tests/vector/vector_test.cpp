/*
 * Checks the vector operations against plain loops over flat arrays, on trees of several shapes.
 * The fixture builds six vectors on the shape under test and keeps a flat copy of each; a test
 * runs an operation on the vectors, applies the same formula to the flat values, and compares the
 * two block by block through the vt helpers. Operations write in place, so a test that changes the
 * vectors again refills them from the flat copies first. The tests outside the fixture build small
 * trees or dense vectors by hand and pin down is_zero flags, memory sharing between blocks, and
 * exact boundary values.
 */
#include "vector/Vector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vector_fixtures.h"

using namespace svmtarn;

namespace {

using Flats = std::vector<std::vector<double>>;
// The case tables below index the vectors 0 to 5 directly, so a smaller count would make them read
// past the array.
constexpr int kNbVec = 6;
// v1 and v2 are strictly positive (divisors); the others have mixed signs.
constexpr std::array<int, kNbVec> kKinds = {0, 1, 1, 0, 0, 0};

// Passed as the optional function argument of the Kronecker operations. KroneckProdVector
// multiplies by f(y); InvKroneckProdVector divides by y without a function but multiplies by f(y)
// with one, so Halve at y = 4 gives a factor of 2, not 1/4.
double Square(double t) { return t * t; }
double Halve(double t) { return 0.5 * t; }

// The tolerance is absolute near zero and relative for large values: want = 99 allows 1e-10. A
// position that no block covers stays NaN in vt::Flat and fails the comparison. A size mismatch
// leaves only this helper, not the calling test.
void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << what << " at " << i;
}

// Keeps flats[k] as the reference for v[k]. The two agree after SetUp; a test that writes to a
// vector leaves flats as it was, so the original values can be restored with vt::Fill.
class VectorOnShape : public testing::TestWithParam<vt::NamedShape> {
 protected:
  // The tree comes first because the vectors are laid out on it. The vector number doubles as the
  // seed, so vectors of the same kind still hold different values and swapped operands show up.
  void SetUp() override {
    T = vt::Build(GetParam().shape);
    n = T->end - T->begin;
    for (int k = 0; k < kNbVec; ++k) {
      v[k] = NewVector(T, "v");
      flats.push_back(vt::Values(n, k, kKinds[k]));
      vt::Fill(v[k], flats[k]);
    }
  }
  // The vectors go before the tree, since their node pointers refer to it.
  void TearDown() override {
    for (Vector* x : v) FreeVector(x);
    FreeTree(T);
  }
  // Shows that an operation left its operands alone; it is valid only while the vectors should
  // still hold their SetUp values.
  void ExpectAllMatch(const std::string& what) {
    for (int k = 0; k < kNbVec; ++k) ExpectClose(vt::Flat(v[k]), flats[k], what + " v" + std::to_string(k));
  }

  Tree* T = nullptr;
  int n = 0;
  std::array<Vector*, kNbVec> v{};
  // Indexed like v; the component at global position g sits at g - T->begin.
  Flats flats;
};

// vt::Flat starts from NaN, so comparing with 0.0 also proves that the blocks cover the whole
// range. The empty block of the two-level shape must still have a dense record, with dim 0.
TEST_P(VectorOnShape, NewVectorIsAllZeroWithClearFlags) {
  Vector* x = NewVector(T, "fresh");
  EXPECT_EQ(x->node, T);
  for (double e : vt::Flat(x)) EXPECT_EQ(e, 0.0);
  for (const Tree* b : vt::Blocks(T)) {
    EXPECT_EQ(vt::BlockOf(x, b)->is_zero, 0);
    EXPECT_EQ(vt::BlockOf(x, b)->dim, b->end - b->begin);
  }
  FreeVector(x);
}

struct ElemCase {
  const char* name;
  // Runs the operation once on whole vectors, while ref is called once for each flat position. ref
  // may read only element i, because earlier elements of the same array are already overwritten.
  std::function<void(std::array<Vector*, kNbVec>&)> apply;
  std::function<void(Flats&, size_t i)> ref;  // effect on element i
};

// v[0] is the usual target, and the divisors are v[1] and v[2], whose values lie between 0.5 and
// 2.5. invertVector works on mixed signs but adds 10 to values within -3 and 3, so its denominator
// stays at 7 or more.
std::vector<ElemCase> ElemCases() {
  std::vector<ElemCase> cases = {
      {"ZeroVector", [](auto& v) { ZeroVector(v[0]); }, [](Flats& f, size_t i) { f[0][i] = 0.0; }},
      {"SetVectorToDouble", [](auto& v) { SetVectorToDouble(v[0], 2.5); },
       [](Flats& f, size_t i) { f[0][i] = 2.5; }},
      {"invertVector", [](auto& v) { invertVector(v[0], 10.0); },
       [](Flats& f, size_t i) { f[0][i] = 1.0 / (10.0 + f[0][i]); }},
      {"MultScalarVector", [](auto& v) { MultScalarVector(v[0], -1.5); },
       [](Flats& f, size_t i) { f[0][i] *= -1.5; }},
      {"MaxVector", [](auto& v) { MaxVector(v[0], v[3]); },
       [](Flats& f, size_t i) { f[0][i] = f[3][i] > f[0][i] ? f[3][i] : f[0][i]; }},
      {"daxpyVector", [](auto& v) { daxpyVector(v[3], v[0], 0.7); },
       [](Flats& f, size_t i) { f[0][i] += 0.7 * f[3][i]; }},
      {"daypbzVector", [](auto& v) { daypbzVector(v[0], v[3], v[4], 2.0, -3.0); },
       [](Flats& f, size_t i) { f[0][i] = 2.0 * f[3][i] - 3.0 * f[4][i]; }},
      {"KroneckProdVector", [](auto& v) { KroneckProdVector(v[0], v[3], nullptr); },
       [](Flats& f, size_t i) { f[0][i] *= f[3][i]; }},
      {"KroneckProdVectorF", [](auto& v) { KroneckProdVector(v[0], v[3], Square); },
       [](Flats& f, size_t i) { f[0][i] *= f[3][i] * f[3][i]; }},
      {"InvKroneckProdVector", [](auto& v) { InvKroneckProdVector(v[0], v[1], nullptr); },
       [](Flats& f, size_t i) { f[0][i] /= f[1][i]; }},
      {"InvKroneckProdVectorF", [](auto& v) { InvKroneckProdVector(v[0], v[3], Halve); },
       [](Flats& f, size_t i) { f[0][i] *= 0.5 * f[3][i]; }},
      {"getThetaVector", [](auto& v) { getThetaVector(v[0], v[1], v[2]); },
       [](Flats& f, size_t i) { f[0][i] = f[1][i] / (1.0 + f[1][i] * f[2][i]); }},
      {"getThetaVectorScalar", [](auto& v) { getThetaVectorScalar(v[0], v[1], 0.75); },
       [](Flats& f, size_t i) { f[0][i] = f[1][i] / (1.0 + f[1][i] * 0.75); }},
      {"BalanceKronProdVector", [](auto& v) { BalanceKronProdVector(v[1], v[2], 2.0); },
       [](Flats& f, size_t i) {
         // References make the change land in the expected arrays. With x = 0.5, y = 1 and a
         // target of 2, the product is too small and x is the smaller factor, so x becomes 2 and y
         // stays. A tie raises x, and a product already at the target changes nothing.
         double &x = f[1][i], &y = f[2][i];
         if (x * y < 2.0) {
           if (x <= y)
             x = 2.0 / y;
           else
             y = 2.0 / x;
         }
       }},
      {"CopyVector", [](auto& v) { CopyVector(v[3], v[0]); }, [](Flats& f, size_t i) { f[0][i] = f[3][i]; }},
      {"CentricCorrVector",
       [](auto& v) { CentricCorrVector(v[1], v[3], v[2], v[4], v[0], v[5], 1.2, 0.3, 0.6); },
       [](Flats& f, size_t i) {
         // The arguments pair v[1] with its step v[3] and v[2] with its step v[4], each scaled by
         // its own step length, 0.3 and 0.6.
         const double p = (f[1][i] + 0.3 * f[3][i]) * (f[2][i] + 0.6 * f[4][i]);
         // The limits are 0.1 and 10 times the target 1.2, and the lower cap is -5 times it. So p
         // = 0.1 gives 1.1, p = 5 gives 0, and p = 13 gives -6 rather than -11.8. A negative p
         // also takes the first branch.
         const double val = p < 0.12 ? 1.2 - p : (p > 12.0 ? -6.0 : 0.0);
         f[0][i] = val;
         // The second output is derived from the first, divided by the current v[1] without its
         // step.
         f[5][i] = -val / f[1][i];
       }},
  };
  // The lambdas capture the scalar by value because they are called after this loop has ended.
  for (double a : {1.0, -1.0, 2.5}) {
    const std::string tag = std::to_string(a);
    cases.push_back({"daxpyKroneckProdVector", [a](auto& v) { daxpyKroneckProdVector(v[0], v[3], v[4], a); },
                     [a](Flats& f, size_t i) { f[0][i] += a * f[3][i] * f[4][i]; }});
    cases.push_back({"daxpyInvKroneckProdVector",
                     [a](auto& v) { daxpyInvKroneckProdVector(v[0], v[3], v[1], a); },
                     [a](Flats& f, size_t i) { f[0][i] += a * f[3][i] / f[1][i]; }});
    cases.push_back({"daxpyInvKroneckProdVectorNoY",
                     [a](auto& v) { daxpyInvKroneckProdVector(v[0], nullptr, v[1], a); },
                     [a](Flats& f, size_t i) { f[0][i] += a / f[1][i]; }});
  }
  return cases;
}

// All six vectors are compared after each operation, not just its target, so a stray write to an
// operand fails too.
TEST_P(VectorOnShape, ElementWiseOperationsMatchTheFlatFormula) {
  for (const ElemCase& c : ElemCases()) {
    // The previous case changed some vectors in place; without the refill its result would become
    // the input of this one.
    for (int k = 0; k < kNbVec; ++k) vt::Fill(v[k], flats[k]);
    Flats want = flats;
    c.apply(v);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) c.ref(want, i);
    for (int k = 0; k < kNbVec; ++k)
      ExpectClose(vt::Flat(v[k]), want[k], std::string(c.name) + " v" + std::to_string(k));
  }
}

TEST_P(VectorOnShape, SetCompValueVectorHitsOneComponent) {
  // The first three indices lie inside the tree, the last three outside, where the call must
  // change neither values nor flags. On the two-level shape the middle index is (0 + 7) / 2 = 3,
  // which belongs to block [3, 7) and not to the empty block [3, 3).
  for (int j : {T->begin, T->end - 1, (T->begin + T->end) / 2, T->end, T->begin - 1, T->end + 5}) {
    vt::Fill(v[0], flats[0]);
    // Flags start raised so that clearing one is visible.
    vt::SetFlags(v[0], 1);
    SetCompValueVector(v[0], j, 9.0);
    std::vector<double> want = flats[0];
    const bool inside = j >= T->begin && j < T->end;
    if (inside) want[static_cast<size_t>(j - T->begin)] = 9.0;
    ExpectClose(vt::Flat(v[0]), want, "index " + std::to_string(j));
    for (const Tree* b : vt::Blocks(T)) {
      // Only the block that received the value loses its flag; its neighbours keep theirs. An
      // empty block can't satisfy both bounds.
      const bool holder = inside && j >= b->begin && j < b->end;
      EXPECT_EQ(vt::BlockOf(v[0], b)->is_zero, holder ? 0 : 1) << "index " << j;
    }
  }
}

TEST_P(VectorOnShape, DenseTransfersUseGlobalPositions) {
  DenseVector* d = NewDenseVector(n, "d");
  CopyToDenseVector(v[3], d);
  ExpectClose(std::vector<double>(d->elts, d->elts + n), flats[3], "CopyToDenseVector");
  // Distinct values at each position reveal a block copied to the wrong offset.
  for (int i = 0; i < n; ++i) d->elts[i] = 100.0 + i;
  CopyDenseToVector(d, v[0]);
  std::vector<double> want(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) want[static_cast<size_t>(i)] = 100.0 + i;
  ExpectClose(vt::Flat(v[0]), want, "CopyDenseToVector");
  FreeDenseVector(d);
}

TEST_P(VectorOnShape, SumsMatchTheFlatFormula) {
  double dot = 0.0, lin = 0.0;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    dot += flats[0][i] * flats[3][i];
    // The first scalar scales the vector added to v[0], the second the one added to v[3].
    lin += (flats[0][i] + 0.5 * flats[4][i]) * (flats[3][i] - 2.0 * flats[5][i]);
  }
  EXPECT_NEAR(ddotVectorPar(v[0], v[3]), dot, 1e-12);
  EXPECT_NEAR(ddotLinCombPar(v[0], v[3], v[4], v[5], 0.5, -2.0), lin, 1e-12);
  ExpectAllMatch("reductions leave operands alone");
}

TEST_P(VectorOnShape, CountNzUsesTheThreshold) {
  std::vector<double> f(static_cast<size_t>(n), 0.0);
  int want = 0;
  for (int i = 0; i < n; ++i) {
    // The threshold is strict: of these five values only -2e-10 and 3.0 count, and -1e-10, exactly
    // at the limit, does not. A tree of 6 components wraps round to 0.0 and expects 2.
    const double vals[] = {0.0, 1e-11, -2e-10, 3.0, -1e-10};
    f[static_cast<size_t>(i)] = vals[i % 5];
    want += std::fabs(vals[i % 5]) > 1e-10 ? 1 : 0;
  }
  vt::Fill(v[0], f);
  EXPECT_EQ(CountNzVector(v[0]), want);
}

// Extremes over blocks in descent order, strict comparisons, positions inside
// the block: computed from the flat values and the block list.
struct Want {
  // Holds the start value when no element is eligible; the position is then 0.
  double value;
  int position;
};
// A candidate replaces the best only when strictly better, so the first of equal values in descent
// order wins. The position restarts at 0 in each block, which means it does not identify the
// block.
Want FlatExtreme(const Tree* T, const std::vector<double>& f, double start,
                 const std::function<bool(double)>& eligible, const std::function<double(double)>& key,
                 const std::function<bool(double, double)>& better) {
  Want best{start, 0};
  for (const Tree* b : vt::Blocks(T)) {
    for (int i = 0; i < b->end - b->begin; ++i) {
      const double e = f[static_cast<size_t>(b->begin - T->begin + i)];
      if (eligible(e) && better(key(e), best.value)) best = {key(e), i};
    }
  }
  return best;
}

TEST_P(VectorOnShape, ExtremesFollowTieAndPositionRules) {
  // Repeated magnitudes produce ties across and inside blocks.
  std::vector<double> f(static_cast<size_t>(n));
  // The sequence begins -1, 4, 3, -2, 1, 4. On the single leaf of 6 the largest magnitude 4 occurs
  // at 1 and 5, and position 1 must be reported.
  for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = (i % 3 == 0 ? -1.0 : 1.0) * (1 + (i * 7) % 4);
  vt::Fill(v[0], f);
  auto all = [](double) { return true; };
  auto abs = [](double e) { return std::fabs(e); };
  auto id = [](double e) { return e; };
  auto gt = [](double a, double b) { return a > b; };
  auto lt = [](double a, double b) { return a < b; };

  double val = 0;
  // An impossible position, so a call that forgets to write it is noticed.
  int pos = -7;
  InfNormVector(v[0], &val, &pos);
  // Magnitudes are at least 0, so starting from -1 lets even a zero element win.
  Want w = FlatExtreme(T, f, -1.0, all, abs, gt);
  EXPECT_EQ(val, w.value);
  EXPECT_EQ(pos, w.position);

  // The floor is inclusive: 2.0 still admits the element -2. A floor of 3.5 leaves only magnitude
  // 4, and 100.0 leaves nothing, so the start value 1e30 and position 0 come back.
  for (double floor : {0.0, 2.0, 3.5, 100.0}) {
    MinInfNormVector(v[0], &val, &pos, floor);
    w = FlatExtreme(
        T, f, 1e30, [floor](double e) { return std::fabs(e) >= floor; }, abs, lt);
    EXPECT_EQ(val, w.value) << floor;
    EXPECT_EQ(pos, w.position) << floor;
  }
  // Compares signed values, unlike the two norms above: in the first six elements the minimum is
  // -2, not the magnitude 1.
  MinCompVector(v[0], &val, &pos);
  w = FlatExtreme(T, f, 1e30, all, id, lt);
  EXPECT_EQ(val, w.value);
  EXPECT_EQ(pos, w.position);
}

TEST_P(VectorOnShape, MarkZeroStopsAtLocalNodes) {
  Vector* x = v[0];
  // Every record below a local node carries its own flag, untouched by MarkZero.
  std::vector<DenseVector*> inner;
  // Collects the records strictly below a local node; the local node itself is excluded because
  // the flag is passed on only to its sons. The list stays empty for shapes whose local nodes are
  // leaves.
  std::function<void(const Tree*, bool)> walk = [&](const Tree* t, bool inside) {
    if (inside) inner.push_back(x->subvectors[t->index]->dense);
    for (int k = 0; k < t->nb_sons; ++k) walk(t->sons[k], inside || t->local == 1);
  };
  walk(T, false);
  MarkZero(x);
  // This descends past local nodes as well, so it relies on nodes below one not having local == 1
  // themselves. Such a node would be required to be 1 here and 0 in the loop over inner.
  std::function<void(const Tree*)> check = [&](const Tree* t) {
    if (t->local == 1) {
      EXPECT_EQ(x->subvectors[t->index]->dense->is_zero, 1);
    }
    for (int k = 0; k < t->nb_sons; ++k) check(t->sons[k]);
  };
  check(T);
  for (DenseVector* d : inner) EXPECT_EQ(d->is_zero, 0);
  UnMarkZero(x);
  for (const Tree* b : vt::Blocks(T)) EXPECT_EQ(vt::BlockOf(x, b)->is_zero, 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, VectorOnShape, testing::ValuesIn(vt::Shapes()),
                         [](const testing::TestParamInfo<vt::NamedShape>& p) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which binds the names given in
                           // vt::Shapes.
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- is_zero rules

struct FlagCase {
  const char* name;
  int16_t x, y, z;  // flags of v0, v1, v2 before
  int out;          // which vector's flag is checked
  int16_t want;
  std::function<void(Vector*, Vector*, Vector*)> apply;
};

// A nonzero factor shows that the flag result follows the flag of y and not the value of f(y).
double One(double) { return 1.0; }

// The elements are 1.0 throughout, even in flagged blocks, so the expected flags follow from the
// input flags and the operation, not from the data. A product term counts as zero if either factor
// is flagged; a quotient term looks only at its numerator.
TEST(VectorFlags, OperationsFollowTheirIsZeroRules) {
  const std::vector<FlagCase> cases = {
      {"daxpy both flagged", 1, 1, 0, 1, 1, [](Vector* x, Vector* y, Vector*) { daxpyVector(x, y, 2.0); }},
      {"daxpy from unflagged", 0, 1, 0, 1, 0, [](Vector* x, Vector* y, Vector*) { daxpyVector(x, y, 2.0); }},
      {"daxpy never raises", 1, 0, 0, 1, 0, [](Vector* x, Vector* y, Vector*) { daxpyVector(x, y, 2.0); }},
      {"Max y unflagged", 1, 0, 0, 0, 0, [](Vector* x, Vector* y, Vector*) { MaxVector(x, y); }},
      {"Max y flagged", 1, 1, 0, 0, 1, [](Vector* x, Vector* y, Vector*) { MaxVector(x, y); }},
      {"daypbz all flagged", 1, 1, 1, 0, 1,
       [](Vector* x, Vector* y, Vector* z) { daypbzVector(x, y, z, 1.0, 1.0); }},
      {"daypbz z unflagged", 1, 1, 0, 0, 0,
       [](Vector* x, Vector* y, Vector* z) { daypbzVector(x, y, z, 1.0, 1.0); }},
      {"daypbz never raises", 0, 1, 1, 0, 0,
       [](Vector* x, Vector* y, Vector* z) { daypbzVector(x, y, z, 1.0, 1.0); }},
      {"Kronecker raises", 0, 1, 0, 0, 1,
       [](Vector* x, Vector* y, Vector*) { KroneckProdVector(x, y, nullptr); }},
      {"Kronecker f raises", 0, 1, 0, 0, 1,
       [](Vector* x, Vector* y, Vector*) { KroneckProdVector(x, y, One); }},
      {"Kronecker keeps", 1, 0, 0, 0, 1,
       [](Vector* x, Vector* y, Vector*) { KroneckProdVector(x, y, nullptr); }},
      {"InvKronecker keeps 0", 0, 1, 0, 0, 0,
       [](Vector* x, Vector* y, Vector*) { InvKroneckProdVector(x, y, One); }},
      {"InvKronecker keeps 1", 1, 0, 0, 0, 1,
       [](Vector* x, Vector* y, Vector*) { InvKroneckProdVector(x, y, One); }},
      {"daxpyKron both unflagged", 1, 0, 0, 0, 0,
       [](Vector* x, Vector* y, Vector* z) { daxpyKroneckProdVector(x, y, z, 1.0); }},
      {"daxpyKron one flagged", 1, 0, 1, 0, 1,
       [](Vector* x, Vector* y, Vector* z) { daxpyKroneckProdVector(x, y, z, -1.0); }},
      {"daxpyInvKron y unflagged", 1, 0, 1, 0, 0,
       [](Vector* x, Vector* y, Vector* z) { daxpyInvKroneckProdVector(x, y, z, 2.0); }},
      {"daxpyInvKron y flagged", 1, 1, 0, 0, 1,
       [](Vector* x, Vector* y, Vector* z) { daxpyInvKroneckProdVector(x, y, z, 2.0); }},
      {"daxpyInvKron no y", 1, 0, 0, 0, 1,
       [](Vector* x, Vector*, Vector* z) { daxpyInvKroneckProdVector(x, nullptr, z, 1.0); }},
      {"Copy flag 1", 1, 0, 0, 1, 1, [](Vector* x, Vector* y, Vector*) { CopyVector(x, y); }},
      {"Copy flag 0", 0, 1, 0, 1, 0, [](Vector* x, Vector* y, Vector*) { CopyVector(x, y); }},
      {"SetVectorToDouble", 1, 0, 0, 0, 0, [](Vector* x, Vector*, Vector*) { SetVectorToDouble(x, 0.0); }},
      {"ZeroVector keeps 0", 0, 0, 0, 0, 0, [](Vector* x, Vector*, Vector*) { ZeroVector(x); }},
      {"ZeroVector keeps 1", 1, 0, 0, 0, 1, [](Vector* x, Vector*, Vector*) { ZeroVector(x); }},
      {"MultScalar keeps", 1, 0, 0, 0, 1, [](Vector* x, Vector*, Vector*) { MultScalarVector(x, 3.0); }},
      {"getTheta keeps", 1, 0, 0, 0, 1, [](Vector* x, Vector* y, Vector* z) { getThetaVector(x, y, z); }},
  };
  // The middle block is empty, so the flag rules are checked on a block without elements too.
  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(0), vt::L(2)}));
  for (const FlagCase& c : cases) {
    Vector* vs[3] = {NewVector(T, "x"), NewVector(T, "y"), NewVector(T, "z")};
    // Must come before SetFlags, because SetVectorToDouble clears the flags, even when it writes
    // 0.0.
    for (Vector* x : vs) SetVectorToDouble(x, 1.0);
    vt::SetFlags(vs[0], c.x);
    vt::SetFlags(vs[1], c.y);
    vt::SetFlags(vs[2], c.z);
    c.apply(vs[0], vs[1], vs[2]);
    for (const Tree* b : vt::Blocks(T)) EXPECT_EQ(vt::BlockOf(vs[c.out], b)->is_zero, c.want) << c.name;
    for (Vector* x : vs) FreeVector(x);
  }
  FreeTree(T);
}

// ---------------------------------------------------------------- layout

TEST(VectorLayout, MarkedLocalRootHasOneAllocationSharedByViews) {
  Tree* T = vt::Build(vt::N({vt::L(2), vt::L(3)}, true));
  Vector* x = NewVector(T, "x");
  DenseVector* block = x->subvectors[T->index]->dense;
  DenseVector* first = x->subvectors[T->sons[0]->index]->dense;
  DenseVector* second = x->subvectors[T->sons[1]->index]->dense;
  EXPECT_EQ(block->dim, 5);
  // The root's block owns the five elements; the sons' records only point into them, so just one
  // of the three records may release the memory.
  EXPECT_EQ(block->own_mem, 1);
  EXPECT_EQ(first->own_mem, 0);
  EXPECT_EQ(first->elts, block->elts);
  EXPECT_EQ(second->elts, block->elts + 2);
  EXPECT_EQ(second->dim, 3);
  // Compares pointers, not text: the view shares the name string of the block.
  EXPECT_EQ(second->name, block->name);
  // The second son begins at 2, so its element 1 is element 3 of the block.
  second->elts[1] = 4.0;  // write through the son's view
  EXPECT_EQ(block->elts[3], 4.0);
  FreeVector(x);
  FreeTree(T);
}

TEST(VectorLayout, VectorOnASubtreeUsesTheWholeTreeTable) {
  Tree* T = vt::Build(vt::N({vt::L(2), vt::N({vt::L(1), vt::L(3)})}));
  Tree* sub = T->sons[1];
  Vector* x = NewVector(sub, "x");
  EXPECT_EQ(x->node, sub);
  // The table is indexed by the numbering of the whole tree, and nodes outside the subtree have
  // null entries. Code walking the table must start from x->node.
  EXPECT_EQ(x->subvectors[T->index], nullptr);
  EXPECT_EQ(x->subvectors[T->sons[0]->index], nullptr);
  SetVectorToDouble(x, 2.0);
  SetCompValueVector(x, 3, 5.0);  // global index 3 = element 1 of [2, 3) ... [3, 6)
  EXPECT_EQ(x->subvectors[sub->sons[1]->index]->dense->elts[0], 5.0);
  // The dense copy counts from the start of the subtree: global index 3 lands at 3 - 2 = 1, and
  // four elements are enough.
  DenseVector* d = NewDenseVector(4, "d");
  CopyToDenseVector(x, d);
  EXPECT_EQ(std::vector<double>(d->elts, d->elts + 4), (std::vector<double>{2.0, 5.0, 2.0, 2.0}));
  EXPECT_DOUBLE_EQ(ddotVectorPar(x, x), 4.0 + 25.0 + 4.0 + 4.0);
  FreeDenseVector(d);
  FreeVector(x);
  FreeTree(T);
}

TEST(VectorLayout, PrimalDualPartsBorrowBlocks) {
  // Augmented space [0, 7): primal part [0, 3), dual part [3, 7); once as two
  // local leaves and once as one matrix-marked local block with two views.
  for (bool marked : {false, true}) {
    Tree* aug = vt::Build(vt::N({vt::L(3), vt::L(4)}, marked));
    // This tree has its own numbering and starts at 0, while the same components sit at [3, 7) in
    // the augmented tree.
    Tree* dual = vt::Build(vt::L(4));
    Vector* x = NewVector(aug, "x");
    for (int i = 0; i < 7; ++i) SetCompValueVector(x, i, i + 1.0);

    // Maps node indices of the part's tree to node indices of the augmented tree, which is how the
    // new vector finds the blocks to borrow.
    std::vector<int> dmap(static_cast<size_t>(dual->nb_nodes), -1);
    dmap[static_cast<size_t>(dual->index)] = aug->sons[1]->index;
    Vector* y = GetPrimalDualVectorParts(x, dual, dmap.data());
    EXPECT_EQ(y->subvectors[dual->index]->own_dense, 0);
    EXPECT_EQ(vt::Flat(y), (std::vector<double>{4, 5, 6, 7}));
    MultScalarVector(y, 10.0);
    // Freed before x is read again, to show that the borrowed block outlives y and that the
    // scaling was written through to x.
    FreeVector(y);
    EXPECT_EQ(vt::Flat(x), (std::vector<double>{1, 2, 3, 40, 50, 60, 70}));

    // In the marked layout the primal part is a view into the single block.
    if (marked) {
      Tree* p1 = vt::Build(vt::L(3));
      // One entry is enough because the tree is a single leaf.
      std::vector<int> pmap(1, aug->sons[0]->index);
      Vector* z = GetPrimalDualVectorParts(x, p1, pmap.data());
      EXPECT_DOUBLE_EQ(ddotVectorPar(z, z), 1 + 4 + 9);
      FreeVector(z);
      FreeTree(p1);
    }
    FreeVector(x);
    FreeTree(aug);
    FreeTree(dual);
  }
}

// ---------------------------------------------------------------- hand cases

TEST(VectorHandCases, CentricCorrBoundariesAndValues) {
  // x = 1, dx = 0, z = p, dz = 0, so the product is p.
  const double mu = 2.0;
  // In order: exactly at both limits, below the lower one, above the upper one, and on target.
  // With mu = 2 the products are 0.2, 20, 0.1, 40 and 2.
  const std::vector<double> p = {0.1 * mu, 10.0 * mu, 0.05 * mu, 20.0 * mu, mu};
  const int n = static_cast<int>(p.size());
  // New dense vectors start at zero, so dx and dz need no filling and the step lengths passed
  // below have no effect.
  DenseVector* x = NewDenseVector(n, "x");
  DenseVector* dx = NewDenseVector(n, "dx");
  DenseVector* z = NewDenseVector(n, "z");
  DenseVector* dz = NewDenseVector(n, "dz");
  DenseVector* xz = NewDenseVector(n, "xz");
  DenseVector* rhs = NewDenseVector(n, "rhs");
  for (int i = 0; i < n; ++i) {
    x->elts[i] = 1.0;
    z->elts[i] = p[static_cast<size_t>(i)];
  }
  CentricCorr(x, dx, z, dz, xz, rhs, mu, 0.5, 0.5);
  // The limits are strict, so a product exactly on one gets no correction.
  EXPECT_EQ(xz->elts[0], 0.0);
  EXPECT_EQ(rhs->elts[0], 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal; only the sign bit shows that the negated zero was
  // divided by x.
  EXPECT_TRUE(std::signbit(rhs->elts[0]));  // -0 / x
  EXPECT_EQ(xz->elts[1], 0.0);
  EXPECT_DOUBLE_EQ(xz->elts[2], 0.95 * mu);
  EXPECT_DOUBLE_EQ(rhs->elts[2], -0.95 * mu);
  // The plain difference would be 2 - 40 = -38, but the correction is capped at -10.
  EXPECT_DOUBLE_EQ(xz->elts[3], -5.0 * mu);
  EXPECT_DOUBLE_EQ(rhs->elts[3], 5.0 * mu);
  EXPECT_EQ(xz->elts[4], 0.0);
  for (DenseVector* d : {x, dx, z, dz, xz, rhs}) FreeDenseVector(d);
}

TEST(VectorHandCases, ReductionEdgeCases) {
  Tree* empty = vt::Build(vt::N({vt::L(0), vt::L(0)}));
  Vector* e = NewVector(empty, "e");
  double val = 0;
  int pos = 9;
  InfNormVector(e, &val, &pos);
  // With no elements to visit, the search returns its start value and overwrites the position 9
  // with 0.
  EXPECT_EQ(val, -1.0);
  EXPECT_EQ(pos, 0);
  MinCompVector(e, &val, &pos);
  EXPECT_EQ(val, 1e30);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ddotVectorPar(e, e), 0.0);
  SetVectorToDouble(e, 3.0);  // nothing to write
  EXPECT_EQ(CountNzVector(e), 0);
  FreeVector(e);
  FreeTree(empty);

  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(5)}));
  Vector* x = NewVector(T, "x");
  SetVectorToDouble(x, 1.0);
  // Global index 6 is used for writing, yet the norm reports 3, the position inside the block.
  SetCompValueVector(x, 3 + 3, -8.0);  // element 3 of the second block
  InfNormVector(x, &val, &pos);
  EXPECT_EQ(val, 8.0);
  EXPECT_EQ(pos, 3);
  // The floor lies above the largest magnitude 8, so no element qualifies and the results of the
  // previous call must be overwritten.
  MinInfNormVector(x, &val, &pos, 9.0);
  EXPECT_EQ(val, 1e30);
  EXPECT_EQ(pos, 0);
  FreeVector(x);
  FreeTree(T);
}

TEST(VectorHandCases, BalanceRaisesTheSmallerFactor) {
  Tree* T = vt::Build(vt::L(1));
  Vector* x = NewVector(T, "x");
  Vector* y = NewVector(T, "y");
  SetVectorToDouble(x, 1.0);
  SetVectorToDouble(y, 1.0);
  // The product 1 is below 4 and the factors are equal, so the tie goes to x: 4 / 1 = 4, with y
  // unchanged.
  BalanceKronProdVector(x, y, 4.0);
  EXPECT_EQ(vt::Flat(x)[0], 4.0);
  EXPECT_EQ(vt::Flat(y)[0], 1.0);
  FreeVector(x);
  FreeVector(y);
  FreeTree(T);
}

TEST(DenseVector, CreationViewsAndBorrowedMemory) {
  DenseVector* V = NewDenseVector(5, "values");
  EXPECT_EQ(V->dim, 5);
  EXPECT_EQ(V->own_mem, 1);
  EXPECT_EQ(V->is_zero, 0);
  EXPECT_STREQ(V->name, "values");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(V->elts[i], 0.0);
  DenseVector* S = SubDenseVector(V, 2, 3);
  EXPECT_EQ(S->elts, V->elts + 2);
  EXPECT_EQ(S->own_mem, 0);
  EXPECT_EQ(S->name, V->name);
  // Releases only the view; V keeps its elements and is freed further down.
  FreeDenseVector(S);
  // Stack memory, which must not be released. own_mem = 0 records that, and reading mem[1] after
  // the free confirms the array is intact.
  double mem[2] = {1.0, 2.0};
  char name[] = "borrowed";
  DenseVector* M = NewDenseVectorMem(2, name, mem);
  EXPECT_EQ(M->elts, mem);
  EXPECT_EQ(M->name, name);
  EXPECT_EQ(M->own_mem, 0);
  FreeDenseVector(M);
  EXPECT_EQ(mem[1], 2.0);
  FreeDenseVector(V);
  // Zero length is a valid size, needed for the empty blocks of a tree, and such a vector is freed
  // like the others.
  DenseVector* E = NewDenseVector(0, "empty");
  EXPECT_EQ(E->dim, 0);
  FreeDenseVector(E);
}

}  // namespace
