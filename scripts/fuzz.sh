#!/usr/bin/env bash
# Builds the libFuzzer harnesses of the readers (clang, AddressSanitizer) and
# runs each for a bounded time on a seed corpus made from the test fixtures.
#   bash scripts/fuzz.sh [seconds per harness, default 10] [build dir]
# Without clang++ the step is skipped (status 0). A crash leaves its input in
# the build dir's fuzz-artifacts/ and ends the script with status 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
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
corpus="$build/fuzz-corpus"
rm -rf "$corpus"
mkdir -p "$corpus"/{sparse,dense,torch,binary,model,optfile} "$build/fuzz-artifacts"
# Seeds: the first lines of the fixtures keep every seed small.
for f in "$fx"/data/breast_cancer.train "$fx"/data/heart_scale "$fx"/kernel/heart40.svm "$fx"/model/linear2.svm; do
  head -n 20 "$f" >"$corpus/sparse/$(basename "$f")"
done
head -n 20 "$fx/data/breast_cancer.dense.train" >"$corpus/dense/bcd"
head -n 20 "$fx/data/breast_cancer.torch.train" >"$corpus/torch/bct"
cp "$fx"/model/linear2.model "$corpus/model/"
for f in "$fx"/golden/*.txt; do
  # Model files recorded in the transcripts.
  awk '/^\[file .*\.model\]$/{on=1;next} /^\[end /{on=0} on && n < 60 {print; n++}' "$f" \
    >"$corpus/model/$(basename "$f" .txt)"
  [ -s "$corpus/model/$(basename "$f" .txt)" ] || rm -f "$corpus/model/$(basename "$f" .txt)"
done
printf '3 2\n1\n-1\n1\n\0' >"$corpus/binary/seed"
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("6d",1,2,3,4,5,6))' >>"$corpus/binary/seed"
printf 'ITER_LIMIT 50\nCONV_TOL 1e-6\nWS_BALANCE_XZ 2\n' >"$corpus/optfile/seed"

status=0
for h in "${harnesses[@]}"; do
  echo "fuzz: fuzz_$h for ${seconds}s"
  if ! (cd "$build/fuzz-artifacts" && ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/fuzz_$h" \
      -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$build/fuzz-artifacts/$h-" -print_final_stats=1 "$corpus/$h" 2>"$build/fuzz-$h.log"); then
    echo "fuzz: fuzz_$h found a fault; see $build/fuzz-$h.log and $build/fuzz-artifacts/"
    tail -n 40 "$build/fuzz-$h.log"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/fuzz-$h.log" | tr '\n' ' '
    echo
  fi
done
exit $status
