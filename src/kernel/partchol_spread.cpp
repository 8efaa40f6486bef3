// The partial Cholesky basis over several processes (training split by
// mpirun): every process holds the rows of its own points, dense or sparse,
// and its own factor rows; the basis points and the factor of the basis come
// out the same on every process.
//
// Greedy pivots: each step takes the largest remaining diagonal of all points
// (a max-location reduction), the process holding it sends the point (its m
// values, or its feature numbers and values) with its factor row, and every
// process updates its own rows. The pivots are those of one process taking
// plain steps over all points.
//
// Random pivots: the blocks of partialCholeskyRandomRows. A block's draws
// read the running sums of one pass over all points in order (each process
// continues the sum where the process before it ended), so the candidates
// drawn are those of one process; their owners send the candidates' rows,
// every process forms the same remaining kernel matrix of the candidates and
// accepts the same ones, then computes the block's columns for its own
// points.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "kernel/basis_parts.h"
#include "kernel/partchol.h"
#include "util/alloc.h"
#include "util/comm.h"
#include "util/parutil.h"
#include "util/textformat.h"
#include "util/threads.h"

namespace svmtarn {

namespace {

using namespace basis_parts;

const char* const kUnit = "partchol";

// Blocks in a row that took no step before the random rule gives up (as on
// one process).
constexpr int kMaxEmptyBlocks = 64;

// Row i of X appended to `out`: dense, its m values; sparse, its count of
// values, their feature numbers and the values.
void packRow(const Rows& X, int i, std::vector<double>& out) {
  if (!X.sparse()) {
    const double* x = X.denseRow(i);
    out.insert(out.end(), x, x + X.m);
    return;
  }
  const int p = X.at(i);
  const std::int64_t b = X.indptr[p], e = X.indptr[p + 1];
  out.push_back(static_cast<double>(e - b));
  for (std::int64_t t = b; t < e; ++t) out.push_back(static_cast<double>(X.indices[t]));
  out.insert(out.end(), X.values + b, X.values + e);
}

// Length of the row packed at `in` (packRow).
size_t packedLength(const double* in, bool sparse, int m) {
  return sparse ? 1 + 2 * static_cast<size_t>(in[0]) : static_cast<size_t>(m);
}

// The `count` rows packed (packRow) at data[rowAt[c]] as rows: sparse ones
// in `cs`, dense ones in `xc` (count x m).
Rows unpackedRows(const std::vector<double>& data, const std::vector<size_t>& rowAt, size_t count,
                  bool sparse, int m, SparseRowsStore* cs, std::vector<double>* xc) {
  if (sparse) {
    allocOrFail(cs->indptr, count + 1, kUnit, __LINE__, "candidates");
    for (size_t c = 0; c < count; ++c)
      cs->indptr[c + 1] = cs->indptr[c] + static_cast<std::int64_t>(data[rowAt[c]]);
    allocOrFail(cs->indices, static_cast<size_t>(cs->indptr[count]), kUnit, __LINE__, "candidates");
    allocOrFail(cs->values, static_cast<size_t>(cs->indptr[count]), kUnit, __LINE__, "candidates");
    for (size_t c = 0; c < count; ++c) {
      const double* in = &data[rowAt[c]];
      const size_t nz = static_cast<size_t>(in[0]);
      for (size_t t = 0; t < nz; ++t) {
        cs->indices[cs->indptr[c] + t] = static_cast<std::int32_t>(in[1 + t]);
        cs->values[cs->indptr[c] + t] = in[1 + nz + t];
      }
    }
    return cs->rows(m);
  }
  const size_t mm = static_cast<size_t>(m);
  if (xc->size() < count * mm) allocOrFail(*xc, count * mm, kUnit, __LINE__, "xc");
  for (size_t c = 0; c < count; ++c) std::copy(&data[rowAt[c]], &data[rowAt[c]] + m, xc->begin() + c * mm);
  return denseRows(static_cast<int>(count), m, xc->data());
}

// The basis points as every process holds them: dense rows in the caller's
// array (r x m) or sparse rows in a store of their own.
struct BasisPoints {
  bool sparse = false;
  int m = 0;
  double* dense = nullptr;
  SparseRowsStore store;

