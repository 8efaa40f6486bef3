/*
 * Checks the masked vector operations against plain loops over flat arrays, on trees of several
 * shapes. The fixture keeps each vector twice, as a block vector and as a flat array indexed from
 * the root's begin. A test refills the block vectors, runs one operation under a mask, applies the
 * reference formula to the flat copy where the mask is set, and compares the two. Later tests
 * build small trees of their own to check how the operations change the blocks' is_zero flags, and
 * to check results worked out by hand.
 */
#include "vector/LogiVector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vector/Vector.h"
#include "vector_fixtures.h"

using namespace svmtarn;

namespace {

using Flats = std::vector<std::vector<double>>;
using Mask = std::vector<int16_t>;
constexpr int kNbVec = 6;
// Kind passed to vt::Values for each vector. Vectors 1 and 2, which share kind 1, are the ones the
// cases below divide by.
constexpr std::array<int, kNbVec> kKinds = {0, 1, 1, 0, 0, 0};

double Square(double t) { return t * t; }
double Halve(double t) { return 0.5 * t; }

// Writes a flat mask into the blocks. Block ranges are positions in the whole tree, so the root's
// begin is subtracted to get the flat index; m needs one entry for each point of the root.
void FillMask(LogiVector* l, const Mask& m) {
  for (const Tree* b : vt::Blocks(l->node)) {
    DenseLogiVector* d = l->subvectors[b->index]->dense;
    for (int i = 0; i < d->dim; ++i) d->elts[i] = m[static_cast<size_t>(b->begin - l->node->begin + i)];
  }
}

Mask MaskFlat(const LogiVector* l) {
  // Starts at -1, a value no test mask holds, so a point that no block covers shows up as a
  // mismatch instead of passing for a clear element.
  Mask m(static_cast<size_t>(l->node->end - l->node->begin), -1);
  for (const Tree* b : vt::Blocks(l->node)) {
    const DenseLogiVector* d = l->subvectors[b->index]->dense;
    for (int i = 0; i < d->dim; ++i) m[static_cast<size_t>(b->begin - l->node->begin + i)] = d->elts[i];
  }
  return m;
}

// The tolerance is absolute near zero and relative for large values: 1e-12 for an expected 0,
// about 1e-9 for an expected 1000. A size mismatch leaves this helper before the loop can index
// past the end, but the calling test goes on.
void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << what << " at " << i;
}

struct MaskCase {
  const char* name;
  // A function of n rather than a fixed mask, because the shapes differ in their number of points.
  std::function<Mask(int n)> make;
};

const std::vector<MaskCase>& MaskCases() {
  static const std::vector<MaskCase> cases = {
      {"empty", [](int n) { return Mask(static_cast<size_t>(n), 0); }},
      {"full", [](int n) { return Mask(static_cast<size_t>(n), 1); }},
      {"alternating",
       [](int n) {
         Mask m(static_cast<size_t>(n));
         // Gives 1, 0, 1, 2, 0, 2 and repeats. The set elements hold 1 or 2, so an operation that
         // compares with 1 instead of testing for nonzero fails here.
         for (int i = 0; i < n; ++i)
           m[static_cast<size_t>(i)] = (i % 3 == 1) ? 0 : static_cast<int16_t>(1 + i % 2);
         return m;
       }},
  };
  return cases;
}

// Keeps only the shapes marked as usable with masks; the suite is instantiated from this list.
std::vector<vt::NamedShape> MaskShapes() {
  std::vector<vt::NamedShape> out;
  for (auto& s : vt::Shapes())
    if (s.mask_ok) out.push_back(s);
  return out;
}

