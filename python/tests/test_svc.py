"""Tests of the Python module against the command line and scikit-learn's conventions."""

import logging
import os
import signal
import subprocess
import threading
import unittest
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_breast_cancer, load_iris
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import GridSearchCV, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator

import svmtarn

BIN = os.environ.get("SVMTARN_BIN", "svmtarn")

# check_estimator checks that cannot pass, with the reason.
SKIPPED_CHECKS = {
    # sample_weight is refused with ValueError (the solver has one C per
    # class, not per point); these checks pass weights and expect a fit.
    "check_sample_weights_pandas_series": "sample_weight is not supported",
    "check_sample_weights_not_an_array": "sample_weight is not supported",
    "check_sample_weights_list": "sample_weight is not supported",
    "check_sample_weights_shape": "sample_weight is not supported",
    "check_sample_weights_not_overwritten": "sample_weight is not supported",
    "check_sample_weights_invariance": "sample_weight is not supported",
    "check_classifiers_one_label_sample_weights": "sample_weight is not supported",
}


def write_svmlight(path, X, y):
    with open(path, "w") as f:
        for row, label in zip(X, y):
            feats = " ".join("%d:%.17g" % (j + 1, v) for j, v in enumerate(row) if v != 0.0)
            f.write("%.17g %s\n" % (label, feats))


