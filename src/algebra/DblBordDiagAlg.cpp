// Bordered block-diagonal augmented system: structure, node maps, diagonal
// update, the block-by-block factorisation with the Schur complement of the
// linking block, the solves with the composed factor, and the products.
#include "algebra/DblBordDiagAlg.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "algebra/BlockDiagAlg.h"
#include "algebra/MatrixDense.h"
#include "algebra/MatrixDenseSimple.h"
#include "algebra/MatrixSimpleDenseAug.h"
#include "algebra/MatrixSparseAug.h"
#include "algebra/MatrixSparseSimple.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"
#include "vector/DenseVector.h"
#include "vector/SparseVector.h"
#include "vector/StrSparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

namespace {

DblBordDiagMatrix* rec(void* M) { return static_cast<DblBordDiagMatrix*>(M); }

Vector* sub(Vector* v, int k) { return v ? BlockSubVector(v, k) : nullptr; }

SparseVector* rootSparse(StrSparseVector* s) {
  StrSparseVector* r = s->subvectors[s->node->index];
  return r ? r->sparse : nullptr;
}

// Block i holds points spread over the processes: its contributions to the
// linking rows are summed over the processes.
bool spreadBlock(const DblBordDiagMatrix* M, int i) { return M->D[i]->Tcol && M->D[i]->Tcol->distributed; }

bool unitFactor(const Algebra* Di);
bool diagonalFactor(const Algebra* Di);

}  // namespace

// ---------------------------------------------------------------------------
// Construction

DblBordDiagMatrix* NewDblBordDiagMatrix(int nb_block, Algebra** D, Algebra** Border, const char* name) {
  auto M = std::make_unique<DblBordDiagMatrix>();
  M->nb_block = nb_block;
  M->D.assign(D, D + nb_block);
  M->Border.assign(Border, Border + nb_block + 1);
  int r = 0, c = 0;
  for (int i = 0; i < nb_block; ++i) {
    r += D[i]->nb_row;
    c += D[i]->nb_col;
  }
  M->nb_row = r + Border[nb_block]->nb_row;
  M->nb_col = c + Border[nb_block]->nb_col;
  if (name) M->name = name;
  return M.release();
}

void FreeDblBordDiagMatrix(void* Mv) {
  std::unique_ptr<DblBordDiagMatrix> M(rec(Mv));
  if (!M) return;
  M->Schur.reset();
  if (M->own_blocks) {
    for (Algebra* b : M->D) FreeAlgebraAlg(b);
    for (Algebra* b : M->Border) FreeAlgebraAlg(b);
  }
}

Algebra* NewDblBordDiagAlgebra(DblBordDiagMatrix* M) {
  Algebra* alg = NewAlgebra();
  alg->Matrix = M;
  alg->Type = DblBordDiag_type;
  alg->nb_row = M->nb_row;
  alg->nb_col = M->nb_col;
  alg->MatrixTimesVect = DblBordDiagMtxVectProd;
  alg->MatrixTransTimesVect = DblBordDiagMtxTrVectProd;
  alg->Free = FreeDblBordDiagMatrix;
  alg->SetStructure = DblBordDiagSetStructure;
  alg->ParProcess = DblBordDiagParProcess;
  alg->MakeAQMap = DblBordDiagMakeAQMap;
  alg->AddAugmentedSystemDiag = DblBordDiagAddAugmentedSystemDiag;
  alg->ComputeCholesky = DblBordDiagComputeCholesky;
  alg->SolveCholesky = DblBordDiagSolveCholesky;
  alg->SolveL = DblBordDiagSolveL;
  alg->SolveD = DblBordDiagSolveD;
  alg->SolveDPart = DblBordDiagSolveDPart;
  alg->SolveLt = DblBordDiagSolveLt;
  alg->SolveLtPart = DblBordDiagSolveLtPart;
  alg->SolveSparseL = DblBordDiagSolveSparseL;
  alg->GetColumn = DblBordDiagGetColumn;
  alg->GetRow = DblBordDiagGetRow;
  alg->GetSparseColumn = DblBordDiagGetSparseColumn;
  alg->GetSparseRow = DblBordDiagGetSparseRow;
  alg->GetStrSparseColumn = DblBordDiagGetStrSparseColumn;
  alg->GetStrSparseRow = DblBordDiagGetStrSparseRow;
  alg->CountNzCol = DblBordDiagCountNzCol;
  alg->CountNzRow = DblBordDiagCountNzRow;
  alg->GetCholDiag = DblBordDiagGetCholDiag;
  return alg;
}

// ---------------------------------------------------------------------------
// Structure, fill, maps, diagonal

void DblBordDiagSetStructure(Algebra* alg, int first_row, int first_col, Tree*, Tree*, int copy) {
  TARN_CHECK(copy == 0, "copy==0");
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  // The diagonal blocks, then the linking block.
  std::vector<Algebra*> blocks(M->D.begin(), M->D.end());
  blocks.push_back(M->Border[nb]);
  SetBlockStructure(alg, first_row, first_col, M->nb_row, M->nb_col, blocks.data(), nb + 1);
  Algebra* KN = M->Border[nb];
  for (int i = 0; i < nb; ++i) M->Border[i]->SetStructure(M->Border[i], -1, -1, M->D[i]->Tcol, KN->Trow, 1);
}

void DblBordDiagParProcess(Algebra* alg) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  for (int i = 0; i < M->nb_block; ++i) {
    if (M->D[i]->ParProcess) M->D[i]->ParProcess(M->D[i]);
    if (M->Border[i]->ParProcess) M->Border[i]->ParProcess(M->Border[i]);
  }
  Algebra* KN = M->Border[M->nb_block];
  if (KN->ParProcess) KN->ParProcess(KN);
}

void DblBordDiagMakeAQMap(Algebra* alg, int* AMap, int* QMap) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  TARN_CHECK(alg->AugSystem != nullptr, "A->AugSystem");
  AugSystem* S = alg->AugSystem;
  OwnAugMaps(S, &AMap, &QMap);
  AMap[S->A->Tcol->index] = alg->Tcol->index;
  QMap[S->Q->Tcol->index] = alg->Tcol->index;
  for (int i = 0; i < M->nb_block; ++i) M->D[i]->MakeAQMap(M->D[i], AMap, QMap);
  Algebra* KN = M->Border[M->nb_block];
  KN->MakeAQMap(KN, AMap, QMap);
}

void DblBordDiagAddAugmentedSystemDiag(Algebra* alg, double s, Vector* theta, Vector* dualvec) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  for (int i = 0; i < nb; ++i) M->D[i]->AddAugmentedSystemDiag(M->D[i], s, sub(theta, i), sub(dualvec, i));
  Algebra* KN = M->Border[nb];
  KN->AddAugmentedSystemDiag(KN, s, sub(theta, nb), sub(dualvec, nb));
}

