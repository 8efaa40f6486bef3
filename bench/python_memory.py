#!/usr/bin/env python3
"""One measurement of bench/python_memory.sh, in a process of its own.

    python_memory.py data  POINTS FEATURES        the data alone
    python_memory.py fit   POINTS FEATURES        svmtarn.SVC(kernel="linear").fit
    python_memory.py write POINTS FEATURES STEM   the data as the binary pair STEM.lab / STEM.dat

Prints "peak_kb <peak resident set of the process in KB>" and a few
"key value" lines more.

The data: two overlapping Gaussian classes, +1 centred at +0.5 and -1 at -0.5
in every feature, unit variance, about 60% of the points positive (as
bench/train_bench.cpp makes them), generated in blocks straight into the
array so that nothing but the points and the labels stays allocated.
"""
import resource
import sys
import time

import numpy as np

import svmtarn  # imported in every Python mode: the same interpreter baseline

BLOCK = 65536


def generate(points, features, seed=12345):
    rng = np.random.default_rng(seed)
    X = np.empty((points, features))
    y = np.empty(points)
    for lo in range(0, points, BLOCK):
        hi = min(points, lo + BLOCK)
        positive = rng.random(hi - lo) < 0.6
        y[lo:hi] = np.where(positive, 1.0, -1.0)
        rng.standard_normal(out=X[lo:hi])
        X[lo:hi] += np.where(positive, 0.5, -0.5)[:, None]
    return X, y


def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KB on Linux


def main():
    mode = sys.argv[1]
    points, features = int(sys.argv[2]), int(sys.argv[3])
    X, y = generate(points, features)
    if mode == "data":
        print("peak_kb", peak_kb())
    elif mode == "fit":
        t0 = time.perf_counter()
        est = svmtarn.SVC(kernel="linear").fit(X, y)
        seconds = time.perf_counter() - t0
        print("peak_kb", peak_kb())
        print("seconds %.1f" % seconds)
        print("iterations", " ".join(str(n) for n in est.n_iter_))
        print("fit_status", est.fit_status_)
    elif mode == "write":
        stem = sys.argv[4]
        with open(stem + ".lab", "w") as f:
            f.write("%d %d\n" % (points, features))
            f.write("".join("%d\n" % v for v in y.astype(int)))
        X.tofile(stem + ".dat")
        print("peak_kb", peak_kb())
    else:
        sys.exit("unknown mode %r" % mode)


if __name__ == "__main__":
    main()
