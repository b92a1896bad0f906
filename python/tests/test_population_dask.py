"""The population on a Dask cluster of this machine: a scheduler and two workers on 127.0.0.1,
each a process of this test, give the same rows as the local run."""

import csv
import os
import subprocess

import pytest

from orvocalib import population

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    with population.local_cluster(str(tmp_path_factory.mktemp("cluster")), workers=2) as address:
        assert address.startswith("tcp://127.0.0.1:")
        yield address


def rows_of(folder):
    with open(folder / "population.csv") as f:
        return [{k: v for k, v in r.items() if k != "seconds"} for r in csv.DictReader(f)]


def test_the_cluster_gives_the_rows_of_the_local_run(cluster, tmp_path):
    local = population.run_population(tmp_path / "local", 3, workers=2, progress=False, pictures=False)
    dask = population.run_population(tmp_path / "dask", 3, scheduler=cluster, progress=False, pictures=False)
    assert local["not_judged"] == [] and dask["not_judged"] == []
    assert dask["run"]["engine"] == "dask " + cluster
    assert rows_of(tmp_path / "dask") == rows_of(tmp_path / "local")
    assert dask["overall"] == local["overall"] and dask["guard_band"] == local["guard_band"]


def test_a_task_past_its_time_is_reported_and_resumed(cluster, tmp_path):
    out = tmp_path / "out"
    s = population.run_population(out, 2, scheduler=cluster, timeout=0.2, progress=False, pictures=False)
    assert [m["status"] for m in s["not_judged"]] == ["timed out", "timed out"]
    s = population.run_population(out, 2, scheduler=cluster, progress=False, pictures=False)
    assert s["not_judged"] == [] and s["run"]["modules_this_run"] == 2


def test_batch_on_the_cluster_gives_the_rows_of_the_tools_batch(cluster, tmp_path):
    from orvocalib import batch
    tool = os.environ.get("ORVO_TOOL")
    if not tool or not os.path.exists(tool):
        pytest.skip("the station tool is not built (ORVO_TOOL)")
    archive = tmp_path / "archive"
    subprocess.run([tool, "simulate", "--out", str(archive / "m1"), "--seed", "3"], check=True,
                   capture_output=True)
    (archive / "broken").mkdir()
    (archive / "broken" / "stereo.yaml").write_text("not a manifest\n")   # bad input: no report
    subprocess.run([tool, "batch", str(archive), "--jobs", "2", "--out", str(tmp_path / "tool")],
                   capture_output=True)
    assert batch.main([str(archive), "--out", str(tmp_path / "dask"), "--tool", tool, "--scheduler", cluster,
                       "--quiet"]) == 1

    def rows(folder):
        with open(folder / "batch.csv") as f:
            return [{k: v for k, v in r.items() if k not in ("worker_seconds", "started_utc", "ended_utc")}
                    for r in csv.DictReader(f)]

    tool_rows, dask_rows = rows(tmp_path / "tool"), rows(tmp_path / "dask")
    assert [(r["module"], r["outcome"]) for r in dask_rows] == [("broken", "bad input"), ("m1", "pass")]
    assert dask_rows == tool_rows
    assert (tmp_path / "tool" / "batch.csv").read_text().splitlines()[0] == \
        (tmp_path / "dask" / "batch.csv").read_text().splitlines()[0]
    assert (tmp_path / "dask" / "modules" / "m1" / "dual_otp.bin").is_file()