// ---------------------------------------------------------------------------
// Schur complement contributions

namespace {

// ---- sparse Schur complement ----------------------------------------------

SparseMatrix* spRec(Algebra* a) { return static_cast<SparseMatrix*>(a->Matrix); }

double pct(long long a, long long b) {
  return b > 0 ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0;
}

// Adds v to entry (c, a), c >= a, of the lower triangle of the sparse Schur
// complement: primal-primal to its Q, dual-primal to its A, dual-dual to its
// Q2. Returns the number of positions looked at.
int addSparseSchurEntry(SparseAugMatrix* S, int nN, int c, int a, double v) {
  SparseMatrix* X;
  int row, col;
  const char* text;
  if (c < nN) {
    X = spRec(S->Q);
    row = c;
    col = a;
    text = "SQ->row_nbs[ps]==j2";
  } else if (a < nN) {
    X = spRec(S->A);
    row = c - nN;
    col = a;
    text = "SA->row_nbs[ps]==j2";
  } else {
    X = spRec(S->Q2);
    row = c - nN;
    col = a - nN;
    text = "SB->row_nbs[ps]==j2";
  }
  int ps = X->col_beg[col];
  const int pe = ps + X->col_len[col];
  int looked = 1;
  while (ps < pe && X->row_nbs[ps] != row) {
    ++ps;
    ++looked;
  }
  TARN_CHECK(ps < pe && X->row_nbs[ps] == row, text);
  double r = X->element[ps] + v;
  if (std::fabs(r) < 1e-8) r = 0.0;
  X->element[ps] = r;
  return looked;
}

// Outer products of the rows of V into the sparse Schur complement.
void OuterProdSparseVector2Sparse(int d, int nN, int n, const int* rstart, const int* idx, const double* val,
                                  const double* pivots, const int* invp, SparseAugMatrix* S) {
  const int nnz = rstart[n];
  logInfo("Call to OuterProdSparseVector2Sparse\nV_i dimension %dx%d = %d elements, %d nonzeros (%f %%)\n", d,
          n, d * n, nnz, pct(nnz, static_cast<long long>(d) * n));
  long long searches = 0, increments = 0;
  std::vector<int> sidx;
  std::vector<double> sval;
  for (int k = 0; k < n; ++k) {
    sidx.clear();
    sval.clear();
    for (int p = rstart[k]; p < rstart[k + 1]; ++p)
      if (std::fabs(val[p]) > 1e-8) {
        sidx.push_back(idx[p]);
        sval.push_back(val[p]);
      }
    if (sidx.empty()) continue;
    const double inv = 1.0 / pivots[invp[k]];
    const int cnt = static_cast<int>(sidx.size());
    for (int c = 0; c < cnt; ++c)
      for (int a = 0; a <= c; ++a) {
        increments += addSparseSchurEntry(S, nN, sidx[c], sidx[a], -sval[c] * sval[a] * inv);
        ++searches;
      }
  }
  logInfo("total searches for positions: %d\ntotal increments needed: %d (%f per position)\n",
          static_cast<int>(searches), static_cast<int>(increments),
          searches > 0 ? static_cast<double>(increments) / static_cast<double>(searches) : 0.0);
}

// Pattern, blocks and analysis of the sparse Schur complement.
Algebra* NewSparseSchur(DblBordDiagMatrix* M, int d, int nN) {
  const int nb = M->nb_block;
  const int mN = d - nN;
  Algebra* KN = M->Border[nb];
  std::vector<char> pat(static_cast<size_t>(d) * d, 0);
  auto mark = [&](int a, int b) {
    pat[static_cast<size_t>(a) * d + b] = 1;
    pat[static_cast<size_t>(b) * d + a] = 1;
  };
  for (int a = 0; a < d; ++a) mark(a, a);
  std::vector<int> rows;
  for (int i = 0; i < nb; ++i) {
    Algebra* E = M->Border[i];
    rows.clear();
    for (int a = 0; a < d; ++a)
      if (E->CountNzRow(E->Matrix, a) > 0) rows.push_back(a);
    for (int a : rows)
      for (int b : rows) mark(a, b);
  }
  // The linking block's own entries must find their place too.
  {
    StrSparseVectorPtr col(NewStrSparseVector(KN->Tcol));
    for (int m = 0; m < d; ++m) {
      KN->GetStrSparseColumn(KN->Matrix, m, col.get());
      SparseVector* sv = rootSparse(col.get());
      for (int k = 0; k < sv->nb_entries; ++k) mark(m, sv->indices[k]);
    }
  }
  long long all = 0, qOff = 0, aCnt = 0, bOff = 0;
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) {
      if (!pat[static_cast<size_t>(a) * d + b]) continue;
      ++all;
      if (a < nN && b < nN && a < b) ++qOff;
      if (a < nN && b >= nN) ++aCnt;
      if (a >= nN && b >= nN && a < b) ++bOff;
    }
  const long long qCnt = 2 * qOff + nN, bCnt = 2 * bOff + mN;
  logInfo(
      "%d: Schur Complement has %d/%d nonzeros %f percent\n"
      "%d:                Q has %d/%d nonzeros %f percent\n"
      "%d:                A has %d/%d nonzeros %f percent\n"
      "%d:                B has %d/%d nonzeros %f percent\n",
      -1, static_cast<int>(all), d * d, pct(all, static_cast<long long>(d) * d), -1, static_cast<int>(qCnt),
      nN * nN, pct(qCnt, static_cast<long long>(nN) * nN), -1, static_cast<int>(aCnt), nN * mN,
      pct(aCnt, static_cast<long long>(nN) * mN), -1, static_cast<int>(bCnt), mN * mN,
      pct(bCnt, static_cast<long long>(mN) * mN));

  SparseMatrix* SQ = NewSparseMatrix(nN, nN, static_cast<int>(qCnt), "SpSchurQ");
  SparseMatrix* SA = NewSparseMatrix(mN, nN, static_cast<int>(aCnt), "SpSchurA");
  SparseMatrix* SB = NewSparseMatrix(mN, mN, static_cast<int>(bCnt), "SpSchurB");
  int pq = 0, pa = 0, pb = 0;
  for (int a = 0; a < d; ++a) {
    if (a < nN) {
      SQ->col_beg[a] = pq;
      SA->col_beg[a] = pa;
    } else {
      SB->col_beg[a - nN] = pb;
    }
    for (int b = 0; b < d; ++b) {
      if (!pat[static_cast<size_t>(a) * d + b]) continue;
      if (a < nN && b < nN) {
        SQ->row_nbs[pq++] = b;
      } else if (a < nN) {
        SA->row_nbs[pa++] = b - nN;
      } else if (b >= nN) {
        SB->row_nbs[pb++] = b - nN;
      }
    }
    if (a < nN) {
      SQ->col_len[a] = pq - SQ->col_beg[a];
      SA->col_len[a] = pa - SA->col_beg[a];
    } else {
      SB->col_len[a - nN] = pb - SB->col_beg[a - nN];
    }
  }
  SQ->col_beg[nN] = pq;
  SA->col_beg[nN] = pa;
  SB->col_beg[mN] = pb;
  logInfo("Check: elements in A : %d\nCheck: elements in B : %d\nCheck: elements in Q : %d\n", pa, pb, pq);

