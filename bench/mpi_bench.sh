#!/usr/bin/env bash
# Training over several processes on this machine (a benchmark, not a test).
#
#   bash bench/mpi_bench.sh [linear|rbf|all]
#
# linear: 1,000,000 points x 20 features (binary pair), linear kernel.
# rbf:    200,000 points x 20 features, RBF kernel (gamma 0.05, rank RANK_RBF,
#         default 100).
#
# Each case trains with mpirun -np P for P = 1, 2, 4 (PROCESSES) and reports
# the wall-clock time of the run and of the solve, the peak memory of every
# process, the time process 0 spent in collective operations (transfers and
# waiting, from the Timings line), its share of the run and the number of
# collective operations, with the time ratios against P = 1 of the same run.
# One BLAS/OpenMP thread per process.
# On a machine with fewer cores than processes the processes share cores
# (--oversubscribe): the times then show the cost of the split, not a speed-up.
#
# Environment: BUILD_DIR (default build-mpi; configured with -DSVMTARN_MPI=ON
# -DSVMTARN_BENCH=ON), WORK_DIR (default a fresh temporary directory, removed
# afterwards unless KEEP_WORK=1), POINTS_LINEAR, POINTS_RBF, FEATURES, PROCESSES,
# RANK_RBF.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
which_runs="${1:-all}"
build="${BUILD_DIR:-$root/build-mpi}"
features="${FEATURES:-20}"
points_linear="${POINTS_LINEAR:-1000000}"
points_rbf="${POINTS_RBF:-200000}"
processes="${PROCESSES:-1 2 4}"
rank_rbf="${RANK_RBF:-100}"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_MPI=ON -DSVMTARN_BENCH=ON >/dev/null
cmake --build "$build" --target svmtarn train_bench -j2 >/dev/null
svmtarn="$build/svmtarn"
gen="$build/bench/train_bench"

source "$root/bench/workdir.sh"
cd "$work"

# timing <log> <field>: a number of the Timings line.
timing() { sed -n "s/^Timings:.*$2: *\([0-9.e+-]*\).*/\1/p" "$1"; }

# run_case <label> <points> <kernel options...>
run_case() {
  local label="$1" points="$2"
  shift 2
  local data="mpi_${points}x${features}.txt"
  echo "== $label: $points points x $features features, options $*"
  if [[ ! -f "$data.lab" ]]; then
    "$gen" "$points" "$features" "$data"
    "$svmtarn" -sld -convert "$data" >/dev/null
    rm -f "$data"
  fi
  local ref=""
  printf '%3s %9s %9s %9s %9s %8s %7s %10s  %s\n' P wall solve comm comm% calls ratio obj \
    "peak memory per process (MB)"
  for p in $processes; do
    local log="train_${label}_$p.log"
    mpirun -np "$p" --oversubscribe /usr/bin/time -f 'peak %M' "$svmtarn" "$@" -o "$label.model" "$data" \
      >"$log" 2>"$log.err" || { cat "$log.err"; exit 1; }
    local wall solve comm obj peaks
    wall=$(timing "$log" Wall-clock)
    solve=$(timing "$log" Training)
    comm=$(timing "$log" Communication)
    comm=${comm:-0}
    calls=$(timing "$log" Collectives)
    calls=${calls:-0}
    obj=$(sed -n 's/^Primal obj: \([0-9.e+-]*\).*/\1/p' "$log" | tail -1)
    peaks=$(sed -n 's/^peak \([0-9]*\)$/\1/p' "$log.err" | awk '{printf "%s%d", (NR > 1 ? " " : ""), $1 / 1024}')
    [[ -z "$ref" ]] && ref="$wall"
    printf '%3s %9.2f %9.2f %9.2f %8.1f%% %8s %7.2f %10.8g  %s\n' "$p" "$wall" "$solve" "$comm" \
      "$(echo "100 * $comm / $wall" | bc -l)" "$calls" "$(echo "$wall / $ref" | bc -l)" "$obj" "$peaks"
  done
}

case "$which_runs" in
  linear) run_case linear "$points_linear" -t 0 ;;
  rbf) run_case rbf "$points_rbf" -t 2 -g 0.05 -m "$rank_rbf" ;;
  all)
    run_case linear "$points_linear" -t 0
    run_case rbf "$points_rbf" -t 2 -g 0.05 -m "$rank_rbf"
    ;;
  *)
    echo "usage: $0 [linear|rbf|all]" >&2
    exit 1
    ;;
esac
