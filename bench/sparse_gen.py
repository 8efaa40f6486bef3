"""Text-like sparse data for the sparse benchmark: n points (documents) over
m features (words), about k words a document, two classes.

Words follow a Zipf law (frequency 1 / rank: a few common words and a long
tail). Each class has its own word frequencies: a tenth of the words, spread
over the whole vocabulary, are typical of one class or the other (their
frequency is `tilt` = 6 times higher in it and as much lower in the other),
the rest are shared. A document draws four fifths of its words from its
class's frequencies and the rest from the shared background; 5 % of the
labels are flipped. A linear classifier reaches about 0.93 held-out
accuracy on 20,000 documents of 80 words over 100,000 (the flips cap it at
0.95), as on real topic or sentiment data. Values are tf-idf (1 + log of
the count, times the log inverse frequency), each document normalised to
length 1, as a text classifier's input usually is. Fixed seed.

    python3 bench/sparse_gen.py n m k out.train out.test [test fraction]

The first (test fraction) of the points go to out.test, the rest to
out.train.
"""
import sys

import numpy as np

n, m, k = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
out_train, out_test = sys.argv[4], sys.argv[5]
test_fraction = float(sys.argv[6]) if len(sys.argv) > 6 else 0.2
rng = np.random.default_rng(20261214)
tilt = 6.0
from_class = 0.8
flip = 0.05

p = 1.0 / np.arange(1, m + 1)
p /= p.sum()
idf = np.log(1.0 + 1.0 / (p * m))
typical = rng.random(m) < 0.1
side = np.where(rng.random(m) < 0.5, 1.0, -1.0)
cdfs = {}
for y in (1, -1):
    q = p * np.where(typical, tilt ** (side * y), 1.0)
    cdfs[y] = np.cumsum(q / q.sum())
background = np.cumsum(p)
n_test = int(n * test_fraction)


def draw(cdf, count):
    return np.minimum(np.searchsorted(cdf, rng.random(count)), m - 1)


with open(out_train, "w") as ftr, open(out_test, "w") as fte:
    for i in range(n):
        y = 1 if rng.random() < 0.5 else -1
        own = rng.binomial(k, from_class)
        words = np.concatenate((draw(cdfs[y], own), draw(background, k - own)))
        idx, counts = np.unique(words, return_counts=True)
        v = (1.0 + np.log(counts)) * idf[idx]
        v /= np.linalg.norm(v)
        if rng.random() < flip:
            y = -y
        line = ("+1" if y > 0 else "-1") + " " + " ".join("%d:%.6g" % (j + 1, x) for j, x in zip(idx, v)) + "\n"
        (fte if i < n_test else ftr).write(line)
