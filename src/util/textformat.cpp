/*
 * Formats printf arguments into a string in two passes: the first measures the length, the second
 * writes.
 */
#include "util/textformat.h"

#include <cstdio>
#include <vector>

namespace svmtarn {

std::string formatTextV(const char* format, va_list ap) {
  va_list again;
  // Measuring uses up ap, so the second pass needs its own copy, taken beforehand.
  va_copy(again, ap);
  const int len = std::vsnprintf(nullptr, 0, format, ap);
  std::string text;
  if (len > 0) {
    std::vector<char> buf(static_cast<size_t>(len) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    text.assign(buf.data(), static_cast<size_t>(len));
  }
  va_end(again);
  return text;
}

std::string formatText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = formatTextV(format, ap);
  va_end(ap);
  return text;
}

}  // namespace svmtarn
