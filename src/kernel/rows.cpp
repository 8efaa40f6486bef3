#include "kernel/rows.h"

#include <cblas.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "util/threads.h"

namespace svmtarn {

namespace {

// A row as (index, value) ranges: a sparse row's own arrays, or null indices
// for a dense row of m values.
struct RowView {
  const std::int32_t* idx = nullptr;
  const double* val = nullptr;
  long count = 0;
};

RowView viewOf(const Rows& a, int i) {
  const int r = a.at(i);
  if (!a.sparse()) return RowView{nullptr, a.dense + static_cast<std::size_t>(r) * a.m, a.m};
  const std::int64_t b = a.indptr[r], e = a.indptr[r + 1];
  return RowView{a.indices + b, a.values + b, static_cast<long>(e - b)};
}

double dot(const RowView& x, const RowView& y) {
  double sum = 0.0;
  if (!x.idx && !y.idx) {
    for (long t = 0; t < x.count; ++t) sum += x.val[t] * y.val[t];
  } else if (!x.idx || !y.idx) {
    const RowView& d = x.idx ? y : x;
    const RowView& s = x.idx ? x : y;
    for (long t = 0; t < s.count; ++t) sum += s.val[t] * d.val[s.idx[t]];
  } else {
    long p = 0, q = 0;
    while (p < x.count && q < y.count) {
      const std::int32_t a = x.idx[p], b = y.idx[q];
      if (a == b) {
        sum += x.val[p++] * y.val[q++];
      } else if (a < b) {
        ++p;
      } else {
        ++q;
      }
    }
  }
  return sum;
}

}  // namespace

Rows Rows::select(const int* which, int count, std::vector<int>* store) const {
  Rows s = *this;
  s.n = count;
  if (!pick) {
    s.pick = which;
    return s;
  }
  store->resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) (*store)[i] = pick[which[i]];
  s.pick = store->data();
  return s;
}

Rows denseRows(int n, int m, const double* x) {
  Rows r;
  r.n = n;
  r.m = m;
  r.dense = x;
  return r;
}

void rowNorms(const Rows& a, double* out) {
  for (int i = 0; i < a.n; ++i) {
    const RowView v = viewOf(a, i);
    double sum = 0.0;
    for (long t = 0; t < v.count; ++t) sum += v.val[t] * v.val[t];
    out[i] = sum;
  }
}

double rowDot(const Rows& a, int i, const Rows& b, int j) { return dot(viewOf(a, i), viewOf(b, j)); }

double rowDistance2(const Rows& a, int i, const Rows& b, int j) {
  const RowView x = viewOf(a, i), y = viewOf(b, j);
  double sum = 0.0;
  if (!x.idx && !y.idx) {
    for (long t = 0; t < x.count; ++t) sum += (x.val[t] - y.val[t]) * (x.val[t] - y.val[t]);
    return sum;
  }
  if (!x.idx || !y.idx) {
    // Dense against sparse: the dense row's square, corrected where the
    // sparse row has values.
    const RowView& d = x.idx ? y : x;
    const RowView& s = x.idx ? x : y;
    long t = 0;
    for (long j = 0; j < d.count; ++j) {
      double diff = d.val[j];
      if (t < s.count && s.idx[t] == j) diff -= s.val[t++];
      sum += diff * diff;
    }
    return sum;
  }
  long p = 0, q = 0;
  while (p < x.count || q < y.count) {
    const std::int32_t ia = p < x.count ? x.idx[p] : INT32_MAX;
    const std::int32_t ib = q < y.count ? y.idx[q] : INT32_MAX;
    double diff;
    if (ia == ib) {
      diff = x.val[p++] - y.val[q++];
    } else if (ia < ib) {
      diff = x.val[p++];
    } else {
      diff = -y.val[q++];
    }
    sum += diff * diff;
  }
  return sum;
}

