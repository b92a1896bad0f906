"""orvocalib: the ToF/RGB module calibration library for Python.

A ``Calibrator`` owns one library handle: it runs the stages on numpy arrays
(stereo calibration of the RGB and IR cameras, crosstalk and offset
calibration, depth check), judges the cameras and packs the OTP images.
``read_capture`` reads the station tool's capture sets, ``simulate_module``
renders the captures of a simulated module with their truth, and
``verify_otp`` / ``parse_dual_otp`` look at OTP images read back from a module.

Status codes are those of the C interface (``ORVO_STATUS_*``). A call the
library could not carry out (status -1, or rejected settings) raises
``Error``; a judgement (a camera or depth figure out of its limits) is a
result whose ``code`` says which. The library's log records go to the
``logging`` logger ``"orvocalib"`` (its Android priorities as the levels
DEBUG, INFO, WARNING, ERROR and CRITICAL).

numpy is needed for every call that takes or returns arrays; without it the
package still imports, and such a call raises ImportError.
"""

import atexit
import json
import logging
import numbers
import os
import threading
from collections import namedtuple

from . import _core

__all__ = [
    "Calibrator", "Error", "Capture", "SimulatedModule", "Camera", "Drift", "CheckValues",
    "StereoResult", "CrosstalkResult", "DepthResult", "CheckResult", "OtpResult",
    "Verification", "verify_otp", "parse_dual_otp", "read_capture", "simulate_module",
    "default_settings", "status_name", "STATUS_NAMES", "DUAL_OTP_SIZE", "OFFSET_OTP_SIZE",
]

__version__ = _core.VERSION

DUAL_OTP_SIZE = _core.DUAL_OTP_SIZE
OFFSET_OTP_SIZE = _core.OFFSET_OTP_SIZE

#: Status code -> its name in the C interface, e.g. 11 -> "ORVO_STATUS_SETTINGS_REJECTED".
STATUS_NAMES = dict(_core.status_names())
globals().update({name: code for code, name in STATUS_NAMES.items()})
__all__ += sorted(STATUS_NAMES.values())

XTALK_FRAMES = 50
BIN_SIZES = (250, 500)


def status_name(code):
    """The C interface's name of a status code ("status N" for a code it does not name)."""
    return STATUS_NAMES.get(code, "status %d" % code)


def default_settings():
    """Path of the settings file shipped with the package (a one-distance station)."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings.yaml")


# ---- The library log -----------------------------------------------------------

logger = logging.getLogger("orvocalib")
logger.addHandler(logging.NullHandler())

_LEVELS = {2: logging.DEBUG, 3: logging.DEBUG, 4: logging.INFO, 5: logging.WARNING,
           6: logging.ERROR, 7: logging.CRITICAL}


def _forward(priority, text):
    level = _LEVELS.get(priority, logging.ERROR if priority > 7 else logging.DEBUG)
    if logger.isEnabledFor(level):
        logger.log(level, text, extra={"priority": priority})


_core.set_log_forward(_forward)
atexit.register(_core.set_log_forward, None)


def _message(text):
    """A record's message without the "[ function - line ] " prefix."""
    if text.startswith("[ "):
        close = text.find(" ] ")
        if close >= 0:
            text = text[close + 3:]
    return text.rstrip("\n ")


def _errors(log):
    return [_message(text) for priority, text in log if priority >= 6]


def _warnings(log):
    return [_message(text) for priority, text in log if priority == 5]


class Error(Exception):
    """A library call failed.

    ``code`` is the status the entry point returned, ``name`` its name in the
    C interface (``ORVO_STATUS_FAILED``, ``ORVO_STATUS_SETTINGS_REJECTED``, ...),
    ``function`` the entry point and ``messages`` what the library logged at
    error priority during the call.
    """

    def __init__(self, code, function, messages=()):
        self.code = code
        self.name = status_name(code)
        self.function = function
        self.messages = list(messages)
        text = "%s returned %d (%s)" % (function, code, self.name)
        if self.messages:
            text += ": " + "; ".join(self.messages)
        super().__init__(text)

    def __reduce__(self):  # so that an Error crosses process boundaries (multiprocessing)
        return (type(self), (self.code, self.function, self.messages))


# ---- Argument checks -------------------------------------------------------------

def _np():
    try:
        import numpy
    except ImportError as e:
        import sys
        raise ImportError("orvocalib needs numpy for images, frames and results, and numpy cannot "
                          "be imported by %s (%s); install numpy for this interpreter"
                          % (sys.executable, e)) from e
    return numpy


