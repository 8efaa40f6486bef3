/*
 * Searches a sorted keyword table by bisection for the word at a text cursor, and measures how
 * wide a listing of such a table must be. The lookup folds only the input to lower case, so the
 * table's names must themselves be lower case and in ascending byte order for a comparison to
 * steer it correctly.
 */
#include "cli/b_search.h"

#include <cstring>

namespace svmtarn {

namespace {

// Byte to lower case (ASCII letters only).
constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool isBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Order of the input word at `s` relative to `name`: negative before, 0 equal, positive after.
int compareWord(const unsigned char* s, const unsigned char* name) {
  for (;; ++s, ++name) {
    unsigned char c = fold(*s);
    bool inputEnded = c <= 32 || c == '=';
    // The name is used up: the words are equal only if the input ends here too, so against "c" the
    // input "c=10" matches while "cv" sorts after it.
    if (*name == 0) return inputEnded ? 0 : 1;
    if (inputEnded) return -1;
    if (c != *name) return c < *name ? -1 : 1;
  }
}

}  // namespace

void* b_search(void* table, int rowSize, int count, char** cursor, const char** separator) {
  auto* s = reinterpret_cast<unsigned char*>(*cursor);
  while (isBlank(*s)) ++s;
  if (*s == 0) {
    *cursor = reinterpret_cast<char*>(s);
    return nullptr;
  }
  auto* base = static_cast<char*>(table);
  while (count > 0) {
    int mid = count / 2;
    char* row = base + static_cast<long>(mid) * rowSize;
    const char* name = *reinterpret_cast<const char* const*>(row);
    int order = compareWord(s, reinterpret_cast<const unsigned char*>(name));
    if (order == 0) {
      s += std::strlen(name);
      *separator = " ";
      while (isBlank(*s)) ++s;
      if (*s == '=') {
        *separator = "=";
        ++s;
        while (isBlank(*s)) ++s;
      }
      *cursor = reinterpret_cast<char*>(s);
      return row;
    }
    if (order < 0) {
      if (mid == 0) return nullptr;
      // The row at mid is ruled out either way: of 5 rows mid is 2, which leaves 2 rows on each
      // side.
      count = mid;
    } else {
      base = row + rowSize;
      count -= mid + 1;
    }
  }
  return nullptr;
}

int kw_width(Keyword* table, int count, Keyword** tableEnd) {
  if (!table) {
    if (tableEnd) *tableEnd = nullptr;
    return 3;
  }
  int width = 1;
  for (int i = 0; i < count; ++i) {
    int len = static_cast<int>(std::strlen(table[i].name));
    const char* d = table[i].description;
    if (d && *d == '=') {
      const char* p = d;
      while (static_cast<unsigned char>(*p) > 32) ++p;
      // A description opening with "=" starts with a placeholder that widens the name: "it" with
      // "=N limit" counts 4.
      len += static_cast<int>(p - d);
    }
    if (len > width) width = len;
  }
  if (tableEnd) *tableEnd = table + count;
  return width + 2;
}

}  // namespace svmtarn
