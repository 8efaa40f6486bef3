// Index trees: how a row or column range is cut into nested blocks.
//
//   root [0, 9)                 local = 0
//   ├── [0, 4)  local = 1       one value block of 4
//   └── [4, 9)  local = 1       one value block of 5, or, when a matrix
//       ├── [4, 6)              marks it local with sons, views into it
//       └── [6, 9)              (local = 0, above = [4, 9))
#pragma once

#include <cstdint>
#include <vector>

#include "vector/FreeWith.h"

namespace svmtarn {

struct Algebra;

struct Tree {
  Tree** sons = nullptr;   // nb_sons children in index order
  int32_t nb_sons = 0;     // 0 for a leaf
  int32_t begin = 0;       // first index of the range
  int32_t end = 0;         // one past the last index
  int32_t index = -1;      // node number within its tree (SetIndexTree)
  int32_t nb_nodes = 0;    // node count of the numbered tree
  int16_t local = -1;      // 1 owns a contiguous block, 0 not, -1 undecided
  Tree* above = nullptr;   // enclosing local node, for nodes strictly inside one
  Algebra* alg = nullptr;  // matrix whose row or column space this describes

  // 1: the range holds this process's share of points spread over processes.
  int16_t distributed = 0;
  // 0: the sons are the roots of other owners' trees (a block matrix's node
  // over its blocks' own trees); FreeTree then releases this node alone.
  int16_t owns_sons = 1;

  std::vector<Tree*> sons_mem;  // storage behind `sons`
};

// A zeroed node with room for nb_sons children (entries empty, for the caller).
Tree* NewTree(int begin, int end, int nb_sons);
// Frees the node and every node below it that it owns: the whole subtree,
// except below a node whose sons belong to others (owns_sons = 0).
void FreeTree(Tree* T);
using TreePtr = OwnedBy<Tree, FreeTree>;

// Decides `local` and `above` over the subtree; parent is null on a root.
void LeavesAreLocalTree(Tree* T, Tree* parent);
// Marks T and every node below it as a range of points spread over the
// processes: reductions over vectors sum or compare these blocks across
// processes and count the other (replicated) blocks once.
void MarkDistributedTree(Tree* T);

// The size of T's range over all processes: distributed ranges summed over
// the processes, the others counted once.
int GlobalSizeTree(const Tree* T);

// Numbers the nodes (pre-order, last son first), sets nb_nodes everywhere and
// recomputes `above`.
void SetIndexTree(Tree* root);

}  // namespace svmtarn
