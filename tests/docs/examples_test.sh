#!/usr/bin/env bash
# Runs every example command of the README and of the manual page on the
# bundled data (examples/) and checks that each block succeeds; checks that the
# manual page describes every option of the usage text and renders cleanly.
#   examples_test.sh <svmtarn binary> <source root> [<build dir> <C++ compiler>]
# README examples: an indented code block right after a line "<!-- example -->"
# (indented too inside a list item).
# The README's C++ example: the block after "<!-- example file: PATH -->" is
# the file PATH, and the commands after "<!-- example cpp -->" run in a folder
# holding those files and a link `build` to the build dir (given as the third
# argument; without it the C++ example is skipped).
# Manual page examples: the .EX/.EE blocks of its EXAMPLES section.
set -uo pipefail
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$2"
build="${3:-}"
compiler="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$bin" "$work/bin/svmtarn"
export PATH="$work/bin:$PATH" OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
failures=0

blocks="$work/blocks"
mkdir -p "$blocks"
# README: the indented block after each marker, indentation removed.
awk -v dir="$blocks" '
  /^ *<!-- example -->$/ { n++; want = 1; inblock = 0; next }
  want && /^    / { inblock = 1; sub(/^    /, ""); print > (dir "/readme-" sprintf("%02d", n)); next }
  want && inblock && /^$/ { print "" > (dir "/readme-" sprintf("%02d", n)); next }
  want && inblock { want = 0; inblock = 0 }
' "$root/README.md"
# README's C++ example: its files go into run-cpp, its commands into cpp-NN.
cpp="$work/run-cpp"
mkdir -p "$cpp"
awk -v dir="$blocks" -v files="$cpp" '
  /^ *<!-- example file: [^ ]+ -->$/ {
    path = $0; sub(/^ *<!-- example file: /, "", path); sub(/ -->$/, "", path)
    target = files "/" path; d = target; sub(/\/[^\/]*$/, "", d)
    system("mkdir -p \"" d "\""); want = 1; inblock = 0; next
  }
  /^ *<!-- example cpp -->$/ { n++; target = dir "/cpp-" sprintf("%02d", n); want = 1; inblock = 0; next }
  want && /^    / { inblock = 1; sub(/^    /, ""); print > target; next }
  want && inblock && /^$/ { print "" > target; next }
  want && inblock { want = 0; inblock = 0 }
' "$root/README.md"
# Manual page: .EX ... .EE inside .SH EXAMPLES.
awk -v dir="$blocks" '
  /^\.SH / { ex = ($2 == "EXAMPLES") }
  ex && /^\.EX$/ { n++; on = 1; next }
  ex && /^\.EE$/ { on = 0; next }
  on { gsub(/\\-/, "-"); print > (dir "/man-" sprintf("%02d", n)) }
' "$root/doc/svmtarn.1"

count=$(ls "$blocks" | wc -l)
if [ "$count" -lt 3 ]; then
  echo "FAIL: only $count example blocks found in README.md and doc/svmtarn.1"
  exit 1
fi
# Each document's blocks run in order in one copy of the example data, so a
# test example may use the model of the training example before it.
for doc in readme man; do
  run="$work/run-$doc"
  mkdir -p "$run"
  cp "$root"/examples/* "$run/"
  for b in "$blocks/$doc"-*; do
    [ -e "$b" ] || continue
    if ! (cd "$run" && bash -euo pipefail "$b" >"$b.out" 2>&1); then
      echo "FAIL: example $(basename "$b") failed:"
      sed 's/^/    /' "$b"
      echo "  output:"
      tail -n 20 "$b.out" | sed 's/^/    /'
      failures=$((failures + 1))
    else
      echo "ok: example $(basename "$b") ($(grep -c . "$b") lines)"
    fi
  done
done

# The C++ example builds against the build installed by its own commands.
cppblocks=$(ls "$blocks" | grep -c '^cpp-' || true)
if [ -z "$build" ]; then
  echo "skipped: the C++ example (no build dir given)"
elif [ "$cppblocks" -eq 0 ] || [ -z "$(ls -A "$cpp")" ]; then
  echo "FAIL: README.md has no C++ example (files and an \"example cpp\" block)"
  failures=$((failures + 1))
else
  sources=$(cd "$cpp" && find . -type f | sort | tr '\n' ' ')
  ln -s "$(cd "$build" && pwd)" "$cpp/build"
  for b in "$blocks"/cpp-??; do
    if ! (cd "$cpp" && CXX="${compiler:-c++}" bash -euo pipefail "$b" >"$b.out" 2>&1); then
      echo "FAIL: example $(basename "$b") failed:"
      sed 's/^/    /' "$b"
      echo "  output:"
      tail -n 20 "$b.out" | sed 's/^/    /'
      failures=$((failures + 1))
    else
      echo "ok: example $(basename "$b") ($(grep -c . "$b") lines) on $sources"
    fi
  done
fi

# Every option of the usage text has an entry in the manual page.
for opt in $("$bin" -? | awk '$1 ~ /^-/ { print $1 }'); do
  esc="${opt//-/\\\\-}"
  esc="${esc//\?/\\?}"
  if ! grep -Eq "^\.BI? ${esc}( |$)" "$root/doc/svmtarn.1"; then
    echo "FAIL: option $opt of the usage text is not in doc/svmtarn.1"
    failures=$((failures + 1))
  fi
done
# The page renders without warnings.
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww -z "$root/doc/svmtarn.1" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about doc/svmtarn.1:"
    echo "$warnings"
    failures=$((failures + 1))
  fi
fi
[ "$failures" -eq 0 ] && echo "all $count example blocks ran"
exit $((failures > 0))
