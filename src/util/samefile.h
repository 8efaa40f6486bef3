// Whether two paths name one file: an output must never be one of the run's
// inputs.
#pragma once

#include <string>

namespace svmtarn {

// True when both paths exist and name the same file (the same device and
// inode, whatever links or spellings lead there). A path that does not exist
// names no file and is never the same as another.
bool sameFile(const std::string& a, const std::string& b);

// Refuses (status -1, a message naming both paths, TarnError) an output
// `output` that is the same file as the input `input`; `outputWhat` and
// `inputWhat` name them ("predictions file", "data file").
void refuseSameFile(const std::string& output, const char* outputWhat, const std::string& input,
                    const char* inputWhat);

}  // namespace svmtarn
