// Ownership of the records made by the New… functions: a unique_ptr whose
// deleter is the record kind's own Free… function.
#pragma once

#include <memory>

namespace svmtarn {

// Deleter calling `Free` on a present record.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

// unique_ptr<T> released through `Free`.
template <class T, auto Free>
using OwnedBy = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace svmtarn
