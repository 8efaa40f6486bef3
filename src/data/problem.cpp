#include "data/problem.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/alloc.h"
#include "util/comm.h"
#include "util/log.h"
#include "util/parutil.h"

namespace svmtarn {

Problem problemOf(std::shared_ptr<DataSet> data, const char* source, long firstLine) {
  TARN_CHECK(data, "data");
  Problem p;
  p.n = data->sizeData;
  p.m = data->sizeFeatures;
  TARN_CHECK(p.n >= 0 && data->target.size() >= static_cast<size_t>(p.n), "dataset->target");
  TARN_CHECK(data->data.size() >= static_cast<size_t>(p.n) * static_cast<size_t>(p.m), "dataset->data");
  p.labels = data->target.data();
  p.values = data->data.empty() ? nullptr : data->data.data();
  p.source = source ? source : "";
  p.firstLine = firstLine;
  p.owner = std::move(data);
  return p;
}

namespace {

// Compressed sparse rows held by a problem.
struct SparseData {
  std::vector<double> labels;
  std::vector<std::int64_t> indptr;
  std::vector<std::int32_t> indices;
  std::vector<double> values;
};

// A problem over the first n rows of `rows` (feature numbers from 0, ascending), which it takes over.
Problem sparseProblemOf(SparseRows* rows, int n, int m, const char* source, long firstLine) {
  auto sparse = std::make_shared<SparseData>();
  sparse->labels = std::move(rows->labels);
  sparse->indptr = std::move(rows->indptr);
  sparse->indices = std::move(rows->indices);
  sparse->values = std::move(rows->values);
  Problem p;
  p.n = n;
  p.m = m;
  p.labels = sparse->labels.data();
  p.values = sparse->values.data();
  p.indptr = sparse->indptr.data();
  p.indices = sparse->indices.data();
  p.source = source ? source : "";
  p.firstLine = firstLine;
  p.owner = std::move(sparse);
  return p;
}

// Dense rows of sparse text: with settings.sized the sizes are
// settings.maxSamples (over several processes this process's part of them)
// and settings.numFeatures, otherwise those of the lines read; never more
// points than lines. `rows` gives up its arrays.
Problem denseProblemOf(DataSet* sizes, SparseRows* rows, const ReadSettings& settings, const char* source) {
  auto data = std::make_shared<DataSet>();
  const long lines = rows->lines();
  long n = sizes->sizeData;
  int m = sizes->sizeFeatures;
  if (lines > 0) {
    if (settings.sized) {
      if (!(settings.splitPoints && commSplit())) n = settings.maxSamples;
      m = settings.numFeatures;
    } else {
      n = std::min<long>(n, settings.maxSamples);
    }
    n = std::clamp<long>(n, 0, lines);
  } else {
    n = 0;  // a file without points
  }
  TARN_CHECK(m >= 0, "origData->sizeFeatures >= 0");
  if (!fitsInMemory(size_t(n) * size_t(m), sizeof(double))) {
    logPrintf(LogLevel::Error,
              "The data need a dense array of %ld points x %d features (%.3g GB), more than the memory of "
              "this machine: check the largest feature index.\n",
              n, m, static_cast<double>(n) * m * sizeof(double) / 1e9);
  }
  data->sizeData = static_cast<int>(n);
  data->sizeFeatures = m;
  allocOrFail(data->data, size_t(n) * size_t(m), "problem", __LINE__, "origData->data");
  for (long i = 0; i < n; ++i) {
    double* row = data->data.data() + size_t(i) * size_t(m);
    for (std::int64_t j = rows->indptr[i]; j < rows->indptr[i + 1]; ++j) {
      TARN_CHECK(rows->indices[j] < m, "index[j]<=m");
      row[rows->indices[j]] = rows->values[j];
    }
  }
  std::vector<std::int32_t>().swap(rows->indices);
  std::vector<double>().swap(rows->values);
  data->target = std::move(rows->labels);
  return problemOf(std::move(data), source, 1);
}

}  // namespace

void sparseLinesToRows(DataSet* data, int n, std::vector<std::int64_t>* indptr,
                       std::vector<std::int32_t>* indices, std::vector<double>* values) {
  long long stored = 0;
  for (int i = 0; i < n; ++i) stored += data->sparseList[i].count;
  allocOrFail(*indptr, static_cast<size_t>(n) + 1, "problem", __LINE__, "indptr");
  allocOrFail(*indices, static_cast<size_t>(stored), "problem", __LINE__, "indices");
  allocOrFail(*values, static_cast<size_t>(stored), "problem", __LINE__, "values");
  std::vector<std::pair<int, double>> row;
  std::int64_t at = 0;
  for (int i = 0; i < n; ++i) {
    SparseNode& node = data->sparseList[i];
    row.clear();
    for (int j = 0; j < node.count; ++j) row.emplace_back(node.index[j] - 1, node.data[j]);
    std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [j, v] : row) {
      (*indices)[at] = j;
      (*values)[at] = v;
      ++at;
    }
    (*indptr)[i + 1] = at;
    // The line's own arrays are not needed any more.
    std::vector<double>().swap(node.data);
    std::vector<int>().swap(node.index);
  }
}

bool keepsSparse(long points, long features, long long stored) {
  // Dense rows are faster where most values are present; sparse ones hold
  // only what is there.
  const double dense = static_cast<double>(points) * static_cast<double>(features);
  return static_cast<double>(stored) * 4.0 < dense ||
         !fitsInMemory(static_cast<size_t>(dense), sizeof(double));
}

Problem readProblem(const char* filename, const ReadSettings& settings) {
  if (settings.inputFormat == kFormatSVMlight) {
    // Sparse text goes straight into compressed rows; they stay the store
    // when that is the better one.
    ReadSettings read = settings;
    read.keepSparse = !settings.sized;
    DataSet sizes;
    SparseRows rows;
    readSparseRows(&sizes, &rows, filename, read);
    const long lines = rows.lines();
    if (read.keepSparse) {
      const int n =
          static_cast<int>(std::clamp<long>(std::min<long>(sizes.sizeData, settings.maxSamples), 0, lines));
      const int m = sizes.sizeFeatures;
      const long here = static_cast<long>(rows.indptr[static_cast<size_t>(n)]);
      // Over several processes they all choose the same store, from the points of all of them.
      const bool split = settings.splitPoints && commSplit();
      const long points = split ? commSum(static_cast<long>(n)) : n;
      const long stored = split ? commSum(here) : here;
      if (points > 0 && keepsSparse(points, m, stored)) return sparseProblemOf(&rows, n, m, filename, 1);
      // Dense after all: the check the reader left out.
      if (lines > 0 && !fitsInMemory(static_cast<size_t>(n) * static_cast<size_t>(m), sizeof(double)))
        tarnFail(stderr, -1,
                 "Error in data file " + std::string(filename) + ": too large to hold in memory\n");
    }
    return denseProblemOf(&sizes, &rows, settings, filename);
  }
  auto data = std::make_shared<DataSet>();
  const int rc = readData(data.get(), filename, 0, settings);
  if (rc < 0) tarnCallFailure("problem", __LINE__, "readData( dataset, filename, block )", rc);
  // The SVMTorch file and the label file of the binary pair start with a header line.
  const bool header = settings.inputFormat == kFormatSVMTorch || settings.inputFormat == kFormatSvmTarnBinary;
  return problemOf(std::move(data), filename, header ? 2 : 1);
}

}  // namespace svmtarn