  Algebra* aQ = NewSparseSimpleAlgebra(SQ);
  Algebra* aA = NewSparseSimpleAlgebra(SA);
  Algebra* aB = NewSparseSimpleAlgebra(SB);
  Algebra* Schur = SparseMakeAugmentedSystemNoMem(aA, aQ);
  SparseAugMatrix* S = static_cast<SparseAugMatrix*>(Schur->Matrix);
  S->Q2 = aB;
  S->own_blocks = 1;
  S->MAug = NewSparseMatrix(d, d, 1, S->name.c_str());
  S->Chol = NewChol(SA);
  preprocessAug(SA, SQ, SB, S->MAug, S->Chol->perm.data(), S->Chol->invp.data(), &S->Chol->idnsrw, nullptr,
                nullptr);
  // The Schur complement and its blocks use the linking block's trees.
  SetAlgebraTrees(Schur, KN->Trow, KN->Tcol, false);
  if (KN->AugSystem) {
    if (KN->AugSystem->A) SetAlgebraTrees(aA, KN->AugSystem->A->Trow, KN->AugSystem->A->Tcol, false);
    if (KN->AugSystem->Q) SetAlgebraTrees(aQ, KN->AugSystem->Q->Trow, KN->AugSystem->Q->Tcol, false);
    Schur->AugSystem->AMap = KN->AugSystem->AMap;
    Schur->AugSystem->QMap = KN->AugSystem->QMap;
  }
  S->diag.assign(nN, 0.0);
  S->dual_diag.assign(mN, 0.0);
  return Schur;
}

void clearSparseSchur(Algebra* Schur) {
  SparseAugMatrix* S = static_cast<SparseAugMatrix*>(Schur->Matrix);
  for (Algebra* b : {S->Q, S->A, S->Q2}) {
    SparseMatrix* X = spRec(b);
    std::fill(X->element.begin(), X->element.end(), 0.0);
  }
  std::fill(S->diag.begin(), S->diag.end(), 0.0);
  std::fill(S->dual_diag.begin(), S->dual_diag.end(), 0.0);
}

// S := S + K_N, then the assembly of the permuted system.
void finishSparseSchur(Algebra* Schur, Algebra* KN) {
  SparseAugMatrix* S = static_cast<SparseAugMatrix*>(Schur->Matrix);
  SparseAugMatrix* Y = static_cast<SparseAugMatrix*>(KN->Matrix);
  AddSparseAugMatrix(S, Y, 1.0);
  // The assembly below takes the Q block with a plus sign: the linking
  // Hessian enters the augmented system negated.
  AddSparseSimpleMatrix(spRec(S->Q), spRec(Y->Q), -2.0);
  const int n = S->nb_pcol;
  std::vector<double> theta(n > 0 ? n : 1);
  for (int k = 0; k < n; ++k) theta[k] = -1.0 / S->diag[k];
  CholeskyData* C = S->Chol;
  computeAug(spRec(S->A), spRec(S->Q), spRec(S->Q2), S->MAug, C->perm.data(), C->invp.data(), C->ldiag.data(),
             theta.data(), S->dual_diag.empty() ? nullptr : S->dual_diag.data(), -1.0, 1);
}

// Lower triangle of S -= Bd diag⁻¹ Bdᵀ for a dense augmented block; the
// contribution is gathered in the accumulator T (h x h by columns).
void denseBlockContribution(DblBordDiagMatrix* M, int i, int h, int nN) {
  Algebra* Di = M->D[i];
  Algebra* Ei = M->Border[i];
  SimpleDenseAugMatrix* MD = static_cast<SimpleDenseAugMatrix*>(Di->Matrix);
  TARN_CHECK(MD->Q->Type == DiagonalSimpleMatrix_type, "MD_i->Q->Type == DiagonalSimpleMatrix_type");
  TARN_CHECK(Ei->Type == DenseSimpleAugMatrix_type &&
                 static_cast<SimpleDenseAugMatrix*>(Ei->Matrix)->A->Type == DenseSimpleMatrix_type,
             "MB_i->A->Type == DenseSimpleMatrix_type");
  SimpleDenseAugMatrix* MB = static_cast<SimpleDenseAugMatrix*>(Ei->Matrix);
  // Only the constraint coupling is formed: the coupling block must carry no
  // Hessian part.
  if (MB->Q && MB->Q->Type == SparseSimpleMatrix_type) {
    const SparseMatrix* Qb = static_cast<const SparseMatrix*>(MB->Q->Matrix);
    bool empty = true;
    for (int p = 0; p < Qb->nb_el && p < static_cast<int>(Qb->element.size()); ++p)
      empty = empty && Qb->element[p] == 0.0;
    TARN_CHECK(empty, "MB_i->Q->nb_el == 0");
  }
  const DenseSimpleMatrix* Bd = static_cast<const DenseSimpleMatrix*>(MB->A->Matrix);
  const int mN = Bd->nb_row;
  const int n = Bd->nb_col;
  TARN_CHECK(nN + mN == h, "MB_i->A->nb_row == h");
  if (n == 0 || mN == 0) return;
  TARN_CHECK(MD->has_diag && MD->diag.size() >= static_cast<size_t>(n), "MD_i->diag != ((void *)0)");
  const int stored = DenseSimpleStoredCols(Bd);
  TARN_CHECK(Bd->nb_mirror >= 0 && Bd->nb_mirror <= stored, "0 <= MB_i->A->nb_mirror <= stored");
  TARN_CHECK(Bd->elements.size() >= static_cast<size_t>(mN) * stored, "MB_i->A->elements != ((void *)0)");
  // A column and its mirror make the same outer product: their diagonal's
  // inverses are summed first and the stored columns accumulated once.
  const double* diag = MD->diag.data();
  if (Bd->nb_mirror > 0) {
    DenseSimpleFoldDiagonal(Bd, diag, &M->foldedDiag);
    diag = M->foldedDiag.data();
  }
  // The dense block's rows are the dual linking rows, placed after the nN primal ones.
  double* T = M->accum.data() + nN + static_cast<size_t>(nN) * h;
  DenseOuterProdPanels(mN, stored, Bd->elements.data(), diag, T, h, M->panel.data());
}

