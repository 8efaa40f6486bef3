#!/usr/bin/env bash
# Builds the Python module svmtarn and installs it into Debian's python3
# (scripts/deps.sh installs the missing Debian packages first, as root).
# Usage: scripts/install-python.sh [target-folder]
#   target-folder defaults to the site-packages folder of /usr/bin/python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
build="$root/build-python"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_PYTHON=ON -DSVMTARN_TESTS=OFF \
  -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j "$(nproc)" --target svmtarn svmtarn_python
target="${1:-$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("platlib"))')}"
mkdir -p "$target"
rm -rf "$target/svmtarn"
cp -r "$build/python/svmtarn" "$target/svmtarn"
echo "Installed svmtarn into $target"
(cd / && PYTHONPATH="${1:+$target}" /usr/bin/python3 -c 'import svmtarn; print("import svmtarn: ok")')