def _as_bytes(data, what):
    if isinstance(data, (str, numbers.Number)):
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__))
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError("%s must be bytes, not %s" % (what, type(data).__name__)) from None
    if view.itemsize != 1:
        raise TypeError("%s must be bytes (one byte per item), not items of %d bytes"
                        % (what, view.itemsize))
    return view.tobytes()


def _frame_values(values, what):
    np = _np()
    a = np.asarray(values)
    if a.dtype.kind not in "fiu":
        raise TypeError("%s must be numbers, not %s" % (what, a.dtype))
    if a.shape != (XTALK_FRAMES,):
        raise ValueError("%s must be %d numbers, one per frame; got shape %s"
                         % (what, XTALK_FRAMES, a.shape))
    return a.astype(np.float32)


def _number(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (what, type(value).__name__))
    return float(value)


def _integer(value, what, lo, hi):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__))
    if not lo <= value <= hi:
        raise ValueError("%s is %d, expected %d to %d" % (what, value, lo, hi))
    return int(value)


def _bin_size(value, what="bin_ps"):
    value = _integer(value, what, 0, 2**32 - 1)
    if value not in BIN_SIZES:
        raise ValueError("%s is %d; the histogram bin size is 250 or 500 ps" % (what, value))
    return value


# ---- Results ------------------------------------------------------------------------

Camera = namedtuple("Camera", "fx fy cx cy matrix distortion")
Camera.__doc__ = ("One camera: fx, fy, cx, cy in pixels of the 240 x 180 working image, the 3 x 3 "
                  "camera matrix and the distortion k1, k2, p1, p2, k3.")
Drift = namedtuple("Drift", "var ref")
Drift.__doc__ = "The crosstalk capture's per-frame drift variable (50 values) and its reference."
CheckValues = namedtuple("CheckValues", "value var base var_ref")
CheckValues.__doc__ = ("The crosstalk capture's per-frame check value and check variable (50 values "
                       "each), the base of the expected check value and the reference of the variable.")


def _camera(d):
    return Camera(float(d["fx"]), float(d["fy"]), float(d["cx"]), float(d["cy"]), d["matrix"],
                  d["distortion"])


class _Outcome:
    """What every call reports: the status code, its name, the errors and warnings logged."""

    def __init__(self, out):
        self.code = out["code"]
        self.name = status_name(self.code)
        self.log = [(p, _message(t)) for p, t in out["log"]]
        self.errors = _errors(out["log"])
        self.warnings = _warnings(out["log"])

    @property
    def passed(self):
        return self.code == 0

    def _fields(self):
        return []

    def __repr__(self):
        fields = ", ".join("%s=%s" % (k, v) for k, v in self._fields())
        return "%s(code=%d %s%s)" % (type(self).__name__, self.code, self.name,
                                     ", " + fields if fields else "")


class _StageResult(_Outcome):
    def __init__(self, out):
        super().__init__(out)
        self.records = out["records"]
        self.record = self.records[0] if self.records else None


CAMERA_VALUES = ("fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3")


