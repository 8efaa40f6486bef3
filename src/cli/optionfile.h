// The solver option file "tarn_ct_var.dat" of the working directory.
#pragma once

#include <vector>

#include "svmtarn/records.h"

namespace svmtarn {

inline constexpr char kOptionFile[] = "tarn_ct_var.dat";

// The solver options of the file `path` (none when it cannot be opened), in
// file order. Each line is a keyword and one number, blanks around them.
// Lines whose first word is not a solver option keyword (comments, blank
// lines, other words) are left out without a message. A solver option line
// whose value is not one number of the kind and range the keyword takes (an
// integer for counts and switches; nothing may follow the number) is refused:
// "svmtarn: bad value for KEYWORD on line N of PATH: "text" (allowed values)"
// on standard error and TarnError (status 1, without the leaving line). A
// switch set to 0 (off, its default) is left out. Lines longer than 998
// characters are read on their first 998 characters; the rest of such a
// line is discarded.
std::vector<SolverOption> readOptionFile(const char* path);

}  // namespace svmtarn
