// Multiple minimum degree ordering of a symmetric sparsity pattern.
//
// All indices, pointers and node numbers count from 1. Every array argument is
// a pointer to the caller's storage of the entry with index 1 (element 0 of
// the caller's array). Nothing is allocated: the quotient graph is built in
// `adjncy` and every list lives in the work arrays.
#pragma once

namespace svmtarn {

// Orders the graph of `neqns` nodes.
//   neqns   in      number of nodes
//   xadj    in      neqns + 1 pointers into adjncy: the neighbours of node v are
//                   adjncy(xadj(v)) ... adjncy(xadj(v + 1) - 1); every edge listed
//                   in both directions, no node lists itself
//   adjncy  in/out  xadj(neqns + 1) - 1 entries; destroyed on return
//   invp    out     neqns entries: invp(v) = new number of node v
//   perm    out     neqns entries: perm(k) = node that receives number k
//   delta   in      multiple elimination tolerance: every independent node whose
//                   degree value is at most the stage minimum + delta is eliminated
//                   in the stage; a negative value eliminates one node per stage
//   dhead   work    neqns entries (degree lists; entries beyond neqns are never read)
//   qsize   work    neqns entries
//   llist   work    neqns entries
//   marker  work    neqns entries
//   maxint  in      largest tag value (the program passes 10000000)
//   nofsub  out     number of off-diagonal subscripts of a compressed factor
// The work arrays need not be initialised.
void mmd(int neqns, const int* xadj, int* adjncy, int* invp, int* perm, int delta, int* dhead, int* qsize,
         int* llist, int* marker, int maxint, int& nofsub);

// Initialisation: qsize = 1, marker = 0, llist = 0, dhead = 0 for every node,
// then node v (in increasing order) goes to the head of the degree list of
// degree value xadj(v + 1) - xadj(v) + 1.
//   dforw, dbakw  out  neqns entries each: the degree list links
//                      (mmd passes invp and perm)
void mmdint(int neqns, const int* xadj, int* dhead, int* dforw, int* dbakw, int* qsize, int* llist,
            int* marker);

// Eliminates `mdnode` in the quotient graph: its storage becomes the new
// element (the reachable set), indistinguishable neighbours are merged into it
// and the other reachable nodes are flagged for degree update.
//   mdnode  in      node being eliminated
//   tag     in      current visit tag
// The other arguments are those of mmd (dforw/dbakw = invp/perm).
void mmdelm(int mdnode, const int* xadj, int* adjncy, int* dhead, int* dforw, int* dbakw, int* qsize,
            int* llist, int* marker, int maxint, int tag);

// Degree update of the flagged nodes adjacent to the elements of the list
// starting at `ehead` (linked through llist); lowers `mdeg` to the new
// minimum degree value.
//   ehead   in      first element of the stage's element list
//   mdeg    in/out  current minimum degree value
//   tag     in/out  current visit tag
void mmdupd(int ehead, int neqns, const int* xadj, const int* adjncy, int delta, int& mdeg, int* dhead,
            int* dforw, int* dbakw, int* qsize, int* llist, int* marker, int maxint, int& tag);

// Final numbering from the elimination numbers (held as -invp(v)) and the
// merge links (-representative, held in invp of merged nodes, qsize 0).
//   perm    out     neqns entries (in: the degree list back links, overwritten)
//   invp    in/out  neqns entries
//   qsize   in      neqns entries
void mmdnum(int neqns, int* perm, int* invp, const int* qsize);

}  // namespace svmtarn
