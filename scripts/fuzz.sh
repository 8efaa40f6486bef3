#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the readers (clang, AddressSanitizer) and
# runs each for a bounded time. Seeds: the corpus kept in the repository
# (tests/fuzz/corpus/<harness>/, inputs found by earlier runs, each of them
# also a regression case: it is run first) and the first lines of the test
# fixtures. New inputs go to the build dir's fuzz-corpus/.
#   bash scripts/fuzz.sh [--keep] [seconds per harness, default 15] [build dir]
# --keep merges the new inputs that reach code the kept corpus does not into
# tests/fuzz/corpus/ (review and commit them).
# Without clang++ the step is skipped (status 0). A crash leaves its input in
# the build dir's fuzz-artifacts/ and ends the script with status 1; once the
# fault is fixed, the input belongs in tests/fuzz/corpus/<harness>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
keep=0
if [ "${1:-}" = "--keep" ]; then
  keep=1
  shift
fi
seconds="${1:-15}"
build="${2:-$root/build-fuzz}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzzing skipped"
  exit 0
fi
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSVMTARN_TESTS=OFF -DSVMTARN_FUZZ=ON >/dev/null
harnesses=(sparse dense torch binary model optfile)
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]/#/fuzz_}"

fx="$root/tests/fixtures"
kept="$root/tests/fuzz/corpus"
seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
rm -rf "$seeds" "$corpus"
mkdir -p "$build/fuzz-artifacts"
for h in "${harnesses[@]}"; do mkdir -p "$seeds/$h" "$corpus/$h" "$kept/$h"; done
# Seeds: the first lines of the fixtures keep every seed small.
for f in "$fx"/data/breast_cancer.train "$fx"/data/heart_scale "$fx"/kernel/heart40.svm "$fx"/model/linear2.svm; do
  head -n 20 "$f" >"$seeds/sparse/$(basename "$f")"
done
head -n 20 "$fx/data/breast_cancer.dense.train" >"$seeds/dense/bcd"
head -n 20 "$fx/data/breast_cancer.torch.train" >"$seeds/torch/bct"
cp "$fx"/model/linear2.model "$seeds/model/"
for f in "$fx"/golden/*.txt; do
  # Model files recorded in the transcripts.
  out="$seeds/model/$(basename "$f" .txt)"
  awk '/^\[file .*\.model\]$/{on=1;next} /^\[end /{on=0} on && n < 60 {print; n++}' "$f" >"$out"
  [ -s "$out" ] || rm -f "$out"
done
printf '3 2\n1\n-1\n1\n\0' >"$seeds/binary/seed"
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("6d",1,2,3,4,5,6))' >>"$seeds/binary/seed"
printf 'ITER_LIMIT 50\nCONV_TOL 1e-6\nWS_BALANCE_XZ 2\n' >"$seeds/optfile/seed"

# Reports a figure of libFuzzer's final statistics.
stat() { grep -E "stat::$1:" "$2" | awk '{print $2}'; }

status=0
for h in "${harnesses[@]}"; do
  log="$build/fuzz-$h.log"
  # New inputs go to the first directory; the others are only read.
  if ! ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_$h" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/fuzz-artifacts/$h-" -print_final_stats=1 \
    "$corpus/$h" "$kept/$h" "$seeds/$h" 2>"$log"; then
    echo "fuzz: fuzz_$h found a fault; see $log and $build/fuzz-artifacts/"
    tail -n 40 "$log"
    status=1
    continue
  fi
  runs=$(stat number_of_executed_units "$log")
  rate=$(stat average_exec_per_sec "$log")
  echo "fuzz: fuzz_$h ${seconds}s: $runs inputs ($rate a second), $(stat new_units_added "$log") new," \
    "$(ls "$kept/$h" | wc -l) kept"
  # A slow harness finds little in the time given: worth a look, not a failure.
  [ "${rate:-0}" -ge 200 ] || echo "fuzz: fuzz_$h runs fewer than 200 inputs a second"
  if [ "$keep" = 1 ] && [ -n "$(ls "$corpus/$h")" ]; then
    ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_$h" -merge=1 -use_counters=0 -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
      "$kept/$h" "$corpus/$h" "$seeds/$h" 2>>"$log" >/dev/null
    echo "fuzz: fuzz_$h: $(ls "$kept/$h" | wc -l) inputs kept in tests/fuzz/corpus/$h"
  fi
done
exit $status
