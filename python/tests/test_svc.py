"""Tests of the Python module against the command line and scikit-learn's conventions."""

import logging
import os
import pickle
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_breast_cancer, load_digits, load_iris, load_wine
from sklearn.exceptions import ConvergenceWarning, NotFittedError
from sklearn.metrics import log_loss
from sklearn.model_selection import GridSearchCV, cross_val_score, train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC as LibsvmSVC
from sklearn.utils.estimator_checks import check_estimator

import svmtarn

BIN = os.environ.get("SVMTARN_BIN", "svmtarn")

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
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.decision_function(X), f)
    assert list(again.classes_) == ["benign", "malignant"]


@pytest.mark.parametrize("kernel", ["linear", "rbf"])
def test_csr_and_dense_give_the_same_model(kernel):
    X, y = heart()
    X[np.abs(X) < 0.5] = 0.0  # a sparse matrix with real zeros
    dense = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(X, y)
    csr = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(sp.csr_matrix(X), y)
    # Sparse points stay sparse for the nonlinear kernels: the same model to rounding.
    np.testing.assert_allclose(dense._model().w, csr._model().w, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(
        dense.decision_function(X), csr.decision_function(sp.csr_matrix(X)), rtol=1e-8, atol=1e-10
    )

    # Wide index types, unsorted columns and duplicate entries (summed, as scipy reads them).
    c = sp.csr_matrix(X)
    rows = [(c.indices[a:b][::-1], c.data[a:b][::-1] / 2) for a, b in zip(c.indptr[:-1], c.indptr[1:])]
    indices = np.concatenate([np.concatenate([j, j]) for j, _ in rows])
    values = np.concatenate([np.concatenate([v, v]) for _, v in rows])
    halves = sp.csr_matrix((values, indices, 2 * c.indptr), shape=X.shape)
    halves.indptr = halves.indptr.astype(np.int64)
    halves.indices = halves.indices.astype(np.int64)
    assert not halves.has_canonical_format
    odd = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(halves, y)
    np.testing.assert_allclose(odd._model().w, dense._model().w, rtol=1e-8, atol=1e-10)
    np.testing.assert_allclose(odd.decision_function(halves), dense.decision_function(X), rtol=1e-8, atol=1e-10)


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
        svmtarn.SVC().fit([[0.0], [1.0]], [0, 1], sample_weight=[1.0, -2.0])
    for name in ("rank", "max_iter", "degree"):
        with pytest.raises(ValueError, match=name):
            svmtarn.SVC(**{name: 2**31}).fit([[0.0], [1.0]], [0, 1])
    with pytest.raises(ValueError, match="kernel"):
        svmtarn.SVC(kernel="sigmoid").fit([[0.0], [1.0]], [0, 1])
    est = svmtarn.SVC(kernel="linear").fit([[0.0], [1.0], [3.0], [4.0]], [0, 0, 1, 1])
    with pytest.raises(ValueError, match="features"):
        est.predict([[1.0, 2.0]])
    assert list(est.predict([[0.5], [3.5]])) == [0, 1]


def test_log_lines_go_to_logging_unless_verbose(caplog, capfd):
    X, y = heart()
    with caplog.at_level(logging.INFO, logger="svmtarn"):
        svmtarn.SVC(kernel="linear").fit(X, y).predict(X)
        info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
        assert any("Primal obj" in m for m in info)
        assert any(ITERATION_LINE.match(m) for m in info)
        assert all(r.name == "svmtarn" for r in caplog.records)
        caplog.clear()
        with pytest.warns(ConvergenceWarning):
            svmtarn.SVC(kernel="linear", max_iter=2).fit(X, y)
        warned = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
        assert any("not optimal" in m and "iteration limit" in m for m in warned)
        caplog.clear()
        capfd.readouterr()
        # verbose=True: on standard output, not to logging.
        svmtarn.SVC(kernel="linear", verbose=True).fit(X, y)
        assert not caplog.records
    out, err = capfd.readouterr()
    assert "Primal obj" in out and any(ITERATION_LINE.match(line) for line in out.splitlines())
    assert err == ""


QUIET_AND_VERBOSE_FIT = """
import numpy as np, svmtarn
from sklearn.datasets import load_iris
X, y = load_iris(return_X_y=True)
svmtarn.SVC(kernel="linear").fit(X, y)
print("-- verbose --", flush=True)
svmtarn.SVC(kernel="linear", verbose=True).fit(X, y)
"""


def test_verbose_prints_on_stdout_when_logging_is_not_configured():
    # The BLAS's kernels chosen as the module advises: its warning about them
    # is test_blas_kernels.py's subject.
    env = dict(os.environ)
    better = svmtarn.blas_kernels()[1]
    if better is not None and "OPENBLAS_CORETYPE" not in env:
        env["OPENBLAS_CORETYPE"] = better
    done = subprocess.run([sys.executable, "-c", QUIET_AND_VERBOSE_FIT], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    quiet, verbose = done.stdout.split("-- verbose --\n")
    assert quiet == ""
    assert "3 classes: one versus the rest" in verbose
    assert len([line for line in verbose.splitlines() if ITERATION_LINE.match(line)]) >= 3
    assert done.stderr == ""


def open_files_for_writing():
    """The regular files this process holds open for writing: {fd: target}."""
    found = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/%s" % fd)
            with open("/proc/self/fdinfo/%s" % fd) as info:
                fields = dict(line.split(":", 1) for line in info if ":" in line)
            flags = int(fields["flags"], 8)
        except OSError:
            continue  # closed meanwhile (the listing's own descriptor)
        if target.startswith("/") and not target.startswith("/dev/") and flags & (os.O_WRONLY | os.O_RDWR):
            found[int(fd)] = target
    return found


class FileCreations:
    """Python's audit events of files opened for writing and of folders and
    temporary files made, while recording (an audit hook stays for good)."""

    events = None
    installed = False

    @classmethod
    def hook(cls, event, args):
        if cls.events is None:
            return
        if event == "open":
            mode, flags = args[1], args[2]
            if (isinstance(mode, str) and set(mode) & set("wax+")) or flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT):
                cls.events.append((event, args))
        elif event in ("os.mkdir", "tempfile.mkstemp", "tempfile.mkdtemp"):
            cls.events.append((event, args))

    def __enter__(self):
        if not FileCreations.installed:
            sys.addaudithook(FileCreations.hook)
            FileCreations.installed = True
        FileCreations.events = []
        return FileCreations.events

    def __exit__(self, *exc):
        FileCreations.events = None


@pytest.mark.parametrize("kernel", ["linear", "rbf"])
def test_fit_creates_no_file(tmp_path, monkeypatch, kernel):
    X, y = heart()
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.chdir(empty)
    monkeypatch.setenv("TMPDIR", str(empty))
    monkeypatch.setattr(tempfile, "tempdir", str(empty))
    monkeypatch.setenv("SVMTARN_KEEP_DIAG", "1")  # the command line's work file: not here
    before = open_files_for_writing()

    def look(record):
        # While the native call runs (its log comes as it is said).
        during.append((open_files_for_writing(), sorted(empty.iterdir())))

    during = []
    with Recorder(look), FileCreations() as created:
        for data in (X, sp.csr_matrix(X)):
            est = svmtarn.SVC(kernel=kernel, gamma=0.05).fit(data, y)
            est.predict(data)
            pickle.loads(pickle.dumps(est)).predict(data)
    assert created == []
    assert during
    assert all(files == before and not entries for files, entries in during), (before, during)
    assert open_files_for_writing() == before
    assert list(empty.iterdir()) == []


def test_an_option_file_in_the_working_directory_changes_nothing(tmp_path, monkeypatch):
    X, y = heart()
    C = 2.0
    reference = svmtarn.SVC(kernel="linear", C=C).fit(X, y)

    # The command line reads the file of its working directory...
    (tmp_path / "tarn_ct_var.dat").write_text("ITER_LIMIT 2\nCONV_TOL 0.5\n")
    write_svmlight(tmp_path / "train.txt", X, y)
    done = subprocess.run([BIN, "-sl", "-t", "0", "-c", str(C), "train.txt"], cwd=tmp_path, capture_output=True,
                          text=True)
    assert "Set Iteration Limit to 2" in done.stdout
    # ... the module does not.
    monkeypatch.chdir(tmp_path)
    with Recorder() as log, warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        est = svmtarn.SVC(kernel="linear", C=C).fit(X, y)
    assert not any("OPTION" in m for m in log.messages())
    assert est.fit_status_ == 0
    np.testing.assert_array_equal(est.n_iter_, reference.n_iter_)
    np.testing.assert_array_equal(est.coef_, reference.coef_)
    np.testing.assert_array_equal(est.intercept_, reference.intercept_)


def test_scikit_learn_conformance():
    failures = []
    for est, check in check_estimator(svmtarn.SVC(), generate_only=True):
        name = getattr(check, "func", check).__name__
        try:
            check(est)
        except unittest.SkipTest as e:
            # scripts/deps.sh installs what the checks need (pandas among it).
            failures.append("%s skipped: %s" % (name, e))
        except Exception as e:  # noqa: BLE001 - collect every failing check
            failures.append("%s: %s" % (name, e))
    assert not failures, "\n".join(failures)


class Recorder(logging.Handler):
    """Keeps the records of the logger ``svmtarn``; `on_record` runs for each."""

    def __init__(self, on_record=None):
        super().__init__(logging.DEBUG)
        self.records = []
        self.on_record = on_record

    def emit(self, record):
        self.records.append(record)
        if self.on_record:
            self.on_record(record)

    def __enter__(self):
        log = logging.getLogger("svmtarn")
        self.saved_level = log.level
        log.addHandler(self)
        log.setLevel(logging.DEBUG)
        return self

    def __exit__(self, *exc):
        log = logging.getLogger("svmtarn")
        log.removeHandler(self)
        log.setLevel(self.saved_level)

    def messages(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]


ITERATION_LINE = re.compile(r"^\s*\d+\s+-?\d\.\d+e[+-]\d+\s")


def test_ctrl_c_during_native_work_raises_keyboard_interrupt():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(4000, 10))
    y = (X[:, 0] + rng.normal(size=4000) > 0).astype(int)

    def ctrl_c_at_the_first_iteration(record):
        # The log comes while the native call runs: its SIGINT hook is in place.
        if ITERATION_LINE.match(record.getMessage()) and not sent:
            sent.append(record.getMessage())
            os.kill(os.getpid(), signal.SIGINT)

    sent = []
    with Recorder(ctrl_c_at_the_first_iteration) as log:
        with pytest.raises(KeyboardInterrupt):
            svmtarn.SVC(kernel="rbf", gamma=0.1, rank=100).fit(X, y)
    assert sent
    # The solver stopped at its next iteration, before a solution.
    assert "Interrupted" in log.messages()
    assert not any("Primal obj" in m for m in log.messages())
    # The interpreter's own handler is back: SIGINT raises KeyboardInterrupt in Python.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
    # The interpreter and the library go on.
    est = svmtarn.SVC(kernel="linear").fit(X[:200], y[:200])
    assert est.score(X[:200], y[:200]) > 0.6


