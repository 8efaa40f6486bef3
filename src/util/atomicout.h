// Whole-or-nothing output files.
//
//   AtomicOutput out(path);            // opens <dir>/.<base>.XXXXXX beside path
//   if (!out.ok()) ... out.reason() ...
//   FILE* f = out.file();  ... write ...
//   if (!out.commit()) ... out.reason() ...   // flush, fsync, close, rename
//
// The target is replaced only by a complete, synced file: until commit() it
// keeps its old contents. A temporary file that is not committed is removed
// by the destructor, and, in a program whose main installed them
// (installOutputCleanupHandlers), by the handlers of SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE, which then let the signal end the process as usual.
//
// A target that exists and is not a regular file (a device such as
// /dev/null, a FIFO) cannot be replaced: it is written in place, with the
// same error checks. A symbolic link is followed: the file it names is
// replaced.
//
// Two files that must appear together (a pair whose reader starts from one of
// them) are written as two outputs: finish() both, then commit() them in the
// order in which a reader should see them change.
#pragma once

#include <cstdio>
#include <string>

namespace svmtarn {

// For a program's main: handlers of SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE (those not ignored) that remove the temporary files of outputs not
// yet committed and then end the process as the signal would; SIGXFSZ
// ignored, so that a file-size limit shows as a write error (EFBIG) that the
// writer reports. The library never installs them itself.
void installOutputCleanupHandlers();

class AtomicOutput {
 public:
  // Opens the temporary file for `target`; ok() is false (with reason())
  // when it cannot be created.
  explicit AtomicOutput(const std::string& target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  bool ok() const { return file_ != nullptr || finished_; }
  FILE* file() const { return file_; }
  const std::string& target() const { return target_; }

  // Flushes, syncs and closes the temporary file, checking every step; false
  // (with reason()) on a write error, the temporary file then removed.
  bool finish();

  // finish() when not yet done, then renames the temporary file over the
  // target. False (with reason()) on failure; the temporary file is removed
  // and the target keeps its old contents.
  bool commit();

  // Removes the temporary file now; the target is left as it was.
  void discard();

  // The system's reason for the first failure ("No space left on device").
  const std::string& reason() const { return reason_; }

 private:
  void fail(int err);

  std::string target_;
  std::string temp_;  // empty when writing in place
  FILE* file_ = nullptr;
  int slot_ = -1;  // entry in the table of live temporary files
  bool finished_ = false;
  bool failed_ = false;
  std::string reason_;

 public:
  // The descriptor under the stream and the errno of its first failed write.
  struct Sink {
    int fd = -1;
    int writeErrno = 0;
  };

 private:
  Sink sink_;
};

}  // namespace svmtarn
