"""The population on a Dask cluster of this machine: a scheduler and two workers on 127.0.0.1,
each a process of this test, give the same rows as the local run."""

import csv
import json
import os
import subprocess
import sys
import time

import pytest

from orvocalib import population

distributed = pytest.importorskip("distributed")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    file = folder / "scheduler.json"
    log = open(folder / "cluster.log", "w")
    processes = []
    try:
        processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(file)], stdout=log, stderr=log))
        deadline = time.monotonic() + 60
        while not file.exists() or not file.read_text().strip():
            assert time.monotonic() < deadline, "the scheduler did not start: see %s" % log.name
            assert processes[0].poll() is None, "the scheduler exited: see %s" % log.name
            time.sleep(0.2)
        time.sleep(0.2)  # the file is written in one go, but give the writer its close
        address = json.loads(file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for _ in range(2):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                 "--nthreads", "1", "--no-nanny", "--no-dashboard"], stdout=log, stderr=log))
        with distributed.Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
        yield address
    finally:
        for p in reversed(processes):
            stop(p)
        log.close()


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