def test_ctrl_c_stops_the_main_threads_call_alone():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(30000, 10))
    y = (X[:, 0] + rng.normal(size=30000) > 0).astype(int)
    main_ident = threading.get_ident()
    worker_iterating = threading.Event()
    worker_result, worker_failures, sent = [], [], []

    def on_record(record):
        if not ITERATION_LINE.match(record.getMessage()):
            return
        if record.thread != main_ident:
            worker_iterating.set()
        elif not sent:
            sent.append(not worker_result)  # whether the worker's fit still ran
            os.kill(os.getpid(), signal.SIGINT)

    def worker():
        try:
            est = svmtarn.SVC(kernel="rbf", gamma=0.1, rank=255).fit(X, y)
            worker_result.append(est.score(X[:2000], y[:2000]))
        except BaseException as e:  # noqa: BLE001 - reported below
            worker_failures.append(e)
        finally:
            worker_iterating.set()

    with Recorder(on_record):
        t = threading.Thread(target=worker)
        t.start()
        worker_iterating.wait()
        with pytest.raises(KeyboardInterrupt):
            svmtarn.SVC(kernel="rbf", gamma=0.1, rank=100).fit(X[:4000], y[:4000])
        t.join()
    assert sent == [True], "the worker's fit had ended before the Ctrl-C"
    assert not worker_failures, worker_failures
    assert worker_result[0] > 0.6


