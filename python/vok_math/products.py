"""Laws that are products of powers: y ≈ a·f1^p1·f2^p2·… + b, found as sums in ln|y|.

Most laws of physics multiply powers of simpler expressions, and such a law is long as one
expression but short as a sum of logarithms: m0·v/√(1 − (v/c)²) is 11 tokens, while
ln|y| = ln m0 + ln v − ½·ln(1 − (v/c)²) is three terms of 2, 2 and 7. So the several-term
search runs again on ln|y| with short rounds, and each sum it fits is written back as a
product: a term ln g gives the factor g^p, any other term g the factor exp(g)^p, with each
coefficient p a power that has a spelling of its own (±1, ±2, ±3, ±4, ±½, ±¼, ±3/2). The product
is then fitted and measured on y as any equation is, and joins the front only when exact:
on noisy data a fit in ln|y| weighs the rows unlike the fit of y, so its exponents are not
the law's.
"""

from __future__ import annotations

import math
import time
from collections.abc import Sequence
from typing import Any, cast

import numpy as np
import numpy.typing as npt

from vok_math import _engine, export
from vok_math.front import Made, Samples, equation_of, is_exact
from vok_math.model_choice import ModelSelection
from vok_math.operators import BY_NAME, UNARY
from vok_math.records import EngineResult, Token
from vok_math.settings import noise_floor
from vok_math.terms import MAX_TERMS, Rounds, TermsOutcome

__all__ = ["log_parts", "product_laws", "product_program"]

Array = npt.NDArray[np.float64]

# The rounds in ln|y| enumerate up to this size: the factors of a law are mostly short, and
# each token more multiplies a round's time by about eight.
_ROUND_SIZE = 7
# Share of the time the one-term search left that the products may take; the sums' rounds
# take the rest.
_SHARE = 0.5
# Best expressions per size a round keeps as terms.
_SCREEN_FRONT = 24
# Products rank after one-term equations of the same size and error, before sums.
_ORDER_BASE = 1 << 61
# An exponent is taken as the power p when the fit is this close to it (relative to max(1, |p|)):
# the products are kept only when exact, where the fit in ln|y| recovers p to rounding.
_EXPONENT_TOLERANCE = 1e-6
# A variable's exponent in the first round's fit is taken within this (relative): the fit
# recovers the exponent of a factor independent of the others to about 1/sqrt(rows).
_MONOMIAL_TOLERANCE = 0.05
# Each power that has a spelling of its own, and its operators applied to the base.
_POWERS: dict[float, tuple[str, ...]] = {
    1.0: (), 2.0: ("square",), 3.0: ("cube",), 4.0: ("square", "square"), 0.5: ("sqrt",),
    0.25: ("sqrt", "sqrt"), 1.5: ("cube", "sqrt"),
}


def _power(p: float, tolerance: float = _EXPONENT_TOLERANCE) -> tuple[float, tuple[str, ...]] | None:
    """The spelled power nearest |p| within tolerance (its sign is the caller's), or None.

    >>> _power(-0.5000000001), _power(0.7)
    ((0.5, ('sqrt',)), None)
    """
    for power, ops in _POWERS.items():
        if abs(abs(p) - power) <= tolerance * power:
            return power, ops
    return None


def product_program(terms: Sequence[Sequence[Token]], exponents: Sequence[float],
                    allowed: frozenset[str]) -> tuple[Token, ...] | None:
    """The product of each term's factor raised to its exponent, or None when an exponent
    has no spelling or the product needs an operator outside ``allowed``.

    A term ``g ln`` gives the factor g, any other term exp(g); the exponents of a factor met
    twice add up (a factor whose exponents cancel is left out). Factors of positive exponent
    are multiplied, those of negative exponent divide them (1/x is ``inv`` when nothing is
    above the line).

    >>> x, y = ("var", 0), ("var", 1)
    >>> ops = frozenset({"exp", "sqrt", "div", "mul"})
    >>> product_program([(x, ("op", "ln")), (y,)], [1.0, -0.5], ops)
    (('var', 0), ('var', 1), ('op', 'exp'), ('op', 'sqrt'), ('op', 'div'))
    >>> product_program([(x, ("op", "ln")), (y,), (x, ("op", "ln"))], [1.0, 1.0, -1.0], ops)
    (('var', 1), ('op', 'exp'))
    """
    powers: dict[tuple[Token, ...], float] = {}
    for term, p in zip(terms, exponents, strict=True):
        term = tuple(tuple(t) for t in term)  # type: ignore[misc]
        base = term[:-1] if term[-1] == ("op", "ln") else (*term, ("op", "exp"))
        if base[-1] == ("op", "abs") and term[-1] == ("op", "ln"):
            base = base[:-1]  # ln|g|: the factor g, whose sign the product keeps
        powers[base] = powers.get(base, 0.0) + p
    above: list[list[Token]] = []
    below: list[list[Token]] = []
    for base, p in powers.items():
        if abs(p) <= _EXPONENT_TOLERANCE:
            continue
        spelled = _power(p)
        if spelled is None:
            return None
        (above if p > 0 else below).append([*base, *(("op", op) for op in spelled[1])])
    if not above and not below:
        return None
    numerator = _multiplied(above)
    denominator = _multiplied(below)
    if numerator and denominator:
        program = [*numerator, *denominator, ("op", "div")]
    else:
        program = numerator or [*denominator, ("op", "inv")]
    if any(kind == "op" and name not in allowed for kind, name in program):
        return None
    return tuple(program)


