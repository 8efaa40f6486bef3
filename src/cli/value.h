// Value functions of the option engine: each parses the value text of a
// keyword into the row's target and returns the position just after the
// text it consumed (the value text itself when nothing was consumed).
#pragma once

#include "cli/options.h"

namespace svmtarn {

char* IK1_val(OptionInfo* oi, Keyword* kw, char* value);  // int target: stores 1
char* IK_val(OptionInfo* oi, Keyword* kw, char* value);   // IntSetting target
char* I_val(OptionInfo* oi, Keyword* kw, char* value);    // int target; "?" prints it
char* D_val(OptionInfo* oi, Keyword* kw, char* value);    // double target; "?" prints it
char* C_val(OptionInfo* oi, Keyword* kw, char* value);    // std::string target: one word

}  // namespace svmtarn