  // The row packed at `in` becomes basis point k (rows 0 .. k-1 exist).
  void put(int k, const double* in) {
    if (!sparse) {
      std::copy(in, in + m, dense + static_cast<size_t>(k) * m);
      return;
    }
    const size_t count = static_cast<size_t>(in[0]);
    std::int32_t* idx = appendOrFail(store.indices, count, kUnit, __LINE__, "samples");
    double* val = appendOrFail(store.values, count, kUnit, __LINE__, "samples");
    for (size_t t = 0; t < count; ++t) {
      idx[t] = static_cast<std::int32_t>(in[1 + t]);
      val[t] = in[1 + count + t];
    }
    store.indptr.push_back(static_cast<std::int64_t>(store.values.size()));
  }
  // Only points 0 .. k-1 stay.
  void keep(int k, int r) {
    if (!sparse) {
      std::fill(dense + static_cast<size_t>(k) * m, dense + static_cast<size_t>(r) * m, 0.0);
      return;
    }
    store.indptr.resize(static_cast<size_t>(k) + 1);
    store.indices.resize(static_cast<size_t>(store.indptr.back()));
    store.values.resize(static_cast<size_t>(store.indptr.back()));
  }
  // Points k0 .. k0 + count - 1 as rows.
  Rows rows(int k0, int count) const {
    if (!sparse) return denseRows(count, m, dense + static_cast<size_t>(k0) * m);
    Rows s = store.rows(m);
    s.n = count;
    s.indptr += k0;
    return s;
  }
};

// What both pivot rules share: this process's rows, their norms and factor
// rows, and the basis points.
struct Spread {
  Spread(const Rows& rows, int rank, long stride, const KernelEval& eval, double* factorOfBasis,
         double* remaining)
      : X(rows), n(rows.n), m(rows.m), r(rank), ld(stride), ke(eval), basis(factorOfBasis), diag(remaining) {}
  const Rows& X;
  int n, m, r;
  long ld;
  KernelEval ke;
  double* basis;
  double* diag;
  long first = 0;              // index of this process's first point among all
  std::vector<double> firsts;  // the first point of every process, in rank order
  std::vector<double> L, xNorm, sNorm;
  std::vector<char> inBasis;
  BasisPoints points;
  double total = 0.0, threshold = 0.0, traceTarget = -1.0;
  bool traceReached = false;

  // The step t (0 .. nb-1) of a block whose pivots among this process's
  // points are blockPivot[0 .. nb-1] (-1: another process's) at which local
  // point i is the pivot, or nb when it is none of them.
  int blockStepOf(const int* blockPivot, int nb, int i) const {
    if (inBasis[i])
      for (int t = 0; t < nb; ++t)
        if (blockPivot[t] == i) return t;
    return nb;
  }

  // The remaining diagonal after the first `kept` steps of the block whose
  // factor columns start at k0: each step takes its column's square, and a
  // pivot's own diagonal is 0 from its step on.
  void lowerDiagonal(int k0, int kept, const int* blockPivot, int nb) {
    for (int i = 0; i < n; ++i) {
      const double* row = L.data() + i * ld + k0;
      const int own = blockStepOf(blockPivot, nb, i);
      double d = diag[i];
      for (int t = 0; t < kept; ++t) {
        d -= row[t] * row[t];
        if (t == own) d = 0.0;
      }
      diag[i] = d;
    }
  }