class StereoResult(_StageResult):
    """The stereo stage: both cameras, the pose of the IR camera relative to the RGB camera
    (translation in mm, the board spacing's unit), and how the calibration came about and how
    well it is known, from the library's stereo diagnostics (``Orvo_Calib_GetStereoDiagnostics``).
    Pixels ("px") are pixels of the 240 x 180 working image.

    ``rms_rgb``, ``rms_ir``, ``rms_stereo``
        the RMS reprojection errors of the RGB camera's, the IR camera's and the stereo
        calibration (px), as the stage computed them.
    ``view_errors``
        ``{"rgb": ..., "ir": ...}``: per board view (five, in slot order), ``rms`` and ``max``
        reprojection error of the view's centres by that camera's calibration (float32 arrays of
        5, px), ``point_num`` (centres detected), ``points`` (five (n, 2) float32 arrays of the
        detected centres, px), ``rotation_vector`` and ``translation`` ((5, 3) float32: the board's
        pose in that camera's coordinates, rad and mm).
    ``uncertainty``
        the 1 sigma of every calibrated value: ``uncertainty["rgb"]`` and ``uncertainty["ir"]``
        map fx, fy, cx, cy (px) and k1, k2, p1, p2, k3 (no unit) to their sigma;
        ``uncertainty["rotation_vector"]`` (rad) and ``uncertainty["translation"]`` (mm) are
        float32 arrays of 3, x, y, z. A value the calibration holds (the IR camera's k3) has
        sigma 0.
    ``registration_sigma``
        how well a ToF pixel's place on the RGB image is known at the two depth-check distances:
        ``distance_mm`` (float32 array of 2; 0 where the settings name no distance), ``map``
        ((2, 30, 40) float32: per ToF pixel of the 40 x 30 depth image, row by row, the 1 sigma of
        the RGB pixel it maps onto along its least certain direction, RGB px), ``max`` and
        ``centre`` (float32 arrays of 2: the map's largest value and its value at ToF pixel
        (20, 15), RGB px).
    ``diagnostics``
        the whole record as the binding gives it (also the residual sigma of each camera, the
        degrees of freedom and the modelled bias of every value, ``diagnostics["bias"]``, laid out
        like ``uncertainty``).

    The sigma is the spread the value would have over repeated captures of the same module at the
    same board positions; it is not a tolerance and does not contain systematic errors (see
    docs/interface.md). They are None when the library gives no diagnostics.
    """

    def __init__(self, out):
        super().__init__(out)
        r = self.record
        self.rgb = _camera(r["rgb"])
        self.ir = _camera(r["ir"])
        self.rgb_no_distortion = _camera(r["rgb_no_distortion"])
        self.ir_no_distortion = _camera(r["ir_no_distortion"])
        self.rotation = r["extrinsic"]["rotation"]
        self.rotation_vector = r["extrinsic"]["rotation_vector"]
        self.translation = r["extrinsic"]["translation"]
        d = self.diagnostics = out["diagnostics"]
        self.rms_rgb = self.rms_ir = self.rms_stereo = None
        self.view_errors = self.uncertainty = self.registration_sigma = None
        if d is not None:
            self.rms_rgb, self.rms_ir, self.rms_stereo = (float(d["rms"][k]) for k in ("rgb", "ir", "stereo"))
            self.view_errors = {"rgb": d["views"][0], "ir": d["views"][1]}
            sigma = d["sigma"]
            self.uncertainty = {
                "rgb": {k: float(sigma["rgb"][k]) for k in CAMERA_VALUES},
                "ir": {k: float(sigma["ir"][k]) for k in CAMERA_VALUES},
                "rotation_vector": sigma["rotation_vector"],
                "translation": sigma["translation"],
            }
            self.registration_sigma = d["registration"]

    def _fields(self):
        return [("rgb", "fx %.2f fy %.2f cx %.2f cy %.2f" % self.rgb[:4]),
                ("ir", "fx %.2f fy %.2f cx %.2f cy %.2f" % self.ir[:4]),
                ("translation", [round(float(v), 2) for v in self.translation])]


class CrosstalkResult(_StageResult):
    """The crosstalk stage of one bin size: the entry of the result record it filled."""

    def __init__(self, out, bin_ps):
        super().__init__(out)
        self.bin_ps = bin_ps
        self.bin_index = self.record["uBinIndex"]
        x = self.record["crosstalk"][BIN_SIZES.index(bin_ps)]
        self.cg_drift_avg = float(x["cg_drift_avg"])
        self.cg_calib_wave = x["cg_calib_wave"]
        self.cg_peak_offset = x["cg_peak_offset"]
        self.cg_amp_ratio = x["cg_amp_ratio"]
        self.cg_amp_avg = x["cg_amp_avg"]
        self.cg_raw_tof_avg = x["cg_raw_tof_avg"]

    @property
    def distance_spread_mm(self):
        """Largest minus smallest finite per-pixel distance (cg_raw_tof_avg), mm."""
        np = _np()
        d = self.cg_raw_tof_avg[np.isfinite(self.cg_raw_tof_avg)]
        return float(d.max() - d.min()) if d.size else 0.0

    def _fields(self):
        return [("bin_ps", self.bin_ps), ("cg_drift_avg", round(self.cg_drift_avg, 3))]


DEPTH_FIGURES = ("MultiFrame_Precision", "dualframe_Maxerratio", "Plan_Precision",
                 "Plan_Max_Erration", "Absolute_depth", "Absolute_depth_erratio")