// The block vectors are created but not filled in SetUp, so a test that reads them has to call
// Reset first. GoogleTest makes a new fixture object for each test, so a test may change flats
// without affecting the next.
class MaskedOnShape : public testing::TestWithParam<vt::NamedShape> {
 protected:
  void SetUp() override {
    T = vt::Build(GetParam().shape);
    n = T->end - T->begin;
    for (int k = 0; k < kNbVec; ++k) {
      v[k] = NewVector(T, "v");
      flats.push_back(vt::Values(n, k, kKinds[k]));
    }
    l = NewLogiVector(T);
  }
  void TearDown() override {
    for (Vector* x : v) FreeVector(x);
    FreeLogiVector(l);
    // The tree goes last: the mask refers to it through its node pointer.
    FreeTree(T);
  }
  // Copies flats into the block vectors. A test that replaces an entry of flats must do so before
  // this call for the operation to see it.
  void Reset() {
    for (int k = 0; k < kNbVec; ++k) vt::Fill(v[k], flats[k]);
  }

  Tree* T = nullptr;
  int n = 0;
  std::array<Vector*, kNbVec> v{};
  LogiVector* l = nullptr;
  Flats flats;
};

TEST_P(MaskedOnShape, NewMaskIsAllClear) {
  EXPECT_EQ(CountLogiVector(l), 0);
  for (int16_t f : MaskFlat(l)) EXPECT_EQ(f, 0);
}

struct WhereCase {
  const char* name;
  // Runs the operation on the block vectors; ref makes the same change to one element of the flat
  // arrays and is called for set elements only.
  std::function<void(std::array<Vector*, kNbVec>&, LogiVector*)> apply;
  std::function<void(Flats&, size_t)> ref;  // effect on a set element
};

