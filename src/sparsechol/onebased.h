// One-based view of a caller's array, used inside the ordering and
// factorisation kernels, whose indices, pointers and node numbers count from 1.
// The caller passes a pointer to the entry of index 1 (its element 0);
// v[i] reads and writes that pointer's element i - 1.
#pragma once

namespace svmtarn {

template <class T>
struct OneBased {
  T* p;
  T& operator[](int i) const { return p[i - 1]; }
  T* at(int i) const { return p + (i - 1); }  // address of entry i (for BLAS)
};

template <class T>
inline OneBased<T> oneBased(T* p) {
  return OneBased<T>{p};
}

}  // namespace svmtarn
