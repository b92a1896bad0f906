"""Re-judging archived capture sets on a Dask cluster: the rows of ``orvo-calib batch``.

    python3 -m orvocalib.batch archive/ --settings new_limits.yaml --out rejudged \\
        --scheduler tcp://host:8786 [--tool build/bin/orvo-calib] [--timeout 600]

Every folder below the given ones that holds ``stereo.yaml`` is one module, named as the station
tool's batch names it. Each module is one task: the worker runs the station sequence on it with
the station tool, in a process of its own (the library's offset image pass flag is process-wide,
so a process never judges two modules), writing ``modules/<name>/`` and ``modules/<name>.log``.
``batch.csv`` then holds, per module, its name, what became of its worker and the worker's time,
then the station CSV line of its run: the columns of ``orvo-calib batch``. Without
``--scheduler``, the modules run in ``--jobs`` processes on this machine.

The capture sets, the settings and the output folder must be at the same paths on every worker
(a shared folder), as for any Dask work on files. Exit status 0 when every module passed, 1
otherwise, 2 for bad usage.
"""

import argparse
import concurrent.futures
import csv
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from ._files import MAX_LOG_BYTES, copy_capped, whole

__all__ = ["find_modules", "station_task", "run_batch", "main"]

BATCH_CSV = "batch.csv"
MODULES_DIR = "modules"


def find_modules(dirs):
    """(name, capture set) per module, as the station tool's batch finds and names them."""
    sets = []

    def walk(d, depth):
        if os.path.isfile(os.path.join(d, "stereo.yaml")):
            sets.append(d)
            return
        if depth > 8:
            return
        try:
            children = sorted(e.path for e in os.scandir(d) if e.is_dir(follow_symlinks=False))
        except OSError:
            return
        for c in children:
            walk(c, depth + 1)

    for d in dirs:
        if not os.path.isdir(d):
            raise ValueError("%s: no such folder" % d)
        walk(d, 0)
    if not sets:
        raise ValueError("no capture set (a folder holding stereo.yaml) found")
    names, modules = set(), []
    for s in sets:
        base = os.path.basename(os.path.normpath(s)) or "module"
        if base in (".", ".."):
            base = "module"
        name, k = base, 2
        while name in names:
            name, k = "%s_%d" % (base, k), k + 1
        names.add(name)
        modules.append((name, os.path.normpath(os.path.abspath(s))))
    return modules


