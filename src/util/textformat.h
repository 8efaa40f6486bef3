// printf-style formatting into a string, for failure reports that are
// printed and carried by TarnError.
#pragma once

#include <cstdarg>
#include <string>

namespace svmtarn {

__attribute__((format(printf, 1, 2))) std::string formatText(const char* format, ...);
std::string formatTextV(const char* format, va_list ap);

// Appends to `out` what printf's "%16.10g" writes of v: ten significant
// digits, right-aligned in a field of 16 characters (the model files' form
// of their values), at a small part of printf's cost.
void appendValueField(std::string& out, double v);

}  // namespace svmtarn
