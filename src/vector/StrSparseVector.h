// Tree-structured sparse vector: one SparseVector per local node, indices
// relative to the node's begin; converts to and from Vector.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vector/FreeWith.h"
#include "vector/SparseVector.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

struct StrSparseVector {
  Tree* node = nullptr;
  StrSparseVector** subvectors = nullptr;  // per-node records by node index
  SparseVector* sparse = nullptr;          // local nodes only

  // Handle only: storage behind `subvectors` and the node records.
  std::vector<StrSparseVector*> table_mem;
  std::vector<std::unique_ptr<StrSparseVector>> records_mem;
};

StrSparseVector* NewStrSparseVector(Tree* T);
void FreeStrSparseVector(StrSparseVector* sx);
using StrSparseVectorPtr = OwnedBy<StrSparseVector, FreeStrSparseVector>;

// Stores the components of y that differ from 0.0, block by block.
void CopyVectorToStrSparseVector(const Vector* y, StrSparseVector* sx);
// Scatters the stored entries into y's blocks (a node without entries marks
// the block zero).
void CopyStrSparseVectorToVector(const StrSparseVector* sx, Vector* y);
// y := y + a sx at the stored positions
void daxpyStrSparseVectorToVector(const StrSparseVector* sx, Vector* y, double a);
double ddotStrSparseVectorPar(const StrSparseVector* sx, const Vector* y);
int StrSparseVectorCountElements(const StrSparseVector* sx);
// Packs every entry, with indices in the whole tree's index space.
SparseVector* GetSparseVectorFromStrSparseVector(const StrSparseVector* sx);
void StrSparseVector2SparseVector(const StrSparseVector* sx, SparseVector* v);

}  // namespace svmtarn