  // The process holding point `where` (an index among all points).
  int ownerOf(long where) const {
    int owner = 0;
    while (owner + 1 < static_cast<int>(firsts.size()) && firsts[owner + 1] <= static_cast<double>(where))
      ++owner;
    return owner;
  }
};

// Plain greedy steps k0 .. r-1 over all points.
int greedySteps(Spread& s, int k0) {
  const int n = s.n, r = s.r;
  const long ld = s.ld;
  const bool sparse = s.X.sparse();
  std::vector<double> sent;
  int k = k0;
  for (; k < r; ++k) {
    // This process's first largest remaining diagonal (0 when none is
    // positive), then the first largest of all.
    double best = 0.0;
    int at = 0;
    for (int i = 0; i < n; ++i) {
      if (s.diag[i] > best) {
        best = s.diag[i];
        at = i;
      }
    }
    const auto [value, where] = commMaxLoc(best, s.first + at);
    // A pivot at rounding level would divide by noise: stop the basis here.
    if (!(value > s.threshold)) break;
    const int owner = s.ownerOf(where);
    const bool mine = owner == commRank();
    const int p = static_cast<int>(where - s.first);  // local index on the owner
    // The pivot's remaining diagonal, its factor row and the point.
    sent.clear();
    if (mine) {
      sent.push_back(s.diag[p]);
      sent.insert(sent.end(), s.L.begin() + p * ld, s.L.begin() + p * ld + k);
      packRow(s.X, p, sent);
    }
    long length = static_cast<long>(sent.size());
    if (sparse) {
      commBroadcast(&length, sizeof length, owner);
    } else {
      length = 1L + k + s.m;
    }
    sent.resize(static_cast<size_t>(length));
    commBroadcast(sent.data(), sizeof(double) * static_cast<size_t>(length), owner);
    double* bk = s.basis + static_cast<size_t>(k) * r;
    for (int j = 0; j < k; ++j) bk[j] = sent[static_cast<size_t>(1 + j)];
    const double q = std::sqrt(sent[0]);
    bk[k] = q;
    s.points.put(k, sent.data() + 1 + k);
    const Rows P = s.points.rows(k, 1);
    rowNorms(P, &s.sNorm[k]);
    if (mine) s.inBasis[p] = 1;

    // Column k of L (rows at stride ld).
    double* Lk = s.L.data() + k;
    kernelMatrix(s.ke, s.X, s.xNorm.data(), P, &s.sNorm[k], Lk, ld);
    if (k > 0 && n > 0) {
      cblas_dgemv(CblasRowMajor, CblasNoTrans, n, k, -1.0, s.L.data(), static_cast<int>(ld), bk, 1, 1.0, Lk,
                  static_cast<int>(ld));
    }
    const double invq = 1.0 / q;
    for (int i = 0; i < n; ++i) {
      const double lik = s.inBasis[i] ? 0.0 : Lk[i * ld] * invq;
      Lk[i * ld] = lik;
      s.diag[i] -= lik * lik;
    }
    if (mine) {
      Lk[p * ld] = q;
      s.diag[p] = 0.0;
    }
    if (s.traceTarget >= 0.0 && commSum(sumOf(n, s.diag)) <= s.traceTarget) {
      s.traceReached = true;
      ++k;
      break;
    }
  }
  return k;
}

// Candidates of a greedy block at most: past this many the plain steps run
// over all points instead (the same pivots), so that no process holds a
// large share of the other processes' points.
constexpr long kMaxSpreadCandidates = 8192;

// The greedy rule in blocks, as partialCholeskyBlockedRows on one process:
// the candidates are the points of largest remaining diagonal of all
// processes (every process sends its own largest, all choose the same
// ones), whose rows and factor rows every process then holds; the plain
// steps on them are the same on every process; each process forms the
// block's columns for its own points, and the pivot rule replayed over all
// points (the first largest before every step, one gather) confirms the
// steps. A block cut short doubles the candidates.
int greedyBlocks(Spread& s, int blockSteps, int candidates) {
  const int n = s.n, m = s.m, r = s.r;
  const long ld = s.ld;
  const bool sparse = s.X.sparse();
  const long points = commSum(static_cast<long>(n));
  long want = candidates < 1 ? 1 : candidates;
  std::vector<int> order, localPivot(static_cast<size_t>(r), -1);
  std::vector<long> pivotAt(static_cast<size_t>(r), -1), cand;
  std::vector<double> sent, Lc, dc, xcNorm, xc, best, sums;
  std::vector<char> candIn;
  std::vector<size_t> rowAt;
  std::vector<std::pair<double, long>> tops;
  SparseRowsStore cs;
  int steps = 0, written = 0;
  bool done = false;
  while (!done && steps < r) {
    const int k0 = steps;
    const long mc = std::min(want, points);
    if (mc == points || mc > kMaxSpreadCandidates) {
      // Every point a candidate: the plain steps themselves.
      if (sparse) s.points.keep(k0, r);
      steps = greedySteps(s, k0);
      written = std::max(written, steps);
      break;
    }
    // This process's mc largest remaining diagonals (NaN smallest, the lower
    // index first on ties), then the mc largest of all, in index order.
    auto key = [&s](int i) { return s.diag[i] == s.diag[i] ? s.diag[i] : -HUGE_VAL; };
    const int own = static_cast<int>(std::min<long>(mc, n));
    order.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = i;
    std::nth_element(order.begin(), order.begin() + own, order.end(), [&key](int a, int b) {
      const double ka = key(a), kb = key(b);
      return ka > kb || (ka == kb && a < b);
    });
    sent.clear();
    for (int t = 0; t < own; ++t) {
      sent.push_back(key(order[t]));
      sent.push_back(static_cast<double>(s.first + order[t]));
    }
    const std::vector<double> largest = commGather(sent);
    tops.clear();
    for (size_t t = 0; t < largest.size(); t += 2)
      tops.emplace_back(largest[t], static_cast<long>(largest[t + 1]));
    std::nth_element(tops.begin(), tops.begin() + mc, tops.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    cand.resize(static_cast<size_t>(mc));
    for (long c = 0; c < mc; ++c) cand[c] = tops[c].second;
    std::sort(cand.begin(), cand.end());
    // The candidates' owners send them in index order (the processes' ranges
    // follow each other): in the basis or not, remaining diagonal, squared
    // norm, factor row and the point.
    sent.clear();
    size_t mine = 0;
    for (long c = 0; c < mc; ++c) {
      if (cand[c] < s.first || cand[c] >= s.first + n) continue;
      const int p = static_cast<int>(cand[c] - s.first);
      ++mine;
      sent.push_back(s.inBasis[p] ? 1.0 : 0.0);
      sent.push_back(s.diag[p]);
      sent.push_back(s.xNorm[p]);
      sent.insert(sent.end(), s.L.begin() + p * ld, s.L.begin() + p * ld + k0);
      packRow(s.X, p, sent);
    }
    const std::vector<double> data = commGather(sent);
    const size_t ldc = static_cast<size_t>(mc);
    if (Lc.size() < ldc * r) allocOrFail(Lc, ldc * r, kUnit, __LINE__, "Lc");
    allocOrFail(dc, ldc, kUnit, __LINE__, "dc");
    allocOrFail(xcNorm, ldc, kUnit, __LINE__, "xcNorm");
    allocOrFail(candIn, ldc, kUnit, __LINE__, "candIn");
    allocOrFail(rowAt, ldc, kUnit, __LINE__, "rowAt");
    size_t at = 0;
    for (size_t c = 0; c < ldc; ++c) {
      candIn[c] = data[at] != 0.0;
      dc[c] = data[at + 1];
      xcNorm[c] = data[at + 2];
      for (int j = 0; j < k0; ++j) Lc[static_cast<size_t>(j) * ldc + c] = data[at + 3 + j];
      rowAt[c] = at + 3 + k0;
      at = rowAt[c] + packedLength(&data[rowAt[c]], sparse, m);
    }
    const Rows C = unpackedRows(data, rowAt, ldc, sparse, m, &cs, &xc);

    // Plain steps on the candidates, the same on every process.
    const int kEnd = r - k0 < blockSteps ? r : k0 + blockSteps;
    const int ncand = static_cast<int>(mc);
    if (sparse) s.points.keep(k0, r);
    int lp = firstLargest(ncand, dc.data());
    bool stopped = false;
    int k = k0;
    for (; k < kEnd; ++k) {
      // A pivot at rounding level would divide by noise: stop the basis here.
      if (!(dc[lp] > s.threshold)) {
        stopped = true;
        break;
      }
      pivotAt[k] = cand[lp];
      const bool here = pivotAt[k] >= s.first && pivotAt[k] < s.first + n;
      localPivot[k] = here ? static_cast<int>(pivotAt[k] - s.first) : -1;
      if (here) s.inBasis[localPivot[k]] = 1;
      candIn[lp] = 1;
      double* bk = s.basis + static_cast<size_t>(k) * r;
      for (int j = 0; j < k; ++j) bk[j] = Lc[static_cast<size_t>(j) * ldc + lp];
      const double q = std::sqrt(dc[lp]);
      bk[k] = q;
      s.points.put(k, &data[rowAt[lp]]);
      s.sNorm[k] = xcNorm[lp];
      written = std::max(written, k + 1);
      double* Lk = Lc.data() + static_cast<size_t>(k) * ldc;
      kernelMatrix(s.ke, C, xcNorm.data(), s.points.rows(k, 1), &s.sNorm[k], Lk, 1);
      if (k > 0) {
        forShares(ncand, runChunksInParallel(ncand, k), [&](int i0, int i1) {
          cblas_dgemv(CblasColMajor, CblasNoTrans, i1 - i0, k, -1.0, Lc.data() + i0, static_cast<int>(ldc),
                      bk, 1, 1.0, Lk + i0, 1);
        });
      }
      const double invq = 1.0 / q;
      for (int c = 0; c < ncand; ++c) {
        const double lik = candIn[c] ? 0.0 : Lk[c] * invq;
        Lk[c] = lik;
        dc[c] -= lik * lik;
      }
      Lk[lp] = q;
      dc[lp] = 0.0;
      lp = firstLargest(ncand, dc.data());
    }
    const int kc = k;
    const int nb = kc - k0;
    if (nb > 0) {
      // The block's columns for this process's points; its candidates take
      // the columns of the plain steps.
      blockColumns(s.ke, s.X, s.xNorm.data(), r, k0, s.points.rows(k0, nb), s.sNorm.data() + k0, s.basis,
                   s.L.data(), ld);
      double* block = s.L.data() + k0;
      for (int i = 0; i < n; ++i)
        if (s.inBasis[i]) std::fill(block + i * ld, block + i * ld + nb, 0.0);
      size_t filled = 0;
      for (long c = 0; c < mc; ++c) {
        if (cand[c] < s.first || cand[c] >= s.first + n) continue;
        double* row = block + (cand[c] - s.first) * ld;
        for (int t = 0; t < nb; ++t) row[t] = Lc[static_cast<size_t>(k0 + t) * ldc + c];
        ++filled;
      }
      TARN_CHECK(filled == mine, "the candidates of this process");
    }
    // The pivot rule replayed over all points: before each step the first
    // largest remaining diagonal of all must be the step's pivot.
    const int* blockPivot = localPivot.data() + k0;
    int kept = nb;
    if (nb > 0) {
      best.assign(static_cast<size_t>(2) * nb, 0.0);
      sums.assign(static_cast<size_t>(nb), 0.0);
      for (int t = 0; t < nb; ++t) best[2 * t + 1] = static_cast<double>(s.first);
      for (int i = 0; i < n; ++i) {
        const double* row = s.L.data() + i * ld + k0;
        const int o = s.blockStepOf(blockPivot, nb, i);
        double d = s.diag[i];
        for (int t = 0; t < nb; ++t) {
          if (d > best[2 * t]) {
            best[2 * t] = d;
            best[2 * t + 1] = static_cast<double>(s.first + i);
          }
          d -= row[t] * row[t];
          if (t == o) d = 0.0;
          sums[t] += d;
        }
      }
      const std::vector<double> bests = commGather(best);
      if (s.traceTarget >= 0.0) commSum(sums.data(), nb);
      const size_t stride = static_cast<size_t>(2) * nb;
      for (int t = 0; t < nb; ++t) {
        // The first largest of all: the largest value, the lowest index on
        // ties, and index 0 when no value is positive (as one pass finds).
        double value = 0.0;
        long where = 0;
        for (size_t q = 0; q < bests.size(); q += stride) {
          const double v = bests[q + 2 * t];
          const long w = static_cast<long>(bests[q + 2 * t + 1]);
          if (q == 0 || v > value || (v == value && w < where)) {
            value = v;
            where = w;
          }
        }
        if (!(value > 0.0)) where = 0;
        if (where != pivotAt[k0 + t]) {
          kept = t;
          break;
        }
        if (s.traceTarget >= 0.0 && sums[t] <= s.traceTarget) {
          s.traceReached = true;
          kept = t + 1;
          break;
        }
      }
      s.lowerDiagonal(k0, kept, blockPivot, nb);
    }
    const int kf = k0 + kept;
    for (int t = kf; t < kc; ++t)
      if (localPivot[t] >= 0) s.inBasis[localPivot[t]] = 0;
    steps = kf;
    if (s.traceReached) {
      done = true;
    } else if (kf < kc) {
      want = want < points / 2 ? 2 * want : points;
    } else if (stopped) {
      // The candidates ran out of pivots; the basis is over only if all
      // points did.
      double largest = 0.0;
      for (int i = 0; i < n; ++i) largest = std::max(largest, s.diag[i]);
      if (!(commMax(largest) > s.threshold)) done = true;
    }
  }
  // Factor rows and basis points of blocks cut short and not taken again.
  for (int k = steps; k < written; ++k)
    std::fill(s.basis + static_cast<size_t>(k) * r, s.basis + static_cast<size_t>(k + 1) * r, 0.0);
  s.points.keep(steps, r);
  return steps;
}

// The draw of drawPivot(all points' diag, u) given the running sums `ends`
// (ends[q + 1]: the sum over the positive values of processes 0 .. q, one
// pass in point order; ends[0] = 0) and `positive` (process q holds a
// positive value): the process that holds the drawn point, and on that
// process its local index.
struct Draw {
  int owner = -1;
  int local = -1;
};

Draw drawSpread(const Spread& s, const std::vector<double>& ends, const std::vector<char>& positive,
                double u) {
  const int size = static_cast<int>(positive.size());
  const double total = ends[static_cast<size_t>(size)];
  Draw d;
  if (!(total > 0.0)) return d;
  const double target = u * total;
  for (int q = 0; q < size && d.owner < 0; ++q)
    if (positive[q] && target < ends[static_cast<size_t>(q) + 1]) d.owner = q;
  // Rounding of the running sum against the total: the last positive value.
  const bool last = d.owner < 0;
  if (last)
    for (int q = 0; q < size; ++q)
      if (positive[q]) d.owner = q;
  if (d.owner != commRank()) return d;
  double below = ends[static_cast<size_t>(d.owner)];
  for (int i = 0; i < s.n; ++i) {
    if (!(s.diag[i] > 0.0)) continue;
    below += s.diag[i];
    d.local = i;
    if (!last && target < below) return d;
  }
  return d;
}

int randomSteps(Spread& s, std::uint64_t seed, int blockSteps) {
  const int n = s.n, m = s.m, r = s.r;
  const long ld = s.ld;
  const bool sparse = s.X.sparse();
  const int size = commSize(), rank = commRank();
  const int bmax = blockSteps < 1 ? 1 : blockSteps;
  std::vector<Draw> cand(static_cast<size_t>(bmax));
  std::vector<long> candAt(static_cast<size_t>(bmax));  // index among all points
  std::vector<int> taken(static_cast<size_t>(bmax)), localPivot(static_cast<size_t>(r), -1);
  std::vector<double> A, Lc, d0, xcNorm, xc, ends(static_cast<size_t>(size) + 1), sent, sums;
  std::vector<char> positive(static_cast<size_t>(size)), candIn(static_cast<size_t>(bmax));
  std::vector<size_t> rowAt(static_cast<size_t>(bmax));
  allocOrFail(A, static_cast<size_t>(bmax) * bmax, kUnit, __LINE__, "A");
  allocOrFail(d0, static_cast<size_t>(bmax), kUnit, __LINE__, "d0");
  allocOrFail(xcNorm, static_cast<size_t>(bmax), kUnit, __LINE__, "xcNorm");
  if (!sparse) allocOrFail(xc, static_cast<size_t>(bmax) * m, kUnit, __LINE__, "xc");
  SparseRowsStore cs;  // the candidates' sparse rows, in candidate order
  PivotStream stream(seed);

  int emptyBlocks = 0;
  int steps = 0;
  while (steps < r) {
    double largest = 0.0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, s.diag[i]);
    if (!(commMax(largest) > s.threshold) || emptyBlocks >= kMaxEmptyBlocks) break;
    const int k0 = steps;
    const int b = r - k0 < bmax ? r - k0 : bmax;
    // The running sums of the positive remaining diagonal, process after
    // process: each continues from where the one before it ended.
    for (int q = 0; q < size; ++q) {
      double end[2] = {ends[static_cast<size_t>(q)], 0.0};
      if (q == rank) {
        for (int i = 0; i < n; ++i) {
          if (!(s.diag[i] > 0.0)) continue;
          end[0] += s.diag[i];
          end[1] = 1.0;
        }
      }
      commBroadcast(end, sizeof end, q);
      ends[static_cast<size_t>(q) + 1] = end[0];
      positive[q] = end[1] != 0.0;
    }
    for (int c = 0; c < b; ++c) cand[c] = drawSpread(s, ends, positive, stream.next());
    if (cand[0].owner < 0) break;
    // The candidates' owners send what every process needs of them: whether
    // the point is in the basis, its remaining diagonal, its squared norm,
    // its factor row and the point itself.
    sent.clear();
    for (int c = 0; c < b; ++c) {
      if (cand[c].owner != rank) continue;
      const int p = cand[c].local;
      sent.push_back(c);
      sent.push_back(static_cast<double>(s.first + p));
      sent.push_back(s.inBasis[p] ? 1.0 : 0.0);
      sent.push_back(s.diag[p]);
      sent.push_back(s.xNorm[p]);
      sent.insert(sent.end(), s.L.begin() + p * ld, s.L.begin() + p * ld + k0);
      packRow(s.X, p, sent);
    }
    const std::vector<double> all = commGather(sent);
    if (Lc.size() < static_cast<size_t>(b) * k0)
      allocOrFail(Lc, static_cast<size_t>(b) * r, kUnit, __LINE__, "Lc");
    for (size_t at = 0; at < all.size();) {
      const int c = static_cast<int>(all[at]);
      candAt[c] = static_cast<long>(all[at + 1]);
      candIn[c] = all[at + 2] != 0.0;
      d0[c] = all[at + 3];
      xcNorm[c] = all[at + 4];
      for (int j = 0; j < k0; ++j) Lc[static_cast<size_t>(j) * b + c] = all[at + 5 + j];
      rowAt[c] = at + 5 + k0;
      at = rowAt[c] + packedLength(&all[rowAt[c]], sparse, m);
    }
    // Repeated draws are told apart by their index among all points; the
    // owner alone knows it, so it comes with the candidate.
    const Rows C = unpackedRows(all, rowAt, static_cast<size_t>(b), sparse, m, &cs, &xc);
    // A = K(C, C) - Lc Lc^T, column-major b x b (symmetric).
    kernelMatrix(s.ke, C, xcNorm.data(), C, xcNorm.data(), A.data(), b);
    if (k0 > 0) {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, b, b, k0, -1.0, Lc.data(), b, Lc.data(), b, 1.0,
                  A.data(), b);
    }
    // Acceptance in candidate order, as on one process.
    int nb = 0;
    for (int j = 0; j < b; ++j) {
      const double u = stream.next();
      double* aj = A.data() + static_cast<size_t>(j) * b;
      const double ajj = aj[j];
      bool in = candIn[j];
      for (int t = 0; t < nb && !in; ++t) in = candAt[taken[t]] == candAt[j];
      if (in || !(ajj > s.threshold) || !(u * d0[j] < ajj)) continue;
      const double q = std::sqrt(ajj);
      for (int c = j; c < b; ++c) aj[c] /= q;
      for (int l = j + 1; l < b; ++l) {
        double* al = A.data() + static_cast<size_t>(l) * b;
        for (int c = l; c < b; ++c) al[c] -= aj[c] * aj[l];
      }
      const int k = k0 + nb;
      taken[nb] = j;
      double* bk = s.basis + static_cast<size_t>(k) * r;
      for (int t = 0; t < k0; ++t) bk[t] = Lc[static_cast<size_t>(t) * b + j];
      for (int t = 0; t < nb; ++t) bk[k0 + t] = A[static_cast<size_t>(taken[t]) * b + j];
      bk[k] = q;
      for (int t = k + 1; t < r; ++t) bk[t] = 0.0;
      s.points.put(k, &all[rowAt[j]]);
      s.sNorm[k] = xcNorm[j];
      localPivot[k] = cand[j].owner == rank ? cand[j].local : -1;
      if (localPivot[k] >= 0) s.inBasis[localPivot[k]] = 1;
      ++nb;
    }
    if (nb == 0) {
      ++emptyBlocks;
      continue;
    }
    emptyBlocks = 0;
    blockColumns(s.ke, s.X, s.xNorm.data(), r, k0, s.points.rows(k0, nb), s.sNorm.data() + k0, s.basis,
                 s.L.data(), ld);
    // This process's basis points: their own factor rows, 0 past their step.
    for (int k = 0; k < k0; ++k) {
      if (localPivot[k] < 0) continue;
      double* row = s.L.data() + static_cast<size_t>(localPivot[k]) * ld + k0;
      std::fill(row, row + nb, 0.0);
    }
    for (int t = 0; t < nb; ++t) {
      if (localPivot[k0 + t] < 0) continue;
      const double* bk = s.basis + static_cast<size_t>(k0 + t) * r;
      double* row = s.L.data() + static_cast<size_t>(localPivot[k0 + t]) * ld + k0;
      for (int c = 0; c < nb; ++c) row[c] = bk[k0 + c];
    }
    // Remaining diagonal after each of the block's steps: the trace rule
    // over all points decides how many stand.
    const int* blockPivot = localPivot.data() + k0;
    int kept = nb;
    if (s.traceTarget >= 0.0) {
      sums.assign(static_cast<size_t>(nb), 0.0);
      for (int i = 0; i < n; ++i) {
        const double* row = s.L.data() + i * ld + k0;
        const int own = s.blockStepOf(blockPivot, nb, i);
        double d = s.diag[i];
        for (int t = 0; t < nb; ++t) {
          d -= row[t] * row[t];
          if (t == own) d = 0.0;
          sums[t] += d;
        }
      }
      commSum(sums.data(), nb);
      for (int t = 0; t < nb; ++t) {
        if (sums[t] <= s.traceTarget) {
          s.traceReached = true;
          kept = t + 1;
          break;
        }
      }
    }
    s.lowerDiagonal(k0, kept, blockPivot, nb);
    for (int t = kept; t < nb; ++t) {
      if (localPivot[k0 + t] >= 0) s.inBasis[localPivot[k0 + t]] = 0;
      std::fill(s.basis + static_cast<size_t>(k0 + t) * r, s.basis + static_cast<size_t>(k0 + t + 1) * r,
                0.0);
    }
    if (kept < nb) s.points.keep(k0 + kept, r);
    steps = k0 + kept;
    if (s.traceReached) break;
  }
  return steps;
}

}  // namespace

