// printf-style formatting into a string, for failure reports that are
// printed and carried by TarnError.
#pragma once

#include <cstdarg>
#include <string>

namespace svmtarn {

__attribute__((format(printf, 1, 2))) std::string formatText(const char* format, ...);
std::string formatTextV(const char* format, va_list ap);

}  // namespace svmtarn