// Sparse column procedure for a block with a sparse LDLᵀ factor: the rows
// of V = L⁻¹ P Eᵀ, then their outer products into the dense S.
void sparseBlockContribution(DblBordDiagMatrix* M, int i, DenseMatrix* S, SparseAugMatrix* SS, int nN) {
  Algebra* Di = M->D[i];
  Algebra* Ei = M->Border[i];
  SparseAugMatrix* MD = static_cast<SparseAugMatrix*>(Di->Matrix);
  TARN_CHECK(MD->Chol != nullptr, "MD_i->Chol != ((void *)0)");
  const int d = Ei->nb_row;
  const int nm = Di->nb_col;
  if (d == 0 || nm == 0) return;
  // Columns F of V, kept as (row k, value) lists.
  std::vector<int> colStart(d + 1, 0);
  std::vector<int> colIdx;
  std::vector<double> colVal;
  {
    StrSparseVectorPtr ColAlg1(NewStrSparseVector(Di->Trow));
    StrSparseVectorPtr StrSoln(NewStrSparseVector(Di->Trow));
    for (int F = 0; F < d; ++F) {
      Ei->GetStrSparseRow(Ei->Matrix, F, ColAlg1.get());
      Di->SolveSparseL(Di, ColAlg1.get(), StrSoln.get());
      SparseVector* s = rootSparse(StrSoln.get());
      for (int p = 0; p < s->nb_entries; ++p) {
        colIdx.push_back(s->indices[p]);
        colVal.push_back(s->entries[p]);
      }
      colStart[F + 1] = static_cast<int>(colIdx.size());
    }
  }
  // Transpose into rows k of V, entries in increasing F.
  const size_t nnz = colIdx.size();
  std::vector<int> rstart, ridx;
  std::vector<double> rval;
  try {
    rstart.assign(nm + 1, 0);
    ridx.resize(nnz > 0 ? nnz : 1);
    rval.resize(nnz > 0 ? nnz : 1);
  } catch (const std::bad_alloc&) {
    AlgebraOutOfMemory(true, "Sp2CompOuterProdSchur failed to allocate %d bytes\n",
                       static_cast<int>(12 * nnz));
  }
  for (size_t p = 0; p < nnz; ++p) rstart[colIdx[p] + 1]++;
  for (int k = 0; k < nm; ++k) rstart[k + 1] += rstart[k];
  std::vector<int> fill(rstart.begin(), rstart.end() - 1);
  int longest = 0;
  for (int F = 0; F < d; ++F)
    for (int p = colStart[F]; p < colStart[F + 1]; ++p) {
      const int k = colIdx[p];
      ridx[fill[k]] = F;
      rval[fill[k]] = colVal[p];
      ++fill[k];
    }
  for (int k = 0; k < nm; ++k) longest = std::max(longest, rstart[k + 1] - rstart[k]);
  if (SS) {
    OuterProdSparseVector2Sparse(d, nN, nm, rstart.data(), ridx.data(), rval.data(), MD->Chol->ldiag.data(),
                                 MD->Chol->invp.data(), SS);
    return;
  }
  std::vector<int> sidx(longest + 1);
  std::vector<double> sval(longest + 1);
  OuterProdSparseVector(nm, rstart.data(), ridx.data(), rval.data(), MD->Chol->ldiag.data(),
                        MD->Chol->invp.data(), sidx.data(), sval.data(), S->row_ptr.data());
}

// General procedure: S -= (L⁻¹ Eᵀ)ᵀ D⁻¹ (L⁻¹ Eᵀ) through the block's own solves.
void generalBlockContribution(DblBordDiagMatrix* M, int i, DenseMatrix* S, SparseAugMatrix* SS, int nN) {
  Algebra* Di = M->D[i];
  Algebra* Ei = M->Border[i];
  const int d = Ei->nb_row;
  if (d == 0) return;
  VectorPtr h(NewVector(Di->Trow, "ColAlg1"));
  std::vector<VectorPtr> w(d);
  for (int m = 0; m < d; ++m) {
    Ei->GetRow(Ei->Matrix, m, h.get());
    w[m].reset(NewVector(Di->Trow, "w"));
    Di->SolveL(Di, h.get(), w[m].get(), stdout);
    ZeroVector(h.get());
  }
  for (int m = 0; m < d; ++m) {
    Di->SolveD(Di, w[m].get(), h.get(), stdout);
    for (int o = 0; o <= m; ++o) {
      const double t = ddotVectorPar(h.get(), w[o].get());
      if (SS) {
        addSparseSchurEntry(SS, nN, m, o, -t);
        continue;
      }
      S->row_ptr[m][o] -= t;
      if (o != m) S->row_ptr[o][m] -= t;
    }
  }
}

}  // namespace