class DepthResult(_StageResult):
    """The depth check at one work distance: the six figures (mm) of its entry, and whether the
    acceptance check judged them (it judges 500 ps captures only).

    ``plane`` is the plane-precision measurement of this run, from the library's depth
    diagnostics (``Orvo_Calib_GetDepthDiagnostics``): ``plane`` (float32 array a, b, c of
    z = a x + b y + c over the central window, in the depth camera's coordinates: mm per mm,
    mm per mm, mm), ``inlier_num`` and ``outlier_num`` (window points within and beyond the
    residual threshold), ``window_pixel_num``, ``valid_pixel_num`` (pixels with a depth in
    (0, 5000] mm) and ``fill_rate`` (their ratio, 0..1). None when this run measured no plane.
    """

    def __init__(self, out, work_distance):
        super().__init__(out)
        self.work_distance = work_distance
        self.distance_index = self.record["uDistance"]
        self.bin_index = self.record["uBinIndex"]
        self.judged = self.bin_index != 0
        entry = self.record["depth"][self.distance_index] if self.distance_index <= 1 else {}
        self.figures = {k: float(entry.get(k, 0.0)) for k in DEPTH_FIGURES}
        self.plane = out["diagnostics"]
        for k, v in self.figures.items():
            setattr(self, k, v)

    def _fields(self):
        return [("work_distance", self.work_distance)] + [(k, round(v, 3)) for k, v in self.figures.items()]


class CheckResult(_Outcome):
    """The camera check: the pass flag of every result record (1 passed)."""

    def __init__(self, out):
        super().__init__(out)
        self.pass_flags = [r["uPassFlag"] for r in out["records"]]
        self.summary = _summary(out["summary"])

    @property
    def passed(self):
        return self.code == 0 and bool(self.pass_flags) and all(f == 1 for f in self.pass_flags)

    def _fields(self):
        return [("pass_flags", self.pass_flags)]


def _summary(s):
    k, e = s["intrinsics"], s["extrinsics"]
    return {
        "uVersion": s["uVersion"],
        "rgb": dict(zip(("fx", "fy", "cx", "cy"), (float(v) for v in k[:4]))),
        "ir": dict(zip(("fx", "fy", "cx", "cy"), (float(v) for v in k[4:]))),
        "rotation_vector": e[:3],
        "translation": e[3:],
        "crosstalk": s["crosstalk"],
        "depth": tuple({f: float(d[f]) for f in DEPTH_FIGURES} for d in s["depth"]),
    }


_STAGES = {1: "stereo", 2: "crosstalk", 3: "depth"}


class OtpResult(_Outcome):
    """OTP generation after the stage that ran last.

    After a stereo run ``image`` is the dual OTP image (228 bytes) when the camera check passed;
    after a crosstalk run it is the offset OTP image (29069 bytes) with every block packed so far;
    after a depth check there is no image, only the summary.
    """

    def __init__(self, out):
        super().__init__(out)
        self.stage = _STAGES.get(out["stage"], "none")
        self.summary = _summary(out["summary"])
        self.dual = out["dual"] if self.stage == "stereo" and self.code == 0 and out["dual_written"] else None
        self.offset = (out["offset"] if self.stage == "crosstalk" and self.code == 0 and out["offset_written"]
                       else None)
        self.image = self.dual if self.dual is not None else self.offset

    def _fields(self):
        return [("stage", self.stage), ("image", "%d bytes" % len(self.image) if self.image else None)]


# ---- The calibrator -------------------------------------------------------------------

def _check_read_back(dual, accept_unverified):
    """Refuses a read-back dual image that does not verify, as the station tool does, unless
    accept_unverified (for analysis); True when such an image is taken over."""
    v = _core.verify(dual)
    if v["kind"] == "dual" and v["state"] == "ok":
        return False
    what = v["state"] + ": " + v["summary"] if v["kind"] == "dual" else (
        "%d bytes, the size of an offset OTP image" % len(dual))
    if not accept_unverified:
        raise ValueError("dual_otp: the dual OTP image does not verify (%s); it is not used. "
                         "accept_unverified=True takes it over anyway, for analysis" % what)
    if len(dual) != DUAL_OTP_SIZE:
        raise ValueError("dual_otp: %d bytes, a dual OTP image has %d; not even accept_unverified "
                         "takes it over" % (len(dual), DUAL_OTP_SIZE))
    logger.warning("dual_otp does not verify (%s); taken over unverified, for analysis", what)
    return True


