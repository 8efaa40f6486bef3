# Sourced by the benchmark scripts: every program measured, svmtarn and the
# Python peers alike (numpy loads the same BLAS), runs the BLAS kernels the
# processor can use. A BLAS older than the processor falls back to its SSE3
# kernels; svmtarn mends that itself by starting again, the Python side
# cannot, and a comparison with one side on the slow kernels would be unfair.
# A value already set is kept.
if [[ -z "${OPENBLAS_CORETYPE:-}" ]] && [[ -r /proc/cpuinfo ]]; then
  _flags=" $(grep -m 1 '^flags' /proc/cpuinfo) "
  if [[ $_flags == *" avx512f "* && $_flags == *" avx512dq "* && $_flags == *" avx512bw "* &&
        $_flags == *" avx512vl "* ]]; then
    export OPENBLAS_CORETYPE=SkylakeX
  elif [[ $_flags == *" avx2 "* && $_flags == *" fma "* ]]; then
    export OPENBLAS_CORETYPE=Haswell
  fi
  unset _flags
fi
