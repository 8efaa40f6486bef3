/*
 * Uses stat to tell whether two paths lead to one file, and turns such a match between an output
 * and an input into a tarnFail.
 */
#include "util/samefile.h"

#include <sys/stat.h>

#include <string>

#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

bool sameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa;
  struct stat sb;
  // A failed stat, whatever its reason, counts as no match, so an output not yet created passes.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void refuseSameFile(const std::string& output, const char* outputWhat, const std::string& input,
                    const char* inputWhat) {
  if (!sameFile(output, input)) return;
  tarnFail(stderr, -1,
           formatText("The %s %s and the %s %s are the same file: an output must not replace an input.\n",
                      outputWhat, output.c_str(), inputWhat, input.c_str()));
}

}  // namespace svmtarn
