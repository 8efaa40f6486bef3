// The solver option file "tarn_ct_var.dat" of the working directory.
#pragma once

#include <vector>

#include "svmtarn/records.h"

namespace svmtarn {

inline constexpr char kOptionFile[] = "tarn_ct_var.dat";

// The solver options of the file `path` (none when it cannot be opened), in
// file order. Each line is scanned as a keyword token followed by one number;
// lines whose keyword is not a solver option, whose number cannot be scanned
// or is not finite (inf, nan), or whose value the option does not accept are
// left out without a message. Lines longer than 998 characters are scanned
// on their first 998 characters; the rest of such a line is discarded.
std::vector<SolverOption> readOptionFile(const char* path);

}  // namespace svmtarn
