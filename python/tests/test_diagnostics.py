"""The figures StereoResult and DepthResult take from the library's diagnostics calls are the
values of the C records, field for field: the records are read here a second time, through
ctypes from the same handle, and decoded at the offsets orvo_calib.h pins."""

import ctypes
import struct

import numpy as np
import pytest

import orvocalib


def loaded_library():
    """The liborvocalib.so the extension module runs on (the same instance, so handles are shared)."""
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "liborvocalib.so" in line}
    assert len(paths) == 1, paths
    lib = ctypes.CDLL(paths.pop())
    lib.Orvo_Calib_GetStereoDiagnostics.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    lib.Orvo_Calib_GetDepthDiagnostics.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    return lib


def floats(raw, offset, count):
    return np.frombuffer(raw, np.float32, count, offset)


def stereo_record(lib, handle):
    """Orvo_Calib_StereoDiagnostics (11820 bytes) decoded at its documented offsets."""
    buf = ctypes.create_string_buffer(11820)
    assert lib.Orvo_Calib_GetStereoDiagnostics(handle, buf) == 0
    raw = buf.raw
    views = []
    for camera in range(2):
        rows = []
        for v in range(5):
            at = 36 + (camera * 5 + v) * 196
            n = struct.unpack_from("<I", raw, at)[0]
            rows.append({"point_num": n, "rms": floats(raw, at + 4, 1)[0], "max": floats(raw, at + 8, 1)[0],
                         "rotation_vector": floats(raw, at + 12, 3), "translation": floats(raw, at + 24, 3),
                         "points": floats(raw, at + 36, 40).reshape(20, 2)[:n]})
        views.append(rows)
    return {
        "rms": floats(raw, 8, 3),
        "views": views,
        "sigma": [floats(raw, 1996 + 36 * c, 9) for c in range(2)],
        "rotation_vector_sigma": floats(raw, 2068, 3),
        "translation_sigma": floats(raw, 2080, 3),
        "bias": [floats(raw, 2092 + 36 * c, 9) for c in range(2)],
        "distance_mm": floats(raw, 2188, 2),
        "max": floats(raw, 2196, 2),
        "centre": floats(raw, 2204, 2),
        "size": struct.unpack_from("<II", raw, 2212),
        "map": floats(raw, 2220, 2 * 30 * 40).reshape(2, 30, 40),
    }


def depth_record(lib, handle, index):
    buf = ctypes.create_string_buffer(32)
    assert lib.Orvo_Calib_GetDepthDiagnostics(handle, index, buf) == 0
    return floats(buf.raw, 0, 3), struct.unpack_from("<IIII", buf.raw, 12), floats(buf.raw, 28, 1)[0]


@pytest.fixture(scope="module")
def module_run():
    """A simulated module through every stage, with the C records read from the same handle
    after each stage whose diagnostics it has."""
    lib = loaded_library()
    sim = orvocalib.simulate_module(5)
    with orvocalib.Calibrator() as cal:
        stereo = cal.run(sim.stereo)
        c_stereo = stereo_record(lib, cal._handle.address)
        cal.generate_otp()
        depth = {}
        for role in ("near", "far"):
            result = cal.run(sim.depth[role])
            depth[role] = (result, depth_record(lib, cal._handle.address, result.distance_index))
        settings = cal._handle.depth_settings()
    return stereo, c_stereo, depth, settings


def test_the_stereo_figures_are_the_c_record(module_run):
    stereo, c, _, _ = module_run
    assert [stereo.rms_rgb, stereo.rms_ir, stereo.rms_stereo] == list(c["rms"])
    for camera, index in (("rgb", 0), ("ir", 1)):
        ours = stereo.view_errors[camera]
        for v, theirs in enumerate(c["views"][index]):
            assert ours["point_num"][v] == theirs["point_num"] > 0
            assert ours["rms"][v] == theirs["rms"] and ours["max"][v] == theirs["max"]
            assert np.array_equal(ours["rotation_vector"][v], theirs["rotation_vector"])
            assert np.array_equal(ours["translation"][v], theirs["translation"])
            assert np.array_equal(ours["points"][v], theirs["points"])
        assert [stereo.uncertainty[camera][k] for k in orvocalib.CAMERA_VALUES] == list(c["sigma"][index])
        bias = stereo.diagnostics["bias"][camera]
        assert [bias[k] for k in orvocalib.CAMERA_VALUES] == list(c["bias"][index])
    assert np.array_equal(stereo.uncertainty["rotation_vector"], c["rotation_vector_sigma"])
    assert np.array_equal(stereo.uncertainty["translation"], c["translation_sigma"])
    reg = stereo.registration_sigma
    assert c["size"] == (40, 30)
    for key in ("distance_mm", "max", "centre", "map"):
        assert np.array_equal(reg[key], c[key]), key