class Calibrator:
    """One library handle.

    ``settings`` is the station's settings file (default: ``default_settings()``); ``distances``
    must equal its ``Board_Distance_Num``; a file without a ``Settings`` map raises
    ``ValueError`` naming it. ``dual_otp``, when given, is a dual OTP image read back from the
    module, whose camera parameters are taken over at creation; one that does not verify raises
    ``ValueError`` unless ``accept_unverified=True`` (then ``accepted_unverified`` is True and a
    warning is logged). Raises ``Error`` (``ORVO_STATUS_SETTINGS_REJECTED`` or
    ``ORVO_STATUS_FAILED``) when no handle can be created.

    Use it as a context manager, or call ``close()``. One calibrator serves one thread at a time
    (calls from several threads wait for each other); calibrators in different threads run in
    parallel, the GIL released during every library call.
    """

    def __init__(self, settings=None, distances=1, dual_otp=None, *, accept_unverified=False):
        settings = default_settings() if settings is None else os.fspath(settings)
        if not isinstance(settings, str):
            raise TypeError("settings must be a path, not %s" % type(settings).__name__)
        distances = _integer(distances, "distances", 0, 255)
        # The library reads a file without a "Settings" map as all defaults: refused here, as
        # the station tool refuses it (a missing file is the library's to report).
        problem = _core.settings_problem(settings) if os.path.isfile(settings) else None
        if problem is not None:
            raise ValueError(problem)
        dual = None if dual_otp is None else _as_bytes(dual_otp, "dual_otp")
        self.accepted_unverified = False
        if dual is not None:
            self.accepted_unverified = _check_read_back(dual, accept_unverified)
        out, handle = _core.Handle.create(settings, distances, dual)
        self.creation = _Outcome(out)
        if handle is None:
            raise Error(out["code"], "Orvo_Calib_Create", self.creation.errors)
        self._handle = handle
        self._lock = threading.Lock()
        self.settings = settings
        self.distances = distances

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Destroys the handle (Orvo_Calib_Destory); the calibrator cannot be used afterwards."""
        handle = getattr(self, "_handle", None)
        if handle is not None:
            with self._lock:
                handle.destroy()

    @property
    def closed(self):
        return not self._handle.alive

    def _call(self, function, method, *args):
        with self._lock:
            out = getattr(self._handle, method)(*args)
        if out["code"] == -1:
            raise Error(-1, function, _errors(out["log"]))
        return out

    def records(self):
        """Snapshots of the handle's result records (dicts of numpy arrays)."""
        with self._lock:
            return self._handle.records()

    def stereo(self, rgb, ir, work_distance=0):
        """Stereo calibration from five RGB and five IR board images (2-D uint8 arrays, pair d
        showing board pose d). ``work_distance`` (cm) is recorded in the input record."""
        work_distance = _integer(work_distance, "work_distance", 0, 2**32 - 1)
        rgb, ir = list(rgb), list(ir)
        return StereoResult(self._call("Orvo_Calib_Process", "stereo", rgb, ir, work_distance))

    def crosstalk(self, frames, bin_ps, *, corr_mode, drift, check):
        """Crosstalk and offset calibration of one bin size (250 or 500 ps) from fifty raw
        histogram frames, a (50, 1200, 64) uint16 array. ``drift`` is a ``Drift(var, ref)`` and
        ``check`` a ``CheckValues(value, var, base, var_ref)`` (or plain tuples in that order)."""
        bin_ps = _bin_size(bin_ps)
        corr_mode = _integer(corr_mode, "corr_mode", -2**31, 2**31 - 1)
        drift, check = Drift(*drift), CheckValues(*check)
        out = self._call("Orvo_Calib_Process", "crosstalk", frames, bin_ps, corr_mode,
                         _frame_values(drift.var, "drift.var"), _number(drift.ref, "drift.ref"),
                         _frame_values(check.value, "check.value"), _frame_values(check.var, "check.var"),
                         _number(check.base, "check.base"), _number(check.var_ref, "check.var_ref"))
        return CrosstalkResult(out, bin_ps)

    def depth_check(self, frames, distance_index=None, *, work_distance=None, bin_ps=500):
        """Depth check of depth frames (an (N, H, W) uint16 array, or a sequence of N (H, W) uint16
        arrays of one size; mm) at configured work distance ``distance_index`` (0 or 1; or give
        ``work_distance`` in cm). The frames are laid out as depth frames taken with CDMA off at the
        first configured modulation frequency, one per slot; a series the station tool would refuse
        (fewer than two slots, more than 650, frames of different sizes) raises ValueError naming
        ``frames``."""
        with self._lock:
            configured = self._handle.depth_settings()
        if (distance_index is None) == (work_distance is None):
            raise TypeError("give either distance_index or work_distance")
        if work_distance is None:
            distance_index = _integer(distance_index, "distance_index", 0, 1)
            if distance_index >= len(configured["distances"]):
                raise ValueError("the settings configure %d depth-check distances"
                                 % len(configured["distances"]))
            work_distance = int(round(configured["distances"][distance_index]))
        work_distance = _integer(work_distance, "work_distance", 0, 2**32 - 1)
        bin_ps = _bin_size(bin_ps)
        frequency = configured["frequency"] or 0.0
        out = self._call("Orvo_Calib_Process", "depth_check", frames, work_distance, bin_ps, frequency,
                         None)
        return DepthResult(out, work_distance)

    def run(self, capture):
        """Runs the stage of a capture (from ``read_capture`` or ``simulate_module``)."""
        if capture.stage == "stereo":
            return self.stereo(capture.rgb, capture.ir)
        if capture.stage == "crosstalk":
            return self.crosstalk(capture.frames, capture.bin_ps, corr_mode=capture.corr_mode,
                                  drift=capture.drift, check=capture.check)
        # Every slot of a depth capture as the station tool passes it (uniformity frames, CDMA-on
        # frames, other frequencies): the stage measures the depth frames taken with CDMA off at
        # the first configured frequency and passes over the others.
        layout, k = [], 0
        for image_type, cdma, count in capture.slots:
            layout.append((image_type, cdma, [float(f) for f in capture.frequencies[k:k + count]]))
            k += count
        work_distance = _integer(capture.work_distance, "work_distance", 0, 2**32 - 1)
        out = self._call("Orvo_Calib_Process", "depth_check", capture.frames, work_distance,
                         _bin_size(capture.bin_ps), 0.0, layout)
        return DepthResult(out, work_distance)

    def check(self):
        """The camera check (Orvo_Calib_CheckParams) on the current results."""
        return CheckResult(self._call("Orvo_Calib_CheckParams", "check"))

    def generate_otp(self):
        """OTP generation (Orvo_Calib_GenerateOTPBuffer) for the stage that ran last."""
        return OtpResult(self._call("Orvo_Calib_GenerateOTPBuffer", "generate"))