void DblBordDiagComputeCholesky(Algebra* alg, FILE* out, Vector* p, Vector* q, double reg) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  Algebra* KN = M->Border[nb];
  const int d = KN->nb_row;
  const int nN = (KN->AugSystem && KN->AugSystem->Q) ? KN->AugSystem->Q->nb_col : 0;

  bool anyDense = false;
  for (int i = 0; i < nb; ++i)
    if (M->D[i]->Type == DenseSimpleAugMatrix_type) anyDense = true;
  // The sparse Schur complement serves systems without dense augmented blocks
  // whose linking block is a sparse augmented system; others keep the dense one.
  const bool wantSparse =
      alg->settings.use_sparse_schur && !anyDense && KN->Type == SparseAugMatrix_type && d > 0;
  if (M->Schur && (M->Schur->Type == SparseAugMatrix_type) != wantSparse) M->Schur.reset();
  if (!M->Schur) {
    M->Schur.reset(wantSparse ? NewSparseSchur(M, d, nN)
                              : NewAlgMatDense(NewDenseAugMatrix(d, d, nN, "Schur"), "SchurAlg"));
  } else if (wantSparse) {
    clearSparseSchur(M->Schur.get());
  } else {
    DenseMatrix* S = static_cast<DenseMatrix*>(M->Schur->Matrix);
    std::fill(S->values.begin(), S->values.end(), 0.0);
  }
  DenseMatrix* S = wantSparse ? nullptr : static_cast<DenseMatrix*>(M->Schur->Matrix);
  SparseAugMatrix* SS = wantSparse ? static_cast<SparseAugMatrix*>(M->Schur->Matrix) : nullptr;

  for (int i = 0; i < nb; ++i) {
    M->D[i]->settings = alg->settings;
    ComputeCholeskyAlg(M->D[i], out, sub(p, i), sub(q, i), reg);
  }

  if (anyDense) {
    const size_t hh = static_cast<size_t>(d) * d;
    try {
      M->accum.assign(hh, 0.0);
      if (M->panel.size() < static_cast<size_t>(d) * 256) M->panel.assign(static_cast<size_t>(d) * 256, 0.0);
    } catch (const std::bad_alloc&) {
      AlgebraOutOfMemory(true, "SpDenseCompOuterProdSchur: denseSchurBlock allocation failed.\n");
    }
  }
  // Blocks of points spread over the processes (dense ones) go first into the
  // accumulator, which is then summed over the processes; the replicated
  // blocks follow and are counted once.
  bool anySpread = false;
  for (int i = 0; i < nb; ++i) {
    if (!spreadBlock(M, i)) continue;
    TARN_CHECK(M->D[i]->Type == DenseSimpleAugMatrix_type, "spread block i is a dense augmented block");
    denseBlockContribution(M, i, d, nN);
    anySpread = true;
  }
  if (anySpread) commSum(M->accum.data(), static_cast<int>(M->accum.size()));
  for (int i = 0; i < nb; ++i) {
    const int type = M->D[i]->Type;
    if (spreadBlock(M, i)) {
      continue;
    } else if (type == DenseSimpleAugMatrix_type) {
      denseBlockContribution(M, i, d, nN);
    } else if (type == SparseAugMatrix_type) {
      sparseBlockContribution(M, i, S, SS, nN);
    } else {
      generalBlockContribution(M, i, S, SS, nN);
    }
  }
  if (anyDense) {
    const double* T = M->accum.data();
    forLowerTiles(d, false, [&](int r, int j) { S->row_ptr[r][j] -= T[r + static_cast<size_t>(j) * d]; });
  }
  // The solves can estimate their residual from the Schur system alone when
  // every block's factor is its diagonal (the block solves are exact up to
  // rounding) and the Schur complement is dense.
  bool estimable = S != nullptr && d > 0 && p != nullptr && q != nullptr;
  for (int i = 0; i < nb && estimable; ++i) estimable = diagonalFactor(M->D[i]);
  M->schurCopy.clear();
  if (estimable) {
    double scale = 0.0, terms = 0.0, spreadTerms = 0.0;
    M->contribRoot.resize(d);
    for (int j = 0; j < d; ++j) {
      scale = std::max(scale, std::fabs(S->row_ptr[j][j]));
      M->contribRoot[j] = std::sqrt(std::fabs(S->row_ptr[j][j]));
    }
    for (int i = 0; i < nb; ++i) (spreadBlock(M, i) ? spreadTerms : terms) += M->D[i]->nb_col;
    if (anySpread) spreadTerms = commSum(spreadTerms);
    M->contribScale = scale;
    M->contribTerms = terms + spreadTerms;
  }

  // The linking block itself.
  if (SS) {
    finishSparseSchur(M->Schur.get(), KN);
  } else if (d > 0) {
    StrSparseVectorPtr col(NewStrSparseVector(KN->Tcol));
    for (int m = 0; m < d; ++m) {
      KN->GetStrSparseColumn(KN->Matrix, m, col.get());
      SparseVector* sv = rootSparse(col.get());
      for (int k = 0; k < sv->nb_entries; ++k) S->row_ptr[m][sv->indices[k]] += sv->entries[k];
    }
  }

  if (estimable) {
    // S as factorised: the lower triangle mirrored; the regularisation is
    // added below once the factorisation has chosen it.
    M->schurCopy.resize(static_cast<size_t>(d) * d);
    forLowerTiles(d, false, [&](int r, int j) {
      M->schurCopy[static_cast<size_t>(r) * d + j] = M->schurCopy[static_cast<size_t>(j) * d + r] =
          S->row_ptr[r][j];
    });
  }

  M->Schur->settings = alg->settings;
  M->Schur->ComputeCholesky(M->Schur.get(), out, sub(p, nb), sub(q, nb), reg);

  if (estimable) {
    // The factor holds S - R_p on the primal and S + R_d on the dual pivots.
    const int mN = d - nN;
    const DenseVector* pr = nN > 0 ? BlockRootDense(sub(p, nb)) : nullptr;
    const DenseVector* dr = mN > 0 ? BlockRootDense(sub(q, nb)) : nullptr;
    for (int k = 0; k < nN; ++k) M->schurCopy[static_cast<size_t>(k) * d + k] -= pr->elts[k];
    for (int k = 0; k < mN; ++k) M->schurCopy[static_cast<size_t>(nN + k) * d + nN + k] += dr->elts[k];
  }
  alg->solve_residual = -1.0;
}

// ---------------------------------------------------------------------------
// Solves

namespace {
// A dense augmented block with a diagonal primal part and no dual rows: its
// factor L is the identity and D its diagonal, so its solves are a copy and a
// division.
bool unitFactor(const Algebra* Di) {
  if (Di->Type != DenseSimpleAugMatrix_type || Di->SolveL != SimpleDenseAugSolveL ||
      Di->SolveD != SimpleDenseAugSolveD || Di->SolveLt != SimpleDenseAugSolveLt ||
      Di->SolveLtPart != SimpleDenseAugSolveLtPart)
    return false;
  const SimpleDenseAugMatrix* MD = static_cast<const SimpleDenseAugMatrix*>(Di->Matrix);
  return MD->A->nb_row == 0 && MD->has_diag;
}

// A factorised sparse augmented block without dual rows whose factor L has
// no entry off its diagonal (a diagonal Hessian): its solves are divisions.
bool sparseDiagonalFactor(const Algebra* Di) {
  if (Di->Type != SparseAugMatrix_type) return false;
  const SparseAugMatrix* MD = static_cast<const SparseAugMatrix*>(Di->Matrix);
  if (!MD->Chol || MD->Chol->m != 0 || !MD->MAug) return false;
  const SparseMatrix* L = MD->MAug;
  const int nel = std::min(L->nb_el, static_cast<int>(L->element.size()));
  for (int p = 0; p < nel; ++p)
    if (L->element[p] != 0.0) return false;
  return true;
}

// The dense block of a coupling block E whose products are those of that
// block alone: E x = [ ; A x1] and Eᵀ u = A ᵀ u2 (no Hessian rows, no
// diagonals, no right-hand border columns); null otherwise. A block whose
// factor is its diagonal then has solves that need no vector of the points
// between E's pass and the division by the diagonal.
Algebra* plainDenseCoupling(Algebra* Ei) {
  if (Ei->Type != DenseSimpleAugMatrix_type) return nullptr;
  const SimpleDenseAugMatrix* ME = static_cast<const SimpleDenseAugMatrix*>(Ei->Matrix);
  if (ME->nb_prow != 0 || ME->has_diag || ME->has_dual_diag || ME->nb_col != ME->nb_pcol) return nullptr;
  Algebra* A = ME->A;
  if (!A || A->Type != DenseSimpleMatrix_type || A->MatrixTimesVect != DenseSimpleMtxVectProd ||
      A->MatrixTransTimesVect != DenseSimpleMtxTrVectProd || A->nb_col != ME->nb_pcol)
    return nullptr;
  return A;
}

// A block whose factor is its diagonal: solves exact to rounding.
bool diagonalFactor(const Algebra* Di) { return unitFactor(Di) || sparseDiagonalFactor(Di); }

// Largest |D_k| of a sparse block's diagonal factor.
double largestPivot(const Algebra* Di) {
  const SparseAugMatrix* MD = static_cast<const SparseAugMatrix*>(Di->Matrix);
  double big = 0.0;
  for (double v : MD->Chol->ldiag) big = std::max(big, std::fabs(v));
  return big;
}

}  // namespace