// Argument order is not uniform: CopyVectorWhere and daxpyVectorWhere take the source first and
// the destination second, while the others that write a single vector take the destination first.
// With a function argument, InvKroneckProdVectorWhere multiplies by the function's value instead
// of dividing.
std::vector<WhereCase> WhereCases() {
  std::vector<WhereCase> cases = {
      {"SetVectorToDoubleWhere", [](auto& v, LogiVector* l) { SetVectorToDoubleWhere(v[0], 2.5, l); },
       [](Flats& f, size_t i) { f[0][i] = 2.5; }},
      {"CopyVectorWhere", [](auto& v, LogiVector* l) { CopyVectorWhere(v[3], v[0], l); },
       [](Flats& f, size_t i) { f[0][i] = f[3][i]; }},
      {"daxpyVectorWhere", [](auto& v, LogiVector* l) { daxpyVectorWhere(v[3], v[0], 0.7, l); },
       [](Flats& f, size_t i) { f[0][i] += 0.7 * f[3][i]; }},
      {"daypbzVectorWhere", [](auto& v, LogiVector* l) { daypbzVectorWhere(v[0], v[3], v[4], 2.0, -3.0, l); },
       [](Flats& f, size_t i) { f[0][i] = 2.0 * f[3][i] - 3.0 * f[4][i]; }},
      {"MaxVectorWhere", [](auto& v, LogiVector* l) { MaxVectorWhere(v[0], v[3], l); },
       [](Flats& f, size_t i) { f[0][i] = f[3][i] > f[0][i] ? f[3][i] : f[0][i]; }},
      {"KroneckProdVectorWhere",
       [](auto& v, LogiVector* l) { KroneckProdVectorWhere(v[0], v[3], nullptr, l); },
       [](Flats& f, size_t i) { f[0][i] *= f[3][i]; }},
      {"KroneckProdVectorWhereF",
       [](auto& v, LogiVector* l) { KroneckProdVectorWhere(v[0], v[3], Square, l); },
       [](Flats& f, size_t i) { f[0][i] *= f[3][i] * f[3][i]; }},
      {"InvKroneckProdVectorWhere",
       [](auto& v, LogiVector* l) { InvKroneckProdVectorWhere(v[0], v[1], nullptr, l); },
       [](Flats& f, size_t i) { f[0][i] /= f[1][i]; }},
      {"InvKroneckProdVectorWhereF",
       [](auto& v, LogiVector* l) { InvKroneckProdVectorWhere(v[0], v[3], Halve, l); },
       [](Flats& f, size_t i) { f[0][i] *= 0.5 * f[3][i]; }},
      {"BalanceKronProdVectorWhere",
       [](auto& v, LogiVector* l) { BalanceKronProdVectorWhere(v[1], v[2], 2.0, l); },
       [](Flats& f, size_t i) {
         // Lifts the smaller factor until the product is 2, and x on a tie. For x = 0.5 and y = 1
         // the product 0.5 is too small, so x becomes 2 and y stays. Both are references, since
         // either array may change.
         double &x = f[1][i], &y = f[2][i];
         if (x * y < 2.0) {
           if (x <= y)
             x = 2.0 / y;
           else
             y = 2.0 / x;
         }
       }},
      {"FuncVectorWhere", [](auto& v, LogiVector* l) { FuncVectorWhere(v[0], Square, l); },
       [](Flats& f, size_t i) { f[0][i] *= f[0][i]; }},
      {"CentricCorrVectorWhere",
       [](auto& v, LogiVector* l) {
         CentricCorrVectorWhere(v[1], v[3], v[2], v[4], v[0], v[5], 1.2, 0.3, 0.6, l);
       },
       [](Flats& f, size_t i) {
         // With mu = 1.2 the limits are 0.1 mu = 0.12 and 10 mu = 12, and the correction above the
         // upper one is -5 mu = -6. A product of 0.05 gives 1.2 - 0.05 = 1.15, one of 3 gives 0.
         // The correction overwrites v[0], and its quotient by v[1] is added to v[5].
         const double p = (f[1][i] + 0.3 * f[3][i]) * (f[2][i] + 0.6 * f[4][i]);
         double sw = 0.0;
         if (p < 0.12) sw = 1.2 - p;
         if (p > 12.0) sw = -6.0;
         f[0][i] = sw;
         f[5][i] += sw / f[1][i];
       }},
  };
  // The lambdas capture the factor by value because they run after this loop has ended.
  for (double a : {1.0, -1.0, 2.5}) {
    cases.push_back({"daxpyKroneckProdVectorWhere",
                     [a](auto& v, LogiVector* l) { daxpyKroneckProdVectorWhere(v[0], v[3], v[4], a, l); },
                     [a](Flats& f, size_t i) { f[0][i] += a * f[3][i] * f[4][i]; }});
    cases.push_back({"daxpyInvKroneckProdVectorWhere",
                     [a](auto& v, LogiVector* l) { daxpyInvKroneckProdVectorWhere(v[0], v[3], v[1], a, l); },
                     [a](Flats& f, size_t i) { f[0][i] += a * f[3][i] / f[1][i]; }});
    cases.push_back(
        {"daxpyInvKroneckProdVectorWhereNoY",
         [a](auto& v, LogiVector* l) { daxpyInvKroneckProdVectorWhere(v[0], nullptr, v[1], a, l); },
         [a](Flats& f, size_t i) { f[0][i] += a / f[1][i]; }});
  }
  return cases;
}

TEST_P(MaskedOnShape, MaskedOperationsActOnlyWhereSet) {
  for (const MaskCase& mc : MaskCases()) {
    const Mask m = mc.make(n);
    FillMask(l, m);
    for (const WhereCase& c : WhereCases()) {
      // The operations work in place, so each one needs fresh input.
      Reset();
      Flats want = flats;
      c.apply(v, l);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        if (m[i]) c.ref(want, i);
      // All six vectors are compared, not just the destination, so a write to an input or to a
      // clear position is caught as well.
      for (int k = 0; k < kNbVec; ++k)
        ExpectClose(vt::Flat(v[k]), want[k],
                    std::string(c.name) + " mask " + mc.name + " v" + std::to_string(k));
      // The mask is input only, and its values must survive, including the 2s.
      EXPECT_EQ(MaskFlat(l), m) << c.name;
    }
  }
}

struct Want {
  double value;
  // Index within the block that holds the extreme, not within the whole vector.
  int position;
};

