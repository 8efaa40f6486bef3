// End-to-end harness: runs the built svmtarn in a scratch directory and
// captures its standard output, standard error and exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int status = -1;  // exit status (0..255); -1 if it did not exit normally
  int signal = 0;   // terminating signal, 0 if none
  std::string out;  // standard output
  std::string err;  // standard error
};

// A fresh directory under the system temp folder, removed on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes `content` to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  // Copies a fixture from tests/fixtures into the directory; returns its path.
  std::string copyFixture(const std::string& fixture, const std::string& as = "") const;

 private:
  std::filesystem::path path_;
};

// Runs svmtarn with `args` in `cwd` (no shell involved). A run that does not end
// within five minutes is killed and reported through `signal`.
// With addressSpaceBytes > 0 the run's address space is limited to that
// many bytes (an allocation past it fails as on a machine without the memory).
RunResult runSvmtarn(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                     long long addressSpaceBytes = 0);

// Runs started after this call use the BLAS's AVX2 kernels wherever the
// processor has AVX2 and FMA. Kernels of different processor families round
// differently, enough to move printed iterates or, on a badly scaled set, an
// iteration count: transcripts and iteration ceilings are pinned to one family.
void pinBlasKernels();

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
std::string fixturePath(const std::string& name);

}  // namespace e2e
