// An open stdio file that is closed when its owner goes.
#pragma once

#include <cstdio>
#include <memory>

namespace svmtarn {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace svmtarn
