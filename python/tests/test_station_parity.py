"""The same capture through the Python package and through the station tool gives the same
codes, figures and OTP bytes, and simulate_module renders what `orvo-calib simulate` writes."""

import json
import math
import pathlib

import numpy as np
import pytest

import orvocalib
from conftest import SEED, STATION_MANIFESTS, calibrate


def f32(values):
    """Figures as float32 bit patterns. The report writes a float as the shortest text of the
    float value, so it is compared as that float (a report null, for a value that is not a
    finite number, is not a figure)."""
    values = np.asarray(values, dtype=object)
    assert all(isinstance(v, (float, int, np.floating)) and not isinstance(v, bool)
               for v in values.ravel()), values
    return np.asarray(values, dtype=np.float64).astype(np.float32).view(np.uint32)


def assert_f32(ours, theirs, what=""):
    ours, theirs = f32(ours), f32(theirs)
    assert ours.shape == theirs.shape and np.array_equal(ours, theirs), what


def stats(values):
    """Minimum, maximum and mean of the finite values, as the tool's report gives them."""
    finite = [float(v) for v in values if math.isfinite(v)]
    return {"min": min(finite), "max": max(finite), "mean": sum(finite) / len(finite),
            "not_finite": len(values) - len(finite)}


def assert_same_stats(ours, theirs):
    assert_f32([ours["min"], ours["max"]], [theirs["min"], theirs["max"]])
    assert ours["not_finite"] == theirs["not_finite"]
    assert ours["mean"] == pytest.approx(theirs["mean"], rel=1e-12)


def assert_camera(camera, figures):
    assert_f32([camera.fx, camera.fy, camera.cx, camera.cy], [figures[k] for k in ("fx", "fy", "cx", "cy")])
    assert_f32(camera.distortion, figures["distortion"])
    assert camera.matrix[0, 0] == camera.fx and camera.matrix[1, 2] == camera.cy


def test_every_stage_matches_the_station_tool(station, python_run):
    steps, images = python_run
    report = station["report"]
    assert [s["name"] for s in report["steps"]] == ["stereo", "crosstalk 250 ps", "crosstalk 500 ps",
                                                    "depth 5 cm", "depth 60 cm"]
    for (result, otp), step in zip(steps, report["steps"]):
        assert result.code == step["process_code"], step["name"]
        assert otp.code == step["generate_code"], step["name"]
        assert result.errors == step["library_errors"], step["name"]
        assert result.warnings == step["library_warnings"], step["name"]

    stereo, f = steps[0][0], report["steps"][0]["figures"]
    assert_camera(stereo.rgb, f["rgb"])
    assert_camera(stereo.ir, f["ir"])
    assert_f32(stereo.rotation.ravel(), f["rotation"])
    assert_f32(stereo.rotation_vector, f["rotation_vector"])
    assert_f32(stereo.translation, f["translation"])
    # Both take the RMS figures, the per-view errors, the sigma and the plane from the library's
    # diagnostics records; the report rounds the sigma to three significant digits.
    assert_f32([stereo.rms_rgb, stereo.rms_ir, stereo.rms_stereo], [f["rms_rgb"], f["rms_ir"], f["rms_stereo"]])
    for camera in ("rgb", "ir"):
        tool = f["reprojection"][camera]
        assert_f32(stereo.view_errors[camera]["rms"], tool["view_rms_px"], camera)
        assert_f32(stereo.view_errors[camera]["max"], tool["view_max_px"], camera)
        ours, theirs = stereo.uncertainty[camera], f["sigma"][camera]
        assert np.allclose([ours[k] for k in ("fx", "fy", "cx", "cy")], [theirs[k] for k in ("fx", "fy", "cx", "cy")],
                           rtol=5e-3, atol=0), camera
        assert np.allclose([ours[k] for k in ("k1", "k2", "p1", "p2", "k3")], theirs["distortion"], rtol=5e-3, atol=0)
    for key in ("rotation_vector", "translation"):
        assert np.allclose(stereo.uncertainty[key], f["sigma"][key], rtol=5e-3, atol=0), key
    reg, tool = stereo.registration_sigma, f["registration_sigma"]
    assert_f32(reg["distance_mm"], tool["distance_mm"])
    assert np.allclose(reg["max"], tool["max_px"], rtol=5e-3, atol=0)
    assert np.allclose(reg["centre"], tool["centre_px"], rtol=5e-3, atol=0)

    for (result, _), step in zip(steps[1:3], report["steps"][1:3]):
        f = step["figures"]
        assert (result.bin_ps, result.bin_index) == (f["binSize"], f["uBinIndex"])
        assert_f32(result.cg_drift_avg, f["cg_drift_avg"])
        assert_f32(result.cg_calib_wave, f["cg_calib_wave"])
        for name in ("cg_peak_offset", "cg_amp_ratio", "cg_amp_avg", "cg_raw_tof_avg"):
            assert_same_stats(stats(getattr(result, name)), f[name])
        assert_f32(result.distance_spread_mm, f["pixel_distance_spread"])

    for (result, otp), step in zip(steps[3:], report["steps"][3:]):
        f = step["figures"]
        assert (result.work_distance, result.distance_index, result.judged) == (
            f["work_distance"], f["distance_index"], f["judged"])
        for name in orvocalib.DEPTH_FIGURES:
            assert_f32(getattr(result, name), f[name], name)
            assert_f32(otp.summary["depth"][result.distance_index][name], f[name], name)
        assert_f32(result.plane["plane"], [f["plane"][k] for k in "abc"], step["name"])
        assert (result.plane["inlier_num"], result.plane["outlier_num"]) == (f["plane_inliers"], f["plane_outliers"])
        assert 100 * result.plane["fill_rate"] == pytest.approx(f["fill_rate_percent"], rel=1e-6)

    assert images["dual"] == station["dual"]
    assert images["offset"] == station["offset"]
    assert orvocalib.verify_otp(images["dual"]) and orvocalib.verify_otp(images["offset"])


