"""Failures raise orvocalib.Error with the status code, its name and the library's messages;
wrong dtypes and shapes raise TypeError / ValueError before anything reaches the library."""

import logging
import pickle

import numpy as np
import pytest

import orvocalib
from orvocalib import Drift, CheckValues


@pytest.fixture(scope="module")
def sim():
    return orvocalib.simulate_module(7)


@pytest.fixture
def cal():
    with orvocalib.Calibrator() as c:
        yield c


@pytest.fixture(scope="module")
def dual_image(sim):
    with orvocalib.Calibrator() as c:
        c.run(sim.stereo)
        return c.generate_otp().dual


def rejected_settings(tmp_path):
    text = open(orvocalib.default_settings()).read()
    assert 'Freq_data: "{100.0}"' in text
    path = tmp_path / "settings.yaml"
    path.write_text(text.replace('Freq_data: "{100.0}"', 'Freq_data: "{abc}"'))
    return path


@pytest.mark.parametrize("make, kwargs, code, message", [
    (rejected_settings, {}, orvocalib.ORVO_STATUS_SETTINGS_REJECTED, "Freq_data"),
    (lambda tmp: tmp / "missing.yaml", {}, orvocalib.ORVO_STATUS_FAILED, "open error"),
    (lambda tmp: None, {"distances": 2}, orvocalib.ORVO_STATUS_FAILED, "distance(2)"),
])
def test_creation_failures_raise_with_their_codes(tmp_path, make, kwargs, code, message):
    with pytest.raises(orvocalib.Error) as caught:
        orvocalib.Calibrator(make(tmp_path), **kwargs)
    e = caught.value
    assert (e.code, e.function) == (code, "Orvo_Calib_Create")
    assert e.name == orvocalib.STATUS_NAMES[code] and e.name in str(e)
    assert any(message in m for m in e.messages), e.messages
    again = pickle.loads(pickle.dumps(e))  # an Error crosses process boundaries intact
    assert (again.code, again.name, again.messages, str(again)) == (e.code, e.name, e.messages, str(e))


def test_stage_failures_raise_and_judgements_are_results(cal, sim):
    blank_rgb = [np.zeros((480, 640), np.uint8)] * 5
    blank_ir = [np.zeros((90, 120), np.uint8)] * 5
    with pytest.raises(orvocalib.Error) as caught:
        cal.stereo(blank_rgb, blank_ir)
    assert caught.value.code == orvocalib.ORVO_STATUS_FAILED
    assert caught.value.function == "Orvo_Calib_Process" and caught.value.messages

    near = sim.depth["near"]
    with pytest.raises(orvocalib.Error, match="distance Error"):
        cal.depth_check(near.frames, work_distance=30)
    # Without camera parameters the plane cannot be fitted: a result, not an exception.
    result = cal.depth_check(near.frames, 0)
    assert (result.code, result.name) == (4, "ORVO_STATUS_DEPTH_PLANE_FAILED") and not result.passed


def test_a_short_depth_series_gives_the_frame_count_code(sim, dual_image):
    with orvocalib.Calibrator(dual_otp=dual_image) as cal:
        full = cal.depth_check(sim.depth["near"].frames, 0)
        short = cal.depth_check(sim.depth["near"].frames[:9], 0)
    assert full.code == 0 and full.passed
    assert short.code == orvocalib.ORVO_STATUS_DEPTH_FRAME_COUNT
    assert "Orvo_Depth_Check: depth data not enough, i(5)." in short.errors
    assert short.Plan_Precision == full.Plan_Precision  # measured on the same first frame


def test_take_over_of_a_dual_image_at_creation(sim, dual_image):
    parsed = orvocalib.parse_dual_otp(dual_image)
    with orvocalib.Calibrator(dual_otp=bytearray(dual_image)) as cal:
        record = cal.records()[0]
    assert record["rgb"]["fx"] == parsed["rgb"].fx and record["ir"]["cy"] == parsed["ir"].cy
    assert np.array_equal(record["extrinsic"]["translation"], parsed["translation"])


