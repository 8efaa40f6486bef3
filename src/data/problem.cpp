#include "data/problem.h"

#include <memory>
#include <utility>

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

Problem readProblem(const char* filename, const ReadSettings& settings) {
  auto data = std::make_shared<DataSet>();
  const int rc = readData(data.get(), filename, 0, settings);
  if (rc < 0) tarnCallFailure("problem", __LINE__, "readData( dataset, filename, block )", rc);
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