# ---- OTP images --------------------------------------------------------------------------

class Verification:
    """What ``verify_otp`` found, with the verdict ``orvo-calib verify`` and report.json give.

    ``state`` is one word: "ok" (it verifies: size, checksums, counts, pass flag), "incomplete"
    (intact, but a crosstalk block was never packed, pass flag 0), "failed" (an intact dual image
    of a module that did not pass its camera check) or "corrupt" (the size, a checksum or a count
    is wrong). The truth value and ``ok`` are ``state == "ok"``. ``problems`` lists what fails a
    failed or corrupt image, ``incomplete`` says what is missing from an incomplete one ("incomplete:
    the 500 ps block is missing (pass flag 0)"; None otherwise), ``summary`` is the one line the
    tool shows for the image (the problems joined by "; ", or the incomplete text; "" when it
    verifies), ``notes`` are oddities that do not fail it, ``kind`` is "dual" or "offset" and
    ``details`` the values it holds (as in report.json).
    """

    def __init__(self, kind, state, problems, incomplete, summary, notes, details):
        self.kind = kind
        self.state = state
        self.problems = list(problems)
        self.incomplete = incomplete or None
        self.summary = summary
        self.notes = list(notes)
        self.details = details

    @property
    def ok(self):
        return self.state == "ok"

    def __bool__(self):
        return self.ok

    def __str__(self):
        if self.ok:
            return "ok"
        return self.summary if self.state == "incomplete" else "%s: %s" % (self.state, self.summary)

    def __repr__(self):
        return "Verification(%s, %s)" % (self.kind, self)


def verify_otp(data):
    """Verifies an OTP image as ``orvo-calib verify`` does: a 29069-byte offset image (pass flag,
    both blocks' checksums; an all-zero block was never packed) or else a dual image (size,
    checksum, distance count, pass flag) -> ``Verification``."""
    v = _core.verify(_as_bytes(data, "data"))
    return Verification(v["kind"], v["state"], v["problems"], v["incomplete"], v["summary"],
                        v["notes"], json.loads(v["details"]))


