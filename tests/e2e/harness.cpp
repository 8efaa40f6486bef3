/*
 * Runs the program under test as a child process in a scratch directory and hands back what it
 * printed and how it ended. A test creates a ScratchDir, fills it through write or copyFixture,
 * and passes its path to runSvmtarn, which forks, redirects the three standard streams, executes
 * the binary and waits. Output travels through two dot files in that directory, which are read and
 * deleted before the result is returned.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

// Longest time one run of the program may take before it is killed (SIGALRM).
constexpr unsigned kRunTimeoutSeconds = 300;

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("svmtarn-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // create_directory returns false for a name that already exists, so the object only ever
    // adopts, and later deletes, a directory it made itself.
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  std::ofstream f(p, std::ios::binary);
  f << content;
  // The stream is closed on return, so the contents are complete before a run can read them.
  return p;
}

std::string ScratchDir::copyFixture(const std::string& fixture, const std::string& as) const {
  std::string p = file(as.empty() ? fs::path(fixture).filename().string() : as);
  fs::copy_file(fixturePath(fixture), p, fs::copy_options::overwrite_existing);
  return p;
}

void pinBlasKernels() {
  // Set in the test process and inherited by its later children.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    ::setenv("OPENBLAS_CORETYPE", "Haswell", 1);
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::string fixturePath(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

RunResult runSvmtarn(const std::vector<std::string>& args, const fs::path& cwd, long long addressSpaceBytes) {
  fs::path outPath = cwd / ".stdout";
  fs::path errPath = cwd / ".stderr";
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string bin = SVMTARN_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (addressSpaceBytes > 0) {
      // Soft and hard limit are equal, so the program cannot raise its own limit. Setting them in
      // the child leaves the test process unrestricted.
      const struct rlimit limit = {static_cast<rlim_t>(addressSpaceBytes),
                                   static_cast<rlim_t>(addressSpaceBytes)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    // A run that hangs is killed rather than hanging the suite.
    ::alarm(kRunTimeoutSeconds);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = readFile(outPath.string());
  r.err = readFile(errPath.string());
  // Deleted so that tests which list the directory find only the program's own files.
  fs::remove(outPath);
  fs::remove(errPath);
  return r;
}

}  // namespace e2e