// Walks the blocks in order and replaces the best only on a strict improvement, so the first of
// equal values wins, also across blocks. With blocks of 3 and 1 points, an extreme at flat index 3
// is reported as position 0. If nothing is set, the result is the start value and position 0.
Want MaskedExtreme(const Tree* T, const std::vector<double>& f, const Mask& m, double start,
                   const std::function<double(double)>& key,
                   const std::function<bool(double, double)>& better) {
  Want best{start, 0};
  for (const Tree* b : vt::Blocks(T)) {
    for (int i = 0; i < b->end - b->begin; ++i) {
      const size_t g = static_cast<size_t>(b->begin - T->begin + i);
      if (m[g] && better(key(f[g]), best.value)) best = {key(f[g]), i};
    }
  }
  return best;
}

TEST_P(MaskedOnShape, MaskedReductionsConsiderOnlySetElements) {
  std::vector<double> f(static_cast<size_t>(n));
  // Gives -1, 2, 3, -4, 1, 2, -3, 4 and so on. Magnitudes repeat every four points, which makes
  // ties that test the first-wins rule, and the signs make the smallest component differ from the
  // smallest magnitude. Small integers allow exact comparison.
  for (int i = 0; i < n; ++i) f[static_cast<size_t>(i)] = (i % 3 == 0 ? -1.0 : 1.0) * (1 + (i * 5) % 4);
  flats[0] = f;
  Reset();
  auto abs = [](double e) { return std::fabs(e); };
  auto id = [](double e) { return e; };
  auto gt = [](double a, double b) { return a > b; };
  auto lt = [](double a, double b) { return a < b; };
  for (const MaskCase& mc : MaskCases()) {
    SCOPED_TRACE(mc.name);
    const Mask m = mc.make(n);
    FillMask(l, m);
    double dot = 0.0, lin = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (!m[i]) continue;
      dot += flats[0][i] * flats[3][i];
      lin += (flats[0][i] + 0.5 * flats[4][i]) * (flats[3][i] - 2.0 * flats[5][i]);
    }
    EXPECT_NEAR(ddotVectorParWhere(v[0], v[3], l), dot, 1e-12);
    EXPECT_NEAR(ddotLinCombParWhere(v[0], v[3], v[4], v[5], 0.5, -2.0, l), lin, 1e-12);

    double val = 0;
    // A position no search can return, so a function that fails to write its result is noticed.
    int pos = -3;
    InfNormVectorWhere(v[0], &val, &pos, l);
    // Absolute values are at least 0, so any set element beats the start of -1; the minimum
    // searches start from 1e30 for the same reason.
    Want w = MaskedExtreme(T, f, m, -1.0, abs, gt);
    EXPECT_EQ(val, w.value);
    EXPECT_EQ(pos, w.position);
    MinInfNormVectorWhere(v[0], &val, &pos, l);
    w = MaskedExtreme(T, f, m, 1e30, abs, lt);
    EXPECT_EQ(val, w.value);
    EXPECT_EQ(pos, w.position);
    MinCompVectorWhere(v[0], &val, &pos, l);
    w = MaskedExtreme(T, f, m, 1e30, id, lt);
    EXPECT_EQ(val, w.value);
    EXPECT_EQ(pos, w.position);
    // States the results for an empty mask as literals, independently of MaskedExtreme: callers
    // can recognise "nothing set" by -1 or 1e30.
    if (mc.name == std::string("empty")) {
      EXPECT_EQ(ddotVectorParWhere(v[0], v[3], l), 0.0);
      InfNormVectorWhere(v[0], &val, &pos, l);
      EXPECT_EQ(val, -1.0);
      EXPECT_EQ(pos, 0);
      MinCompVectorWhere(v[0], &val, &pos, l);
      EXPECT_EQ(val, 1e30);
    }
  }
}

