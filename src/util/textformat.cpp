#include "util/textformat.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

#include "util/parutil.h"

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

void appendValueField(std::string& out, double v) {
  constexpr int kWidth = 16;
  char digits[64];
  // to_chars with a precision writes as printf does with that precision.
  const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 10);
  TARN_CHECK(r.ec == std::errc(), "the digits of a value fit their buffer");
  const auto length = static_cast<size_t>(r.ptr - digits);
  if (length < kWidth) out.append(kWidth - length, ' ');
  out.append(digits, length);
}

}  // namespace svmtarn