def test_native_work_runs_without_the_gil():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(20000, 10))
    y = (X[:, 0] + rng.normal(size=20000) > 0).astype(int)
    counter = [0]
    seen = []  # the counter at each iteration line of the worker's fit

    def count(record):
        if ITERATION_LINE.match(record.getMessage()):
            seen.append(counter[0])

    worker = threading.Thread(target=lambda: svmtarn.SVC(kernel="linear").fit(X, y))
    with Recorder(count):
        worker.start()
        while worker.is_alive():
            counter[0] += 1
    assert len(seen) >= 3
    # The main thread ran while the solver iterated.
    assert seen[-1] - seen[0] > 1000, seen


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
        est = svmtarn.SVC(kernel="linear", C=10.0, max_iter=2).fit(X, y)
    assert est.fit_status_ == 1
    assert list(est.n_iter_) == [2] * (3 if kind == "three_classes" else 1)
    # Given the iterations it needs, the same fit is optimal and quiet.
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        est = svmtarn.SVC(kernel="linear", C=10.0).fit(X, y)
    assert est.fit_status_ == 0
    assert all(2 < n < 100 for n in est.n_iter_)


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


def test_save_is_whole_or_nothing(tmp_path, monkeypatch):
    X, y = heart()
    est = svmtarn.SVC(kernel="linear").fit(X, y)
    path = tmp_path / "m.model"
    path.write_text("previous")
    # A write that fails half-way (as on a full disk) leaves the previous
    # file and no temporary file behind.
    real_fsync = os.fsync

    def failing_fsync(fd):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(os, "fsync", failing_fsync)
    with pytest.raises(OSError):
        est.save(path)
    monkeypatch.setattr(os, "fsync", real_fsync)
    assert path.read_text() == "previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.model"]
    est.save(path)
    np.testing.assert_array_equal(svmtarn.load(path).predict(X), est.predict(X))