TEST_P(MaskedOnShape, ComparisonsAndLogicMatchTheFlatFormula) {
  Reset();
  const std::vector<double>& f = flats[0];
  LogiVector* a = NewLogiVector(T);
  LogiVector* b = NewLogiVector(T);
  SetLogiVectorFromVector(a, v[0], 0.5);
  SetLogiVectorFromVectorGr(b, v[0], -1.0);
  Mask wa(static_cast<size_t>(n)), wb(static_cast<size_t>(n)), wand(static_cast<size_t>(n)),
      wor(static_cast<size_t>(n));
  int count_and = 0;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    // Comparisons must store exactly 1 or 0, since the masks are compared by value and not by
    // truth.
    wa[i] = f[i] < 0.5;
    wb[i] = f[i] > -1.0;
    wand[i] = wa[i] && wb[i];
    wor[i] = wa[i] || wb[i];
    count_and += wand[i];
  }
  EXPECT_EQ(MaskFlat(a), wa);
  EXPECT_EQ(MaskFlat(b), wb);
  AndLogiVector(l, a, b);
  EXPECT_EQ(MaskFlat(l), wand);
  EXPECT_EQ(CountLogiVector(l), count_and);
  // l still holds the conjunction here, so this also shows that the old content is overwritten.
  // AndLogiVector and OrLogiVector take the destination first, CopyLogiVector takes it last.
  OrLogiVector(l, a, b);
  EXPECT_EQ(MaskFlat(l), wor);
  CopyLogiVector(a, l);
  EXPECT_EQ(MaskFlat(l), wa);
  FreeLogiVector(a);
  FreeLogiVector(b);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MaskedOnShape, testing::ValuesIn(MaskShapes()),
                         [](const testing::TestParamInfo<vt::NamedShape>& p) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, which binds the names of the shapes.
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------- is_zero rules

struct FlagCase {
  const char* name;
  // The is_zero flags given to the blocks of x, y and z before the call.
  int16_t x, y, z;
  // Which vector is examined afterwards: 0 for x, 1 for y, 2 for z. It is 1 for the operations
  // whose destination is the second argument.
  int out;
  int16_t want;
  std::function<void(Vector*, Vector*, Vector*, LogiVector*)> apply;
};

double One(double) { return 1.0; }

