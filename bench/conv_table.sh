#!/usr/bin/env bash
# Iteration counts of the interior point solver against C, kernel and the
# conditioning of the data (not a test).
#
#   bash bench/conv_table.sh [build dir]
#
# Data: a badly conditioned set made by bench/conv_gen.py (43,000 x 9, strongly
# correlated columns, a few extreme outliers per column, min-max scaled), a
# well-conditioned synthetic set (20,000 x 30, Gaussian classes), the badly
# scaled, nearly separable price_raw of tests/fixtures (conv_gen.py --raw,
# 3,000 x 9), and the breast cancer and heart_scale sets of tests/fixtures.
# Every set is trained at C = 0.01, 1, 100, 10^4 with the linear (-t 0) and
# RBF (-t 2) kernels at the default tolerance, once with the solver's defaults
# and once with the option file that restores the earlier start, path and stop
# test (START_BOX 0, STEP_FRAC 0.9995, MAX_CORR 4, WEIGHTED_HOC 0, CENTRING 0,
# STOP_RULE 0). Each line shows, for both, the iterations, the precision that
# stopped the solver and the objective of the model written (lower is better:
# the earlier stop test can accept a model far above the optimum), and the
# ratio of the iteration counts.
#
# Environment: WORK_DIR (default a fresh temporary directory, removed
# afterwards unless KEEP_WORK=1), SETS (default "price raw synth breast heart"),
# OPENBLAS_NUM_THREADS (default 1), EXTRA_OPTIONS (lines added to the option
# file of the default run, for trying other settings).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"  # absolute: the runs change folder
svmtarn="$build/svmtarn"
[[ -x "$svmtarn" ]] || { echo "no svmtarn in $build (build it first)" >&2; exit 1; }
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}"
sets="${SETS:-price raw synth breast heart}"

source "$root/bench/workdir.sh"
mkdir -p "$work/new" "$work/old"
printf '%b' "${EXTRA_OPTIONS:-}" > "$work/new/tarn_ct_var.dat"
printf 'START_BOX 0\nSTEP_FRAC 0.9995\nMAX_CORR 4\nWEIGHTED_HOC 0\nCENTRING 0\nSTOP_RULE 0\n' > "$work/old/tarn_ct_var.dat"

file_of() {
  case "$1" in
    price) [[ -f "$work/price.txt" ]] || python3 "$root/bench/conv_gen.py" 43000 9 1 "$work/price.txt"
           echo "$work/price.txt" ;;
    synth) [[ -f "$work/synth.txt" ]] || python3 "$root/bench/conv_gen.py" 20000 30 2 "$work/synth.txt" --plain
           echo "$work/synth.txt" ;;
    raw) echo "$root/tests/fixtures/train/price_raw" ;;
    breast) echo "$root/tests/fixtures/train/breast_cancer.train" ;;
    heart) echo "$root/tests/fixtures/train/heart_scale" ;;
  esac
}

# run DIR FILE C KERNEL -> "iters precision objective"
run() {
  local log
  log="$(cd "$1" && "$svmtarn" -sl -c "$3" -t "$4" -omp 1 -o "$work/model" "$2" 2>&1 || true)"
  local line
  line="$(grep -E 'Opt Sol|Excess Iters|NEAR Opt' <<<"$log" | head -1)"
  local it prec obj
  it="$(grep -oE 'after [0-9]+ iters' <<<"$line" | grep -oE '[0-9]+' || echo "limit")"
  prec="$(grep -oE 'precision [0-9.e+-]+' <<<"$line" | cut -d' ' -f2)"
  obj="$(grep -oE 'Primal obj: [0-9.e+-]+' <<<"$log" | cut -d' ' -f3)"
  echo "$it $prec $obj"
}

printf '%-7s %-2s %-7s | %5s %-10s %-13s | %5s %-10s %-13s | %s\n' \
  set t C iters relprec objective "old" relprec objective ratio
for set in $sets; do
  f="$(file_of "$set")"
  for t in 0 2; do
    for c in 0.01 1 100 10000; do
      read -r ni np no <<<"$(run "$work/new" "$f" "$c" "$t")"
      read -r oi op oo <<<"$(run "$work/old" "$f" "$c" "$t")"
      ratio="$(awk -v a="$ni" -v b="$oi" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/ && b > 0) printf "%.2f", a / b; else print "-" }')"
      printf '%-7s %-2s %-7s | %5s %-10s %-13s | %5s %-10s %-13s | %s\n' \
        "$set" "$t" "$c" "$ni" "$np" "$no" "$oi" "$op" "$oo" "$ratio"
    done
  done
done