def station_task(name, capture, settings, out, tool, timeout, max_log_bytes=MAX_LOG_BYTES, max_registration_sigma=None):
    """Runs the station sequence on one module with the station tool (on the worker that runs the
    task) -> dict: name, outcome (as orvo-calib batch says it), seconds, exit code, and the
    station CSV header and line of its run (None when it left no report)."""
    module_out = os.path.join(out, MODULES_DIR, name)
    csv_file = os.path.join(out, MODULES_DIR, ".%s.csv" % name)
    if os.path.exists(csv_file):
        os.remove(csv_file)
    if os.path.isdir(module_out):  # a retried task starts afresh
        shutil.rmtree(module_out)
    start = time.monotonic()
    with open(os.path.join(out, MODULES_DIR, name + ".log"), "wb") as log:
        limit = [] if max_registration_sigma is None else ["--max-registration-sigma", repr(float(max_registration_sigma))]
        p = subprocess.Popen([tool, "station", capture, "--settings", settings, "--out", module_out,
                              "--module-id", name, "--csv", csv_file] + limit, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        # The log is read as it comes and capped, so that a worker that logs without end fills
        # neither the disk nor the memory of the batch.
        copied = {}
        copier = threading.Thread(target=copy_capped, args=(p.stdout, log, max_log_bytes),
                                  kwargs={"outcome": copied}, daemon=True)
        copier.start()
        try:
            code = p.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            code = p.wait()
            timed_out = True
        copier.join()
        p.stdout.close()
    seconds = time.monotonic() - start
    header = line = None
    if os.path.exists(csv_file):
        with open(csv_file) as f:
            lines = f.read().splitlines()
        os.remove(csv_file)
        if len(lines) == 2:
            header, line = lines
    has_report = os.path.isfile(os.path.join(module_out, "report.json"))
    if copied.get("error") is not None:
        outcome = "log not written (%s)" % copied["error"].strerror
    elif timed_out:
        outcome = "timed out after %.0f s (killed)" % timeout
    elif code < 0:
        outcome = "crashed (signal %d)" % -code
    elif code == 0 and has_report:
        outcome = "pass"
    elif code == 1 and has_report:
        outcome = "fail"
    elif code == 2:
        outcome = "bad input"
    elif code == 3:
        outcome = "outputs not written"
    else:
        outcome = "worker error (exit %d)" % code
    reason = outcome
    if timed_out or code not in (0, 1) or copied.get("error") is not None:
        line = None  # only a worker that judged its module leaves a result
    elif has_report:
        with open(os.path.join(module_out, "report.json")) as f:
            reason = json.load(f).get("not_burnable") or ""
    return {"name": name, "capture": capture, "outcome": outcome, "reason": reason, "seconds": seconds,
            "exit_code": None if timed_out or code < 0 else code, "header": header, "line": line}


def _row_without_report(header, schema, r):
    """The station CSV cells of a module that left no report: the schema, its command, capture and
    exit code."""
    columns = header.split(",")
    cells = dict(schema=schema, command="station", capture=r["capture"],
                 exit_code="" if r["exit_code"] is None else str(r["exit_code"]))
    out = io.StringIO()
    csv.writer(out, lineterminator="").writerow([cells.get(c, "") for c in columns])
    return out.getvalue()


def run_batch(dirs, out, settings, tool, scheduler=None, jobs=None, timeout=600.0, force=False, progress=True,
              max_log_bytes=MAX_LOG_BYTES, max_registration_sigma=None):
    """Runs the batch -> the per-module results, in the order of the modules; writes batch.csv."""
    from .population import Progress
    modules = find_modules(dirs)
    if os.path.exists(os.path.join(out, BATCH_CSV)) and not force:
        raise ValueError("%s: holds the results of an earlier batch (%s); choose another folder or give --force"
                         % (out, BATCH_CSV))
    if force:
        shutil.rmtree(os.path.join(out, MODULES_DIR), ignore_errors=True)
        if os.path.exists(os.path.join(out, BATCH_CSV)):
            os.remove(os.path.join(out, BATCH_CSV))
    os.makedirs(os.path.join(out, MODULES_DIR), exist_ok=True)
    out, settings, tool = (os.path.abspath(p) for p in (out, settings, tool))
    bar = Progress(len(modules)) if progress else None
    results = {}
    if scheduler:
        from distributed import Client, as_completed
        with Client(scheduler, timeout=30) as client:
            futures = {client.submit(station_task, name, capture, settings, out, tool, timeout, max_log_bytes,
                                     max_registration_sigma, pure=False,
                                     key="orvo-batch-%s-%d" % (name, os.getpid())): name
                       for name, capture in modules}
            for f in as_completed(futures):
                name = futures[f]
                if f.status == "finished":
                    results[name] = f.result()
                else:
                    e = f.exception()
                    outcome = "worker error (%s: %s)" % (type(e).__name__, e)
                    results[name] = {"name": name, "capture": dict(modules)[name], "seconds": 0.0,
                                     "outcome": outcome, "reason": outcome,
                                     "exit_code": None, "header": None, "line": None}
                if bar:
                    bar.step()
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as pool:
            futures = {pool.submit(station_task, name, capture, settings, out, tool, timeout, max_log_bytes,
                                   max_registration_sigma): name
                       for name, capture in modules}
            for f in concurrent.futures.as_completed(futures):
                results[futures[f]] = f.result()
                if bar:
                    bar.step()
    ordered = [results[name] for name, _ in modules]
    header = next((r["header"] for r in ordered if r["header"]), None)
    line = next((r["line"] for r in ordered if r["line"]), "")
    schema = next(csv.reader([line]))[0] if line else ""
    with whole(os.path.join(out, BATCH_CSV), "w", newline="") as f:  # whole or not at all
        f.write("module,outcome,reason,worker_seconds" + ("," + header if header else "") + "\n")
        for r in ordered:
            line = r["line"] if r["line"] is not None else (_row_without_report(header, schema, r) if header else "")
            cells = io.StringIO()
            csv.writer(cells, lineterminator="").writerow([r["name"], r["outcome"], r["reason"], "%.2f" % r["seconds"]])
            f.write(cells.getvalue() + ("," + line if header else "") + "\n")
    return ordered


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m orvocalib.batch", description=(
        "Runs the station sequence on every capture set below the given folders, on a Dask cluster "
        "(or in processes of this machine), and writes batch.csv with the rows of orvo-calib batch."))
    p.add_argument("dirs", nargs="+", help="folders holding capture sets")
    p.add_argument("--settings", help="settings file (default: the package's settings)")
    p.add_argument("--out", required=True, help="output folder")
    p.add_argument("--tool", default=os.environ.get("ORVO_TOOL") or shutil.which("orvo-calib"),
                   help="the station tool (default: $ORVO_TOOL, else orvo-calib on PATH)")
    p.add_argument("--scheduler", help="address of a Dask scheduler (tcp://HOST:PORT)")
    p.add_argument("--jobs", type=int, help="processes on this machine without --scheduler (default: all cores)")
    p.add_argument("--timeout", type=float, default=600.0, help="seconds a module may take (default 600)")
    p.add_argument("--max-log-bytes", type=int, default=MAX_LOG_BYTES,
                   help="bytes of a worker's log kept (default %d, at least 1024)" % MAX_LOG_BYTES)
    p.add_argument("--max-registration-sigma", type=float, metavar="PX",
                   help="handed to every worker: a module whose registration 1 sigma is above PX is not burnable")
    p.add_argument("--force", action="store_true", help="replace an earlier batch in --out")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    a = p.parse_args(argv)
    import orvocalib
    settings = a.settings or orvocalib.default_settings()
    if not a.tool or not os.access(a.tool, os.X_OK):
        p.error("the station tool is not found: give --tool or set ORVO_TOOL")
    if not os.path.isfile(settings):
        p.error("%s: no such settings file" % settings)
    if not a.timeout > 0 or (a.jobs is not None and a.jobs < 1) or a.max_log_bytes < 1024:
        p.error("--timeout must be positive, --jobs at least 1 and --max-log-bytes at least 1024")
    if a.max_registration_sigma is not None and not (0 < a.max_registration_sigma < float("inf")):
        p.error("--max-registration-sigma: expected a positive number of pixels")
    try:
        results = run_batch(a.dirs, a.out, settings, a.tool, a.scheduler, a.jobs, a.timeout, a.force, not a.quiet,
                            a.max_log_bytes, a.max_registration_sigma)
    except ValueError as e:
        print("orvocalib.batch: error: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:  # as the tool's exit 3: outputs not written, batch.csv as it was
        print("orvocalib.batch: error: %s: cannot write %s (%s); batch.csv is as it was"
              % (a.out, e.filename or BATCH_CSV, e.strerror or e), file=sys.stderr)
        return 3
    passed = sum(r["outcome"] == "pass" for r in results)
    print("modules %d, passed %d; batch.csv in %s" % (len(results), passed, a.out))
    for r in results:
        if r["outcome"] not in ("pass", "fail"):
            print("  %s: %s (see %s/%s.log)" % (r["name"], r["outcome"], MODULES_DIR, r["name"]))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