namespace {

// Values of the spread side per chunk (distinct features x rows) at most.
constexpr long kSpreadValues = 1L << 21;

// Sparse against sparse, pairs out[i * ldo + j] (row i of a, row j of b): the
// rows of the side with fewer of them are spread by feature, a chunk of rows
// at a time (slot[f] = the position of feature f among the chunk's features,
// W = the chunk's values of each such feature, one row per feature), and
// every row of the other side gathers its products with the whole chunk in
// one pass over its values: no merging of index lists, no branch per value.
void spreadDots(const Rows& a, const Rows& b, double* out, long ldo) {
  const bool bSpread = b.n <= a.n;
  const Rows& s = bSpread ? b : a;  // spread
  const Rows& g = bSpread ? a : b;  // gathering
  const int features = std::max(a.m, b.m);
  std::vector<int> slot(static_cast<std::size_t>(features), -1);
  std::vector<std::int32_t> used;
  std::vector<double> W;
  const long perRow = std::max<long>(1, storedValues(g) / std::max(1, g.n));
  for (int j0 = 0; j0 < s.n;) {
    // The chunk: rows j0 .. j1-1, as many as keep W within its bound.
    int j1 = j0;
    long values = 0;
    while (j1 < s.n) {
      const RowView v = viewOf(s, j1);
      const long grown = values + v.count;
      if (j1 > j0 && grown * (j1 - j0 + 1) > kSpreadValues) break;
      values = grown;
      ++j1;
    }
    const int ns = j1 - j0;
    used.clear();
    for (int j = j0; j < j1; ++j) {
      const RowView v = viewOf(s, j);
      for (long t = 0; t < v.count; ++t) {
        if (slot[v.idx[t]] < 0) {
          slot[v.idx[t]] = static_cast<int>(used.size());
          used.push_back(v.idx[t]);
        }
      }
    }
    W.assign(used.size() * static_cast<std::size_t>(ns), 0.0);
    for (int j = j0; j < j1; ++j) {
      const RowView v = viewOf(s, j);
      for (long t = 0; t < v.count; ++t)
        W[static_cast<std::size_t>(slot[v.idx[t]]) * ns + (j - j0)] += v.val[t];
    }
    const int* sl = slot.data();
    const double* w = W.data();
    forShares(g.n, runChunksInParallel(g.n, ns * perRow), [&](int i0, int i1) {
      std::vector<double> acc(static_cast<std::size_t>(ns));
      for (int i = i0; i < i1; ++i) {
        double* sum = bSpread ? out + i * ldo + j0 : acc.data();
        std::fill(sum, sum + ns, 0.0);
        const RowView x = viewOf(g, i);
        for (long t = 0; t < x.count; ++t) {
          const std::int32_t f = x.idx[t];
          if (f >= features) break;  // past every spread feature (ascending)
          const int at = sl[f];
          if (at < 0) continue;
          const double xv = x.val[t];
          const double* wr = w + static_cast<std::size_t>(at) * ns;
          for (int j = 0; j < ns; ++j) sum[j] += xv * wr[j];
        }
        if (!bSpread)
          for (int j = 0; j < ns; ++j) out[(j0 + j) * ldo + i] = sum[j];
      }
    });
    for (std::int32_t f : used) slot[f] = -1;
    j0 = j1;
  }
}

}  // namespace

