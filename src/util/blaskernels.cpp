#include "util/blaskernels.h"

#include <cblas.h>

#include <cstring>

namespace svmtarn {

CpuFeatures cpuFeatures() {
  CpuFeatures cpu;
  // The compiler's checks read the processor's flags and the operating
  // system's saved register state, so a feature the system does not save
  // counts as absent.
  __builtin_cpu_init();
  cpu.avx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  cpu.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return cpu;
}

const char* betterBlasCore(const char* detected, const CpuFeatures& cpu) {
  if (detected == nullptr || !cpu.avx2Fma) return nullptr;
  // The families the BLAS falls back to: none uses AVX2 or FMA.
  static const char* const kOlder[] = {"Prescott", "Core2",  "Penryn",    "Dunnington", "Nehalem",
                                       "Atom",     "Banias", "Northwood", "Katmai",     "Coppermine"};
  bool older = false;
  for (const char* name : kOlder) older = older || std::strcmp(detected, name) == 0;
  if (!older) return nullptr;
  // The AVX-512 family's double precision kernels serve its later members too.
  if (cpu.avx512) return "SkylakeX";
  return "Haswell";
}

const char* blasCoreInUse() { return openblas_get_corename(); }

}  // namespace svmtarn
