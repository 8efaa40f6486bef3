// Solver records: constructors, release and the problem precondition.
#include <gtest/gtest.h>

#include "ipm/morva_qp.h"
#include "qp_harness.h"
#include "support/tarn_death.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

using namespace svmtarn;

namespace {

TEST(MorvaRecords, ConstructorsFillTheirFields) {
  Tree* T = qpt::leafTree(2);
  // Six go through the constructor; the last three are attached by hand, because the constructor
  // leaves l, s and w null.
  Vector* v[9];
  for (Vector*& x : v) x = NewVector(T, "v");
  PDProblem* P = NewPDProblem(nullptr, v[0], v[1], v[2], v[3], v[4], v[5]);
  EXPECT_EQ(P->b, v[0]);
  EXPECT_EQ(P->c, v[1]);
  EXPECT_EQ(P->u, v[2]);
  EXPECT_EQ(P->x, v[3]);
  EXPECT_EQ(P->y, v[4]);
  EXPECT_EQ(P->z, v[5]);
  EXPECT_EQ(P->l, nullptr);
  EXPECT_EQ(P->s, nullptr);
  EXPECT_EQ(P->w, nullptr);
  // Set by the constructor and checked by morva, as the death test below shows.
  EXPECT_EQ(P->set_by_constr, 1);
  P->l = v[6];
  P->s = v[7];
  P->w = v[8];
  FreePDProblem(P);  // releases all nine vectors (checked by the sanitizer build)

  Vector* p[4];
  for (Vector*& x : p) x = NewVector(T, "p");
  InverseRep* inv = NewInverseRep(nullptr, p[0], p[1], p[2], p[3]);
  EXPECT_EQ(inv->theta, p[0]);
  EXPECT_EQ(inv->pdregth, p[1]);
  EXPECT_EQ(inv->pdRegx, p[2]);
  EXPECT_EQ(inv->pdRegy, p[3]);
  // Must not release the four vectors, since the point built next uses them again.
  FreeInverseRep(inv);
  // Releases the vectors p along with the point; its last two members may be null.
  FreePDPoint(NewPDPoint(p[0], p[1], p[2], p[3], nullptr, nullptr));

  MorvaPrt* prt = NewMorvaPrt(1);
  EXPECT_EQ(prt->level, 1);
  EXPECT_EQ(prt->iter_log, 1);
  FreeMorvaPrt(prt);
  prt = NewMorvaPrt(0);
  EXPECT_EQ(prt->iter_log, 0);
  FreeMorvaPrt(prt);
  // Freed last, because the vectors were built on this tree.
  FreeTree(T);
}

TEST(MorvaRecordsDeath, ProblemNotMadeByItsConstructorIsRefused) {
  PDProblem P;  // set_by_constr 0
  // The null options and print record are never needed, as the flag check ends the process first.
  TARN_EXPECT_EXIT(morva(stdout, &P, nullptr, nullptr), testing::ExitedWithCode(255), "Prob->set_by_constr");
}

}  // namespace