int partialCholeskySpread(int n, int m, const double* x, int r, KernelFunction kernel,
                          const KernelSettings& settings, double* samples, double* basis, double* diag,
                          double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                          std::vector<double>* factor, int factorStride) {
  return partialCholeskySpreadRows(denseRows(n, m, x), r, kernel, settings, samples, nullptr, basis, diag,
                                   remainingRatio, stopRatio, pivot, factor, factorStride);
}

int partialCholeskySpreadRows(const Rows& X, int r, KernelFunction kernel, const KernelSettings& settings,
                              double* samples, SparseRowsStore* sparseSamples, double* basis, double* diag,
                              double* remainingRatio, double stopRatio, const PivotSettings& pivot,
                              std::vector<double>* factor, int factorStride) {
  TARN_CHECK(!X.pick, "!X.pick");
  TARN_CHECK(X.sparse() || samples, "samples of dense rows");
  TARN_CHECK(pivot.rule == kPivotGreedy || pivot.rule == kPivotRandom, "pivot.rule");
  const int n = X.n, m = X.m;
  const size_t nn = static_cast<size_t>(n);
  Spread s(X, r, factorStrideOf(r, factorStride), kernelEval(kernel, settings, m), basis, diag);
  s.first = commExclusiveSum(static_cast<long>(n));
  s.firsts = commGather(std::vector<double>{static_cast<double>(s.first)});
  allocLargeOrFail(s.L, nn * static_cast<size_t>(s.ld), __LINE__, "L");
  allocOrFail(s.inBasis, nn, kUnit, __LINE__, "inBasis");
  allocOrFail(s.xNorm, nn, kUnit, __LINE__, "xNorm");
  allocOrFail(s.sNorm, static_cast<size_t>(r) + 1, kUnit, __LINE__, "sNorm");
  s.points.sparse = X.sparse();
  s.points.m = m;
  s.points.dense = samples;
  s.points.store.indptr.assign(1, 0);
  rowNorms(X, s.xNorm.data());

  std::vector<double> work;
  allocOrFail(work, X.sparse() ? 1 : static_cast<size_t>(m) + 1, kUnit, __LINE__, "work");
  double largest = 0.0;
  kernelDiagonalOf(s.ke, X, s.xNorm.data(), work.data(), diag, &s.total, &largest);
  s.total = commSum(s.total);
  s.threshold = kBasisPivotTolerance * commMax(largest);
  s.traceTarget = stopRatio > 0.0 ? stopRatio * s.total : -1.0;

  const int steps = pivot.rule == kPivotRandom ? randomSteps(s, pivot.seed, kBasisBlockSteps)
                                               : greedyBlocks(s, kBasisBlockSteps, kBasisCandidates);

  // The closing lines of the basis, over all points.
  const double remaining = steps == 0 ? s.total : commSum(sumOf(n, diag));
  finishBasis(n, diag, remaining, s.total, steps, r, s.traceReached, stopRatio, remainingRatio);
  if (sparseSamples) *sparseSamples = std::move(s.points.store);
  if (factor) {
    clearColumnsPast(s.L, n, s.ld, steps, r);
    *factor = std::move(s.L);
  }
  return steps;
}

}  // namespace svmtarn
