"""Regression data for the regression benchmark: n points of 10 features in
[0, 1] and a target

    y = 10 sin(pi x1 x2) + 20 (x3 - 0.5)^2 + 10 x4 + 5 x5 + e,  e ~ N(0, 1),

where x6 .. x10 carry nothing (a standard nonlinear regression benchmark:
an interaction, a curve, two linear terms, noise of standard deviation 1 on a
target of standard deviation about 5, and five irrelevant features). The
best possible mean squared error is the noise's, 1. Fixed seed.

    python3 bench/svr_gen.py n out.train out.test [test fraction]

The first (test fraction) of the points go to out.test, the rest to
out.train, both in LibSVM format; with an out name ending in .npz the two
halves go to one numpy file (x_train, y_train, x_test, y_test) instead.
"""
import sys

import numpy as np

n = int(sys.argv[1])
out_train, out_test = sys.argv[2], sys.argv[3]
test_fraction = float(sys.argv[4]) if len(sys.argv) > 4 else 0.2
rng = np.random.default_rng(20261215)
x = rng.random((n, 10))
y = (10 * np.sin(np.pi * x[:, 0] * x[:, 1]) + 20 * (x[:, 2] - 0.5) ** 2 + 10 * x[:, 3] + 5 * x[:, 4]
     + rng.standard_normal(n))
n_test = int(n * test_fraction)


def write(path, xs, ys):
    with open(path, "w") as f:
        for row, target in zip(xs, ys):
            f.write("%.6g " % target + " ".join("%d:%.6g" % (j + 1, v) for j, v in enumerate(row)) + "\n")


if out_train.endswith(".npz"):
    np.savez(out_train, x_train=x[n_test:], y_train=y[n_test:], x_test=x[:n_test], y_test=y[:n_test])
else:
    write(out_test, x[:n_test], y[:n_test])
    write(out_train, x[n_test:], y[n_test:])
