#!/usr/bin/env bash
# Training benchmark (not a test).
#
#   bash bench/train_bench.sh [linear|rbf|all]
#
# linear: generates a dense data set of 1,000,000 points x 20 features,
#         converts it to the binary pair and trains the linear kernel.
# rbf:    the same with 100,000 points, trained with the RBF kernel and the
#         default rank (255).
#
# For each run it reports wall-clock time, solver iterations, time per
# iteration, peak memory (maximum resident set) and the share of the run spent
# accumulating the Schur complement of the linking rows (sampled with perf
# when it is available; the accumulation is the matrix-matrix products of the
# bordered factorisation).
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (default a fresh
# temporary directory, removed afterwards unless KEEP_WORK=1), POINTS_LINEAR,
# POINTS_RBF, FEATURES, OPENBLAS_NUM_THREADS (default 1).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
which_runs="${1:-all}"
build="${BUILD_DIR:-$root/build-bench}"
features="${FEATURES:-20}"
points_linear="${POINTS_LINEAR:-1000000}"
points_rbf="${POINTS_RBF:-100000}"
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_BENCH=ON >/dev/null
cmake --build "$build" --target svmtarn train_bench -j2 >/dev/null
svmtarn="$build/svmtarn"
gen="$build/bench/train_bench"

source "$root/bench/workdir.sh"
cd "$work"

have_perf=0
if command -v perf >/dev/null 2>&1 && perf stat -e task-clock true >/dev/null 2>&1; then have_perf=1; fi

# run_case <label> <points> <kernel>
run_case() {
  local label="$1" points="$2" kernel="$3"
  local data="bench_${points}x${features}.txt"
  echo "== $label: $points points x $features features, kernel $kernel"
  if [[ ! -f "$data.lab" ]]; then
    local t0 t1
    t0=$(date +%s.%N)
    "$gen" "$points" "$features" "$data"
    t1=$(date +%s.%N)
    printf 'generate: %.1f s\n' "$(echo "$t1 - $t0" | bc)"
    /usr/bin/time -f 'convert: %e s wall, %M KB peak' "$svmtarn" -sld -convert "$data" >convert.log 2>convert.err \
      || { cat convert.err; exit 1; }
    tail -1 convert.err
    rm -f "$data"
  fi

  local log="train_$label.log" mem="train_$label.time"
  /usr/bin/time -v "$svmtarn" -t "$kernel" "$data" >"$log" 2>"$mem"
  local wall peak iters training basis reading
  wall=$(sed -n 's/^Timings:.*Wall-clock: \([0-9.e+-]*\).*/\1/p' "$log")
  basis=$(sed -n 's/^Timings:\tSetting basis: \([0-9.e+-]*\).*/\1/p' "$log")
  reading=$(sed -n 's/^Timings:.*Reading data: \([0-9.e+-]*\).*/\1/p' "$log")
  training=$(sed -n 's/^Timings:.*Training: \([0-9.e+-]*\).*/\1/p' "$log")
  iters=$(sed -n 's/.*found after \([0-9]*\) iters.*/\1/p' "$log" | tail -1)
  [[ -z "$iters" ]] && iters=$(grep -cE '^ *[0-9]+ +[-0-9.e+]+ ' "$log" || true)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\).*/\1/p' "$mem")
  grep -E '^(Primal obj|Opt Sol|Excess|NEAR)' "$log" || true
  echo "wall-clock (program): ${wall} s  (basis ${basis} s, reading ${reading} s, training ${training} s)"
  echo "process elapsed:      $(sed -n 's/.*Elapsed (wall clock) time.*: \(.*\)/\1/p' "$mem")"
  echo "iterations:           ${iters}"
  if [[ -n "$iters" && "$iters" -gt 0 ]]; then
    echo "time per iteration:   $(echo "scale=4; $training / $iters" | bc) s"
  fi
  echo "peak memory:          $((peak / 1024)) MB"

  if [[ "$have_perf" == 1 ]]; then
    perf record -q -F 499 -o "perf_$label.data" "$svmtarn" -t "$kernel" "$data" >/dev/null 2>&1 || true
    local report="perf_$label.txt"
    perf report -i "perf_$label.data" --no-children --stdio --sort symbol 2>/dev/null >"$report" || true
    # The Schur complement accumulation is the only user of the matrix-matrix
    # product: its share is the self time of the panel routine and of the
    # BLAS dgemm routines it calls.
    local schur
    schur=$(awk '/^ +[0-9.]+%/ && /(DenseOuterProdPanels|dgemm)/ {gsub("%","",$1); s+=$1} END {printf "%.1f", s}' "$report")
    echo "Schur accumulation:   ${schur}% of all samples (whole run, perf)"
    if [[ -n "$wall" && -n "$training" ]]; then
      echo "                      ~$(echo "scale=2; $schur * $wall / 100" | bc) s, $(echo "scale=1; $schur * $wall / $training" | bc)% of the solve"
    fi
    echo "top symbols:"
    awk '/^ +[0-9.]+%/ {printf "  %7s  %s\n", $1, $3; if (++k == 8) exit}' "$report"
  else
    echo "perf not available: no profile"
  fi
}

case "$which_runs" in
  linear) run_case linear "$points_linear" 0 ;;
  rbf) run_case rbf "$points_rbf" 2 ;;
  all)
    run_case linear "$points_linear" 0
    run_case rbf "$points_rbf" 2
    ;;
  *) echo "usage: $0 [linear|rbf|all]" >&2; exit 1 ;;
esac
