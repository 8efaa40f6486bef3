// Shared parts of the reader fuzz harnesses: the input goes to a file in a
// private directory (the readers take file names), the readers' progress
// lines go to /dev/null, and a refusal (TarnError) is an accepted outcome
// unless it is a failed consistency check, which is a fault to report.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/parutil.h"

using namespace svmtarn;

namespace fuzz {

// The harness's private directory, made once and entered.
inline const std::string& workDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/svmtarn_fuzz_XXXXXX";
    const char* d = ::mkdtemp(pattern);
    if (!d || ::chdir(d) != 0) std::abort();
    std::freopen("/dev/null", "w", stdout);
    return std::string(d);
  }();
  return dir;
}

// Writes `size` bytes to `name` in the work directory; returns its path.
inline std::string writeInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = workDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

// Runs `read`; a refusal is fine, a failed consistency check is not.
template <class F>
void expectNoFault(F read) {
  try {
    read();
  } catch (const TarnError& e) {
    if (std::strncmp(e.what(), "Assertion failed", 16) == 0) std::abort();
  }
}

}  // namespace fuzz
