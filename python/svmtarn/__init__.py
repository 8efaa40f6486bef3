"""svmtarn: support vector machines trained by a structured interior point solver.

``svmtarn.SVC`` (classification) and ``svmtarn.SVR`` (epsilon-regression)
are scikit-learn estimators over the svmtarn library: ``fit``
hands the points to the library's training where they lie (a C-contiguous
float64 array, or a scipy CSR matrix) and writes no file. The model is kept as
the text of the command line's model file, so ``save`` / ``load`` exchange
models with ``svmtarn -test`` and a model trained by the command line loads
here; pickling keeps that text too. ``save`` adds comment lines (skipped by
the command line's reader) that keep ``classes_``, whatever their type, and
the constructor parameters for ``load`` / ``SVC.load``.

With ``verbose=True`` the library's log lines (the steps of a run and the
solver's iterations among them) are printed on ``sys.stdout`` as they come, as
scikit-learn's estimators print theirs. Otherwise they go to the logger
``svmtarn`` (steps and iterations at INFO, warnings at WARNING, failures at
ERROR) when logging has a handler for it, and nowhere when it has none.
Native work releases the GIL and takes no lock: fits and predictions of
several threads run at the same time, each with its own log. Ctrl-C stops
the main thread's call at its next solver iteration (``KeyboardInterrupt``);
calls of other threads go on.
"""

import json
import logging
import os
import sys
import tempfile
import warnings

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.exceptions import ConvergenceWarning, NotFittedError
from sklearn.utils.class_weight import compute_class_weight
from sklearn.utils.metaestimators import available_if
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _native

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _sklearn_validate_data
except ImportError:  # earlier releases: the estimator's own method
    _sklearn_validate_data = None


def _validate_data(estimator, *args, **kwargs):
    """scikit-learn's validation of X (and y) for `estimator`, through the
    API of the release at hand."""
    if _sklearn_validate_data is not None:
        return _sklearn_validate_data(estimator, *args, **kwargs)
    return estimator._validate_data(*args, **kwargs)

__all__ = ["SVC", "SVR", "load", "blas_kernels"]

logger = logging.getLogger("svmtarn")

_KERNELS = {"linear": 0, "poly": 1, "rbf": 2, "linear_basis": 3}
_KERNEL_NAMES = {v: k for k, v in _KERNELS.items()}
_PIVOTS = {"greedy": 0, "random": 1}
_EPSILON_SVR = 3  # the library's number of epsilon-regression (svm_type)
_DEFAULT_SEED = 1  # the command line's -seed default
_INT_MAX = 2**31 - 1  # the largest rank, degree or iteration limit
_SEED_MAX = 2**64 - 1
# logging levels of the library's log levels: info, message, warning, error,
# progress.
_LEVELS = (logging.INFO, logging.ERROR, logging.WARNING, logging.ERROR, logging.DEBUG)


class _LogLines:
    """The library's log of one native call, line by line, to sys.stdout or
    to the logger ``svmtarn``.

    The library may say a line in parts: the text of each level is held
    until its line ends (or the call does: see close)."""

    def __init__(self, to_stdout):
        self._to_logger = not to_stdout
        self._partial = {}

    def __call__(self, level, text):
        *lines, rest = (self._partial.pop(level, "") + text).split("\n")
        if rest:
            self._partial[level] = rest
        for line in lines:
            self._emit(level, line)

    def close(self):
        for level, rest in self._partial.items():
            self._emit(level, rest)
        self._partial.clear()

    def _emit(self, level, line):
        if self._to_logger:
            if line.strip():
                logger.log(_LEVELS[level] if 0 <= level < len(_LEVELS) else logging.INFO, line)
        else:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()


def blas_kernels():
    """The BLAS's kernel family in this process, and the family this
    processor could run when the BLAS fell back to an older one for a
    processor it does not know (else None): ``("Prescott", "SkylakeX")``
    says that dense products run three to four times slower than they could.
    The BLAS chooses when it is loaded (numpy loads it, before svmtarn), so
    only ``OPENBLAS_CORETYPE`` in the environment of a new process changes
    the choice; the command line ``svmtarn`` does that by itself."""
    return _native.blas_kernels()


_blas_kernels_checked = False


