"""How long a one-row svmtarn.SVC.predict takes while another thread fits.

A worker thread fits an RBF model on 20,000 points of 10 features; once its
solver is iterating (seen through the logger "svmtarn"), the main thread
predicts one point with a small model again and again and prints the
slowest and the median of those predictions, with the fit's time. Native
calls hold no common lock, so a prediction does not wait for the fit.

    PYTHONPATH=<build>/python python3 bench/python_threads.py
"""

import logging
import re
import threading
import time

import numpy as np

import svmtarn

ITERATION = re.compile(r"^\s*\d+\s+-?\d\.\d+e[+-]\d+\s")


class Iterating(logging.Handler):
    def __init__(self):
        super().__init__()
        self.event = threading.Event()

    def emit(self, record):
        if ITERATION.match(record.getMessage()):
            self.event.set()


def main():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(20000, 10))
    y = (X[:, 0] + rng.normal(size=20000) > 0).astype(int)
    small = svmtarn.SVC(kernel="linear").fit(X[:200], y[:200])
    handler = Iterating()
    log = logging.getLogger("svmtarn")
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    fit_seconds = []

    def fit():
        start = time.perf_counter()
        svmtarn.SVC(rank=255).fit(X, y)
        fit_seconds.append(time.perf_counter() - start)

    worker = threading.Thread(target=fit)
    worker.start()
    handler.event.wait()
    times = []
    while worker.is_alive():
        start = time.perf_counter()
        small.predict(X[:1])
        times.append(time.perf_counter() - start)
    worker.join()
    log.removeHandler(handler)
    times = np.array(times) * 1000.0
    print("fit of 20,000 x 10 at rank 255: %.1f s; %d one-row predictions meanwhile: median %.2f ms, slowest %.2f ms"
          % (fit_seconds[0], len(times), np.median(times), times.max()))


if __name__ == "__main__":
    main()
