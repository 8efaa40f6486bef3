/*
 * Sends output to a temporary file beside the target and renames it over the target at commit. The
 * constructor opens that file and enters its path in a slot table shared with the signal handler,
 * which unlinks what is still listed. Bytes reach the descriptor through sinkWrite, whose saved
 * errno finish consults before closing; commit runs finish first if needed. Failures go through
 * fail, which records the reason and discards. An empty temp_ marks output written in place, or a
 * temporary file already renamed or removed.
 */
#include "util/atomicout.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace svmtarn {

namespace {

// Live temporary files, read by the signal handler: a slot's path is written
// before its flag is set and the flag cleared before the path changes.
constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;
char gPaths[kSlots][kPathMax];
std::atomic<int> gUsed[kSlots];
std::mutex gSlotMutex;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Reads the table without gSlotMutex, because a handler that waited for a lock held by the
// interrupted thread would never return.
void unlinkLiveTemps() {
  for (int i = 0; i < kSlots; ++i)
    if (gUsed[i].load() != 0) ::unlink(gPaths[i]);
}

extern "C" void cleanupAndReraise(int sig) {
  unlinkLiveTemps();
  // With the default action restored, the raised signal ends the process with the signal's own
  // status; it is blocked while this handler runs, so it takes effect on return.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void installOutputCleanupHandlers() {
  for (int sig : kCleanupSignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN) continue;  // left ignored as the caller asked
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = cleanupAndReraise;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  // A file-size limit becomes a write error (EFBIG) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Returns -1 when the path is too long or the table is full; the output still works, but then only
// its own object removes the file, not the handler.
int takeSlot(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i].load() == 0) {
      std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
      gUsed[i].store(1);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> lock(gSlotMutex);
  gUsed[slot].store(0);
}

// The process's file creation mask, read without changing it.
mode_t currentUmask() {
  // Stays in force when the status file cannot be opened or has no Umask line; 022 gives the
  // output mode 0666 & ~022 = 0644.
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Examples: "out" gives ".", "/out" gives "/" and "a/b/out" gives "a/b".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The stream of an output writes through these functions so that the
// system's reason of a failed write is kept (stdio itself forgets errno).
extern "C" ssize_t sinkWrite(void* cookie, const char* buf, size_t size) {
  auto* sink = static_cast<AtomicOutput::Sink*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(sink->fd, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Later failures must not hide the first cause; a write that returns 0 sets no errno, so it
      // counts as EIO.
      if (sink->writeErrno == 0) sink->writeErrno = n < 0 ? errno : EIO;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

extern "C" int sinkClose(void* cookie) {
  auto* sink = static_cast<AtomicOutput::Sink*>(cookie);
  int rc = ::close(sink->fd);
  sink->fd = -1;
  return rc;
}

// A stdio stream over sink->fd; null (descriptor closed) when it cannot be made.
FILE* openSink(AtomicOutput::Sink* sink) {
  cookie_io_functions_t io = {nullptr, sinkWrite, nullptr, sinkClose};
  FILE* f = ::fopencookie(sink, "w", io);
  if (!f) {
    // close may change errno, which the constructor passes to fail.
    int err = errno;
    ::close(sink->fd);
    sink->fd = -1;
    errno = err;
  }
  return f;
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& target) : target_(target) {
  struct stat st;
  // Renaming over a symbolic link would replace the link itself, so the path it resolves to
  // becomes the target.
  if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(target_.c_str(), resolved)) target_ = resolved;
  }
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      fail(EISDIR);
      return;
    }
    sink_.fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (sink_.fd < 0 || !(file_ = openSink(&sink_))) fail(errno);
    return;
  }
  // rename works only within one file system, hence a temporary file in the target's own
  // directory.
  const std::string dir = directoryOf(target_);
  const std::string base =
      target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
  // "a/out" becomes "a/.out.XXXXXX", and a plain "out" becomes ".out.XXXXXX" with no "./" in
  // front.
  std::string pattern = (dir == "." && target_.find('/') == std::string::npos ? std::string() : dir + "/") +
                        "." + base + ".XXXXXX";
  // The handler must know the name before the file exists.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return;
  }
  temp_ = pattern;
  slot_ = takeSlot(temp_);
  ::fchmod(fd, 0666 & ~currentUmask());
  sink_.fd = fd;
  file_ = openSink(&sink_);
  if (!file_) fail(errno);
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::fail(int err) {
  if (!failed_) reason_ = std::strerror(err);
  failed_ = true;
  discard();
}

// Can be repeated, as each member is reset once handled; the destructor relies on this after a
// commit or a failure.
void AtomicOutput::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  // Released after the unlink, so a signal arriving in between still finds the file listed.
  releaseSlot(slot_);
  slot_ = -1;
}

bool AtomicOutput::finish() {
  if (failed_) return false;
  if (finished_) return true;
  if (!file_) {
    fail(EBADF);
    return false;
  }
  // Flushing pushes the stdio buffer through sinkWrite, so it must precede fsync, which only
  // covers data the system already has.
  if (std::fflush(file_) != 0 || std::ferror(file_) || sink_.writeErrno != 0) {
    fail(sink_.writeErrno ? sink_.writeErrno : EIO);
    return false;
  }
  // Devices and FIFOs written in place may not support fsync, so they skip it.
  if (!temp_.empty() && ::fsync(sink_.fd) != 0) {
    fail(errno);
    return false;
  }
  // fclose releases the stream even when it fails; clearing file_ first keeps discard from closing
  // it again.
  FILE* f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0 || sink_.writeErrno != 0) {
    fail(sink_.writeErrno ? sink_.writeErrno : EIO);
    return false;
  }
  finished_ = true;
  return true;
}

bool AtomicOutput::commit() {
  if (!finish()) return false;
  if (temp_.empty()) return true;  // written in place
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    return false;
  }
  // Forgotten after the rename, so the destructor has nothing to unlink.
  temp_.clear();
  releaseSlot(slot_);
  slot_ = -1;
  // The rename is a change to the directory, which needs its own sync to survive a crash.
  syncDirectory(directoryOf(target_));
  return true;
}

}  // namespace svmtarn
