#!/usr/bin/env python3
"""scikit-learn's regressors for bench/svr_bench.sh: the exact kernel SVR
(RBF) or the low-rank pipeline Nystroem(n_components=r) + LinearSVR
(epsilon-insensitive loss).

    python3 svr_sklearn.py svr|nystroem DATA.npz RANK GAMMA C EPSILON

Prints one line: fit seconds and test mean squared error.
"""
import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.kernel_approximation import Nystroem
from sklearn.pipeline import make_pipeline
from sklearn.svm import SVR, LinearSVR


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rank, gamma, c, epsilon = int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
    d = np.load(path)
    if kind == "svr":
        model = SVR(kernel="rbf", gamma=gamma, C=c, epsilon=epsilon, cache_size=1000)
    else:
        model = make_pipeline(
            Nystroem(kernel="rbf", gamma=gamma, n_components=rank, random_state=1),
            LinearSVR(C=c, epsilon=epsilon, max_iter=10000, random_state=1),
        )
    warnings.simplefilter("ignore", ConvergenceWarning)
    t0 = time.perf_counter()
    model.fit(d["x_train"], d["y_train"])
    seconds = time.perf_counter() - t0
    mse = float(np.mean((model.predict(d["x_test"]) - d["y_test"]) ** 2))
    print(f"fit {seconds:.3f} mse {mse:.4f}")


if __name__ == "__main__":
    main()