def weighted_objective(est, X, y, C, weights):
    """0.5 |w|^2 + C sum of w_i times the hinge loss of point i (binary)."""
    w = est._model().w
    s = np.where(y == est.classes_[1], 1.0, -1.0)
    return 0.5 * w @ w + C * (weights * np.maximum(0.0, 1.0 - s * est.decision_function(X))).sum()


@pytest.mark.parametrize("kernel,rank", [("linear", 255), ("rbf", 255)])
def test_integer_weights_equal_repeated_points(kernel, rank):
    # rbf at a rank above the number of distinct points: the basis spans the
    # same space whether a point is repeated or weighted.
    X, y = heart()
    X, y = X[:120], y[:120]
    weights = np.random.default_rng(3).integers(0, 4, size=len(y))
    C = 2.0
    weighted = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank, tol=1e-6).fit(X, y, sample_weight=weights)
    repeat = np.repeat(np.arange(len(y)), weights)
    repeated = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank, tol=1e-6).fit(X[repeat], y[repeat])
    ours = weighted_objective(weighted, X, y, C, weights)
    theirs = weighted_objective(repeated, X, y, C, weights)
    assert abs(ours - theirs) <= 1e-5 * abs(theirs), (ours, theirs)
    # The optimum's w is unique: near the optimum in objective is near it in w.
    np.testing.assert_allclose(weighted.decision_function(X), repeated.decision_function(X), atol=1e-2)
    np.testing.assert_array_equal(weighted.predict(X), repeated.predict(X))

    # Weight 0 is the point left out, exactly; weights of 1 are no weights.
    kept = weights > 0
    left_out = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank).fit(X[kept], y[kept])
    zero = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank).fit(X, y, sample_weight=np.where(kept, 1.0, 0.0))
    np.testing.assert_array_equal(zero.decision_function(X), left_out.decision_function(X))
    plain = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank).fit(X, y)
    ones = svmtarn.SVC(kernel=kernel, C=C, gamma=0.05, rank=rank).fit(X, y, sample_weight=np.ones(len(y)))
    np.testing.assert_array_equal(ones.decision_function(X), plain.decision_function(X))