void DblBordDiagSolveL(Algebra* alg, Vector* r, Vector* s, FILE* out) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  Algebra* KN = M->Border[nb];
  VectorPtr sumOwned(NewVector(KN->Trow, "sum\n"));
  VectorPtr work2Owned(NewVector(KN->Trow, "work2\n"));
  Vector* sum = sumOwned.get();
  Vector* work2 = work2Owned.get();
  ZeroVector(sum);
  for (int i = 0; i < nb; ++i) M->D[i]->SolveL(M->D[i], sub(r, i), sub(s, i), out);
  for (int i = 0; i < nb; ++i) {
    Algebra* Di = M->D[i];
    Algebra* Ei = M->Border[i];
    const int f = Ei->first_nz_col;
    if (unitFactor(Di)) {
      // E D⁻¹ s_i with the quotients formed as E's columns are read, when E
      // is its dense block alone.
      const SimpleDenseAugMatrix* MD = static_cast<const SimpleDenseAugMatrix*>(Di->Matrix);
      Algebra* EA = plainDenseCoupling(Ei);
      const DenseVector* sd = BlockRootDense(sub(s, i));
      if (EA && MD->has_diag && static_cast<size_t>(EA->nb_col) <= MD->diag.size() && sd->dim == EA->nb_col &&
          DenseSimpleTimesQuotient(EA, sd->elts, MD->diag.data(), BlockSubVector(work2, 1))) {
        if (spreadBlock(M, i)) SumOverProcessesVector(work2);
        daxpyVector(work2, sum, -1.0);
        continue;
      }
    }
    VectorPtr gOwned(NewVector(Di->Trow, "work1"));
    Vector* g = gOwned.get();
    Di->SolveDPart(Di, sub(s, i), g, f, Ei->nb_col);
    if (unitFactor(Di)) {
      // Lᵀ of the block is the identity: its solve would only copy g.
      MatrixTimesVectAlg(Ei, g, work2, 0, 1.0);
    } else {
      VectorPtr l(NewVector(Di->Trow, "work\n"));
      Di->SolveLtPart(Di, g, l.get(), f);
      MatrixTimesVectAlg(Ei, l.get(), work2, 0, 1.0);
    }
    if (spreadBlock(M, i)) SumOverProcessesVector(work2);
    daxpyVector(work2, sum, -1.0);
  }
  daxpyVector(sub(r, nb), sum, 1.0);
  if (!M->schurCopy.empty()) {
    const DenseVector* sd = BlockRootDense(sum);
    M->schurRhs.assign(sd->elts, sd->elts + sd->dim);
  }
  M->Schur->SolveL(M->Schur.get(), sum, sub(s, nb), stdout);
}

void DblBordDiagSolveD(Algebra* alg, Vector* r, Vector* s, FILE* out) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  for (int i = 0; i < nb; ++i) M->D[i]->SolveD(M->D[i], sub(r, i), sub(s, i), out);
  M->Schur->SolveD(M->Schur.get(), sub(r, nb), sub(s, nb), out);
}

void DblBordDiagSolveDPart(Algebra* alg, Vector* r, Vector* s, int first, int end) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  for (int i = 0; i < nb; ++i) {
    const Tree* T = M->D[i]->Tcol;
    if (T->begin < end && first < T->end) M->D[i]->SolveD(M->D[i], sub(r, i), sub(s, i), stdout);
  }
  if (end > M->Border[nb]->Tcol->begin) M->Schur->SolveD(M->Schur.get(), sub(r, nb), sub(s, nb), stdout);
}

namespace {

void solveLtBlock(DblBordDiagMatrix* M, int i, Vector* r, Vector* s) {
  Algebra* Di = M->D[i];
  Algebra* Ei = M->Border[i];
  const int nb = M->nb_block;
  Vector* si = sub(s, i);
  Vector* ri = sub(r, i);
  if (unitFactor(Di)) {
    // r_i -= D⁻¹ Eᵀ s_N and s_i = r_i as the columns of E are read, when E
    // is its dense block alone (else through the vector Eᵀ s_N).
    const SimpleDenseAugMatrix* MD = static_cast<const SimpleDenseAugMatrix*>(Di->Matrix);
    Algebra* EA = plainDenseCoupling(Ei);
    DenseVector* sd = BlockRootDense(si);
    DenseVector* rd = BlockRootDense(ri);
    if (EA && MD->has_diag && static_cast<size_t>(EA->nb_col) <= MD->diag.size() && sd->dim == EA->nb_col &&
        rd->dim == EA->nb_col &&
        DenseSimpleTrTimesDivideUpdate(EA, BlockSubVector(sub(s, nb), 1), MD->diag.data(), rd->elts,
                                       sd->elts)) {
      const int n = rd->dim;
      const double* dg = MD->diag.data();
      const double* rv = rd->elts;
      double energy = 0.0;  // Σ |D_k| s_k², for the residual estimate
      for (int k = 0; k < n; ++k) energy += std::fabs(dg[k]) * rv[k] * rv[k];
      if (static_cast<size_t>(i) < M->blockEnergy.size()) M->blockEnergy[i] = energy;
      rd->is_zero = 0;
      sd->is_zero = 0;
      return;
    }
  }
  VectorPtr wOwned(NewVector(Ei->Tcol, "work"));
  Vector* w = wOwned.get();
  MatrixTransTimesVectAlg(Ei, sub(s, nb), w, 0, 1.0);
  if (unitFactor(Di)) {
    // L = I, D the primal diagonal: t = D⁻¹ w, r_i -= t, s_i = r_i in one pass
    // (in place when s_i is r_i).
    const SimpleDenseAugMatrix* MD = static_cast<const SimpleDenseAugMatrix*>(Di->Matrix);
    DenseVector* wd = BlockRootDense(w);
    DenseVector* sd = BlockRootDense(si);
    DenseVector* rd = BlockRootDense(ri);
    const int n = wd->dim;
    TARN_CHECK(MD->has_diag && static_cast<size_t>(n) <= MD->diag.size() && sd->dim >= n && rd->dim >= n,
               "rhs->dim <= M->nb_pcol");
    const double* dg = MD->diag.data();
    const double* wv = wd->elts;
    double* rv = rd->elts;
    double* sv = sd->elts;
    double energy = 0.0;  // Σ |D_k| s_k², for the residual estimate
    for (int k = 0; k < n; ++k) {
      rv[k] -= wv[k] / dg[k];
      sv[k] = rv[k];
      energy += std::fabs(dg[k]) * rv[k] * rv[k];
    }
    if (static_cast<size_t>(i) < M->blockEnergy.size()) M->blockEnergy[i] = energy;
    rd->is_zero = 0;
    sd->is_zero = 0;
    return;
  }
  // In place (s_i is r_i): r_i is kept apart while s_i takes the block's solve.
  VectorPtr kept;
  if (BlockRootDense(si)->elts == BlockRootDense(ri)->elts) {
    kept.reset(NewVector(ri->node, "r_i"));
    CopyVector(ri, kept.get());
    ri = kept.get();
  }
  Di->SolveL(Di, w, si, stdout);
  Di->SolveD(Di, si, si, stdout);
  daxpyVector(si, ri, -1.0);
  Di->SolveLt(Di, ri, si);
}
}  // namespace