TEST(MaskedFlags, FlagRulesActWhateverTheMaskHolds) {
  // A copy or a sum ends flagged only if both vectors involved were flagged: daypbzVectorWhere
  // with y flagged and z not clears x. The product, quotient and function cases that work in place
  // leave x's flag as it was.
  const std::vector<FlagCase> cases = {
      {"SetVectorToDoubleWhere", 1, 0, 0, 0, 0,
       [](Vector* x, Vector*, Vector*, LogiVector* l) { SetVectorToDoubleWhere(x, 1.0, l); }},
      {"CopyVectorWhere x unflagged", 0, 1, 0, 1, 0,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { CopyVectorWhere(x, y, l); }},
      {"CopyVectorWhere x flagged not copied", 1, 0, 0, 1, 0,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { CopyVectorWhere(x, y, l); }},
      {"CopyVectorWhere both flagged", 1, 1, 0, 1, 1,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { CopyVectorWhere(x, y, l); }},
      {"daxpyVectorWhere", 0, 1, 0, 1, 0,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { daxpyVectorWhere(x, y, 1.0, l); }},
      {"daxpyVectorWhere flagged", 1, 1, 0, 1, 1,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { daxpyVectorWhere(x, y, 1.0, l); }},
      {"daypbzVectorWhere", 1, 1, 0, 0, 0,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) { daypbzVectorWhere(x, y, z, 1.0, 1.0, l); }},
      {"daypbzVectorWhere flagged", 1, 1, 1, 0, 1,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) { daypbzVectorWhere(x, y, z, 1.0, 1.0, l); }},
      {"MaxVectorWhere", 1, 0, 0, 0, 0,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { MaxVectorWhere(x, y, l); }},
      {"KroneckProdVectorWhere does not raise", 0, 1, 0, 0, 0,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { KroneckProdVectorWhere(x, y, One, l); }},
      {"InvKroneckProdVectorWhere keeps", 1, 0, 0, 0, 1,
       [](Vector* x, Vector* y, Vector*, LogiVector* l) { InvKroneckProdVectorWhere(x, y, One, l); }},
      {"daxpyKroneckProdVectorWhere", 1, 0, 0, 0, 0,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) { daxpyKroneckProdVectorWhere(x, y, z, 1.0, l); }},
      {"daxpyKroneckProdVectorWhere one flagged", 1, 1, 0, 0, 1,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) { daxpyKroneckProdVectorWhere(x, y, z, 1.0, l); }},
      {"daxpyInvKroneckProdVectorWhere y and z", 1, 0, 0, 0, 0,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) {
         daxpyInvKroneckProdVectorWhere(x, y, z, 1.0, l);
       }},
      {"daxpyInvKroneckProdVectorWhere z flagged", 1, 0, 1, 0, 1,
       [](Vector* x, Vector* y, Vector* z, LogiVector* l) {
         // A flagged z adds nothing to x as far as the flags go, so x keeps its own.
         daxpyInvKroneckProdVectorWhere(x, y, z, 1.0, l);
       }},
      {"daxpyInvKroneckProdVectorWhere no y", 1, 1, 0, 0, 0,
       [](Vector* x, Vector*, Vector* z, LogiVector* l) {
         // Without y only z's flag decides; the flag set on the y vector never reaches the call.
         daxpyInvKroneckProdVectorWhere(x, nullptr, z, 1.0, l);
       }},
      {"daxpyInvKroneckProdVectorWhere no y z flagged", 1, 0, 1, 0, 1,
       [](Vector* x, Vector*, Vector* z, LogiVector* l) {
         daxpyInvKroneckProdVectorWhere(x, nullptr, z, 1.0, l);
       }},
      {"FuncVectorWhere keeps", 1, 0, 0, 0, 1,
       [](Vector* x, Vector*, Vector*, LogiVector* l) { FuncVectorWhere(x, One, l); }},
  };
  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(0), vt::L(2)}));
  for (bool full : {false, true}) {
    for (const FlagCase& c : cases) {
      Vector* vs[3] = {NewVector(T, "x"), NewVector(T, "y"), NewVector(T, "z")};
      LogiVector* l = NewLogiVector(T);
      // A new mask is clear, so only the full run fills it; 5 is the sum of the leaf sizes 3, 0
      // and 2.
      if (full) FillMask(l, Mask(5, 1));
      for (Vector* x : vs) SetVectorToDouble(x, 1.0);
      // Set after the fill, so that the operation finds these flags whatever the fill did to them.
      // The elements stay 1 even in flagged blocks; only the flags are checked here.
      vt::SetFlags(vs[0], c.x);
      vt::SetFlags(vs[1], c.y);
      vt::SetFlags(vs[2], c.z);
      c.apply(vs[0], vs[1], vs[2], l);
      for (const Tree* b : vt::Blocks(T))
        EXPECT_EQ(vt::BlockOf(vs[c.out], b)->is_zero, c.want) << c.name << (full ? " full" : " empty");
      for (Vector* x : vs) FreeVector(x);
      FreeLogiVector(l);
    }
  }
  FreeTree(T);
}

// ---------------------------------------------------------------- hand cases

TEST(LogiVectorHandCases, StrictComparisonsAndCount) {
  Tree* T = vt::Build(vt::N({vt::L(3), vt::L(1)}));
  Vector* v = NewVector(T, "v");
  vt::Fill(v, {-1.0, 0.0, 2.0, 0.0});
  LogiVector* l = NewLogiVector(T);
  // The two zeros equal the threshold and are set by neither comparison. The second call also has
  // to clear the element set by the first.
  SetLogiVectorFromVector(l, v, 0.0);
  EXPECT_EQ(MaskFlat(l), (Mask{1, 0, 0, 0}));
  SetLogiVectorFromVectorGr(l, v, 0.0);
  EXPECT_EQ(MaskFlat(l), (Mask{0, 0, 1, 0}));
  FillMask(l, {1, 0, 1, 1});
  EXPECT_EQ(CountLogiVector(l), 3);
  FreeLogiVector(l);
  FreeVector(v);
  FreeTree(T);
}