def _warn_of_slow_blas_kernels():
    """A RuntimeWarning, at the first fit of the process, when the BLAS runs
    kernels older than the processor offers and the user chose none."""
    global _blas_kernels_checked
    if _blas_kernels_checked:
        return
    _blas_kernels_checked = True
    in_use, better = blas_kernels()
    if better is not None and "OPENBLAS_CORETYPE" not in os.environ:
        warnings.warn(
            f"the BLAS runs its {in_use} kernels on this processor, which can run its {better} kernels "
            f"(dense products three to four times faster): start Python with OPENBLAS_CORETYPE={better} "
            "in the environment",
            RuntimeWarning,
            stacklevel=3,
        )


def _native_call(verbose, call, *args, **kwargs):
    """call(*args, **kwargs, log=...) with a log of its own: sys.stdout when
    ``verbose``, else the logger when it has a handler and takes errors at
    least, else none."""
    if verbose:
        log = _LogLines(to_stdout=True)
    elif logger.hasHandlers() and logger.isEnabledFor(logging.ERROR):
        log = _LogLines(to_stdout=False)
    else:
        return call(*args, **kwargs, log=None)
    try:
        return call(*args, **kwargs, log=log)
    finally:
        log.close()


def _training_labels(classes, y_index):
    """The numeric labels the library trains with: the user's own labels
    when they are distinct finite numbers, else the class numbers. Returns
    the label of every point and the label of every class."""
    if classes.dtype.kind in "iuf":
        as_float = classes.astype(np.float64)
        if np.all(np.isfinite(as_float)) and len(np.unique(as_float)) == len(classes):
            return as_float[y_index], as_float
    numbers = np.arange(len(classes), dtype=np.float64)
    return numbers[y_index], numbers


def _gamma_of(gamma, X, weights):
    """The kernel coefficient of `gamma` for the points X: scikit-learn's
    "scale" (1 / (n_features * X.var()), 1 when X.var() is 0), "auto"
    (1 / n_features), or the number itself. With weights (None: all 1) the
    variance is the weighted one: a point of weight 2 counts twice, a point
    of weight 0 not at all, as in training."""
    if gamma == "scale":
        if weights is None:
            if sp.issparse(X):
                variance = X.multiply(X).mean() - X.mean() ** 2
            else:
                variance = X.var()
        else:
            total = weights.sum() * X.shape[1]
            mean = np.asarray(X.T @ weights).sum() / total
            if sp.issparse(X):
                variance = np.asarray(X.multiply(X).T @ weights).sum() / total - mean**2
            else:
                variance = (((X - mean) ** 2).T @ weights).sum() / total
        return 1.0 / (X.shape[1] * variance) if variance != 0 else 1.0
    if gamma == "auto":
        return 1.0 / X.shape[1]
    return float(gamma)


def _canonical(X):
    """X as the library takes it: a dense array as it is (already
    C-contiguous float64), a CSR matrix with sorted column indices and no
    duplicate entries (a copy only when it has them)."""
    if sp.issparse(X) and not X.has_canonical_format:
        X = X.copy()
        X.sum_duplicates()
    return X


def _positive(name, value, integral=False):
    """Refuses a `value` of parameter `name` that is not a positive number
    (integral: a positive integer up to the library's largest)."""
    kind = (int, np.integer) if integral else (int, float, np.integer, np.floating)
    if isinstance(value, bool) or not isinstance(value, kind) or not (0 < value < np.inf):
        raise ValueError("%s must be a positive %s, got %r" % (name, "integer" if integral else "number", value))
    if integral and value > _INT_MAX:
        raise ValueError("%s must be an integer from 1 to %d, got %r" % (name, _INT_MAX, value))


