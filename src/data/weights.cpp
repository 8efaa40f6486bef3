/*
 * Turns a text file into the vector of point weights, in file order. One loop gathers a whole line
 * from fixed-size chunks, parses it as a single number, checks its range and the point count, then
 * appends it. Any failure leaves through one helper that throws, so a caller gets either a
 * complete vector or none.
 */
#include "data/weights.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/fileptr.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

// Being noreturn, it lets the checks below stand without an else: past `if (!fp)`, for instance,
// fp is known to be open.
[[noreturn]] void refuseWeights(const std::string& text) { tarnFail(stderr, -1, text + "\n"); }

}  // namespace

std::vector<double> readWeightFile(const char* file, long points, bool morePoints) {
  struct stat st;
  // A directory can open for reading on some systems and fail only later. When stat itself fails,
  // fopen below reports the reason.
  if (::stat(file, &st) == 0 && !S_ISREG(st.st_mode))
    refuseWeights(formatText("Cannot read weight file %s: not a regular file", file));
  FilePtr fp(std::fopen(file, "r"));
  if (!fp) refuseWeights(formatText("Cannot open weight file %s: %s", file, std::strerror(errno)));
  std::vector<double> weights;
  std::string line;
  long lineNo = 0;
  char chunk[256];
  bool more = true;
  while (more) {
    line.clear();
    more = false;
    while (std::fgets(chunk, sizeof chunk, fp.get())) {
      more = true;
      // A chunk holds at most 255 characters, so a line of 600 takes three turns. A last line
      // without a newline ends at end of file and still counts.
      line += chunk;
      if (!line.empty() && line.back() == '\n') break;
      // One number a line: a line this long holds no weight.
      if (line.size() > 4096) {
        // lineNo advances only once a line is complete, hence the + 1.
        refuseWeights(formatText("Error in weight file %s, line %ld: the line is too long for a weight", file,
                                 lineNo + 1));
      }
    }
    if (!more) break;
    ++lineNo;
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) continue;  // blank line
    char* end = nullptr;
    errno = 0;
    const double w = std::strtod(p, &end);
    const char* rest = end;
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
    if (end == p || *rest) {
      std::string token(p, std::strcspn(p, " \t\r\n"));
      if (token.size() > 40) token = token.substr(0, 40) + "...";
      refuseWeights(
          formatText("Error in weight file %s, line %ld: \"%s\" is not a weight (one number a line)", file,
                     lineNo, token.c_str()));
    }
    // strtod also accepts "nan" and "inf", which are stopped here.
    if (!(std::isfinite(w) && w >= 0.0)) {
      refuseWeights(
          formatText("Error in weight file %s, line %ld: the weight %g is not a finite number of at least 0",
                     file, lineNo, w));
    }
    if (static_cast<long>(weights.size()) >= points) {
      if (morePoints) break;
      refuseWeights(formatText("Weight file %s holds more weights than the %ld points of the data (line %ld)",
                               file, points, lineNo));
    }
    weights.push_back(w);
  }
  // fgets returns null both at end of file and on an error. Tested before the count, so that a
  // broken read is not reported as too few weights.
  if (std::ferror(fp.get()))
    refuseWeights(formatText("Cannot read weight file %s: %s", file, std::strerror(errno)));
  if (static_cast<long>(weights.size()) != points) {
    refuseWeights(formatText("Weight file %s holds %zu weights for %ld points: one weight a point is needed",
                             file, weights.size(), points));
  }
  return weights;
}

}  // namespace svmtarn
