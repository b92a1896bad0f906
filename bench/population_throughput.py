#!/usr/bin/env python3
"""Throughput of the virtual production line (python3 -m orvocalib.population).

1. One module, side by side: simulated and judged in memory in one process (what a population
   worker does) against the station tool's file path (`orvo-calib simulate` writing the capture
   set's PNG files, then `orvo-calib station` reading them and writing its outputs and pictures).
2. Populations: modules per minute with 1, 2, 4 and all worker processes on this machine, and on
   a Dask cluster of two workers on 127.0.0.1 started here; per worker and the speed-up against one
   local worker.

Every setting runs REPEATS times in turn (interleaved, so that a change in the machine's load
hits all of them) and is reported as its median. The load average is printed before and after.

    PYTHONPATH=build/python python3 bench/population_throughput.py            # 16 modules, 3 repeats
    MODULES=32 REPEATS=5 PYTHONPATH=build/python python3 bench/population_throughput.py
"""

import os
import shutil
import statistics
import subprocess
import tempfile
import time

import orvocalib
from orvocalib import population, spread

MODULES = int(os.environ.get("MODULES", "16"))
REPEATS = int(os.environ.get("REPEATS", "3"))
TOOL = os.environ.get("TOOL", os.path.join(os.path.dirname(__file__), "..", "build", "bin", "orvo-calib"))


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def one_module(work, settings_text, s, r):
    index = 1000 + r
    t = time.perf_counter()
    row = population.judge_module(index, s, settings_text)
    memory = time.perf_counter() - t
    assert row["status"] == "ok", row["error"]
    folder = os.path.join(work, "files_%d" % r)
    t = time.perf_counter()
    subprocess.run([TOOL, "simulate", "--out", folder + "/set", "--seed", str(index)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([TOOL, "station", folder + "/set", "--out", folder + "/out"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    files = time.perf_counter() - t
    shutil.rmtree(folder)
    return memory, files


def main():
    cores = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="orvo-population-bench-")
    try:
        s = spread.load_spread()
        settings_text = open(orvocalib.default_settings()).read()
        print("population throughput: %d modules, %d repeats, %d cores" % (MODULES, REPEATS, cores))
        print("load average before: %s" % load())
        have_tool = os.access(TOOL, os.X_OK)
        mem, files = [], []
        for r in range(REPEATS if have_tool else 0):
            m, f = one_module(work, settings_text, s, r)
            mem.append(m)
            files.append(f)
        settings = [("local", 1), ("local", 2), ("local", 4), ("local", cores), ("dask", 2)]
        times = {k: [] for k in settings}
        with population.local_cluster(work, workers=2) as address:
            for r in range(REPEATS):
                for engine, n in settings:
                    out = os.path.join(work, "%s_%d_%d" % (engine, n, r))
                    summary = population.run_population(out, MODULES, workers=n if engine == "local" else None,
                                                        scheduler=address if engine == "dask" else None,
                                                        progress=False, pictures=False)
                    if summary["not_judged"]:
                        print("warning: %d modules not judged (%s %d)" % (len(summary["not_judged"]), engine, n))
                    times[(engine, n)].append(summary["run"]["seconds_this_run"])
                    shutil.rmtree(out)
        print("load average after:  %s" % load())
        if mem:
            mm, fm = statistics.median(mem), statistics.median(files)
            print("\none module, median of %d: in memory %.2f s; tool simulate + station with files %.2f s "
                  "(%.2fx)" % (len(mem), mm, fm, fm / mm))
        print("\n%-14s %10s %13s %22s %9s" % ("engine", "median s", "modules/min", "modules/min per worker",
                                            "speed-up"))
        base = statistics.median(times[("local", 1)])
        for engine, n in settings:
            m = statistics.median(times[(engine, n)])
            print("%-14s %10.2f %13.1f %22.1f %8.2fx" % ("%s %d" % (engine, n), m, MODULES * 60 / m,
                                                       MODULES * 60 / m / n, base / m))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
