"""Tests of the Python module's regressor: scikit-learn's conventions, the
optimum against an independent solver, and models shared with the command line."""

import os
import pickle
import subprocess
import unittest

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.datasets import make_friedman1
from sklearn.metrics import r2_score
from sklearn.metrics.pairwise import polynomial_kernel, rbf_kernel
from sklearn.svm import SVR as LibsvmSVR
from sklearn.utils.estimator_checks import check_estimator

import svmtarn

BIN = os.environ.get("SVMTARN_BIN", "svmtarn")


def friedman(n=300, seed=0):
    return make_friedman1(n_samples=n, n_features=6, noise=1.0, random_state=seed)


def primal_objective(K, beta, b, y, C, epsilon, weights=None):
    """½ βᵀKβ + C Σ v_i max(0, |y_i − f_i| − ε) of f = Kβ + b: the objective
    of a model given by its dual coefficients β on the full kernel."""
    f = K @ beta + b
    loss = np.maximum(0.0, np.abs(y - f) - epsilon)
    v = np.ones_like(y) if weights is None else weights
    return 0.5 * beta @ K @ beta + C * (v * loss).sum()


def model_objective(est, X, y, C, epsilon):
    """The same objective for an svmtarn model at full rank: ½|w|² + C Σ loss
    of its own predictions (|w|² from the model's weights)."""
    w = est._model().w
    loss = np.maximum(0.0, np.abs(y - est.predict(X)) - epsilon)
    return 0.5 * w @ w + C * loss.sum()


@pytest.mark.parametrize(
    "kernel,gamma,C,epsilon",
    [("linear", 1.0, 0.1, 0.1), ("linear", 1.0, 10.0, 0.5), ("rbf", 0.2, 1.0, 0.1), ("rbf", 0.2, 100.0, 0.3),
     ("poly", 0.1, 10.0, 0.2)],
)
def test_full_rank_optimum_equals_an_independent_solvers(kernel, gamma, C, epsilon):
    X, y = friedman(120)
    ours = svmtarn.SVR(kernel=kernel, gamma=gamma, C=C, epsilon=epsilon, degree=2, rank=len(y), tol=1e-8,
                       max_iter=200).fit(X, y)
    assert ours.fit_status_ == 0
    ref = LibsvmSVR(kernel=kernel, gamma=gamma, C=C, epsilon=epsilon, degree=2, coef0=1.0, tol=1e-10).fit(X, y)
    if kernel == "rbf":
        K = rbf_kernel(X, X, gamma=gamma)
    elif kernel == "poly":
        K = polynomial_kernel(X, X, degree=2, gamma=gamma, coef0=1.0)
    else:
        K = X @ X.T
    beta = np.zeros(len(y))
    beta[ref.support_] = ref.dual_coef_[0]
    reference = primal_objective(K, beta, ref.intercept_[0], y, C, epsilon)
    mine = model_objective(ours, X, y, C, epsilon)
    assert mine == pytest.approx(reference, rel=1e-4)


def test_scikit_learn_conformance():
    failures = []
    for est, check in check_estimator(svmtarn.SVR(), generate_only=True):
        name = getattr(check, "func", check).__name__
        try:
            check(est)
        except unittest.SkipTest as e:
            failures.append("%s skipped: %s" % (name, e))
        except Exception as e:  # noqa: BLE001 - collect every failing check
            failures.append("%s: %s" % (name, e))
    assert not failures, "\n".join(failures)


def test_score_is_r2_and_sparse_input_gives_the_dense_model():
    X, y = friedman(400)
    dense = svmtarn.SVR(C=10.0, gamma=0.2, rank=100).fit(X[:300], y[:300])
    sparse = svmtarn.SVR(C=10.0, gamma=0.2, rank=100).fit(sp.csr_matrix(X[:300]), y[:300])
    pred = dense.predict(X[300:])
    np.testing.assert_allclose(sparse.predict(sp.csr_matrix(X[300:])), pred, rtol=1e-6, atol=1e-6)
    assert dense.score(X[300:], y[300:]) == pytest.approx(r2_score(y[300:], pred), rel=1e-12)
    assert dense.score(X[300:], y[300:]) > 0.6


def test_weight_two_is_a_point_counted_twice():
    X, y = friedman(80)
    weights = np.ones(len(y))
    weights[:10] = 2.0
    weighted = svmtarn.SVR(kernel="linear", C=1.0, tol=1e-8).fit(X, y, sample_weight=weights)
    doubled = svmtarn.SVR(kernel="linear", C=1.0, tol=1e-8).fit(np.vstack([X, X[:10]]), np.concatenate([y, y[:10]]))
    np.testing.assert_allclose(weighted.coef_, doubled.coef_, rtol=1e-4, atol=1e-5)
    np.testing.assert_allclose(weighted.intercept_, doubled.intercept_, rtol=1e-4, atol=1e-5)


def test_bad_parameters_are_refused():
    X, y = friedman(30)
    for params in ({"epsilon": -0.1}, {"epsilon": np.inf}, {"C": 0.0}, {"kernel": "sigmoid"}):
        with pytest.raises(ValueError):
            svmtarn.SVR(**params).fit(X, y)


def test_save_load_pickle_and_the_command_line_share_the_model(tmp_path):
    X, y = friedman(200)
    est = svmtarn.SVR(C=10.0, epsilon=0.2, gamma=0.3, rank=60).fit(X[:150], y[:150])
    path = tmp_path / "reg.model"
    est.save(path)
    loaded = svmtarn.load(path)
    assert isinstance(loaded, svmtarn.SVR)
    assert loaded.get_params() == est.get_params()
    np.testing.assert_array_equal(loaded.predict(X[150:]), est.predict(X[150:]))
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(est)).predict(X[150:]), est.predict(X[150:]))
    with pytest.raises(ValueError, match="regression model"):
        svmtarn.SVC.load(path)

    # The command line's test run predicts the same values from the saved file.
    test = tmp_path / "reg.test"
    with open(test, "w") as f:
        for row, target in zip(X[150:], y[150:]):
            f.write("%.17g %s\n" % (target, " ".join("%d:%.17g" % (j + 1, v) for j, v in enumerate(row))))
    done = subprocess.run([BIN, "-sl", "-test", "-o", str(path), "-to", str(tmp_path / "pred"), str(test)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    values = np.loadtxt(tmp_path / "pred")
    np.testing.assert_allclose(values, est.predict(X[150:]), rtol=1e-9, atol=1e-9)
    mse = float(np.mean((est.predict(X[150:]) - y[150:]) ** 2))
    line = [l for l in done.stdout.splitlines() if l.startswith("Mean squared error = ")]
    assert line and float(line[0].split("=")[1].split()[0]) == pytest.approx(mse, rel=1e-5)
