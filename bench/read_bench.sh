#!/usr/bin/env bash
# Text reader speed (not a test): MB/s of readProblem on a generated sparse
# text file (-sl, kept as compressed rows) and a dense one (-sld), each with
# its ratio against two floors measured in the same run on the same bytes:
# reading the file in blocks, and reading it while parsing every number with
# from_chars. Processor seconds, the best of REPEATS runs (default 3), one
# thread.
#
#   bash bench/read_bench.sh [MEGABYTES]      (default 300 per file)
#
# Environment: BUILD_DIR (default build, configured with -DSVMTARN_BENCH=ON),
# WORK_DIR (default a temporary folder, removed afterwards unless KEEP_WORK=1),
# OTHER_BIN (a read_bench built from other sources, e.g. an earlier commit:
# its readers are timed in the same run, on the same files).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
megabytes="${1:-300}"
repeats="${REPEATS:-3}"
build="${BUILD_DIR:-$root/build}"
bin="$build/bench/read_bench"
[ -x "$bin" ] || { echo "build read_bench first (cmake -DSVMTARN_BENCH=ON, target read_bench)"; exit 1; }
source "$root/bench/workdir.sh"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1

# The fewest processor seconds of `repeats` runs of read_bench with the
# arguments (of OTHER_BIN when BENCH_BIN names it).
best() {
  local b="" s
  for _ in $(seq "$repeats"); do
    s=$("${BENCH_BIN:-$bin}" "$@" 2>/dev/null | awk '{print $1}')
    if [ -z "$b" ] || awk -v s="$s" -v b="$b" 'BEGIN {exit !(s < b)}'; then b=$s; fi
  done
  echo "$b"
}

"$bin" gen-sparse "$work/sparse.txt" "$megabytes"
"$bin" gen-dense "$work/dense.txt" "$megabytes"
printf '%-8s %9s %10s %10s %12s %12s\n' reader MB "s" "MB/s" "vs read" "vs parse"
for kind in sparse dense; do
  file="$work/$kind.txt"
  format=$([ "$kind" = sparse ] && echo sl || echo sld)
  mb=$(awk -v b="$(stat -c %s "$file")" 'BEGIN {printf "%.1f", b / 1e6}')
  read_s=$(best floor-read "$file")
  parse_s=$(best floor-parse "$file")
  s=$(best read "$format" "$file")
  awk -v k="-$format" -v mb="$mb" -v s="$s" -v r="$read_s" -v p="$parse_s" 'BEGIN {
    printf "%-8s %9s %10.3f %10.0f %11.2fx %11.2fx\n", k, mb, s, mb / s, s / r, s / p
    printf "%-8s %9s %10.3f %10.0f\n", "  read", mb, r, mb / r
    printf "%-8s %9s %10.3f %10.0f\n", "  parse", mb, p, mb / p
  }'
  if [ -n "${OTHER_BIN:-}" ]; then
    o=$(BENCH_BIN="$OTHER_BIN" best read "$format" "$file")
    awk -v mb="$mb" -v s="$o" -v r="$read_s" -v p="$parse_s" -v n="$s" 'BEGIN {
      printf "%-8s %9s %10.3f %10.0f %11.2fx %11.2fx  (this build %.2fx faster)\n", "  other", mb, s, mb / s, s / r,
        s / p, s / n
    }'
  fi
done