def test_damaged_otp_images(dual_image):
    damaged = bytearray(dual_image)
    damaged[20] ^= 1
    with pytest.raises(orvocalib.Error) as caught:
        orvocalib.parse_dual_otp(bytes(damaged))
    assert caught.value.function == "Orvo_Calib_ParseCameraParams"
    assert any("DoCheckSum" in m for m in caught.value.messages)
    check = orvocalib.verify_otp(bytes(damaged))
    assert not check and (check.kind, check.state) == ("dual", "corrupt")
    assert "checksum byte 227" in check.problems[0] and check.incomplete is None
    short = orvocalib.verify_otp(dual_image[:100])
    assert not short and short.state == "corrupt" and "size 100 bytes" in short.problems[0]
    # An all-zero offset image is intact but holds no block: incomplete, not corrupt.
    offset = orvocalib.verify_otp(bytearray(orvocalib.OFFSET_OTP_SIZE))
    assert not offset and (offset.kind, offset.state, offset.problems) == ("offset", "incomplete", [])
    assert offset.incomplete == offset.summary == str(offset) == \
        "incomplete: the 250 ps and 500 ps blocks are missing (pass flag 0)"


def frames_50():
    return np.zeros((50, 1200, 64), np.uint16)


def drift():
    return Drift(np.zeros(50), 40.0)


def check():
    return CheckValues(np.zeros(50), np.zeros(50), 1.2, 25.0)


RGB = [np.zeros((480, 640), np.uint8)] * 5
IR = [np.zeros((90, 120), np.uint8)] * 5

# (call, exception, text in the message)
BAD_ARGUMENTS = [
    (lambda c: c.stereo([RGB[0].astype(np.uint16)] + RGB[1:], IR), TypeError, "rgb[0] must be a numpy array of uint8"),
    (lambda c: c.stereo(RGB, [i.tolist() for i in IR]), TypeError, "ir[0] must be a numpy array of uint8, not list"),
    (lambda c: c.stereo(RGB[:4], IR), ValueError, "5 RGB and 5 IR"),
    (lambda c: c.stereo([np.zeros((480, 640, 3), np.uint8)] * 5, IR), ValueError, "2 dimensions"),
    (lambda c: c.stereo(RGB, [np.zeros((0, 120), np.uint8)] * 5), ValueError, "every extent"),
    (lambda c: c.crosstalk(frames_50().astype(np.float32), 250, corr_mode=1, drift=drift(), check=check()), TypeError, "uint16"),
    (lambda c: c.crosstalk(frames_50()[:49], 250, corr_mode=1, drift=drift(), check=check()), ValueError, "(50, 1200, 64)"),
    (lambda c: c.crosstalk(frames_50()[:, :, :32], 250, corr_mode=1, drift=drift(), check=check()), ValueError, "(50, 1200, 64)"),
    (lambda c: c.crosstalk(frames_50(), 300, corr_mode=1, drift=drift(), check=check()), ValueError, "250 or 500"),
    (lambda c: c.crosstalk(frames_50(), 250, corr_mode=1, drift=Drift(np.zeros(49), 40.0), check=check()), ValueError, "drift.var must be 50"),
    (lambda c: c.crosstalk(frames_50(), 250, corr_mode=1, drift=Drift(["a"] * 50, 40.0), check=check()), TypeError, "drift.var must be numbers"),
    (lambda c: c.crosstalk(frames_50(), 250, corr_mode=1, drift=drift(), check=CheckValues(np.zeros(50), np.zeros(50), "1.2", 25.0)), TypeError, "check.base"),
    (lambda c: c.crosstalk(frames_50(), 250, corr_mode=1.5, drift=drift(), check=check()), TypeError, "corr_mode"),
    (lambda c: c.depth_check(np.zeros((10, 30, 40), np.int32), 0), TypeError, "uint16"),
    (lambda c: c.depth_check(np.zeros((30, 40), np.uint16), 0), ValueError, "3 dimensions"),
    (lambda c: c.depth_check(np.zeros((651, 3, 4), np.uint16), 0), ValueError, "frames has 651 slots, expected 1 to 650"),
    (lambda c: c.depth_check([np.zeros((30, 40), np.uint16)] * 5 + [np.zeros((30, 41), np.uint16)], 0), ValueError,
     "frames[5] is 41 x 30, the capture's frame size (uiWidth x uiHeight) is 40 x 30"),
    (lambda c: c.depth_check([np.zeros((30, 40), np.uint16), np.zeros((30, 40), np.int16)], 0), TypeError,
     "frames[1] must be a numpy array of uint16"),
    (lambda c: c.depth_check([], 0), ValueError, "frames holds no frame"),
    (lambda c: c.depth_check(np.zeros((10, 30, 40), np.uint16), 2), ValueError, "distance_index is 2"),
    (lambda c: c.depth_check(np.zeros((10, 30, 40), np.uint16)), TypeError, "distance_index or work_distance"),
]


