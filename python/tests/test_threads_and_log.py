"""Calibrators in several threads give the results of one; the library's log records reach
the logger "orvocalib" at their levels."""

import logging
import threading

import numpy as np
import pytest

import orvocalib
from conftest import calibrate


def fingerprint(steps, images):
    """Everything a station run yields: codes, the figures of every stage, the OTP images."""
    out = []
    for result, otp in steps:
        out.append((result.code, otp.code, tuple(result.errors)))
        if isinstance(result, orvocalib.StereoResult):
            out.append(tuple(result.rgb[:4]) + tuple(result.ir[:4]) + tuple(result.translation.tolist()))
        elif isinstance(result, orvocalib.CrosstalkResult):
            out.append(result.cg_calib_wave.tobytes() + result.cg_peak_offset.tobytes()
                       + result.cg_raw_tof_avg.tobytes())
        else:
            out.append(tuple(result.figures.values()))
    return out, images["dual"], images["offset"]


@pytest.fixture(scope="module")
def module_captures():
    return orvocalib.simulate_module(11).captures()


def test_two_calibrators_in_two_threads_give_the_results_of_one(module_captures):
    alone = fingerprint(*calibrate(module_captures))
    results, failures = [None, None], []

    def station(k):
        try:
            results[k] = fingerprint(*calibrate(module_captures))
        except Exception as e:  # reported below, with the thread's exception
            failures.append(e)

    threads = [threading.Thread(target=station, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert results[0] == alone and results[1] == alone


def test_one_calibrator_shared_by_threads_serves_one_call_at_a_time(module_captures):
    stereo = module_captures[0]
    with orvocalib.Calibrator() as cal:
        reference = cal.stereo(stereo.rgb, stereo.ir)
        out = []
        threads = [threading.Thread(target=lambda: out.append(cal.stereo(stereo.rgb, stereo.ir)))
                   for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len(out) == 3
    for r in out:
        assert r.code == 0 and r.rgb[:4] == reference.rgb[:4]


def test_log_records_reach_the_python_logger_at_their_levels(caplog, module_captures):
    caplog.set_level(logging.DEBUG, logger="orvocalib")
    with orvocalib.Calibrator() as cal:
        # Depth near without camera parameters: code 4, the plane fit's error records.
        assert cal.run(module_captures[3]).code == 4
    records = [r for r in caplog.records if r.name == "orvocalib"]
    banner = [r for r in records if "Orvo_Calib_Create: library version" in r.getMessage()]
    assert banner and banner[0].levelno == logging.INFO and banner[0].priority == 4
    errors = [r for r in records if r.levelno == logging.ERROR]
    assert errors and all(r.priority == 6 for r in errors)
    assert any("plane fit found no inlier" in r.getMessage() for r in errors)
    # The text is the record as the library formatted it, with its prefix.
    assert errors[0].getMessage().startswith("[ qv_orvo_plan_precision ")


def test_warnings_only_when_the_logger_is_set_so(caplog, module_captures):
    caplog.set_level(logging.WARNING, logger="orvocalib")
    with orvocalib.Calibrator() as cal:
        cal.run(module_captures[3])  # logs error records among its info records
    assert caplog.records and all(r.levelno >= logging.WARNING for r in caplog.records)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_failing_log_handler_does_not_break_the_call(module_captures):
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler fault")

        def handleError(self, record):
            raise RuntimeError("handler fault")

    logger = logging.getLogger("orvocalib")
    handler = Broken()
    logger.addHandler(handler)
    old = logger.level
    logger.setLevel(logging.INFO)
    try:
        with orvocalib.Calibrator() as cal:
            assert cal.run(module_captures[3]).code == 4  # depth, no camera parameters yet
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old)


def test_a_log_handler_cannot_call_back_into_the_library(module_captures):
    """The library logs under a lock: a handler that called it again would wait forever, so the
    call is refused and the stage completes."""
    refused = []

    class Reentrant(logging.Handler):
        def emit(self, record):
            try:
                orvocalib.verify_otp(bytes(orvocalib.DUAL_OTP_SIZE))
            except RuntimeError as e:
                refused.append(str(e))

    logger = logging.getLogger("orvocalib")
    handler = Reentrant(level=logging.ERROR)
    logger.addHandler(handler)
    try:
        with orvocalib.Calibrator() as cal:
            assert cal.run(module_captures[3]).code == 4  # logs error records
    finally:
        logger.removeHandler(handler)
    assert refused and "cannot be called from a handler of its own log records" in refused[0]
