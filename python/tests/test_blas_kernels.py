"""The module's report of the BLAS's kernel family, and its warning when the
BLAS runs kernels older than the processor offers. Each case runs in a fresh
interpreter: the BLAS chooses its kernels when it is loaded."""

import json
import os
import subprocess
import sys

SCRIPT = r"""
import json, warnings
import numpy as np
import svmtarn
x = np.random.default_rng(0).standard_normal((60, 3)); y = np.where(x[:, 0] > 0, 1, -1)
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    svmtarn.SVC(kernel="linear").fit(x, y)
    svmtarn.SVR(kernel="linear").fit(x, x[:, 0])
slow = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning) and "kernels" in str(w.message)]
print(json.dumps({"kernels": svmtarn.blas_kernels(), "warnings": slow}))
"""


def run(coretype):
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    if coretype is not None:
        env["OPENBLAS_CORETYPE"] = coretype
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_a_fallback_left_to_the_blas_is_reported_once_and_a_chosen_one_never():
    left = run(None)
    in_use, better = left["kernels"]
    assert in_use
    # One warning for the process at most, naming the better family, and
    # only when there is one.
    if better is None:
        assert left["warnings"] == []
    else:
        assert len(left["warnings"]) == 1 and f"OPENBLAS_CORETYPE={better}" in left["warnings"][0]

    chosen = run("Prescott")
    assert chosen["kernels"][0] == "Prescott"
    assert chosen["warnings"] == []  # the user's choice stands