@pytest.mark.parametrize("call, exception, text", BAD_ARGUMENTS)
def test_wrong_arguments_never_reach_the_library(cal, caplog, call, exception, text):
    caplog.set_level(logging.DEBUG, logger="orvocalib")
    with pytest.raises(exception) as caught:
        call(cal)
    assert text in str(caught.value)
    assert caplog.records == []  # the library logged nothing: it was not called


@pytest.mark.parametrize("data, exception", [
    ("not bytes", TypeError), (228, TypeError), (np.zeros(114, np.uint16), TypeError), (None, TypeError)])
def test_otp_functions_take_bytes(data, exception):
    for function in (orvocalib.verify_otp, orvocalib.parse_dual_otp):
        with pytest.raises(exception):
            function(data)


def test_a_closed_calibrator_refuses_calls(sim):
    cal = orvocalib.Calibrator()
    cal.close()
    cal.close()
    assert cal.closed
    with pytest.raises(ValueError, match="closed"):
        cal.run(sim.stereo)


def test_capture_errors_name_the_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        orvocalib.read_capture(tmp_path / "none.yaml")
    bad = tmp_path / "stereo.yaml"
    bad.write_text("%YAML:1.0\n---\norvo_capture: 1\nuiCalibMode: 1\nuiWidth: 640\nuiHeight: 480\n"
                   'pairs:\n  - { rgb: "a.png", ir: "b.png" }\n')
    with pytest.raises(ValueError, match="'pairs' has 1 entries"):
        orvocalib.read_capture(bad)


def test_the_station_tools_input_checks(tmp_path, sim, dual_image):
    # A file without a "Settings" map is not read as all defaults.
    manifest = tmp_path / "capture.yaml"
    manifest.write_text("%YAML:1.0\n---\norvo_capture: 1\n")
    with pytest.raises(ValueError, match=r"capture\.yaml: not a settings file"):
        orvocalib.Calibrator(manifest)
    # A read-back image that does not verify is refused unless taken over on purpose.
    damaged = bytearray(dual_image)
    damaged[20] ^= 1
    with pytest.raises(ValueError, match=r"dual_otp: the dual OTP image does not verify \(corrupt: "):
        orvocalib.Calibrator(dual_otp=bytes(damaged))
    with pytest.raises(ValueError, match="offset OTP image"):
        orvocalib.Calibrator(dual_otp=bytes(orvocalib.OFFSET_OTP_SIZE))
    with pytest.raises(ValueError, match="not even accept_unverified"):
        orvocalib.Calibrator(dual_otp=dual_image[:100], accept_unverified=True)
    with orvocalib.Calibrator(dual_otp=bytes(damaged), accept_unverified=True) as cal:
        assert cal.accepted_unverified
    with orvocalib.Calibrator(dual_otp=dual_image) as cal:
        assert not cal.accepted_unverified
        # One depth frame: the check would take the frame size from a slot that holds none.
        with pytest.raises(ValueError, match="frames has 1 ToF slot"):
            cal.depth_check(sim.depth["near"].frames[:1], 0)


def relaid(capture, slots):
    """A copy of a depth capture whose frames are laid out in other slots."""
    copy = orvocalib.Capture.__new__(orvocalib.Capture)
    copy.__dict__.update(capture.__dict__, slots=slots)
    return copy


# The slot rules of a capture set, met through Python: (slots of the 10 near frames, message).
SLOT_RULES = [
    ([(6, 0, 5)] + [(6, 0, 1)] * 5, "frames: slot 0 has 5 frames, a slot holds 1 to 4"),
    ([(6, 0, 1)] * 9, "frames holds 10 frames, its slots hold 9"),
    ([(3, 0, 1)] + [(6, 0, 1)] * 9, "frames: slot 0: its uImageType is 3, expected 6 (depth), 7 (uniformity)"),
    ([(6, 2, 1)] + [(6, 0, 1)] * 9, "frames: slot 0: its bCdmaOn is 2, expected 0 or 1"),
    ([(6, 0, 4)] * 2 + [(6, 0, 2)], None),  # up to four frames a slot: accepted
]


@pytest.mark.parametrize("slots, message", SLOT_RULES)
def test_a_capture_is_laid_out_by_the_station_rules(sim, dual_image, caplog, slots, message):
    near = sim.depth["near"]
    assert near.frames.shape[0] == 10
    with orvocalib.Calibrator(dual_otp=dual_image) as cal:
        caplog.set_level(logging.DEBUG, logger="orvocalib")
        if message is None:
            assert cal.run(relaid(near, slots)).code == 0
            return
        with pytest.raises(ValueError) as caught:
            cal.run(relaid(near, slots))
        assert caplog.records == []  # refused before the library was called
    assert message in str(caught.value)
