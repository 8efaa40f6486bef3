#!/usr/bin/env bash
# Builds and runs the whole test suite twice: an optimised build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
bash "$root/scripts/format.sh" --check || status=1
# The optimised build includes the Python module; its pytest suite is one of
# the CTest tests (pytest's status 5, no tests collected, fails it). It is
# built with MPI (installed by deps.sh): a program started without mpirun
# runs as the plain build does, and the tests/e2e/mpi_* tests train on
# several processes.
mpi=OFF
command -v mpicxx >/dev/null 2>&1 || bash "$root/scripts/deps.sh"
command -v mpicxx >/dev/null 2>&1 && command -v mpirun >/dev/null 2>&1 && mpi=ON
bash "$root/scripts/build.sh" "$root/build" -DSVMTARN_TESTS=ON -DSVMTARN_SANITIZE=OFF -DSVMTARN_PYTHON=ON \
  -DSVMTARN_MPI=$mpi
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$(nproc)") || status=1
bash "$root/scripts/build.sh" "$root/build-asan" -DSVMTARN_TESTS=ON -DSVMTARN_SANITIZE=ON -DSVMTARN_PYTHON=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --no-tests=error -j "$(nproc)") || status=1
# Reader fuzzing, 15 s per harness (90 s in total, thousands of inputs each;
# the kept inputs of tests/fuzz/corpus/ are run first); skipped when clang++
# is absent.
bash "$root/scripts/fuzz.sh" 15 "$root/build-fuzz" || status=1
exit $status
