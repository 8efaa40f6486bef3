/*
 * Tries one solver option on a scratch GlobalOpt and returns the problem as text, or an empty
 * string when the option takes effect.
 */
#include <string>

#include "ipm/GlobalOpt.h"
#include "util/log.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

std::string solverOptionProblem(const char* keyword, double value) {
  // A keyword takes effect exactly when applying it announces it.
  bool announced = false;
  Log listen;
  // Any message counts, whatever its level; its text is dropped.
  listen.sink = [&announced](LogLevel, const std::string&) { announced = true; };
  LogScope scope(listen);
  GlobalOpt scratch;
  try {
    if (!ApplyGlobalOptKeyword(&scratch, keyword, value))
      return formatText("unknown solver option %s", keyword);
  } catch (const TarnError& e) {
    std::string why = e.what();
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return why;
  }
  // Reached when the keyword is known and nothing was thrown.
  if (!announced) return formatText("solver option %s does not accept the value %g", keyword, value);
  return std::string();
}

}  // namespace svmtarn
