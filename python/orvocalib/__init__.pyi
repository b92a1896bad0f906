# Type stubs of the orvocalib package: the public names of __init__.py.
import logging
import os
from typing import Any, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

_Bytes = Union[bytes, bytearray, memoryview]
_Path = Union[str, "os.PathLike[str]"]

__version__: str
DUAL_OTP_SIZE: int
OFFSET_OTP_SIZE: int
STATUS_NAMES: Dict[int, str]
XTALK_FRAMES: int
BIN_SIZES: Tuple[int, int]
DEPTH_FIGURES: Tuple[str, ...]
CAMERA_VALUES: Tuple[str, ...]
logger: logging.Logger

def status_name(code: int) -> str: ...
def default_settings() -> str: ...

class Error(Exception):
    code: int
    name: str
    function: str
    messages: List[str]
    def __init__(self, code: int, function: str, messages: Sequence[str] = ...) -> None: ...

class Camera(NamedTuple):
    fx: float
    fy: float
    cx: float
    cy: float
    matrix: npt.NDArray[np.float64]
    distortion: npt.NDArray[np.float64]

class Drift(NamedTuple):
    var: Any
    ref: float

class CheckValues(NamedTuple):
    value: Any
    var: Any
    base: float
    var_ref: float

class _Outcome:
    code: int
    name: str
    log: List[Tuple[int, str]]
    errors: List[str]
    warnings: List[str]
    @property
    def passed(self) -> bool: ...

class _StageResult(_Outcome):
    records: List[Dict[str, Any]]
    record: Optional[Dict[str, Any]]

class ViewErrors(TypedDict):
    point_num: npt.NDArray[np.uint32]        # (5,) centres detected per view
    rms: npt.NDArray[np.float32]             # (5,) px of the working image
    max: npt.NDArray[np.float32]             # (5,) px
    rotation_vector: npt.NDArray[np.float32] # (5, 3) rad, board pose in the camera's coordinates
    translation: npt.NDArray[np.float32]     # (5, 3) mm
    points: List[npt.NDArray[np.float32]]    # five (n, 2) arrays of detected centres, px

class Uncertainty(TypedDict):
    rgb: Dict[str, float]                    # fx, fy, cx, cy (px), k1, k2, p1, p2, k3 -> 1 sigma
    ir: Dict[str, float]
    rotation_vector: npt.NDArray[np.float32] # (3,) rad
    translation: npt.NDArray[np.float32]     # (3,) mm

class RegistrationSigma(TypedDict):
    distance_mm: npt.NDArray[np.float32]     # (2,) the depth-check distances, mm
    map: npt.NDArray[np.float32]             # (2, 30, 40) 1 sigma per ToF pixel, RGB px
    max: npt.NDArray[np.float32]             # (2,) RGB px
    centre: npt.NDArray[np.float32]          # (2,) RGB px, at ToF pixel (20, 15)

class DepthPlane(TypedDict):
    plane: npt.NDArray[np.float32]           # (3,) a, b (mm per mm), c (mm) of z = a x + b y + c
    inlier_num: int
    outlier_num: int
    window_pixel_num: int
    valid_pixel_num: int
    fill_rate: float                         # 0..1

class StereoResult(_StageResult):
    rgb: Camera
    ir: Camera
    rgb_no_distortion: Camera
    ir_no_distortion: Camera
    rotation: npt.NDArray[np.float32]
    rotation_vector: npt.NDArray[np.float32]
    translation: npt.NDArray[np.float32]
    rms_rgb: Optional[float]
    rms_ir: Optional[float]
    rms_stereo: Optional[float]
    view_errors: Optional[Dict[str, ViewErrors]]
    uncertainty: Optional[Uncertainty]
    registration_sigma: Optional[RegistrationSigma]
    diagnostics: Optional[Dict[str, Any]]

class CrosstalkResult(_StageResult):
    bin_ps: int
    bin_index: int
    cg_drift_avg: float
    cg_calib_wave: npt.NDArray[np.float32]
    cg_peak_offset: npt.NDArray[np.float32]
    cg_amp_ratio: npt.NDArray[np.float32]
    cg_amp_avg: npt.NDArray[np.float32]
    cg_raw_tof_avg: npt.NDArray[np.float32]
    @property
    def distance_spread_mm(self) -> float: ...

class DepthResult(_StageResult):
    work_distance: int
    distance_index: int
    bin_index: int
    judged: bool
    figures: Dict[str, float]
    MultiFrame_Precision: float
    dualframe_Maxerratio: float
    Plan_Precision: float
    Plan_Max_Erration: float
    Absolute_depth: float
    Absolute_depth_erratio: float
    plane: Optional[DepthPlane]

class CheckResult(_Outcome):
    pass_flags: List[int]
    summary: Dict[str, Any]

class OtpResult(_Outcome):
    stage: str
    summary: Dict[str, Any]
    dual: Optional[bytes]
    offset: Optional[bytes]
    image: Optional[bytes]

class Capture:
    manifest: Optional[str]
    stage: str
    rgb: List[npt.NDArray[np.uint8]]
    ir: List[npt.NDArray[np.uint8]]
    frames: npt.NDArray[np.uint16]
    bin_ps: int
    corr_mode: int
    drift: Drift
    check: CheckValues
    work_distance: int
    slots: List[Tuple[int, int, int]]
    frequencies: List[float]

class SimulatedModule:
    stereo: Capture
    crosstalk: Dict[int, Capture]
    depth: Dict[str, Capture]
    truth: Dict[str, Any]
    def captures(self) -> Iterator[Capture]: ...

class Verification:
    kind: str
    state: str
    problems: List[str]
    incomplete: Optional[str]
    summary: str
    notes: List[str]
    details: Dict[str, Any]
    @property
    def ok(self) -> bool: ...
    def __bool__(self) -> bool: ...

class Calibrator:
    creation: _Outcome
    settings: str
    distances: int
    accepted_unverified: bool
    def __init__(self, settings: Optional[_Path] = ..., distances: int = ..., dual_otp: Optional[_Bytes] = ...,
                 *, accept_unverified: bool = ...) -> None: ...
    def __enter__(self) -> "Calibrator": ...
    def __exit__(self, *exc: Any) -> bool: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def records(self) -> List[Dict[str, Any]]: ...
    def stereo(self, rgb: Sequence[npt.ArrayLike], ir: Sequence[npt.ArrayLike], work_distance: int = ...) -> StereoResult: ...
    def crosstalk(self, frames: npt.ArrayLike, bin_ps: int, *, corr_mode: int, drift: Union[Drift, Tuple[Any, float]],
                  check: Union[CheckValues, Tuple[Any, Any, float, float]]) -> CrosstalkResult: ...
    def depth_check(self, frames: Union[npt.ArrayLike, Sequence[npt.ArrayLike]], distance_index: Optional[int] = ..., *,
                    work_distance: Optional[int] = ..., bin_ps: int = ...) -> DepthResult: ...
    def run(self, capture: Capture) -> Union[StereoResult, CrosstalkResult, DepthResult]: ...
    def check(self) -> CheckResult: ...
    def generate_otp(self) -> OtpResult: ...

def verify_otp(data: _Bytes) -> Verification: ...
def parse_dual_otp(data: _Bytes) -> Dict[str, Any]: ...
def read_capture(manifest: _Path) -> Capture: ...
def simulate_module(seed: int, settings: Optional[_Path] = ...) -> SimulatedModule: ...
