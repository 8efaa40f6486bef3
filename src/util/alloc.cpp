/*
 * Compares an array's size with physical memory by division, since multiplying count by size could
 * overflow.
 */
#include "util/alloc.h"

#include <unistd.h>

namespace svmtarn {

bool fitsInMemory(size_t count, size_t size) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return true;
  return count <= static_cast<size_t>(pages) * static_cast<size_t>(pageSize) / size;
}

}  // namespace svmtarn