def _multiplied(factors: Sequence[list[Token]]) -> list[Token]:
    out: list[Token] = []
    for i, f in enumerate(factors):
        out += f if i == 0 else [*f, ("op", "mul")]
    return out


def _operands(program: Sequence[Token]) -> list[tuple[Token, ...]]:
    """The operand programs of a program's last operator (none for a leaf)."""
    kind, name = program[-1]
    if kind != "op":
        return []
    out: list[tuple[Token, ...]] = []
    end = len(program) - 1
    for _ in range(BY_NAME[str(name)].arity):
        need, start = 1, end
        while need:
            start -= 1
            k, n = program[start]
            need += BY_NAME[str(n)].arity - 1 if k == "op" else -1
        out.insert(0, tuple(program[start:end]))
        end = start
    return out


_FACTOR_POWERS = {"square": 2.0, "cube": 3.0, "sqrt": 0.5, "inv": -1.0, "neg": 1.0, "abs": 1.0}


def _factors(program: tuple[Token, ...], power: float = 1.0) -> list[tuple[float, tuple[Token, ...]]]:
    """program as a product of powers of factors that are not themselves products."""
    name = program[-1][1] if program[-1][0] == "op" else ""
    parts = _operands(program)
    if name == "mul":
        return _factors(parts[0], power) + _factors(parts[1], power)
    if name == "div":
        return _factors(parts[0], power) + _factors(parts[1], -power)
    if name in _FACTOR_POWERS:
        return _factors(parts[0], power * _FACTOR_POWERS[str(name)])
    return [(power, program)]


def log_parts(program: tuple[Token, ...]) -> list[tuple[Token, ...]]:
    """The terms a term of ln|y| adds up from: ln(a·b/c) is ln a + ln b − ln c, ln(a²) is
    2·ln a, a ± b is a and b, each part once, constants left out.

    >>> x, y = ("var", 0), ("var", 1)
    >>> log_parts((x, y, ("op", "square"), ("op", "div"), ("op", "ln")))
    [(('var', 0), ('op', 'ln')), (('var', 1), ('op', 'ln'))]
    """
    name = program[-1][1] if program[-1][0] == "op" else ""
    if name in ("add", "sub"):
        return list(dict.fromkeys(p for part in _operands(program) for p in log_parts(part)))
    if name == "neg":
        return log_parts(_operands(program)[0])
    if name == "ln":
        factors = _factors(_operands(program)[0])
        out = [(*f, ("op", "ln")) for _, f in factors if any(k == "var" for k, _ in f)]
        return list(dict.fromkeys(out))
    return [program] if any(k == "var" for k, _ in program) else []


def _monomial(logged: Samples) -> tuple[list[tuple[Token, ...]], list[float], Array] | None:
    """The powers of single variables in ln|y|, and what is left: a least-squares fit of ln|y|
    by ln|x| of every variable, each exponent taken where it is near a spelled power. They are
    a power law's plain factors; what is left is what its other factors add (ln(1 − (v/c)²)
    in ln(m0·c²/√(1 − (v/c)²)), and a variable's power those factors blur)."""
    n = logged.columns.shape[0]
    if n > MAX_TERMS:
        return None
    logs = [(("var", k), ("op", "ln")) for k in range(n)]
    fit = _engine.fit_terms(logs, logged.columns, logged.y, weights=logged.weights)
    if fit is None:
        return None
    values = _engine.evaluate_many(logs, logged.columns)
    terms, powers, left = [], [], logged.y.copy()
    for program, c, f in zip(logs, fit["coefficients"], values, strict=True):
        spelled = _power(c, _MONOMIAL_TOLERANCE)
        if spelled is not None:
            terms.append(program)
            powers.append(math.copysign(spelled[0], c))
            left -= powers[-1] * np.asarray(f)
    return (terms, powers, left) if terms else None


def _logarithm(samples: Samples, searched: Array) -> Samples | None:
    """ln|y| as the samples the rounds fit, or None when y is 0 on some row."""
    if not np.all(searched != 0):
        return None
    t = np.log(np.abs(searched))
    return Samples(samples.columns, t, samples.weights, noise_floor(t))


