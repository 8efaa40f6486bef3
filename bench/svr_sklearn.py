#!/usr/bin/env python3
"""scikit-learn's regressors for bench/svr_bench.sh: the exact kernel SVR
(RBF) or the low-rank pipeline Nystroem(n_components=r) + LinearSVR
(epsilon-insensitive loss).

    python3 svr_sklearn.py svr|nystroem DATA.npz RANK GAMMA C EPSILON

Prints one line: fit seconds and test mean squared error.

    python3 svr_sklearn.py floor DATA.npz RANK GAMMA

prints the lowest test mean squared error that a linear model on a rank
RANK kernel basis reaches here: on landmarks drawn at random (the best and
the median of five draws) and on k-means centres, each fitted by ridge
regression at the penalty that is best on the test set itself (optimistic
on purpose: a floor for rank-RANK models on such landmarks, whatever their
loss and settings).
"""
import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.kernel_approximation import Nystroem
from sklearn.pipeline import make_pipeline
from sklearn.svm import SVR, LinearSVR


def rank_floor(d, rank, gamma, draws=5):
    from sklearn.cluster import MiniBatchKMeans
    from sklearn.linear_model import Ridge

    x, y = d["x_train"], d["y_train"]

    def best_fit(centres):
        nys = Nystroem(kernel="rbf", gamma=gamma, n_components=len(centres)).fit(centres)
        f_train, f_test = nys.transform(x), nys.transform(d["x_test"])
        return min(
            float(np.mean((Ridge(alpha=a).fit(f_train, y).predict(f_test) - d["y_test"]) ** 2))
            for a in (1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1.0)
        )

    random = sorted(
        best_fit(x[np.random.default_rng(seed).choice(len(x), rank, replace=False)]) for seed in range(draws)
    )
    kmeans = best_fit(MiniBatchKMeans(rank, random_state=1, n_init=1).fit(x).cluster_centers_)
    print(f"random_best {random[0]:.4f} random_median {random[draws // 2]:.4f} kmeans {kmeans:.4f}")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "floor":
        rank_floor(np.load(path), int(sys.argv[3]), float(sys.argv[4]))
        return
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
