#!/usr/bin/env bash
# Iteration counts of the barrier-target rules on many badly scaled, nearly
# separable sets (not a test).
#
#   bash bench/conv_seeds.sh [build dir]
#
# Data: bench/conv_gen.py POINTS 9 SEED --raw for SEED = 1 .. SEEDS (the
# columns keep scales over seven decades, labels without noise). Every set
# is trained with the linear kernel at C = 0.01, 1, 100, 10^4, once with
# the option file OPTIONS_A (default "CENTRING 0": the fixed barrier targets)
# and once with OPTIONS_B (default empty: the solver's defaults). Each line
# shows both iteration counts; the end shows the totals and the cells where
# B takes more iterations than A, with the iterations they cost.
#
# Environment: WORK_DIR (default a fresh temporary directory, removed
# afterwards unless KEEP_WORK=1), SEEDS (default 16), POINTS (default 5000),
# OPTIONS_A, OPTIONS_B (option file lines, \n between them).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"  # absolute: the runs change folder
svmtarn="$build/svmtarn"
[[ -x "$svmtarn" ]] || { echo "no svmtarn in $build (build it first)" >&2; exit 1; }
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}"
seeds="${SEEDS:-16}"
points="${POINTS:-5000}"

source "$root/bench/workdir.sh"
mkdir -p "$work/a" "$work/b"
printf '%b' "${OPTIONS_A-CENTRING 0\n}" > "$work/a/tarn_ct_var.dat"
printf '%b' "${OPTIONS_B:-}" > "$work/b/tarn_ct_var.dat"

# iters DIR FILE C -> the iteration count ("limit" when it did not stop optimal)
iters() {
  local log
  log="$(cd "$1" && "$svmtarn" -sl -c "$3" -t 0 -omp 1 -o "$work/model" "$2" 2>&1 || true)"
  grep -oE 'found after [0-9]+ iters' <<<"$log" | grep -oE '[0-9]+' || echo limit
}

printf '%-5s %-7s | %5s %5s\n' seed C A B
total_a=0 total_b=0 worse=0 cost=0
for s in $(seq 1 "$seeds"); do
  f="$work/raw_$s.txt"
  python3 "$root/bench/conv_gen.py" "$points" 9 "$s" "$f" --raw
  for c in 0.01 1 100 10000; do
    a="$(iters "$work/a" "$f" "$c")"
    b="$(iters "$work/b" "$f" "$c")"
    printf '%-5s %-7s | %5s %5s\n' "$s" "$c" "$a" "$b"
    [[ "$a" =~ ^[0-9]+$ ]] || a=100
    [[ "$b" =~ ^[0-9]+$ ]] || b=100
    total_a=$((total_a + a))
    total_b=$((total_b + b))
    if ((b > a)); then
      worse=$((worse + 1))
      cost=$((cost + b - a))
    fi
  done
  rm -f "$f"
done
echo "totals: A $total_a  B $total_b  (a run that did not stop optimal counts 100)"
echo "cells where B takes more iterations than A: $worse, $cost iterations in all"
