#!/usr/bin/env bash
# Installs the build to a temporary prefix, builds tests/package/consumer
# against that prefix alone (find_package(svmtarn)) and runs it in a scratch
# directory on copies of the training fixtures, with the installed program to
# compare with.
#   consumer_test.sh <build dir> <source root> <C++ compiler>
set -euo pipefail
build="$1"
root="$2"
compiler="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

step() {
  local name="$1"
  shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    echo "FAIL: $name: $*"
    tail -n 40 "$work/$name.log"
    exit 1
  fi
}

step install cmake --install "$build" --prefix "$prefix"
step configure cmake -S "$root/tests/package/consumer" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix"
# The package found is the one just installed.
found=$(sed -n 's/^svmtarn_DIR:PATH=//p' "$work/build/CMakeCache.txt")
if [ "$found" != "$prefix/lib/cmake/svmtarn" ]; then
  echo "FAIL: the consumer found the package in '$found', not in $prefix"
  exit 1
fi
step build cmake --build "$work/build"

run="$work/run"
mkdir -p "$run"
cp "$root/tests/fixtures/train/heart_scale" "$root/tests/fixtures/train/iris.txt" "$run/"
cd "$run"
"$work/build/consumer" "$prefix/bin/svmtarn"
