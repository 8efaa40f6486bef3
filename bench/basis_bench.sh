#!/usr/bin/env bash
# Kernel basis pivot rules against the low-rank scikit-learn pipeline (not a test).
#
#   bash bench/basis_bench.sh [build dir]
#
# Generates (bench/basis_data.py, fixed seed) a clustered, image-like
# two-class data set: POINTS training and TEST_POINTS test points of FEATURES
# pixel-like values in [0, 1], near 48 clusters of very different sizes, with
# outliers and 3% flipped labels. The RBF width is gamma = 1 / (FEATURES *
# variance of the training values) (scikit-learn's "scale"), C = C_VALUE.
# At each rank of RANKS it runs
#   svmtarn -t 2 -m r -piv 0   (greedy basis, the default)
#   svmtarn -t 2 -m r -piv 1   (randomly pivoted basis)
#   Nystroem(n_components=r) + LinearSVC(loss="hinge"), same gamma and C
# and prints each one's fit time (svmtarn: the whole training process on the
# binary pair, reading included; the pipeline: fit() on arrays in memory), its
# ratio to the pipeline's, the remaining trace ratio of svmtarn's basis and
# the test accuracy. For each pivot rule bench/basis_floor.cpp then times the
# basis and the feature matrix alone on the same data and compares their sum
# with its matrix-product floor: the flops of the basis (2 n r m kernel +
# n r^2 block updates) and of the feature matrix (2 n r m kernel + n r^2
# triangular solve) divided by the dgemm rates of the same shapes measured
# in the same run.
#
# Environment: POINTS (20000), TEST_POINTS (5000), FEATURES (256), RANKS
# ("255 1000"), C_VALUE (1), WORK_DIR (a fresh temporary directory, removed
# unless KEEP_WORK=1), OMP_WAIT_POLICY (passive).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/blaskernels.sh"
build="${1:-$root/build-bench}"
points="${POINTS:-20000}"
test_points="${TEST_POINTS:-5000}"
features="${FEATURES:-256}"
ranks="${RANKS:-255 1000}"
c_value="${C_VALUE:-1}"
export OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}"
py=/usr/bin/python3

# Debian's NumPy and scikit-learn for the data and the pipeline.
if ! "$py" -c "import numpy, sklearn" >/dev/null 2>&1 || ! command -v g++ >/dev/null; then
  SUDO=""
  [[ "$(id -u)" -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq python3-numpy python3-sklearn g++ libopenblas-dev
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target svmtarn basis_floor >/dev/null
bin="$(cd "$build" && pwd)/svmtarn"
floor_bin="$(cd "$build" && pwd)/bench/basis_floor"

work="${WORK_DIR:-$(mktemp -d)}"
mkdir -p "$work"
[[ -z "${WORK_DIR:-}" && "${KEEP_WORK:-0}" != 1 ]] && trap 'rm -rf "$work"' EXIT
cd "$work"

"$py" "$root/bench/basis_data.py" data "$points" "$test_points" "$features" 1
gamma="$("$py" -c "import numpy as np; x = np.load('data.npz')['x_train']; print(f'{1.0 / (x.shape[1] * x.var()):.6g}')")"
"$bin" -sld -convert data.train >/dev/null
"$bin" -sld -convert data.test >/dev/null
echo "data: $points training and $test_points test points of $features features, gamma $gamma, C $c_value, $(nproc) cores"

now() { date +%s.%N; }

for r in $ranks; do
  echo
  echo "rank $r"
  printf '  %-30s %8s %10s %10s %9s\n' run "fit s" "/pipeline" remaining accuracy
  out="$("$py" "$root/bench/basis_sklearn.py" data.npz "$r" "$gamma" "$c_value" 1)"
  p_fit="$(awk '{print $2}' <<<"$out")"
  p_acc="$(awk '{print $4}' <<<"$out")"
  for piv in 0 1; do
    t0="$(now)"
    status=0
    "$bin" -t 2 -g "$gamma" -c "$c_value" -m "$r" -piv "$piv" -o "piv$piv.model" data.train >"train$piv.out" 2>&1 ||
      status=$?
    t1="$(now)"
    [[ $status -ne 0 ]] && echo "  (svmtarn -piv $piv ended with status $status)"
    "$bin" -test -o "piv$piv.model" data.test >"test$piv.out" 2>&1
    fit="$(echo "$t1 - $t0" | bc -l)"
    remaining="$(sed -n 's/^Partial Cholesky factorization complete: \(.*\) remaining/\1/p' "train$piv.out")"
    acc="$(awk '$1 == "Accuracy:" {print $2}' "test$piv.out")"
    printf '  %-30s %8.2f %10.2f %10s %9.4f\n' "svmtarn -piv $piv" "$fit" "$(echo "$fit / $p_fit" | bc -l)" \
      "$remaining" "$acc"
  done
  printf '  %-30s %8.2f %10.2f %10s %9.4f\n' "Nystroem + LinearSVC(hinge)" "$p_fit" 1 - "$p_acc"
  for piv in 0 1; do
    read -r basis phi floor rate_kernel rate_update _ < <("$floor_bin" data.train "$r" "$gamma" "$piv" 2>&1 >/dev/null)
    sum="$(echo "$basis + $phi" | bc -l)"
    printf '  -piv %d basis %.2f s + feature matrix %.2f s = %.2f s; floor %.2f s (dgemm %.1f and %.1f Gflop/s): %.2fx\n' \
      "$piv" "$basis" "$phi" "$sum" "$floor" "$rate_kernel" "$rate_update" "$(echo "$sum / $floor" | bc -l)"
  done
done
