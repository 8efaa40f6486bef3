#!/usr/bin/env bash
# Builds svmtarn and runs it on the bundled example data set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" -DSVMTARN_TESTS=OFF
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/examples/heart_scale" "$work/"
cd "$work"
"$root/build/svmtarn" -sl -convert heart_scale
ls -l heart_scale.lab heart_scale.dat
