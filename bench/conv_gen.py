#!/usr/bin/env python3
"""Generator of badly conditioned tabular data (not a test).

    python3 bench/conv_gen.py POINTS FEATURES SEED OUT [--outliers K] [--plain|--raw]

Writes an SVMlight file of POINTS points whose FEATURES columns behave like
the columns of a price table: every column is a noisy positive function of
one heavy-tailed latent size (so the columns are strongly correlated), and
each column has K extreme outliers (default 3) tens to hundreds of times the
typical value. Every column is then min-max scaled to [0, 1], which squeezes
most values into a small sub-range near 0. The label is +1 when a noisy
linear score of the unscaled columns is above its median, else -1.

With --raw the columns keep their own scales (no min-max scaling): price-like
columns from about 0.01 to 100,000 times their latent size, with a quarter of
the noise (more strongly correlated), and labels without noise (nearly
separable), so the linear kernel's system is badly scaled as well as badly
conditioned and large C drives many points to their bounds.

With --plain it writes a well-conditioned set instead: independent standard
normal columns, the class means 0.5 apart in every column, no outliers, no
scaling.

Only the standard library is used; the output depends only on the arguments.
"""
import math
import random
import sys


def main():
    args = sys.argv[1:]
    outliers = 3
    plain = "--plain" in args
    if plain:
        args.remove("--plain")
    raw = "--raw" in args
    if raw:
        args.remove("--raw")
    if "--outliers" in args:
        k = args.index("--outliers")
        outliers = int(args[k + 1])
        del args[k : k + 2]
    if len(args) != 4:
        sys.exit(__doc__)
    n, d, seed, out = int(args[0]), int(args[1]), int(args[2]), args[3]
    rng = random.Random(seed)
    if plain:
        with open(out, "w") as f:
            for i in range(n):
                y = 1 if i % 2 == 0 else -1
                feats = " ".join(
                    "%d:%.6g" % (j + 1, rng.gauss(0.25 * y, 1.0)) for j in range(d)
                )
                f.write(("+1 " if y > 0 else "-1 ") + feats + "\n")
        return

    # Column j = a_j * size^p_j * (1 + noise): positive, correlated, skewed.
    power = [1.0 + 0.5 * (j % 3) for j in range(d)]
    # --raw: scales over seven decades and less noise (closer columns).
    lo_e, hi_e = (-2.0, 5.0) if raw else (-1.0, 3.0)
    n0, n1 = (0.005, 0.02) if raw else (0.02, 0.08)
    scale = [10.0 ** rng.uniform(lo_e, hi_e) for _ in range(d)]
    noise = [n0 + n1 * rng.random() for _ in range(d)]
    cols = [[0.0] * n for _ in range(d)]
    score = [0.0] * n
    weights = [rng.uniform(-1, 1) for _ in range(d)]
    for i in range(n):
        size = math.exp(rng.gauss(0.0, 0.5))
        for j in range(d):
            v = scale[j] * size ** power[j] * (1.0 + noise[j] * rng.gauss(0.0, 1.0))
            cols[j][i] = v
    for j in range(d):
        for _ in range(outliers):
            i = rng.randrange(n)
            cols[j][i] *= 10.0 ** rng.uniform(1.5, 2.5)
    # Label from standardised columns (outliers clipped), with label noise.
    for j in range(d):
        srt = sorted(cols[j])
        med = srt[n // 2]
        iqr = srt[(3 * n) // 4] - srt[n // 4] or 1.0
        for i in range(n):
            z = (cols[j][i] - med) / iqr
            score[i] += weights[j] * max(-3.0, min(3.0, z))
    for i in range(n):
        score[i] += (0.0 if raw else 0.3) * rng.gauss(0.0, 1.0)
    cut = sorted(score)[n // 2]

    lo = [min(c) for c in cols]
    hi = [max(c) for c in cols]
    if raw:
        lo = [0.0] * d
        hi = [1.0] * d
    with open(out, "w") as f:
        for i in range(n):
            label = "+1" if score[i] > cut else "-1"
            feats = " ".join(
                "%d:%.6g" % (j + 1, (cols[j][i] - lo[j]) / (hi[j] - lo[j]))
                for j in range(d)
            )
            f.write(label + " " + feats + "\n")


if __name__ == "__main__":
    main()
