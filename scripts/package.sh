#!/usr/bin/env bash
# Builds svmtarn without its tests and makes a Debian package of it with cpack.
#   bash scripts/package.sh [build dir, default build-pkg] [extra cmake args...]
# (for example -DSVMTARN_MPI=ON for the package svmtarn-mpi). Prints the .deb's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
# dpkg-shlibdeps finds the runtime packages of the linked libraries.
if ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq dpkg-dev
fi
dir="${1:-$root/build-pkg}"
shift || true
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSVMTARN_TESTS=OFF "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