def _check_shared_params(est):
    """Checks the parameters SVC and SVR share: the kernel, its basis, the
    solver's limits and the threads."""
    if est.kernel not in _KERNELS:
        raise ValueError("kernel must be one of %s, got %r" % (sorted(_KERNELS), est.kernel))
    if not (isinstance(est.gamma, str) and est.gamma in ("scale", "auto")):
        if isinstance(est.gamma, str):
            raise ValueError("gamma must be 'scale', 'auto' or a positive number, got %r" % (est.gamma,))
        _positive("gamma", est.gamma)
    _positive("degree", est.degree, integral=True)
    if est.degree > 20:
        raise ValueError("degree must be an integer from 1 to 20, got %r" % (est.degree,))
    _positive("rank", est.rank, integral=True)
    if est.rank_tol is not None:
        _positive("rank_tol", est.rank_tol)
        if not est.rank_tol < 1:
            raise ValueError("rank_tol must be None or a number above 0 and below 1, got %r" % (est.rank_tol,))
    if est.pivot not in _PIVOTS:
        raise ValueError("pivot must be one of %s, got %r" % (sorted(_PIVOTS), est.pivot))
    if est.random_state is not None and (
        isinstance(est.random_state, bool)
        or not isinstance(est.random_state, (int, np.integer))
        or not 0 <= est.random_state <= _SEED_MAX
    ):
        raise ValueError("random_state must be None or a non-negative integer, got %r" % (est.random_state,))
    _positive("tol", est.tol)
    _positive("max_iter", est.max_iter, integral=True)
    if est.n_jobs is not None and (
        isinstance(est.n_jobs, bool)
        or not isinstance(est.n_jobs, (int, np.integer))
        or est.n_jobs == 0
        or not -_INT_MAX <= est.n_jobs <= _INT_MAX
    ):
        raise ValueError("n_jobs must be None, -1 or a positive integer, got %r" % (est.n_jobs,))


