"""Shared fixtures: the station tool, a simulated capture set it wrote, its station run on that
set, and the same set calibrated through the Python package."""

import json
import os
import pathlib
import subprocess

import pytest

import orvocalib

SEED = 7


def tool_path():
    path = os.environ.get("ORVO_TOOL")
    if not path or not os.path.exists(path):
        pytest.skip("the station tool is not built (ORVO_TOOL)")
    return path


def run_tool(*args, check=True):
    run = subprocess.run([tool_path(), *map(str, args)], capture_output=True, text=True)
    if check and run.returncode != 0:
        raise AssertionError("orvo-calib %s exited %d\n%s%s" % (" ".join(map(str, args)), run.returncode,
                                                                 run.stdout, run.stderr))
    return run


@pytest.fixture(scope="session")
def capture_set(tmp_path_factory):
    """A capture set written by `orvo-calib simulate`."""
    folder = tmp_path_factory.mktemp("capture") / "set"
    run_tool("simulate", "--out", folder, "--seed", SEED)
    return folder


@pytest.fixture(scope="session")
def station(capture_set, tmp_path_factory):
    """`orvo-calib station` on the capture set: its report and OTP images."""
    out = tmp_path_factory.mktemp("station") / "out"
    run_tool("station", capture_set, "--out", out)
    return {
        "report": json.loads((out / "report.json").read_text()),
        "dual": (out / "dual_otp.bin").read_bytes(),
        "offset": (out / "offset_otp.bin").read_bytes(),
    }


STATION_MANIFESTS = ["stereo.yaml", "crosstalk_250.yaml", "crosstalk_500.yaml", "depth_near.yaml",
                     "depth_far.yaml"]


def calibrate(captures, settings=None):
    """Every stage of a module through one calibrator, each followed by OTP generation, the way
    the station sequence runs: (stage result, OTP result) per capture, and the last images."""
    steps = []
    images = {}
    with orvocalib.Calibrator(settings) as cal:
        for capture in captures:
            result = cal.run(capture)
            otp = cal.generate_otp()
            if otp.dual is not None:
                images["dual"] = otp.dual
            if otp.offset is not None:
                images["offset"] = otp.offset
            steps.append((result, otp))
    return steps, images


@pytest.fixture(scope="session")
def python_run(capture_set):
    captures = [orvocalib.read_capture(pathlib.Path(capture_set) / m) for m in STATION_MANIFESTS]
    return calibrate(captures)