def parse_dual_otp(data):
    """The camera parameters of a dual OTP image, read by the library's reader: a dict with
    "version", "distance_num", "pass_flag", "image_size", "rgb" and "ir" (``Camera``),
    "rotation" (3 x 3) and "translation". Raises ``Error`` when the reader rejects the image."""
    out, parsed = _core.parse_dual(_as_bytes(data, "data"))
    if parsed is None:
        raise Error(out["code"], "Orvo_Calib_ParseCameraParams", _errors(out["log"]))
    return {
        "version": parsed["version"],
        "distance_num": parsed["distance_num"],
        "pass_flag": parsed["pass_flag"],
        "image_size": tuple(parsed["image_size"]),
        "rgb": _camera(parsed["rgb"]),
        "ir": _camera(parsed["ir"]),
        "rotation": parsed["extrinsic"]["rotation"],
        "translation": parsed["extrinsic"]["translation"],
    }


# ---- Captures ---------------------------------------------------------------------------------

class Capture:
    """The capture of one stage.

    Every capture has ``stage`` ("stereo", "crosstalk" or "depth"), ``mode``, ``width`` and
    ``height``. Stereo: ``rgb`` and ``ir``, five 2-D uint8 arrays each. Crosstalk: ``frames``
    (50, 1200, 64) uint16, ``bin_ps``, ``corr_mode``, ``drift`` and ``check``. Depth: ``frames``
    (N, H, W) uint16 in mm, ``work_distance`` (cm), ``bin_ps``. ToF captures also list every
    frame's ``image_types``, ``cdma`` flag and ``frequencies``, and the ``slots`` of the capture
    set as (image type, CDMA flag, frame count), in frame order.
    """

    def __init__(self, d):
        self.manifest = d.get("manifest")
        for key, value in d.items():
            if key not in ("drift_var", "drift_ref", "check_value", "check_var", "check_base",
                           "check_var_ref"):
                setattr(self, key, value)
        if d["stage"] == "crosstalk":
            self.drift = Drift(d["drift_var"], float(d["drift_ref"]))
            self.check = CheckValues(d["check_value"], d["check_var"], float(d["check_base"]),
                                     float(d["check_var_ref"]))

    def __repr__(self):
        if self.stage == "stereo":
            return "Capture(stereo, %d pairs, RGB %s, IR %s)" % (len(self.rgb), self.rgb[0].shape,
                                                                 self.ir[0].shape)
        extra = "%d ps" % self.bin_ps if self.stage == "crosstalk" else "%d cm" % self.work_distance
        return "Capture(%s, frames %s, %s)" % (self.stage, self.frames.shape, extra)


def read_capture(manifest):
    """Reads one manifest of a station tool capture set with its image files. Raises
    FileNotFoundError when the manifest does not exist and ValueError naming the file and the
    problem when the capture is inconsistent."""
    manifest = os.fspath(manifest)
    if not os.path.exists(manifest):
        raise FileNotFoundError(manifest + ": no such file")
    return Capture(_core.read_capture(manifest))


class SimulatedModule:
    """The captures of one simulated module: ``stereo``, ``crosstalk[250]``, ``crosstalk[500]``,
    ``depth["near"]``, ``depth["far"]``, and the ``truth`` they were rendered with (both cameras in
    working-image pixels, the rotation and translation, and each scene)."""

    def __init__(self, d):
        self.stereo = Capture(d["stereo"])
        self.crosstalk = {int(b): Capture(c) for b, c in d["crosstalk"].items()}
        self.depth = {role: Capture(c) for role, c in d["depth"].items()}
        self.truth = d["truth"]

    def captures(self):
        """The captures in station order: stereo, crosstalk 250 and 500 ps, depth near and far."""
        return [self.stereo, self.crosstalk[250], self.crosstalk[500], self.depth["near"],
                self.depth["far"]]


def simulate_module(seed, settings=None):
    """Renders the captures of one module as ``orvo-calib simulate --seed SEED`` does, with scenes
    that follow the settings (default: ``default_settings()``). Raises ValueError naming the file,
    as the tool refuses it, when the settings file is missing, is not a settings file (no
    "Settings" map) or configures fewer than two depth-check distances."""
    seed = _integer(seed, "seed", 0, 2**64 - 1)
    settings = default_settings() if settings is None else os.fspath(settings)
    return SimulatedModule(_core.simulate(settings, seed))