class SVC(ClassifierMixin, BaseEstimator):
    """Hinge-loss support vector classifier.

    Parameters
    ----------
    C : float, loss penalty (> 0).
    kernel : "linear", "poly" ((gamma x.y + 1)^degree), "rbf"
        (exp(-gamma |x-y|^2)) or "linear_basis" (the linear kernel through the
        low-rank basis). Nonlinear kernels use a pivoted partial Cholesky
        basis of at most ``rank`` points.
    gamma : the kernel's coefficient: "scale" (1 / (n_features * X.var()),
        scikit-learn's default), "auto" (1 / n_features) or a positive number.
        The value used is ``_gamma`` after fit (with sample_weight, the
        variance is weighted). The command line's -g takes
        the number (its default is 1).
    degree : polynomial degree.
    rank : largest rank of the kernel approximation.
    rank_tol : None, or stop the basis once the unexplained share of the
        kernel matrix's trace is this or less.
    pivot : how the basis picks its points: "greedy" (the largest remaining
        kernel diagonal, ``-piv 0``) or "random" (drawn in proportion to it,
        ``-piv 1``).
    random_state : None (fixed seeds) or a non-negative integer, the seed of
        the random pivots (``-seed``) and of the folds of the probability
        estimates; the same seed gives the same model.
    c_neg_factor : factor on C for the points of the lower class (binary).
    class_weight : None, a dict {label: factor} (factor >= 0, classes not
        named keep 1) or "balanced" (n_samples / (n_classes * count of the
        class)): the C of a point of a class is C times the class's factor
        (and times its sample weight).
    probability : also fit probability estimates (``predict_proba``): a
        sigmoid of the decision values per solved problem (Platt scaling),
        fitted on the decision values of an internal 5-fold cross-validation;
        for k > 2 classes one sigmoid per class against the rest, scaled to
        sum to 1. It trains the model five more times.
    tol : optimality tolerance of the solver.
    max_iter : solver iteration limit.
    n_jobs : threads of a fit or predict call: None (as they are), a number,
        or -1 (all cores). The library splits its large BLAS products between
        them itself and runs the BLAS on one thread during its calls, so that
        calls running at the same time in other threads give the results they
        give alone.
    verbose : print the library's log lines (the solver's iterations among
        them) on sys.stdout; otherwise they go to the logger ``svmtarn`` when
        logging has a handler for it.

    Attributes set by ``fit`` besides scikit-learn's usual ones: ``n_iter_``,
    the solver's iterations of every solve (one for two classes, one per
    class otherwise); ``fit_status_``, 0 when every solve reached the
    tolerance and 1 otherwise (a ConvergenceWarning says why); ``rank_``, the
    rank of the kernel approximation; ``class_weight_``, the factor of every
    class of ``classes_``.

    Multi-class problems are trained one versus the rest on one shared kernel
    basis, as the command line does. ``fit`` takes ``sample_weight`` (one
    factor >= 0 on C per point): a point of weight 2 counts as two copies of
    it, a point of weight 0 takes no part at all (not even in the basis).
    """

    def __init__(
        self,
        C=1.0,
        kernel="rbf",
        gamma="scale",
        degree=2,
        rank=255,
        rank_tol=None,
        pivot="greedy",
        random_state=None,
        c_neg_factor=1.0,
        class_weight=None,
        probability=False,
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
        self.class_weight = class_weight
        self.probability = probability
        self.tol = tol
        self.max_iter = max_iter
        self.n_jobs = n_jobs
        self.verbose = verbose

    # -- parameters -------------------------------------------------------

    def _check_params(self):
        _check_shared_params(self)
        _positive("C", self.C)
        _positive("c_neg_factor", self.c_neg_factor)
        if not (self.class_weight is None or self.class_weight == "balanced" or isinstance(self.class_weight, dict)):
            raise ValueError("class_weight must be None, a dict or 'balanced', got %r" % (self.class_weight,))
        if not isinstance(self.probability, (bool, np.bool_)):
            raise ValueError("probability must be True or False, got %r" % (self.probability,))

    # -- training ---------------------------------------------------------

    def fit(self, X, y, sample_weight=None):
        """Trains on X (dense or scipy.sparse CSR, n x m) and labels y (n),
        each point's C multiplied by its sample_weight (None: 1) and by its
        class's factor of class_weight."""
        self._check_params()
        X, y = _validate_data(self, X, y, accept_sparse="csr", dtype=np.float64, order="C")
        check_classification_targets(y)
        classes, y_index = np.unique(y, return_inverse=True)
        if len(classes) < 2:
            raise ValueError(
                "The number of classes has to be greater than one; got %d class" % len(classes)
            )
        class_weight = compute_class_weight(self.class_weight, classes=classes, y=y).astype(np.float64)
        if not np.all(np.isfinite(class_weight) & (class_weight >= 0)):
            raise ValueError("class_weight must give every class a finite factor of at least 0, got %r"
                             % (self.class_weight,))
        weights = None
        if sample_weight is not None:
            weights = _check_sample_weight(sample_weight, X, dtype=np.float64)
            if np.any(weights < 0):
                raise ValueError("Negative values in data passed to `sample_weight`")
        effective = class_weight[y_index] if weights is None else weights * class_weight[y_index]
        if len(np.unique(y_index[effective > 0])) < 2:
            raise ValueError(
                "Invalid input - all samples with positive weights belong to the same class"
                if np.any(effective > 0)
                else "Invalid input - all samples have zero weight: no class to train"
            )
        labels, class_labels = _training_labels(classes, y_index)
        self._gamma = _gamma_of(self.gamma, X, weights)
        _warn_of_slow_blas_kernels()
        model, solves = _native_call(
            self.verbose,
            _native.train,
            _canonical(X),
            labels,
            C=float(self.C),
            kernel_type=_KERNELS[self.kernel],
            gamma=self._gamma,
            degree=int(self.degree),
            rank=int(self.rank),
            rank_tol=0.0 if self.rank_tol is None else float(self.rank_tol),
            c_neg_factor=float(self.c_neg_factor),
            class_weights=[(float(l), float(f)) for l, f in zip(class_labels, class_weight) if f != 1.0],
            weights=weights,
            probability=bool(self.probability),
            cv_seed=None if self.random_state is None else int(self.random_state),
            tol=float(self.tol),
            max_iter=int(self.max_iter),
            pivot_rule=_PIVOTS[self.pivot],
            pivot_seed=_DEFAULT_SEED if self.random_state is None else int(self.random_state),
            threads=0 if self.n_jobs is None else int(self.n_jobs),
        )
        for solve in solves:
            if solve.optimal:
                continue
            if len(solves) == 1:
                which = "the model"
            else:
                label = classes[np.searchsorted(class_labels, solve.positive_label)]
                which = "the model of class %s against the rest" % (label,)
            warnings.warn("svmtarn: %s is not optimal: %s" % (which, solve.reason), ConvergenceWarning)
        self.classes_ = classes
        self.class_weight_ = class_weight
        self._set_model(model, class_labels)
        # One solve per problem: the binary one, or one per class.
        self.n_iter_ = np.array([solve.iterations for solve in solves], dtype=np.int32)
        self.fit_status_ = 0 if all(solve.optimal for solve in solves) else 1
        return self

    # -- the model --------------------------------------------------------

    def _set_model(self, model, class_labels):
        """Keeps the model of classes_ (whose numeric training labels are
        `class_labels`): a class whose points all have weight 0 has no part
        in it."""
        self._model_text = model.text
        self._native_model = model
        self.n_features_in_ = model.size_features
        self.rank_ = model.rank
        model_labels = model.labels if len(model.labels) else np.array([-1.0, 1.0])
        # The column of classes_ of each of the model's classes.
        self._model_columns = np.searchsorted(class_labels, model_labels)
        k = len(model_labels)
        if model.kernel_type == 0:
            w = model.w
            if k > 2:
                self.coef_ = w.reshape(k, model.rank)
                self.intercept_ = model.biases
            else:
                self.coef_ = w.reshape(1, -1)
                self.intercept_ = np.array([model.w0])

    def _model(self):
        if getattr(self, "_native_model", None) is None:
            self._native_model = _native.model_from_text(self._model_text)
        return self._native_model

    def __getstate__(self):
        state = self.__dict__.copy()
        state["_native_model"] = None
        return state

    def __sklearn_is_fitted__(self):
        return hasattr(self, "_model_text")

    # -- prediction -------------------------------------------------------

    def _points(self, X):
        check_is_fitted(self)
        X = _validate_data(self, X, accept_sparse="csr", dtype=np.float64, order="C", reset=False)
        return _canonical(X)

    def _all_classes(self):
        """Whether the model speaks for every class of classes_."""
        return len(self._model_columns) == len(self.classes_)

    def decision_function(self, X):
        """Decision values: (n,) for two classes (positive: classes_[1]),
        (n, k) one versus the rest for k > 2 classes (a class that had no
        point of weight above 0 scores -inf)."""
        X = self._points(X)
        values = _native_call(self.verbose, self._model().decision_values, X)
        if self._all_classes():
            return values
        out = np.full((values.shape[0], len(self.classes_)), -np.inf)
        if values.ndim == 1:
            out[:, self._model_columns[0]] = -values
            out[:, self._model_columns[1]] = values
        else:
            out[:, self._model_columns] = values
        return out

    def predict(self, X):
        """The predicted class of every point."""
        values = self.decision_function(X)
        if values.ndim == 1:
            return self.classes_[np.where(np.signbit(values), 0, 1)]
        return self.classes_[np.argmax(values, axis=1)]

    def _check_proba(self):
        if not self.probability:
            raise AttributeError("predict_proba is not available when probability=False")
        return True

    @available_if(_check_proba)
    def predict_proba(self, X):
        """The probability of every class of classes_ (columns in that
        order) for every point; each row sums to 1. Needs probability=True
        at fit."""
        X = self._points(X)
        if not self._model().has_probabilities:
            raise NotFittedError("predict_proba is not available when fitted with probability=False")
        proba = _native_call(self.verbose, self._model().probabilities, X)
        if self._all_classes():
            return proba
        out = np.zeros((proba.shape[0], len(self.classes_)))
        out[:, self._model_columns] = proba
        return out

    @available_if(_check_proba)
    def predict_log_proba(self, X):
        """The logarithm of predict_proba."""
        with np.errstate(divide="ignore"):
            return np.log(self.predict_proba(X))

    @property
    def kernel_params_(self):
        """The kernel the model was trained with (from the model file)."""
        check_is_fitted(self)
        model = self._model()
        return {"kernel": _KERNEL_NAMES[model.kernel_type], "gamma": model.gamma, "degree": model.degree}

    # -- model files ------------------------------------------------------

    def save(self, path):
        """Writes the model in the command line's model file format, whole or
        not at all: a temporary file beside `path`, synced, then renamed over
        it, so a failed write (a full disk) leaves the previous file as it was.

        Comment lines "#svmtarn.SVC ..." (which the command line's reader
        skips) keep classes_ and every constructor parameter for ``load``."""
        check_is_fitted(self)
        _write_whole(path, _with_notes(self._model_text, self._notes()))

    def _notes(self):
        """The comment lines of save: JSON of the parameters, classes_ and the
        fitted attributes."""
        params = self.get_params()
        if isinstance(params["class_weight"], dict):
            params["class_weight"] = {"pairs": [[k, v] for k, v in params["class_weight"].items()]}
        fitted = {name: getattr(self, attr) for name, attr in _FITTED.items() if hasattr(self, attr)}
        notes = [("params", params), ("fitted", fitted)]
        classes = {"dtype": self.classes_.dtype.str, "values": self.classes_.tolist()}
        notes.append(("classes", classes))
        lines = []
        for name, value in notes:
            try:
                lines.append("%s%s %s\n" % (_NOTE, name, json.dumps(value, default=_json_value, allow_nan=True)))
            except (TypeError, ValueError) as e:
                warnings.warn("svmtarn: the model file keeps no %s (%s); load gives them as the file has them"
                              % (name, e))
        return "".join(lines)

    @classmethod
    def load(cls, path):
        """Reads a model file of the command line (or of SVC.save) into a
        fitted SVC; a file of save gives back classes_ and the parameters."""
        notes, model = _read_model_file(path, _NOTE)
        if model.svm_type == _EPSILON_SVR:
            raise ValueError("%s is a regression model: load it with SVR.load or svmtarn.load" % (os.fspath(path),))
        kernel = _KERNEL_NAMES[model.kernel_type]
        labels = model.labels if len(model.labels) else np.array([-1.0, 1.0])
        params = {"kernel": kernel, "gamma": model.gamma, "degree": model.degree, "rank": max(model.rank, 1),
                  "probability": model.has_probabilities}
        known = cls().get_params()
        params.update({k: v for k, v in notes.get("params", {}).items() if k in known})
        if isinstance(params.get("class_weight"), dict) and "pairs" in params["class_weight"]:
            params["class_weight"] = {k: v for k, v in params["class_weight"]["pairs"]}
        est = cls(**params)
        classes, class_labels = labels, labels
        if "classes" in notes:
            stored = notes["classes"]
            values = np.array(stored["values"], dtype=np.dtype(stored["dtype"]))
            numbers = _training_labels(values, np.arange(len(values)))[1]
            if values.ndim == 1 and np.all(np.isin(labels, numbers)):
                classes, class_labels = values, numbers
            else:
                warnings.warn("svmtarn: the classes of %s do not match its model; its labels are used"
                              % (os.fspath(path),))
        est.classes_ = classes
        est._set_model(model, class_labels)
        fitted = notes.get("fitted", {})
        est._gamma = model.gamma
        est.n_iter_ = np.array(fitted.get("n_iter_", []), dtype=np.int32)
        if "fit_status_" in fitted:
            est.fit_status_ = int(fitted["fit_status_"])
        if "class_weight_" in fitted:
            est.class_weight_ = np.array(fitted["class_weight_"], dtype=np.float64)
        return est

    # The estimator's tags: deterministic, any sign of X, sparse X taken.
    if hasattr(BaseEstimator, "__sklearn_tags__"):  # scikit-learn 1.6 and later

        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.non_deterministic = False
            tags.input_tags.sparse = True
            tags.input_tags.positive_only = False
            return tags

    else:

        def _more_tags(self):
            return {"non_deterministic": False, "requires_positive_X": False}


class SVR(RegressorMixin, BaseEstimator):
    """Epsilon-insensitive support vector regression: the model
    f(x) = w.phi(x) + b minimises ½|w|² + C Σ max(0, |y - f(x)| - epsilon)
    over the training points (each term times the point's sample_weight),
    on the same solver and kernel basis as SVC (the command line's -s 3).

    Parameters
    ----------
    C : float, loss penalty (> 0).
    epsilon : half-width of the tube inside which errors cost nothing (>= 0).
    kernel, gamma, degree, rank, rank_tol, pivot, random_state, tol,
    max_iter, n_jobs, verbose : as for SVC.

    Attributes set by ``fit`` besides scikit-learn's usual ones: ``n_iter_``
    (the solver's iterations, one value), ``fit_status_`` (0 when the solve
    reached the tolerance, 1 otherwise, with a ConvergenceWarning),
    ``rank_``, and for the linear kernel ``coef_`` and ``intercept_``.
    ``score`` is the coefficient of determination R² of the predictions.
    """

    def __init__(
        self,
        C=1.0,
        epsilon=0.1,
        kernel="rbf",
        gamma="scale",
        degree=2,
        rank=255,
        rank_tol=None,
        pivot="greedy",
        random_state=None,
        tol=1e-3,
        max_iter=100,
        n_jobs=None,
        verbose=False,
    ):
        self.C = C
        self.epsilon = epsilon
        self.kernel = kernel
        self.gamma = gamma
        self.degree = degree
        self.rank = rank
        self.rank_tol = rank_tol
        self.pivot = pivot
        self.random_state = random_state
        self.tol = tol
        self.max_iter = max_iter
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _check_params(self):
        _check_shared_params(self)
        _positive("C", self.C)
        if (
            isinstance(self.epsilon, bool)
            or not isinstance(self.epsilon, (int, float, np.integer, np.floating))
            or not 0 <= self.epsilon < np.inf
        ):
            raise ValueError("epsilon must be a number of at least 0, got %r" % (self.epsilon,))

    def fit(self, X, y, sample_weight=None):
        """Trains on X (dense or scipy.sparse CSR, n x m) and real targets y
        (n), each point's C multiplied by its sample_weight (None: 1)."""
        self._check_params()
        X, y = _validate_data(self, X, y, accept_sparse="csr", dtype=np.float64, order="C", y_numeric=True)
        y = np.ascontiguousarray(y, dtype=np.float64)
        weights = None
        if sample_weight is not None:
            weights = _check_sample_weight(sample_weight, X, dtype=np.float64)
            if np.any(weights < 0):
                raise ValueError("Negative values in data passed to `sample_weight`")
            if not np.any(weights > 0):
                raise ValueError("Invalid input - all samples have zero weight")
        self._gamma = _gamma_of(self.gamma, X, weights)
        _warn_of_slow_blas_kernels()
        model, solves = _native_call(
            self.verbose,
            _native.train,
            _canonical(X),
            y,
            C=float(self.C),
            kernel_type=_KERNELS[self.kernel],
            gamma=self._gamma,
            degree=int(self.degree),
            rank=int(self.rank),
            rank_tol=0.0 if self.rank_tol is None else float(self.rank_tol),
            c_neg_factor=1.0,
            class_weights=[],
            weights=weights,
            probability=False,
            cv_seed=None,
            tol=float(self.tol),
            max_iter=int(self.max_iter),
            pivot_rule=_PIVOTS[self.pivot],
            pivot_seed=_DEFAULT_SEED if self.random_state is None else int(self.random_state),
            threads=0 if self.n_jobs is None else int(self.n_jobs),
            svm_type=_EPSILON_SVR,
            epsilon=float(self.epsilon),
        )
        for solve in solves:
            if not solve.optimal:
                warnings.warn("svmtarn: the model is not optimal: %s" % (solve.reason,), ConvergenceWarning)
        self._set_model(model)
        self.n_iter_ = np.array([solve.iterations for solve in solves], dtype=np.int32)
        self.fit_status_ = 0 if all(solve.optimal for solve in solves) else 1
        return self

    def _set_model(self, model):
        self._model_text = model.text
        self._native_model = model
        self.n_features_in_ = model.size_features
        self.rank_ = model.rank
        if model.kernel_type == 0:
            self.coef_ = model.w.reshape(1, -1)
            self.intercept_ = np.array([model.w0])

    _model = SVC._model
    __getstate__ = SVC.__getstate__
    __sklearn_is_fitted__ = SVC.__sklearn_is_fitted__
    _points = SVC._points
    kernel_params_ = SVC.kernel_params_

    def predict(self, X):
        """The predicted value of every point."""
        X = self._points(X)
        return _native_call(self.verbose, self._model().decision_values, X)

    def save(self, path):
        """Writes the model in the command line's model file format, whole or
        not at all (as SVC.save); comment lines "#svmtarn.SVR ..." keep the
        constructor parameters for ``load``."""
        check_is_fitted(self)
        params = self.get_params()
        fitted = {name: getattr(self, attr) for name, attr in _FITTED.items() if hasattr(self, attr)}
        notes = "".join(
            "%s%s %s\n" % (_SVR_NOTE, name, json.dumps(value, default=_json_value, allow_nan=True))
            for name, value in (("params", params), ("fitted", fitted))
        )
        _write_whole(path, _with_notes(self._model_text, notes))

    @classmethod
    def load(cls, path):
        """Reads a regression model file of the command line (or of
        SVR.save) into a fitted SVR."""
        notes, model = _read_model_file(path, _SVR_NOTE)
        if model.svm_type != _EPSILON_SVR:
            raise ValueError("%s is a classification model: load it with SVC.load or svmtarn.load" % (os.fspath(path),))
        params = {"kernel": _KERNEL_NAMES[model.kernel_type], "gamma": model.gamma, "degree": model.degree,
                  "rank": max(model.rank, 1), "epsilon": model.epsilon}
        known = cls().get_params()
        params.update({k: v for k, v in notes.get("params", {}).items() if k in known})
        est = cls(**params)
        est._set_model(model)
        est._gamma = model.gamma
        fitted = notes.get("fitted", {})
        est.n_iter_ = np.array(fitted.get("n_iter_", []), dtype=np.int32)
        if "fit_status_" in fitted:
            est.fit_status_ = int(fitted["fit_status_"])
        return est

    if hasattr(BaseEstimator, "__sklearn_tags__"):  # scikit-learn 1.6 and later

        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.non_deterministic = False
            tags.input_tags.sparse = True
            tags.input_tags.positive_only = False
            return tags

    else:

        def _more_tags(self):
            return {"non_deterministic": False, "requires_positive_X": False}


def _umask():
    """The process's file creation mask, read without changing it."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


def _write_whole(path, text):
    """Writes `text` to `path` whole or not at all: a temporary file beside
    it, synced, then renamed over it."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o666 & ~_umask())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _read_model_file(path, note):
    """The text of model file `path`, its notes (lines beginning with
    `note`) and the native model of the rest."""
    with open(path, "r", encoding="utf-8", errors="replace") as f:
        text = f.read()
    notes = _notes_of(text, path, note)
    try:
        model = _native.model_from_text("".join(l for l in text.splitlines(True) if not l.startswith("#svmtarn.")))
    except ValueError as e:
        raise ValueError("%s: %s" % (os.fspath(path), e)) from None
    if _KERNEL_NAMES.get(model.kernel_type) is None:
        raise ValueError("unknown kernel type %d in model file %s" % (model.kernel_type, os.fspath(path)))
    return notes, model


def load(path):
    """Reads a model file of the command line (or of save) into a fitted SVC,
    or SVR for a regression model."""
    _, model = _read_model_file(path, _NOTE)
    return SVR.load(path) if model.svm_type == _EPSILON_SVR else SVC.load(path)


_NOTE = "#svmtarn.SVC "  # comment lines of the module's own in a model file
_SVR_NOTE = "#svmtarn.SVR "  # those of a regression model
_FITTED = {"n_iter_": "n_iter_", "fit_status_": "fit_status_", "class_weight_": "class_weight_"}


def _json_value(value):
    """NumPy scalars and arrays as JSON takes them."""
    if isinstance(value, (np.generic, np.ndarray)):
        return value.tolist()
    raise TypeError("%r is not a number, text or list" % (value,))


def _with_notes(text, notes):
    """The model text with the comment lines `notes` after its first comment lines."""
    lines = text.splitlines(keepends=True)
    at = 0
    while at < len(lines) and lines[at].startswith("#"):
        at += 1
    return "".join(lines[:at]) + notes + "".join(lines[at:])


def _notes_of(text, path, note=None):
    """{name: value} of the model text's "#svmtarn.SVC name JSON" lines (or
    those of the prefix `note`)."""
    note = note or _NOTE
    notes = {}
    for line in text.splitlines():
        if not line.startswith(note):
            continue
        name, _, value = line[len(note):].partition(" ")
        try:
            notes[name] = json.loads(value)
        except ValueError:
            warnings.warn("svmtarn: %s: unreadable line %r left out" % (os.fspath(path), line[:60]))
    return notes
