// Keyword lookup in a sorted table and the column width of listings.
#pragma once

#include "cli/options.h"

namespace svmtarn {

// Looks up the word at *cursor (case-insensitive, exact, ending at a byte of
// value 32 or less or at "=") in `table`, whose `count` rows of `rowSize`
// bytes each begin with their name (const char*), sorted in ascending byte
// order. On a match sets *separator to " " or "=", moves *cursor to the start
// of the value text and returns the row; otherwise returns null (for an
// empty text *cursor is moved past the leading blanks).
void* b_search(void* table, int rowSize, int count, char** cursor, const char** separator);

// Column width for listing `table`: the longest name plus placeholder, plus
// 2 (3 for an absent table). *tableEnd receives the end of the table.
int kw_width(Keyword* table, int count, Keyword** tableEnd);

}  // namespace svmtarn