def test_class_weights_are_factors_on_the_points_of_a_class():
    X, y = load_iris(return_X_y=True)
    X = StandardScaler().fit_transform(X)
    names = np.array(["setosa", "versicolor", "virginica"])[y]
    # scikit-learn's "balanced": n_samples / (n_classes * count of the class).
    keep = np.r_[0:50, 50:80, 100:110]
    X, y, names = X[keep], y[keep], names[keep]
    balanced = len(y) / (3 * np.bincount(y))
    cases = [({"versicolor": 4.0, "virginica": 0.5}, np.array([1.0, 4.0, 0.5])), ("balanced", balanced)]
    sample_weight = np.random.default_rng(5).uniform(0.5, 2.0, size=len(y))
    for class_weight, factors in cases:
        est = svmtarn.SVC(kernel="rbf", gamma=0.3, class_weight=class_weight).fit(X, names, sample_weight=sample_weight)
        np.testing.assert_allclose(est.class_weight_, factors, rtol=1e-15)
        same = svmtarn.SVC(kernel="rbf", gamma=0.3).fit(X, names, sample_weight=sample_weight * factors[y])
        np.testing.assert_allclose(est.decision_function(X), same.decision_function(X), rtol=1e-12, atol=1e-12)
    # A class of weight 0 takes no part: it is never predicted.
    est = svmtarn.SVC(kernel="rbf", gamma=0.3, class_weight={"virginica": 0.0}).fit(X, names)
    two = svmtarn.SVC(kernel="rbf", gamma=0.3).fit(X[y < 2], names[y < 2])
    assert list(est.classes_) == list(names[[0, 50, 80]])
    np.testing.assert_array_equal(est.predict(X), two.predict(X))
    assert np.all(est.decision_function(X)[:, 2] == -np.inf)
    with pytest.raises(ValueError, match="class"):
        svmtarn.SVC(class_weight={"virginica": 0.0, "versicolor": 0.0}).fit(X, names)
    with pytest.raises(ValueError, match="class_weight"):
        svmtarn.SVC(class_weight={"virginica": -1.0}).fit(X, names)


def standardised_split(loader):
    X, y = loader(return_X_y=True)
    Xtr, Xte, ytr, yte = train_test_split(X, y, test_size=0.3, random_state=0, stratify=y)
    scaler = StandardScaler().fit(Xtr)
    return scaler.transform(Xtr), scaler.transform(Xte), ytr, yte


def sigmoid_probabilities(est, X):
    """predict_proba from the sigmoids of the model file's probA/probB lines
    and the decision values: 1 / (1 + exp(A f + B)) per solved problem,
    normalised over the classes for k > 2."""
    lines = {line.split()[0]: np.array(line.split()[1:], dtype=float)
             for line in est._model_text.splitlines() if line.startswith(("probA", "probB"))}
    f = est.decision_function(X)
    p = 1.0 / (1.0 + np.exp(lines["probA"] * (f[:, None] if f.ndim == 1 else f) + lines["probB"]))
    if f.ndim == 1:
        return np.hstack([1.0 - p, p])
    return p / p.sum(axis=1, keepdims=True)


@pytest.mark.parametrize("loader", [load_breast_cancer, load_digits])
def test_probabilities_are_as_good_as_libsvm_and_follow_the_stored_sigmoids(loader):
    Xtr, Xte, ytr, yte = standardised_split(loader)
    C, gamma = 1.0, 1.0 / Xtr.shape[1]
    est = svmtarn.SVC(C=C, gamma=gamma, probability=True).fit(Xtr, ytr)
    reference = LibsvmSVC(C=C, gamma=gamma, probability=True, random_state=0).fit(Xtr, ytr)
    proba = est.predict_proba(Xte)
    assert proba.shape == (len(yte), len(est.classes_))
    np.testing.assert_allclose(proba.sum(axis=1), 1.0, rtol=1e-12)
    ours, theirs = log_loss(yte, proba, labels=est.classes_), log_loss(yte, reference.predict_proba(Xte))
    assert ours <= 1.05 * theirs, (ours, theirs)
    assert np.mean(est.classes_[np.argmax(proba, axis=1)] == est.predict(Xte)) >= 0.99
    np.testing.assert_allclose(proba, sigmoid_probabilities(est, Xte), rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(est.predict_log_proba(Xte), np.log(proba), rtol=1e-12)


def test_probability_columns_follow_classes_and_need_probability_true():
    X, y = heart()
    names = np.where(y == 1, "benign", "malignant")
    est = svmtarn.SVC(kernel="linear", probability=True).fit(X, names)
    proba = est.predict_proba(X)
    # classes_[1] ("malignant") is the positive class: its chance grows with the decision value.
    f = est.decision_function(X)
    order = np.argsort(f)
    assert np.all(np.diff(proba[order, 1]) >= 0) and proba[order[-1], 1] > 0.9 and proba[order[0], 0] > 0.9
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.predict_proba(X), proba)

    plain = svmtarn.SVC(kernel="linear").fit(X, names)
    assert not hasattr(plain, "predict_proba") and not hasattr(plain, "predict_log_proba")
    with pytest.raises(AttributeError, match="probability=False"):
        plain.predict_proba(X)
    plain.set_params(probability=True)
    with pytest.raises(NotFittedError, match="probability=False"):
        plain.predict_proba(X)


