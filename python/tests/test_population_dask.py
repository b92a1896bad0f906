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
