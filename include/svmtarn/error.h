// The failure the library's calls throw.
#pragma once

#include <stdexcept>
#include <string>

namespace svmtarn {

// A failure: the exit status the program ends with, and the report, already
// said through the call's log (what() returns it). `leaving` says whether the
// program's exit announces "leaving...".
class TarnError : public std::runtime_error {
 public:
  TarnError(int status, const std::string& report, bool leaving = true)
      : std::runtime_error(report), status_(status), leaving_(leaving) {}
  int status() const noexcept { return status_; }
  bool leaving() const noexcept { return leaving_; }

 private:
  int status_;
  bool leaving_;
};

}  // namespace svmtarn
