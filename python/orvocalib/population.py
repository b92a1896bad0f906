"""A virtual production line: escapes and overkill of the station's checks against the truth.

Every module of a population is drawn from a manufacturing spread (``orvocalib.spread``),
simulated from its truth and judged by the station sequence through the library, all in memory
(no capture files, no pictures). Beside the station's verdict on its captures stands the truth's
verdict: whether the module's true value lies within the settings' tolerance, per check and
overall. A module the station passes although its truth is out of tolerance is an escape; one it
rejects although its truth is within is overkill.

    python3 -m orvocalib.population --modules 1000 --out pop            # worker processes here
    python3 -m orvocalib.population --modules 1000 --out pop --scheduler tcp://host:8786   # Dask

The output folder receives ``population.csv`` (one line per module: truth, estimate and verdicts
per check), ``population.json`` (counts, rates and 95 % intervals per check and overall, the
guard-band sweep, the modules that failed), ``population.html`` (the same as a page to look at),
``guardband.csv`` and pictures. Rows are kept in
``rows.jsonl`` as they arrive, so an interrupted population is resumed by running the same command
again. See docs/population.md.
"""

import argparse
import collections
import csv
import hashlib
import json
import math
import os
import sys
import tempfile
import time

from . import spread as _spread
from ._files import whole

__all__ = ["judge_module", "run_population", "summarise", "confusion", "rejudge", "wilson",
           "CAMERA_CHECKS", "DEPTH_CHECKS", "SCALES", "main"]

# The camera check: (name, value number in the Camera_Params records).
CAMERA_CHECKS = (("rgb_cx", 2), ("rgb_cy", 3), ("ir_cx", 4), ("ir_cy", 5),
                 ("translation_x", 8), ("translation_y", 9), ("translation_z", 10),
                 ("rotation_x", 11), ("rotation_y", 12), ("rotation_z", 13))
# The depth acceptance check at each distance: (name, threshold position, figure).
DEPTH_CHECKS = (("multiframe_precision", 0, "MultiFrame_Precision"),
                ("plane_precision", 1, "Plan_Precision"),
                ("plane_max_error", 2, "Plan_Max_Erration"),
                ("absolute_depth_error", 3, "Absolute_depth_erratio"))
ROLES = ("near", "far")
SCALES = tuple(round(0.5 + 0.1 * i, 1) for i in range(11))  # the guard-band sweep, 0.5 .. 1.5
SIGMA_KS = (0.0, 1.0, 2.0, 3.0)  # the k sigma guard band
ROW_VERSION = 1


def check_names():
    names = [c[0] for c in CAMERA_CHECKS]
    names += ["depth_%s.%s" % (role, c[0]) for role in ROLES for c in DEPTH_CHECKS]
    return names


# ---- Settings ----------------------------------------------------------------------------