def run_cli(*args, cwd):
    done = subprocess.run([BIN, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def hinge_objective(est, X, y, C):
    """0.5 |w|^2 + C sum of hinge losses, from the model's weights and decision values (binary)."""
    model = est._model()
    w = model.w
    f = est.decision_function(X)
    s = np.where(y == est.classes_[1], 1.0, -1.0)
    return 0.5 * w @ w + C * np.maximum(0.0, 1.0 - s * f).sum()


def heart():
    X, y = load_breast_cancer(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    return X[:200], y[:200]


@pytest.mark.parametrize("kernel,t", [("linear", 0), ("rbf", 2), ("poly", 1)])
def test_fit_equals_command_line(tmp_path, kernel, t):
    X, y = heart()
    C, gamma = 2.0, 0.05
    est = svmtarn.SVC(kernel=kernel, C=C, gamma=gamma, rank=60).fit(X, y)

    path = tmp_path / "train.txt"
    write_svmlight(path, X, y)
    run_cli("-sl", "-t", str(t), "-c", str(C), "-g", str(gamma), "-m", "60", "-o", "cli.model", str(path), cwd=tmp_path)
    cli = svmtarn.load(tmp_path / "cli.model")

    assert list(cli.classes_) == list(est.classes_)
    assert cli.rank_ == est.rank_
    np.testing.assert_allclose(est._model().w, cli._model().w, rtol=1e-8, atol=1e-10)
    ours, theirs = hinge_objective(est, X, y, C), hinge_objective(cli, X, y, C)
    assert abs(ours - theirs) <= 1e-8 * abs(theirs)

    # The command line's own test run predicts the same labels.
    run_cli("-sl", "-test", "-o", "cli.model", "-tl", "labels.txt", str(path), cwd=tmp_path)
    cli_labels = np.loadtxt(tmp_path / "labels.txt")
    np.testing.assert_array_equal(est.predict(X), cli_labels)


def test_random_pivots_equal_the_command_line_and_repeat(tmp_path):
    X, y = heart()
    est = svmtarn.SVC(kernel="rbf", C=2.0, gamma=0.05, rank=40, pivot="random", random_state=7).fit(X, y)
    again = svmtarn.SVC(kernel="rbf", C=2.0, gamma=0.05, rank=40, pivot="random", random_state=7).fit(X, y)
    other = svmtarn.SVC(kernel="rbf", C=2.0, gamma=0.05, rank=40, pivot="random", random_state=8).fit(X, y)
    np.testing.assert_array_equal(est.decision_function(X), again.decision_function(X))
    assert not np.array_equal(est._model().w, other._model().w)

    path = tmp_path / "train.txt"
    write_svmlight(path, X, y)
    run_cli("-sl", "-t", "2", "-c", "2", "-g", "0.05", "-m", "40", "-piv", "1", "-seed", "7", "-o", "cli.model",
            str(path), cwd=tmp_path)
    cli = svmtarn.load(tmp_path / "cli.model")
    np.testing.assert_allclose(est._model().w, cli._model().w, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(est.decision_function(X), cli.decision_function(X), rtol=1e-8, atol=1e-10)

    with pytest.raises(ValueError, match="pivot"):
        svmtarn.SVC(pivot="best").fit(X, y)
    with pytest.raises(ValueError, match="random_state"):
        svmtarn.SVC(pivot="random", random_state=-1).fit(X, y)


def test_multiclass_equals_command_line(tmp_path):
    X, y = load_iris(return_X_y=True)
    labels = np.array([3, 7, 11])[y]  # any labels
    est = svmtarn.SVC(kernel="linear", C=1.0).fit(X, labels)
    assert list(est.classes_) == [3, 7, 11]
    assert est.coef_.shape == (3, 4) and est.intercept_.shape == (3,)
    assert len(est.n_iter_) == 3

    path = tmp_path / "iris.txt"
    write_svmlight(path, X, labels)
    run_cli("-sl", "-t", "0", "-c", "1", "-o", "cli.model", str(path), cwd=tmp_path)
    cli = svmtarn.load(tmp_path / "cli.model")
    np.testing.assert_allclose(est.coef_, cli.coef_, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(est.intercept_, cli.intercept_, rtol=1e-8, atol=1e-10)
    # One versus the rest: the label of the largest of the k scores, which are
    # b_c + w_c . x (computed here from the fitted attributes).
    scores = X @ est.coef_.T + est.intercept_
    np.testing.assert_allclose(est.decision_function(X), scores, rtol=1e-10, atol=1e-10)
    np.testing.assert_array_equal(est.predict(X), est.classes_[np.argmax(scores, axis=1)])
    assert est.score(X, labels) > 0.9


def test_string_labels_and_linear_attributes():
    X, y = heart()
    names = np.where(y == 1, "benign", "malignant")
    est = svmtarn.SVC(kernel="linear").fit(X, names)
    assert list(est.classes_) == ["benign", "malignant"]
    f = est.decision_function(X)
    np.testing.assert_allclose(f, X @ est.coef_[0] + est.intercept_[0], rtol=1e-10, atol=1e-10)
    np.testing.assert_array_equal(est.predict(X), np.where(f < 0, "benign", "malignant"))


@pytest.mark.parametrize("kernel", ["linear", "rbf"])
def test_csr_and_dense_give_the_same_model(kernel):
    X, y = heart()
    X[np.abs(X) < 0.5] = 0.0  # a sparse matrix with real zeros
    dense = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(X, y)
    csr = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(sp.csr_matrix(X), y)
    np.testing.assert_array_equal(dense._model().w, csr._model().w)
    np.testing.assert_array_equal(dense.decision_function(X), csr.decision_function(sp.csr_matrix(X)))


def test_grid_search_over_c_and_gamma():
    X, y = load_breast_cancer(return_X_y=True)
    pipe = make_pipeline(StandardScaler(), svmtarn.SVC(kernel="rbf", rank=50))
    grid = GridSearchCV(pipe, {"svc__C": [0.5, 5.0], "svc__gamma": [0.01, 0.1]}, cv=3)
    grid.fit(X, y)
    assert len(grid.cv_results_["mean_test_score"]) == 4
    assert grid.best_score_ > 0.9
    assert grid.best_estimator_.score(X, y) > 0.9


def test_save_load_round_trip_with_command_line(tmp_path):
    X, y = heart()
    Xtr, Xte, ytr, yte = train_test_split(X, y, test_size=0.3, random_state=0)
    est = svmtarn.SVC(kernel="rbf", gamma=0.05, C=3.0).fit(Xtr, ytr)
    est.save(tmp_path / "py.model")
    again = svmtarn.load(tmp_path / "py.model")
    np.testing.assert_array_equal(again.decision_function(Xte), est.decision_function(Xte))

    # Python's model tested by the command line.
    write_svmlight(tmp_path / "test.txt", Xte, yte)
    run_cli("-sl", "-test", "-o", "py.model", "-to", "values.txt", "-tl", "labels.txt", "test.txt", cwd=tmp_path)
    values = np.loadtxt(tmp_path / "values.txt")
    np.testing.assert_allclose(values, est.decision_function(Xte), rtol=1e-5, atol=1e-6)
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "labels.txt"), est.predict(Xte))

    # The command line's model used in Python.
    write_svmlight(tmp_path / "train.txt", Xtr, ytr)
    run_cli("-sl", "-t", "2", "-g", "0.05", "-c", "3", "-o", "cli.model", "train.txt", cwd=tmp_path)
    run_cli("-sl", "-test", "-o", "cli.model", "-to", "cli_values.txt", "test.txt", cwd=tmp_path)
    cli = svmtarn.load(tmp_path / "cli.model")
    np.testing.assert_allclose(np.loadtxt(tmp_path / "cli_values.txt"), cli.decision_function(Xte), rtol=1e-5, atol=1e-6)
    assert cli.get_params()["kernel"] == "rbf" and cli.get_params()["gamma"] == 0.05


def test_malformed_input_raises_value_error_and_the_interpreter_goes_on(tmp_path):
    bad = tmp_path / "bad.model"
    bad.write_text("#SVM model file\n3 2\n")
    with pytest.raises(ValueError) as info:
        svmtarn.load(bad)
    assert str(info.value)  # the program's report
    with pytest.raises(ValueError, match="sample_weight"):
        svmtarn.SVC().fit([[0.0], [1.0]], [0, 1], sample_weight=[1.0, 2.0])
    with pytest.raises(ValueError, match="kernel"):
        svmtarn.SVC(kernel="sigmoid").fit([[0.0], [1.0]], [0, 1])
    est = svmtarn.SVC(kernel="linear").fit([[0.0], [1.0], [3.0], [4.0]], [0, 0, 1, 1])
    with pytest.raises(ValueError, match="features"):
        est.predict([[1.0, 2.0]])
    assert list(est.predict([[0.5], [3.5]])) == [0, 1]


def test_log_lines_go_to_logging_only_when_verbose(caplog, capfd):
    X, y = heart()
    with caplog.at_level(logging.INFO, logger="svmtarn"):
        svmtarn.SVC(kernel="linear").fit(X, y)
        assert not caplog.records
        svmtarn.SVC(kernel="linear", verbose=True).fit(X, y)
        assert any("Primal obj" in r.getMessage() for r in caplog.records)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_scikit_learn_conformance():
    failures = []
    for est, check in check_estimator(svmtarn.SVC(), generate_only=True):
        name = getattr(check, "func", check).__name__
        if name in SKIPPED_CHECKS:
            continue
        try:
            check(est)
        except unittest.SkipTest:
            pass  # the check needs something absent here (such as pandas)
        except Exception as e:  # noqa: BLE001 - collect every failing check
            failures.append("%s: %s" % (name, e))
    assert not failures, "\n".join(failures)


def test_ctrl_c_during_native_work_raises_keyboard_interrupt():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(4000, 10))
    y = (X[:, 0] + rng.normal(size=4000) > 0).astype(int)
    before = os.fstat(1).st_ino

    def interrupt_once_native_work_runs():
        # Native calls capture file descriptor 1: its file changes.
        while os.fstat(1).st_ino == before:
            pass
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt_once_native_work_runs)
    helper.start()
    with pytest.raises(KeyboardInterrupt):
        svmtarn.SVC(kernel="rbf", gamma=0.1, rank=100).fit(X, y)
    helper.join()
    # The interpreter and the library go on.
    est = svmtarn.SVC(kernel="linear").fit(X[:200], y[:200])
    assert est.score(X[:200], y[:200]) > 0.6


def iris_standardised():
    X, y = load_iris(return_X_y=True)
    return StandardScaler().fit_transform(X), y


@pytest.mark.parametrize("kind", ["strings", "zero_one", "three_classes"])
def test_a_model_that_is_not_optimal_warns_on_every_label_kind(kind):
    X, y = iris_standardised()
    if kind == "strings":
        keep = y > 0
        X, y = X[keep], np.where(y[keep] == 1, "versicolor", "virginica")
    elif kind == "zero_one":
        y = (y == 2).astype(int)
    with pytest.warns(ConvergenceWarning, match="iteration limit"):
        svmtarn.SVC(kernel="linear", C=10.0, max_iter=2).fit(X, y)
    # Given the iterations it needs, the same fit is optimal and quiet.
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        svmtarn.SVC(kernel="linear", C=10.0).fit(X, y)


def test_one_versus_rest_models_are_optimal_for_their_own_labels():
    # Class 2 of iris against the rest at C = 10: once reported optimal at
    # 6 % above the optimum. The objective of the returned model (w, b) may be
    # above the dual bound of an exactly feasible point by the tolerance only;
    # the bound comes from a dense dual solve here.
    X, y = iris_standardised()
    s = np.where(y == 2, 1.0, -1.0)
    C = 10.0
    est = svmtarn.SVC(kernel="linear", C=C).fit(X, s)
    primal = hinge_objective(est, X, s, C)
    bound = dual_bound(X, s, C)
    assert primal - bound <= 1e-3 * max(1.0, primal), (primal, bound)


def dual_bound(X, s, C, sweeps=20000):
    """max sum(z) - |X'(s z)|^2 / 2 over 0 <= z <= C, s'z = 0, by pairwise
    coordinate ascent; any feasible z gives a lower bound on the optimum."""
    n = len(s)
    K = (X @ X.T) * np.outer(s, s)
    z = np.zeros(n)
    grad = np.ones(n)  # gradient of the dual objective: 1 - K z
    for _ in range(sweeps):
        # most violating pair: i may grow along s, j may shrink along s
        up = np.where((s > 0) & (z < C) | (s < 0) & (z > 0), s * grad, -np.inf)
        down = np.where((s > 0) & (z > 0) | (s < 0) & (z < C), s * grad, np.inf)
        i, j = int(np.argmax(up)), int(np.argmin(down))
        if up[i] - down[j] < 1e-9:
            break
        # move z_i by s_i t, z_j by -s_j t along the equality constraint
        a = K[i, i] + K[j, j] - 2 * s[i] * s[j] * K[i, j]
        t = (up[i] - down[j]) / max(a, 1e-12)
        t = min(t, C - z[i] if s[i] > 0 else z[i], z[j] if s[j] > 0 else C - z[j])
        di, dj = s[i] * t, -s[j] * t
        z[i] += di
        z[j] += dj
        grad -= K[:, i] * di + K[:, j] * dj
    w = X.T @ (s * z)
    return z.sum() - 0.5 * w @ w
