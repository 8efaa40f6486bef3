// Value functions of the option engine: each parses the value text of a
// keyword into the row's target and returns the position just after the
// text it consumed (the value text itself when nothing was consumed).
//
// The value text is the rest of the option's argument after "=" (or after
// blanks), else the whole next argument; null when the option is the last
// argument. A value function that takes a value consumes the whole text and
// refuses one it cannot use: "<program>: bad value for -<keyword>: "<text>"
// (<rule>)" on standard error and TarnError (status 1, without the leaving
// line). A null value changes nothing; the flags set their target anyway.
#pragma once

#include "cli/options.h"

namespace svmtarn {

// Target of an IR_val row: an integer from `min` to `max`.
struct IntRange {
  int* target;
  int min, max;
  const char* rule;  // what the value must be, shown with a refusal
};

// Target of a DR_val row: a finite number above `above`.
struct RealRange {
  double* target;
  double above;
  const char* rule;  // what the value must be, shown with a refusal
};

char* IK1_val(OptionInfo* oi, Keyword* kw, char* value);  // int target: stores 1
char* IK_val(OptionInfo* oi, Keyword* kw, char* value);   // IntSetting target
char* I_val(OptionInfo* oi, Keyword* kw, char* value);    // int target: an integer; "?" prints it
char* D_val(OptionInfo* oi, Keyword* kw, char* value);    // double target: a number; "?" prints it
char* IR_val(OptionInfo* oi, Keyword* kw, char* value);   // IntRange target; "?" prints it
char* DR_val(OptionInfo* oi, Keyword* kw, char* value);   // RealRange target; "?" prints it
char* C_val(OptionInfo* oi, Keyword* kw, char* value);    // std::string target: the text, not empty

// Refuses `value` of row `kw` as above (the engine's message for every value function).
[[noreturn]] void refuseValue(OptionInfo* oi, Keyword* kw, const char* value, const char* rule);

}  // namespace svmtarn
