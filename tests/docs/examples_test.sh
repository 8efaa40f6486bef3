#!/usr/bin/env bash
# Runs every example command of the README and of the manual page on the
# bundled data (examples/) and checks that each block succeeds; checks that the
# manual page describes every option of the usage text and renders cleanly.
#   examples_test.sh <svmtarn binary> <source root>
# README examples: an indented code block right after a line "<!-- example -->"
# (indented too inside a list item).
# Manual page examples: the .EX/.EE blocks of its EXAMPLES section.
set -uo pipefail
bin="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
root="$2"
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
