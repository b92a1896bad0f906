"""The virtual production line on this machine: modules drawn from a spread, the truth's verdict
beside the station's, the confusion counts, the guard band, resuming and lost workers."""

import copy
import csv
import json

import numpy as np
import pytest

import orvocalib
from orvocalib import _core, population, spread as sp


@pytest.fixture(scope="module")
def healthy():
    return sp.load_spread()


def write_spread(path, spread):
    import yaml
    path.write_text(yaml.safe_dump(spread))
    return path


def with_defects(spread, defects):
    s = copy.deepcopy(spread)
    s["defects"] = defects
    return s


# Every module of the population beyond the rotation tolerance (0.03 rad) on one axis, by less
# than half a tolerance: the station rejects each at its own limits, and passes each once its
# limits are widened by half.
ROTATED = [{"name": "rotation beyond tolerance", "rate": 1.0, "quantity": "rotation_vector",
            "component": 0, "value": {"uniform": [0.036, 0.040]}, "sign": "random"}]


def test_same_seed_same_population_and_modules_independent_of_each_other(healthy):
    a = [sp.draw_module(healthy, i) for i in range(6)]
    assert [sp.draw_module(healthy, i) for i in range(6)] == a
    assert sp.draw_module(healthy, 4) == a[4]            # drawn alone, the same module
    assert len({json.dumps(t) for t, _, _ in a}) == 6    # every module its own
    other = dict(healthy, seed=healthy["seed"] + 1)
    assert sp.draw_module(other, 0) != a[0]
    truth, _, _ = a[0]
    assert truth["ir"]["fx"] == truth["ir"]["fy"] and truth["ir"]["distortion"][4] == 0.0
    # A defect of rate 1 hits every module and sets its quantity within its range.
    rotated = with_defects(healthy, ROTATED)
    for i in range(20):
        truth, _, defects = sp.draw_module(rotated, i)
        assert defects == ["rotation beyond tolerance"]
        assert 0.036 <= abs(truth["rotation_vector"][0]) <= 0.040


def test_default_spread_defect_rates(healthy):
    hits = [sp.draw_module(healthy, i)[2] for i in range(2000)]
    rotation = sum("rotation beyond tolerance" in d for d in hits)
    bias = sum("depth bias" in d for d in hits)
    assert 20 <= rotation <= 62 and 6 <= bias <= 36      # 2 % and 1 %, far outside chance


@pytest.mark.parametrize("change, key", [
    (lambda s: s.pop("orvo_spread"), "orvo_spread"),
    (lambda s: s["rgb"].update(cx={"mean": 120}), "rgb.cx"),
    (lambda s: s["rgb"].update(cx={"mean": 120, "sigma": -1}), "rgb.cx.sigma"),
    (lambda s: s["translation"].pop(), "translation"),
    (lambda s: s["depth"].update(bias_mm={"uniform": [3, 1]}), "depth.bias_mm"),
    (lambda s: s["defects"][0].update(rate=1.5), "defects[0]: rate"),
    (lambda s: s["defects"][0].update(quantity="rgb.k9"), "defects[0]: quantity"),
    (lambda s: s.update(colour=1), "unknown keys colour"),
    (lambda s: s.update(seed="one"), "seed"),
])
def test_spread_file_errors_name_the_key(tmp_path, healthy, change, key):
    s = copy.deepcopy(healthy)
    change(s)
    path = write_spread(tmp_path / "bad.yaml", s)
    with pytest.raises(sp.SpreadError, match=key.replace("[", r"\[").replace("]", r"\]")) as e:
        sp.load_spread(path)
    assert str(path) in str(e.value)


