#!/usr/bin/env bash
# Multi-class training: one run that shares one kernel basis and one feature
# matrix across the k one-versus-rest problems, against k separate binary
# runs (each computing its own basis); and the test accuracy next to LIBSVM
# and LIBLINEAR on the same files.
#
#   bash bench/multiclass_bench.sh [build dir]     (default: build)
#
# Data: a synthetic mixture of K Gaussian classes (two clusters per class) in
# M features, N training and NT test points (environment: K, M, N, NT, G, C,
# R for the rank bound -m). Nothing here is a test; the figures are printed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
svmtarn=$build/svmtarn
K=${K:-5} M=${M:-10} N=${N:-20000} NT=${NT:-5000} G=${G:-0.1} C=${C:-1} R=${R:-255}

# Peer tools (Debian packages), installed when missing.
if ! command -v svm-train >/dev/null || ! command -v liblinear-train >/dev/null; then
  apt-get install -y libsvm-tools liblinear-tools >/dev/null
fi
[ -x "$svmtarn" ] || { echo "build svmtarn first (cmake --build $build --target svmtarn)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$K" "$M" "$N" "$NT" <<'EOF'
import random, sys
k, m, n, nt = map(int, sys.argv[1:])
rnd = random.Random(7)
centres = [[[rnd.uniform(-2, 2) for _ in range(m)] for _ in range(2)] for _ in range(k)]
def write(name, count):
    with open(name, "w") as f:
        for i in range(count):
            c = i % k
            mu = centres[c][rnd.randrange(2)]
            x = [rnd.gauss(v, 1.0) for v in mu]
            f.write("%d %s\n" % (c + 1, " ".join("%d:%.6g" % (j + 1, v) for j, v in enumerate(x))))
write("train.txt", n)
write("test.txt", nt)
EOF

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >"$work/last.log" 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
field() { grep -o "$1[^	]*" "$work/last.log" | tail -1 | sed "s/$1//"; }

echo "data: $K classes (2 Gaussian clusters each), $M features, $N training and $NT test points"
echo "svmtarn: RBF gamma $G, C $C, rank at most $R"

t_multi=$(seconds "$svmtarn" -sl -t 2 -g "$G" -c "$C" -m "$R" -o multi.model train.txt)
basis=$(field "Setting basis: ")
reading=$(field "Reading data: ")
training=$(field "Training: ")
"$svmtarn" -sl -test -o multi.model test.txt >"$work/last.log"
acc_tarn=$(grep "^Accuracy:" "$work/last.log" | awk '{print $2}')

t_sep=0
sep_basis=0
for c in $(seq 1 "$K"); do
  awk -v c="$c" '{ $1 = ($1 == c) ? "+1" : "-1"; print }' train.txt >"bin$c.txt"
  t=$(seconds "$svmtarn" -sl -t 2 -g "$G" -c "$C" -m "$R" -o "bin$c.model" "bin$c.txt")
  t_sep=$(echo "$t_sep + $t" | bc)
  sep_basis=$(echo "$sep_basis + $(field "Setting basis: ")" | bc)
done

t_svm=$(seconds svm-train -q -g "$G" -c "$C" train.txt libsvm.model)
svm-predict test.txt libsvm.model libsvm.out >"$work/last.log"
acc_svm=$(grep -o "Accuracy = [0-9.]*%" "$work/last.log" | sed 's/Accuracy = //')

t_lin=$(seconds liblinear-train -q -c "$C" train.txt liblinear.model)
liblinear-predict test.txt liblinear.model liblinear.out >"$work/last.log"
acc_lin=$(grep -o "Accuracy = [0-9.]*%" "$work/last.log" | sed 's/Accuracy = //')

printf '\nsvmtarn, one run of %d classes: %.2f s (basis %.2f s, feature matrix %.2f s, %d solves %.2f s)\n' \
  "$K" "$t_multi" "$basis" "$reading" "$K" "$training"
printf 'svmtarn, %d separate binary runs: %.2f s (of which %d bases %.2f s)\n' "$K" "$t_sep" "$K" "$sep_basis"
printf 'shared basis saves %.2f s (%.0f%%)\n' "$(echo "$t_sep - $t_multi" | bc)" \
  "$(echo "100 * ($t_sep - $t_multi) / $t_sep" | bc -l)"
printf '\ntest accuracy: svmtarn %s, LIBSVM (RBF, same gamma and C, %.2f s) %s, LIBLINEAR (linear, %.2f s) %s\n' \
  "$acc_tarn" "$t_svm" "$acc_svm" "$t_lin" "$acc_lin"
