"""Memory and time of svmtarn.SVC.predict on many points.

Trains an RBF model of rank 255 on 2,000 points of 20 features, then predicts
1,000,000 points (the module predicts in chunks of 20,000 points) and prints
the growth of the process's peak resident memory during predict beyond the
output array, the time, and whether the result equals a one-chunk prediction
of the first 100,000 points.

    PYTHONPATH=<build>/python python3 bench/python_predict.py [n]
"""

import resource
import sys
import time

import numpy as np

import svmtarn


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = np.random.default_rng(0)
    Xtr = rng.normal(size=(2000, 20))
    ytr = (np.sin(Xtr[:, 0]) + Xtr[:, 1] ** 2 > 1).astype(int)
    est = svmtarn.SVC(rank=255).fit(Xtr, ytr)
    X = rng.normal(size=(n, 20))
    out = np.empty(n)  # the output's pages, touched before the measure
    out[:] = 0.0
    del out
    before = peak_mb()
    start = time.perf_counter()
    values = est.decision_function(X)
    seconds = time.perf_counter() - start
    grown = peak_mb() - before
    m = min(n, 100_000)
    whole = est._model().decision_values(X[:m], chunk_rows=m)
    print("predict %d x 20 at rank %d: %.1f s, peak memory +%.0f MB (output %.0f MB)"
          % (n, est.rank_, seconds, grown, values.nbytes / 2**20))
    print("largest difference from one chunk over the first %d points: %.3g" % (m, np.abs(values[:m] - whole).max()))


if __name__ == "__main__":
    main()
