#include "cli/optionfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ipm/GlobalOpt.h"

namespace svmtarn {

namespace {
constexpr int kReadChars = 998;  // characters taken by one read of a line
}  // namespace

std::vector<SolverOption> readOptionFile(const char* path) {
  std::vector<SolverOption> options;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), std::fclose);
  if (!file) return options;
  FILE* f = file.get();
  char buf[kReadChars + 1];
  char keyword[kReadChars + 1];
  bool continuation = false;  // the previous read ended inside an overlong line
  while (std::fgets(buf, sizeof buf, f)) {
    const size_t len = std::strlen(buf);
    const bool complete = (len > 0 && buf[len - 1] == '\n') || std::feof(f);
    const bool skip = continuation;
    continuation = !complete;
    if (skip) continue;  // remainder of an overlong line
    double v = 0.0;
    if (std::sscanf(buf, "%998s%lf", keyword, &v) != 2) continue;
    if (!std::isfinite(v)) continue;
    if (!solverOptionProblem(keyword, v).empty()) continue;
    options.emplace_back(keyword, v);
  }
  return options;
}

}  // namespace svmtarn
