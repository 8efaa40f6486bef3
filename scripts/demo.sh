#!/usr/bin/env bash
# Builds svmtarn and runs it on the bundled example data set: converts the
# SVMlight file to the binary pair, trains a linear and an RBF model and tests
# each on the data, showing the objective values and the accuracy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" -DSVMTARN_TESTS=OFF
svmtarn="$root/build/svmtarn"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/examples/heart_scale" "$work/"
cd "$work"

echo "== Convert examples/heart_scale (SVMlight) to the binary pair"
"$svmtarn" -sl -convert heart_scale >convert.log
ls -l heart_scale.lab heart_scale.dat

for kernel in 0 2; do
  model="heart_scale.t$kernel.model"
  echo
  echo "== Train kernel $kernel (0 linear, 2 RBF) on the binary pair -> $model"
  "$svmtarn" -t "$kernel" -o "$model" heart_scale >train.log
  grep -E '^(Opt Sol|Primal obj|Timings)' train.log
  echo "== Test $model on heart_scale"
  "$svmtarn" -test -o "$model" heart_scale >test.log
  grep -E '^(Number|Accuracy|Recalculated)' test.log
done