def test_the_depth_plane_is_the_c_record(module_run):
    _, _, depth, _ = module_run
    for role, (result, (plane, counts, fill)) in depth.items():
        p = result.plane
        assert np.array_equal(p["plane"], plane), role
        assert (p["inlier_num"], p["outlier_num"], p["window_pixel_num"], p["valid_pixel_num"]) == counts
        assert p["fill_rate"] == fill


def test_shapes_and_units(module_run):
    stereo, _, depth, settings = module_run
    for camera in ("rgb", "ir"):
        v = stereo.view_errors[camera]
        assert v["rms"].shape == v["max"].shape == (5,) and v["rms"].dtype == np.float32
        assert v["rotation_vector"].shape == v["translation"].shape == (5, 3)
        assert [p.shape for p in v["points"]] == [(n, 2) for n in v["point_num"]]
        # Pixels of the 240 x 180 working image: centres inside it, errors a fraction of a pixel.
        assert all(((p >= 0) & (p < (240, 180))).all() for p in v["points"])
        assert (0 < v["rms"]).all() and (v["rms"] <= v["max"]).all() and (v["max"] < 1).all()
        # The views' RMS combine to the camera's RMS.
        rms = getattr(stereo, "rms_" + camera)
        n = v["point_num"].astype(float)
        assert np.sqrt(np.sum(n * v["rms"].astype(float) ** 2) / n.sum()) == pytest.approx(rms, rel=1e-5)
        # Boards a few hundred mm in front of the camera (translation in mm).
        assert (v["translation"][:, 2] > 100).all() and (v["translation"][:, 2] < 1000).all()
        sigma = stereo.uncertainty[camera]
        assert list(sigma) == list(orvocalib.CAMERA_VALUES)
        assert all(isinstance(s, float) and s >= 0 for s in sigma.values())
        assert 0 < sigma["fx"] < 5 and 0 < sigma["cx"] < 5  # px of the working image
    # The IR camera's k3 is held by its calibration, its fx tied to fy.
    assert stereo.uncertainty["ir"]["k3"] == 0 and stereo.uncertainty["ir"]["fx"] == stereo.uncertainty["ir"]["fy"]
    assert stereo.uncertainty["rotation_vector"].shape == stereo.uncertainty["translation"].shape == (3,)
    assert (stereo.uncertainty["rotation_vector"] < 0.05).all()  # rad
    assert (stereo.uncertainty["translation"] > 0).all()

    reg = stereo.registration_sigma
    assert reg["map"].shape == (2, 30, 40) and reg["map"].dtype == np.float32
    assert list(reg["distance_mm"]) == [10 * d for d in settings["distances"]]
    for k in range(2):
        assert reg["max"][k] == reg["map"][k].max() and reg["centre"][k] == reg["map"][k][15, 20] > 0

    for role, (result, _) in depth.items():
        p = result.plane
        assert p["plane"].shape == (3,)
        # c is the target's distance in mm at the centre, the work distance given in cm.
        assert p["plane"][2] == pytest.approx(10 * result.work_distance, rel=0.05), role
        assert p["valid_pixel_num"] <= p["window_pixel_num"]
        assert p["fill_rate"] == pytest.approx(p["valid_pixel_num"] / p["window_pixel_num"])
        assert p["inlier_num"] + p["outlier_num"] > 0


def test_no_plane_when_the_run_measured_none():
    sim = orvocalib.simulate_module(5)
    with orvocalib.Calibrator() as cal:
        # No camera parameters on the handle: the plane fit finds no inlier.
        result = cal.depth_check(sim.depth["near"].frames, 0)
        assert result.code == orvocalib.ORVO_STATUS_DEPTH_PLANE_FAILED and result.plane is None
