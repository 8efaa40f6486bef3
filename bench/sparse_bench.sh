#!/usr/bin/env bash
# Sparse, high-dimensional data (not a test): time, peak memory and held-out
# accuracy of svmtarn's low-rank linear (-t 3) and RBF (-t 2) kernels at rank
# 255 against LIBLINEAR's hinge-loss solver (-s 3) on generated text-like
# data, each figure also as a ratio against LIBLINEAR measured in the same run.
#
#   bash bench/sparse_bench.sh [small|large|all]
#   bash bench/sparse_bench.sh POINTS FEATURES NONZEROS
#
# small: 20,000 training points x 100,000 features, 80 non-zeros a point;
# large: 200,000 x 1,000,000, 50 non-zeros a point; or any size (POINTS
# training points, a quarter as many more held out). The data come from
# bench/sparse_gen.py (text-like: Zipf word frequencies that differ by class).
# Environment: BUILD_DIR (default build), WORK_DIR (default a temporary
# folder, removed afterwards unless KEEP_WORK=1), LIBSVM=1 also runs
# LIBSVM's svm-train with the RBF kernel (-g 1, at most 10 minutes).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which_sets="${1:-small}"
build="${BUILD_DIR:-$root/build}"
bin="$build/svmtarn"
[ -x "$bin" ] || { echo "build svmtarn first (bash scripts/build.sh $build)"; exit 1; }
command -v liblinear-train >/dev/null || { echo "LIBLINEAR is needed: apt-get install liblinear-tools"; exit 1; }
work="${WORK_DIR:-$(mktemp -d)}"
[ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}" OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"

# "seconds kilobytes" of a command.
measure() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || true; tail -n 1 "$work/time"; }

accuracy_svmtarn() {
  "$bin" -sl -test -o "$1" "$2" | awk -F'\t' '/^Accuracy:/ {print $2}'
}
accuracy_liblinear() {
  liblinear-predict "$2" "$1" "$work/pred" | sed -n 's/Accuracy = \([0-9.]*\)%.*/\1/p' | awk '{print $1 / 100}'
}

run_set() {
  local name=$1 n=$2 m=$3 k=$4
  local train="$work/$name.train" test="$work/$name.test"
  /usr/bin/python3 "$root/bench/sparse_gen.py" "$n" "$m" "$k" "$train" "$test"
  echo "== $name: $((n - n / 5)) training points ($((n / 5)) more held out), $m features, $k non-zeros a point"
  read -r ll_s ll_kb < <(measure liblinear-train -s 3 -q "$train" "$work/ll.model")
  local ll_acc
  ll_acc=$(accuracy_liblinear "$work/ll.model" "$test")
  printf '%-26s %8s s %9s KB  accuracy %s\n' "LIBLINEAR -s 3" "$ll_s" "$ll_kb" "$ll_acc"
  for args in "-t 3 -m 255" "-t 2 -g 1 -m 255"; do
    read -r s kb < <(measure "$bin" -sl -q $args -o "$work/st.model" "$train")
    local acc
    acc=$(accuracy_svmtarn "$work/st.model" "$test")
    printf '%-26s %8s s %9s KB  accuracy %s  time %.2fx  memory %.2fx (target: memory <= 3x + 50 MB, time <= 10x)\n' \
      "svmtarn $args" "$s" "$kb" "$acc" "$(echo "$s / $ll_s" | bc -l)" "$(echo "$kb / $ll_kb" | bc -l)"
  done
  if [ "${LIBSVM:-0}" = 1 ] && command -v svm-train >/dev/null; then
    read -r s kb < <(measure timeout 600 svm-train -t 2 -g 1 -q "$train" "$work/ls.model")
    if [ -s "$work/ls.model" ]; then
      acc=$(svm-predict "$test" "$work/ls.model" "$work/pred" | sed -n 's/Accuracy = \([0-9.]*\)%.*/\1/p' | awk '{print $1 / 100}')
      printf '%-26s %8s s %9s KB  accuracy %s\n' "LIBSVM -t 2 -g 1" "$s" "$kb" "$acc"
    else
      printf '%-26s did not finish in 10 minutes\n' "LIBSVM -t 2 -g 1"
    fi
  fi
  # The plain linear kernel on this many features is refused at once (the
  # named sets; a small custom set may be trained, slowly, densely).
  [ "$name" = custom ] && return
  read -r s kb < <(measure "$bin" -sl -q -t 0 "$train")
  printf '%-26s %8s s %9s KB  (refused: %s)\n' "svmtarn -t 0" "$s" "$kb" "$(head -c 60 "$work/out")"
}

case "$which_sets" in
  small) run_set small 25000 100000 80 ;;
  large) run_set large 250000 1000000 50 ;;
  all) run_set small 25000 100000 80; run_set large 250000 1000000 50 ;;
  *[!0-9]* | "") echo "usage: $0 [small|large|all] | $0 POINTS FEATURES NONZEROS"; exit 1 ;;
  *) run_set custom $((which_sets + which_sets / 4)) "${2:?features}" "${3:?non-zeros a point}" ;;
esac
