#!/usr/bin/env bash
# Regression (not a test): time, peak memory and held-out mean squared error
# of svmtarn's epsilon-SVR (-s 3, RBF kernel through a rank-255 basis)
# against LIBSVM's epsilon-SVR (-s 3, the exact kernel) and scikit-learn's
# SVR and Nystroem + LinearSVR at the same rank, each also as a ratio against
# LIBSVM measured in the same run.
#
#   bash bench/svr_bench.sh [20k|200k|1m|all]   (default 20k)
#
# Data: bench/svr_gen.py (10 features, a nonlinear target with noise of
# variance 1: no model's test error can go below 1), a fifth more points held
# out. Settings: -g 0.5 -c 10 -p 0.1. LIBSVM runs at most LIBSVM_LIMIT
# seconds (default 1800) and not on 1m; scikit-learn's exact SVR only on 20k.
# The line "best rank-255 fit" is the lowest test error of a linear fit on a
# rank-255 kernel basis from random (best of five draws) or k-means landmarks, with the ridge
# penalty chosen on the test set itself: an optimistic floor for rank-255
# models on such landmarks, whatever their loss.
# Environment: BUILD_DIR (default build), WORK_DIR / KEEP_WORK (bench/workdir.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which_sets="${1:-20k}"
bin="${BUILD_DIR:-$root/build}/svmtarn"
[ -x "$bin" ] || { echo "build svmtarn first (bash scripts/build.sh build)"; exit 1; }
command -v svm-train >/dev/null || { echo "LIBSVM is needed: apt-get install libsvm-tools"; exit 1; }
source "$root/bench/workdir.sh"
limit="${LIBSVM_LIMIT:-1800}"
gamma=0.5 c=10 eps=0.1 rank=255
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}" OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"

# "seconds kilobytes" of a command.
measure() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || true; tail -n 1 "$work/time"; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.3f", $1 / $2; else print "-" }'; }

run_set() {
  local name=$1 n=$2
  local total=$((n + n / 4))
  /usr/bin/python3 "$root/bench/svr_gen.py" "$total" "$work/$name.train" "$work/$name.test"
  echo "== $name: $n training points, $((n / 4)) held out, 10 features (best possible test MSE: 1)"
  local ls_s="" ls_mse=""
  if [ "$name" != 1m ]; then
    read -r ls_s ls_kb < <(measure timeout "$limit" svm-train -s 3 -t 2 -g $gamma -c $c -p $eps -q \
      "$work/$name.train" "$work/ls.model")
    if [ -s "$work/ls.model" ]; then
      ls_mse=$(svm-predict "$work/$name.test" "$work/ls.model" "$work/pred" |
        sed -n 's/Mean squared error = \([0-9.e+-]*\).*/\1/p')
      printf '%-34s %9s s %9s KB  test MSE %s\n' "LIBSVM -s 3" "$ls_s" "$ls_kb" "$ls_mse"
    else
      printf '%-34s did not finish in %s s\n' "LIBSVM -s 3" "$limit"
      ls_s=""
    fi
  fi
  for args in "-m $rank" "-m $rank -piv 1" "-m 1000"; do
    read -r s kb < <(measure "$bin" -sl -q -s 3 -t 2 -g $gamma -c $c -p $eps $args -o "$work/st.model" \
      "$work/$name.train")
    local mse
    mse=$("$bin" -sl -test -o "$work/st.model" "$work/$name.test" |
      sed -n 's/Mean squared error = \([0-9.e+-]*\).*/\1/p')
    printf '%-34s %9s s %9s KB  test MSE %s' "svmtarn -s 3 -t 2 $args" "$s" "$kb" "$mse"
    if [ -n "$ls_s" ]; then
      printf '  speed-up %sx  MSE %sx LIBSVM (target at 200k: >= 20x, <= 1.02x)' \
        "$(ratio "$ls_s" "$s")" "$(ratio "$mse" "$ls_mse")"
    fi
    printf '\n'
  done
  /usr/bin/python3 "$root/bench/svr_gen.py" "$total" "$work/$name.npz" -
  read -r _ s _ mse < <(/usr/bin/python3 "$root/bench/svr_sklearn.py" nystroem "$work/$name.npz" $rank $gamma $c $eps)
  printf '%-34s %9s s %12s  test MSE %s\n' "Nystroem($rank) + LinearSVR" "$s" "" "$mse"
  read -r _ best _ median _ kmeans < <(/usr/bin/python3 "$root/bench/svr_sklearn.py" floor "$work/$name.npz" $rank $gamma)
  printf '%-34s random landmarks %s (median of 5 draws %s), k-means %s\n' "best rank-$rank fit (test MSE)" \
    "$best" "$median" "$kmeans"
  if [ "$name" = 20k ]; then
    read -r _ s _ mse < <(/usr/bin/python3 "$root/bench/svr_sklearn.py" svr "$work/$name.npz" $rank $gamma $c $eps)
    printf '%-34s %9s s %12s  test MSE %s\n' "scikit-learn SVR" "$s" "" "$mse"
  fi
}

case "$which_sets" in
  20k) run_set 20k 20000 ;;
  200k) run_set 200k 200000 ;;
  1m) run_set 1m 1000000 ;;
  all) run_set 20k 20000; run_set 200k 200000; run_set 1m 1000000 ;;
  *) echo "usage: $0 [20k|200k|1m|all]"; exit 1 ;;
esac
