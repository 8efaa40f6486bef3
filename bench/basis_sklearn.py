#!/usr/bin/env python3
"""The low-rank pipeline of bench/basis_bench.sh: Nystroem(n_components=r) on
uniformly sampled landmarks, then LinearSVC(loss="hinge").

    python3 basis_sklearn.py DATA.npz RANK GAMMA C SEED

Prints one line: fit seconds and test accuracy.
"""
import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.kernel_approximation import Nystroem
from sklearn.pipeline import make_pipeline
from sklearn.svm import LinearSVC


def main():
    path, rank, gamma, c, seed = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    d = np.load(path)
    model = make_pipeline(
        Nystroem(kernel="rbf", gamma=gamma, n_components=rank, random_state=seed),
        LinearSVC(loss="hinge", C=c, max_iter=10000, random_state=seed),
    )
    warnings.simplefilter("ignore", ConvergenceWarning)
    t0 = time.perf_counter()
    model.fit(d["x_train"], d["y_train"])
    seconds = time.perf_counter() - t0
    accuracy = model.score(d["x_test"], d["y_test"])
    print(f"fit {seconds:.3f} accuracy {accuracy:.4f}")


if __name__ == "__main__":
    main()
