"""svmtarn: support vector machines trained by a structured interior point solver.

``svmtarn.SVC`` is a scikit-learn estimator over the svmtarn library: ``fit``
writes the data as the program's binary data pair in a temporary folder and
runs the library's training on it in-process; the model is kept as the text of
the command line's model file, so ``save`` / ``load`` exchange models with
``svmtarn -test`` and a model trained by the command line loads here.

Solver log lines go to the logger ``svmtarn`` (level INFO) when
``verbose=True`` and are dropped otherwise. Native work releases the GIL and
stops at the next solver iteration on Ctrl-C (``KeyboardInterrupt``).
"""

import logging
import os
import re
import sys
import tempfile
import warnings

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning, NotFittedError
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _native

__all__ = ["SVC", "load"]

logger = logging.getLogger("svmtarn")

_KERNELS = {"linear": 0, "poly": 1, "rbf": 2, "linear_basis": 3}
_KERNEL_NAMES = {v: k for k, v in _KERNELS.items()}
_PIVOTS = {"greedy": 0, "random": 1}
_DEFAULT_SEED = 1  # the command line's -seed default
_ITERS = re.compile(r"after (\d+) iters")


def _log(text):
    for line in text.splitlines():
        if line.strip():
            logger.info(line)


def _labels_for_file(classes, y_index):
    """The numeric labels written for training: the user's own labels when
    they are numbers that survive the text round trip, else class numbers."""
    if classes.dtype.kind in "iuf":
        as_float = classes.astype(np.float64)
        if np.all(np.isfinite(as_float)) and len(np.unique(as_float)) == len(classes):
            return as_float[y_index], as_float
    numbers = np.arange(len(classes), dtype=np.float64)
    return numbers[y_index], numbers


def _write_pair(stem, X, labels):
    """The binary data pair <stem>.lab (header and labels) and <stem>.dat."""
    n, m = X.shape
    with open(stem + ".lab", "w") as f:
        f.write("%d %d\n" % (n, m))
        f.write("".join("%.17g\n" % v for v in labels))
    np.ascontiguousarray(X, dtype=np.float64).tofile(stem + ".dat")