def test_a_module_is_rendered_from_its_truth(healthy):
    settings = orvocalib.default_settings()
    plain = _core.simulate(settings, 7)
    empty = _core.simulate(settings, 7, "{}")             # no truth: the seed path, pixel for pixel
    for a, b in zip(plain["stereo"]["rgb"] + [plain["crosstalk"][500]["frames"], plain["depth"]["far"]["frames"]],
                    empty["stereo"]["rgb"] + [empty["crosstalk"][500]["frames"], empty["depth"]["far"]["frames"]]):
        assert np.array_equal(a, b)
    truth, seed, _ = sp.draw_module(healthy, 3)
    truth["depth"]["bias_mm"] = 12.5
    drawn = _core.simulate(settings, seed, json.dumps(truth))
    t = drawn["truth"]
    assert t["rgb"]["cx"] == pytest.approx(truth["rgb"]["cx"], abs=1e-9)
    assert t["ir"]["fx"] == pytest.approx(truth["ir"]["fx"], abs=1e-9)
    assert list(t["translation"]) == pytest.approx(truth["translation"], abs=1e-12)
    assert t["scenes"]["depth_far"]["distance_mm"] == pytest.approx(600 + 2.4 + 12.5)
    assert not np.array_equal(drawn["stereo"]["rgb"][0], plain["stereo"]["rgb"][0])
    for bad, key in (({"translation": [1, 2]}, "translation"), ({"rgb": {"cx": "x"}}, "rgb.cx"),
                     ({"poses": [[0] * 6] * 4}, "poses"), ({"depth": {"noise_sigma_mm": [1]}}, "noise_sigma_mm")):
        with pytest.raises(ValueError, match=key):
            _core.simulate(settings, 1, json.dumps(bad))


def test_confusion_counts_and_intervals():
    pairs = [(False, True), (True, False), (True, True), (False, False)]
    c = population.confusion(pairs)
    assert (c["modules"], c["truth_bad"], c["escapes"], c["overkill"], c["station_pass"]) == (4, 2, 1, 1, 2)
    assert c["escape_rate"]["rate"] == 0.25 and c["escapes_of_bad"]["rate"] == 0.5
    assert c["escape_rate"]["ci95"] == pytest.approx([0.0456, 0.6994], abs=1e-4)   # Wilson, 1 of 4
    assert population.wilson(0, 10) == pytest.approx((0.0, 0.2775), abs=1e-4)
    assert population.confusion([])["escape_rate"] == {"rate": None, "ci95": [0.0, 1.0]}


@pytest.fixture(scope="module")
def rotated_run(tmp_path_factory, healthy):
    folder = tmp_path_factory.mktemp("rotated")
    spread = write_spread(folder / "spread.yaml", with_defects(healthy, ROTATED))
    summary = population.run_population(folder / "out", 2, spread, workers=2, progress=False)
    rows = list(csv.DictReader(open(folder / "out" / "population.csv")))
    return summary, rows, folder


def test_modules_built_beyond_tolerance_are_escapes_once_the_station_passes_them(rotated_run):
    summary, rows, _ = rotated_run
    assert [r["status"] for r in rows] == ["ok", "ok"]
    for r in rows:
        assert r["rotation_x.truth_pass"] == "0" and r["truth_pass"] == "0"
        assert r["camera_check_code"] == "20" and r["outcome"] == "reject"     # the station's limits catch them
        assert abs(float(r["rotation_x.estimate"]) - float(r["rotation_x.truth"])) < 0.003
    assert summary["overall"]["truth_bad"] == 2 and summary["overall"]["escapes"] == 0
    assert summary["checks"]["rotation_x"]["truth_bad"] == 2
    assert summary["checks"]["rgb_cx"]["truth_bad"] == 0
    assert summary["rejudge_mismatches"] == []            # the re-judgement at scale 1 is the library's
    band = {g["scale"]: g for g in summary["guard_band"]}
    assert band[1.0]["escapes"] == 0
    assert band[1.5]["escapes"] == 2 and band[1.5]["escape_rate"]["rate"] == 1.0   # 0.045 rad passes them
    assert band[0.5]["escapes"] == 0
    # The k sigma band: k = 0 is the station's own verdict; each camera check carries its sigma.
    sigma = {g["k"]: g for g in summary["sigma_guard_band"]}
    assert sorted(sigma) == [0.0, 1.0, 2.0, 3.0]
    assert {k: v for k, v in sigma[0.0].items() if k != "k"} == {k: v for k, v in band[1.0].items() if k != "scale"}
    for r in rows:
        assert 0 < float(r["rotation_x.sigma"]) < 0.01 and 0 < float(r["translation_z.sigma"]) < 5