def test_fit_failures_name_no_file():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(20, 3))
    y = np.r_[np.zeros(19), 1]
    failures = []
    for fit in (
        lambda: svmtarn.SVC(probability=True).fit(X, y),  # one point of class 1: no folds
        lambda: svmtarn.SVC().fit(X, np.zeros(20)),
        lambda: svmtarn.SVC().fit(X, y, sample_weight=np.r_[np.ones(19), 0.0]),
    ):
        with pytest.raises(ValueError) as info:
            fit()
        failures.append(str(info.value))
    assert "class 1 has 1" in failures[0]
    for message in failures:
        assert "/" not in message and tempfile.gettempdir() not in message, message


def test_gamma_scale_auto_or_a_number():
    X, y = heart()
    X = 3.0 * X[:, :10]
    dense = svmtarn.SVC().fit(X, y)
    assert dense._gamma == pytest.approx(1.0 / (10 * np.mean((X - X.mean()) ** 2)), rel=1e-12)
    assert dense.kernel_params_["gamma"] == pytest.approx(dense._gamma, rel=1e-9)  # the model file's
    X[np.abs(X) < 1.0] = 0.0
    csr = svmtarn.SVC().fit(sp.csr_matrix(X), y)
    assert csr._gamma == pytest.approx(1.0 / (10 * X.var()), rel=1e-12)
    # Weighted: a point of weight 2 counts twice, of weight 0 not at all.
    weights = np.random.default_rng(2).integers(0, 3, size=len(y))
    repeat = np.repeat(np.arange(len(y)), weights)
    for data in (X, sp.csr_matrix(X)):
        weighted = svmtarn.SVC().fit(data, y, sample_weight=weights)._gamma
        assert weighted == pytest.approx(1.0 / (10 * X[repeat].var()), rel=1e-12)
    assert svmtarn.SVC(gamma="auto").fit(X, y)._gamma == 0.1
    assert svmtarn.SVC(gamma=0.25).fit(X, y)._gamma == 0.25
    assert svmtarn.SVC().fit(np.ones((4, 2)), [0, 0, 1, 1])._gamma == 1.0  # no variance: 1
    for bad in ("mean", -1.0, 0.0):
        with pytest.raises(ValueError, match="gamma"):
            svmtarn.SVC(gamma=bad).fit(X, y)


@pytest.mark.parametrize("loader", [load_breast_cancer, load_digits, load_wine])
def test_default_classifier_is_as_accurate_as_libsvm(loader):
    X, y = loader(return_X_y=True)
    ours = cross_val_score(make_pipeline(StandardScaler(), svmtarn.SVC()), X, y, cv=5).mean()
    theirs = cross_val_score(make_pipeline(StandardScaler(), LibsvmSVC()), X, y, cv=5).mean()
    assert ours >= theirs - 0.01, (ours, theirs)


