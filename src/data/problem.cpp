#include "data/problem.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/alloc.h"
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

// The sparse lines of a data set as compressed sparse rows (feature numbers
// from 0, ascending), held by the problem.
struct SparseData {
  std::vector<double> labels;
  std::vector<std::int64_t> indptr;
  std::vector<std::int32_t> indices;
  std::vector<double> values;
};

Problem sparseProblemOf(DataSet* data, const ReadSettings& settings, const char* source, long firstLine) {
  auto sparse = std::make_shared<SparseData>();
  const long lines = static_cast<long>(data->sparseList.size());
  const int n =
      static_cast<int>(std::clamp<long>(std::min<long>(data->sizeData, settings.maxSamples), 0, lines));
  allocOrFail(sparse->labels, static_cast<size_t>(n), "problem", __LINE__, "labels");
  for (int i = 0; i < n; ++i) sparse->labels[i] = data->sparseList[i].label;
  sparseLinesToRows(data, n, &sparse->indptr, &sparse->indices, &sparse->values);
  Problem p;
  p.n = n;
  p.m = data->sizeFeatures;
  p.labels = sparse->labels.data();
  p.values = sparse->values.data();
  p.indptr = sparse->indptr.data();
  p.indices = sparse->indices.data();
  p.source = source ? source : "";
  p.firstLine = firstLine;
  p.owner = std::move(sparse);
  return p;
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
  auto data = std::make_shared<DataSet>();
  ReadSettings read = settings;
  // The sparse text keeps its rows sparse when that is the better store.
  read.keepSparse = settings.inputFormat == kFormatSVMlight && !settings.sized;
  const int rc = readData(data.get(), filename, 0, read);
  if (rc < 0) tarnCallFailure("problem", __LINE__, "readData( dataset, filename, block )", rc);
  if (read.keepSparse && !data->sparseList.empty()) {
    const long n = std::min<long>(data->sizeData, settings.maxSamples);
    long long stored = 0;
    for (long i = 0; i < n && i < static_cast<long>(data->sparseList.size()); ++i)
      stored += data->sparseList[i].count;
    if (keepsSparse(n, data->sizeFeatures, stored)) return sparseProblemOf(data.get(), settings, filename, 1);
    // Dense after all: the check the reader left out.
    if (!fitsInMemory(static_cast<size_t>(n) * static_cast<size_t>(data->sizeFeatures), sizeof(double)))
      tarnFail(stderr, -1, "Error in data file " + std::string(filename) + ": too large to hold in memory\n");
  }
  // Sparse lines become dense rows; the list is not needed once they exist.
  if (!data->sparseList.empty()) {
    if (data->data.empty()) convertSparseToDense(data.get(), settings);
    std::vector<SparseNode>().swap(data->sparseList);
  } else if (settings.inputFormat == kFormatSVMlight) {
    data->sizeData = 0;  // a file without points
  }
  // The SVMTorch file and the label file of the binary pair start with a header line.
  const bool header = settings.inputFormat == kFormatSVMTorch || settings.inputFormat == kFormatSvmTarnBinary;
  return problemOf(std::move(data), filename, header ? 2 : 1);
}

}  // namespace svmtarn