def test_outputs_of_a_run(rotated_run):
    summary, rows, folder = rotated_run
    out = folder / "out"
    saved = json.loads((out / "population.json").read_text())
    assert saved["overall"] == summary["overall"] and len(saved["guard_band"]) == 11
    assert saved["limits"]["rotation_x"] == {"kind": "band", "standard": 0.0, "tolerance": 0.03}
    assert sorted(saved["pictures"]) == ["pictures/errors.png", "pictures/guardband.png"]
    for p in saved["pictures"]:
        assert (out / p).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    band = list(csv.DictReader(open(out / "guardband.csv")))
    assert [float(b["scale"]) for b in band] == list(population.SCALES)
    assert "guard band" in (out / "table.txt").read_text()


def test_an_interrupted_population_resumes_and_a_lost_module_is_reported(tmp_path, rotated_run):
    _, rows, folder = rotated_run
    spread = folder / "spread.yaml"
    out = tmp_path / "out"
    # Every module past its time: each is reported in its row, none is lost.
    s = population.run_population(out, 2, spread, workers=1, timeout=0.05, progress=False, pictures=False)
    assert [m["status"] for m in s["not_judged"]] == ["timed out", "timed out"]
    assert "worker killed" in s["not_judged"][0]["error"]
    assert (s["run"]["modules_this_run"], s["run"]["judged_this_run"]) == (2, 0)  # run, not judged
    # Run again: the lost modules are judged, and the rows are those of an uninterrupted run.
    s = population.run_population(out, 2, spread, workers=2, progress=False, pictures=False)
    assert s["not_judged"] == [] and s["run"]["modules_this_run"] == 2
    again = list(csv.DictReader(open(out / "population.csv")))
    strip = lambda r: {k: v for k, v in r.items() if k != "seconds"}
    assert [strip(r) for r in again] == [strip(r) for r in rows]
    # A third run finds everything judged and judges nothing.
    assert population.run_population(out, 2, spread, progress=False, pictures=False)["run"]["modules_this_run"] == 0
    # Another spread in the same folder is refused, not mixed in.
    with pytest.raises(population.UsageError, match="another spread"):
        population.run_population(out, 2, None, progress=False, pictures=False)


def test_a_population_interrupted_by_ctrl_c_keeps_its_rows_and_resumes(tmp_path, rotated_run):
    import signal
    import subprocess
    import sys
    import time
    _, rows, folder = rotated_run
    out = tmp_path / "out"
    command = [sys.executable, "-m", "orvocalib.population", "--modules", "2", "--workers", "1", "--spread",
               str(folder / "spread.yaml"), "--out", str(out), "--no-pictures", "--quiet"]
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not ((out / "rows.jsonl").exists() and (out / "rows.jsonl").read_text().count("\n") >= 1):
        assert run.poll() is None and time.monotonic() < deadline
        time.sleep(0.05)
    run.send_signal(signal.SIGINT)
    _, err = run.communicate(timeout=60)
    assert run.returncode == 130, err
    assert "resume" in err and not (out / "population.csv").exists()
    kept = (out / "rows.jsonl").read_text().splitlines()
    assert len(kept) == 1 and json.loads(kept[0])["status"] == "ok"
    again = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert again.returncode == 0, again.stderr
    assert "(1 judged in this run" in again.stdout
    strip = lambda r: {k: v for k, v in r.items() if k != "seconds"}
    assert [strip(r) for r in csv.DictReader(open(out / "population.csv"))] == [strip(r) for r in rows]


def test_a_crashed_worker_is_reported_per_module_and_the_others_go_on(rotated_run):
    import population_crash
    _, _, folder = rotated_run
    spread = sp.load_spread(folder / "spread.yaml")
    settings = open(orvocalib.default_settings()).read()
    rows = []
    population.run_local([0, 1, 2], spread, settings, 2, 600, rows.append, worker=population_crash.crashing_worker)
    rows.sort(key=lambda r: r["index"])
    assert [r["status"] for r in rows] == ["ok", "crashed", "ok"]
    assert rows[1]["error"] == "the worker process crashed (signal 9)"
    # A module that raises is a row too.
    row = population.judge_module(0, spread, "not settings")
    assert row["status"] == "failed" and "settings" in row["error"].lower()
