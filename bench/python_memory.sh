#!/usr/bin/env bash
# Peak memory of the Python module's training (not a test).
#
#   bash bench/python_memory.sh
#
# Generates 1,000,000 points x 20 features of two overlapping Gaussian
# classes and measures, each in a process of its own, the peak resident set
# (ru_maxrss) of
#   data:  the interpreter with numpy and svmtarn imported and the data
#          allocated, nothing else;
#   fit:   the same, then svmtarn.SVC(kernel="linear").fit(X, y);
#   cli:   the command line's training on the same data written as the
#          binary pair (svmtarn -t 0 <pair>), measured by /usr/bin/time.
# and prints the figures and the ratio (fit - data) / cli: what fitting adds
# to the caller's process against what the command line needs for the whole
# run (its own copy of the data included).
#
# Environment: BUILD_DIR (default build; configured with -DSVMTARN_PYTHON=ON),
# WORK_DIR (default a fresh temporary directory, removed afterwards unless
# KEEP_WORK=1), POINTS, FEATURES, OPENBLAS_NUM_THREADS and OMP_NUM_THREADS
# (default 1 each, the same for both programs).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
points="${POINTS:-1000000}"
features="${FEATURES:-20}"
export OPENBLAS_NUM_THREADS="${OPENBLAS_NUM_THREADS:-1}"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"

cmake --build "$build" --target svmtarn svmtarn_python -j2 >/dev/null
export PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}"
python=/usr/bin/python3
measure="$root/bench/python_memory.py"

source "$root/bench/workdir.sh"
cd "$work"

# value <key> <output>: the value of the line "key value".
value() { sed -n "s/^$1 //p" <<<"$2"; }

echo "== $points points x $features features, linear kernel"
data=$("$python" "$measure" data "$points" "$features")
fit=$("$python" "$measure" fit "$points" "$features")
"$python" "$measure" write "$points" "$features" pair >/dev/null
# The command line in a process of its own (measured by time(1): a child of
# this interpreter would count the interpreter's pages from before its exec).
status=0
/usr/bin/time -f "peak_kb %M" -o cli.time "$build/svmtarn" -t 0 pair >cli.log 2>&1 || status=$?
if [[ $status != 0 && $status != 3 ]]; then cat cli.log; exit 1; fi  # 3: a model that is not optimal
cli="$(cat cli.time)
seconds $(sed -n 's/^Timings:.*Wall-clock: \([0-9.e+-]*\).*/\1/p' cli.log)
iterations $(sed -n 's/.*found after \([0-9]*\) iters.*/\1/p' cli.log)
status $status"

data_kb=$(value peak_kb "$data")
fit_kb=$(value peak_kb "$fit")
cli_kb=$(value peak_kb "$cli")
mb() { echo "scale=1; $1 / 1024" | bc; }
echo "data alone:           $(mb "$data_kb") MB peak (the points take $(echo "scale=1; $points * $features * 8 / 1048576" | bc) MB)"
echo "Python fit:           $(mb "$fit_kb") MB peak, $(value seconds "$fit") s, iterations $(value iterations "$fit"), fit_status_ $(value fit_status "$fit")"
echo "command line:         $(mb "$cli_kb") MB peak, $(value seconds "$cli") s, iterations $(value iterations "$cli"), exit status $(value status "$cli")"
echo "fit - data:           $(mb $((fit_kb - data_kb))) MB"
echo "(fit - data) / cli:   $(echo "scale=3; ($fit_kb - $data_kb) / $cli_kb" | bc)"
