// Points as the kernel code reads them: n rows of m features held densely
// (row after row) or in compressed sparse rows, optionally a selection of
// the rows by index. Nothing here copies the points.
#pragma once

#include <cstdint>
#include <vector>

namespace svmtarn {

struct Rows {
  int n = 0;                              // rows (of the selection, when `pick` is set)
  int m = 0;                              // features
  const double* dense = nullptr;          // dense: rows x m, row-major
  const std::int64_t* indptr = nullptr;   // sparse: offsets of the rows
  const std::int32_t* indices = nullptr;  // sparse: feature numbers from 0, ascending within a row
  const double* values = nullptr;         // sparse: the values
  const int* pick = nullptr;              // when set, row i is row pick[i] of the arrays

  bool sparse() const { return indptr != nullptr; }
  // Index of row i in the arrays.
  int at(int i) const { return pick ? pick[i] : i; }
  // Row i densely: its m values.
  const double* denseRow(int i) const { return dense + static_cast<std::size_t>(at(i)) * m; }
  // Rows `which` (count of them, indices into this selection); `store` keeps
  // the composed indices when this is itself a selection.
  Rows select(const int* which, int count, std::vector<int>* store) const;
};

// Dense rows of the n x m row-major array x.
Rows denseRows(int n, int m, const double* x);

// |row i|^2 of every row.
void rowNorms(const Rows& a, double* out);

// The dot product of row i of a and row j of b.
double rowDot(const Rows& a, int i, const Rows& b, int j);

// |row i of a - row j of b|^2 from the differences of the values (no
// cancellation of the norms).
double rowDistance2(const Rows& a, int i, const Rows& b, int j);

// out[i * ldo + j] = row i of a . row j of b for every pair: one matrix
// product when both are dense and unselected, otherwise sparse dot products
// (pairs spread over the threads when there is enough work).
void rowDots(const Rows& a, const Rows& b, double* out, long ldo);

// Row i written densely into `out` (m values).
void copyRow(const Rows& a, int i, double* out);

// Compressed sparse rows built from n rows of (feature, value) entries in
// any order: each row sorted by feature, a feature given twice summed, and
// features at or past `below` dropped. `entry(i, k)` gives entry k of row i
// of `count(i)`.
struct SparseRowsStore {
  std::vector<std::int64_t> indptr;
  std::vector<std::int32_t> indices;
  std::vector<double> values;
  // The store as rows of m features.
  Rows rows(int m) const;
};
void sortRowsInto(int n, const std::int64_t* indptr, const std::int32_t* indices, const double* values,
                  int below, SparseRowsStore* store);

// Number of stored values of the rows (n x m when dense).
long long storedValues(const Rows& a);

}  // namespace svmtarn