def _settings_lists(text):
    """The camera standards and tolerances and the depth thresholds of a settings file (its text;
    the library has read and accepted the same file before any of these are used)."""
    import re
    values = {}
    for key in ("Camera_Params", "Camera_Params_Threshold", "Depth_Check_Threshold", "Depth_Check_Distance"):
        m = re.search(r"^[ \t]+%s[ \t]*:[ \t]*\"([^\"]*)\"" % key, text, re.M)
        if not m:
            raise ValueError("the settings hold no %s" % key)
        values[key] = [float(v) for v in re.findall(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", m.group(1))]
    limits = {}
    std, tol = values["Camera_Params"][:17], values["Camera_Params_Threshold"][:17]
    for name, k in CAMERA_CHECKS:
        limits[name] = {"kind": "band", "standard": std[k], "tolerance": tol[k]}
    thr = values["Depth_Check_Threshold"]
    for i, role in enumerate(ROLES):
        for name, pos, _ in DEPTH_CHECKS:
            limits["depth_%s.%s" % (role, name)] = {"kind": "ceiling", "standard": 0.0,
                                                    "tolerance": thr[6 * i + pos]}
    limits["_depth_distances_cm"] = values["Depth_Check_Distance"][:2]
    return limits


_SETTINGS_FILES = {}


def _settings_file(settings_text):
    """A file holding the settings text in this process (a cluster worker may not see the path
    the population was started with)."""
    digest = hashlib.sha256(settings_text.encode()).hexdigest()
    path = _SETTINGS_FILES.get(digest)
    if path is None or not os.path.exists(path):
        folder = tempfile.mkdtemp(prefix="orvo-population-")
        path = os.path.join(folder, "settings.yaml")
        with open(path, "w") as f:
            f.write(settings_text)
        _SETTINGS_FILES[digest] = path
    return path


# ---- Judging one module --------------------------------------------------------------------

def _f32_within(kind, value, standard, tolerance):
    """The library's comparison in single precision: a band fails when tolerance < |standard -
    value|, a ceiling when value > tolerance; NaN passes both, as in the library."""
    import numpy as np
    v, s, t = np.float32(value), np.float32(standard), np.float32(tolerance)
    if kind == "band":
        return not bool(t < abs(s - v))
    return not bool(v > t)


def _truth_within(kind, value, standard, tolerance):
    if kind == "band":
        return abs(value - standard) <= tolerance
    return value <= tolerance


def _step(fn):
    """Runs one station step; (result, None) or (None, error text) when the library failed."""
    import orvocalib
    try:
        return fn(), None
    except orvocalib.Error as e:
        return None, str(e)


def judge_module(index, spread, settings_text):
    """Draws module ``index`` from the spread, simulates it and judges it as the station does,
    in this process -> one row (a dict of plain values). Never raises: a module that cannot be
    simulated or judged gives a row whose status says why."""
    start = time.perf_counter()
    row = {"index": int(index), "row_version": ROW_VERSION}
    try:
        truth, seed, defects = _spread.draw_module(spread, index)
        row.update(capture_seed=seed, defects="; ".join(defects))
        row.update(_judge(truth, seed, settings_text))
        row["status"] = "ok"
        row["error"] = ""
    except Exception as e:  # reported in the module's row, never lost
        row["status"] = "failed"
        row["error"] = "%s: %s" % (type(e).__name__, e)
    row["seconds"] = round(time.perf_counter() - start, 3)
    return row


def _judge(truth, seed, settings_text):
    import orvocalib
    from . import _core
    settings = _settings_file(settings_text)
    limits = _settings_lists(settings_text)
    module = orvocalib.SimulatedModule(_core.simulate(settings, seed, json.dumps(truth)))
    out = {}
    estimates = {}
    with orvocalib.Calibrator(settings) as cal:
        stereo, error = _step(lambda: cal.run(module.stereo))
        out["stereo_code"] = -1 if stereo is None else stereo.code
        out["stereo_error"] = error or ""
        dual = None
        if stereo is not None and stereo.code == 0:
            est = {"rgb_cx": stereo.rgb.cx, "rgb_cy": stereo.rgb.cy, "ir_cx": stereo.ir.cx,
                   "ir_cy": stereo.ir.cy}
            for i, axis in enumerate("xyz"):
                est["translation_" + axis] = float(stereo.translation[i])
                est["rotation_" + axis] = float(stereo.rotation_vector[i])
            estimates.update(est)
            sigma = stereo.uncertainty
            if sigma is not None:
                for name, value in (("rgb_cx", sigma["rgb"]["cx"]), ("rgb_cy", sigma["rgb"]["cy"]),
                                    ("ir_cx", sigma["ir"]["cx"]), ("ir_cy", sigma["ir"]["cy"])):
                    out[name + ".sigma"] = float(value)
                for i, axis in enumerate("xyz"):
                    out["translation_%s.sigma" % axis] = float(sigma["translation"][i])
                    out["rotation_%s.sigma" % axis] = float(sigma["rotation_vector"][i])
            otp, error = _step(cal.generate_otp)
            out["camera_check_code"] = -1 if otp is None else otp.code
            dual = None if otp is None else otp.dual
        else:
            out["camera_check_code"] = ""
        out["dual_state"] = orvocalib.verify_otp(dual).state if dual is not None else "none"
        offset = None
        crosstalk_ok = True
        for bin_ps in (250, 500):
            x, error = _step(lambda: cal.run(module.crosstalk[bin_ps]))
            code = -1 if x is None else x.code
            if code == 0:
                otp, error = _step(cal.generate_otp)
                code = -1 if otp is None else otp.code
                if otp is not None and otp.offset is not None:
                    offset = otp.offset
                out["crosstalk_%d_spread_mm" % bin_ps] = x.distance_spread_mm
            out["crosstalk_%d_code" % bin_ps] = code
            crosstalk_ok = crosstalk_ok and code == 0
        out["offset_state"] = orvocalib.verify_otp(offset).state if offset is not None else "none"
        depth_ok = True
        for role in ROLES:
            d, error = _step(lambda: cal.run(module.depth[role]))
            code = -1 if d is None else d.code
            out["depth_%s_code" % role] = code
            if d is not None and code in (0, 24, 25, 26):
                for name, _, figure in DEPTH_CHECKS:
                    estimates["depth_%s.%s" % (role, name)] = d.figures[figure]
            depth_ok = depth_ok and code == 0
    # The truth of every check, in its units.
    true = {"rgb_cx": truth["rgb"]["cx"], "rgb_cy": truth["rgb"]["cy"], "ir_cx": truth["ir"]["cx"],
            "ir_cy": truth["ir"]["cy"]}
    for i, axis in enumerate("xyz"):
        true["translation_" + axis] = truth["translation"][i]
        true["rotation_" + axis] = truth["rotation_vector"][i]
    scenes = module.truth["scenes"]
    for i, role in enumerate(ROLES):
        noise = truth["depth"]["noise_sigma_mm"][i]
        true["depth_%s.multiframe_precision" % role] = noise
        true["depth_%s.plane_precision" % role] = noise
        # The target's true distance on the axis against the configured work distance.
        sc = scenes["depth_" + role]
        true["depth_%s.absolute_depth_error" % role] = abs(float(sc["distance_mm"]) - 10.0 * float(sc["work_distance_cm"]))
    station_pass = (out["stereo_code"] == 0 and out["camera_check_code"] == 0 and out["dual_state"] == "ok"
                    and crosstalk_ok and out["offset_state"] == "ok" and depth_ok)
    truth_pass = True
    for name in check_names():
        lim = limits[name]
        t = true.get(name)
        e = estimates.get(name)
        out[name + ".truth"] = "" if t is None else float(t)
        out[name + ".estimate"] = "" if e is None else float(e)
        tp = "" if t is None else _truth_within(lim["kind"], t, lim["standard"], lim["tolerance"])
        out[name + ".truth_pass"] = tp
        out[name + ".station_pass"] = e is not None and _f32_within(lim["kind"], e, lim["standard"], lim["tolerance"])
        if tp is False:
            truth_pass = False
    out["station_pass"] = bool(station_pass)
    out["truth_pass"] = bool(truth_pass)
    out["outcome"] = _outcome(truth_pass, station_pass)
    return out


def _outcome(truth_pass, station_pass):
    if station_pass:
        return "pass" if truth_pass else "escape"
    return "overkill" if truth_pass else "reject"


# ---- Judging a population again: guard bands, confusion counts ------------------------------

def _other_steps_ok(row):
    """Everything of the station's verdict but the limit checks: calibrated, crosstalk packed and
    verifying, depth measured."""
    return (row["stereo_code"] == 0 and row["camera_check_code"] in (0, 17, 19, 20)
            and row["crosstalk_250_code"] == 0 and row["crosstalk_500_code"] == 0
            and row["offset_state"] == "ok"
            and all(row["depth_%s_code" % r] in (0, 24, 25, 26) for r in ROLES))


def rejudge(row, limits, scale=1.0, k=0.0):
    """The station's verdict on a row with every tolerance scaled and, with k > 0, narrowed by k
    times the calibrated value's sigma where the stereo run gives one (a band then passes when
    |standard - value| + k sigma <= tolerance): (per check, overall). At scale 1 and k 0 it is the
    library's verdict."""
    checks = {}
    for name in check_names():
        lim = limits[name]
        e = row[name + ".estimate"]
        tolerance = lim["tolerance"] * scale
        sigma = row.get(name + ".sigma", "")
        if k and sigma != "" and lim["kind"] == "band":
            checks[name] = e != "" and abs(lim["standard"] - e) + k * sigma <= tolerance
        else:
            checks[name] = e != "" and _f32_within(lim["kind"], e, lim["standard"], tolerance)
    return checks, _other_steps_ok(row) and all(checks.values())


def wilson(k, n, z=1.959963984540054):
    """95 % Wilson score interval of a proportion k / n -> (low, high); (0, 1) for n = 0."""
    if n == 0:
        return (0.0, 1.0)
    p = k / n
    centre = (p + z * z / (2 * n)) / (1 + z * z / n)
    half = z * math.sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
    return (max(0.0, centre - half), min(1.0, centre + half))


def confusion(pairs):
    """Counts of (truth pass, station pass) pairs, with rates over all modules, over the bad
    modules (escapes) and over the good ones (overkill), each with its 95 % interval."""
    pairs = list(pairs)
    n = len(pairs)
    bad = sum(1 for t, _ in pairs if not t)
    good = n - bad
    escapes = sum(1 for t, s in pairs if not t and s)
    overkill = sum(1 for t, s in pairs if t and not s)
    passed = sum(1 for _, s in pairs if s)

    def rate(k, m):
        return {"rate": k / m if m else None, "ci95": list(wilson(k, m))}

    return {"modules": n, "truth_bad": bad, "truth_good": good, "station_pass": passed,
            "escapes": escapes, "overkill": overkill,
            "escape_rate": rate(escapes, n), "overkill_rate": rate(overkill, n),
            "escapes_of_bad": rate(escapes, bad), "overkill_of_good": rate(overkill, good)}


def summarise(rows, limits):
    """population.json's figures from the rows."""
    ok = [r for r in rows if r["status"] == "ok"]
    summary = {"modules": len(rows), "judged": len(ok),
               "not_judged": [{"index": r["index"], "status": r["status"], "error": r["error"]}
                              for r in rows if r["status"] != "ok"],
               "overall": confusion((r["truth_pass"], r["station_pass"]) for r in ok),
               "checks": {}}
    for name in check_names():
        judged = [r for r in ok if r[name + ".truth_pass"] != ""]
        if judged:
            summary["checks"][name] = confusion((r[name + ".truth_pass"], r[name + ".station_pass"])
                                                for r in judged)
        else:
            summary["checks"][name] = {"truth": "not judged (no true value)",
                                       "station_pass": sum(1 for r in ok if r[name + ".station_pass"]),
                                       "modules": len(ok)}
    # The library's verdict and its re-judgement at scale 1 must agree module for module.
    summary["rejudge_mismatches"] = [r["index"] for r in ok if rejudge(r, limits)[1] != r["station_pass"]]
    sweep = []
    for scale in SCALES:
        c = confusion((r["truth_pass"], rejudge(r, limits, scale)[1]) for r in ok)
        sweep.append(dict(scale=scale, **c))
    summary["guard_band"] = sweep
    # The k sigma guard band: each camera check narrowed by k times its calibrated sigma.
    summary["sigma_guard_band"] = [dict(k=k, **confusion((r["truth_pass"], rejudge(r, limits, 1.0, k)[1]) for r in ok))
                                   for k in SIGMA_KS]
    return summary


# ---- Outputs --------------------------------------------------------------------------------

def _cell(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, float):
        return repr(v)
    return str(v)


def write_csv(path, rows, columns):
    with whole(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(columns)
        for r in rows:
            w.writerow([_cell(r.get(c, "")) for c in columns])


def row_columns(rows):
    head = ["index", "status", "error", "seconds", "capture_seed", "defects", "truth_pass", "station_pass",
            "outcome", "stereo_code", "stereo_error", "camera_check_code", "dual_state", "crosstalk_250_code",
            "crosstalk_500_code", "crosstalk_250_spread_mm", "crosstalk_500_spread_mm", "offset_state",
            "depth_near_code", "depth_far_code"]
    camera = {c[0] for c in CAMERA_CHECKS}
    for name in check_names():
        head += [name + ".truth", name + ".estimate", name + ".truth_pass", name + ".station_pass"]
        if name in camera:
            head.append(name + ".sigma")
    return head


def _pct(c):
    return "%.2f %% [%.2f, %.2f]" % (100 * (c["rate"] or 0), 100 * c["ci95"][0], 100 * c["ci95"][1])


def table_text(summary):
    """The escape and overkill table (a monospace text)."""
    lines = ["%-34s %7s %5s %7s %24s %8s %24s" % ("check", "modules", "bad", "escapes", "escape rate (95 % CI)",
                                                 "overkill", "overkill rate (95 % CI)")]
    items = [("overall", summary["overall"])] + list(summary["checks"].items())
    for name, c in items:
        if "escapes" not in c:
            lines.append("%-34s %7d %s" % (name, c["modules"], c["truth"]))
            continue
        lines.append("%-34s %7d %5d %7d %24s %8d %24s" % (name, c["modules"], c["truth_bad"], c["escapes"],
                                                        _pct(c["escape_rate"]), c["overkill"], _pct(c["overkill_rate"])))

    def band(title, key, rows):  # one trade-off table: per setting of `key`, escapes and overkill
        lines.append("")
        lines.append(title)
        lines.append("%-6s %7s %24s %8s %24s" % (key, "escapes", "escape rate (95 % CI)", "overkill",
                                                 "overkill rate (95 % CI)"))
        for g in rows:
            lines.append("%-6.1f %7d %24s %8d %24s" % (g[key], g["escapes"], _pct(g["escape_rate"]), g["overkill"],
                                                       _pct(g["overkill_rate"])))

    band("guard band (every tolerance of the station x scale; the truth keeps the nominal tolerances)", "scale",
         summary["guard_band"])
    if summary.get("sigma_guard_band"):
        band("k sigma guard band (each camera check passes when |standard - value| + k sigma <= tolerance)", "k",
             summary["sigma_guard_band"])
    return "\n".join(lines) + "\n"


def write_pictures(folder, rows, summary, limits):
    """guardband.png (the escape/overkill trade-off) and errors.png (estimate - truth per check,
    with the tolerance). Returns the files written."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    os.makedirs(folder, exist_ok=True)
    written = []
    g = summary["guard_band"]
    scales = [x["scale"] for x in g]
    fig, ax = plt.subplots(figsize=(7.5, 4.5))
    # Escapes are rarer than overkill by far: each on an axis of its own.
    right = ax.twinx()
    lines = []
    for axis, key, label, colour in ((ax, "overkill_rate", "overkill (good module rejected)", "tab:blue"),
                                     (right, "escape_rate", "escapes (bad module passed)", "tab:red")):
        rate = [100 * (x[key]["rate"] or 0) for x in g]
        lo = [100 * x[key]["ci95"][0] for x in g]
        hi = [100 * x[key]["ci95"][1] for x in g]
        lines += axis.plot(scales, rate, "o-", color=colour, label=label)
        axis.fill_between(scales, lo, hi, color=colour, alpha=0.15)
        axis.set_ylim(bottom=0)
        axis.tick_params(axis="y", colors=colour)
    ax.axvline(1.0, color="grey", linestyle=":")
    ax.set_xlabel("station tolerance / settings tolerance")
    ax.set_ylabel("overkill, % of modules", color="tab:blue")
    right.set_ylabel("escapes, % of modules", color="tab:red")
    ax.set_title("Guard band: %d modules, %d out of tolerance in truth (bands: 95 %% intervals)"
                 % (summary["overall"]["modules"], summary["overall"]["truth_bad"]), fontsize=10)
    ax.legend(lines, [l.get_label() for l in lines], loc="upper center")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    path = os.path.join(folder, "guardband.png")
    with whole(path, "wb") as f:
        fig.savefig(f, format="png", dpi=100)
    plt.close(fig)
    written.append(path)

    ok = [r for r in rows if r["status"] == "ok"]
    names = [n for n in check_names() if any(r[n + ".truth"] != "" and r[n + ".estimate"] != "" for r in ok)]
    cols = 4
    rows_n = (len(names) + cols - 1) // cols
    fig, axes = plt.subplots(rows_n, cols, figsize=(4 * cols, 2.8 * rows_n), squeeze=False)
    for ax, name in zip(axes.flat, names):
        err = [r[name + ".estimate"] - r[name + ".truth"] for r in ok
               if r[name + ".truth"] != "" and r[name + ".estimate"] != ""]
        ax.hist(err, bins=30, color="tab:green")
        ax.set_title(name, fontsize=9)
        ax.tick_params(labelsize=7)
        tol = limits[name]["tolerance"]
        if limits[name]["kind"] == "band" and tol > 0:
            ax.set_xlabel("estimate - truth (tolerance +-%g)" % tol, fontsize=8)
        else:
            ax.set_xlabel("estimate - truth", fontsize=8)
    for ax in list(axes.flat)[len(names):]:
        ax.axis("off")
    fig.suptitle("Station estimate minus truth, %d modules" % len(ok))
    fig.tight_layout()
    path = os.path.join(folder, "errors.png")
    with whole(path, "wb") as f:
        fig.savefig(f, format="png", dpi=80)
    plt.close(fig)
    written.append(path)
    return written


# ---- Running a population ----------------------------------------------------------------------

class Progress:
    """done/total, modules per minute and the time left on standard error."""

    def __init__(self, total, done=0, stream=sys.stderr):
        self.total, self.start_done, self.done = total, done, done
        self.start = time.monotonic()
        self.stream = stream
        self.tty = stream.isatty()
        self.last_line = 0.0

    def step(self):
        self.done += 1
        elapsed = time.monotonic() - self.start
        new = self.done - self.start_done
        rate = new / elapsed * 60 if elapsed > 0 else 0.0
        left = (self.total - self.done) / (new / elapsed) if new and elapsed > 0 else float("nan")
        width = 30
        filled = int(width * self.done / self.total) if self.total else width
        left_text = "--:--" if left != left else "%d:%02d:%02d" % (left // 3600, left % 3600 // 60, left % 60)
        line = "[%s%s] %d/%d  %.1f modules/min  %s left" % ("#" * filled, "." * (width - filled), self.done,
                                                          self.total, rate, left_text)
        if self.tty:
            self.stream.write("\r" + line + ("\n" if self.done == self.total else ""))
        elif time.monotonic() - self.last_line > 10 or self.done == self.total:
            self.stream.write(line + "\n")
            self.last_line = time.monotonic()
        self.stream.flush()


def _failed_row(index, status, error, seconds=0.0):
    return {"index": int(index), "row_version": ROW_VERSION, "status": status, "error": error,
            "seconds": round(seconds, 3)}


def _worker_main(conn, spread, settings_text):
    # The library prints a few diagnostics straight to the process's standard output (the
    # distortion vector, the offset image's pass flag): here they would break the progress bar.
    import signal
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent ends the workers when interrupted
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)
    while True:
        try:
            index = conn.recv()
        except EOFError:
            return
        if index is None:
            return
        conn.send(judge_module(index, spread, settings_text))


def run_local(indices, spread, settings_text, workers, timeout, on_row, worker=None):
    """Judges the modules in worker processes of this machine (each judges one module at a time);
    a worker that dies or runs past timeout seconds is replaced and its module reported."""
    import multiprocessing
    from multiprocessing.connection import wait
    ctx = multiprocessing.get_context("spawn")
    pending = collections.deque(indices)
    slots = []

    def start():
        parent, child = ctx.Pipe()
        p = ctx.Process(target=worker or _worker_main, args=(child, spread, settings_text), daemon=True)
        p.start()
        child.close()
        return {"proc": p, "conn": parent, "index": None, "since": 0.0}

    try:
        for _ in range(max(1, min(workers, len(pending)))):
            slots.append(start())
        while True:
            for s in slots:
                if s["index"] is None and pending:
                    s["index"] = pending.popleft()
                    s["since"] = time.monotonic()
                    s["conn"].send(s["index"])
            busy = [s for s in slots if s["index"] is not None]
            if not busy:
                break
            # Wake at the first deadline, so that a module past its time is caught then, not only
            # at the next second.
            left = min(timeout - (time.monotonic() - s["since"]) for s in busy)
            wait([s["conn"] for s in busy] + [s["proc"].sentinel for s in busy], timeout=max(0.0, min(1.0, left)))
            for i, s in enumerate(slots):
                if s["index"] is None:
                    continue
                elapsed = time.monotonic() - s["since"]
                row = None
                if s["conn"].poll():
                    try:
                        row = s["conn"].recv()
                    except (EOFError, OSError):
                        row = None
                if row is not None:
                    s["index"] = None
                    on_row(row)
                    continue
                if not s["proc"].is_alive():
                    code = s["proc"].exitcode
                    why = "crashed (signal %d)" % -code if code is not None and code < 0 else "crashed (exit %s)" % code
                    on_row(_failed_row(s["index"], "crashed", "the worker process " + why, elapsed))
                elif elapsed > timeout:
                    s["proc"].kill()
                    s["proc"].join()
                    on_row(_failed_row(s["index"], "timed out", "no result after %g s; worker killed" % timeout,
                                       elapsed))
                else:
                    continue
                slots[i] = start()
    finally:
        for s in slots:
            try:
                s["conn"].send(None)
            except OSError:
                pass
        for s in slots:
            s["proc"].join(timeout=5)
            if s["proc"].is_alive():
                s["proc"].kill()
                s["proc"].join()


def run_dask(indices, spread, settings_text, address, timeout, on_row):
    """Judges the modules on a Dask cluster, one task per module, each in a worker's process
    through this package. A task that raises, whose worker is lost too often, or that runs past
    timeout seconds is reported in its module's row.

    No more tasks are handed to the cluster than it has worker threads, so that a task's time
    counts from when it can start, not from when it was queued behind others. A timed-out task is
    cancelled, but the library call it is in cannot be interrupted and keeps its worker thread
    until it returns: it stays counted against the threads."""
    from distributed import Client
    token = hashlib.sha256(("%s %s %f" % (_spread.spread_digest(spread), os.getpid(), time.time())).encode()).hexdigest()[:12]
    pending = collections.deque(indices)
    with Client(address, timeout=30) as client:
        spread_f = client.scatter(spread, broadcast=True, hash=False)
        running = {}  # future -> (module index, submitted at)
        stuck = 0     # timed-out tasks that may still hold a worker thread
        while pending or running:
            threads = sum(client.nthreads().values()) if pending else 0
            while pending and len(running) < max(1, threads - stuck):
                i = pending.popleft()
                f = client.submit(judge_module, i, spread_f, settings_text, pure=False,
                                  key="orvo-module-%d-%s" % (i, token))
                running[f] = (i, time.monotonic())
            # The futures' states are pushed to this client: look every fifth of a second, and at
            # the first task's deadline at the latest.
            done = [f for f in running if f.done()]
            if not done:
                first = min(since for _, since in running.values()) + timeout - time.monotonic()
                time.sleep(max(0.01, min(0.2, first)))
            for f in done:
                i, _ = running.pop(f)
                if f.status == "finished":
                    on_row(f.result())
                elif f.status == "cancelled":
                    on_row(_failed_row(i, "failed", "the task was cancelled"))
                else:
                    e = f.exception()
                    on_row(_failed_row(i, "failed", "%s: %s" % (type(e).__name__, e)))
            now = time.monotonic()
            for f, (i, since) in list(running.items()):
                if now - since > timeout:
                    del running[f]
                    f.cancel()
                    stuck += 1
                    on_row(_failed_row(i, "timed out", "no result after %g s on the cluster; task cancelled"
                                       % timeout, now - since))


@__import__("contextlib").contextmanager
def local_cluster(folder, workers=2, threads=1, start_timeout=60.0):
    """A Dask scheduler and ``workers`` workers on 127.0.0.1, each a process of its own started
    here and stopped on leaving the block (their log is ``folder``/cluster.log) -> its address."""
    import subprocess
    from distributed import Client
    file = os.path.join(folder, "scheduler.json")
    log = open(os.path.join(folder, "cluster.log"), "w")
    procs = []
    try:
        procs.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                                       "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", file],
                                      stdout=log, stderr=log))
        deadline = time.monotonic() + start_timeout
        while not (os.path.exists(file) and open(file).read().strip()):
            if time.monotonic() > deadline or procs[0].poll() is not None:
                raise RuntimeError("the Dask scheduler did not start (see %s)" % log.name)
            time.sleep(0.2)
        time.sleep(0.2)
        with open(file) as f:
            address = json.load(f)["address"]
        for _ in range(workers):
            procs.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
                                           "127.0.0.1", "--nthreads", str(threads), "--no-nanny",
                                           "--no-dashboard"], stdout=log, stderr=log))
        with Client(address, timeout=30) as client:
            client.wait_for_workers(workers, timeout=start_timeout)
        yield address
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        log.close()


class UsageError(Exception):
    pass


def _read_rows(path):
    rows = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    r = json.loads(line)
                except ValueError:  # the last line of a run that was killed while writing it
                    continue
                rows[r["index"]] = r
    return rows


def run_population(out, modules, spread_path=None, settings_path=None, workers=None, scheduler=None,
                   timeout=600.0, pictures=True, force=False, progress=True):
    """Runs (or resumes) a population into folder ``out`` -> the summary (population.json)."""
    import orvocalib
    spread_path = _spread.default_spread() if spread_path is None else os.fspath(spread_path)
    settings_path = orvocalib.default_settings() if settings_path is None else os.fspath(settings_path)
    spread = _spread.load_spread(spread_path)
    with open(settings_path, "rb") as f:
        settings_bytes = f.read()
    try:
        settings_text = settings_bytes.decode("utf-8")
    except UnicodeDecodeError:
        raise UsageError("%s: the settings are not UTF-8 text" % settings_path) from None
    # The library must accept the settings before any module is judged with them.
    try:
        orvocalib.Calibrator(settings_path).close()
    except orvocalib.Error as e:
        raise UsageError("%s: the settings are rejected: %s" % (settings_path, e)) from None
    limits = _settings_lists(settings_text)
    run = {"orvo_population": 1, "modules": modules, "spread": os.path.abspath(spread_path),
           "spread_sha256": _spread.spread_digest(spread), "seed": spread["seed"],
           "settings": os.path.abspath(settings_path),
           "settings_sha256": hashlib.sha256(settings_bytes).hexdigest(), "row_version": ROW_VERSION}
    os.makedirs(out, exist_ok=True)
    judged_before = 0.0
    run_file = os.path.join(out, "run.json")
    rows_file = os.path.join(out, "rows.jsonl")
    if os.path.exists(run_file):
        with open(run_file) as f:
            earlier = json.load(f)
        same = all(earlier.get(k) == run[k] for k in ("spread_sha256", "seed", "settings_sha256", "row_version"))
        if not same and not force:
            raise UsageError("%s holds a population of another spread or settings; give --force to replace it"
                             % out)
        if same and not force:
            judged_before = float(earlier.get("seconds_judging", 0.0))
        else:
            for name in ("rows.jsonl", "population.csv", "population.json", "population.html", "guardband.csv",
                         "table.txt"):
                if os.path.exists(os.path.join(out, name)):
                    os.remove(os.path.join(out, name))
    elif os.listdir(out) and not force:
        raise UsageError("%s is not empty and holds no population; choose another folder" % out)
    run["seconds_judging"] = judged_before
    with whole(run_file, "w") as f:
        json.dump(run, f, indent=2)
    rows = _read_rows(rows_file)
    todo = [i for i in range(modules) if rows.get(i, {}).get("status") != "ok"]
    if progress and rows:
        print("resuming: %d of %d modules already judged" % (modules - len(todo), modules), file=sys.stderr)
    bar = Progress(modules, modules - len(todo)) if progress else None
    with open(rows_file, "a") as sink:
        def on_row(row):
            rows[row["index"]] = row
            sink.write(json.dumps(row) + "\n")
            sink.flush()
            os.fsync(sink.fileno())
            if bar:
                bar.step()

        started = time.monotonic()
        if todo:
            if scheduler:
                run_dask(todo, spread, settings_text, scheduler, timeout, on_row)
            else:
                run_local(todo, spread, settings_text, workers or os.cpu_count() or 1, timeout, on_row)
        elapsed = time.monotonic() - started
    run["seconds_judging"] = round(judged_before + elapsed, 1)  # over every run of this population
    with whole(run_file, "w") as f:
        json.dump(run, f, indent=2)
    ordered = [rows[i] for i in range(modules) if i in rows]
    summary = summarise(ordered, limits)
    summary["run"] = run
    summary["run"]["engine"] = ("dask " + scheduler) if scheduler else "local, %d worker processes" % (workers or os.cpu_count() or 1)
    summary["run"]["seconds_this_run"] = round(elapsed, 1)
    summary["run"]["modules_this_run"] = len(todo)
    summary["run"]["judged_this_run"] = sum(rows.get(i, {}).get("status") == "ok" for i in todo)
    summary["limits"] = {k: v for k, v in limits.items() if not k.startswith("_")}
    write_csv(os.path.join(out, "population.csv"), ordered, row_columns(ordered))
    guard_cols = ["scale", "modules", "truth_bad", "station_pass", "escapes", "overkill"]
    with whole(os.path.join(out, "guardband.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(guard_cols + ["escape_rate", "escape_ci_low", "escape_ci_high", "overkill_rate",
                                 "overkill_ci_low", "overkill_ci_high"])
        for g in summary["guard_band"]:
            w.writerow([g[c] for c in guard_cols] +
                       [g["escape_rate"]["rate"]] + g["escape_rate"]["ci95"] +
                       [g["overkill_rate"]["rate"]] + g["overkill_rate"]["ci95"])
    text = table_text(summary)
    with whole(os.path.join(out, "table.txt"), "w") as f:
        f.write(text)
    if pictures and summary["judged"]:
        summary["pictures"] = [os.path.relpath(p, out) for p in
                               write_pictures(os.path.join(out, "pictures"), ordered, summary, limits)]
    with whole(os.path.join(out, "population.json"), "w") as f:
        json.dump(summary, f, indent=2)
    write_page(out, summary)
    return summary


def write_page(out, summary):
    """population.html beside population.json, rendered by the station's page renderer (the tool's
    templates and escaping): the escape/overkill table, the guard band and its picture."""
    from . import _core
    with whole(os.path.join(out, "population.html"), "w", encoding="utf-8") as f:
        f.write(_core.population_page(json.dumps(dict(summary, check_order=list(summary["checks"])))))


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m orvocalib.population", description=(
        "Simulates a population of modules drawn from a manufacturing spread, judges each with the "
        "station sequence and compares the station's verdicts with the truth (escapes, overkill)."))
    p.add_argument("--modules", type=int, required=True, help="number of modules")
    p.add_argument("--spread", help="spread file (default: the healthy line shipped with the package)")
    p.add_argument("--settings", help="settings file (default: the package's settings)")
    p.add_argument("--out", required=True, help="output folder (an interrupted run in it is resumed)")
    p.add_argument("--workers", type=int, help="worker processes on this machine (default: all cores)")
    p.add_argument("--scheduler", help="address of a Dask scheduler (tcp://HOST:PORT) to run the modules on")
    p.add_argument("--timeout", type=float, default=600.0, help="seconds a module may take (default 600)")
    p.add_argument("--no-pictures", action="store_true", help="no guard-band and error pictures")
    p.add_argument("--force", action="store_true", help="replace a population of other inputs in --out")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    a = p.parse_args(argv)
    if a.modules < 1 or a.modules > 10_000_000:
        p.error("--modules must be 1 to 10000000")
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    if not a.timeout > 0:
        p.error("--timeout must be positive")
    try:
        summary = run_population(a.out, a.modules, a.spread, a.settings, a.workers, a.scheduler, a.timeout,
                                 not a.no_pictures, a.force, not a.quiet)
    except (UsageError, _spread.SpreadError, FileNotFoundError, IsADirectoryError, PermissionError) as e:
        print("orvocalib.population: error: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("\norvocalib.population: interrupted; the modules judged so far are kept in %s; run the "
              "same command again to resume" % os.path.join(a.out, "rows.jsonl"), file=sys.stderr)
        return 130
    sys.stdout.write(table_text(summary))
    r = summary["run"]
    if r["judged_this_run"] == r["modules_this_run"]:
        taken = "%d judged in this run" % r["modules_this_run"]
    else:  # a module that failed was run, not judged
        taken = "%d run in this run, %d of them judged," % (r["modules_this_run"], r["judged_this_run"])
    print("\n%d modules (%s in %.1f s, %s); outputs in %s"
          % (summary["modules"], taken, r["seconds_this_run"], r["engine"], a.out))
    if summary["not_judged"]:
        print("NOT JUDGED: %d modules (see population.json, not_judged)" % len(summary["not_judged"]))
        return 1
    if summary["rejudge_mismatches"]:
        print("WARNING: the re-judgement differs from the station's verdict on modules %s"
              % summary["rejudge_mismatches"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
