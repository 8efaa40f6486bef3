// Multiple minimum degree ordering (quotient graph, multiple elimination,
// mass elimination of indistinguishable nodes, incomplete degree update).
//
// Degree lists: dforw/dbakw are held in invp/perm during the ordering.
//   dforw(v) > 0   next node in v's degree list (0: end)
//   dforw(v) < 0   -(elimination number) once eliminated, -(representative) once merged
//   dforw(v)       number of quotient neighbours + 1 while flagged for degree update
//   dbakw(v) > 0   previous node; -d when v heads list d; 0 flagged; -maxint merged/outmatched
#include "sparsechol/mmd.h"

#include "sparsechol/onebased.h"

namespace svmtarn {

void mmdint(int neqns, const int* xadj_, int* dhead_, int* dforw_, int* dbakw_, int* qsize_, int* llist_,
            int* marker_) {
  auto xadj = oneBased(xadj_);
  auto dhead = oneBased(dhead_);
  auto dforw = oneBased(dforw_);
  auto dbakw = oneBased(dbakw_);
  auto qsize = oneBased(qsize_);
  auto llist = oneBased(llist_);
  auto marker = oneBased(marker_);
  for (int node = 1; node <= neqns; ++node) {
    dhead[node] = 0;
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  for (int node = 1; node <= neqns; ++node) {
    const int ndeg = xadj[node + 1] - xadj[node] + 1;
    const int fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    dbakw[node] = -ndeg;
  }
}

void mmdelm(int mdnode, const int* xadj_, int* adjncy_, int* dhead_, int* dforw_, int* dbakw_, int* qsize_,
            int* llist_, int* marker_, int maxint, int tag) {
  auto xadj = oneBased(xadj_);
  auto adjncy = oneBased(adjncy_);
  auto dhead = oneBased(dhead_);
  auto dforw = oneBased(dforw_);
  auto dbakw = oneBased(dbakw_);
  auto qsize = oneBased(qsize_);
  auto llist = oneBased(llist_);
  auto marker = oneBased(marker_);

  marker[mdnode] = tag;
  const int istrt = xadj[mdnode];
  const int istop = xadj[mdnode + 1] - 1;
  // elmnt: list of the eliminated neighbours of mdnode; rloc: where the next
  // reachable node is stored; rlmt: the last slot of the current segment.
  int elmnt = 0;
  int rloc = istrt;
  int rlmt = istop;
  for (int i = istrt; i <= istop; ++i) {
    const int nabor = adjncy[i];
    if (nabor == 0) break;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    if (dforw[nabor] < 0) {
      llist[nabor] = elmnt;
      elmnt = nabor;
    } else {
      adjncy[rloc] = nabor;
      ++rloc;
    }
  }

  // Merge in the nodes reachable through the neighbouring elements, reusing
  // their storage once mdnode's own is full.
  while (elmnt > 0) {
    adjncy[rlmt] = -elmnt;
    int link = elmnt;
    bool more = true;
    while (more) {
      more = false;
      const int jstrt = xadj[link];
      const int jstop = xadj[link + 1] - 1;
      for (int j = jstrt; j <= jstop; ++j) {
        const int node = adjncy[j];
        if (node < 0) {
          link = -node;
          more = true;
          break;
        }
        if (node == 0) break;
        if (marker[node] >= tag || dforw[node] < 0) continue;
        marker[node] = tag;
        while (rloc >= rlmt) {
          const int next = -adjncy[rlmt];
          rloc = xadj[next];
          rlmt = xadj[next + 1] - 1;
        }
        adjncy[rloc] = node;
        ++rloc;
      }
    }
    elmnt = llist[elmnt];
  }
  if (rloc <= rlmt) adjncy[rloc] = 0;

  // For each node of the reachable set: take it out of the degree lists,
  // purge its inactive quotient neighbours, then merge or flag it.
  int link = mdnode;
  bool more = true;
  while (more) {
    more = false;
    const int istrt2 = xadj[link];
    const int istop2 = xadj[link + 1] - 1;
    for (int i = istrt2; i <= istop2; ++i) {
      const int rnode = adjncy[i];
      if (rnode < 0) {
        link = -rnode;
        more = true;
        break;
      }
      if (rnode == 0) break;

      const int pvnode = dbakw[rnode];
      if (pvnode != 0 && pvnode != -maxint) {
        const int nxnode = dforw[rnode];
        if (nxnode > 0) dbakw[nxnode] = pvnode;
        if (pvnode > 0) dforw[pvnode] = nxnode;
        if (pvnode < 0) dhead[-pvnode] = nxnode;
      }

      const int jstrt = xadj[rnode];
      const int jstop = xadj[rnode + 1] - 1;
      int xqnbr = jstrt;
      for (int j = jstrt; j <= jstop; ++j) {
        const int nabor = adjncy[j];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        adjncy[xqnbr] = nabor;
        ++xqnbr;
      }

      const int nqnbrs = xqnbr - jstrt;
      if (nqnbrs <= 0) {
        // No active neighbour left: rnode is indistinguishable from mdnode.
        qsize[mdnode] += qsize[rnode];
        qsize[rnode] = 0;
        marker[rnode] = maxint;
        dforw[rnode] = -mdnode;
        dbakw[rnode] = -maxint;
      } else {
        dforw[rnode] = nqnbrs + 1;
        dbakw[rnode] = 0;
        adjncy[xqnbr] = mdnode;
        ++xqnbr;
        if (xqnbr <= jstop) adjncy[xqnbr] = 0;
      }
    }
  }
}

void mmdupd(int ehead, int neqns, const int* xadj_, const int* adjncy_, int delta, int& mdeg, int* dhead_,
            int* dforw_, int* dbakw_, int* qsize_, int* llist_, int* marker_, int maxint, int& tag) {
  auto xadj = oneBased(xadj_);
  auto adjncy = oneBased(adjncy_);
  auto dhead = oneBased(dhead_);
  auto dforw = oneBased(dforw_);
  auto dbakw = oneBased(dbakw_);
  auto qsize = oneBased(qsize_);
  auto llist = oneBased(llist_);
  auto marker = oneBased(marker_);

  const int mdeg0 = mdeg + delta;

  // Inserts enode with external degree deg into its degree list.
  auto insert = [&](int enode, int deg) {
    deg = deg - qsize[enode] + 1;
    const int fnode = dhead[deg];
    dforw[enode] = fnode;
    dbakw[enode] = -deg;
    if (fnode > 0) dbakw[fnode] = enode;
    dhead[deg] = enode;
    if (deg < mdeg) mdeg = deg;
  };

  for (int elmnt = ehead; elmnt > 0; elmnt = llist[elmnt]) {
    int mtag = tag + mdeg0;
    if (mtag >= maxint) {
      tag = 1;
      for (int i = 1; i <= neqns; ++i)
        if (marker[i] < maxint) marker[i] = 0;
      mtag = tag + mdeg0;
    }

    // Split the flagged nodes of the element into those with two quotient
    // neighbours (this element and one other object) and the rest; deg0 is
    // the size of the element.
    int q2head = 0;
    int qxhead = 0;
    int deg0 = 0;
    int link = elmnt;
    bool more = true;
    while (more) {
      more = false;
      const int istrt = xadj[link];
      const int istop = xadj[link + 1] - 1;
      for (int i = istrt; i <= istop; ++i) {
        const int enode = adjncy[i];
        if (enode < 0) {
          link = -enode;
          more = true;
          break;
        }
        if (enode == 0) break;
        if (qsize[enode] == 0) continue;
        deg0 += qsize[enode];
        marker[enode] = mtag;
        if (dbakw[enode] != 0) continue;
        if (dforw[enode] == 2) {
          llist[enode] = q2head;
          q2head = enode;
        } else {
          llist[enode] = qxhead;
          qxhead = enode;
        }
      }
    }

    for (int enode = q2head; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      int deg = deg0;
      const int istrt = xadj[enode];
      int nabor = adjncy[istrt];
      if (nabor == elmnt) nabor = adjncy[istrt + 1];
      if (dforw[nabor] >= 0) {
        deg += qsize[nabor];
      } else {
        // The other neighbour is an element: count its nodes outside this
        // element, merge indistinguishable two-neighbour nodes into enode and
        // mark the other flagged nodes as outmatched.
        int lk = nabor;
        bool again = true;
        while (again) {
          again = false;
          const int jstrt = xadj[lk];
          const int jstop = xadj[lk + 1] - 1;
          for (int j = jstrt; j <= jstop; ++j) {
            const int node = adjncy[j];
            if (node == enode) continue;
            if (node < 0) {
              lk = -node;
              again = true;
              break;
            }
            if (node == 0) break;
            if (qsize[node] == 0) continue;
            if (marker[node] < tag) {
              marker[node] = tag;
              deg += qsize[node];
            } else if (dbakw[node] == 0) {
              if (dforw[node] == 2) {
                qsize[enode] += qsize[node];
                qsize[node] = 0;
                marker[node] = maxint;
                dforw[node] = -enode;
                dbakw[node] = -maxint;
              } else {
                dbakw[node] = -maxint;
              }
            }
          }
        }
      }
      insert(enode, deg);
    }

    for (int enode = qxhead; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      int deg = deg0;
      const int istrt = xadj[enode];
      const int istop = xadj[enode + 1] - 1;
      for (int i = istrt; i <= istop; ++i) {
        const int nabor = adjncy[i];
        if (nabor == 0) break;
        if (marker[nabor] >= tag) continue;
        marker[nabor] = tag;
        if (dforw[nabor] >= 0) {
          deg += qsize[nabor];
          continue;
        }
        int lk = nabor;
        bool again = true;
        while (again) {
          again = false;
          const int jstrt = xadj[lk];
          const int jstop = xadj[lk + 1] - 1;
          for (int j = jstrt; j <= jstop; ++j) {
            const int node = adjncy[j];
            if (node < 0) {
              lk = -node;
              again = true;
              break;
            }
            if (node == 0) break;
            if (marker[node] >= tag) continue;
            marker[node] = tag;
            deg += qsize[node];
          }
        }
      }
      insert(enode, deg);
    }

    tag = mtag;
  }
}

void mmdnum(int neqns, int* perm_, int* invp_, const int* qsize_) {
  auto perm = oneBased(perm_);
  auto invp = oneBased(invp_);
  auto qsize = oneBased(qsize_);
  for (int node = 1; node <= neqns; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];

  // Number every merged node right after its representative (the root of its
  // merge chain), compressing the chain on the way.
  for (int node = 1; node <= neqns; ++node) {
    if (perm[node] > 0) continue;
    int father = node;
    while (perm[father] <= 0) father = -perm[father];
    const int root = father;
    const int num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    father = node;
    for (;;) {
      const int nextf = -perm[father];
      if (nextf <= 0) break;
      perm[father] = -root;
      father = nextf;
    }
  }

  for (int node = 1; node <= neqns; ++node) {
    const int num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

void mmd(int neqns, const int* xadj, int* adjncy, int* invp_, int* perm_, int delta, int* dhead_, int* qsize_,
         int* llist_, int* marker_, int maxint, int& nofsub) {
  if (neqns <= 0) return;
  auto invp = oneBased(invp_);
  auto perm = oneBased(perm_);
  auto dhead = oneBased(dhead_);
  auto qsize = oneBased(qsize_);
  auto llist = oneBased(llist_);
  auto marker = oneBased(marker_);

  nofsub = 0;
  mmdint(neqns, xadj, dhead_, invp_, perm_, qsize_, llist_, marker_);

  // Isolated nodes (degree value 1) are numbered first.
  int num = 1;
  int nextmd = dhead[1];
  while (nextmd > 0) {
    const int mdnode = nextmd;
    nextmd = invp[mdnode];
    marker[mdnode] = maxint;
    invp[mdnode] = -num;
    ++num;
  }

  if (num <= neqns) {
    int tag = 1;
    dhead[1] = 0;
    int mdeg = 2;
    for (;;) {
      // One stage: eliminate independent nodes of degree value up to mdeg + delta.
      while (mdeg <= neqns && dhead[mdeg] <= 0) ++mdeg;
      if (mdeg > neqns) break;  // every remaining node is numbered through its representative
      const int mdlmt = mdeg + delta;
      int ehead = 0;
      bool finished = false;
      for (;;) {
        const int mdnode = mdeg <= neqns ? dhead[mdeg] : 0;
        if (mdnode <= 0) {
          ++mdeg;
          if (mdeg > mdlmt) break;
          continue;
        }
        const int nextnode = invp[mdnode];
        dhead[mdeg] = nextnode;
        if (nextnode > 0) perm[nextnode] = -mdeg;
        invp[mdnode] = -num;
        nofsub += mdeg + qsize[mdnode] - 2;
        if (num + qsize[mdnode] > neqns) {
          finished = true;
          break;
        }
        ++tag;
        if (tag >= maxint) {
          tag = 1;
          for (int i = 1; i <= neqns; ++i)
            if (marker[i] < maxint) marker[i] = 0;
        }
        mmdelm(mdnode, xadj, adjncy, dhead_, invp_, perm_, qsize_, llist_, marker_, maxint, tag);
        num += qsize[mdnode];
        llist[mdnode] = ehead;
        ehead = mdnode;
        if (delta < 0) break;
      }
      if (finished || num > neqns) break;
      mmdupd(ehead, neqns, xadj, adjncy, delta, mdeg, dhead_, invp_, perm_, qsize_, llist_, marker_, maxint,
             tag);
    }
  }
  mmdnum(neqns, perm_, invp_, qsize_);
}

}  // namespace svmtarn
