// Logical (mask) vectors laid out like a Vector on the same tree, and the
// masked vector operations (suffix Where): they act only where the flag is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vector/FreeWith.h"
#include "vector/Tree.h"
#include "vector/Vector.h"

namespace svmtarn {

struct DenseLogiVector {
  int32_t dim = 0;
  int16_t own_mem = 0;      // non-zero: elts and name are freed with it
  int16_t* elts = nullptr;  // 0 = not set, anything else = set
  const char* name = nullptr;

  std::vector<int16_t> mem;  // storage behind `elts`
  std::string name_mem;      // storage behind `name`
};

struct LogiVector {
  Tree* node = nullptr;
  LogiVector** subvectors = nullptr;  // per-node records by node index
  DenseLogiVector* dense = nullptr;   // flags of a local node only

  // Handle only: storage behind `subvectors` and the node records.
  std::vector<LogiVector*> table_mem;
  std::vector<std::unique_ptr<LogiVector>> records_mem;
};

LogiVector* NewLogiVector(Tree* T);
void FreeLogiVector(LogiVector* l);
DenseLogiVector* NewDenseLogiVector(int dim, const char* name);
void FreeDenseLogiVector(DenseLogiVector* D);
using LogiVectorPtr = OwnedBy<LogiVector, FreeLogiVector>;
using DenseLogiVectorPtr = OwnedBy<DenseLogiVector, FreeDenseLogiVector>;

// l := (v < t), resp. (v > t); the descent follows v.
void SetLogiVectorFromVector(LogiVector* l, const Vector* v, double t);
void SetLogiVectorFromVectorGr(LogiVector* l, const Vector* v, double t);
// l1 := l2 and l3, resp. l2 or l3
void AndLogiVector(LogiVector* l1, const LogiVector* l2, const LogiVector* l3);
void OrLogiVector(LogiVector* l1, const LogiVector* l2, const LogiVector* l3);
// l2 := l1
void CopyLogiVector(const LogiVector* l1, LogiVector* l2);
int CountLogiVector(const LogiVector* l);

void SetVectorToDoubleWhere(Vector* x, double a, const LogiVector* l);
void CopyVectorWhere(const Vector* x, Vector* y, const LogiVector* l);
void daxpyVectorWhere(const Vector* x, Vector* y, double a, const LogiVector* l);
void daypbzVectorWhere(Vector* x, const Vector* y, const Vector* z, double a, double b, const LogiVector* l);
void MaxVectorWhere(Vector* x, const Vector* y, const LogiVector* l);
void KroneckProdVectorWhere(Vector* x, const Vector* y, double (*f)(double), const LogiVector* l);
void InvKroneckProdVectorWhere(Vector* x, const Vector* y, double (*f)(double), const LogiVector* l);
void daxpyKroneckProdVectorWhere(Vector* x, const Vector* y, const Vector* z, double a, const LogiVector* l);
void daxpyInvKroneckProdVectorWhere(Vector* x, const Vector* y, const Vector* z, double a,
                                    const LogiVector* l);
void BalanceKronProdVectorWhere(Vector* x, Vector* y, double a, const LogiVector* l);
void FuncVectorWhere(Vector* x, double (*f)(double), const LogiVector* l);

double ddotVectorParWhere(const Vector* x, const Vector* y, const LogiVector* l);
double ddotLinCombParWhere(const Vector* x, const Vector* y, const Vector* z, const Vector* w, double a,
                           double b, const LogiVector* l);
void InfNormVectorWhere(const Vector* x, double* norm, int* position, const LogiVector* l);
void MinInfNormVectorWhere(const Vector* x, double* value, int* position, const LogiVector* l);
void MinCompVectorWhere(const Vector* x, double* value, int* position, const LogiVector* l);

// Masked corrector on the pair (s, w): where set, sw := the corrector value
// and rhs := rhs + sw / s.
void CentricCorrVectorWhere(const Vector* s, const Vector* ds, const Vector* w, const Vector* dw, Vector* sw,
                            Vector* rhs, double mu, double alpha_x, double alpha_z, const LogiVector* l);

}  // namespace svmtarn
