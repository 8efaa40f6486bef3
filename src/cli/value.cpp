/*
 * Turns an option's text into a typed setting, one function per kind of target. The numeric
 * functions share a pattern: a null value returns at once, a lone "?" prints the current setting,
 * and other text must parse whole before the target is written. Refusals go through refuseValue,
 * which throws, so a rejected value leaves its target as it was.
 */
#include "cli/value.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

// The cast keeps bytes above 127, negative where char is signed, from counting as blanks;
// excluding 0 stops blanksOnly at the terminator.
bool isBlank(char c) { return c != 0 && static_cast<unsigned char>(c) <= 32; }

// True when only blanks follow `s`.
bool blanksOnly(const char* s) {
  while (isBlank(*s)) ++s;
  return *s == 0;
}

char* endOf(char* s) { return s + std::strlen(s); }

// The text as an int, blanks around it allowed; false when it is not one.
bool parseInt(const char* text, int* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // "42 " passes and "4x" stops at the x and fails; end == text catches empty text, which would
  // otherwise read as 0.
  if (end == text || !blanksOnly(end) || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// The text as a double, blanks around it allowed; false when it is not one.
bool parseDouble(const char* text, double* value) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || !blanksOnly(end)) return false;
  *value = v;
  return true;
}

// A lone "?" prints the target's current value instead of setting it.
bool isQuery(const char* value) { return value[0] == '?' && value[1] == 0; }

}  // namespace

void refuseValue(OptionInfo* oi, Keyword* kw, const char* value, const char* rule) {
  tarnFail(stderr, 1,
           formatText("%s: bad value for -%s: \"%s\" (%s)\n", oi->programName, kw->name, value, rule), false);
}

char* IK1_val(OptionInfo*, Keyword* kw, char* value) {
  *static_cast<int*>(kw->target) = 1;
  return value;
}

char* IK_val(OptionInfo*, Keyword* kw, char* value) {
  auto* setting = static_cast<IntSetting*>(kw->target);
  *setting->target = setting->value;
  // Nothing is consumed, so the value, possibly null, goes back unchanged.
  return value;
}

char* I_val(OptionInfo* oi, Keyword* kw, char* value) {
  if (!value) return value;
  int* target = static_cast<int*>(kw->target);
  if (isQuery(value)) {
    std::printf("%s%s%d\n", kw->name, oi->separator, *target);
    // The "?" is the whole text, so this is its terminator, the same position endOf would give.
    return value + 1;
  }
  if (!parseInt(value, target)) refuseValue(oi, kw, value, "an integer");
  return endOf(value);
}

char* D_val(OptionInfo* oi, Keyword* kw, char* value) {
  if (!value) return value;
  double* target = static_cast<double*>(kw->target);
  if (isQuery(value)) {
    std::printf("%s%s%g\n", kw->name, oi->separator, *target);
    return value + 1;
  }
  if (!parseDouble(value, target)) refuseValue(oi, kw, value, "a number");
  return endOf(value);
}

char* IR_val(OptionInfo* oi, Keyword* kw, char* value) {
  if (!value) return value;
  const auto* range = static_cast<const IntRange*>(kw->target);
  if (isQuery(value)) {
    std::printf("%s%s%d\n", kw->name, oi->separator, *range->target);
    return value + 1;
  }
  int v = 0;
  // Parsing into a local keeps out-of-range numbers from the target: with min 1 and max 10, "12"
  // parses but is refused.
  if (!parseInt(value, &v) || v < range->min || v > range->max) refuseValue(oi, kw, value, range->rule);
  *range->target = v;
  return endOf(value);
}

char* DR_val(OptionInfo* oi, Keyword* kw, char* value) {
  if (!value) return value;
  const auto* range = static_cast<const RealRange*>(kw->target);
  if (isQuery(value)) {
    std::printf("%s%s%g\n", kw->name, oi->separator, *range->target);
    return value + 1;
  }
  double v = 0.0;
  // strtod also accepts "inf" and "nan", hence the finite test; the bound itself is excluded, so 0
  // fails when above is 0.
  if (!parseDouble(value, &v) || !std::isfinite(v) || !(v > range->above))
    refuseValue(oi, kw, value, range->rule);
  *range->target = v;
  return endOf(value);
}

char* C_val(OptionInfo* oi, Keyword* kw, char* value) {
  if (!value) return value;
  // Blanks alone count as no value, but blanks around other text are stored with it.
  if (blanksOnly(value)) refuseValue(oi, kw, value, "the option needs a value");
  *static_cast<std::string*>(kw->target) = value;
  return endOf(value);
}

}  // namespace svmtarn
