// Allocation of arrays whose failure is a reported failure of the run: the
// common report "Variable <name> not initialised." with code 12 under the
// caller's unit and line (tarnVariableFailure), thrown as TarnError.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/parutil.h"

namespace svmtarn {

// False when `count` elements of `size` bytes exceed the machine's physical
// memory: such an array is refused like a failed allocation rather than left
// to the system's out-of-memory handling.
bool fitsInMemory(size_t count, size_t size);

// Resizes `v` to `count` value-initialised (zero) elements.
template <class T>
void allocOrFail(std::vector<T>& v, size_t count, const char* unit, int line, const char* name) {
  if (!fitsInMemory(count, sizeof(T))) tarnVariableFailure(unit, line, name, 12);
  try {
    v.assign(count, T{});
  } catch (const std::bad_alloc&) {
    tarnVariableFailure(unit, line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure(unit, line, name, 12);
  }
}

// Reserves room for `count` elements of `v`.
template <class T>
void reserveOrFail(std::vector<T>& v, size_t count, const char* unit, int line, const char* name) {
  if (!fitsInMemory(count, sizeof(T))) tarnVariableFailure(unit, line, name, 12);
  try {
    v.reserve(count);
  } catch (const std::bad_alloc&) {
    tarnVariableFailure(unit, line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure(unit, line, name, 12);
  }
}

// Appends `count` value-initialised elements to `v` and returns the first of them.
template <class T>
T* appendOrFail(std::vector<T>& v, size_t count, const char* unit, int line, const char* name) {
  const size_t old = v.size();
  try {
    v.resize(old + count);
  } catch (const std::bad_alloc&) {
    tarnVariableFailure(unit, line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure(unit, line, name, 12);
  }
  return v.data() + old;
}

// Appends `value` to `v`.
template <class T, class U>
void pushOrFail(std::vector<T>& v, U&& value, const char* unit, int line, const char* name) {
  try {
    v.push_back(std::forward<U>(value));
  } catch (const std::bad_alloc&) {
    tarnVariableFailure(unit, line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure(unit, line, name, 12);
  }
}

// Makes `v` a copy of [first, last).
template <class T, class It>
void copyOrFail(std::vector<T>& v, It first, It last, const char* unit, int line, const char* name) {
  try {
    v.assign(first, last);
  } catch (const std::bad_alloc&) {
    tarnVariableFailure(unit, line, name, 12);
  } catch (const std::length_error&) {
    tarnVariableFailure(unit, line, name, 12);
  }
}

}  // namespace svmtarn