def test_save_and_load_keep_classes_and_parameters(tmp_path):
    X, y = iris_standardised()
    cases = [
        np.array(["setosa", "versicolor", "virginica"])[y],  # text
        np.array([3, 7, 11])[y],  # integers
        (y == 2),  # booleans
        np.array([-1.0, 2.0, 10.0])[y],  # floats
    ]
    params = dict(C=3.0, tol=1e-4, rank=40, rank_tol=0.01, max_iter=60, pivot="random", random_state=4,
                  degree=3, c_neg_factor=1.5, n_jobs=1, probability=True)
    for labels in cases:
        weights = {labels[0]: 2.0, labels[-1]: 0.5}
        est = svmtarn.SVC(class_weight=weights, **params).fit(X, labels)
        est.save(tmp_path / "m.model")
        for again in (svmtarn.load(tmp_path / "m.model"), svmtarn.SVC.load(tmp_path / "m.model")):
            assert again.get_params() == est.get_params()
            assert again.classes_.dtype == est.classes_.dtype
            np.testing.assert_array_equal(again.classes_, est.classes_)
            np.testing.assert_array_equal(again.predict(X), est.predict(X))
            np.testing.assert_array_equal(again.predict_proba(X), est.predict_proba(X))
            assert again.score(X, labels) == est.score(X, labels) > 0.8
            np.testing.assert_array_equal(again.n_iter_, est.n_iter_)
            np.testing.assert_array_equal(again.class_weight_, est.class_weight_)
            assert again._gamma == pytest.approx(est._gamma, rel=1e-9)
        # Saved again, the file is the same.
        again.save(tmp_path / "again.model")
        assert (tmp_path / "again.model").read_text() == (tmp_path / "m.model").read_text()

    # The command line tests the file of save (its own lines are comments to it).
    text = (tmp_path / "m.model").read_text()
    assert text.count("#svmtarn.SVC ") == 3
    write_svmlight(tmp_path / "test.txt", X, np.array([-1.0, 2.0, 10.0])[y])
    run_cli("-sl", "-test", "-o", "m.model", "-tl", "labels.txt", "test.txt", cwd=tmp_path)
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "labels.txt"), est.predict(X))


def test_prediction_in_chunks_equals_one_chunk():
    X, y = iris_standardised()
    for labels in (y, y == 2):
        model = svmtarn.SVC(probability=True).fit(X, labels)._model()
        for data in (X, sp.csr_matrix(X[:, ::-1] * (np.abs(X[:, ::-1]) > 0.5))):
            for predict in (model.decision_values, model.probabilities):
                whole = predict(data, chunk_rows=len(X))
                for rows in (1, 7, 149):
                    np.testing.assert_allclose(predict(data, chunk_rows=rows), whole, rtol=1e-12, atol=1e-13)


def test_threads_fit_and_predict_at_once_as_each_alone():
    X, y = iris_standardised()
    Xb, yb = heart()
    jobs = [
        lambda: svmtarn.SVC(probability=True).fit(X, y).predict_proba(X),
        lambda: svmtarn.SVC(kernel="linear", C=2.0, n_jobs=1).fit(Xb, yb).decision_function(Xb),
        lambda: svmtarn.SVC(rank=30, pivot="random", n_jobs=2).fit(Xb, yb).decision_function(X=Xb),
    ]
    alone = [job() for job in jobs]
    results, failures = {}, []
    start = threading.Barrier(len(jobs))

    def run(i):
        try:
            start.wait()
            results[i] = [jobs[i]() for _ in range(3)]
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures
    for i, expected in enumerate(alone):
        for got in results[i]:
            np.testing.assert_array_equal(got, expected)


def test_a_prediction_does_not_wait_for_another_threads_fit():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(20000, 10))
    y = (X[:, 0] + rng.normal(size=20000) > 0).astype(int)
    small = svmtarn.SVC(kernel="linear").fit(X[:100], y[:100])
    expected = small.predict(X[:1])
    iterating = threading.Event()
    worker = threading.Thread(target=lambda: svmtarn.SVC(kernel="linear").fit(X, y))

    def on_record(record):
        if ITERATION_LINE.match(record.getMessage()):
            iterating.set()

    with Recorder(on_record):
        worker.start()
        assert iterating.wait(60)
        # The fit has many iterations to go: the prediction ends before it.
        assert small.predict(X[:1]) == expected
        assert worker.is_alive()
        worker.join()


def test_validation_through_the_api_of_the_scikit_learn_release(monkeypatch):
    # validate_data(estimator, ...) from scikit-learn 1.6 on, the estimator's
    # _validate_data(...) before: the module takes the one it finds.
    import sklearn.utils.validation as validation

    real = getattr(validation, "validate_data", None) or (lambda est, *a, **k: est._validate_data(*a, **k))
    resets = []

    def new_api(estimator, *args, **kwargs):
        resets.append(kwargs.get("reset", True))
        return real(estimator, *args, **kwargs)

    monkeypatch.setattr(svmtarn, "_sklearn_validate_data", new_api)
    X, y = heart()
    est = svmtarn.SVC(kernel="linear").fit(X, y)
    est.predict(X)
    assert resets == [True, False]
    with pytest.raises(ValueError, match="features"):
        est.predict(X[:, :3])
