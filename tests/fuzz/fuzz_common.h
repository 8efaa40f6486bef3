// Shared parts of the reader fuzz harnesses.
//
// The readers take file names. An input reaches them as a memory file
// (memfd) named by /proc/self/fd/N: nothing touches a disk, the working
// directory is never changed (relative corpus paths keep working) and
// nothing is left behind. The binary pair, whose reader makes two names of
// one, goes to a private directory on a memory file system instead; a
// watcher process removes it when the harness ends, however it ends.
//
// The readers' progress lines go to /dev/null, and a refusal (TarnError) is
// an accepted outcome unless it is a failed consistency check, which is a
// fault to report.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/parutil.h"

namespace fuzz {

// Standard output goes to /dev/null, once.
inline void silenceOutput() {
  static const bool done = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)done;
}

// Replaces the contents of the open file `fd` with `size` bytes.
inline void replaceContents(int fd, const uint8_t* data, size_t size) {
  if (::ftruncate(fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t w = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (w <= 0) std::abort();
    done += static_cast<size_t>(w);
  }
}

// A memory file that holds the current input; its path opens it anew.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Holds `size` bytes of `data`; returns the path to read them from.
  const std::string& hold(const uint8_t* data, size_t size) {
    replaceContents(fd_, data, size);
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// The input as a file: its path (the same memory file for every input of
// the harness).
inline const std::string& writeInput(const uint8_t* data, size_t size) {
  silenceOutput();
  static MemoryFile file("fuzz-input");
  return file.hold(data, size);
}

// A private directory on a memory file system (/dev/shm, else the temporary
// directory) for inputs that must be files of chosen names. A watcher
// process, started with it, waits for the harness to end (the pipe between
// them closes however it ends: at exit, on a crash, when killed) and then
// removes the directory and the files named at its creation.
class ScratchDir {
 public:
  explicit ScratchDir(const std::vector<std::string>& names) {
    struct stat st;
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent =
        ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
            ? "/dev/shm"
            : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = parent + "/svmtarn-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    for (const std::string& n : names) paths_.push_back(dir_ + "/" + n);
    startWatcher();
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& dir() const { return dir_; }

  // Writes `size` bytes of `data` to the k-th named file; returns its path.
  const std::string& write(size_t k, const uint8_t* data, size_t size) {
    const int fd = ::open(paths_[k].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    replaceContents(fd, data, size);
    ::close(fd);
    return paths_[k];
  }

 private:
  void startWatcher() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      // Only async-signal-safe calls: the harness may hold threads.
      struct sigaction ignore;
      std::memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
      ::close(ends[1]);
      char byte;
      ssize_t r;
      do {
        r = ::read(ends[0], &byte, 1);
      } while (r != 0 && (r > 0 || errno == EINTR));
      for (const std::string& p : paths_) ::unlink(p.c_str());
      ::rmdir(dir_.c_str());
      ::_exit(0);
    }
    ::close(ends[0]);
    // The write end stays open, unused, until the harness ends.
  }

  std::string dir_;
  std::vector<std::string> paths_;
};

// Runs `read`; a refusal is fine, a failed consistency check is not.
template <class F>
void expectNoFault(F read) {
  try {
    read();
  } catch (const svmtarn::TarnError& e) {
    if (std::strncmp(e.what(), "Assertion failed", 16) == 0) std::abort();
  }
}

}  // namespace fuzz
