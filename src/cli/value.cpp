#include "cli/value.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace svmtarn {

namespace {

bool isBlankOrEnd(char c) { return static_cast<unsigned char>(c) <= 32; }

// End of the word starting at `s`: the first byte of value 32 or less.
char* wordEnd(char* s) {
  while (!isBlankOrEnd(*s)) ++s;
  return s;
}

}  // namespace

char* IK1_val(OptionInfo*, Keyword* kw, char* value) {
  *static_cast<int*>(kw->target) = 1;
  return value;
}

char* IK_val(OptionInfo*, Keyword* kw, char* value) {
  auto* setting = static_cast<IntSetting*>(kw->target);
  *setting->target = setting->value;
  return value;
}

// A malformed number (no digits, or trailing bytes in the word) leaves the
// target unchanged without a message; the word still counts as consumed.
// An empty value consumes nothing and changes nothing.
char* I_val(OptionInfo* oi, Keyword* kw, char* value) {
  int* target = static_cast<int*>(kw->target);
  if (*value == '?') {
    std::printf("%s%s%d\n", kw->name, oi->separator, *target);
    return value + 1;
  }
  char* end = value;
  errno = 0;
  long v = std::strtol(value, &end, 10);
  if (end == value || !isBlankOrEnd(*end) || errno == ERANGE || v < -2147483647L - 1 || v > 2147483647L) {
    char* skip = value;
    while (*skip && isBlankOrEnd(*skip)) ++skip;
    return *skip ? wordEnd(skip) : value;
  }
  *target = static_cast<int>(v);
  return end;
}

char* D_val(OptionInfo* oi, Keyword* kw, char* value) {
  double* target = static_cast<double*>(kw->target);
  if (*value == '?') {
    std::printf("%s%s%g\n", kw->name, oi->separator, *target);
    return value + 1;
  }
  char* end = value;
  double v = std::strtod(value, &end);
  if (end == value || !isBlankOrEnd(*end)) {
    char* skip = value;
    while (*skip && isBlankOrEnd(*skip)) ++skip;
    return *skip ? wordEnd(skip) : value;
  }
  *target = v;
  return end;
}

char* C_val(OptionInfo*, Keyword* kw, char* value) {
  if (isBlankOrEnd(*value)) return value;
  char* end = wordEnd(value);
  *static_cast<std::string*>(kw->target) = std::string(value, end);
  return end;
}

}  // namespace svmtarn
