#!/usr/bin/env python3
"""Clustered, image-like two-class data for bench/basis_bench.sh.

    python3 basis_data.py OUT_PREFIX N_TRAIN N_TEST FEATURES SEED

Points lie near a few dozen clusters of very different sizes in a latent
space of 16 dimensions, mapped to FEATURES pixel-like values in [0, 1] by a
smooth random map (a sigmoid of a random linear map), plus pixel noise and a
few percent of scattered outliers. Each cluster carries a class, with its
label flipped for 3% of its points. Writes OUT_PREFIX.train and OUT_PREFIX.test
as dense SVMlight text (labels -1/+1) and OUT_PREFIX.npz with the same arrays.
"""
import sys

import numpy as np


def main():
    prefix, n_train, n_test, m, seed = sys.argv[1], *map(int, sys.argv[2:6])
    rng = np.random.default_rng(seed)
    latent, clusters = 16, 48
    centres = rng.normal(0.0, 1.0, (clusters, latent))
    # Cluster sizes spread over two orders of magnitude.
    weights = rng.pareto(1.2, clusters) + 0.05
    weights /= weights.sum()
    classes = np.where(rng.random(clusters) < 0.5, -1.0, 1.0)
    mix = rng.normal(0.0, 1.0 / np.sqrt(latent), (latent, m)) * 3.0
    n = n_train + n_test
    which = rng.choice(clusters, size=n, p=weights)
    z = centres[which] + rng.normal(0.0, 0.35, (n, latent))
    outliers = rng.random(n) < 0.03
    z[outliers] = rng.normal(0.0, 2.5, (outliers.sum(), latent))
    x = 1.0 / (1.0 + np.exp(-(z @ mix)))
    x += rng.normal(0.0, 0.05, x.shape)
    # Four decimals, as the text files hold them.
    x = np.round(np.clip(x, 0.0, 1.0), 4)
    y = classes[which].copy()
    flip = rng.random(n) < 0.03
    y[flip] = -y[flip]
    # Outliers take the class of the nearest centre's side of a random plane.
    plane = rng.normal(0.0, 1.0, latent)
    y[outliers] = np.where(z[outliers] @ plane > 0.0, 1.0, -1.0)
    np.savez(prefix + ".npz", x_train=x[:n_train], y_train=y[:n_train], x_test=x[n_train:], y_test=y[n_train:])
    for name, lo, hi in (("train", 0, n_train), ("test", n_train, n)):
        with open(f"{prefix}.{name}", "w") as out:
            for i in range(lo, hi):
                feats = " ".join(f"{j + 1}:{v:.4f}" for j, v in enumerate(x[i]))
                out.write(f"{int(y[i])} {feats}\n")


if __name__ == "__main__":
    main()
