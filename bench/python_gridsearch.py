"""A 45-fit grid search through svmtarn.SVC against sklearn.svm.SVC.

GridSearchCV over C in (0.1, 1, 10) and gamma in (0.5, 1, 2) / n_features on
standardised breast cancer and digits (both bundled with scikit-learn): 9
settings times 5 folds. Each estimator's search runs ROUNDS times, the two
alternating, and the medians are compared; one thread each (n_jobs=1), so
the figure is the fixed cost of small fits, not parallel speed. With
PROFILE=1 the svmtarn search also runs once under cProfile and the
functions with the most cumulative time are printed.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_gridsearch.py
"""

import os
import statistics
import time

import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC as SkSVC

import svmtarn

ROUNDS = int(os.environ.get("ROUNDS", "3"))


def search(estimator, X, y):
    m = X.shape[1]
    grid = {
        "svc__C": [0.1, 1.0, 10.0],
        "svc__gamma": [0.5 / m, 1.0 / m, 2.0 / m],
    }
    pipe = make_pipeline(StandardScaler(), estimator)
    gs = GridSearchCV(pipe, grid, cv=5, n_jobs=1)
    start = time.perf_counter()
    gs.fit(X, y)
    return time.perf_counter() - start, gs.best_score_


def main():
    sets = {
        "breast_cancer": load_breast_cancer(return_X_y=True),
        "digits": load_digits(return_X_y=True),
    }
    print(f"{'data':15s} {'svmtarn s':>10s} {'sklearn s':>10s} {'ratio':>6s} {'svmtarn acc':>12s} {'sklearn acc':>12s}")
    for name, (X, y) in sets.items():
        X = np.ascontiguousarray(X, dtype=np.float64)
        ours, theirs = [], []
        for _ in range(ROUNDS):
            t, acc_ours = search(svmtarn.SVC(n_jobs=1), X, y)
            ours.append(t)
            t, acc_theirs = search(SkSVC(), X, y)
            theirs.append(t)
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"{name:15s} {a:10.3f} {b:10.3f} {a / b:6.2f} {acc_ours:12.4f} {acc_theirs:12.4f}")
        if os.environ.get("PROFILE") == "1":
            import cProfile
            import pstats

            prof = cProfile.Profile()
            prof.enable()
            search(svmtarn.SVC(n_jobs=1), X, y)
            prof.disable()
            pstats.Stats(prof).sort_stats("cumulative").print_stats(15)


if __name__ == "__main__":
    main()
