/*
 * Verifies that broken preconditions in the vector, mask and sparse vector routines stop the
 * process with the expected exit status and message. Each table row holds a body that provokes one
 * failure, and a loop runs it with standard output joined to standard error, then matches the text
 * against the row's pattern. Pair and MaskPair supply operands whose trees disagree about `above`,
 * since the routines expect their operands to be all inside a local block or all outside. One test
 * stays in the running process because its failure returns null instead of exiting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/tarn_death.h"
#include "vector/DenseVector.h"
#include "vector/LogiVector.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Vector.h"
#include "vector_fixtures.h"

using namespace svmtarn;

namespace {

// Standard output joins standard error so that one pattern sees both.
void JoinStdout() { dup2(2, 1); }

// Escapes the fixed text, unit name included, but leaves the line number as the regular expression
// [0-9]+, so edits that shift lines in the library do not break the match.
std::string Framed(const char* unit) {
  return vt::Esc(std::string("--------------------------------------------------------\n"
                             "\"Executing potentially buggy code\"\n in file") +
                 unit + "\nat line ") +
         "[0-9]+\n" + vt::Esc("--------------------------------------------------------\n");
}

// The closing parenthesis sits in the part that is not escaped by vt::Esc, so it carries its own
// backslashes.
std::string ErrorLine(const char* var, const char* unit) {
  return vt::Esc(std::string("Error ( Variable: \"") + var + "\", File: " + unit + ", Line:") +
         "[0-9]+ \\)\n";
}

// The condition must be spelled exactly as it is printed, spacing included: `a==b` and `a == b`
// are different patterns. The cases that use this helper expect status 255.
std::string Assertion(const char* text) { return "Assertion failed: " + vt::Esc(text); }

// One row of a failure table. The body may leave its trees and vectors unfreed, because it is
// expected to end the process that runs it.
struct DeathCase {
  const char* name;
  std::function<void()> body;
  // Exit code the body must end with, not a signal number; a crash by signal fails the case even
  // if the message matches.
  int status;
  std::string pattern;
};

// Two vectors on two trees of the same shape whose second handle node
// pretends to lie inside a local block.
struct Pair {
  Tree* T1 = vt::Build(vt::N({vt::L(2), vt::L(3)}));
  Tree* T2 = vt::Build(vt::N({vt::L(2), vt::L(3)}));
  // Serves only as a non-null value for `above`; it is not linked into either tree.
  Tree* fake = NewTree(0, 5, 0);
  // The vectors are created by member initializers, which run before the constructor body sets
  // T2->above. The order matters because NewVector stops on a node that has `above` set.
  Vector* x = NewVector(T1, "x");
  Vector* y = NewVector(T2, "y");
  Pair() { T2->above = fake; }
};

// Both nodes or neither may have `above`. With x on T1 and y on T2 one side is null and the other
// is not, so both halves are false.
constexpr const char* kAbove2 = "(Tx->above && Ty->above) || (!Tx->above && !Ty->above)";
constexpr const char* kAbove3 =
    "(Tx->above && Ty->above && Tz->above) || (!Tx->above && !Ty->above && !Tz->above)";

// Covers creation, release, operations on mismatched trees and operations on blocks of unequal
// length. Where a case aims at a later check, its operands satisfy the earlier ones.
TEST(VectorDeath, FailuresReportTheirMessagesAndStop) {
  const std::vector<DeathCase> cases = {
      {"dense allocation",
       [] {
         JoinStdout();
         NewDenseVector(-3, "x");
       },
       255,
       vt::Esc("Trying to allocate a dense vector of dimension -3.\nOut of memory: the solver could not "
               "allocate a "
               "vector.\n") +
           ErrorLine("V->elts", "DenseVector")},
      {"free dense without record", [] { FreeDenseVector(nullptr); }, 1,
       ErrorLine("V->elts_or_V->name", "DenseVector")},
      {"sub dense out of range", [] { SubDenseVector(NewDenseVector(5, "v"), 3, 3); }, 255,
       Assertion("begin + dim <= V->dim")},
      {"vector inside a local block",
       [] {
         JoinStdout();
         Tree* T = vt::Build(vt::N({vt::L(2), vt::L(3)}, true));
         NewVector(T->sons[1], "x");
       },
       1, Framed("Vector")},
      {"vector on unnumbered tree", [] { NewVector(NewTree(0, 3, 0), "x"); }, 255,
       Assertion("T && T->nb_nodes > 0")},
      {"free no vector", [] { FreeVector(nullptr); }, 255, Assertion("T && T->nb_nodes > 0")},
      {"copy across above",
       [] {
         // The copy compares the two `above` pointers themselves, which is stricter than the
         // both-or-neither rule of the other operations.
         Pair p;
         CopyVector(p.x, p.y);
       },
       255, Assertion("Tx->above == Ty->above")},
      {"copy unequal blocks",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         CopyVector(NewVector(a, "x"), NewVector(b, "y"));
       },
       255, Assertion("x_dense->dim == y_dense->dim")},
      {"daxpy above",
       [] {
         Pair p;
         daxpyVector(p.x, p.y, 1.0);
       },
       255, Assertion(kAbove2)},
      {"max above",
       [] {
         Pair p;
         MaxVector(p.x, p.y);
       },
       255, Assertion(kAbove2)},
      {"balance above",
       [] {
         Pair p;
         BalanceKronProdVector(p.x, p.y, 1.0);
       },
       255, Assertion(kAbove2)},
      {"daypbz above",
       [] {
         // Two operands agree and only the third differs, which shows that the check takes in
         // every operand and not just the first pair.
         Pair p;
         daypbzVector(p.x, p.x, p.y, 1.0, 1.0);
       },
       255, Assertion(kAbove3)},
      {"theta above",
       [] {
         Pair p;
         getThetaVector(p.x, p.y, p.x);
       },
       255, Assertion(kAbove3)},
      {"dot, only y above",
       [] {
         // Here only y has `above`, so the routine takes the inside-a-block path and finds x
         // lacking it. The linear combination below swaps the roles to reach the mirrored check.
         Pair p;
         ddotVectorPar(p.x, p.y);
       },
       255, Assertion("Tx->above")},
      {"dot, only x above",
       [] {
         Pair p;
         ddotLinCombPar(p.y, p.x, p.y, p.y, 1.0, 1.0);
       },
       255, Assertion("Ty->above")},
      {"kronecker lengths",
       [] {
         // The lengths 3 and 4 are compared before the null third argument matters.
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         KroneckProdVector(NewVector(a, "x"), NewVector(b, "y"), nullptr);
       },
       255, Assertion("x_dim == y_dim")},
      {"inverse kronecker without y",
       [] {
         // A null y is a permitted form of this call, so the length check falls on x and z
         // instead: 3 against 4.
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         daxpyInvKroneckProdVector(NewVector(a, "x"), nullptr, NewVector(b, "z"), 1.0);
       },
       255, Assertion("x_dim == z_dim")},
      {"copy to short dense",
       [] {
         // Blocks of 2 and 3 elements need 5 slots, and the dense vector has 4.
         Tree* a = vt::Build(vt::N({vt::L(2), vt::L(3)}));
         CopyToDenseVector(NewVector(a, "x"), NewDenseVector(4, "d"));
       },
       255, Assertion("offset + T->end - T->begin <= y->dim")},
      {"copy from wrong dense",
       [] {
         // Copying in this direction demands equal lengths: a dense vector of 4 is refused for a
         // tree of 3, although it holds enough elements.
         Tree* a = vt::Build(vt::L(3));
         CopyDenseToVector(NewDenseVector(4, "d"), NewVector(a, "x"));
       },
       255, Assertion("y->dim == T->end - T->begin")},
      {"parts of unequal length",
       [] {
         Tree* aug = vt::Build(vt::N({vt::L(3), vt::L(4)}));
         Tree* A = vt::Build(vt::L(3));
         // The single node of A is mapped to the second son, which has 4 elements against 3 in A.
         // The first son would have matched.
         int map[1] = {aug->sons[1]->index};
         GetPrimalDualVectorParts(NewVector(aug, "x"), A, map);
       },
       255, Assertion("Anode->end-Anode->begin == aSV_sub->node->end-aSV_sub->node->begin")},
      {"corrector lengths",
       [] {
         // Only z is shorter, 2 against 3, so the comparison of x with z is the one that fails.
         CentricCorr(NewDenseVector(3, "x"), NewDenseVector(3, "dx"), NewDenseVector(2, "z"),
                     NewDenseVector(3, "dz"), NewDenseVector(3, "xz"), NewDenseVector(3, "r"), 1, 1, 1);
       },
       255, Assertion("x_dim == z_dense->dim")},
      {"corrector above",
       [] {
         // The last operand alone lies on the marked tree, so the four-way check must include the
         // right-hand side.
         Pair p;
         CentricCorrVector(p.x, p.x, p.x, p.x, p.x, p.y, 1.0, 1.0, 1.0);
       },
       255,
       Assertion("(Tx->above && Tz->above && Txz->above && Trhs->above) || (!Tx->above && !Tz->above && "
                 "!Txz->above && !Trhs->above)")},
  };
  for (const DeathCase& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same source line.
    SCOPED_TRACE(c.name);
    // GoogleTest matches the pattern against standard error, so standard output is redirected
    // before the body runs; otherwise reports printed there would be missed.
    TARN_EXPECT_EXIT(
        {
          JoinStdout();
          c.body();
        },
        testing::ExitedWithCode(c.status), c.pattern);
  }
}

// A missing name is reported on standard output and the call returns null, so the test can capture
// the text in-process and has nothing to free.
TEST(VectorDeath, DenseVectorWithoutNameReportsAndReturnsNothing) {
  testing::internal::CaptureStdout();
  DenseVector* V = NewDenseVector(3, nullptr);
  const std::string err = testing::internal::GetCapturedStdout();
  EXPECT_EQ(V, nullptr);
  EXPECT_TRUE(
      testing::internal::RE::PartialMatch(err, testing::internal::RE(ErrorLine("V->name", "DenseVector"))))
      << err;
}

// Masks and masked operations.
struct MaskPair {
  // Declared first so that the trees exist before the masks are built on them.
  Pair p;
  LogiVector* l1 = nullptr;
  LogiVector* l2 = nullptr;
  // Lifts the mark on T2 while the masks are created, so that l2 starts on an ordinary root, then
  // restores it. The disagreement is thus met by the operation under test and not by the setup.
  MaskPair() {
    p.T2->above = nullptr;
    l1 = NewLogiVector(p.T1);
    l2 = NewLogiVector(p.T2);
    p.T2->above = p.fake;
  }
};

// Repeats the scheme for masks, where a further operand can disagree: the mask may differ from the
// vectors in `above` or in length.
TEST(LogiVectorDeath, FailuresReportTheirMessagesAndStop) {
  const std::vector<DeathCase> cases = {
      {"mask on a local node with sons",
       [] {
         JoinStdout();
         // The root is local and still has sons. A Vector can be built on such a node, a mask
         // cannot.
         NewLogiVector(vt::Build(vt::N({vt::L(2), vt::L(3)}, true)));
       },
       1, Framed("LogiVector")},
      {"flag allocation", [] { NewDenseLogiVector(-1, "l"); }, 255, ErrorLine("V->elts", "LogiVector")},
      {"free flags without record", [] { FreeDenseLogiVector(nullptr); }, 1,
       ErrorLine("V->elts_or_V->name", "LogiVector")},
      {"mask on unnumbered tree", [] { NewLogiVector(NewTree(0, 1, 0)); }, 255,
       Assertion("T && T->nb_nodes > 0")},
      {"free no mask", [] { FreeLogiVector(nullptr); }, 255, Assertion("T && T->nb_nodes > 0")},
      {"comparison lengths",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         // The mask comes first and has 4 flags, while the vector it is computed from has 3
         // elements.
         SetLogiVectorFromVector(NewLogiVector(b), NewVector(a, "v"), 0.0);
       },
       255, Assertion("v_dim == l_dim")},
      {"and above",
       [] {
         MaskPair m;
         AndLogiVector(m.l1, m.l1, m.l2);
       },
       255,
       Assertion("(Tl1->above && Tl2->above && Tl3->above) || (!Tl1->above && !Tl2->above && !Tl3->above)")},
      {"or above",
       [] {
         MaskPair m;
         OrLogiVector(m.l1, m.l2, m.l1);
       },
       255,
       Assertion("(Tl1->above && Tl2->above && Tl3->above) || (!Tl1->above && !Tl2->above && !Tl3->above)")},
      {"copy mask above",
       [] {
         MaskPair m;
         CopyLogiVector(m.l1, m.l2);
       },
       255, Assertion("(Tl1->above && Tl2->above) || (!Tl1->above && !Tl2->above)")},
      {"copy where, only y above",
       [] {
         // With `above` set on y alone, the routine requires it on x and the mask too. The next
         // case puts it on x alone and so reaches the mirrored check.
         MaskPair m;
         CopyVectorWhere(m.p.x, m.p.y, m.l1);
       },
       255, Assertion("Tx->above && Tl->above")},
      {"copy where, x above",
       [] {
         MaskPair m;
         CopyVectorWhere(m.p.y, m.p.x, m.l1);
       },
       255, Assertion("Ty->above && Tl->above")},
      {"copy where lengths",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         // The mask matches x, leaving the difference between x and y as the only mismatch.
         CopyVectorWhere(NewVector(a, "x"), NewVector(b, "y"), NewLogiVector(a));
       },
       255, Assertion("x_dense->dim == y_dense->dim")},
      {"daxpy where above",
       [] {
         MaskPair m;
         // Both vector operands are the same and agree; the mask alone is on the marked tree.
         daxpyVectorWhere(m.p.x, m.p.x, 1.0, m.l2);
       },
       255, Assertion("(Tx->above && Ty->above && Tl->above) || (!Tx->above && !Ty->above && !Tl->above)")},
      {"max where above",
       [] {
         MaskPair m;
         MaxVectorWhere(m.p.x, m.p.y, m.l1);
       },
       255, Assertion("(Tx->above && Ty->above && Tl->above) || (!Tx->above && !Ty->above && !Tl->above)")},
      {"daypbz where above",
       [] {
         MaskPair m;
         daypbzVectorWhere(m.p.x, m.p.x, m.p.x, 1.0, 1.0, m.l2);
       },
       255,
       Assertion("(Tx->above && Ty->above && Tz->above && Tl->above) || (!Tx->above && !Ty->above && "
                 "!Tz->above && !Tl->above)")},
      {"balance where above",
       [] {
         MaskPair m;
         // The expected condition names just the two vectors, so the mask plays no part in this
         // particular check.
         BalanceKronProdVectorWhere(m.p.x, m.p.y, 1.0, m.l1);
       },
       255, Assertion(kAbove2)},
      {"dot where, only y above",
       [] {
         MaskPair m;
         ddotVectorParWhere(m.p.x, m.p.y, m.l1);
       },
       255, Assertion("Tx->above")},
      {"lincomb where, only x above",
       [] {
         MaskPair m;
         ddotLinCombParWhere(m.p.y, m.p.x, m.p.x, m.p.x, 1.0, 1.0, m.l1);
       },
       255, Assertion("Ty->above")},
      {"kronecker where mask length",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         // Both vectors have 3 elements and the mask 4, so the comparison of the vectors passes
         // and the one with the mask fails.
         KroneckProdVectorWhere(NewVector(a, "x"), NewVector(a, "y"), nullptr, NewLogiVector(b));
       },
       255, Assertion("x_dim == l_dim")},
      {"inverse kronecker where lengths",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         // Here the mask fits x, and the failure comes from y having 4 elements.
         InvKroneckProdVectorWhere(NewVector(a, "x"), NewVector(b, "y"), nullptr, NewLogiVector(a));
       },
       255, Assertion("x_dim == y_dim")},
      {"daxpy kronecker where mask length",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         Vector* x = NewVector(a, "x");
         // Passing one vector in all three places rules out any mismatch between vectors, so only
         // the mask can be at fault.
         daxpyKroneckProdVectorWhere(x, x, x, 2.0, NewLogiVector(b));
       },
       255, Assertion("x_dim == l_dim")},
      {"inverse daxpy where without y",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         Vector* x = NewVector(a, "x");
         // Even with y left out, the mask must match x: 3 against 4.
         daxpyInvKroneckProdVectorWhere(x, nullptr, x, 1.0, NewLogiVector(b));
       },
       255, Assertion("x_dim == l_dim")},
      {"function where without function",
       [] {
         Tree* a = vt::Build(vt::L(3));
         // Tree and mask agree; the null function pointer is what stops the call.
         FuncVectorWhere(NewVector(a, "x"), nullptr, NewLogiVector(a));
       },
       255, Assertion("f")},
      {"masked corrector lengths",
       [] {
         Tree* a = vt::Build(vt::L(3));
         Tree* b = vt::Build(vt::L(4));
         Vector* s = NewVector(a, "s");
         // All operands share the 3-element tree except the third, which has 4.
         CentricCorrVectorWhere(s, s, NewVector(b, "w"), s, s, s, 1.0, 1.0, 1.0, NewLogiVector(a));
       },
       255, Assertion("s_dim == w_dim")},
      {"masked corrector above",
       [] {
         MaskPair m;
         // The fifth operand alone has `above` set, so the four-way condition fails in both
         // halves.
         CentricCorrVectorWhere(m.p.x, m.p.x, m.p.x, m.p.x, m.p.y, m.p.x, 1.0, 1.0, 1.0, m.l1);
       },
       255,
       Assertion("(Ts->above && Tw->above && Tsw->above && Trhs->above) || (!Ts->above && !Tw->above && "
                 "!Tsw->above && !Trhs->above)")},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    TARN_EXPECT_EXIT(
        {
          JoinStdout();
          c.body();
        },
        testing::ExitedWithCode(c.status), c.pattern);
  }
}

// Sparse vectors fail on null records, negative sizes and unequal dims. Structured ones also
// require numbered trees, a root outside any local block, and a source tree that lines up with the
// target.
TEST(SparseVectorDeath, FailuresReportTheirMessagesAndStop) {
  const std::vector<DeathCase> cases = {
      {"free no sparse vector", [] { FreeSparseVector(nullptr); }, 1, ErrorLine("V", "SparseVector")},
      {"entries allocation", [] { NewSparseVector(3, "v", -1); }, 255,
       Assertion("V->entries != ((void *)0) && V->indices != ((void *)0)")},
      {"resize allocation", [] { SparseVectorResize(NewSparseVector(3, "v", 1), -2); }, 255,
       Assertion("v->entries!=((void *)0) && v->indices!= ((void *)0)")},
      {"scatter lengths", [] { ToDenseVect(NewDenseVector(4, "d"), NewSparseVector(3, "v", 1)); }, 255,
       Assertion("sparse->dim == dense->dim")},
      {"structured on unnumbered tree", [] { NewStrSparseVector(NewTree(0, 3, 0)); }, 255,
       Assertion("T && T->nb_nodes > 0")},
      {"structured inside a local block",
       [] {
         // The son of a marked root has `above` set, and a structured vector must start at a node
         // without it.
         NewStrSparseVector(vt::Build(vt::N({vt::L(2), vt::L(3)}, true))->sons[0]);
       },
       255, Assertion("!(T->above != ((void *)0))")},
      {"copy to structured, son counts",
       [] {
         // Both trees cover 5 positions, but with 2 sons against 3; equal length is not enough,
         // the structure has to match node by node.
         Tree* a = vt::Build(vt::N({vt::L(2), vt::L(3)}));
         Tree* b = vt::Build(vt::N({vt::L(2), vt::L(1), vt::L(2)}));
         CopyVectorToStrSparseVector(NewVector(a, "y"), NewStrSparseVector(b));
       },
       255, Assertion("Tx->nb_sons==Ty->nb_sons")},
      {"copy to structured, ranges",
       [] {
         Tree* a = vt::Build(vt::L(3));
         // Both leaves hold 3 elements, but the second argument makes this tree begin elsewhere,
         // so the ranges do not coincide.
         Tree* b = vt::Build(vt::L(3), 1);
         CopyVectorToStrSparseVector(NewVector(a, "y"), NewStrSparseVector(b));
       },
       255, Assertion("Ty->begin == Tx->begin")},
      {"copy to structured, non-local block",
       [] {
         // The source root is one local block while the target root is split among its sons. The
         // target node is then neither local nor inside a local block, and the copy stops.
         Tree* a = vt::Build(vt::N({vt::L(2), vt::L(3)}, true));
         Tree* b = vt::Build(vt::N({vt::L(2), vt::L(3)}));
         CopyVectorToStrSparseVector(NewVector(a, "y"), NewStrSparseVector(b));
       },
       255, Assertion("Ty->above || Ty->local")},
      {"structured daxpy above",
       [] {
         Pair p;
         // Built on T1, whose `above` is null, so creation succeeds and the mismatch with y is
         // left for the operation.
         StrSparseVector* sx = NewStrSparseVector(p.T1);
         daxpyStrSparseVectorToVector(sx, p.y, 1.0);
       },
       255, Assertion(kAbove2)},
      {"structured dot above",
       [] {
         Pair p;
         ddotStrSparseVectorPar(NewStrSparseVector(p.T1), p.y);
       },
       255, Assertion("Tx->above")},
      {"count with above",
       [] {
         Pair p;
         StrSparseVector* sx = NewStrSparseVector(p.T1);
         // Set only after creation, because NewStrSparseVector would itself stop on a node with
         // `above`; the count must then reject it.
         p.T1->above = p.fake;
         StrSparseVectorCountElements(sx);
       },
       255, Assertion("!T->above")},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    TARN_EXPECT_EXIT(
        {
          JoinStdout();
          c.body();
        },
        testing::ExitedWithCode(c.status), c.pattern);
  }
}

}  // namespace
