#!/usr/bin/env python3
"""Loads station pages in headless Chromium from file:// and checks them.

For each page: no console error and no failed resource load (the DevTools
protocol over --remote-debugging-pipe, so no port is opened), every <img>
loaded (natural width > 0), the given texts present in the rendered DOM
(--dump-dom), and a screenshot written beside the page's name.

Exit 0 when every page passes, 1 when a check fails, 77 when Chromium cannot
start here (the reason is printed; CTest reports the test as skipped).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import base64
import select

SKIP = 77

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--window-size=1280,1600"]


def chromium_flags(user_data_dir):
    flags = list(FLAGS) + ["--user-data-dir=" + user_data_dir]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to start its sandbox as root
    return flags


def find_chromium(given):
    for name in ([given] if given else []) + ["chromium", "chromium-browser"]:
        path = shutil.which(name) if name else None
        if path:
            return path
    return None


class Pipe:
    """The DevTools protocol over the pipes of --remote-debugging-pipe: JSON
    messages separated by NUL bytes, commands on fd 3, replies on fd 4."""

    def __init__(self, chromium, user_data_dir):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        def fds():
            # Through fresh numbers first: either end may already be 3 or 4.
            r, w = os.dup(to_child_r), os.dup(from_child_w)
            os.dup2(r, 3)
            os.dup2(w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        self.proc = subprocess.Popen(
            [chromium] + chromium_flags(user_data_dir) + ["--remote-debugging-pipe", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=fds, close_fds=False)  # fds 3 and 4 only: the rest are close-on-exec
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self.read(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def read(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no reply from Chromium")
            ready, _, _ = select.select([self.from_child], [], [], 0.5)
            if ready:
                chunk = os.read(self.from_child, 1 << 20)
                if not chunk:
                    raise EOFError("Chromium closed its DevTools pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_event(self, method, session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e.get("method") == method and e.get("sessionId") == session:
                    return e
            self.events.append(self.read(deadline))

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)


def check_page(pipe, page, screenshot):
    """Problems found on one page (empty: it passes)."""
    url = "file://" + os.path.abspath(page)
    target = pipe.send("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = pipe.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    for domain in ("Page", "Runtime", "Log", "Network"):
        pipe.send(domain + ".enable", session=session)
    pipe.events.clear()
    pipe.send("Page.navigate", {"url": url}, session=session)
    pipe.wait_event("Page.loadEventFired", session)
    problems = []
    images = pipe.send("Runtime.evaluate", {
        "expression": "JSON.stringify(Array.from(document.images).map(i => [i.getAttribute('src'), "
                      "i.complete, i.naturalWidth]))", "returnByValue": True}, session=session)
    images = json.loads(images["result"]["value"])
    for src, complete, width in images:
        if not complete or width <= 0:
            problems.append("picture not loaded: " + src)
    shot = pipe.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                     session=session)
    with open(screenshot, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    for e in pipe.events:
        if e.get("sessionId") != session:
            continue
        method, p = e.get("method"), e.get("params", {})
        if method == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
            problems.append("console error: " + json.dumps(p.get("args")))
        elif method == "Runtime.exceptionThrown":
            problems.append("exception: " + json.dumps(p.get("exceptionDetails")))
        elif method == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
            problems.append("console error: " + p["entry"].get("text", ""))
        elif method == "Network.loadingFailed":
            problems.append("failed load: " + p.get("errorText", "") + " " + p.get("requestId", ""))
    pipe.send("Target.closeTarget", {"targetId": target})
    return problems, len(images)


def dump_dom(chromium, page):
    with tempfile.TemporaryDirectory(prefix="orvo-chromium-") as profile:
        out = subprocess.run([chromium] + chromium_flags(profile) + ["--dump-dom", "file://" + os.path.abspath(page)],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return out.stdout.decode("utf-8", "replace")


def check_pages(chromium, pages, min_pictures=1):
    """Loads each (page, texts) in one Chromium; 0 when all pass, 1 when one
    fails, SKIP when Chromium cannot start here."""
    profile = tempfile.mkdtemp(prefix="orvo-chromium-")
    pipe = None
    try:
        try:
            pipe = Pipe(chromium, profile)
            pipe.send("Browser.getVersion", timeout=60)
        except Exception as e:  # noqa: BLE001 - any start failure is a reason to skip, stated
            err = b""
            if pipe is not None:
                pipe.proc.kill()
                err = pipe.proc.stderr.read()[-2000:]
            print("SKIPPED: %s cannot start here (%s)\n%s" % (chromium, e, err.decode("utf-8", "replace")))
            return SKIP
        failed = False
        try:
            for page, texts in pages:
                shot = os.path.splitext(page)[0] + ".screenshot.png"
                problems, pictures = check_page(pipe, page, shot)
                if pictures < min_pictures:
                    problems.append("%d pictures on the page, expected at least %d" % (pictures, min_pictures))
                dom = dump_dom(chromium, page)
                for t in texts:
                    if t not in dom:
                        problems.append("not in the rendered DOM: " + repr(t))
                if "<script" in dom.lower():
                    problems.append("a <script> element in the rendered DOM")
                print("%s: %s (%d pictures loaded, %d texts checked, screenshot %s)" %
                      (page, "FAIL" if problems else "ok", pictures, len(texts), shot))
                for p in problems:
                    print("  " + p)
                failed = failed or bool(problems)
        finally:
            pipe.close()
        return 1 if failed else 0
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--chromium", default=os.environ.get("ORVO_CALIB_CHROMIUM", ""))
    ap.add_argument("--page", action="append", nargs="+", metavar=("PAGE", "TEXT"), required=True,
                    help="a page and the texts its rendered DOM must hold")
    ap.add_argument("--min-pictures", type=int, default=1)
    args = ap.parse_args()
    chromium = find_chromium(args.chromium)
    if not chromium:
        print("SKIPPED: no chromium on PATH (scripts/install-deps.sh installs Debian's chromium)")
        return SKIP
    return check_pages(chromium, [(e[0], e[1:]) for e in args.page], args.min_pictures)


if __name__ == "__main__":
    sys.exit(main())