void DblBordDiagSolveLt(Algebra* alg, Vector* r, Vector* s) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  M->blockEnergy.assign(nb, -1.0);
  M->Schur->SolveLt(M->Schur.get(), sub(r, nb), sub(s, nb));
  for (int i = 0; i < nb; ++i) solveLtBlock(M, i, r, s);
}

void DblBordDiagSolveLtPart(Algebra* alg, Vector* r, Vector* s, int first) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  M->Schur->SolveLt(M->Schur.get(), sub(r, nb), sub(s, nb));
  for (int i = nb - 1; i >= 0; --i)
    if (M->D[i]->Tcol->end > first) solveLtBlock(M, i, r, s);
}

namespace {

// Estimate of the ∞-norm of K s - r after a solve whose Schur right-hand
// side is M->schurRhs and whose linking part of the solution is sN. With
// block factors that are their diagonals the block rows hold to rounding,
// and the linking rows' residual is the Schur system's own, S sN - rhs,
// plus the rounding of the sums that formed S: entry (i, j) of the sum
// Σ_k E_ik E_jk / D_k is off by at most about eps √n √(T_ii T_jj) (T the
// contributions' diagonal, growing as the root of the terms).
double schurResidualEstimate(const DblBordDiagMatrix* M, Vector* s, const DenseVector* sN) {
  const int d = static_cast<int>(M->schurRhs.size());
  if (M->schurCopy.size() != static_cast<size_t>(d) * d || sN->dim < d) return -1.0;
  // Σ |D_k| a_k² over the blocks' part a of the solution: with it the
  // rounding of the products E a is at most (roughly) eps √n √(T_jj Σ|D_k| a_k²).
  double energy = 0.0, spreadEnergy = 0.0;
  bool anySpread = false;
  for (int i = 0; i < M->nb_block; ++i) {
    double e = i < static_cast<int>(M->blockEnergy.size()) ? M->blockEnergy[i] : -1.0;
    if (e < 0 && !spreadBlock(M, i) && sparseDiagonalFactor(M->D[i])) {
      // Σ |D_k| a_k² at most max |D_k| Σ a_k² (the block's solution part).
      Vector* si = sub(s, i);
      e = largestPivot(M->D[i]) * ddotVectorPar(si, si);
    }
    if (spreadBlock(M, i)) {
      anySpread = true;
      spreadEnergy += e < 0 ? std::numeric_limits<double>::infinity() : e;
    } else {
      energy += e < 0 ? std::numeric_limits<double>::infinity() : e;
    }
  }
  if (anySpread) energy += commSum(spreadEnergy);
  const double* x = sN->elts;
  // norm1: Σ_j √T_jj |x_j|, with |T_ij| ≤ √(T_ii T_jj) the bound of the
  // contributions' entries (each block's contribution is semidefinite).
  // Each row's sum is taken in column order; four rows go side by side, so
  // that their additions do not wait on one another.
  double worst = 0.0, norm1 = 0.0;
  const double* S = M->schurCopy.data();
  int i = 0;
  for (; i + 4 <= d; i += 4) {
    const double* row0 = S + static_cast<size_t>(i) * d;
    const double *row1 = row0 + d, *row2 = row1 + d, *row3 = row2 + d;
    double v0 = -M->schurRhs[i], v1 = -M->schurRhs[i + 1], v2 = -M->schurRhs[i + 2], v3 = -M->schurRhs[i + 3];
    for (int j = 0; j < d; ++j) {
      v0 += row0[j] * x[j];
      v1 += row1[j] * x[j];
      v2 += row2[j] * x[j];
      v3 += row3[j] * x[j];
    }
    for (double v : {v0, v1, v2, v3}) worst = std::max(worst, std::fabs(v));
  }
  for (; i < d; ++i) {
    const double* row = S + static_cast<size_t>(i) * d;
    double v = -M->schurRhs[i];
    for (int j = 0; j < d; ++j) v += row[j] * x[j];
    worst = std::max(worst, std::fabs(v));
  }
  for (int k = 0; k < d; ++k) norm1 += M->contribRoot[k] * std::fabs(x[k]);
  if (!std::isfinite(worst) || !std::isfinite(norm1) || !std::isfinite(energy)) return -1.0;
  constexpr double kEps = 2.3e-16;
  const double sums = std::sqrt(M->contribScale) * (norm1 + std::sqrt(energy));
  return worst + 4.0 * kEps * std::sqrt(M->contribTerms + d) * sums;
}

}  // namespace

void DblBordDiagSolveCholesky(Algebra* alg, Vector* r, Vector* s, FILE* out) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  // The three solves work in s (r may be s): L's reads each block of r
  // before it writes that block of s, and the linking part of r before the
  // linking part of s.
  DblBordDiagSolveL(alg, r, s, out);
  DblBordDiagSolveD(alg, s, s, out);
  DblBordDiagSolveLt(alg, s, s);
  alg->solve_residual = -1.0;
  if (!M->schurCopy.empty())
    alg->solve_residual = schurResidualEstimate(M, s, BlockRootDense(sub(s, M->nb_block)));
}

void DblBordDiagSolveSparseL(Algebra* alg, StrSparseVector* rhs, StrSparseVector* sol) {
  VectorPtr r(NewVector(rhs->node, "rhs"));
  VectorPtr s(NewVector(sol->node, "sol"));
  CopyStrSparseVectorToVector(rhs, r.get());
  DblBordDiagSolveL(alg, r.get(), s.get(), stdout);
  CopyVectorToStrSparseVector(s.get(), sol);
}

// ---------------------------------------------------------------------------
// Products (the system is symmetric: both slots compute K x)

void DblBordDiagMtxVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  Vector* xN = sub(x, nb);
  Vector* yN = sub(y, nb);
  for (int i = 0; i < nb; ++i) {
    M->D[i]->MatrixTimesVect(M->D[i], sub(x, i), sub(y, i), add, alpha);
    MatrixTransTimesVectAlg(M->Border[i], xN, sub(y, i), 1, alpha);
  }
  if (add == 0) ZeroVector(yN);
  for (int i = 0; i < nb; ++i) {
    if (!spreadBlock(M, i)) {
      MatrixTimesVectAlg(M->Border[i], sub(x, i), yN, 1, alpha);
      continue;
    }
    VectorPtr spread(NewVector(yN->node, "spread"));
    MatrixTimesVectAlg(M->Border[i], sub(x, i), spread.get(), 0, alpha);
    SumOverProcessesVector(spread.get());
    daxpyVector(spread.get(), yN, 1.0);
  }
  MatrixTimesVectAlg(M->Border[nb], xN, yN, 1, alpha);
}

void DblBordDiagMtxTrVectProd(Algebra* alg, Vector* x, Vector* y, int add, double alpha) {
  DblBordDiagMtxVectProd(alg, x, y, add, alpha);
}

// ---------------------------------------------------------------------------
// Queries, answered by the blocks that hold the index

namespace {

// Block holding index j of the system (nb for the linking block) and the
// index inside it; starts[k] is the first index of block k.
int locate(const DblBordDiagMatrix* M, int j, int* local, int* starts) {
  const int nb = M->nb_block;
  int s = 0, k = 0;
  for (; k < nb; ++k) {
    starts[k] = s;
    if (j < s + M->D[k]->nb_col) break;
    s += M->D[k]->nb_col;
  }
  int found = k;
  for (int i = k + 1; i < nb; ++i) {
    s += M->D[i - 1]->nb_col;
    starts[i] = s;
  }
  int total = 0;
  for (int i = 0; i < nb; ++i) total += M->D[i]->nb_col;
  starts[nb] = total;
  TARN_CHECK(j >= 0 && j < M->nb_col, "col < M->nb_col");
  *local = j - starts[found];
  return found;
}

StrSparseVector* subStr(StrSparseVector* s, int k) { return s->subvectors[s->node->sons[k]->index]; }

void clearStr(StrSparseVector* s) {
  StrSparseVector* r = s->subvectors[s->node->index];
  if (r && r->sparse) {
    r->sparse->nb_entries = 0;
    return;
  }
  for (int k = 0; k < s->node->nb_sons; ++k) clearStr(subStr(s, k));
}

}  // namespace

namespace {

// Visits the pieces of row or column `line` of the symmetric system, in a
// fixed order: inside diagonal block k, that block's own line and column
// `local` of its border block (into part nb); inside the linking block, row
// `local` of every border block (into part i), then the linking block's own
// line. piece(block, asRow, local, part, partStart) reads one piece.
template <class Piece>
void forLinePieces(DblBordDiagMatrix* M, int line, bool isRow, const Piece& piece) {
  const int nb = M->nb_block;
  std::vector<int> st(nb + 1);
  int local = 0;
  const int k = locate(M, line, &local, st.data());
  if (k < nb) {
    piece(M->D[k], isRow, local, k, st[k]);
    piece(M->Border[k], false, local, nb, st[nb]);
  } else {
    for (int i = 0; i < nb; ++i) piece(M->Border[i], true, local, i, st[i]);
    piece(M->Border[nb], isRow, local, nb, st[nb]);
  }
}

void getSparseLine(void* Mv, int line, bool isRow, int offset, int* count, int* idx, double* val) {
  forLinePieces(rec(Mv), line, isRow, [&](Algebra* b, bool asRow, int local, int, int start) {
    (asRow ? b->GetSparseRow : b->GetSparseColumn)(b->Matrix, local, offset + start, count, idx, val);
  });
}

void getLine(void* Mv, int line, bool isRow, Vector* v) {
  forLinePieces(rec(Mv), line, isRow, [&](Algebra* b, bool asRow, int local, int part, int) {
    (asRow ? b->GetRow : b->GetColumn)(b->Matrix, local, sub(v, part));
  });
}

void getStrSparseLine(void* Mv, int line, bool isRow, StrSparseVector* s) {
  clearStr(s);
  forLinePieces(rec(Mv), line, isRow, [&](Algebra* b, bool asRow, int local, int part, int) {
    (asRow ? b->GetStrSparseRow : b->GetStrSparseColumn)(b->Matrix, local, subStr(s, part));
  });
}

int countNzLine(void* Mv, int line, bool isRow) {
  int c = 0;
  forLinePieces(rec(Mv), line, isRow, [&](Algebra* b, bool asRow, int local, int, int) {
    c += (asRow ? b->CountNzRow : b->CountNzCol)(b->Matrix, local);
  });
  return c;
}

}  // namespace

void DblBordDiagGetSparseColumn(void* Mv, int j, int offset, int* count, int* idx, double* val) {
  getSparseLine(Mv, j, false, offset, count, idx, val);
}

void DblBordDiagGetSparseRow(void* Mv, int i0, int offset, int* count, int* idx, double* val) {
  getSparseLine(Mv, i0, true, offset, count, idx, val);
}

void DblBordDiagGetColumn(void* Mv, int j, Vector* v) { getLine(Mv, j, false, v); }

void DblBordDiagGetRow(void* Mv, int i0, Vector* v) { getLine(Mv, i0, true, v); }

void DblBordDiagGetStrSparseColumn(void* Mv, int j, StrSparseVector* s) { getStrSparseLine(Mv, j, false, s); }

void DblBordDiagGetStrSparseRow(void* Mv, int i0, StrSparseVector* s) { getStrSparseLine(Mv, i0, true, s); }

int DblBordDiagCountNzCol(void* Mv, int j) { return countNzLine(Mv, j, false); }

int DblBordDiagCountNzRow(void* Mv, int i0) { return countNzLine(Mv, i0, true); }

void DblBordDiagMarkSpreadBlock(Algebra* alg, int i) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  TARN_CHECK(i >= 0 && i < M->nb_block, "i < M->nb_block");
  MarkDistributedTree(M->D[i]->Tcol);
  MarkDistributedTree(M->D[i]->Trow);
  MarkDistributedTree(M->Border[i]->Tcol);
}

void DblBordDiagGetCholDiag(Algebra* alg, Vector* v) {
  DblBordDiagMatrix* M = rec(alg->Matrix);
  const int nb = M->nb_block;
  for (int i = 0; i < nb; ++i) M->D[i]->GetCholDiag(M->D[i], sub(v, i));
  TARN_CHECK(M->Schur != nullptr, "M->Schur != ((void *)0)");
  M->Schur->GetCholDiag(M->Schur.get(), sub(v, nb));
}

}  // namespace svmtarn