def product_laws(samples: Samples, names: tuple[str, ...], settings: dict[str, Any],
                 terms: int, kind: ModelSelection, started: float, searched: Array,
                 used: int) -> TermsOutcome:
    """The exact products of up to ``terms`` factors found by the rounds in ln|y|, within
    _SHARE of what is left of the budgets of ``settings`` (``searched`` is y in the search's
    units, ``used`` the evaluations spent so far).

    Two passes, each an enumeration and its rounds, sharing that time: the first on what is
    left of ln|y| after the powers of single variables (see :func:`_monomial`), the second,
    when the first states nothing exactly, on ln|y| itself."""
    logged = _logarithm(samples, searched) if samples.scaling else None
    limit, budget = float(settings["time_limit"]), int(settings["max_evaluations"])
    if logged is None or (limit > 0 and time.monotonic() - started >= limit) \
            or (budget > 0 and used >= budget):
        return TermsOutcome((), 0, False)
    now = time.monotonic() - started
    deadline = now + _SHARE * (limit - now) if limit > 0 else 0.0
    last = used + max(1, int(_SHARE * (budget - used))) if budget > 0 else 0
    allowed = frozenset(settings["unary"]) | frozenset(settings["binary"])
    # y of both signs has a factor of both signs, whose logarithm is ln|g|: abs is then
    # enumerated too.
    unary = settings["unary"]
    if (searched < 0).any() and (searched > 0).any() and "abs" not in unary:
        unary = [op for op in UNARY if op in unary or op == "abs"]
    monomial = _monomial(logged)
    passes: list[tuple[tuple[tuple[Token, ...], ...], list[float], Array]] = [((), [], logged.y)]
    if monomial is not None:
        passes.insert(0, (tuple(monomial[0]), monomial[1], monomial[2]))
    made: dict[tuple[Token, ...], Made] = {}
    evaluations = 0
    for i, (factors, powers, target) in enumerate(passes):
        aimed = Samples(logged.columns, target, logged.weights, noise_floor(target))
        spent, share = used + evaluations, len(passes) - i
        now = time.monotonic() - started
        pass_settings = {
            **settings, "unary": unary, "front_size": _SCREEN_FRONT, "target_rmse": aimed.floor,
            "max_size": min(int(settings["max_size"]), _ROUND_SIZE),
            "time_limit": now + max(deadline - now, 0.0) / share if limit > 0 else 0.0,
            "max_evaluations": spent + max(1, (last - spent) // share) if budget > 0 else 0}
        # The pass's first enumeration takes its share of the pass as a round does.
        first = {**pass_settings,
                 "time_limit": max((pass_settings["time_limit"] - now) / terms, 0.05)
                 if limit > 0 else 0.0,
                 "max_evaluations": max(1, (pass_settings["max_evaluations"] - spent) // terms)
                 if budget > 0 else 0}
        if aimed.weights is not None:
            first["weights"] = aimed.weights
        raw = cast(EngineResult, _engine.enumerate(samples.columns, target, **first))
        evaluations += int(raw["evaluations"])
        if raw["stopped"] in ("interrupted", "memory"):
            return TermsOutcome(tuple(made.values()), evaluations,
                                raw["stopped"] == "interrupted", raw["stopped"] == "memory")
        rounds = Rounds(aimed, names, pass_settings, raw, terms, kind, started, target,
                        parts=log_parts)
        rounds.run(used + evaluations)
        evaluations += rounds.evaluations
        singles = [(export.check_program(c["program"], len(names)),) for c in raw["front"]]
        for combination in [(), *singles, *rounds.made]:
            program = _product(factors, powers, combination, aimed, allowed)
            if program is None or program in made:
                continue
            m = equation_of(program, samples, names, _ORDER_BASE + len(made))
            if m is not None and is_exact(m, samples):
                made[program] = m
        if made or rounds.interrupted or rounds.out_of_memory:
            return TermsOutcome(tuple(made.values()), evaluations, rounds.interrupted,
                                rounds.out_of_memory)
    return TermsOutcome((), evaluations, False)


def _product(factors: tuple[tuple[Token, ...], ...], powers: Sequence[float],
             combination: tuple[tuple[Token, ...], ...], aimed: Samples,
             allowed: frozenset[str]) -> tuple[Token, ...] | None:
    """The product of ``factors`` to ``powers`` and of what a sum of terms fitted to the
    rest of ln|y| (``aimed``) stands for, or None."""
    if not combination:
        return product_program(factors, powers, allowed) if factors else None
    if not any(kind == "var" for f in combination for kind, _ in f):
        return None
    fit = _engine.fit_terms(list(combination), aimed.columns, aimed.y, weights=aimed.weights)
    if fit is None or not all(math.isfinite(c) for c in fit["coefficients"]):
        return None
    return product_program([*factors, *combination], [*powers, *fit["coefficients"]], allowed)
