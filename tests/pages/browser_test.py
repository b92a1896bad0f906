#!/usr/bin/env python3
"""The station's pages in a real browser, as a line engineer opens them.

Simulates three modules, runs the station on them (one with a module id and
an output folder full of markup, quotes and ampersands, one whose far depth
check fails), re-judges all three in a batch, and loads every report.html,
the rejected module's rejected/report.html, the batch's yield.html and a
small population's population.html in headless Chromium from file:// (page_check.py): no console error, no failed
load, every picture loaded, the verdict and every check row in the rendered
DOM, a screenshot of each.

    browser_test.py --tool build/bin/orvo-calib --work DIR [--screenshots DIR]

Exit 0 passed, 1 failed, 77 skipped (Chromium cannot start here; the reason
is printed).
"""
import argparse
import html
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_check  # noqa: E402

HOSTILE = '<script>"&'


def run(args, cwd, expect):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True, errors="replace")
    if p.returncode not in expect:
        sys.exit("%s: exit %d, expected %s\n%s\n%s" % (" ".join(args), p.returncode, expect, p.stdout, p.stderr))
    return p


def dom_text(text):
    """A text as Chromium serialises it in a text node of --dump-dom."""
    return html.escape(text, quote=False)


def report_texts(report):
    """What the rendered page of a report must show: the verdict, the burn
    line, every step and every check."""
    texts = ['<h1 id="verdict">%s</h1>' % report["result"],
             "Burnable" if report["burnable"] else "NOT BURNABLE"]
    for s in report["steps"]:
        texts.append("</span> %s</h3>" % dom_text(s["name"]))
        for c in s["checks"]:
            texts.append("<td>%s</td>" % dom_text(c["name"]))
    if not report["burnable"] and report.get("not_burnable"):
        texts.extend("<li>%s</li>" % dom_text(r) for r in report["not_burnable"].split("; "))
    return texts


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--settings", required=True, help="the default settings file")
    ap.add_argument("--work", required=True)
    ap.add_argument("--screenshots", help="copy the screenshots here")
    ap.add_argument("--python-path", help="the built Python package's folder (for population.html)")
    ap.add_argument("--cross", action="store_true", help="a cross build: the tool cannot run natively")
    args = ap.parse_args()
    if args.cross:
        print("SKIPPED: a cross build; the pages are checked in a browser by the native build")
        return page_check.SKIP
    chromium = page_check.find_chromium(os.environ.get("ORVO_CALIB_CHROMIUM", ""))
    if not chromium:
        print("SKIPPED: no chromium on PATH (scripts/install-deps.sh installs Debian's chromium)")
        return page_check.SKIP

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "sets"))
    tool = os.path.abspath(args.tool)
    for seed in (11, 12):
        run([tool, "simulate", "--out", "sets/m-%d" % seed, "--seed", str(seed)], work, [0])

    pages = []
    hostile_out = "out " + HOSTILE
    run([tool, "station", "sets/m-11", "--out", hostile_out, "--module-id", HOSTILE + "M-11",
         "--station-id", "ST-&-1", "--operator", 'o"k'], work, [0])
    run([tool, "station", "sets/m-12", "--out", "m-12", "--module-id", "M-12"], work, [0])
    first = json.load(open(os.path.join(work, hostile_out, "report.json")))
    second = json.load(open(os.path.join(work, "m-12", "report.json")))
    pages.append((os.path.join(work, hostile_out, "report.html"),
                  report_texts(first) + [dom_text(HOSTILE + "M-11"), dom_text(hostile_out), "ST-&amp;-1"]))
    pages.append((os.path.join(work, "m-12", "report.html"), report_texts(second)))

    # A far multi-frame precision ceiling between the two modules' values:
    # one module passes the batch, the other fails that one check.
    def far_precision(report):
        for s in report["steps"]:
            if s["name"] == "depth 60 cm":
                for c in s["checks"]:
                    if c["name"] == "multi-frame precision":
                        return c["values"][0]
        sys.exit("no far multi-frame precision in the report")
    a, b = far_precision(first), far_precision(second)
    if a == b:
        sys.exit("both modules have the same far precision; choose other seeds")
    ceiling = "%.4f" % ((a + b) / 2)
    settings = open(args.settings).read().replace("{6.0,6.0,20.0,15.0,0,0}", "{%s,6.0,20.0,15.0,0,0}" % ceiling)
    open(os.path.join(work, "tight.yaml"), "w").write(settings)
    run([tool, "batch", "sets", "--settings", "tight.yaml", "--jobs", "2", "--out", "batch"], work, [1])
    failing = "m-11" if a > b else "m-12"
    passing = "m-12" if a > b else "m-11"
    failed = json.load(open(os.path.join(work, "batch", "modules", failing, "report.json")))
    passed = json.load(open(os.path.join(work, "batch", "modules", passing, "report.json")))
    pages.append((os.path.join(work, "batch", "modules", failing, "report.html"), report_texts(failed)))
    pages.append((os.path.join(work, "batch", "modules", failing, "rejected", "report.html"),
                  report_texts(failed) + ["lies in"]))
    pages.append((os.path.join(work, "batch", "modules", passing, "report.html"), report_texts(passed)))
    yield_json = json.load(open(os.path.join(work, "batch", "yield.json")))
    yield_texts = ['<h1 id="verdict">Yield 50 %</h1>',
                   '<a class="mono" href="modules/%s/report.html">%s</a>' % (failing, failing)]
    yield_texts += ["<td>%s</td>" % dom_text(c["check"]) for c in yield_json["checks"]]
    pages.append((os.path.join(work, "batch", "yield.html"), yield_texts))

    # A small virtual production line, through the Python package.
    if args.python_path:
        env = dict(os.environ, PYTHONPATH=os.path.abspath(args.python_path), PYTHONDONTWRITEBYTECODE="1")
        p = subprocess.run([sys.executable, "-m", "orvocalib.population", "--modules", "4", "--workers", "2",
                            "--out", "population", "--quiet"], cwd=work, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("population: exit %d\n%s\n%s" % (p.returncode, p.stdout, p.stderr))
        population = json.load(open(os.path.join(work, "population", "population.json")))
        texts = ['<h1 id="verdict">Escapes ', "<td>overall</td>"]
        texts += ["<td>%s</td>" % dom_text(name) for name in population["checks"]]
        pages.append((os.path.join(work, "population", "population.html"), texts))
    else:
        print("population.html not checked: the Python package is not built here")

    status = page_check.check_pages(chromium, pages)
    if status == 0 and args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        for page, _ in pages:
            shot = os.path.splitext(page)[0] + ".screenshot.png"
            name = "".join(c if c.isalnum() or c in ".-" else "_" for c in os.path.relpath(shot, work))
            shutil.copy(shot, os.path.join(args.screenshots, name))
    return status


if __name__ == "__main__":
    sys.exit(main())
