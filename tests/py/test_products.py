"""Products of powers, found as sums in ln|y|, and the budgets of the rounds."""

import math

import numpy as np
import pytest

from vok_math import discover, load

RNG = np.random.default_rng(3)
X = RNG.uniform(1, 3, (200, 3))
QUICK = {"max_size": 6, "time_limit": math.inf, "progress": False}


@pytest.mark.parametrize(("y", "formula"), [
    # 8 tokens as one expression, beyond max_size: ln x0 + ln x1 - ln(1 + x1**2) / 2.
    (X[:, 0] * X[:, 1] / np.sqrt(1 + X[:, 1] ** 2), "x0 / sqrt(1 + (1 / x1)**2)"),
    # A factor met twice (x2 in the plain powers and in the rounds' terms) is written once.
    (X[:, 0] * np.exp(-X[:, 1] / X[:, 2]) / X[:, 2], "x0 / (x2 * exp(x1 / x2))"),
])
def test_a_product_beyond_the_largest_size_is_stated_exactly(y, formula, tmp_path):
    runs = [discover(X, y, n_threads=n, **QUICK) for n in (1, 2)]
    d = runs[0]
    assert d.best.formula == formula and d.best.rmse <= d.noise_floor
    assert runs[1].equations == d.equations and runs[1].evaluations == d.evaluations
    namespace = {"np": np}
    exec(d.best.python(), namespace)
    assert np.array_equal(namespace["f"](*X.T), d.best.predict(X))
    d.save(tmp_path / "run.json")
    assert load(tmp_path / "run.json") == d


def test_one_term_searches_no_products_and_noise_keeps_them_off_the_front():
    y = X[:, 0] * X[:, 1] / np.sqrt(1 + X[:, 1] ** 2)
    assert discover(X, y, terms=1, **QUICK).best.rmse > 1e-3
    noisy = discover(X, y + RNG.normal(scale=0.01, size=200), **QUICK)
    assert "sqrt(1 + (1 / x1)**2)" not in {e.formula for e in noisy.equations}


@pytest.mark.parametrize("budget", [20_000, 200_000])
def test_the_rounds_keep_within_the_evaluation_budget(budget):
    # Before, the combination search and the rounds after the products were not counted
    # against max_evaluations: 20,000 asked for gave 133,564 scored.
    y = X[:, 0] * X[:, 1] / np.sqrt(1 + X[:, 1] ** 2) + RNG.normal(scale=0.01, size=200)
    d = discover(X, y, terms=3, max_evaluations=budget, **{**QUICK, "time_limit": 60})
    assert d.evaluations <= budget
