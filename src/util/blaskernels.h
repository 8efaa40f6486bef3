// The BLAS's choice of processor kernels. The BLAS picks its kernels by the
// processor's family and model when it is loaded; a processor newer than the
// BLAS knows gets its oldest kernels (SSE3), three to four times slower on
// the dense products that dominate training, although the processor runs
// the AVX2 or AVX-512 kernels the BLAS also carries. The choice can only be
// changed before the BLAS is loaded (OPENBLAS_CORETYPE in the environment):
// these functions say whether it should be, the program's entry acts on it.
#pragma once

namespace svmtarn {

// What the processor offers, as far as the BLAS's kernel families go.
struct CpuFeatures {
  bool avx2Fma = false;  // AVX2 and FMA, usable by the operating system
  bool avx512 = false;   // AVX-512 F, DQ, BW and VL, usable by the operating system
};

// The features of the processor running this program.
CpuFeatures cpuFeatures();

// The kernel family to ask the BLAS for when it chose `detected` on a
// processor with `cpu`: nullptr when its choice uses what the processor
// offers (or the choice is not one the BLAS makes for unknown processors).
const char* betterBlasCore(const char* detected, const CpuFeatures& cpu);

// The kernel family the BLAS runs now.
const char* blasCoreInUse();

}  // namespace svmtarn
