"""Text-like sparse data for the sparse benchmark: n points, m features,
k non-zeros a point drawn from a Zipf-like feature frequency (common words
and a long tail), tf-idf-like values normalised per point, labels from a
planted sparse linear model with 10 % of them flipped. Fixed seed.

    python3 bench/sparse_gen.py n m k out.train out.test [test fraction]
"""
import sys

import numpy as np

n, m, k = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
out_train, out_test = sys.argv[4], sys.argv[5]
test_fraction = float(sys.argv[6]) if len(sys.argv) > 6 else 0.2
rng = np.random.default_rng(20261214)
# Feature frequencies fall off as 1 / rank: a few common features, many rare.
p = 1.0 / np.arange(1, m + 1)
p /= p.sum()
cdf = np.cumsum(p)
w = rng.normal(size=m) * (rng.random(m) < 0.2)
n_test = int(n * test_fraction)
with open(out_train, "w") as ftr, open(out_test, "w") as fte:
    for i in range(n):
        idx = np.unique(np.minimum(np.searchsorted(cdf, rng.random(k)), m - 1))
        v = rng.random(idx.size) * np.log(1.0 + 1.0 / p[idx] / m)
        v /= np.linalg.norm(v)
        y = 1 if v @ w[idx] > 0 else -1
        if rng.random() < 0.1:
            y = -y
        line = ("+1" if y > 0 else "-1") + " " + " ".join("%d:%.6g" % (j + 1, x) for j, x in zip(idx, v)) + "\n"
        (fte if i < n_test else ftr).write(line)
