"""The manufacturing spread of a production line, and the modules drawn from it.

A spread file (YAML, ``docs/population.md``) gives the distribution of every quantity of a
module's truth (both cameras, the pose between them, crosstalk, depth bias and noise), the defect
rates and the disturbances of the station's captures. ``draw_module(spread, index)`` draws module
``index``: every module has a random stream of its own, seeded by the spread's seed and the index,
so the same seed gives the same population, and a module is the same whether it is drawn alone,
in a population of ten or of ten thousand, on this machine or on a cluster worker.
"""

import copy
import hashlib
import numbers
import os

__all__ = ["SpreadError", "load_spread", "default_spread", "draw_module", "spread_digest"]


class SpreadError(ValueError):
    """A spread file that cannot be used: the message names the file and the key."""


def default_spread():
    """Path of the spread file shipped with the package (a healthy line)."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "spread.yaml")


_CAMERA_KEYS = {"rgb": ("fx", "fy", "cx", "cy"), "ir": ("fx", "cx", "cy")}
_LOOK_KEYS = ("noise_sigma", "blur_sigma", "exposure")
_CROSSTALK_KEYS = ("crosstalk_events", "ambient_per_bin", "pixel_offset_spread_mm")
_QUANTITIES = ("rgb.fx", "rgb.fy", "rgb.cx", "rgb.cy", "ir.fx", "ir.cx", "ir.cy", "rotation_vector",
               "translation", "depth.bias_mm", "crosstalk.crosstalk_events",
               "crosstalk.pixel_offset_spread_mm")


def _check_distribution(value, where):
    if isinstance(value, bool):
        raise SpreadError("%s: a distribution is a number, {mean, sigma} or {uniform: [low, high]}" % where)
    if isinstance(value, numbers.Real):
        return
    if not isinstance(value, dict):
        raise SpreadError("%s: a distribution is a number, {mean, sigma} or {uniform: [low, high]}" % where)
    if "uniform" in value:
        u = value["uniform"]
        if (set(value) - {"uniform"} or not isinstance(u, list) or len(u) != 2
                or not all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in u) or u[0] > u[1]):
            raise SpreadError("%s: uniform takes [low, high] with low <= high" % where)
        return
    unknown = set(value) - {"mean", "sigma", "min", "max"}
    if unknown or "mean" not in value or "sigma" not in value:
        raise SpreadError("%s: a normal distribution has mean and sigma (and optional min, max)%s"
                          % (where, "; unknown keys " + ", ".join(sorted(map(str, unknown))) if unknown else ""))
    for k, v in value.items():
        if isinstance(v, bool) or not isinstance(v, numbers.Real) or v != v or abs(v) == float("inf"):
            raise SpreadError("%s.%s must be a finite number" % (where, k))
    if value["sigma"] < 0:
        raise SpreadError("%s.sigma must not be negative" % where)
    if "min" in value and "max" in value and value["min"] > value["max"]:
        raise SpreadError("%s: min is above max" % where)


def _check_list(value, count, where):
    if not isinstance(value, list) or len(value) != count:
        raise SpreadError("%s: a list of %d distributions" % (where, count))
    for i, v in enumerate(value):
        _check_distribution(v, "%s[%d]" % (where, i))


def _check_map(spread, key, keys, where):
    m = spread.get(key)
    if not isinstance(m, dict):
        raise SpreadError("%s: %s must be a map" % (where, key))
    unknown = set(m) - set(keys)
    if unknown:
        raise SpreadError("%s: %s has unknown keys %s" % (where, key, ", ".join(sorted(map(str, unknown)))))
    return m


def validate_spread(spread, where="spread"):
    """Raises SpreadError naming the key when the spread is not usable; returns it otherwise."""
    if not isinstance(spread, dict) or spread.get("orvo_spread") != 1:
        raise SpreadError("%s: not a spread file (orvo_spread: 1 missing)" % where)
    known = {"orvo_spread", "seed", "rgb", "ir", "rotation_vector", "translation", "crosstalk", "depth",
             "defects", "capture"}
    unknown = set(spread) - known
    if unknown:
        raise SpreadError("%s: unknown keys %s" % (where, ", ".join(sorted(map(str, unknown)))))
    seed = spread.get("seed")
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2**63:
        raise SpreadError("%s: seed must be an integer from 0 to 2^63 - 1" % where)
    for cam, keys in _CAMERA_KEYS.items():
        m = _check_map(spread, cam, keys + ("distortion",), where)
        for k in keys:
            if k not in m:
                raise SpreadError("%s: %s.%s is missing" % (where, cam, k))
            _check_distribution(m[k], "%s: %s.%s" % (where, cam, k))
        _check_list(m.get("distortion"), 5, "%s: %s.distortion" % (where, cam))
    _check_list(spread.get("rotation_vector"), 3, "%s: rotation_vector" % where)
    _check_list(spread.get("translation"), 3, "%s: translation" % where)
    x = _check_map(spread, "crosstalk", _CROSSTALK_KEYS, where)
    for k, v in x.items():
        _check_distribution(v, "%s: crosstalk.%s" % (where, k))
    d = _check_map(spread, "depth", ("bias_mm", "noise_sigma_mm"), where)
    _check_distribution(d.get("bias_mm", 0.0), "%s: depth.bias_mm" % where)
    _check_list(d.get("noise_sigma_mm"), 2, "%s: depth.noise_sigma_mm" % where)
    defects = spread.get("defects", [])
    if not isinstance(defects, list):
        raise SpreadError("%s: defects must be a list" % where)
    for i, defect in enumerate(defects):
        w = "%s: defects[%d]" % (where, i)
        if not isinstance(defect, dict):
            raise SpreadError(w + " must be a map")
        unknown = set(defect) - {"name", "rate", "quantity", "value", "sign", "component"}
        if unknown:
            raise SpreadError("%s has unknown keys %s" % (w, ", ".join(sorted(map(str, unknown)))))
        if not isinstance(defect.get("name"), str) or not defect["name"]:
            raise SpreadError(w + ": name is missing")
        rate = defect.get("rate")
        if isinstance(rate, bool) or not isinstance(rate, numbers.Real) or not 0 <= rate <= 1:
            raise SpreadError(w + ": rate must be a number from 0 to 1")
        if defect.get("quantity") not in _QUANTITIES:
            raise SpreadError("%s: quantity must be one of %s" % (w, ", ".join(_QUANTITIES)))
        _check_distribution(defect.get("value"), w + ".value")
        if defect.get("sign", "plus") not in ("plus", "random"):
            raise SpreadError(w + ": sign is plus or random")
        if "component" in defect and defect["component"] not in (0, 1, 2):
            raise SpreadError(w + ": component is 0, 1 or 2")
    c = _check_map(spread, "capture", ("rgb_look", "ir_look", "board_pose"), where)
    for look in ("rgb_look", "ir_look"):
        m = _check_map(c, look, _LOOK_KEYS, where + ": capture")
        for k, v in m.items():
            _check_distribution(v, "%s: capture.%s.%s" % (where, look, k))
    p = _check_map(c, "board_pose", ("tilt_deg", "roll_deg", "shift_mm"), where + ": capture")
    for k, v in p.items():
        if isinstance(v, bool) or not isinstance(v, numbers.Real) or v < 0:
            raise SpreadError("%s: capture.board_pose.%s must be a sigma (a number >= 0)" % (where, k))
    return spread


def load_spread(path=None):
    """Reads and checks a spread file (default: ``default_spread()``) -> dict. Raises
    FileNotFoundError for a missing file and SpreadError naming the file and key otherwise."""
    import yaml
    path = default_spread() if path is None else os.fspath(path)
    with open(path, "rb") as f:
        text = f.read()
    if len(text) > 1 << 20:
        raise SpreadError("%s: larger than 1 MiB, not a spread file" % path)
    try:
        spread = yaml.safe_load(text.decode("utf-8"))
    except (yaml.YAMLError, UnicodeDecodeError) as e:
        raise SpreadError("%s: not readable as YAML (%s)" % (path, e)) from None
    return validate_spread(spread, path)


def spread_digest(spread):
    """SHA-256 of the spread's content (key order and formatting do not count)."""
    import json
    return hashlib.sha256(json.dumps(spread, sort_keys=True).encode()).hexdigest()