def test_simulate_module_renders_the_tool_capture_set(capture_set):
    sim = orvocalib.simulate_module(SEED)
    for capture, manifest in zip(sim.captures(), STATION_MANIFESTS):
        written = orvocalib.read_capture(pathlib.Path(capture_set) / manifest)
        assert (capture.stage, capture.mode, capture.width, capture.height) == (
            written.stage, written.mode, written.width, written.height), manifest
        if capture.stage == "stereo":
            for ours, theirs in zip(capture.rgb + capture.ir, written.rgb + written.ir):
                assert ours.dtype == np.uint8 and np.array_equal(ours, theirs), manifest
            continue
        assert capture.frames.dtype == np.uint16
        assert np.array_equal(capture.frames, written.frames), manifest
        assert capture.bin_ps == written.bin_ps
        assert (capture.image_types, capture.cdma, capture.slots) == (
            written.image_types, written.cdma, written.slots), manifest
        assert capture.frequencies == written.frequencies
        if capture.stage == "crosstalk":
            assert capture.corr_mode == written.corr_mode
            for ours, theirs in zip(capture.drift + capture.check, written.drift + written.check):
                assert np.array_equal(ours, theirs), manifest
        else:
            assert capture.work_distance == written.work_distance


def test_simulated_module_calibrates_to_its_truth():
    sim = orvocalib.simulate_module(3)
    steps, images = calibrate(sim.captures())
    assert [r.code for r, _ in steps] == [0] * 5
    stereo = steps[0][0]
    for camera, truth in ((stereo.rgb, sim.truth["rgb"]), (stereo.ir, sim.truth["ir"])):
        assert camera.fx == pytest.approx(truth["fx"], rel=0.01)
        assert camera.cx == pytest.approx(truth["cx"], abs=1.0)
        assert camera.cy == pytest.approx(truth["cy"], abs=1.0)
    assert np.allclose(stereo.translation, sim.truth["translation"], atol=1.5)
    # The dual image carries what the stereo stage calibrated.
    parsed = orvocalib.parse_dual_otp(images["dual"])
    assert (parsed["distance_num"], parsed["pass_flag"]) == (1, 1)
    assert parsed["rgb"][:4] == stereo.rgb[:4] and parsed["ir"][:4] == stereo.ir[:4]
    assert np.array_equal(parsed["rotation"], stereo.rotation)
    assert np.array_equal(parsed["translation"], stereo.translation)
    # The per-pixel distances follow the simulated target (up to the system delay).
    for index, bin_ps in ((1, 250), (2, 500)):
        measured = steps[index][0].cg_raw_tof_avg
        truth = sim.truth["scenes"]["crosstalk_%d" % bin_ps]["distance_mm"]
        assert np.corrcoef(measured, truth)[0, 1] > 0.99
        assert np.std(measured - truth) < 5.0


