#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian, as root).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
# OpenMP runtime of g++ (the threads of the per-point work).
dpkg -s libgomp1 >/dev/null 2>&1 || need+=(libgomp1)
command -v make >/dev/null 2>&1 || need+=(make)
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
command -v clang++ >/dev/null 2>&1 || need+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || dpkg -s libclang-rt-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
dpkg -s libopenblas-dev >/dev/null 2>&1 || need+=(libopenblas-dev)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
# The test that counts the opens of a training run's data files.
command -v strace >/dev/null 2>&1 || need+=(strace)
# Training over several processes (-DSVMTARN_MPI=ON): Debian's OpenMPI.
dpkg -s libopenmpi-dev >/dev/null 2>&1 || need+=(libopenmpi-dev)
dpkg -s openmpi-bin >/dev/null 2>&1 || need+=(openmpi-bin)
# The Python module (python/): Debian's python3 with pybind11, NumPy, SciPy,
# scikit-learn, pytest and pandas (scikit-learn's checks of DataFrame and Series input).
for p in python3-dev pybind11-dev python3-pybind11 python3-numpy python3-scipy python3-sklearn python3-pytest python3-pandas; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