def _draw(rng, dist):
    if isinstance(dist, numbers.Real):
        return float(dist)
    if "uniform" in dist:
        lo, hi = dist["uniform"]
        return float(rng.uniform(lo, hi))
    v = float(rng.normal(dist["mean"], dist["sigma"]))
    if "min" in dist:
        v = max(v, float(dist["min"]))
    if "max" in dist:
        v = min(v, float(dist["max"]))
    return v


def draw_module(spread, index):
    """Module ``index`` of the population (0-based) -> (truth, capture seed, defect names).

    ``truth`` is the map the simulator renders the module from (``rgb``, ``ir``,
    ``rotation_vector``, ``translation``, ``crosstalk``, ``depth`` and the capture disturbances
    ``rgb_look``, ``ir_look``, ``poses``); the capture seed varies the simulator's noise.
    """
    import numpy as np
    rng = np.random.default_rng([int(spread["seed"]), int(index)])
    truth = {}
    for cam, keys in _CAMERA_KEYS.items():
        m = spread[cam]
        t = {k: _draw(rng, m[k]) for k in keys}
        if cam == "ir":
            t["fy"] = t["fx"]
        t["distortion"] = [_draw(rng, d) for d in m["distortion"]]
        truth[cam] = t
    truth["rotation_vector"] = [_draw(rng, d) for d in spread["rotation_vector"]]
    truth["translation"] = [_draw(rng, d) for d in spread["translation"]]
    truth["crosstalk"] = {k: _draw(rng, spread["crosstalk"][k]) for k in _CROSSTALK_KEYS
                          if k in spread["crosstalk"]}
    d = spread["depth"]
    truth["depth"] = {"bias_mm": _draw(rng, d.get("bias_mm", 0.0)),
                      "noise_sigma_mm": [_draw(rng, v) for v in d["noise_sigma_mm"]]}
    # Defects: every one is drawn for every module (a fixed number of draws), applied when hit.
    defects = []
    for defect in spread.get("defects", []):
        hit = rng.random() < defect["rate"]
        value = _draw(rng, defect["value"])
        if defect.get("sign", "plus") == "random" and rng.random() < 0.5:
            value = -value
        component = int(defect["component"]) if "component" in defect else int(rng.integers(0, 3))
        if not hit:
            continue
        defects.append(defect["name"])
        q = defect["quantity"]
        if q in ("rotation_vector", "translation"):
            truth[q][component] = value
        else:
            group, key = q.split(".")
            truth[group][key] = value
            if q == "ir.fx":
                truth["ir"]["fy"] = value
    c = spread["capture"]
    for look in ("rgb_look", "ir_look"):
        truth[look] = {k: _draw(rng, v) for k, v in c[look].items()}
    p = c["board_pose"]
    tilt, roll, shift = (float(p.get(k, 0.0)) for k in ("tilt_deg", "roll_deg", "shift_mm"))
    truth["poses"] = [[float(rng.normal(0, tilt)), float(rng.normal(0, tilt)), float(rng.normal(0, roll)),
                       float(rng.normal(0, shift)), float(rng.normal(0, shift)), float(rng.normal(0, shift))]
                      for _ in range(5)]
    capture_seed = int(rng.integers(0, 2**32))
    return copy.deepcopy(truth), capture_seed, defects
