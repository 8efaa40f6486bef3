#!/usr/bin/env bash
# svmtarn against LIBLINEAR and LIBSVM on synthetic data (not a test).
#
#   bash bench/compare.sh [linear|rbf|threads|small|read|conv|grid|all]
#
# Generates its data with fixed seeds (two overlapping Gaussian classes, dense
# SVMlight text; a separate test file of a tenth of the size) and runs, in one
# go, each program on the same text files:
#   linear:  svmtarn -t 0, with the default start and with the start for
#            well-scaled problems (CENTRING 3 in the option file), against
#            liblinear-train -s 3 and -s 2 (-B 1), at C = 1 and C = 100
#            (POINTS_LINEAR x FEATURES_LINEAR);
#   rbf:     svmtarn -t 2 (rank RANK) against svm-train -t 2 with the same
#            gamma (POINTS_RBF x FEATURES_RBF), and the time per svmtarn
#            iteration against one cblas_dsyrk of the n x (rank + 1) block;
#   threads: svmtarn with one thread against THREADS threads (linear and RBF
#            at POINTS_THREADS_RBF points), on the machine as it is and again
#            beside one busy process per core (threads must never lose);
#   small:   the fixed cost of a small problem: breast cancer (569 x 30, the
#            bundled fixture) at rank 255 against svm-train with the same
#            gamma, SMALL_RUNS runs each, and the instructions of each whole
#            run (valgrind's instruction count, when valgrind is there);
#   read:    the text readers' MB/s against reading and parsing the same
#            bytes (bench/read_bench.sh; needs the read_bench target);
#   conv:    iteration counts against C (bench/conv_table.sh);
#   grid:    a 45-fit GridSearchCV through the Python module against
#            scikit-learn's SVC (bench/python_gridsearch.py; needs a build
#            with -DSVMTARN_PYTHON=ON in PYTHON_BUILD_DIR, default build).
# Every pair is timed A B A B (ROUNDS rounds) and the medians are compared,
# so that a machine shared with other work disturbs both sides alike. Figures
# are whole-process: wall time, peak resident memory, iterations and the test
# accuracy, then each ratio.
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (default a fresh
# temporary directory, removed unless KEEP_WORK=1), THREADS (default all
# cores), ROUNDS (default 2), SMALL_RUNS (default 20), GAMMA
# (default 0.1), RANK (default 255),
# POINTS_LINEAR (1000000), FEATURES_LINEAR (20), POINTS_RBF (43000),
# FEATURES_RBF (9), POINTS_THREADS_RBF (100000), SVM_TRAIN_LIMIT (seconds
# LIBSVM may run before it is stopped, default 1800).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
which_runs="${1:-all}"
build="${BUILD_DIR:-$root/build-bench}"
threads="${THREADS:-$(nproc)}"
rounds="${ROUNDS:-2}"
gamma="${GAMMA:-0.1}"
rank="${RANK:-255}"
n_lin="${POINTS_LINEAR:-1000000}"
f_lin="${FEATURES_LINEAR:-20}"
n_rbf="${POINTS_RBF:-43000}"
f_rbf="${FEATURES_RBF:-9}"
n_thr="${POINTS_THREADS_RBF:-100000}"
svm_limit="${SVM_TRAIN_LIMIT:-1800}"
small_runs="${SMALL_RUNS:-20}"

# The peers are Debian's packages; install them when missing.
need=()
command -v liblinear-train >/dev/null 2>&1 || need+=(liblinear-tools)
command -v svm-train >/dev/null 2>&1 || need+=(libsvm-tools)
command -v bc >/dev/null 2>&1 || need+=(bc)
[[ -x /usr/bin/time ]] || need+=(time)
if [[ ${#need[@]} -gt 0 ]]; then
  SUDO=""
  [[ "$(id -u)" -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_BENCH=ON >/dev/null
cmake --build "$build" --target svmtarn train_bench dsyrk_bench read_bench -j2 >/dev/null
svmtarn="$build/svmtarn"
gen="$build/bench/train_bench"
syrk="$build/bench/dsyrk_bench"

source "$root/bench/workdir.sh"
cd "$work"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); threads $threads;" \
  "$rounds A/B rounds"

# data <name> <points> <features> <seed>: <name>.txt and <name>.test
data() {
  [[ -f "$1.txt" ]] || "$gen" "$2" "$3" "$1.txt" "$4"
  [[ -f "$1.test" ]] || "$gen" "$(($2 / 10 > 1000 ? $2 / 10 : 1000))" "$3" "$1.test" "$(($4 + 1000))"
}

# timed <tag> <command...>: runs it, appends "<tag> <wall s> <peak MB>" to
# runs.txt and keeps its output in <tag>.out.
timed() {
  local tag="$1"
  shift
  local rc=0
  /usr/bin/time -f '%e %M' -o "$tag.time" "$@" >"$tag.out" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "$tag: exit status $rc" >>"$tag.out"
    echo "$tag NaN NaN" >>runs.txt
    return 0
  fi
  read -r wall peak <"$tag.time"
  echo "$tag $wall $((peak / 1024))" >>runs.txt
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print "NaN"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
wall_of() { awk -v t="$1" '$1 == t {print $2}' runs.txt | median; }
peak_of() { awk -v t="$1" '$1 == t {print $3}' runs.txt | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "NaN"}'; }

svmtarn_iters() { sed -n 's/.*found after \([0-9]*\) iters.*/\1/p' "$1" | tail -1; }
svmtarn_training() { sed -n 's/^Timings:.*Training: \([0-9.e+-]*\).*/\1/p' "$1" | tail -1; }
svmtarn_acc() { sed -n 's/^Accuracy: *\t*\([0-9.]*\).*/\1/p' "$1" | awk '{printf "%.4f", $1}'; }
lib_acc() { sed -n 's/^Accuracy = \([0-9.]*\)%.*/\1/p' "$1" | awk '{printf "%.4f", $1 / 100}'; }
liblinear_iters() { grep -Eo '(#iter = [0-9]+|^iter +[0-9]+)' "$1" | grep -Eo '[0-9]+' | tail -1; }
libsvm_iters() { sed -n 's/.*#iter = \([0-9]*\).*/\1/p' "$1" | tail -1; }

# row <label> <tag> <iterations> <accuracy> <reference tag>
row() {
  local w p
  w=$(wall_of "$2")
  p=$(peak_of "$2")
  printf '  %-34s %9s s %8s MB  %6s iters  accuracy %-7s' "$1" "$w" "$p" "${3:-?}" "${4:-?}"
  if [[ -n "${5:-}" ]]; then printf '  svmtarn / this: %s' "$(ratio "$(wall_of "$5")" "$w")"; fi
  echo
}

run_linear() {
  data lin "$n_lin" "$f_lin" 11
  echo "== linear: $n_lin x $f_lin (dense text $(du -m lin.txt | cut -f1) MB), test $(wc -l <lin.test) points"
  # The start for well-scaled problems (CENTRING 3, chosen in the option
  # file of a folder of its own).
  mkdir -p centring3
  echo "CENTRING 3" >centring3/tarn_ct_var.dat
  for c in 1 100; do
    : >runs.txt
    for ((k = 0; k < rounds; ++k)); do
      timed "tarn_c$c" "$svmtarn" -omp "$threads" -sld -t 0 -c "$c" -o lin.model lin.txt
      timed "tarn3_c$c" env -C centring3 "$svmtarn" -omp "$threads" -sld -t 0 -c "$c" -o ../lin3.model ../lin.txt
      timed "ll3_c$c" liblinear-train -s 3 -B 1 -c "$c" lin.txt lin.ll3
      timed "ll2_c$c" liblinear-train -s 2 -B 1 -c "$c" lin.txt lin.ll2
    done
    "$svmtarn" -sld -test -o lin.model lin.test >tarn_test.out 2>&1 || true
    "$svmtarn" -sld -test -o lin3.model lin.test >tarn3_test.out 2>&1 || true
    liblinear-predict lin.test lin.ll3 /dev/null >ll3_test.out 2>&1 || true
    liblinear-predict lin.test lin.ll2 /dev/null >ll2_test.out 2>&1 || true
    echo " C = $c"
    row "svmtarn -t 0 ($threads threads)" "tarn_c$c" "$(svmtarn_iters "tarn_c$c.out")" "$(svmtarn_acc tarn_test.out)"
    row "svmtarn -t 0, CENTRING 3" "tarn3_c$c" "$(svmtarn_iters "tarn3_c$c.out")" "$(svmtarn_acc tarn3_test.out)"
    row "liblinear-train -s 3 -B 1" "ll3_c$c" "$(liblinear_iters "ll3_c$c.out")" "$(lib_acc ll3_test.out)" "tarn_c$c"
    row "liblinear-train -s 2 -B 1" "ll2_c$c" "$(liblinear_iters "ll2_c$c.out")" "$(lib_acc ll2_test.out)" "tarn_c$c"
    echo "  svmtarn with CENTRING 3 / liblinear -s 3: $(ratio "$(wall_of "tarn3_c$c")" "$(wall_of "ll3_c$c")")," \
      "/ -s 2: $(ratio "$(wall_of "tarn3_c$c")" "$(wall_of "ll2_c$c")")"
    cp runs.txt "runs_linear_c$c.txt"
  done
}

run_rbf() {
  data rbf "$n_rbf" "$f_rbf" 21
  echo "== RBF: $n_rbf x $f_rbf, gamma $gamma, C = 1, rank $rank; test $(wc -l <rbf.test) points"
  : >runs.txt
  for ((k = 0; k < rounds; ++k)); do
    timed tarn "$svmtarn" -omp "$threads" -sld -t 2 -g "$gamma" -m "$rank" -o rbf.model rbf.txt
    if [[ $k -eq 0 ]]; then
      timed libsvm timeout "$svm_limit" svm-train -t 2 -g "$gamma" -c 1 -m 1000 rbf.txt rbf.libsvm
    fi
  done
  "$svmtarn" -sld -test -o rbf.model rbf.test >tarn_test.out 2>&1 || true
  svm-predict rbf.test rbf.libsvm /dev/null >libsvm_test.out 2>&1 || true
  row "svmtarn -t 2 -m $rank ($threads threads)" tarn "$(svmtarn_iters tarn.out)" "$(svmtarn_acc tarn_test.out)"
  row "svm-train -t 2 (one run)" libsvm "$(libsvm_iters libsvm.out)" "$(lib_acc libsvm_test.out)" tarn
  local iters training per floor
  iters=$(svmtarn_iters tarn.out)
  training=$(svmtarn_training tarn.out)
  per=$(awk -v t="$training" -v i="$iters" 'BEGIN {printf "%.4f", t / i}')
  floor=$("$syrk" "$n_rbf" "$((rank + 1))" "$threads" 5)
  echo "  per iteration $per s; one dsyrk of the $n_rbf x $((rank + 1)) block ($threads threads) $floor s;" \
    "ratio $(ratio "$per" "$floor")"
  cp runs.txt runs_rbf.txt
}

# thread_rounds <label note>: one thread against $threads, linear and RBF,
# $rounds A/B rounds, and the four rows with the two speed-ups.
thread_rounds() {
  : >runs.txt
  for ((k = 0; k < rounds; ++k)); do
    timed lin1 "$svmtarn" -omp 1 -sld -t 0 -o lin.model lin.txt
    timed linN "$svmtarn" -omp "$threads" -sld -t 0 -o lin.model lin.txt
    timed rbf1 "$svmtarn" -omp 1 -sld -t 2 -g "$gamma" -m "$rank" -o rbft.model rbft.txt
    timed rbfN "$svmtarn" -omp "$threads" -sld -t 2 -g "$gamma" -m "$rank" -o rbft.model rbft.txt
  done
  row "linear $n_lin x $f_lin, 1 thread$1" lin1 "$(svmtarn_iters lin1.out)"
  row "linear, $threads threads$1" linN "$(svmtarn_iters linN.out)"
  echo "  speed-up $(ratio "$(wall_of lin1)" "$(wall_of linN)")"
  row "RBF $n_thr x $f_rbf rank $rank, 1 thread$1" rbf1 "$(svmtarn_iters rbf1.out)"
  row "RBF, $threads threads$1" rbfN "$(svmtarn_iters rbfN.out)"
  echo "  speed-up $(ratio "$(wall_of rbf1)" "$(wall_of rbfN)")"
}

run_threads() {
  data lin "$n_lin" "$f_lin" 11
  data rbft "$n_thr" "$f_rbf" 31
  echo "== threads: 1 against $threads (median of $rounds A/B rounds)"
  thread_rounds ""
  cp runs.txt runs_threads.txt

  # The same beside one busy process per core: more threads may gain nothing
  # then, but must not lose (speed-up at least about 1).
  local busy=() c
  for ((c = 0; c < $(nproc); ++c)); do
    (while :; do :; done) &
    busy+=($!)
  done
  echo "  beside $(nproc) busy processes:"
  thread_rounds " (busy machine)"
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
  cp runs.txt runs_threads_busy.txt
}

run_small() {
  local data="$root/tests/fixtures/data/breast_cancer.train"
  local g=0.03
  echo "== small: breast cancer ($(wc -l <"$data") points), rank $rank, gamma $g, C = 1; $small_runs runs each"
  : >runs.txt
  for ((k = 0; k < small_runs; ++k)); do
    timed small_tarn "$svmtarn" -omp 1 -sl -t 2 -g "$g" -m "$rank" -o small.model "$data"
    timed small_libsvm svm-train -t 2 -g "$g" -c 1 "$data" small.libsvm
  done
  row "svmtarn -t 2 -m $rank (1 thread)" small_tarn "$(svmtarn_iters small_tarn.out)"
  row "svm-train -t 2" small_libsvm "$(libsvm_iters small_libsvm.out)" "" small_tarn
  if command -v valgrind >/dev/null 2>&1; then
    local a b
    a=$(OPENBLAS_NUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=small_tarn.cg \
      "$svmtarn" -omp 1 -sl -t 2 -g "$g" -m "$rank" -o small.model "$data" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    b=$(valgrind --tool=callgrind --callgrind-out-file=small_libsvm.cg \
      svm-train -t 2 -g "$g" -c 1 "$data" small.libsvm 2>&1 >/dev/null | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    echo "  instructions: svmtarn $a, svm-train $b; svmtarn / svm-train $(ratio "$a" "$b")" \
      "(callgrind_annotate small_tarn.cg shows where they go)"
  fi
  cp runs.txt runs_small.txt
}

run_read() { BUILD_DIR="$build" bash "$root/bench/read_bench.sh" "${READ_MEGABYTES:-300}"; }
run_conv() { bash "$root/bench/conv_table.sh" "$build"; }
run_grid() {
  PYTHONPATH="${PYTHON_BUILD_DIR:-$root/build}/python" /usr/bin/python3 "$root/bench/python_gridsearch.py"
}

case "$which_runs" in
  linear) run_linear ;;
  rbf) run_rbf ;;
  threads) run_threads ;;
  small) run_small ;;
  read) run_read ;;
  conv) run_conv ;;
  grid) run_grid ;;
  all)
    run_linear
    run_rbf
    run_threads
    run_small
    run_read
    run_conv
    ;;
  *)
    echo "usage: $0 [linear|rbf|threads|small|read|conv|grid|all]" >&2
    exit 1
    ;;
esac