def test_a_depth_capture_with_other_frames_matches_the_tool(capture_set, station, tmp_path):
    """A depth capture set with uniformity frames, CDMA-on frames and frames at another frequency
    reaches the library as the tool passes it: the Python run and `orvo-calib run` agree, down to
    the library's warnings about the other frames."""
    from conftest import run_tool
    text = (pathlib.Path(capture_set) / "depth_far.yaml").read_text()
    extra = ('  - { uImageType: 7, bCdmaOn: 0, frames: [ { file: "depth_far/frame_00.png", fFrequency: 100 } ] }\n'
             '  - { uImageType: 6, bCdmaOn: 1, frames: [ { file: "depth_far/frame_01.png", fFrequency: 100 } ] }\n'
             '  - { uImageType: 6, bCdmaOn: 0, frames: [ { file: "depth_far/frame_02.png", fFrequency: 80 } ] }\n')
    manifest = pathlib.Path(capture_set) / "depth_far_mixed.yaml"
    manifest.write_text(text + extra)
    dual = tmp_path / "dual.bin"
    dual.write_bytes(station["dual"])
    run_tool("run", manifest, "--dual-otp", dual, "--out", tmp_path / "out")
    step = json.loads((tmp_path / "out" / "report.json").read_text())["steps"][0]

    capture = orvocalib.read_capture(manifest)
    assert capture.frames.shape[0] == 13 and capture.image_types[-3:] == [7, 6, 6]
    with orvocalib.Calibrator(dual_otp=station["dual"]) as cal:
        result = cal.run(capture)
    assert result.code == step["process_code"] == 0
    assert result.errors == step["library_errors"]
    assert result.warnings == step["library_warnings"] != []  # the library notes the other frames
    for name in orvocalib.DEPTH_FIGURES:
        assert_f32(getattr(result, name), step["figures"][name], name)


def test_image_verdicts_match_the_station_tool(station, tmp_path):
    """verify_otp gives the verdict that report.json and `orvo-calib verify` give on the same
    bytes: ok, incomplete (an offset image without blocks), failed (an intact dual image of a
    module that failed its camera check) or corrupt."""
    from conftest import run_tool
    for kind in ("dual", "offset"):
        ours, theirs = orvocalib.verify_otp(station[kind]), station["report"]["otp_images"][kind + "_otp.bin"]
        assert (ours.kind, ours.state, ours.ok, ours.problems, ours.incomplete, ours.notes, ours.details) == (
            theirs["kind"], theirs["state"], theirs["ok"], theirs["problems"], theirs["incomplete"],
            theirs["notes"], theirs["details"])

    failed = bytearray(station["dual"])
    failed[2] = 0  # pass flag, with the checksum made right again
    failed[227] = sum(failed[:227]) % 255 + 1
    flipped_dual, flipped_offset = bytearray(station["dual"]), bytearray(station["offset"])
    flipped_dual[20] ^= 1
    flipped_offset[100] ^= 1
    cases = [
        ("dual", station["dual"], "ok", "OK: the image verifies"),
        ("offset", station["offset"], "ok", "OK: the image verifies"),
        ("empty offset", bytes(orvocalib.OFFSET_OTP_SIZE), "incomplete",
         "incomplete: the 250 ps and 500 ps blocks are missing (pass flag 0); the blocks it holds verify"),
        ("failed dual", failed, "failed", "FAIL: the image is intact, but the module did not pass its camera check"),
        ("flipped dual", flipped_dual, "corrupt", "FAIL: the image does not verify (corrupt)"),
        ("flipped offset", flipped_offset, "corrupt", "FAIL: the image does not verify (corrupt)"),
    ]
    for case, data, state, verdict in cases:
        path = tmp_path / "image.bin"
        path.write_bytes(bytes(data))
        tool = run_tool("verify", path, check=False)
        ours = orvocalib.verify_otp(data)
        assert (ours.state, bool(ours)) == (state, state == "ok"), case
        assert tool.returncode == (0 if ours else 1), case
        assert verdict in tool.stdout, (case, tool.stdout)
        for problem in ours.problems:
            assert "  FAIL: " + problem + "\n" in tool.stdout, (case, problem)
        assert (ours.incomplete is not None) == (state == "incomplete"), case
        if ours.incomplete:
            assert ours.incomplete + "; " in tool.stdout, case


def test_simulate_module_refuses_the_settings_the_tool_refuses(capture_set, tmp_path):
    """A file that is not a settings file is refused with the tool's message, not read as the
    library's defaults."""
    from conftest import run_tool
    misspelt = tmp_path / "misspelt.yaml"
    misspelt.write_text(open(orvocalib.default_settings()).read().replace("Settings:", "Setting:", 1))
    for settings in (pathlib.Path(capture_set) / "stereo.yaml", misspelt, tmp_path / "none.yaml"):
        tool = run_tool("simulate", "--out", tmp_path / "sim", "--seed", SEED, "--settings", settings,
                        check=False)
        assert tool.returncode == 2, tool.stdout + tool.stderr
        with pytest.raises(ValueError) as caught:
            orvocalib.simulate_module(SEED, settings=settings)
        assert tool.stderr == "orvo-calib: error: %s\n" % caught.value, settings