class SVC(ClassifierMixin, BaseEstimator):
    """Hinge-loss support vector classifier.

    Parameters
    ----------
    C : float, loss penalty (> 0).
    kernel : "linear", "poly" ((gamma x.y + 1)^degree), "rbf"
        (exp(-gamma |x-y|^2)) or "linear_basis" (the linear kernel through the
        low-rank basis). Nonlinear kernels use a pivoted partial Cholesky
        basis of at most ``rank`` points.
    gamma, degree : kernel parameters.
    rank : largest rank of the kernel approximation.
    rank_tol : None, or stop the basis once the unexplained share of the
        kernel matrix's trace is this or less.
    pivot : how the basis picks its points: "greedy" (the largest remaining
        kernel diagonal, ``-piv 0``) or "random" (drawn in proportion to it,
        ``-piv 1``).
    random_state : None (a fixed seed) or a non-negative integer, the seed of
        the random pivots (``-seed``); the same seed gives the same model.
    c_neg_factor : factor on C for the points of the lower class (binary).
    tol : optimality tolerance of the solver.
    max_iter : solver iteration limit.
    n_jobs : None (the BLAS default), a number of BLAS threads, or -1 (all).
    verbose : send the solver's log lines to the logger ``svmtarn``.

    Multi-class problems are trained one versus the rest on one shared kernel
    basis, as the command line does. ``sample_weight`` is not supported: a
    value other than None is refused with ValueError.
    """

    def __init__(
        self,
        C=1.0,
        kernel="rbf",
        gamma=1.0,
        degree=2,
        rank=255,
        rank_tol=None,
        pivot="greedy",
        random_state=None,
        c_neg_factor=1.0,
        tol=1e-3,
        max_iter=100,
        n_jobs=None,
        verbose=False,
    ):
        self.C = C
        self.kernel = kernel
        self.gamma = gamma
        self.degree = degree
        self.rank = rank
        self.rank_tol = rank_tol
        self.pivot = pivot
        self.random_state = random_state
        self.c_neg_factor = c_neg_factor
        self.tol = tol
        self.max_iter = max_iter
        self.n_jobs = n_jobs
        self.verbose = verbose

    # -- parameters -------------------------------------------------------

    def _check_params(self):
        def positive(name, value, integral=False):
            kind = (int, np.integer) if integral else (int, float, np.integer, np.floating)
            if isinstance(value, bool) or not isinstance(value, kind) or not (0 < value < np.inf):
                raise ValueError("%s must be a positive %s, got %r" % (name, "integer" if integral else "number", value))

        positive("C", self.C)
        if self.kernel not in _KERNELS:
            raise ValueError("kernel must be one of %s, got %r" % (sorted(_KERNELS), self.kernel))
        positive("gamma", self.gamma)
        positive("degree", self.degree, integral=True)
        if self.degree > 20:
            raise ValueError("degree must be an integer from 1 to 20, got %r" % (self.degree,))
        positive("rank", self.rank, integral=True)
        if self.rank_tol is not None:
            positive("rank_tol", self.rank_tol)
            if not self.rank_tol < 1:
                raise ValueError("rank_tol must be None or a number above 0 and below 1, got %r" % (self.rank_tol,))
        if self.pivot not in _PIVOTS:
            raise ValueError("pivot must be one of %s, got %r" % (sorted(_PIVOTS), self.pivot))
        if self.random_state is not None and (
            isinstance(self.random_state, bool)
            or not isinstance(self.random_state, (int, np.integer))
            or self.random_state < 0
        ):
            raise ValueError("random_state must be None or a non-negative integer, got %r" % (self.random_state,))
        positive("c_neg_factor", self.c_neg_factor)
        positive("tol", self.tol)
        positive("max_iter", self.max_iter, integral=True)
        if self.n_jobs is not None and (
            isinstance(self.n_jobs, bool) or not isinstance(self.n_jobs, (int, np.integer)) or self.n_jobs == 0
        ):
            raise ValueError("n_jobs must be None, -1 or a positive integer, got %r" % (self.n_jobs,))

    # -- training ---------------------------------------------------------

    def fit(self, X, y, sample_weight=None):
        """Trains on X (dense or scipy.sparse CSR, n x m) and labels y (n)."""
        self._check_params()
        X, y = self._validate_data(X, y, accept_sparse="csr", dtype=np.float64)
        check_classification_targets(y)
        classes, y_index = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(
                "The number of classes has to be greater than one; got %d class" % len(classes)
            )
        if sample_weight is not None:
            raise ValueError("sample_weight is not supported by svmtarn.SVC; pass sample_weight=None")
        if sp.issparse(X):
            X = X.toarray()
        labels, file_labels = _labels_for_file(classes, y_index)
        with tempfile.TemporaryDirectory(prefix="svmtarn-") as folder:
            stem = os.path.join(folder, "train")
            model_file = os.path.join(folder, "train.model")
            _write_pair(stem, X, labels)
            status, out, err = _native.train(
                stem,
                model_file,
                C=float(self.C),
                kernel_type=_KERNELS[self.kernel],
                gamma=float(self.gamma),
                degree=int(self.degree),
                rank=int(self.rank),
                rank_tol=0.0 if self.rank_tol is None else float(self.rank_tol),
                c_neg_factor=float(self.c_neg_factor),
                tol=float(self.tol),
                max_iter=int(self.max_iter),
                pivot_rule=_PIVOTS[self.pivot],
                pivot_seed=_DEFAULT_SEED if self.random_state is None else int(self.random_state),
                blas_threads=0 if self.n_jobs is None else int(self.n_jobs),
            )
            if self.verbose:
                _log(out)
                _log(err)
            with open(model_file, "r") as f:
                model_text = f.read()
        if status == _native.NOT_OPTIMAL:
            warnings.warn(
                "svmtarn: the solver did not reach optimality; " + err.strip(), ConvergenceWarning
            )
        self.classes_ = classes
        self._file_labels = file_labels
        self._set_model(model_text)
        # One count per solved problem (k > 2: one per class); a solve that
        # stopped at the iteration limit does not report its count.
        problems = 1 if len(classes) == 2 else len(classes)
        iters = [int(v) for v in _ITERS.findall(out)][:problems]
        iters += [int(self.max_iter)] * (problems - len(iters))
        self.n_iter_ = np.array(iters, dtype=np.int32)
        return self

    # -- the model --------------------------------------------------------

    def _set_model(self, model_text):
        self._model_text = model_text
        self._native_model = None
        model = self._model()
        self.n_features_in_ = model.size_features
        self.rank_ = model.rank
        k = len(self.classes_)
        if model.kernel_type == 0:
            w = model.w
            if k > 2:
                self.coef_ = w.reshape(k, model.rank).copy()
                self.intercept_ = model.biases.copy()
            else:
                self.coef_ = w.reshape(1, -1).copy()
                self.intercept_ = np.array([model.w0])

    def _model(self):
        if getattr(self, "_native_model", None) is None:
            with tempfile.TemporaryDirectory(prefix="svmtarn-") as folder:
                path = os.path.join(folder, "model")
                with open(path, "w") as f:
                    f.write(self._model_text)
                self._native_model = _native.load_model(path)
        return self._native_model

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_native_model"] = None
        return state

    def __sklearn_is_fitted__(self):
        return hasattr(self, "_model_text")

    # -- prediction -------------------------------------------------------

    def decision_function(self, X):
        """Decision values: (n,) for two classes (positive: classes_[1]),
        (n, k) one versus the rest for k > 2 classes."""
        check_is_fitted(self)
        X = self._validate_data(X, accept_sparse="csr", dtype=np.float64, reset=False)
        if sp.issparse(X):
            X = X.toarray()
        return self._model().decision_values(X)

    def predict(self, X):
        """The predicted class of every point."""
        values = self.decision_function(X)
        if values.ndim == 1:
            return self.classes_[np.where(np.signbit(values), 0, 1)]
        return self.classes_[np.argmax(values, axis=1)]

    @property
    def kernel_params_(self):
        """The kernel the model was trained with (from the model file)."""
        check_is_fitted(self)
        model = self._model()
        return {"kernel": _KERNEL_NAMES[model.kernel_type], "gamma": model.gamma, "degree": model.degree}

    # -- model files ------------------------------------------------------

    def save(self, path):
        """Writes the model in the command line's model file format."""
        check_is_fitted(self)
        with open(path, "w") as f:
            f.write(self._model_text)

    def _more_tags(self):
        return {"non_deterministic": False, "requires_positive_X": False}


def load(path):
    """Reads a model file of the command line (or of SVC.save) into a fitted SVC."""
    model = _native.load_model(os.fspath(path))
    with open(path, "r") as f:
        text = f.read()
    kernel = _KERNEL_NAMES.get(model.kernel_type)
    if kernel is None:
        raise ValueError("unknown kernel type %d in model file %s" % (model.kernel_type, path))
    est = SVC(kernel=kernel, gamma=model.gamma, degree=model.degree, rank=max(model.rank, 1))
    labels = model.labels
    est.classes_ = labels if len(labels) else np.array([-1.0, 1.0])
    est._file_labels = est.classes_
    est._set_model(text)
    est._native_model = model
    est.n_iter_ = np.array([], dtype=np.int32)
    return est