void rowDots(const Rows& a, const Rows& b, double* out, long ldo) {
  if (a.n <= 0 || b.n <= 0) return;
  const int m = a.m;
  if (!a.sparse() && !b.sparse() && !a.pick && !b.pick) {
    if (m <= 0) {
      for (int i = 0; i < a.n; ++i) std::fill(out + i * ldo, out + i * ldo + b.n, 0.0);
    } else if (b.n == 1 && ldo == 1) {
      cblas_dgemv(CblasRowMajor, CblasNoTrans, a.n, m, 1.0, a.dense, m, b.dense, 1, 0.0, out, 1);
    } else if (b.n == 1) {
      // Into consecutive values first: the BLAS zeroes and fills a strided
      // result value by value (the same values, at several times the cost).
      std::vector<double> column(static_cast<size_t>(a.n));
      cblas_dgemv(CblasRowMajor, CblasNoTrans, a.n, m, 1.0, a.dense, m, b.dense, 1, 0.0, column.data(), 1);
      for (int i = 0; i < a.n; ++i) out[i * ldo] = column[static_cast<size_t>(i)];
    } else {
      // Rows of a are independent: each thread takes a run of them.
      forShares(a.n, runChunksInParallel(a.n, static_cast<long>(b.n) * m), [&](int i0, int i1) {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, i1 - i0, b.n, m, 1.0,
                    a.dense + static_cast<size_t>(i0) * m, m, b.dense, m, 0.0, out + i0 * ldo,
                    static_cast<int>(ldo));
      });
    }
    return;
  }
  // Pairs by rows of the larger side, so that the threads share the work.
  const long weight =
      std::max<long>(1, (storedValues(a) / std::max(1, a.n) + storedValues(b) / std::max(1, b.n)));
  // Both sparse with enough pairs to pay for spreading one side over the
  // features (a pass over m slots): the products by gathering.
  if (a.sparse() && b.sparse() && static_cast<long>(a.n) * b.n * weight > 4L * m) {
    spreadDots(a, b, out, ldo);
    return;
  }
  if (a.n >= b.n) {
    forShares(a.n, runChunksInParallel(a.n, b.n * weight), [&](int i0, int i1) {
      for (int i = i0; i < i1; ++i) {
        const RowView x = viewOf(a, i);
        for (int j = 0; j < b.n; ++j) out[i * ldo + j] = dot(x, viewOf(b, j));
      }
    });
  } else {
    forShares(b.n, runChunksInParallel(b.n, a.n * weight), [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) {
        const RowView y = viewOf(b, j);
        for (int i = 0; i < a.n; ++i) out[i * ldo + j] = dot(viewOf(a, i), y);
      }
    });
  }
}

void copyRow(const Rows& a, int i, double* out) {
  const RowView v = viewOf(a, i);
  if (!v.idx) {
    std::copy(v.val, v.val + v.count, out);
    return;
  }
  std::fill(out, out + a.m, 0.0);
  for (long t = 0; t < v.count; ++t) out[v.idx[t]] = v.val[t];
}

Rows SparseRowsStore::rows(int m) const {
  Rows r;
  r.n = static_cast<int>(indptr.size()) - 1;
  r.m = m;
  r.indptr = indptr.data();
  r.indices = indices.data();
  r.values = values.data();
  return r;
}

void sortRowsInto(int n, const std::int64_t* indptr, const std::int32_t* indices, const double* values,
                  int below, SparseRowsStore* store) {
  store->indptr.assign(1, 0);
  store->indices.clear();
  store->values.clear();
  std::vector<std::pair<std::int32_t, double>> row;
  for (int i = 0; i < n; ++i) {
    row.clear();
    for (std::int64_t k = indptr[i]; k < indptr[i + 1]; ++k)
      if (indices[k] >= 0 && indices[k] < below) row.emplace_back(indices[k], values[k]);
    std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t t = 0; t < row.size(); ++t) {
      if (t > 0 && row[t].first == row[t - 1].first) {
        store->values.back() += row[t].second;
      } else {
        store->indices.push_back(row[t].first);
        store->values.push_back(row[t].second);
      }
    }
    store->indptr.push_back(static_cast<std::int64_t>(store->values.size()));
  }
}

long long storedValues(const Rows& a) {
  if (!a.sparse()) return static_cast<long long>(a.n) * a.m;
  if (!a.pick) return a.indptr[a.n] - a.indptr[0];
  long long total = 0;
  for (int i = 0; i < a.n; ++i) total += a.indptr[a.at(i) + 1] - a.indptr[a.at(i)];
  return total;
}

}  // namespace svmtarn