TEST(LogiVectorHandCases, MaskedCorrectorAddsToRhs) {
  Tree* T = vt::Build(vt::L(4));
  Vector* s = NewVector(T, "s");
  Vector* ds = NewVector(T, "ds");
  Vector* w = NewVector(T, "w");
  Vector* dw = NewVector(T, "dw");
  Vector* sw = NewVector(T, "sw");
  Vector* rhs = NewVector(T, "rhs");
  const double mu = 0.5;
  // Products (steps on zero directions): 20 mu, 0.1 mu, 10 mu, 20 mu (clear).
  vt::Fill(s, {2.0, 1.0, 1.0, 2.0});
  // The second and third products lie exactly on the limits 0.1 mu and 10 mu. Both limits are
  // strict, so neither element is corrected. ds and dw are never filled: the case relies on
  // NewVector giving zeros.
  vt::Fill(w, {10.0 * mu, 0.1 * mu, 10.0 * mu, 10.0 * mu});
  vt::Fill(sw, {7.0, 7.0, 7.0, 7.0});
  vt::Fill(rhs, {1.0, 1.0, 1.0, 1.0});
  LogiVector* l = NewLogiVector(T);
  FillMask(l, {1, 1, 1, 0});
  CentricCorrVectorWhere(s, ds, w, dw, sw, rhs, mu, 0.9, 0.9, l);
  // Only the first element changes: its product 10 exceeds 10 mu = 5, so sw is -2.5 and rhs
  // becomes 1 - 2.5 / 2 = -0.25. The last has the same product but is clear in the mask, so it
  // keeps 7 and 1.
  EXPECT_EQ(vt::Flat(sw), (std::vector<double>{-5.0 * mu, 0.0, 0.0, 7.0}));
  EXPECT_EQ(vt::Flat(rhs), (std::vector<double>{1.0 - 5.0 * mu / 2.0, 1.0, 1.0, 1.0}));
  for (Vector* x : {s, ds, w, dw, sw, rhs}) FreeVector(x);
  FreeLogiVector(l);
  FreeTree(T);
}

TEST(LogiVectorHandCases, InvKroneckerWithoutYAddsReciprocal) {
  Tree* T = vt::Build(vt::L(3));
  Vector* x = NewVector(T, "x");
  Vector* z = NewVector(T, "z");
  vt::Fill(x, {1.0, 1.0, 1.0});
  vt::Fill(z, {2.0, 4.0, 8.0});
  LogiVector* l = NewLogiVector(T);
  FillMask(l, {1, 0, 1});
  daxpyInvKroneckProdVectorWhere(x, nullptr, z, 1.0, l);
  // 1 + 1/2 and 1 + 1/8, with the middle element masked out. Powers of two make the reciprocals
  // exact, so equality can be tested.
  EXPECT_EQ(vt::Flat(x), (std::vector<double>{1.5, 1.0, 1.125}));
  FreeLogiVector(l);
  FreeVector(x);
  FreeVector(z);
  FreeTree(T);
}

TEST(DenseLogiVector, CreationCopiesTheName) {
  std::string name = "flags";
  DenseLogiVector* D = NewDenseLogiVector(4, name.c_str());
  // Changes the caller's buffer after creation; a vector that kept the pointer would now read
  // "Xlags".
  name[0] = 'X';
  EXPECT_STREQ(D->name, "flags");
  EXPECT_EQ(D->dim, 4);
  EXPECT_EQ(D->own_mem, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(D->elts[i], 0);
  FreeDenseLogiVector(D);
}

}  // namespace
